// The chunk loop of a copy of a found file's consecutive sectors: what each
// copy does with a chunk (how it reads it, what a failed read means, where
// the bytes go) is its own; which sectors each chunk covers and how many of
// its bytes belong to the file is this loop's.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Dio.h"

// The bytes from byte `offset` to the end of a medium of `mediumBytes`
// bytes (0 when the offset lies beyond it).
inline uint64_t KVBytesOnMedium(uint64_t offset, uint64_t mediumBytes) {
    return offset < mediumBytes ? mediumBytes - offset : 0;
}

// Copies `size` bytes in sectors of `bytesPerSector` bytes from sector
// `first` on, `chunkSectors` sectors a chunk and the rest in one shorter
// last chunk: calls `copyChunk(sector, sectors, bytes)` for each chunk in
// order with its first sector, its sector count and the bytes of it that
// belong to the file (all of them but those of the last sector beyond
// `size`). A non-zero result ends the copy and is returned; 0 when every
// chunk was copied (also for a size of 0, which has no chunk). The copy
// stops at the end of the medium (`mediumBytes` long): the chunk that
// reaches past it hands on only the bytes that lie on the medium, and the
// copy then ends with 3 (a read error), so no byte that is not there is
// ever written.
template <typename CopyChunk>
int KVCopyInChunks(uint64_t first, uint32_t size, uint32_t bytesPerSector, uint32_t chunkSectors,
                   uint64_t mediumBytes, CopyChunk copyChunk) {
    constexpr int kPastTheMedium = 3;
    if (bytesPerSector == 0 || chunkSectors == 0) return 0;
    const uint64_t chunkBytes = static_cast<uint64_t>(chunkSectors) * bytesPerSector;
    uint64_t sector = first;
    for (uint64_t remaining = size; remaining > 0;) {
        const uint64_t bytes = std::min(remaining, chunkBytes);
        const uint32_t sectors = static_cast<uint32_t>((bytes + bytesPerSector - 1) / bytesPerSector);
        const uint64_t there = KVBytesOnMedium(KVSectorOffset(sector, bytesPerSector), mediumBytes);
        if (there == 0) return kPastTheMedium;
        const int result = copyChunk(sector, sectors, static_cast<uint32_t>(std::min(bytes, there)));
        if (result != 0) return result;
        if (there < bytes) return kPastTheMedium;
        remaining -= bytes;
        sector += sectors;
    }
    return 0;
}
