// CFAT16FileSystem: the engine object of the FAT16 plug-in: which boot
// sectors it accepts, where the FAT, the fixed root directory and the data
// area lie, and how 16-bit FAT entries are read and written.
#pragma once

#include <vector>

#include "FATFileSystem.h"

// FAT16 entry values.
constexpr uint16_t FAT16_FREE = 0x0000;
constexpr uint16_t FAT16_BAD = kKVFat16Traits.marks.bad;
constexpr uint16_t FAT16_EOC_MIN = kKVFat16Traits.marks.endMin;

class CFAT16FileSystem : public CFATFileSystem {
public:
    CFAT16FileSystem();
    ~CFAT16FileSystem() override;

    int GetFATChain(_ULARGE_INTEGER cluster, CStringA& chain) override;
    int CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                   CStringA& chain) override;
    _ULARGE_INTEGER GetFirstSectorOfTheCluster(_ULARGE_INTEGER cluster) override;
    void DSComputation() override;
    int ParseBootSector() override;

    // The 16-bit entry of a cluster; an ordinary member, not the virtual slot.
    using CFATFileSystem::GetIthFATEntry;
    int GetIthFATEntry(_ULARGE_INTEGER cluster, unsigned short& entry);
    _ULARGE_INTEGER GetOffsetAndSectorFromFAT(_ULARGE_INTEGER cluster, ULONG32& offset);
    int WriteDataToCluster(_ULARGE_INTEGER cluster, unsigned short value);
    int RawFilePreview(_ULARGE_INTEGER location, const char* tempPath, ULONG32, unsigned short,
                       char* devicePath, const char*, ULONG32 size, int diskNumber,
                       ThumbnailCallback callback);

    // ---- Deleted-entry scan (FAT16Scan.cpp; KVNormalScanOf in NormalScan.h)
    int ScanDrive();
    int ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                           _ULARGE_INTEGER cluster);
    int ConvertVector();

    // ---- Lost-directory search (FAT16QuickScan.cpp; CQuickScan in QuickScan.h)
    // The quick scan of the volume at `devicePath` (opened and closed here),
    // lending the recorded entries with "Quick Fat16": 0; the open's code;
    // 3 or 4 when the boot sector is unreadable or not FAT16; 3 when a chunk
    // cannot be read; 2, 6 or 1006 after "disconnected".
    int QuickScan(char* devicePath, QuickScanCallback callback);
    // Walks one found folder (status "1": its first cluster only, no "."
    // check) or subdirectory: 0, 3, a device code, or 102 on a skip.
    int ScanDirectoryTable1(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                            _ULARGE_INTEGER cluster);

    // The 16-bit entry read, for the engine's shared queries.
    int ReadFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) override;

    uint32_t m_ulFolderCount;
    uint32_t m_ulFileCount;
    uint8_t m_bExtraFolder;
    uint32_t& m_ulFirstDataSector = m_Geometry.firstDataSector;
    uint32_t& m_ulFirstRootDirSector = m_Geometry.firstRootDirSector;
    uint32_t& m_ulRootDirSectors = m_Geometry.rootDirSectors;
    std::vector<_ScanResult> m_vScanResults;
};
