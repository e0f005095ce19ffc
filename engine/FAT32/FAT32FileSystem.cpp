#include "FAT32FileSystem.h"

#include <cstdint>

// FAT32 reads no FAT for this query: a run of any length is "not checked".
int CFAT32FileSystem::CheckForUnusedEntriesInFAT(_ULARGE_INTEGER, ULONG32& count, short& percent,
                                                 CStringA& chain) {
    chain = "";
    const uint32_t sectorsPerCluster = m_Geometry.boot.sectorsPerCluster;
    const uint64_t needed = sectorsPerCluster ? (count + uint64_t(sectorsPerCluster) - 1) / sectorsPerCluster : 0;
    if (needed > 0) {
        percent = 101;
        return KV_FREE_NOT_TESTED;
    }
    percent = 100;
    return 0;
}

int CFAT32FileSystem::GetNumRootDirEntries() {
    // Without a source, or without an accepted FAT32 boot sector (none read
    // yet, or the last one refused), there is no root chain to count: a
    // failure code, which no count can be (a count is a multiple of 16).
    if (m_Sector.m_Dio.m_Handle <= 0) return KV_ERR_READ;
    const uint32_t bytesPerSector = m_Geometry.boot.bytesPerSector;
    const uint32_t sectorsPerCluster = m_Geometry.boot.sectorsPerCluster;
    if (m_ClusterCount == 0 || !KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster))
        return KV_ERR_NOT_THIS_FAT;

    // The root chain ends at a free, bad or end-of-chain entry, at a link
    // out of the volume, and where it comes back to a cluster it has passed;
    // so it takes no more steps than the volume has clusters. A FAT read that
    // keeps failing is retried a few times and then ends the walk with the
    // clusters counted so far.
    // The first cluster is counted as it is, in the volume or not.
    constexpr int kReadAttempts = 3;
    KVChainCursor cursor(m_Geometry.boot.rootCluster, m_ClusterCount, kKVFat32Traits.marks);
    uint64_t clusters = 0;
    for (bool more = true; more;) {
        ULONG32 entry = 0;
        int result = KV_ERR_READ;
        for (int attempt = 0; attempt < kReadAttempts && result != 0; ++attempt)
            result = GetIthFATEntry(MakeULarge(cursor.Cluster()), entry);
        ++clusters;
        more = result == 0 && cursor.Follow(entry);
    }
    // Counted in 64 bits; a count beyond what the result can hold is given
    // as the largest one.
    const uint64_t entries = uint64_t(bytesPerSector) * clusters * sectorsPerCluster / 32;
    return entries > INT32_MAX ? INT32_MAX : static_cast<int>(entries);
}
