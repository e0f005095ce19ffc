// What differs between FAT16 and FAT32, in one table. Everything else the
// two file systems share is written once in the engine core.
//
// | trait                 | FAT16                  | FAT32                              |
// |-----------------------|------------------------|------------------------------------|
// | kind (m_FileSystemKind)| 2                     | 3                                  |
// | FAT entry width       | 2 bytes                | 4 bytes, low 28 bits used          |
// | free / bad / end      | 0 / 0xFFF7 / >= 0xFFF8 | 0 / 0x0FFFFFF7 / >= 0x0FFFFFF8     |
// | root directory        | fixed region after FATs| cluster chain from BPB_RootClus    |
// | first cluster         | DIR_FstClusLO          | DIR_FstClusHI << 16 | DIR_FstClusLO |
#pragma once

#include <cstdint>

#include "ChainCursor.h"

struct KVFatTraits {
    uint16_t kind;        // the engine's file-system kind
    uint32_t entryBytes;  // bytes of one FAT entry
    uint32_t entryMask;   // the bits of an entry that hold its value
    KVChainMarks marks;   // the entry values that end a chain
};

constexpr KVFatTraits kKVFat16Traits{2, 2, 0xFFFF, KVChainMarks{0xFFF7, 0xFFF8}};
constexpr KVFatTraits kKVFat32Traits{3, 4, 0x0FFFFFFF, KVChainMarks{0x0FFFFFF7, 0x0FFFFFF8}};

// The traits of an engine kind: FAT32's for kind 3, else FAT16's.
constexpr const KVFatTraits& KVTraitsOfKind(uint16_t kind) { return kind == 3 ? kKVFat32Traits : kKVFat16Traits; }
