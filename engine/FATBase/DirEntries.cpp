// Directory entries, long names and found-file events of the engine object:
// one 32-byte FAT entry into m_DirEntry, long-name entries into the running
// long name, FAT dates into CGoodTime values, and the events of the normal
// scan's directory walk.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "FATFileSystem.h"

namespace {

// Byte positions of the 13 UTF-16 units of a long-name entry.
constexpr int kLongNameUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Appends one code point in the shortest UTF-8 form: the lead byte takes the top bits and each
// following byte six more. U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
// Surrogate values are not tested here, so the caller has to pair or replace them first.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Copies a wide text into a fixed 256-character record field, zero-filled.
void CopyWideField(wchar_t (&field)[256], const wchar_t* text) {
    // Clearing the whole field first leaves an empty text for a null pointer and guarantees the
    // terminator, since the loop below writes at most 255 characters.
    std::memset(field, 0, sizeof field);
    if (!text) return;
    for (size_t i = 0; i < 255 && text[i] != 0; ++i) field[i] = text[i];
}

}  // namespace

// Needs 32 readable bytes. The result lives in the shared m_DirEntry until the next call, and
// RaiseFileFoundMessage reads it from there, so an event must be raised before another entry is
// parsed.
void CFATFileSystem::ParseDirectoryEntry(unsigned char* entry) {
    std::memcpy(m_DirEntry.DIR_Name, entry, 11);
    m_DirEntry.DIR_Name[11] = '\0';
    m_DirEntry.DIR_Attr = entry[11];
    m_DirEntry.DIR_NTRes = entry[12];
    m_DirEntry.DIR_CrtTimeTenth = entry[13];
    m_DirEntry.DIR_CrtTime = KVLe16(entry + 14);
    m_DirEntry.DIR_CrtDate = KVLe16(entry + 16);
    m_DirEntry.DIR_LstAccDate = KVLe16(entry + 18);
    // The first cluster is stored in two halves, here and at byte 26. Users join them as (high <<
    // 16) | low: 1 and 5 give cluster 65541.
    m_DirEntry.DIR_FstClusHI = KVLe16(entry + 20);
    m_DirEntry.DIR_WrtTime = KVLe16(entry + 22);
    m_DirEntry.DIR_WrtDate = KVLe16(entry + 24);
    m_DirEntry.DIR_FstClusLO = KVLe16(entry + 26);
    m_DirEntry.DIR_FileSize = KVLe32(entry + 28);
}

// Empties both forms together: the narrow one decides whether a long name exists, the wide one
// gives its length. A walk must call this after each short entry, or the name would pass to the
// next one.
void CFATFileSystem::ClearLongName() {
    m_LongName = "";
    m_WideLongName[0] = 0;
}

size_t CFATFileSystem::LongNameUnits() const { return std::wcslen(m_WideLongName); }

// Parts are expected last first, as FAT stores them, so each call prepends. A 15-unit name arrives
// as 2 units, then as 13 that go in front of them.
void CFATFileSystem::ParseLongFileEntry(unsigned char* entry) {
    // This entry's part: its units up to the first 0x0000; the 0xFFFF fill
    // behind the end of a name is no part of it.
    wchar_t part[13];
    size_t partLength = 0;
    for (int offset : kLongNameUnitOffsets) {
        const uint16_t unit = KVLe16(entry + offset);
        if (unit == 0x0000) break;
        if (unit == 0xFFFF) continue;
        part[partLength++] = static_cast<wchar_t>(unit);
    }

    // The part goes in front of the running name, which keeps at most 255
    // units. The narrow form is made again from all the units, so that a
    // surrogate pair split across two entries becomes one character.
    const size_t oldLength = LongNameUnits();
    // When the name grows too long its tail is dropped: with 250 units held and a part of 13, only
    // 242 old ones stay. The inner minimum keeps the unsigned subtraction from wrapping.
    const size_t keptOld = std::min(oldLength, kMaxLongNameUnits - std::min(partLength, kMaxLongNameUnits));
    // The old units must move before the part is copied in, or it would overwrite them. The ranges
    // can overlap, hence memmove; the terminator is not moved but set again below.
    std::memmove(m_WideLongName + partLength, m_WideLongName, keptOld * sizeof(wchar_t));
    std::memcpy(m_WideLongName, part, partLength * sizeof(wchar_t));
    const size_t total = std::min(partLength + keptOld, kMaxLongNameUnits);
    m_WideLongName[total] = 0;
    m_LongName = Utf16ToUtf8(m_WideLongName, total);
}

