// The FAT32 quick scan: the shared chunk loop and walk, with FAT32's
// directory test (a "." entry first), its walk (every directory followed as
// a chain, the pause byte looked at before every entry) and its end message.
#include "FAT32DirectoryWalk.h"
#include "QuickScan.h"
#include "FATFileSystemOfScans.h"

namespace {

class CFAT32QuickScan : public CFatQuickScan<CFAT32FileSystem, CFAT32DirectoryWalk> {
public:
    explicit CFAT32QuickScan(CFAT32FileSystem& fs) : CFatQuickScan(fs), m_fat32(fs) {}

    // ---- The chunk loop -------------------------------------------------------------
    uint64_t ClaimedEndSector() const override { return m_fat32.m_Geometry.boot.totalSectors32; }
    int OpenFailed(int) const override { return KV_ERR_READ; }
    const char* EndMessage() const override { return KV_MSG_QUICK_FAT32; }
    FolderKind TestCluster(const unsigned char* cluster) const override {
        return EntryNameIs(cluster, ".          ") ? FolderKind::Folder : FolderKind::None;
    }
    bool ProbesAfterWalk(FolderKind, int result) const override {
        return result == KV_ERR_DEVICE_GONE || result == 2 || result == KV_ERR_READ;
    }

    // ---- The walk ---------------------------------------------------------------------
    // 2 and 1006 pass unchanged; every other failed read (6 too) is 3.
    int SectorReadFailed(int code) override { return code == 2 || code == KV_ERR_DEVICE_GONE ? code : KV_ERR_READ; }
    // A pause byte of 2 ends the walk before its next entry (the walk
    // empties the running long name whatever ends it).
    int BeforeEntry(CDirectoryWalk&, const WalkDirectory&) override {
        return m_fat32.m_QuickScanPause.load() == 2 ? kWalkSkipped : 0;
    }
    // A subdirectory walked already is not entered; its FAT entry is read
    // all the same, and a read that fails ends the walk with 3.
    int VisitedSubdirectory(CDirectoryWalk& walk, const WalkSubdirectory& sub) override {
        uint32_t entry = 0;
        return walk.ReadFatEntry(sub.firstCluster, entry) != 0 ? KV_ERR_READ : 0;
    }

private:
    CFAT32FileSystem& m_fat32;
};

}  // namespace

// The FAT32 engine's scans, with the walk and the quick scan above.
template <>
struct KVScansOf<CFAT32FileSystem> {
    using Walk = CFAT32DirectoryWalk;
    using QuickScanner = CFAT32QuickScan;
};
template class CFATFileSystemOf<CFAT32FileSystem, kKVFat32Traits>;
