#include "FAT16FileSystem.h"

#include <cstring>
#include <string>

CFAT16FileSystem::CFAT16FileSystem()
    : m_ulFolderCount(0),
      m_ulFileCount(0),
      m_bExtraFolder(0),
      m_ulFirstDataSector(0),
      m_ulFirstRootDirSector(0),
      m_ulRootDirSectors(0) {
    m_FileSystemKind = 2;
}

CFAT16FileSystem::~CFAT16FileSystem() = default;

int CFAT16FileSystem::ParseBootSector() {
    // Bytes 0 to 61: jump, OEM name, BIOS parameter block, FAT12/16 extension.
    std::memcpy(m_BootSector.bytes, m_Sector.m_Buffer, 62);
    const BootSectorImage& bs = m_BootSector;
    const uint32_t bytesPerSector = bs.BPB_BytsPerSec();
    const uint32_t sectorsPerCluster = bs.BPB_SecPerClus();

    const uint32_t total = bs.BPB_TotSec16() != 0 ? bs.BPB_TotSec16() : bs.BPB_TotSec32();
    m_TotalSectors = total;
    m_ClusterCount = 0;
    // A medium's bytes are outside input: a geometry the engine cannot read
    // safely is refused before any buffer is resized or anything divides.
    // A FAT16 volume always records its FAT size in the 16-bit field; a zero
    // there is a FAT32 volume, which must not be read as FAT16 (its root
    // directory would be taken from the middle of its FAT).
    if (!KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster) ||
        bs.BPB_FATSz16() == 0)
        return KV_ERR_NOT_THIS_FAT;

    const uint32_t rootDirSectors = (bs.BPB_RootEntCnt() * 32u + bytesPerSector - 1) / bytesPerSector;
    const uint32_t fatSize = bs.BPB_FATSz16();
    // Counted in 64 bits: a volume whose reserved, FAT and root areas reach
    // past its end has no data area (its count must not wrap round).
    const uint64_t metaSectors =
        uint64_t(bs.BPB_RsvdSecCnt()) + uint64_t(bs.BPB_NumFATs()) * fatSize + rootDirSectors;
    const uint32_t dataSectors = metaSectors < total ? static_cast<uint32_t>(total - metaSectors) : 0;
    const uint32_t clusters = dataSectors / sectorsPerCluster;

    int result = KV_ERR_NOT_THIS_FAT;
    if (clusters >= 4085 && clusters <= 65524) {
        m_BytesPerSector = static_cast<uint16_t>(bytesPerSector);
        m_ClusterCount = clusters;
        result = 0;
    }
    m_Sector.UpdateSectorSize(bytesPerSector);
    return result;
}

void CFAT16FileSystem::DSComputation() {
    const BootSectorImage& bs = m_BootSector;
    const uint32_t bytesPerSector = bs.BPB_BytsPerSec();
    m_ulFirstRootDirSector = bs.BPB_RsvdSecCnt() + bs.BPB_NumFATs() * static_cast<uint32_t>(bs.BPB_FATSz16());
    m_ulRootDirSectors = (bs.BPB_RootEntCnt() * 32u + bytesPerSector - 1) / bytesPerSector;
    m_ulFirstDataSector = m_ulFirstRootDirSector + m_ulRootDirSectors;
    m_FirstRootSector = MakeULarge(m_ulFirstRootDirSector);
    m_FirstDataSector = m_ulFirstDataSector;
}

_ULARGE_INTEGER CFAT16FileSystem::GetOffsetAndSectorFromFAT(_ULARGE_INTEGER cluster, ULONG32& offset) {
    const uint64_t byte = cluster.QuadPart * 2;
    const uint32_t bytesPerSector = m_BootSector.BPB_BytsPerSec();
    offset = static_cast<ULONG32>(byte % bytesPerSector);
    return MakeULarge(m_BootSector.BPB_RsvdSecCnt() + byte / bytesPerSector);
}

int CFAT16FileSystem::GetIthFATEntry(_ULARGE_INTEGER cluster, unsigned short& entry) {
    return ReadFATEntryCode(cluster, entry) != 0 ? KV_ERR_READ : 0;
}

