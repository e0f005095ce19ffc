// CFAT32FileSystem: the engine object of the FAT32 plug-in: which boot
// sectors it accepts, where the FAT and the data area lie, how 28-bit FAT
// entries are read and written, and where the root directory's chain starts.
#pragma once

#include <vector>

#include "FATFileSystem.h"

// FAT32 entry values (low 28 bits of the stored word).
constexpr uint32_t FAT32_ENTRY_MASK = 0x0FFFFFFF;
constexpr uint32_t FAT32_FREE = 0;
constexpr uint32_t FAT32_BAD = 0x0FFFFFF7;
constexpr uint32_t FAT32_EOC_MIN = 0x0FFFFFF8;

class CFAT32FileSystem : public CFATFileSystem {
public:
    CFAT32FileSystem();
    ~CFAT32FileSystem() override;

    int GetFATChain(_ULARGE_INTEGER cluster, CStringA& chain) override;
    int GetIthFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) override;
    int CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                   CStringA& chain) override;
    _ULARGE_INTEGER GetFirstSectorOfTheCluster(_ULARGE_INTEGER cluster) override;
    void DSComputation() override;
    int ParseBootSector() override;

    _ULARGE_INTEGER GetOffsetAndSectorFromFAT(_ULARGE_INTEGER cluster, ULONG32& offset);
    int WriteDataToCluster(_ULARGE_INTEGER cluster, ULONG32 value);
    int GetNumRootDirEntries();

    // ---- Deleted-entry scan (FAT32Scan.cpp)

    // ---- Lost-directory search (FAT32QuickScan.cpp)

    // ---- Raw-photo preview (FAT32Preview.cpp)

    // ---- In-place undelete (FAT32Undelete.cpp)

    uint32_t m_ulFirstDataSector;
    _ULARGE_INTEGER m_uliFirstRootDirSector;
    uint32_t m_ulFileCount;
    std::vector<_ScanResult> m_vScanResults;
    uint32_t m_ulFolderCount;
};
