// CFATFileSystemOf: what the FAT16 and FAT32 engine objects share, written
// once over the file system's traits (FatTraits.h). `Leaf` is the engine
// object built on it (CFAT16FileSystem, CFAT32FileSystem); `Traits` are its
// traits. It holds the boot-sector opening, the layout, the FAT entry offset,
// read and write, cluster to sector, the chain text, and the entries and
// members of the normal scan and the lost-directory search. What only one of
// the two has stays in its own class.
//
// The scans' members are defined in FATFileSystemOfScans.h and built once
// per file system, in the source of its quick scan (see there); every other
// user sees the `extern template` below its class.
#pragma once

#include <type_traits>
#include <vector>

#include "FATFileSystem.h"

template <class Leaf, const KVFatTraits& Traits>
class CFATFileSystemOf : public CFATFileSystem {
public:
    // One FAT entry as the file system's own entry read gives it: 16 bits
    // on FAT16, 32 on FAT32.
    using FatEntry = std::conditional_t<Traits.entryBytes == 2, unsigned short, ULONG32>;

    CFATFileSystemOf() { m_FileSystemKind = Traits.kind; }

    int GetFATChain(_ULARGE_INTEGER cluster, CStringA& chain) override {
        return AppendChainText(cluster, chain, Traits);
    }
    _ULARGE_INTEGER GetFirstSectorOfTheCluster(_ULARGE_INTEGER cluster) override {
        return MakeULarge(m_Geometry.FirstSectorOfCluster(cluster.QuadPart));
    }
    void DSComputation() override { KVLayOutVolume(m_Geometry, Traits); }
    int ParseBootSector() override { return ParseBootSectorAs(Traits); }

    // The shared queries read entries through the file system's own entry
    // read, GetIthFATEntry of its width: the virtual slot on FAT32, the
    // 16-bit member beside the slot on FAT16.
    int ReadFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) override {
        FatEntry value = 0;
        const int result = AsLeaf().GetIthFATEntry(cluster, value);
        if (result == 0) entry = value;
        return result;
    }
    _ULARGE_INTEGER GetOffsetAndSectorFromFAT(_ULARGE_INTEGER cluster, ULONG32& offset) {
        return FatEntrySector(cluster, Traits, offset);
    }
    int WriteDataToCluster(_ULARGE_INTEGER cluster, FatEntry value) {
        return WriteFatEntryAs(Traits, cluster, value);
    }

    // ---- Deleted-entry scan (KVNormalScanOf in NormalScan.h)
    // The normal scan from the root directory: 0, 3, or a device code.
    int ScanDrive();
    // Walks one directory (cluster 0 is the root region where the root is
    // one) and every subdirectory it enters, recording candidates.
    int ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                           _ULARGE_INTEGER cluster);
    // Builds and sends the "finished scan" records. Returns 0.
    int ConvertVector();

    // ---- Lost-directory search (CFatQuickScan in QuickScan.h)
    // The quick scan of the volume at `devicePath` (opened and closed here),
    // lending the recorded entries with "Quick Fat16" or "Quick Fat32".
    int QuickScan(char* devicePath, QuickScanCallback callback);
    // Walks one found folder (status "1") or subdirectory: 0, 3, a device
    // code, or 102 on a skip.
    int ScanDirectoryTable1(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                            _ULARGE_INTEGER cluster);

    uint32_t m_ulFileCount = 0;
    uint32_t m_ulFolderCount = 0;
    std::vector<_ScanResult> m_vScanResults;
    uint32_t& m_ulFirstDataSector = m_Geometry.firstDataSector;

protected:
    Leaf& AsLeaf() { return static_cast<Leaf&>(*this); }

    // The body of each file system's GetIthFATEntry: the entry of a cluster,
    // 0, or 3 when its FAT sector cannot be read.
    int ReadOwnFatEntry(_ULARGE_INTEGER cluster, FatEntry& entry) {
        uint32_t value = 0;
        if (ReadFatEntryAs(Traits, cluster, value) != 0) return KV_ERR_READ;
        entry = static_cast<FatEntry>(value);
        return 0;
    }
};

// The walk and the quick scan of a file system (`Walk`, `QuickScanner`), named
// by a specialisation beside its quick scan's class.
template <class Leaf>
struct KVScansOf;
