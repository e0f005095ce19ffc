#include "FAT16FileSystem.h"

#include <cstring>
#include <string>

CFAT16FileSystem::CFAT16FileSystem() : m_ulFolderCount(0), m_ulFileCount(0), m_bExtraFolder(0) {
    m_FileSystemKind = 2;
}

CFAT16FileSystem::~CFAT16FileSystem() = default;

int CFAT16FileSystem::ParseBootSector() { return ParseBootSectorAs(kKVFat16Traits); }

void CFAT16FileSystem::DSComputation() { KVLayOutVolume(m_Geometry, kKVFat16Traits); }

_ULARGE_INTEGER CFAT16FileSystem::GetOffsetAndSectorFromFAT(_ULARGE_INTEGER cluster, ULONG32& offset) {
    return FatEntrySector(cluster, kKVFat16Traits, offset);
}

int CFAT16FileSystem::GetIthFATEntry(_ULARGE_INTEGER cluster, unsigned short& entry) {
    uint32_t value = 0;
    if (ReadFatEntryAs(kKVFat16Traits, cluster, value) != 0) return KV_ERR_READ;
    entry = static_cast<unsigned short>(value);
    return 0;
}

_ULARGE_INTEGER CFAT16FileSystem::GetFirstSectorOfTheCluster(_ULARGE_INTEGER cluster) {
    return MakeULarge(m_Geometry.FirstSectorOfCluster(cluster.QuadPart));
}

int CFAT16FileSystem::GetFATChain(_ULARGE_INTEGER cluster, CStringA& chain) {
    return AppendChainText(cluster, chain, kKVFat16Traits);
}

int CFAT16FileSystem::CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                                 CStringA& chain) {
    chain = "";
    const uint32_t sectorsPerCluster = m_Geometry.boot.sectorsPerCluster;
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
    return WriteFatEntryAs(kKVFat16Traits, cluster, value);
}

// The FAT16 plug-in makes no previews.
int CFAT16FileSystem::RawFilePreview(_ULARGE_INTEGER, const char*, ULONG32, unsigned short, char*,
                                     const char*, ULONG32, int, ThumbnailCallback) {
    return 0;
}
