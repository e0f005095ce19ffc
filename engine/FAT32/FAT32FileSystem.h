// CFAT32FileSystem: the engine object of the FAT32 plug-in. What it shares
// with FAT16 (the boot-sector opening, the layout, 28-bit FAT entries read
// and written, the scans) is CFATFileSystemOf's over FAT32's traits; here
// are the root directory's chain, FAT32's answer to the free-run query and
// the raw-photo preview.
//
// Its quick scan (FAT32QuickScan.cpp) returns 0; 3 when the device cannot
// be opened; 3 or 4 when the boot sector is unreadable or not FAT32; 3 when
// a chunk cannot be read; 1006, 2, 6 or 3 after "disconnected". A found
// folder is walked along its whole chain.
#pragma once

#include "FATFileSystemOf.h"

// FAT32 entry values (low 28 bits of the stored word).
constexpr uint32_t FAT32_ENTRY_MASK = kKVFat32Traits.entryMask;
constexpr uint32_t FAT32_FREE = 0;
constexpr uint32_t FAT32_BAD = kKVFat32Traits.marks.bad;
constexpr uint32_t FAT32_EOC_MIN = kKVFat32Traits.marks.endMin;

class CFAT32FileSystem : public CFATFileSystemOf<CFAT32FileSystem, kKVFat32Traits> {
public:
    // The 28-bit entry of a cluster, through the virtual slot.
    int GetIthFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) override { return ReadOwnFatEntry(cluster, entry); }
    int CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                   CStringA& chain) override;

    int GetNumRootDirEntries();
    // The sectors of one FAT: the 16-bit FAT size when it is not 0, else the
    // 32-bit one. The acceptance, the layout and the second FAT's place all
    // use this one value.
    uint32_t FatSectors() const { return m_Geometry.boot.fatSectors; }

    // ---- Raw-photo preview (FAT32Preview.cpp)
    // Copies `size` bytes from `location` (a sector, or a cluster when
    // `locationIsCluster` is 1; a sector of disk `diskNumber` when
    // `devicePath` is "*") into a new file at `tempPath`, asks the preview
    // library for a thumbnail of it, removes it and calls `callback` with
    // ThumbInfo. Returns the thumbnail format code, 0 when none was made, or
    // the code that ended the copy (the open's code, 3, 4, 7 or 23).
    int RawFilePreview(_ULARGE_INTEGER location, const char* tempPath, ULONG32, unsigned short locationIsCluster,
                       char* devicePath, const char*, ULONG32 size, int diskNumber, ThumbnailCallback callback);

    _ULARGE_INTEGER& m_uliFirstRootDirSector = m_Geometry.firstRootSector;
};

// Built once, in FAT32QuickScan.cpp.
extern template class CFATFileSystemOf<CFAT32FileSystem, kKVFat32Traits>;
