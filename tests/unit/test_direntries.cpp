// Directory entries, long names, FAT times and found-file events of the
// engine object, on hand-made 32-byte entries (no tool writes the unpaired
// surrogates, the over-long chains or the raw field values tested here).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FAT16FileSystem.h"

namespace {

// A long-name entry holding `units` (at most 13; a shorter part gets the
// 0x0000 end and the 0xFFFF fill).
std::vector<unsigned char> LongNameEntry(uint8_t sequence, const std::u16string& units) {
    // A long-name entry holds its 13 UTF-16 units in three runs, at bytes 1 to 10, 14 to 25 and 28
    // to 31. The jumps from 9 to 14 and from 24 to 28 step over the other fields, among them the
    // attribute at byte 11.
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<unsigned char> entry(32, 0);
    entry[0] = sequence;
    // The attribute value 0x0F marks an entry as part of a long name.
    entry[11] = 0x0F;
    // For "readme.txt", units 0 to 9 are the name, unit 10 is 0x0000 and units 11 and 12 are
    // 0xFFFF. A part of exactly 13 units gets neither end nor fill.
    for (int i = 0; i < 13; ++i) {
        uint16_t unit = 0xFFFF;
        if (i < static_cast<int>(units.size())) unit = units[i];
        else if (i == static_cast<int>(units.size())) unit = 0x0000;
        KVPutLe16(&entry[offsets[i]], unit);
    }
    return entry;
}

// Feeds the parts of `name` in on-disk order (last part first), as the walk
// meets them, and returns the running long name.
void FeedLongName(CFATFileSystem& fs, const std::u16string& name) {
    // The parse adds to the name held in the engine, so without this clear a second name fed to
    // the same object would mix with the first.
    fs.ClearLongName();
    // Rounds up: 26 units make 2 parts, 27 make 3. An empty name makes none, and the running name
    // just stays cleared.
    const size_t parts = (name.size() + 12) / 13;
    // The test comes before the decrement, so the body sees parts - 1 down to 0 and never a
    // wrapped unsigned index.
    for (size_t i = parts; i-- > 0;) {
        // Parts are numbered from 1, without the 0x40 bit that marks the last one on a disk.
        // substr stops at the end of the name, so the last part may be short.
        std::vector<unsigned char> entry = LongNameEntry(static_cast<uint8_t>(i + 1), name.substr(i * 13, 13));
        fs.ParseLongFileEntry(entry.data());
    }
}

// Each case is checked twice: as UTF-8 text and as the raw UTF-16 units beside it. In the pair
// across parts, twelve letters put 0xD83E in the last slot of part 1 and 0xDD85 in the first slot
// of part 2. Part 2 is parsed first, so the halves can only be joined once both parts are in.
TEST(LongFileNames, PartsAreJoinedInOrderAsUtf8) {
    struct Case {
        const char* what;
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {"one entry", u"readme.txt", "readme.txt"},
        {"two entries, read part 2 first", u"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
        // U+042F and U+042E: their low bytes are "/" and ".".
        {"Cyrillic", u"\u042F\u0431\u043B\u043E\u043A\u043E \u042E\u043B\u0430.txt",
         "\xD0\xAF\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBA\xD0\xBE \xD0\xAE\xD0\xBB\xD0\xB0.txt"},
        {"CJK", u"\u8BF4\u660E\u6587\u4EF6.txt", "\xE8\xAF\xB4\xE6\x98\x8E\xE6\x96\x87\xE4\xBB\xB6.txt"},
        // A pair whose high half ends the first part and whose low half
        // starts the second: one character.
        {"surrogate pair across parts", u"abcdefghijkl\U0001F985 kestrel",
         "abcdefghijkl\xF0\x9F\xA6\x85 kestrel"},
        {"unpaired high surrogate", std::u16string(u"a") + char16_t(0xD83E) + u"b", "a\xEF\xBF\xBD" "b"},
        {"unpaired low surrogate", std::u16string(u"a") + char16_t(0xDD85), "a\xEF\xBF\xBD"},
    };
    // One engine serves all the cases, so a name left over from one case would show in the next.
    CFAT16FileSystem fs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FeedLongName(fs, c.units);
        EXPECT_EQ(c.utf8, fs.m_LongName.c_str());
        // Units are counted, not characters: a surrogate pair counts as two.
        EXPECT_EQ(c.units.size(), fs.LongNameUnits());
        // The wide name keeps an unpaired surrogate as it was stored, while the UTF-8 text has
        // U+FFFD (EF BF BD) in its place.
        for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(c.units[i], fs.m_WideLongName[i]) << i;
    }
}

TEST(LongFileNames, RunningNameKeeps255UnitsAndClears) {
    CFAT16FileSystem fs;
    // 20 parts of 13 units: 260 units, of which the first 255 are kept.
    std::u16string name;
    // The 'x' units stand from index 255 on. Part 20 holds units 247 to 259, eight to keep and
    // five to drop, and it is fed first, so the limit has to go by position in the name and not by
    // order of arrival.
    for (int i = 0; i < 260; ++i) name += static_cast<char16_t>(i < 255 ? 0x0416 : 'x');  // Ж
    FeedLongName(fs, name);
    EXPECT_EQ(255u, fs.LongNameUnits());
    EXPECT_EQ(255 * 2, fs.m_LongName.GetLength());  // two UTF-8 bytes per Ж, no 'x'
    fs.ClearLongName();
    EXPECT_TRUE(fs.m_LongName.IsEmpty());
    EXPECT_EQ(0u, fs.LongNameUnits());
}

TEST(FatTimes, EveryStoredValueIsKeptAndOnlyRefusedFieldsAreClamped) {
    struct Case {
        // The date packs year - 1980 from bit 9, the month from bit 5 and the day from bit 0; the
        // time packs the hour from bit 11, the minute from bit 5 and half the seconds from bit 0.
        // So year 127 is 2107, stored second 29 is 58, and time 0xFFFF unpacks to 31:63:62.
        uint16_t time, date;
        int year, month, day, hour, minute, second;
        bool refused;  // the date had a month or day no calendar holds
    } cases[] = {
        {0, 0, 1980, 1, 1, 0, 0, 0, true},                                      // zero: 1 January 1980, midnight
        {0, (44 << 9) | (1 << 5) | 1, 2024, 1, 1, 0, 0, 0, false},              // 2024-01-01 00:00:00
        {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31, 2107, 12, 31, 23, 59, 58, false},
        {(24 << 11), (41 << 9) | (6 << 5) | 15, 2021, 6, 15, 24, 0, 0, false},  // hour 24 as written
        {0xFFFF, (20 << 9) | (3 << 5) | 0, 2000, 3, 1, 31, 63, 62, true},       // day 0 becomes 1
        {0, (20 << 9) | (0 << 5) | 9, 2000, 1, 9, 0, 0, 0, true},               // month 0 becomes 1
        {0, (20 << 9) | (13 << 5) | 9, 2000, 1, 9, 0, 0, 0, true},              // month 13 becomes 1
        {0, (20 << 9) | (15 << 5) | 9, 2000, 1, 9, 0, 0, 0, true},
    };
    CFAT16FileSystem fs;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << " date " << c.date);
        CGoodTime t;
        fs.GetCTimeForDirEntry(c.time, c.date, t);
        // struct tm counts years from 1900 and months from 0: January 2024 is 124 and 0.
        EXPECT_EQ(c.year - 1900, t.Tm().tm_year);
        EXPECT_EQ(c.month - 1, t.Tm().tm_mon);
        EXPECT_EQ(c.day, t.Tm().tm_mday);
        EXPECT_EQ(c.hour, t.Tm().tm_hour);
        EXPECT_EQ(c.minute, t.Tm().tm_min);
        EXPECT_EQ(c.second, t.Tm().tm_sec);
        // tm_isdst doubles as the mark of a clamped date. An odd time alone does not set it: the
        // case with hour 24 still expects -1.
        EXPECT_EQ(c.refused ? KV_TM_DATE_REFUSED : -1, t.Tm().tm_isdst);
    }
}