// Joins surrogate pairs into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600. A surrogate without its partner, also one at the very end, becomes U+FFFD, so the
// output stays valid UTF-8.
CStringA CFATFileSystem::Utf16ToUtf8(const wchar_t* units, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t unit = static_cast<uint32_t>(units[i]) & 0xFFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count) {
            const uint32_t next = static_cast<uint32_t>(units[i + 1]) & 0xFFFF;
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return CStringA(out.c_str());
}

// Converts by the C library's current locale and returns the number of wide characters written.
// Unless the capacity is 0, the output is terminated, also for null text or when conversion stops
// early.
size_t CFATFileSystem::WidenText(const char* text, wchar_t* out, size_t capacity) {
    if (capacity == 0) return 0;
    std::mbstate_t state{};
    size_t n = 0;
    const size_t length = text ? std::strlen(text) : 0;
    size_t done = 0;
    while (done < length && n + 1 < capacity) {
        wchar_t wc = 0;
        const size_t used = std::mbrtowc(&wc, text + done, length - done, &state);
        // An invalid or incomplete sequence comes back as a huge size_t, so it must be caught
        // before it is added to the position. What was converted so far is kept.
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) break;
        out[n++] = wc;
        done += used;
    }
    out[n] = 0;
    return n;
}

// Turns the padded 8+3 field into a readable name: "README  TXT" becomes "README.TXT", and a blank
// extension adds no dot. A directory's eleven bytes are treated as one field, trimmed only at the
// end.
CStringA CFATFileSystem::ShortEntryDisplayName(const char* name11, bool isDirectory, bool tildeForDeleted) {
    char bytes[12];
    size_t length = 0;
    while (length < 11 && name11[length] != '\0') {
        bytes[length] = name11[length];
        ++length;
    }
    bytes[length] = '\0';
    // The cast matters where char is signed: 0xE5 would then be negative and never match.
    if (tildeForDeleted && length > 0 && static_cast<unsigned char>(bytes[0]) == 0xE5) bytes[0] = '~';

    auto trimmed = [](const char* text, size_t n) {
        while (n > 0 && text[n - 1] == ' ') --n;
        return std::string(text, n);
    };
    if (isDirectory) return CStringA(trimmed(bytes, length).c_str());
    std::string name = trimmed(bytes, std::min<size_t>(length, 8));
    if (length > 8) {
        const std::string extension = trimmed(bytes + 8, length - 8);
        if (!extension.empty()) name += "." + extension;
    }
    return CStringA(name.c_str());
}

// Unpacks FAT's bit fields. Date 0x5821 gives year 1980 + 44, month 1, day 1; time 0x6C20 gives
// 13:33:00. Seconds are stored in steps of two.
void CFATFileSystem::GetCTimeForDirEntry(unsigned short time, unsigned short date, CGoodTime& out) {
    const int year = 1980 + (date >> 9);
    int month = (date >> 5) & 0x0F;
    int day = date & 0x1F;
    // Must be noted before the values are replaced, since afterwards a zero date looks like a real
    // 1 January 1980.
    const bool refused = month < 1 || month > 12 || day < 1;
    if (month < 1 || month > 12) month = 1;
    if (day < 1) day = 1;
    const int hour = time >> 11;
    const int minute = (time >> 5) & 0x3F;
    const int second = (time & 0x1F) * 2;
    out = CGoodTime(year, month, day, hour, minute, second, -1);
    // Set after the assignment, which replaces the whole object and would wipe the mark.
    if (refused) out.m_time.tm_isdst = KV_TM_DATE_REFUSED;
}

