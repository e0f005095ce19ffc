// The preview's rules: dates, image types, text and the detail fields by
// scan type.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "KVBridgeInterface.h"
#include "KVPreviewRules.h"
#include "ResultsTestSupport.h"

namespace {

// Nothing normalises the fields: CalendarTm only subtracts the offsets, so month 0 arrives as
// tm_mon -1 and hour 24 stays 24, which is how the cases below hand impossible times to the
// formatter. The seconds are fixed at 58, so a formatter that rounded up to the next minute would
// fail.
struct tm Tm(int year, int month, int day, int hour, int minute) {
    return kvtest::CalendarTm(year, month, day, hour, minute, 58);
}

// A time the engine built from a FAT date whose month or day it had to clamp.
struct tm Refused(struct tm time) {
    // The mark goes into tm_isdst, which CalendarTm leaves at -1. The calendar fields stay
    // plausible, so 9 January 2000 can only come out as "NA" if the formatter looks at the mark.
    time.tm_isdst = KV_TM_DATE_REFUSED;
    return time;
}

TEST(PreviewDate, TwelveHourClockAndNAForTimesNoEntryHolds) {
    const struct {
        struct tm time;
        const char* shown;
    } cases[] = {
        {Tm(2007, 2, 3, 14, 5), "03/02/2007 02:05 PM"},
        {Tm(2007, 2, 3, 0, 30), "03/02/2007 12:30 AM"},
        {Tm(1999, 12, 31, 12, 0), "31/12/1999 12:00 PM"},
        {Tm(2008, 2, 29, 23, 59), "29/02/2008 11:59 PM"},
        {Tm(2107, 12, 31, 1, 2), "31/12/2107 01:02 AM"},
        {Tm(2007, 2, 3, 24, 0), "NA"},   // hours 24-31
        {Tm(2007, 2, 3, 31, 0), "NA"},
        {Tm(2007, 2, 3, 10, 60), "NA"},  // minutes 60-63
        {Tm(2007, 0, 3, 10, 0), "NA"},   // month 0
        {Tm(2007, 13, 3, 10, 0), "NA"},  // months 13-15
        {Tm(2007, 15, 3, 10, 0), "NA"},
        {Tm(2007, 2, 0, 10, 0), "NA"},
        {Tm(2007, 2, 29, 10, 0), "NA"},  // not a leap year
        {Tm(1970, 1, 1, 0, 0), "NA"},    // before FAT's epoch
        {Refused(Tm(2000, 1, 9, 10, 0)), "NA"},  // stored as month 0 or 13-15, or day 0
    };
    for (const auto& c : cases) EXPECT_EQ(KVFormatRecordDate(c.time), c.shown) << c.shown;

    // German locales can lack AM and PM texts, so a formatter that took them from the locale would
    // lose the suffix here. This check comes last, so a skip gives up nothing from the table
    // above.
    kvtest::ScopedLocale german("de_DE.UTF-8");
    if (!german.active()) GTEST_SKIP() << german.why();
    EXPECT_EQ(KVFormatRecordDate(Tm(2007, 2, 3, 14, 5)), "03/02/2007 02:05 PM");
}

TEST(PreviewImageType, ExtensionsMatchWithoutRegardToCase) {
    const std::vector<std::string> types = {"jpg", "png", "tif", "JPEG"};
    const struct {
        const char* path;
        bool image;
    } cases[] = {
        {"/v/DCIM/PHOTO.JPG", true}, {"12.PNG", true}, {"a.jpeg", true}, {"x.TiF", true},
        {"notes.txt", false},        {"README", false}, {"dir.jpg/file", false}, {"trailing.", false},
    };
    // Case is folded on both sides: "PHOTO.JPG" has to match "jpg", and "a.jpeg" has to match the
    // upper-case "JPEG" in the list. For "dir.jpg/file" the dot belongs to the folder, so the file
    // has no extension.
    for (const auto& c : cases) EXPECT_EQ(KVIsImageType(KVFileExtension(c.path), types), c.image) << c.path;
    EXPECT_EQ(KVFileExtension("/a.b/c.tar.gz"), "gz");
}

class PreviewText : public ::testing::Test {
protected:
    // Creates a uniquely named file with exactly these bytes, NULs included, and returns its path.
    // The checks are EXPECT because gtest's ASSERT macros need a function that returns void.
    std::string Write(const std::string& bytes) {
        char name[] = "/tmp/kv-preview-text-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        files.push_back(name);
        return name;
    }
    void TearDown() override {
        for (const auto& f : files) std::remove(f.c_str());
    }
    std::vector<std::string> files;
};

TEST_F(PreviewText, TextIsShownUpToTheCapAndBinaryIsNot) {
    std::string text;
    EXPECT_TRUE(KVReadPreviewText(Write("hello\nw\xC3\xB6rld\n"), 1024, text));
    EXPECT_EQ(text, "hello\nw\xC3\xB6rld\n");
    // An empty file is a success with empty text, unlike the missing file at the end, which
    // returns false.
    EXPECT_TRUE(KVReadPreviewText(Write(""), 1024, text));
    EXPECT_EQ(text, "");

    // The cap cuts a two-byte sequence: the whole characters before it are shown.
    EXPECT_TRUE(KVReadPreviewText(Write("abc\xC3\xB6" "def"), 4, text));
    // Four bytes end after \xC3, the first half of the two-byte character, so that byte is dropped
    // and three remain.
    EXPECT_EQ(text, "abc");
    EXPECT_TRUE(KVReadPreviewText(Write(std::string(100, 'a')), 10, text));
    EXPECT_EQ(text.size(), 10u);

    // Each sample breaks the text rule differently: a byte UTF-8 never uses, an embedded NUL, a
    // sequence cut off by the end of the file rather than by the cap, and an encoded surrogate.
    // The explicit lengths keep the NUL from ending the string early.
    for (const std::string& binary : {std::string("\xFF\xD8\xFF\xE0", 4), std::string("ab\0cd", 5),
                                     std::string("abc\xC3", 4), std::string("\xED\xA0\x80", 3)}) {
        EXPECT_FALSE(KVReadPreviewText(Write(binary), 1024, text));
        // A refusal must also empty the output: on the first pass text still holds the ten letters
        // read above.
        EXPECT_EQ(text, "");
    }
    EXPECT_FALSE(KVReadPreviewText("/nonexistent/kv-preview", 1024, text));
}

TEST(PreviewRecord, DetailsByScanType) {
    // Passing a plain byte formatter keeps the expected sizes free of any unit or rounding rule.
    const auto size = [](uint64_t n) { return std::to_string(n) + " B"; };
    _FindFileStructs normal;
    normal.name = "report.final.doc";
    normal.size = 1234;
    normal.created.m_time = Tm(2007, 2, 3, 14, 5);
    normal.modified.m_time = Tm(2009, 11, 30, 9, 41);
    // Both calls get the same scan type, because the record pointer leads to a different struct by
    // type: _FindFileStructs for 0, QuickScanFileRecord for 1 and _AdvanvedScan for 2 and 3.
    KVPreviewDetails d = KVPreviewDetailsForRecord(0, KVReadRecord(&normal, 0), "/mnt/card", "Model X", size);
    EXPECT_EQ(d.name, "report.final.doc");
    EXPECT_EQ(d.size, "1234 B");
    EXPECT_EQ(d.type, "doc");
    EXPECT_EQ(d.location, "/mnt/card");
    EXPECT_EQ(d.created, "03/02/2007 02:05 PM");  // the creation time, not the last write
    EXPECT_EQ(d.modified, "30/11/2009 09:41 AM");
    EXPECT_EQ(d.recoverable, "NA");

    QuickScanFileRecord quick{"NOEXT", "/Folder1", 5, {}, 10, 1};
    d = KVPreviewDetailsForRecord(1, KVReadRecord(&quick, 1), "/mnt/card", "Model X", size);
    EXPECT_EQ(d.name, "NOEXT");
    // A name without a dot gives an empty type, whereas times that are not known give "NA".
    EXPECT_EQ(d.type, "");
    EXPECT_EQ(d.created, "NA");
    EXPECT_EQ(d.modified, "NA");

    _AdvanvedScan hit;
    hit.name = "3.jpg";
    hit.length = 99;
    d = KVPreviewDetailsForRecord(2, KVReadRecord(&hit, 2), "/mnt/card", "Model X", size);
    EXPECT_EQ(d.location, "/mnt/card");
    EXPECT_EQ(d.size, "99 B");
    // The same hit is read as type 3: the location is now the model text, and "disk4" is not
    // shown.
    d = KVPreviewDetailsForRecord(3, KVReadRecord(&hit, 3), "disk4", "Model X", size);
    EXPECT_EQ(d.location, "Model X");
    EXPECT_EQ(d.created, "NA");

    // With no record the location is "NA" too, although a volume path is passed in.
    d = KVPreviewDetailsForRecord(0, KVReadRecord(nullptr, 0), "/mnt/card", "", size);
    EXPECT_EQ(d.name, "NA");
    EXPECT_EQ(d.location, "NA");
}

}  // namespace