TEST(ShortNames, DisplayNames) {
    struct Case {
        // Eight name bytes and three extension bytes, padded with spaces. The literal "\xE5"
        // "EADME" is split because E is a hex digit and would be read as part of the escape.
        const char* name11;
        // With tilde set, a leading 0xE5, the mark of a deleted entry, is shown as '~'; without it
        // the byte is kept.
        bool directory, tilde;
        const char* display;
    } cases[] = {
        {"FILE    TXT", false, true, "FILE.TXT"}, {"README     ", false, true, "README"},
        {"A       B  ", false, true, "A.B"},      {"PHOTOS     ", true, true, "PHOTOS"},
        {"PHOTOS  JPG", true, true, "PHOTOS  JPG"},  // a directory gets no dot
        {"\xE5OO     TXT", false, true, "~OO.TXT"}, {"\xE5" "EADME    ", false, true, "~EADME"},
        {"\xE5OO     TXT", false, false, "\xE5OO.TXT"},
        {"AB\0        ", false, true, "AB"},  // the name ends at a NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.display, std::string(CFATFileSystem::ShortEntryDisplayName(c.name11, c.directory, c.tilde).c_str()));
    }
}

TEST(DirectoryEntries, ParseUnpacksEveryFieldLittleEndian) {
    unsigned char entry[32];
    // Each byte is 0x41 plus its offset, so an expected value tells where it was read: 0x504F is
    // bytes 14 and 15, low byte first. A wrong offset or byte order gives another number.
    for (int i = 0; i < 32; ++i) entry[i] = static_cast<unsigned char>(0x41 + i);
    CFAT16FileSystem fs;
    fs.ParseDirectoryEntry(entry);
    // The entry has no NUL after the name; byte 11 would read as 'L', so the parsed copy must end
    // itself after 11 characters.
    EXPECT_STREQ("ABCDEFGHIJK", fs.m_DirEntry.DIR_Name);
    EXPECT_EQ(0x4C, fs.m_DirEntry.DIR_Attr);
    EXPECT_EQ(0x4D, fs.m_DirEntry.DIR_NTRes);
    EXPECT_EQ(0x4E, fs.m_DirEntry.DIR_CrtTimeTenth);
    EXPECT_EQ(0x504F, fs.m_DirEntry.DIR_CrtTime);
    EXPECT_EQ(0x5251, fs.m_DirEntry.DIR_CrtDate);
    EXPECT_EQ(0x5453, fs.m_DirEntry.DIR_LstAccDate);
    EXPECT_EQ(0x5655, fs.m_DirEntry.DIR_FstClusHI);
    EXPECT_EQ(0x5857, fs.m_DirEntry.DIR_WrtTime);
    EXPECT_EQ(0x5A59, fs.m_DirEntry.DIR_WrtDate);
    EXPECT_EQ(0x5C5B, fs.m_DirEntry.DIR_FstClusLO);
    EXPECT_EQ(0x605F5E5Du, fs.m_DirEntry.DIR_FileSize);
}