// The parent path also selects the kind of event: a file count, a progress step or, for other
// values, the entry last parsed.
void CFATFileSystem::RaiseFileFoundMessage(CStringA parentPath, wchar_t* widePath, CStringA status,
                                           _ULARGE_INTEGER sector, ULONG32 value) {
    const CGoodTime zero;
    if (parentPath == KV_MSG_NO_OF_FILES) {
        SendFileFoundMessage(KV_MSG_NO_OF_FILES, "", "", value);
        return;
    }

    // A step needs both texts and sector 0; otherwise the call is handled as an entry.
    if (parentPath == KV_MSG_PROGRESS_STEP_UP && status == KV_MSG_PROGRESS_STEP_UP && sector.QuadPart == 0) {
        const CStringA step(KV_MSG_PROGRESS_STEP_UP);
        // The source mode picks the one callback that gets the step. Without that callback the
        // step is dropped, and it never falls through to the entry code.
        if (m_SourceMode > 1) {
            if (m_PhysicalCallback) {
                _tagFindAdvScanFileStruct record;
                record.file.name = step;
                record.file.status = step;
                record.file.parentPath = step;
                record.file.longName = step;
                record.file.imagePath = step;
                record.file.entrySector = sector;
                record.head.startSector = sector.QuadPart;
                record.file.entryOffset = value;
                record.file.reserved2 = KV_FREE_UNDETERMINED;
                m_PhysicalCallback(record, 0);
            }
        } else if (m_FileFoundCallback) {
            m_FileFoundCallback(step, step, step, 0, 0, zero, sector, value, step, zero, 0, nullptr, step, nullptr,
                                nullptr, nullptr, nullptr);
        }
        return;
    }

    // The entry in m_DirEntry, found in `sector` at byte `value`, as a
    // physical record (only the physical callback receives it).
    if (!m_PhysicalCallback) return;
    const bool isDirectory = (m_DirEntry.DIR_Attr & 0x10) != 0;
    CGoodTime created, modified;
    GetCTimeForDirEntry(m_DirEntry.DIR_CrtTime, m_DirEntry.DIR_CrtDate, created);
    GetCTimeForDirEntry(m_DirEntry.DIR_WrtTime, m_DirEntry.DIR_WrtDate, modified);

    CStringA name = ShortEntryDisplayName(m_DirEntry.DIR_Name, isDirectory, false);
    wchar_t wideName[256];
    WidenText(name.c_str(), wideName, 256);
    // A long name replaces both forms of the short one. The wide form is copied from the stored
    // units, so it does not depend on the locale.
    if (!m_LongName.IsEmpty()) {
        name = m_LongName;
        const size_t n = std::min<size_t>(LongNameUnits(), 255);
        std::memcpy(wideName, m_WideLongName, n * sizeof(wchar_t));
        wideName[n] = 0;
    }

    _tagFindAdvScanFileStruct record;
    record.head.diskNumber = static_cast<uint8_t>(m_PhysDiskNumber);
    record.head.startSector = m_PhysStartSector.QuadPart;
    record.head.reserved1 = 0;
    record.head.reserved2 = 0;
    record.head.diskNumber16 = static_cast<uint16_t>(m_PhysDiskNumber);
    _FindFileStruct& file = record.file;
    file.name = name;
    file.status = status;
    file.parentPath = parentPath;
    file.firstCluster = (static_cast<uint32_t>(m_DirEntry.DIR_FstClusHI) << 16) | m_DirEntry.DIR_FstClusLO;
    file.attribute = isDirectory ? 1 : 0;
    file.created = created;
    file.entrySector = sector;
    file.entryOffset = value;
    file.longName = m_LongName;
    file.modified = modified;
    file.size = m_DirEntry.DIR_FileSize;
    file.reserved1 = "";
    file.reserved2 = KV_FREE_UNDETERMINED;
    file.reserved3 = "";
    file.devicePath = m_DevicePath;
    file.imagePath = m_ImagePath;
    file.sizeInSectors = SizeInSectors(file.size, m_BytesPerSector);
    CopyWideField(file.wideName, wideName);
    CopyWideField(file.widePath, widePath);
    m_PhysicalCallback(record, 0);
}

// Rounds up, so 1000 bytes need 2 sectors of 512 and 0 bytes need none. The sum is made in 64 bits
// because a size near 4 GB would overflow 32.
uint32_t CFATFileSystem::SizeInSectors(uint32_t size, uint32_t bytesPerSector) {
    if (bytesPerSector == 0) return 0;
    return static_cast<uint32_t>((static_cast<uint64_t>(size) + bytesPerSector - 1) / bytesPerSector);
}
