// What differs between FAT16 and FAT32, in one table. Everything else the
// two file systems share is written once: in the engine core, and over these
// traits in CFATFileSystemOf (FATFileSystemOf.h). The rows down to "normal
// scan prints" are the traits below; the rows after them are kept in each
// file system's own class (FAT16FileSystem.h, FAT32FileSystem.h).
//
// | trait                 | FAT16                  | FAT32                              |
// |-----------------------|------------------------|------------------------------------|
// | kind (m_FileSystemKind)| 2                     | 3                                  |
// | FAT entry width       | 2 bytes                | 4 bytes, low 28 bits used          |
// | free / bad / end      | 0 / 0xFFF7 / >= 0xFFF8 | 0 / 0x0FFFFFF7 / >= 0x0FFFFFF8     |
// | root directory        | fixed region after FATs| cluster chain from BPB_RootClus    |
// | first cluster         | DIR_FstClusLO          | DIR_FstClusHI << 16 | DIR_FstClusLO |
// | boot bytes kept       | 0 to 61                | 0 to 89                            |
// | FAT size              | BPB_FATSz16, not 0     | BPB_FATSz16, or BPB_FATSz32 when 0 |
// | clusters accepted     | 4085 to 65524          | 65525 and more                     |
// | first data sector     | after the root region  | after the FATs                     |
// | entry write, slot used| refused (6)            | nothing written (0)                |
// | entry write keeps     | nothing                | the top 4 bits of the stored word  |
// | normal scan prints    | its count of entries   | nothing                            |
// | entry read (own type) | 16-bit, beside the slot| the 32-bit virtual slot            |
// | 32-bit slot read      | the base's: 0, no read | the entry                          |
// | free-run query        | reads the FAT          | reads nothing: 102, percent 101    |
// | root entry count      | none                   | GetNumRootDirEntries               |
// | raw-photo preview     | none (returns 0)       | RawFilePreview                     |
#pragma once

#include <cstdint>

#include "ChainCursor.h"
#include "KVInterface.h"

struct KVFatTraits {
    uint16_t kind;        // the engine's file-system kind
    uint32_t entryBytes;  // bytes of one FAT entry
    uint32_t entryMask;   // the bits of an entry that hold its value
    KVChainMarks marks;   // the entry values that end a chain
    uint32_t bootBytes;   // the bytes of the boot sector the engine keeps
    bool rootIsRegion;    // the root directory is a fixed region (else a chain)
    bool fatSize32;       // a 16-bit FAT size of 0 means the 32-bit one (else: no volume)
    uint32_t minClusters; // the cluster counts accepted
    uint32_t maxClusters;
    int usedSlotWrite;    // the result of a FAT entry write to a slot in use
    bool highClusterWord; // a first cluster takes DIR_FstClusHI as its high half
    bool scanPrintsTotal; // the normal scan prints its count of recorded entries
};

inline constexpr KVFatTraits kKVFat16Traits{2, 2, 0xFFFF, KVChainMarks{0xFFF7, 0xFFF8}, 62, true, false, 4085, 65524, KV_ERR_WRITE_FAT,
                                            false, true};
inline constexpr KVFatTraits kKVFat32Traits{3,          4,     0x0FFFFFFF, KVChainMarks{0x0FFFFFF7, 0x0FFFFFF8},
                                            90,         false, true,       65525,
                                            UINT32_MAX, 0,          true,  false};

// The traits of an engine kind: FAT32's for kind 3, else FAT16's.
constexpr const KVFatTraits& KVTraitsOfKind(uint16_t kind) { return kind == 3 ? kKVFat32Traits : kKVFat16Traits; }

// The first cluster an entry names from its two halves.
constexpr uint32_t KVFirstCluster(const KVFatTraits& traits, uint16_t high, uint16_t low) {
    return traits.highClusterWord ? (static_cast<uint32_t>(high) << 16) | low : low;
}
