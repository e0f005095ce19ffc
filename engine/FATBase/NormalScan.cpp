#include "NormalScan.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <cstring>
#include <string>

namespace {

bool EndsInZero(const CStringA& status) {
    const int length = status.GetLength();
    return length > 0 && status.c_str()[length - 1] == '0';
}

// The recover state of a delivered record, from the entry's attribute.
uint32_t RecoverState(uint8_t attribute) {
    if (attribute == 0x22) return 0;
    if (attribute == 0x21) return 1;
    return 2;
}

}  // namespace

_ScanResult KVRecordedEntry(const CFATFileSystem& fs, const WalkDirectory& dir, const WalkEntry& parsed) {
    const DirEntryRecord& entry = parsed.fields;
    _ScanResult result;
    if (fs.m_SourceMode == 0) result.parentPath = dir.path;
    result.wideParentPath = dir.widePath;
    result.status = dir.status;
    result.entrySector = parsed.sector;
    result.entryOffset = parsed.offset;
    result.firstClusterHigh = entry.DIR_FstClusHI;
    result.firstClusterLow = entry.DIR_FstClusLO;
    result.attribute = entry.DIR_Attr;
    result.creationTime = entry.DIR_CrtTime;
    result.writeTime = entry.DIR_WrtTime;
    result.writeDate = entry.DIR_WrtDate;
    result.creationDate = entry.DIR_CrtDate;
    std::memcpy(result.shortName, entry.DIR_Name, sizeof result.shortName);
    result.size = entry.DIR_FileSize;
    result.longName = parsed.longName;
    return result;
}

CNormalScan::CNormalScan(CFATFileSystem& fs, std::vector<_ScanResult>& results, uint32_t& fileCount)
    : m_fs(fs), m_results(results), m_fileCount(fileCount) {}