int CFAT16FileSystem::ReadFATEntryCode(_ULARGE_INTEGER cluster, unsigned short& entry) {
    ULONG32 offset = 0;
    const _ULARGE_INTEGER sector = GetOffsetAndSectorFromFAT(cluster, offset);
    const int read = m_Sector.ReadSector(sector);
    if (read != 0) return read;
    entry = KVLe16(m_Sector.m_Buffer + offset);
    return 0;
}

_ULARGE_INTEGER CFAT16FileSystem::GetFirstSectorOfTheCluster(_ULARGE_INTEGER cluster) {
    return MakeULarge((cluster.QuadPart - 2) * m_BootSector.BPB_SecPerClus() + m_ulFirstDataSector);
}

int CFAT16FileSystem::GetFATChain(_ULARGE_INTEGER cluster, CStringA& chain) {
    return AppendChainText(cluster, chain, FAT16_BAD, FAT16_EOC_MIN, [this](uint64_t c, uint32_t& entry) {
        unsigned short value = 0;
        int result = GetIthFATEntry(MakeULarge(c), value);
        entry = value;
        return result;
    });
}

int CFAT16FileSystem::CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                                 CStringA& chain) {
    chain = "";
    const uint32_t sectorsPerCluster = m_BootSector.BPB_SecPerClus();
    const uint64_t needed = sectorsPerCluster ? (count + uint64_t(sectorsPerCluster) - 1) / sectorsPerCluster : 0;
    uint64_t freeCount = 0;
    uint64_t cluster = first.QuadPart;
    std::string text;
    int result = 0;
    bool stoppedAtUsed = false;
    while (freeCount < needed) {
        if (m_SourceMode != 2) {
            // A cluster beyond the volume is never free.
            if (!IsDataCluster(cluster)) {
                stoppedAtUsed = true;
                break;
            }
            unsigned short entry = 0;
            if (GetIthFATEntry(MakeULarge(cluster), entry) != 0) {
                result = KV_ERR_READ;
                break;
            }
            if (entry != 0) {
                stoppedAtUsed = true;
                break;
            }
        }
        char item[24];
        std::snprintf(item, sizeof item, "- %u ", static_cast<uint32_t>(cluster));
        text += item;
        ++cluster;
        ++freeCount;
    }
    chain += text.c_str();
    if (result != 0) return result;
    if (!stoppedAtUsed) {
        percent = 100;
        return 0;
    }
    percent = static_cast<short>((freeCount * 100 + needed - 1) / needed);
    count = static_cast<ULONG32>(freeCount);
    return 0;
}

int CFAT16FileSystem::WriteDataToCluster(_ULARGE_INTEGER cluster, unsigned short value) {
    unsigned short entry = 0;
    if (GetIthFATEntry(cluster, entry) != 0) return KV_ERR_READ;
    if (entry != 0) return KV_ERR_WRITE_FAT;
    ULONG32 offset = 0;
    const _ULARGE_INTEGER sector = GetOffsetAndSectorFromFAT(cluster, offset);
    if (m_Sector.ReadSector(sector) != 0) return KV_ERR_READ;
    KVPutLe16(m_Sector.m_Buffer + offset, value);
    // Sector writes are refused by the raw layer: the medium never changes.
    if (m_Sector.WriteSector(sector, 0x2000, 1) != 0) return KV_ERR_WRITE_FAT;
    if (m_BootSector.BPB_NumFATs() >= 2) {
        const _ULARGE_INTEGER mirror = MakeULarge(sector.QuadPart + m_BootSector.BPB_FATSz16());
        if (m_Sector.WriteSector(mirror, 0x2000, 1) != 0) return KV_ERR_WRITE_FAT;
    }
    return 0;
}

// The FAT16 plug-in makes no previews.
int CFAT16FileSystem::RawFilePreview(_ULARGE_INTEGER, const char*, ULONG32, unsigned short, char*,
                                     const char*, ULONG32, int, ThumbnailCallback) {
    return 0;
}