// ---- Found-file events ---------------------------------------------------------

struct Message {
    std::string id, code, text;
    ULONG32 value;
    _ULARGE_INTEGER sector;
};
// The callbacks are free functions and leave what they receive in these globals; a test clears the
// one it uses before raising events.
std::vector<Message> g_messages;
std::vector<_tagFindAdvScanFileStruct> g_physical;

void OnFileFound(CStringA id, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
                 _ULARGE_INTEGER sector, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*,
                 wchar_t*, wchar_t*, _FindFileStructs*) {
    g_messages.push_back({id.c_str(), code.c_str(), text.c_str(), value, sector});
}
void OnPhysical(_tagFindAdvScanFileStruct record, int flag) {
    EXPECT_EQ(0, flag);
    g_physical.push_back(record);
}

TEST(FoundFileEvents, ProgressMessages) {
    CFAT16FileSystem fs;
    fs.m_FileFoundCallback = OnFileFound;
    g_messages.clear();
    fs.RaiseFileFoundMessage(KV_MSG_NO_OF_FILES, nullptr, "1", MakeULarge(9), 7);
    fs.RaiseFileFoundMessage(KV_MSG_PROGRESS_STEP_UP, nullptr, KV_MSG_PROGRESS_STEP_UP, MakeULarge(0), 1);
    ASSERT_EQ(2u, g_messages.size());
    EXPECT_EQ(KV_MSG_NO_OF_FILES, g_messages[0].id);
    // The "1" passed as third argument does not come out as the code of this message.
    EXPECT_EQ("", g_messages[0].code);
    EXPECT_EQ(7u, g_messages[0].value);
    // Sector 9 was passed in, yet this message carries 0.
    EXPECT_EQ(0u, g_messages[0].sector.QuadPart);
    EXPECT_EQ(KV_MSG_PROGRESS_STEP_UP, g_messages[1].id);
    EXPECT_EQ(KV_MSG_PROGRESS_STEP_UP, g_messages[1].code);
    EXPECT_EQ(KV_MSG_PROGRESS_STEP_UP, g_messages[1].text);
    EXPECT_EQ(1u, g_messages[1].value);
}

