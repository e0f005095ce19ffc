// The search page's rules: literal, case-blind name matching on the file's
// own name; the size field's integer value; the 64-bit size limit.
#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <ostream>
#include <string>

#include "KVSearchRules.h"

namespace {

struct NameCase {
    const char* query;
    const char* displayPath;
    bool matches;
};

// Test names stay printable ASCII: other bytes are shown in hexadecimal.
std::string Printable(const char* text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= 0x20 && *p < 0x7F) {
            out += char(*p);
        } else {
            out += "\\x";
            out += digits[*p >> 4];
            out += digits[*p & 15];
        }
    }
    return out;
}

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << "'" << Printable(c.query) << "' in '" << Printable(c.displayPath) << "'";
}

class NameSearch : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameSearch, MatchesTheUpperCasedOwnNameLiterally) {
    const NameCase& c = GetParam();
    EXPECT_EQ(KVSearchQuery::byName(QString::fromUtf8(c.query)).matches(c.displayPath, 0), c.matches)
        << "query '" << c.query << "' path '" << c.displayPath << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameSearch,
    ::testing::Values(
        // letter case is ignored on both sides
        NameCase{"jpg", "/media/card/DCIM/X.JPG", true}, NameCase{"JPG", "/media/card/x.jpg", true},
        // only the last component counts: a folder named jpg does not make its files match
        NameCase{"jpg", "/media/card/jpg/readme", false}, NameCase{"jpg", "/media/card/jpg/photo.jpg", true},
        NameCase{"card", "/media/card/a.txt", false},
        // a trailing "/" is not a component of its own
        NameCase{"DCIM", "/media/card/DCIM/", true},
        // pattern characters are plain characters
        NameCase{"a.c", "/m/abc", false}, NameCase{"a.c", "/m/A.C.TXT", true}, NameCase{"*", "/m/abc", false},
        NameCase{"*.jpg", "/m/*.JPG", true}, NameCase{"[ab]", "/m/a", false}, NameCase{"^a$", "/m/x^A$y", true},
        NameCase{"?", "/m/a", false}, NameCase{"\\d", "/m/5", false},
        // a sector-scan hit: "base/12.jpg"; a name without any folder
        NameCase{"12", "/media/card/12.jpg", true}, NameCase{"NAME", "name", true},
        // non-ASCII names upper-case as text, not as bytes
        NameCase{"\xc3\xa9t\xc3\xa9", "/m/\xc3\x89T\xc3\x89.TXT", true},
        // bytes that are no UTF-8 read as U+FFFD and crash nothing
        NameCase{"ab", "/m/\xff\xfe" "ab", true}, NameCase{"\xef\xbf\xbd", "/m/\xff", true}));

TEST(NameSearch, NulAndVeryLongTextsAreSearchedLiterally) {
    QString withNul = QStringLiteral("ab");
    withNul.insert(1, QChar(0));
    EXPECT_FALSE(KVSearchQuery::byName(withNul).matches("/m/ab", 0));
    EXPECT_FALSE(KVSearchQuery::byName(withNul).matches("/m/a", 0));

    const QString longText(10000, QLatin1Char('a'));
    EXPECT_FALSE(KVSearchQuery::byName(longText).matches("/m/aaaa", 0));
    const std::string longName = "/m/" + std::string(10000, 'A') + ".txt";
    EXPECT_TRUE(KVSearchQuery::byName(longText).matches(longName, 0));
}

TEST(LastPathComponent, FollowsThePathRules) {
    const struct {
        const char* path;
        const char* last;
    } cases[] = {{"/Volumes/NO NAME", "NO NAME"}, {"/a/b/", "b"}, {"/a//b//", "b"}, {"/", "/"}, {"//", "/"},
                 {"", ""}, {"name", "name"}, {"/name", "name"}};
    for (const auto& c : cases) {
        EXPECT_EQ(KVLastPathComponent(QString::fromUtf8(c.path)), QString::fromUtf8(c.last)) << c.path;
        EXPECT_EQ(KVLastPathComponentOfUtf8(c.path), QString::fromUtf8(c.last)) << c.path;
    }
}

