// The normal scan (deleted-entry scan) that the FAT16 and FAT32 plug-ins
// share: the candidate test, the recorded entries, the messages, the scan
// from the root with its disconnect probe, and the "finished scan" records.
// Each file system supplies its walk (CDirectoryWalk subclass) and its root.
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

// The recorded entry of the short entry in m_DirEntry, at `offset` of
// `sector` in `dir`, with the running long name; the parent path is filled
// for a device-path source (source mode 0) only.
_ScanResult KVRecordedEntry(const CFATFileSystem& fs, const WalkDirectory& dir, _ULARGE_INTEGER sector,
                            uint32_t offset);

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
    void FileEntry(CDirectoryWalk& walk, const WalkDirectory& dir, _ULARGE_INTEGER sector,
                   uint32_t offset) override;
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