TEST(FoundFileEvents, DiskNumberSourcesGetTheEntryAsAPhysicalRecord) {
    CFAT16FileSystem fs;
    // Source mode 2 sends events to the physical callback as records. The disk number, start
    // sector and sector size are set by hand because no source is initialised here.
    fs.m_SourceMode = 2;
    fs.m_PhysicalCallback = OnPhysical;
    fs.m_PhysDiskNumber = 3;
    fs.m_PhysStartSector = MakeULarge(63);
    fs.m_BytesPerSector = 512;
    g_physical.clear();

    // The step of the root walk.
    fs.RaiseFileFoundMessage(KV_MSG_PROGRESS_STEP_UP, nullptr, KV_MSG_PROGRESS_STEP_UP, MakeULarge(0), 1);
    ASSERT_EQ(1u, g_physical.size());
    EXPECT_EQ(KV_MSG_PROGRESS_STEP_UP, std::string(g_physical[0].file.name.c_str()));
    EXPECT_EQ(KV_MSG_PROGRESS_STEP_UP, std::string(g_physical[0].file.imagePath.c_str()));
    // A step's value travels in entryOffset, the field that holds the byte offset when the record
    // describes an entry.
    EXPECT_EQ(1u, g_physical[0].file.entryOffset);

    // A directory entry with a long name.
    unsigned char entry[32] = {'F', 'O', 'T', 'O', 'S', '2', '~', '1', ' ', ' ', ' ', 0x10};
    KVPutLe16(entry + 20, 0x0001);        // DIR_FstClusHI
    KVPutLe16(entry + 26, 0x0005);        // DIR_FstClusLO
    KVPutLe32(entry + 28, 1025);          // DIR_FileSize
    KVPutLe16(entry + 24, (44 << 9) | (1 << 5) | 1);
    // The event call takes neither name nor entry: it reads the running long name and the last
    // parsed entry from the engine, so both must be set before it.
    FeedLongName(fs, u"Fotos 2006");
    fs.ParseDirectoryEntry(entry);
    wchar_t widePath[] = L"/DCIM/";
    fs.RaiseFileFoundMessage("/DCIM/", widePath, "11", MakeULarge(400), 64);
    ASSERT_EQ(2u, g_physical.size());
    const _tagFindAdvScanFileStruct& r = g_physical[1];
    // The head is packed: its fields are read by value.
    const uint64_t startSector = r.head.startSector;
    const uint16_t diskNumber16 = r.head.diskNumber16;
    EXPECT_EQ(3, r.head.diskNumber);
    EXPECT_EQ(63u, startSector);
    EXPECT_EQ(3, diskNumber16);
    // The long name wins over the short name FOTOS2~1.
    EXPECT_EQ("Fotos 2006", std::string(r.file.name.c_str()));
    EXPECT_EQ("Fotos 2006", std::string(r.file.longName.c_str()));
    EXPECT_EQ("11", std::string(r.file.status.c_str()));
    EXPECT_EQ("/DCIM/", std::string(r.file.parentPath.c_str()));
    // High word 0x0001 and low word 0x0005 join to 0x10005.
    EXPECT_EQ(0x10005u, r.file.firstCluster);
    // The directory bit 0x10 is reported as 1, not as the raw attribute byte.
    EXPECT_EQ(1, r.file.attribute);
    EXPECT_EQ(400u, r.file.entrySector.QuadPart);
    EXPECT_EQ(64u, r.file.entryOffset);
    EXPECT_EQ(1025u, r.file.size);
    // Rounded up: 1025 bytes fill two sectors of 512 and one byte of a third.
    EXPECT_EQ(3u, r.file.sizeInSectors);
    EXPECT_EQ(static_cast<uint32_t>(KV_FREE_UNDETERMINED), r.file.reserved2);
    EXPECT_EQ(124, r.file.modified.Tm().tm_year);
    EXPECT_EQ(std::wstring(L"Fotos 2006"), std::wstring(r.file.wideName));
    EXPECT_EQ(std::wstring(L"/DCIM/"), std::wstring(r.file.widePath));
}

}  // namespace