// The size field's integer value: leading blanks, a sign, the digits up to
// the first other character, clamped to 32 bits.
TEST(SizeField, IntegerValueRule) {
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {
        {"", 0},          {"abc", 0},      {"100", 100},           {"  42", 42},
        {"12abc", 12},    {"1e3", 1},      {"+7", 7},              {"-3", -3},
        {" -3", -3},      {"-", 0},        {"--3", 0},             {"3 4", 3},
        {"0x10", 0},      {"4194304", 4194304},
        {"12345678901234567890", 2147483647},   // 20 digits
        {"-12345678901234567890", -2147483647 - 1},
        {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"00000000000000000000000000000005", 5},  // leading zeros never overflow
    };
    for (const auto& c : cases) EXPECT_EQ(KVTextIntValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

struct SizeCase {
    const char* field;
    int comparison;
    uint32_t size;
    bool matches;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << "'" << c.field << "' column " << c.comparison << " size " << c.size;
}

class SizeSearch : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeSearch, ComparesWithTheLimitIn64Bits) {
    const SizeCase& c = GetParam();
    EXPECT_EQ(KVSearchQuery::bySize(QString::fromUtf8(c.field), c.comparison).matches("/m/f", c.size), c.matches)
        << "field '" << c.field << "' column " << c.comparison << " size " << c.size;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizeSearch,
    ::testing::Values(
        // size 0: equal finds the empty files, smaller finds nothing
        SizeCase{"0", KVSizeEqual, 0, true}, SizeCase{"0", KVSizeEqual, 1, false},
        SizeCase{"0", KVSizeSmaller, 0, false}, SizeCase{"0", KVSizeBigger, 1, true},
        // 100 KB is 102400 bytes
        SizeCase{"100", KVSizeBigger, 102400, false}, SizeCase{"100", KVSizeBigger, 102401, true},
        SizeCase{"100", KVSizeEqual, 102400, true}, SizeCase{"100", KVSizeSmaller, 102399, true},
        SizeCase{"100", KVSizeSmaller, 102400, false},
        // 4194304 KB is 4 GiB: no 32-bit size reaches it, so bigger matches nothing
        SizeCase{"4194304", KVSizeBigger, 0, false}, SizeCase{"4194304", KVSizeBigger, 0xFFFFFFFFu, false},
        SizeCase{"4194304", KVSizeSmaller, 0xFFFFFFFFu, true}, SizeCase{"4194304", KVSizeEqual, 0, false},
        SizeCase{"4194303", KVSizeBigger, 0xFFFFFFFFu, true},
        // 20 digits clamp to the largest value, far beyond any file
        SizeCase{"12345678901234567890", KVSizeBigger, 0xFFFFFFFFu, false},
        SizeCase{"12345678901234567890", KVSizeSmaller, 0xFFFFFFFFu, true},
        // a negative limit lies below every size
        SizeCase{"-1", KVSizeBigger, 0, true}, SizeCase{"-1", KVSizeEqual, 0, false},
        SizeCase{"-1", KVSizeSmaller, 0, false},
        // letters count as 0; trailing letters are ignored
        SizeCase{"abc", KVSizeEqual, 0, true}, SizeCase{"2kb", KVSizeEqual, 2048, true},
        // an unknown column counts as bigger
        SizeCase{"1", 7, 1025, true}));

TEST(SizeSearch, LimitIsFieldTimes1024Unwrapped) {
    EXPECT_EQ(KVSizeLimitBytes(QStringLiteral("4194304")), int64_t(4194304) * 1024);
    EXPECT_EQ(KVSizeLimitBytes(QStringLiteral("99999999999999999999")), int64_t(2147483647) * 1024);
    EXPECT_EQ(KVSizeLimitBytes(QStringLiteral("-99999999999999999999")), int64_t(-2147483647 - 1) * 1024);
}

}  // namespace