int CNormalScan::Run(CDirectoryWalk& walk, const NormalScanRoot& root, bool printTotal) {
    CFATFileSystem& fs = m_fs;
    m_fileCount = 0;
    m_results.clear();

    // The root's paths: for a device source "/" and, wide, the device path
    // and "/"; for an image file the file's name after its last backslash
    // and "/", and, wide, "/".
    CStringA rootPath;
    wchar_t wideRoot[CDirectoryWalk::kWidePathChars];
    if (fs.m_DevicePath) {
        rootPath = "/";
        size_t n = CFATFileSystem::WidenText(fs.m_DevicePath, wideRoot, CDirectoryWalk::kWidePathChars - 1);
        wideRoot[n++] = L'/';
        wideRoot[n] = 0;
    } else {
        const char* image = fs.m_ImagePath.c_str();
        const char* slash = std::strrchr(image, '\\');
        rootPath = slash ? slash + 1 : image;
        rootPath += "/";
        wideRoot[0] = L'/';
        wideRoot[1] = 0;
    }

    fs.SendFileFoundMessage(KV_MSG_PROGRESS, KV_PROGRESS_SDT, "", 0);
    m_entryPlaces.clear();
    int result;
    try {
        result = walk.Walk(root.sector, rootPath, wideRoot, "1", root.cluster, root.fixedRegion, root.fixedSectors,
                           *this);
    } catch (const std::bad_alloc&) {
        // Out of memory: the scan ends with an error, never an abort, and
        // gives back what it held.
        std::vector<_ScanResult>().swap(m_results);
        m_entryPlaces.clear();
        m_fileCount = 0;
        return ENOMEM;
    }
    // The wide parent paths pointed into the walk's buffers, which are gone.
    for (_ScanResult& entry : m_results) entry.wideParentPath = nullptr;

    if (KVIsDeviceCode(result) && !fs.IsDeviceConnected(fs.m_DevicePath)) {
        fs.SendFileFoundMessage(KV_MSG_DISCONNECTED, "", "", 0);
        return result;
    }
    try {
        ConvertVector(fs, m_results, printTotal);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
    return result;
}

void CNormalScan::DirectoryStarted(CDirectoryWalk&, const WalkDirectory& dir) {
    m_fs.SendFileFoundMessage(KV_MSG_PROGRESS, KV_PROGRESS_SPD, dir.path.c_str(), 0);
}

void CNormalScan::EntryHandled(CDirectoryWalk&, const WalkDirectory& dir) {
    if (dir.IsTop())
        m_fs.RaiseFileFoundMessage(KV_MSG_PROGRESS_STEP_UP, nullptr, KV_MSG_PROGRESS_STEP_UP, MakeULarge(0), 1);
}

void CNormalScan::DirectoryEnded(CDirectoryWalk&, const WalkDirectory& dir, WalkEnd how) {
    // The end of the root by its end mark or its last sector; the end of a
    // root chain sends nothing.
    if (dir.IsTop() && how != WalkEnd::ChainEnd)
        m_fs.RaiseFileFoundMessage(KV_MSG_PROGRESS_STEP_UP, nullptr, KV_MSG_PROGRESS_STEP_UP, MakeULarge(0), 0);
}

void CNormalScan::FileEntry(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkEntry& entry) {
    CFATFileSystem& fs = m_fs;
    // An entry's place: its sector and its index in the sector (below 128).
    m_entryPlaces.insert(entry.sector.QuadPart * 128 + entry.offset / 32);
    // A candidate: a deleted entry, an entry at or below a deleted
    // directory, or an entry whose first cluster is free.
    const bool candidate = entry.IsDeleted() || EndsInZero(dir.status) || walk.FirstClusterIsFree(entry);
    if (!candidate) {
        if (fs.m_SourceMode == 2 && walk.ReportsFileEntries())
            fs.RaiseFileFoundMessage(dir.path, dir.widePath, dir.status, entry.sector, entry.offset);
        return;
    }
    if (entry.fields.DIR_FileSize == 82) return;
    if (!walk.RecordsInSourceMode(fs.m_SourceMode)) return;
    // No more records than places met.
    if (m_results.size() >= m_entryPlaces.size()) return;

    m_results.push_back(KVRecordedEntry(fs, dir, entry));
    ++m_fileCount;
    fs.RaiseFileFoundMessage(KV_MSG_NO_OF_FILES, dir.widePath, dir.status, entry.sector, m_fileCount);
}

void CNormalScan::SubdirectoryMet(CDirectoryWalk&, const WalkDirectory& dir, const WalkSubdirectory& sub) {
    if (m_fs.m_SourceMode == 2)
        m_fs.RaiseFileFoundMessage(dir.path, dir.widePath, dir.status, sub.entry.sector, sub.entry.offset);
}

int CNormalScan::ConvertVector(CFATFileSystem& fs, const std::vector<_ScanResult>& results, bool printTotal) {
    if (printTotal) {
        std::printf("Total files found = %d\n", static_cast<int>(results.size()));
        std::fflush(stdout);
    }
    // The array belongs to the receiver of "finished scan"; with no receiver
    // nothing is built.
    if (!fs.m_FileFoundCallback) return 0;

    _FindFileStructs* records = new _FindFileStructs[results.size()];
    uint32_t count = 0;
    if (fs.m_SourceMode == 0) {
        for (const _ScanResult& entry : results) {
            _FindFileStructs& record = records[count++];
            const bool isDirectory = (entry.attribute & 0x10) != 0;
            record.name = entry.longName.IsEmpty()
                              ? CFATFileSystem::ShortEntryDisplayName(entry.shortName, isDirectory, true)
                              : entry.longName;
            if (!entry.status.IsEmpty()) record.status = entry.status;
            record.parentPath = entry.parentPath;
            record.firstCluster = static_cast<uint64_t>(entry.firstClusterHigh) * 65536u + entry.firstClusterLow;
            fs.GetCTimeForDirEntry(entry.creationTime, entry.creationDate, record.created);
            record.entrySector = entry.entrySector;
            record.entryOffset = entry.entryOffset;
            if (!entry.longName.IsEmpty()) record.longName = entry.longName;
            fs.GetCTimeForDirEntry(entry.writeTime, entry.writeDate, record.modified);
            record.size = entry.size;
            record.devicePath = fs.m_DevicePath;
            record.imagePath = fs.m_ImagePath;
            record.sizeInSectors = CFATFileSystem::SizeInSectors(entry.size, fs.m_BytesPerSector);
            record.recoverState = RecoverState(entry.attribute);
        }
    }
    const CGoodTime zero;
    fs.m_FileFoundCallback(CStringA(KV_MSG_FINISHED_SCAN), CStringA(), CStringA(), 0, 0, zero, MakeULarge(0), count,
                           CStringA(), zero, 0, nullptr, CStringA(), nullptr, nullptr, nullptr, records);
    return 0;
}
