#include "FAT32FileSystem.h"

#include <cstdint>
#include <cstring>

CFAT32FileSystem::CFAT32FileSystem() : m_ulFileCount(0), m_ulFolderCount(0) { m_FileSystemKind = 3; }

CFAT32FileSystem::~CFAT32FileSystem() = default;

int CFAT32FileSystem::ParseBootSector() { return ParseBootSectorAs(kKVFat32Traits); }

void CFAT32FileSystem::DSComputation() { KVLayOutVolume(m_Geometry, kKVFat32Traits); }

_ULARGE_INTEGER CFAT32FileSystem::GetOffsetAndSectorFromFAT(_ULARGE_INTEGER cluster, ULONG32& offset) {
    const uint64_t byte = cluster.QuadPart * 4;
    const uint32_t bytesPerSector = m_Geometry.boot.bytesPerSector;
    offset = static_cast<ULONG32>(byte % bytesPerSector);
    return MakeULarge(m_Geometry.boot.reservedSectors + byte / bytesPerSector);
}

int CFAT32FileSystem::GetIthFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) {
    return ReadFATEntryCode(cluster, entry) != 0 ? KV_ERR_READ : 0;
}

int CFAT32FileSystem::ReadFATEntryCode(_ULARGE_INTEGER cluster, ULONG32& entry) {
    ULONG32 offset = 0;
    const _ULARGE_INTEGER sector = GetOffsetAndSectorFromFAT(cluster, offset);
    const int read = m_Sector.ReadSector(sector);
    if (read != 0) return read;
    entry = KVLe32(m_Sector.m_Buffer + offset) & FAT32_ENTRY_MASK;
    return 0;
}

_ULARGE_INTEGER CFAT32FileSystem::GetFirstSectorOfTheCluster(_ULARGE_INTEGER cluster) {
    return MakeULarge(m_Geometry.FirstSectorOfCluster(cluster.QuadPart));
}

int CFAT32FileSystem::GetFATChain(_ULARGE_INTEGER cluster, CStringA& chain) {
    return AppendChainText(cluster, chain, FAT32_BAD, FAT32_EOC_MIN, [this](uint64_t c, uint32_t& entry) {
        return GetIthFATEntry(MakeULarge(c), entry);
    });
}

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

int CFAT32FileSystem::WriteDataToCluster(_ULARGE_INTEGER cluster, ULONG32 value) {
    ULONG32 entry = 0;
    if (GetIthFATEntry(cluster, entry) != 0) return KV_ERR_READ;
    if (entry != 0) return 0;  // slot in use: nothing written
    ULONG32 offset = 0;
    const _ULARGE_INTEGER sector = GetOffsetAndSectorFromFAT(cluster, offset);
    if (m_Sector.ReadSector(sector) != 0) return KV_ERR_READ;
    const uint32_t stored = KVLe32(m_Sector.m_Buffer + offset);
    KVPutLe32(m_Sector.m_Buffer + offset, (value & FAT32_ENTRY_MASK) | (stored & ~FAT32_ENTRY_MASK));
    // Sector writes are refused by the raw layer: the medium never changes.
    if (m_Sector.WriteSector(sector, 0x2000, 1) != 0) return KV_ERR_WRITE_FAT;
    if (m_Geometry.boot.fatCount >= 2) {
        const _ULARGE_INTEGER mirror = MakeULarge(sector.QuadPart + FatSectors());
        if (m_Sector.WriteSector(mirror, 0x2000, 1) != 0) return KV_ERR_WRITE_FAT;
    }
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
    KVChainCursor cursor(m_Geometry.boot.rootCluster, m_ClusterCount, KVChainMarks{FAT32_BAD, FAT32_EOC_MIN});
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
