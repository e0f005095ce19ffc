#include "DirectoryWalk.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Appends `count` wide characters to a wide path buffer, cutting it at the
// buffer's end.
void AppendWide(wchar_t* buffer, size_t& length, const wchar_t* text, size_t count) {
    for (size_t i = 0; i < count && length + 1 < CDirectoryWalk::kWidePathChars; ++i) buffer[length++] = text[i];
    buffer[length] = 0;
}

}  // namespace

CStringA KVTrimmedShortName(const char* name11) {
    char bytes[12];
    std::memcpy(bytes, name11, 11);
    size_t n = 11;
    while (n > 0 && bytes[n - 1] == ' ') --n;
    bytes[n] = '\0';
    return CStringA(bytes);
}

// ---- CWalkVisitor defaults -------------------------------------------------

CWalkVisitor::~CWalkVisitor() = default;

void CWalkVisitor::DirectoryStarted(CDirectoryWalk&, const WalkDirectory&) {}

int CWalkVisitor::SectorReadFailed(int code) { return KVIsDeviceCode(code) ? code : KV_ERR_READ; }

int CWalkVisitor::BeforeEntry(CDirectoryWalk&, const WalkDirectory&) { return 0; }

void CWalkVisitor::EntryHandled(CDirectoryWalk&, const WalkDirectory&) {}

void CWalkVisitor::DirectoryEnded(CDirectoryWalk&, const WalkDirectory&, WalkEnd) {}

void CWalkVisitor::SubdirectoryMet(CDirectoryWalk&, const WalkDirectory&, const WalkSubdirectory&) {}

CStringA CWalkVisitor::ChildStatus(const WalkDirectory& dir, const WalkSubdirectory& sub) {
    const int length = dir.status.GetLength();
    const bool parentMarked = length > 0 && dir.status.c_str()[length - 1] == '0';
    CStringA status = dir.status;
    status += (sub.deleted || parentMarked) ? "0" : "1";
    return status;
}

bool CWalkVisitor::EnterSubdirectory(CDirectoryWalk&, const WalkDirectory&, const WalkSubdirectory&, int&) {
    return true;
}

int CWalkVisitor::SubdirectoryDone(CDirectoryWalk&, const WalkDirectory&, const WalkSubdirectory&) { return 0; }

bool CWalkVisitor::FirstClusterOnly(const WalkDirectory&) { return false; }

// ---- CDirectoryWalk ----------------------------------------------------------

// The budget is the volume's sectors, or those of the medium when the boot
// sector claims more than the medium holds.
CDirectoryWalk::CDirectoryWalk(CFATFileSystem& fs, const KVFatTraits& traits)
    : m_fs(fs),
      m_traits(traits),
      m_sectorBudget(std::max<uint64_t>(
          std::min<uint64_t>(fs.m_TotalSectors,
                             KVMediumSectors(fs.m_Sector.m_Dio.m_Handle, fs.m_Geometry.boot.bytesPerSector)),
          1)),
      m_entry{} {}

CDirectoryWalk::~CDirectoryWalk() = default;

bool CDirectoryWalk::PassesOver(const WalkDirectory&, const WalkSubdirectory&) const { return false; }

bool CDirectoryWalk::MayEnter(const WalkSubdirectory&) const { return true; }

bool CDirectoryWalk::FirstClusterIsFree(const WalkEntry& entry) {
    const uint32_t cluster = FirstCluster(entry.fields);
    if (!m_fs.IsDataCluster(cluster)) return false;
    uint32_t fatEntry = 0;
    if (ReadFatEntry(cluster, fatEntry) != 0) return false;
    return fatEntry == 0;
}

bool CDirectoryWalk::CanEnter(uint32_t cluster, int depth) const {
    if (!m_fs.IsDataCluster(cluster) || depth >= kMaxDepth) return false;
    return std::find(m_path.begin(), m_path.end(), cluster) == m_path.end();
}

int CDirectoryWalk::Walk(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                         uint32_t cluster, bool fixedRegion, uint32_t fixedSectors, CWalkVisitor& visitor) {
    m_path.assign(1, cluster);
    const WalkDirectory dir{sector, cluster, fixedRegion, fixedSectors, path, widePath, status, 0};
    return WalkDirectoryTable(dir, visitor);
}

