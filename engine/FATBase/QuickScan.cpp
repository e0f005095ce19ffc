/*
 * Searches the data area for directory tables and walks the ones it finds, recording their file
 * entries. Run empties the shared lists, opens the source and parses the boot sector before it
 * works out its limits, since these come from the parsed geometry. It then tests the clusters
 * chunk by chunk and hands a match to WalkFolder, whose walk calls back into the hooks at the end.
 * Both the chunk loop and the hooks claim a cluster through MarkVisited before walking it, so a
 * directory is walked once, under whichever of them reaches it first.
 */
#include "QuickScan.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "NormalScan.h"

namespace {

// Saturates instead of wrapping: 0x100000005 is sent as 0xFFFFFFFF, where a plain cast would send
// 5.
ULONG32 ClampToULong32(uint64_t value) { return static_cast<ULONG32>(std::min<uint64_t>(value, UINT32_MAX)); }

}  // namespace

// The vector and both counters are held by reference, so the object that owns them must outlive
// this one.
CQuickScan::CQuickScan(CFATFileSystem& fs, std::vector<_ScanResult>& results, uint32_t& fileCount,
                       uint32_t& folderCount)
    : m_fs(fs), m_results(results), m_fileCount(fileCount), m_folderCount(folderCount) {
    // Run empties the set again, so this copy matters only to a WalkFolder that is called without
    // Run: it keeps out the clusters the engine already lists.
    for (LONG32 cluster : fs.m_VisitedClusters) m_visited.insert(static_cast<uint32_t>(cluster));
}

CQuickScan::~CQuickScan() = default;

void CQuickScan::SendQuickScanMessage(CFATFileSystem& fs, const char* message, const char* code, const char* text,
                                      uint64_t parameter4, ULONG32 value, std::vector<_ScanResult>* results) {
    if (!fs.m_QuickScanCallback) return;
    const CGoodTime zero;
    fs.m_QuickScanCallback(CStringA(message), CStringA(code), CStringA(text), parameter4, 0, zero, MakeULarge(0),
                           value, CStringA(), zero, 0, nullptr, CStringA(), nullptr, nullptr, nullptr, results,
                           nullptr);
}

// Compares exactly 11 bytes, case included and with no terminator, so name11 must supply them all,
// blanks too: the "." entry is a dot and ten blanks.
bool CQuickScan::EntryNameIs(const unsigned char* entry, const char* name11) {
    return std::memcmp(entry, name11, 11) == 0;
}

// The kind is ignored here. The name brings its own closing slash, so "Folder0/" becomes
// "/Folder0/".
CStringA CQuickScan::FolderPath(FolderKind, const CStringA& name) const {
    CStringA path = "/";
    path += name;
    return path;
}

uint8_t CQuickScan::QuickPauseByte() const {
    uint8_t pause = m_fs.m_QuickScanPause.load();
    while (pause == 1) {
        usleep(kHoldPollMicros);
        pause = m_fs.m_QuickScanPause.load();
    }
    return pause;
}

// The set decides and the list follows: a cluster is appended only when the insert was new, so a
// duplicate changes neither.
bool CQuickScan::MarkVisited(uint32_t cluster) {
    if (!m_visited.insert(cluster).second) return false;
    m_fs.m_VisitedClusters.push_back(static_cast<LONG32>(cluster));
    return true;
}

// Closes the source before reporting. The message carries no result list, and the code comes back
// unchanged so that Run can return it directly.
int CQuickScan::Disconnected(int code) {
    m_fs.DeInitialize();
    SendQuickScanMessage(m_fs, KV_MSG_DISCONNECTED, "", "", 0, 0, nullptr);
    return code;
}

