// The normal scan (deleted-entry scan) that the FAT16 and FAT32 plug-ins
// share: the candidate test, the recorded entries, the messages, the scan
// from the root with its disconnect probe, and the "finished scan" records.
// Each file system supplies its walk (CDirectoryWalk subclass); its root
// and the rest follow from its geometry and traits (KVNormalScanOf below).
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "DirectoryWalk.h"

// Where a normal scan starts: the root directory of the volume.
struct NormalScanRoot {
    _ULARGE_INTEGER sector;   // first sector of the root directory
    uint32_t cluster;         // first cluster of its chain (0 for a fixed region)
    bool fixedRegion;         // the FAT16 root: a fixed run of sectors
    uint32_t fixedSectors;
};

// The recorded entry of a short entry met in `dir`; the parent path is
// filled for a device-path source (source mode 0) only.
_ScanResult KVRecordedEntry(const CFATFileSystem& fs, const WalkDirectory& dir, const WalkEntry& entry);

class CNormalScan : public CWalkVisitor {
public:
    CNormalScan(CFATFileSystem& fs, std::vector<_ScanResult>& results, uint32_t& fileCount);

    // The whole scan: empties the results, sends "SDT", walks from the
    // root, probes the device after a device read error ("disconnected"
    // and no results when it has gone), else delivers "finished scan".
    // Returns the walk's result. `printTotal` prints the count of recorded
    // entries on the standard output first (FAT16). A failed allocation
    // ends the scan with ENOMEM: the records are dropped and nothing is
    // delivered.
    int Run(CDirectoryWalk& walk, const NormalScanRoot& root, bool printTotal);

    // Builds the "finished scan" records from the recorded entries (filled
    // for a device-path source only) and sends them. Returns 0.
    static int ConvertVector(CFATFileSystem& fs, const std::vector<_ScanResult>& results, bool printTotal);

    // ---- Walk hooks ---------------------------------------------------------------
    void DirectoryStarted(CDirectoryWalk& walk, const WalkDirectory& dir) override;
    void EntryHandled(CDirectoryWalk& walk, const WalkDirectory& dir) override;
    void DirectoryEnded(CDirectoryWalk& walk, const WalkDirectory& dir, WalkEnd how) override;
    void FileEntry(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkEntry& entry) override;
    void SubdirectoryMet(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkSubdirectory& sub) override;

private:
    CFATFileSystem& m_fs;
    std::vector<_ScanResult>& m_results;
    uint32_t& m_fileCount;
    // The places (sector and entry) of the file entries met so far. A scan
    // records no more entries than it has met places: folders that many
    // entries link to (no loop, so every path is walked) would otherwise
    // give the same entries once per path, millions of records from a few
    // sectors. A sound volume, whose every entry is met once, loses none.
    std::unordered_set<uint64_t> m_entryPlaces;
};

// The normal-scan entries of an engine object `FS` (its m_vScanResults and
// m_ulFileCount hold the recorded entries) whose walk is `Walk`, with the
// traits of its file system.
template <class FS, class Walk>
struct KVNormalScanOf {
    // The normal scan from the root directory (the fixed region, or the
    // chain from BPB_RootClus); "finished scan" delivers the recorded
    // entries. Returns 0, 3, or a device code 2, 6 or 1006.
    static int ScanDrive(FS& fs, const KVFatTraits& traits) {
        Walk walk(fs);
        CNormalScan scan(fs, fs.m_vScanResults, fs.m_ulFileCount);
        const KVGeometry& g = fs.m_Geometry;
        const NormalScanRoot root = traits.rootIsRegion
                                        ? NormalScanRoot{g.firstRootSector, 0, true, g.rootDirSectors}
                                        : NormalScanRoot{g.firstRootSector, g.boot.rootCluster, false, 0};
        return scan.Run(walk, root, traits.scanPrintsTotal);
    }
    // Walks one directory (cluster 0 is the root region where the root is
    // one), and every subdirectory it enters, recording candidates.
    static int ScanDirectoryTable(FS& fs, const KVFatTraits& traits, _ULARGE_INTEGER sector, CStringA path,
                                  wchar_t* widePath, CStringA status, _ULARGE_INTEGER cluster) {
        Walk walk(fs);
        CNormalScan scan(fs, fs.m_vScanResults, fs.m_ulFileCount);
        const bool root = traits.rootIsRegion && cluster.QuadPart == 0;
        return walk.Walk(sector, path, widePath, status, static_cast<uint32_t>(cluster.QuadPart), root,
                         root ? fs.m_Geometry.rootDirSectors : 0, scan);
    }
    // Builds and sends the "finished scan" records. Returns 0.
    static int ConvertVector(FS& fs, const KVFatTraits& traits) {
        return CNormalScan::ConvertVector(fs, fs.m_vScanResults, traits.scanPrintsTotal);
    }
};
