// CFAT16FileSystem: the engine object of the FAT16 plug-in. What it shares
// with FAT32 (the boot-sector opening, the layout, 16-bit FAT entries read
// and written, the scans) is CFATFileSystemOf's over FAT16's traits; here
// are the fixed root directory's place and FAT16's own free-run query.
//
// Its quick scan (FAT16QuickScan.cpp) returns 0; the open's code; 3 or 4
// when the boot sector is unreadable or not FAT16; 3 when a chunk cannot be
// read; 2, 6 or 1006 after "disconnected". A found folder is walked as far
// as its first cluster.
#pragma once

#include "FATFileSystemOf.h"

// FAT16 entry values.
constexpr uint16_t FAT16_FREE = 0x0000;
constexpr uint16_t FAT16_BAD = kKVFat16Traits.marks.bad;
constexpr uint16_t FAT16_EOC_MIN = kKVFat16Traits.marks.endMin;

class CFAT16FileSystem : public CFATFileSystemOf<CFAT16FileSystem, kKVFat16Traits> {
public:
    // The 16-bit entry of a cluster; an ordinary member, not the virtual
    // slot, which stays the base's (a 32-bit read answers 0, reads nothing).
    using CFATFileSystem::GetIthFATEntry;
    int GetIthFATEntry(_ULARGE_INTEGER cluster, unsigned short& entry) { return ReadOwnFatEntry(cluster, entry); }
    int CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                   CStringA& chain) override;
    int RawFilePreview(_ULARGE_INTEGER location, const char* tempPath, ULONG32, unsigned short,
                       char* devicePath, const char*, ULONG32 size, int diskNumber,
                       ThumbnailCallback callback);

    // The folder that the quick scan walks is an "Extra/Folder" one.
    uint8_t m_bExtraFolder = 0;
    uint32_t& m_ulFirstRootDirSector = m_Geometry.firstRootDirSector;
    uint32_t& m_ulRootDirSectors = m_Geometry.rootDirSectors;
};

// Built once, in FAT16QuickScan.cpp.
extern template class CFATFileSystemOf<CFAT16FileSystem, kKVFat16Traits>;