int CDirectoryWalk::WalkDirectoryTable(const WalkDirectory& dir, CWalkVisitor& visitor) {
    // The running long name belongs to one directory: it is emptied when the
    // directory starts and again whatever ends it (its end mark, the end of
    // its region or chain, a loop, its first cluster, an error, a stop), so
    // that long-name parts left at the end of a table (one cut at a cluster
    // end, say) never become part of the next entry's name.
    m_fs.ClearLongName();
    const int result = WalkDirectoryEntries(dir, visitor);
    m_fs.ClearLongName();
    return result;
}

int CDirectoryWalk::WalkDirectoryEntries(const WalkDirectory& dir, CWalkVisitor& visitor) {
    CFATFileSystem& fs = m_fs;
    visitor.DirectoryStarted(*this, dir);

    // The geometry comes from the boot sector; one the engine cannot read
    // safely (a volume that was refused, or none at all) is not walked.
    const uint32_t bytesPerSector = fs.m_Geometry.boot.bytesPerSector;
    const uint32_t sectorsPerCluster = fs.m_Geometry.boot.sectorsPerCluster;
    if (!KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster) ||
        fs.m_ClusterCount == 0)
        return KV_ERR_READ;
    fs.m_BytesPerSector = static_cast<uint16_t>(bytesPerSector);
    if (!dir.fixedRegion && !fs.IsDataCluster(dir.firstCluster)) return KV_ERR_READ;
    if (fs.m_Sector.m_BufferSize < bytesPerSector) fs.m_Sector.UpdateBufferSize(bytesPerSector);

    // FAT reads during the entry loop replace the reader's buffer, so each
    // sector is copied first.
    std::vector<unsigned char> copy(bytesPerSector);
    uint64_t sector = dir.firstSector.QuadPart;
    uint32_t sectorsRead = 0;  // in the current cluster, or in the fixed region
    KVChainCursor chain(dir.firstCluster, fs.m_ClusterCount, ChainMarks());
    bool checkFirstSector = !dir.IsTop();

    for (;;) {
        if (fs.PollPauseState() == KV_SCAN_STOP) return 0;
        if (m_sectorBudget == 0) return 0;
        --m_sectorBudget;
        ++sectorsRead;
        const int read = fs.m_Sector.ReadSector(MakeULarge(sector));
        if (read != 0) return visitor.SectorReadFailed(read);
        std::memcpy(copy.data(), fs.m_Sector.m_Buffer, bytesPerSector);

        // A subdirectory whose first sector does not begin with its "." and
        // ".." entries no longer holds its table: it is not walked.
        if (checkFirstSector) {
            checkFirstSector = false;
            const char* first = reinterpret_cast<const char*>(copy.data());
            if (copy[0] == 0 || KVTrimmedShortName(first) != "." || KVTrimmedShortName(first + 32) != "..")
                return 0;
        }

        for (uint32_t offset = 0; offset + 32 <= bytesPerSector; offset += 32) {
            const int before = visitor.BeforeEntry(*this, dir);
            if (before != 0) return before;
            unsigned char* entry = copy.data() + offset;
            if (entry[0] == 0) {
                fs.ClearLongName();
                visitor.DirectoryEnded(*this, dir, WalkEnd::EndMark);
                return 0;
            }
            fs.ParseDirectoryEntry(entry);
            const uint8_t attribute = fs.m_DirEntry.DIR_Attr;
            if (attribute == 0x0F) {
                fs.ParseLongFileEntry(entry);
            } else if ((attribute & 0x10) == 0) {
                visitor.FileEntry(*this, dir, ParsedEntry(sector, offset));
                fs.ClearLongName();
            } else {
                // The subdirectory's entry outlives the walk below it, which
                // parses entries of its own.
                const WalkEntry subdirectory = ParsedEntry(sector, offset);
                const int result = HandleSubdirectory(dir, visitor, subdirectory);
                if (result != 0) return result;
            }
            visitor.EntryHandled(*this, dir);
        }

        if (dir.fixedRegion) {
            if (sectorsRead >= dir.fixedSectors) {
                fs.ClearLongName();
                visitor.DirectoryEnded(*this, dir, WalkEnd::RegionEnd);
                return 0;
            }
            ++sector;
            continue;
        }
        if (sectorsRead < sectorsPerCluster) {
            ++sector;
            continue;
        }
        if (visitor.FirstClusterOnly(dir)) return 0;
        // A failed FAT read ends the walk as a failed sector read does: a
        // device that has gone is reported as such, not as a damaged volume.
        uint32_t next = 0;
        const int fatRead = ReadFatEntry(static_cast<uint32_t>(chain.Cluster()), next);
        if (fatRead != 0) return visitor.SectorReadFailed(fatRead);
        if (!chain.Follow(next)) {
            // A mark ends the directory; a link out of the volume, or back to
            // a cluster of this chain (a loop), ends it where it is.
            if (!chain.EndedAtMark()) return 0;
            fs.ClearLongName();
            visitor.DirectoryEnded(*this, dir, WalkEnd::ChainEnd);
            return 0;
        }
        sector = fs.GetFirstSectorOfTheCluster(MakeULarge(chain.Cluster())).QuadPart;
        sectorsRead = 0;
    }
}