int CQuickScan::Run(char* devicePath, QuickScanCallback callback) {
    CFATFileSystem& fs = m_fs;
    fs.m_DevicePath = devicePath;
    fs.m_QuickScanCallback = callback;
    fs.m_ScanState.store(KV_SCAN_RUN);
    m_results.clear();
    fs.m_VisitedClusters.clear();
    m_visited.clear();
    m_fileCount = 0;
    m_folderCount = 0;

    CSector reader(devicePath);
    int result = fs.OpenSource(reader);
    if (result != 0) return OpenFailed(result);
    result = fs.ReadBootSector();
    if (result != 0) {
        fs.DeInitialize();
        return result;
    }

    // The geometry was accepted by the boot-sector parse.
    const uint32_t bytesPerSector = fs.m_BytesPerSector;
    const uint32_t sectorsPerCluster = fs.m_Geometry.boot.sectorsPerCluster;
    // The products are taken in 64 bits. With 512-byte sectors and 8 per cluster, a cluster is
    // 4096 bytes and a chunk 800 sectors.
    const uint64_t clusterBytes = static_cast<uint64_t>(bytesPerSector) * sectorsPerCluster;
    const uint64_t chunkSectors = static_cast<uint64_t>(kChunkClusters) * sectorsPerCluster;
    const uint64_t first = FirstDataSector();
    // Sectors that the boot sector claims beyond the end of the medium are
    // not read: the loop stops at the medium's end, and a chunk is read only
    // as far as the volume's data clusters and the medium go.
    const uint64_t medium = KVMediumSectors(fs.m_Sector.m_Dio.m_Handle, bytesPerSector);
    // Two limits apply: end stops the loop, while dataEnd also cuts each read at the last data
    // cluster. With first 1000, 250 clusters of 8 sectors and a large enough medium, dataEnd is
    // 3000, so the chunk at 2600 reads 400 sectors.
    const uint64_t end = std::min(ClaimedEndSector(), medium);
    const uint64_t dataEnd = std::min(first + static_cast<uint64_t>(fs.m_ClusterCount) * sectorsPerCluster, medium);
    Walker().SetSectorBudget(2 * std::max<uint64_t>(std::min<uint64_t>(fs.m_TotalSectors, medium), 1));

    SendQuickScanMessage(fs, KV_MSG_SECTOR_SCAN_SET_RANGE, "", "", 0,
                         ClampToULong32(std::min<uint64_t>(fs.m_TotalSectors, medium) / sectorsPerCluster),
                         nullptr);

    // The scan's own copy of the chunk: the walks read through m_Sector.
    std::vector<unsigned char> chunk(static_cast<size_t>(chunkSectors * bytesPerSector));
    uint64_t s = first;
    while (s < end) {
        if (fs.PollPauseState() == KV_SCAN_STOP) break;
        // The comparison comes first because the subtraction is unsigned and would wrap once s has
        // passed dataEnd. A chunk with nothing readable is neither read nor tested, but still
        // advances the progress.
        const uint64_t readable = dataEnd > s ? std::min(chunkSectors, dataEnd - s) : 0;
        if (readable > 0) {
            const int read = fs.ReadScanSectors(s, chunk.data(), static_cast<uint32_t>(readable));
            if (read != 0) {
                // The device is probed only for codes that can mean it has gone; any other failure
                // ends the scan as a read error, without the end message.
                if (KVIsDeviceCode(read) && !fs.IsDeviceConnected(devicePath)) return Disconnected(read);
                fs.DeInitialize();
                return KV_ERR_READ;
            }
        }
        // Data clusters are numbered from 2: with first 1000 and 8 sectors per cluster, the chunk
        // at 2600 starts with cluster 202.
        const uint64_t baseCluster = (s - first) / sectorsPerCluster + 2;
        // Only clusters whose first sector was read in this chunk are tested
        // (the test looks at the first sector alone), so no bytes of an
        // earlier chunk are ever tested again.
        for (uint32_t i = 0; i < kChunkClusters && static_cast<uint64_t>(i) * sectorsPerCluster < readable; ++i) {
            const FolderKind kind = TestCluster(chunk.data() + i * clusterBytes);
            if (kind == FolderKind::None) continue;
            // 2 leaves the rest of this chunk; 1 holds the scan here.
            if (QuickPauseByte() == 2) break;
            const uint32_t cluster = static_cast<uint32_t>(baseCluster + i);
            const _ULARGE_INTEGER sector = MakeULarge(s + static_cast<uint64_t>(i) * sectorsPerCluster);
            FolderFound(kind);
            CStringA name;
            // Formatted before the counter moves, so numbering starts at 0. Both kinds draw on the
            // same counter: "Folder0/" may be followed by "Extra/Folder1/".
            name.Format("%s%u%c", kind == FolderKind::Extra ? "Extra/Folder" : "Folder", m_folderCount, '/');
            ++m_folderCount;
            // A directory that a walk has entered already uses up its number.
            if (!MarkVisited(cluster)) continue;

            CStringA slashName = "/";
            slashName += name;
            wchar_t widePath[CDirectoryWalk::kWidePathChars];
            CFATFileSystem::WidenText(slashName.c_str(), widePath, CDirectoryWalk::kWidePathChars);
            const int walked = WalkFolder(sector, FolderPath(kind, name), widePath, "1", cluster);
            // Unless the subclass asks for the probe and the device is gone, the walk's result is
            // dropped and the scan goes on with the next cluster.
            if (ProbesAfterWalk(kind, walked) && !fs.IsDeviceConnected(devicePath)) return Disconnected(walked);
        }
        s += chunkSectors;
        // The step counts clusters from the start of the volume, as the range message does, not
        // from the data area: s at 1800 with 8 sectors per cluster sends 225.
        SendQuickScanMessage(fs, KV_MSG_SECTOR_SCAN_SET_STEP, "", "", 0, ClampToULong32(s / sectorsPerCluster),
                             nullptr);
    }

    fs.DeInitialize();
    // A stop leaves the loop by break and arrives here too, so the caller still gets the entries
    // recorded so far, and 0 is returned. The list is only lent: the next Run empties it.
    SendQuickScanMessage(fs, EndMessage(), "", "", fs.m_BytesPerSector, 0, &m_results);
    return 0;
}

