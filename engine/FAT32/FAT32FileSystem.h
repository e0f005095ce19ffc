// CFAT32FileSystem: the engine object of the FAT32 plug-in: which boot
// sectors it accepts, where the FAT and the data area lie, how 28-bit FAT
// entries are read and written, and where the root directory's chain starts.
#pragma once

#include <vector>

#include "FATFileSystem.h"

// FAT32 entry values (low 28 bits of the stored word).
constexpr uint32_t FAT32_ENTRY_MASK = kKVFat32Traits.entryMask;
constexpr uint32_t FAT32_FREE = 0;
constexpr uint32_t FAT32_BAD = kKVFat32Traits.marks.bad;
constexpr uint32_t FAT32_EOC_MIN = kKVFat32Traits.marks.endMin;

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
    // The sectors of one FAT: the 16-bit FAT size when it is not 0, else the
    // 32-bit one. The acceptance, the layout and the second FAT's place all
    // use this one value.
    uint32_t FatSectors() const { return m_Geometry.boot.fatSectors; }

    // ---- Deleted-entry scan (FAT32Scan.cpp; KVNormalScanOf in NormalScan.h)
    int ScanDrive();
    int ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                           _ULARGE_INTEGER cluster);
    int ConvertVector();

    // ---- Lost-directory search (FAT32QuickScan.cpp; CQuickScan in QuickScan.h)
    // The quick scan of the volume at `devicePath` (opened and closed here),
    // lending the recorded entries with "Quick Fat32": 0; 3 when the device
    // cannot be opened; 3 or 4 when the boot sector is unreadable or not
    // FAT32; 3 when a chunk cannot be read; 1006, 2, 6 or 3 after
    // "disconnected".
    int QuickScan(char* devicePath, QuickScanCallback callback);
    // Walks one found folder (status "1": its whole chain, no "." check) or
    // subdirectory: 0, 3, a device code, or 102 on a skip.
    int ScanDirectoryTable1(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                            _ULARGE_INTEGER cluster);

    // ---- Raw-photo preview (FAT32Preview.cpp)
    // Copies `size` bytes from `location` (a sector, or a cluster when
    // `locationIsCluster` is 1; a sector of disk `diskNumber` when
    // `devicePath` is "*") into a new file at `tempPath`, asks the preview
    // library for a thumbnail of it, removes it and calls `callback` with
    // ThumbInfo. Returns the thumbnail format code, 0 when none was made, or
    // the code that ended the copy (the open's code, 3, 4, 7 or 23).
    int RawFilePreview(_ULARGE_INTEGER location, const char* tempPath, ULONG32, unsigned short locationIsCluster,
                       char* devicePath, const char*, ULONG32 size, int diskNumber, ThumbnailCallback callback);


    uint32_t& m_ulFirstDataSector = m_Geometry.firstDataSector;
    _ULARGE_INTEGER& m_uliFirstRootDirSector = m_Geometry.firstRootSector;
    uint32_t m_ulFileCount;
    std::vector<_ScanResult> m_vScanResults;
    uint32_t m_ulFolderCount;
};
