// The FAT16 quick scan: the shared chunk loop and walk, with FAT16's
// cluster tests (the "." and ".." mark, and three tests that take a cluster
// for a piece of a table), its "Extra/Folder" folders, and its walk: a found
// folder's first cluster only, files of an "Extra/Folder" folder recorded
// only with a printable long name, the pause byte looked at after each
// subdirectory entry.
#include "FAT16DirectoryWalk.h"
#include "QuickScan.h"
#include "FATFileSystemOfScans.h"

namespace {

bool IsReadOnlyHiddenOrSystem(uint8_t attribute) {
    switch (attribute) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x21:
        case 0x22:
        case 0x23:
            return true;
        default:
            return false;
    }
}

class CFAT16QuickScan : public CFatQuickScan<CFAT16FileSystem, CFAT16DirectoryWalk> {
public:
    explicit CFAT16QuickScan(CFAT16FileSystem& fs) : CFatQuickScan(fs), m_fat16(fs) {}

    // ---- The chunk loop -------------------------------------------------------------
    uint64_t ClaimedEndSector() const override { return m_fat16.m_TotalSectors; }
    int OpenFailed(int code) const override { return code; }
    const char* EndMessage() const override { return KV_MSG_QUICK_FAT16; }

    FolderKind TestCluster(const unsigned char* c) const override {
        if (EntryNameIs(c, ".          ") && EntryNameIs(c + 32, "..         ")) return FolderKind::Folder;
        const bool highWordZero = c[20] == 0 && c[21] == 0;
        const bool tenthsValid = c[13] <= 199;
        const uint8_t attribute = c[11];
        // A short entry of an archived file, and nothing else set, first.
        if (highWordZero && tenthsValid && attribute == 0x20) return FolderKind::Extra;
        // An entry of a read-only, hidden or system file whose first two
        // name bytes are both set.
        if (highWordZero && c[0] != 0 && c[1] != 0 && tenthsValid && IsReadOnlyHiddenOrSystem(attribute))
            return FolderKind::Extra;
        // A long-name part, then a short entry (first two bytes of each set).
        if (attribute == 0x0F && c[0] != 0 && c[1] != 0 && c[32] != 0 && c[33] != 0 && c[52] == 0 && c[53] == 0 &&
            c[45] <= 199 && c[43] != 0x0F)
            return FolderKind::Extra;
        return FolderKind::None;
    }

    // An "Extra/Folder" folder's path starts with the device path.
    CStringA FolderPath(FolderKind kind, const CStringA& name) const override {
        if (kind != FolderKind::Extra) return CQuickScan::FolderPath(kind, name);
        CStringA path = m_fat16.m_DevicePath ? m_fat16.m_DevicePath : "";
        path += "/";
        path += name;
        return path;
    }
    void FolderFound(FolderKind kind) override { m_fat16.m_bExtraFolder = kind == FolderKind::Extra ? 1 : 0; }
    // Only a "Folder" folder's walk probes the device after a device error.
    bool ProbesAfterWalk(FolderKind kind, int result) const override {
        return kind == FolderKind::Folder && KVIsDeviceCode(result);
    }

    // ---- The walk ---------------------------------------------------------------------
    // The walk records for a device path whatever source the engine had.
    void WalkStarting() override { m_fat16.m_SourceMode = 0; }
    // A found folder is read as far as its first cluster; subdirectories
    // follow their chains.
    bool FirstClusterOnly(const WalkDirectory& dir) override { return dir.IsTop(); }
    // In an "Extra/Folder" folder only an entry whose long name is there and
    // printable (the low byte of every unit from 0x20 to 0x7F) is recorded.
    bool MayRecord(const WalkEntry& entry) const override {
        if (!m_fat16.m_bExtraFolder) return true;
        if (entry.wideLongName.empty()) return false;
        for (const wchar_t unit : entry.wideLongName) {
            const unsigned low = static_cast<unsigned>(unit) & 0xFF;
            if (low < 0x20 || low > 0x7F) return false;
        }
        return true;
    }
    // After each subdirectory entry, entered or not, a pause byte of 2 ends
    // the walk.
    int SubdirectoryDone(CDirectoryWalk&, const WalkDirectory&, const WalkSubdirectory&) override {
        return m_fat16.m_QuickScanPause.load() == 2 ? kWalkSkipped : 0;
    }

private:
    CFAT16FileSystem& m_fat16;
};

}  // namespace

// The FAT16 engine's scans, with the walk and the quick scan above.
template <>
struct KVScansOf<CFAT16FileSystem> {
    using Walk = CFAT16DirectoryWalk;
    using QuickScanner = CFAT16QuickScan;
};
template class CFATFileSystemOf<CFAT16FileSystem, kKVFat16Traits>;