int CQuickScan::WalkFolder(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                           uint32_t cluster) {
    WalkStarting();
    // An index rather than an iterator, because the walk appends to the vector and may move its
    // storage. Records before it were dealt with by the walk that added them.
    const size_t before = m_results.size();
    const int result = Walker().Walk(sector, path, widePath, status, cluster, false, 0, *this);
    // The wide parent paths pointed into the walk's buffers, which are gone.
    for (size_t i = before; i < m_results.size(); ++i) m_results[i].wideParentPath = nullptr;
    return result;
}

// ---- Walk hooks ---------------------------------------------------------------

void CQuickScan::DirectoryStarted(CDirectoryWalk&, const WalkDirectory& dir) {
    SendQuickScanMessage(m_fs, KV_MSG_PROGRESS, KV_PROGRESS_SPD, dir.path.c_str(), 0, 0, nullptr);
}

// An entry that is refused is not counted either, so list and counter grow together, and the
// message carries the count with this entry included.
void CQuickScan::FileEntry(CDirectoryWalk&, const WalkDirectory& dir, const WalkEntry& entry) {
    if (m_fs.m_SourceMode != 0 || !MayRecord(entry)) return;
    m_results.push_back(KVRecordedEntry(m_fs, dir, entry));
    ++m_fileCount;
    SendQuickScanMessage(m_fs, KV_MSG_NO_OF_FILES, "", "", 0, m_fileCount, nullptr);
}

// The status grows by one character per level: "1" gives "11", and "10" gives "100". The length
// test keeps an empty status from being indexed at -1; its child gets "1".
CStringA CQuickScan::ChildStatus(const WalkDirectory& dir, const WalkSubdirectory&) {
    const int length = dir.status.GetLength();
    CStringA status = dir.status;
    status += length > 0 && dir.status.c_str()[length - 1] == '0' ? "0" : "1";
    return status;
}

// The cluster is marked before the walk goes in, so a subdirectory that leads back to a directory
// already entered is refused. The subclass then chooses the result.
bool CQuickScan::EnterSubdirectory(CDirectoryWalk& walk, const WalkDirectory&, const WalkSubdirectory& sub,
                                   int& result) {
    if (MarkVisited(sub.firstCluster)) return true;
    result = VisitedSubdirectory(walk, sub);
    return false;
}