const WalkEntry& CDirectoryWalk::ParsedEntry(uint64_t sector, uint32_t offset) {
    const CFATFileSystem& fs = m_fs;
    m_entry.fields = fs.m_DirEntry;
    m_entry.longName = fs.m_LongName;
    m_entry.wideLongName.assign(fs.m_WideLongName, fs.LongNameUnits());
    m_entry.sector = MakeULarge(sector);
    m_entry.offset = offset;
    return m_entry;
}

int CDirectoryWalk::HandleSubdirectory(const WalkDirectory& dir, CWalkVisitor& visitor, const WalkEntry& parsed) {
    CFATFileSystem& fs = m_fs;
    const DirEntryRecord& entry = parsed.fields;
    const CStringA trimmed = KVTrimmedShortName(entry.DIR_Name);
    if (trimmed == "." || trimmed == "..") return 0;

    WalkSubdirectory sub{parsed, FirstCluster(entry), parsed.IsDeleted(), parsed.HasLongName(), CStringA(), 0, 0};
    if (sub.hasLongName) {
        // A long name keeps its first character; its rules count UTF-16
        // units and test the low byte of a unit.
        sub.name = parsed.longName;
        sub.nameLength = parsed.wideLongName.size();
        sub.secondByte = sub.nameLength > 1 ? static_cast<signed char>(parsed.wideLongName[1] & 0xFF) : 0;
    } else {
        std::string name(trimmed.c_str());
        if (sub.deleted && !name.empty()) name[0] = '~';
        sub.name = name.c_str();
        sub.nameLength = static_cast<size_t>(trimmed.GetLength());
        sub.secondByte = sub.nameLength > 1 ? static_cast<signed char>(trimmed.c_str()[1]) : 0;
    }

    if (PassesOver(dir, sub)) {
        fs.ClearLongName();
        return 0;
    }
    visitor.SubdirectoryMet(*this, dir, sub);

    CStringA childPath = dir.path;
    childPath += sub.name;
    childPath += "/";
    wchar_t childWide[kWidePathChars];
    size_t wideLength = 0;
    childWide[0] = 0;
    if (dir.widePath) AppendWide(childWide, wideLength, dir.widePath, std::wcslen(dir.widePath));
    if (sub.hasLongName && !WideNameIsShortName()) {
        AppendWide(childWide, wideLength, parsed.wideLongName.data(), parsed.wideLongName.size());
    } else {
        // The 8.3 name one wide character per byte, trailing spaces removed.
        wchar_t shortWide[11];
        size_t n = 0;
        for (size_t i = 0; i < 11 && entry.DIR_Name[i] != '\0'; ++i)
            shortWide[n++] = static_cast<wchar_t>(static_cast<unsigned char>(entry.DIR_Name[i]));
        while (n > 0 && shortWide[n - 1] == L' ') --n;
        AppendWide(childWide, wideLength, shortWide, n);
    }
    AppendWide(childWide, wideLength, L"/", 1);
    const CStringA childStatus = visitor.ChildStatus(dir, sub);
    fs.ClearLongName();

    // A cluster outside the volume, a directory already on the current path
    // (it would be walked for ever) and one too deep are not entered.
    if (MayEnter(sub) && CanEnter(sub.firstCluster, dir.depth)) {
        int result = 0;
        if (!visitor.EnterSubdirectory(*this, dir, sub, result)) {
            if (result != 0) return result;
        } else {
            const WalkDirectory child{fs.GetFirstSectorOfTheCluster(MakeULarge(sub.firstCluster)),
                                      sub.firstCluster,
                                      false,
                                      0,
                                      childPath,
                                      childWide,
                                      childStatus,
                                      dir.depth + 1};
            m_path.push_back(sub.firstCluster);
            result = WalkDirectoryTable(child, visitor);
            m_path.pop_back();
            if (result != 0) return result;
        }
    }
    return visitor.SubdirectoryDone(*this, dir, sub);
}
