#include "FAT32FileSystem.h"

#include <cstdint>
#include <cstring>

CFAT32FileSystem::CFAT32FileSystem()
    : m_ulFirstDataSector(0), m_uliFirstRootDirSector(MakeULarge(0)), m_ulFileCount(0), m_ulFolderCount(0) {
    m_FileSystemKind = 3;
}

CFAT32FileSystem::~CFAT32FileSystem() = default;

int CFAT32FileSystem::ParseBootSector() {
    // Bytes 0 to 89: jump, OEM name, BIOS parameter block, FAT32 extension.
    std::memcpy(m_BootSector.bytes, m_Sector.m_Buffer, 90);
    const BootSectorImage& bs = m_BootSector;
    const uint32_t bytesPerSector = bs.BPB_BytsPerSec();
    const uint32_t sectorsPerCluster = bs.BPB_SecPerClus();

    const uint32_t total = bs.BPB_TotSec16() != 0 ? bs.BPB_TotSec16() : bs.BPB_TotSec32();
    m_TotalSectors = total;
    m_ClusterCount = 0;
    // A geometry the engine cannot read safely is refused before any buffer
    // is resized or anything divides by it.
    if (!KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster))
        return KV_ERR_NOT_THIS_FAT;

    const uint32_t rootDirSectors = (bs.BPB_RootEntCnt() * 32u + bytesPerSector - 1) / bytesPerSector;
    const uint32_t fatSize = FatSectors();
    // A volume whose reserved, FAT and root areas reach past its end has no
    // data area; its cluster count would wrap to billions and no chain or
    // directory bound built on it would hold, so it is refused.
    const uint64_t metaSectors =
        uint64_t(bs.BPB_RsvdSecCnt()) + uint64_t(bs.BPB_NumFATs()) * fatSize + rootDirSectors;
    const uint32_t dataSectors = metaSectors < total ? static_cast<uint32_t>(total - metaSectors) : 0;
    const uint32_t clusters = dataSectors / sectorsPerCluster;

    int result = KV_ERR_NOT_THIS_FAT;
    if (clusters > 65524) {
        m_BytesPerSector = static_cast<uint16_t>(bytesPerSector);
        m_ClusterCount = clusters;
        result = 0;
    }
    m_Sector.UpdateSectorSize(bytesPerSector);
    return result;
}

void CFAT32FileSystem::DSComputation() {
    const BootSectorImage& bs = m_BootSector;
    // Laid out from the FAT size that the acceptance counted with, in 64
    // bits: the acceptance made sure that the reserved sectors and the FATs
    // lie inside the volume's sectors, so the result fits.
    const uint64_t firstData = uint64_t(bs.BPB_RsvdSecCnt()) + uint64_t(bs.BPB_NumFATs()) * FatSectors();
    m_ulFirstDataSector = firstData <= UINT32_MAX ? static_cast<uint32_t>(firstData) : UINT32_MAX;
    m_uliFirstRootDirSector = GetFirstSectorOfTheCluster(MakeULarge(bs.BPB_RootClus()));
    m_FirstRootSector = m_uliFirstRootDirSector;
    m_FirstDataSector = m_ulFirstDataSector;
}

_ULARGE_INTEGER CFAT32FileSystem::GetOffsetAndSectorFromFAT(_ULARGE_INTEGER cluster, ULONG32& offset) {
    const uint64_t byte = cluster.QuadPart * 4;
    const uint32_t bytesPerSector = m_BootSector.BPB_BytsPerSec();
    offset = static_cast<ULONG32>(byte % bytesPerSector);
    return MakeULarge(m_BootSector.BPB_RsvdSecCnt() + byte / bytesPerSector);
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
    return MakeULarge((cluster.QuadPart - 2) * m_BootSector.BPB_SecPerClus() + m_ulFirstDataSector);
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
    const uint32_t sectorsPerCluster = m_BootSector.BPB_SecPerClus();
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
    if (m_BootSector.BPB_NumFATs() >= 2) {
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
    const uint32_t bytesPerSector = m_BootSector.BPB_BytsPerSec();
    const uint32_t sectorsPerCluster = m_BootSector.BPB_SecPerClus();
    if (m_ClusterCount == 0 || !KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster))
        return KV_ERR_NOT_THIS_FAT;

    // The root chain ends at a free, bad or end-of-chain entry, at a link
    // out of the volume, and where it comes back to a cluster it has passed;
    // so it takes no more steps than the volume has clusters. A FAT read that
    // keeps failing is retried a few times and then ends the walk with the
    // clusters counted so far.
    // The first cluster is counted as it is, in the volume or not.
    constexpr int kReadAttempts = 3;
    KVChainCursor cursor(m_BootSector.BPB_RootClus(), m_ClusterCount, KVChainMarks{FAT32_BAD, FAT32_EOC_MIN});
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
