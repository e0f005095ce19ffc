// FAT entry access shared by FAT16 and FAT32: where an entry lies, how it
// is read, and how it is written to every FAT. The entry width, the value
// bits and the answer to a write into a used slot are the traits'.
#include "FATFileSystem.h"

#include <string>

_ULARGE_INTEGER CFATFileSystem::FatEntrySector(_ULARGE_INTEGER cluster, const KVFatTraits& traits,
                                               ULONG32& offset) const {
    const uint64_t byte = cluster.QuadPart * traits.entryBytes;
    const uint32_t bytesPerSector = m_Geometry.boot.bytesPerSector;
    offset = static_cast<ULONG32>(byte % bytesPerSector);
    return MakeULarge(m_Geometry.boot.reservedSectors + byte / bytesPerSector);
}

namespace {

uint32_t LoadEntry(const unsigned char* p, const KVFatTraits& traits) {
    return traits.entryBytes == 2 ? KVLe16(p) : KVLe32(p);
}

}  // namespace

int CFATFileSystem::ReadFatEntryAs(const KVFatTraits& traits, _ULARGE_INTEGER cluster, uint32_t& entry) {
    ULONG32 offset = 0;
    const _ULARGE_INTEGER sector = FatEntrySector(cluster, traits, offset);
    const int read = m_Sector.ReadSector(sector);
    if (read != 0) return read;
    entry = LoadEntry(m_Sector.m_Buffer + offset, traits) & traits.entryMask;
    return 0;
}

int CFATFileSystem::WriteFatEntryAs(const KVFatTraits& traits, _ULARGE_INTEGER cluster, uint32_t value) {
    uint32_t entry = 0;
    if (ReadFatEntryAs(traits, cluster, entry) != 0) return KV_ERR_READ;
    if (entry != 0) return traits.usedSlotWrite;
    ULONG32 offset = 0;
    const _ULARGE_INTEGER sector = FatEntrySector(cluster, traits, offset);
    if (m_Sector.ReadSector(sector) != 0) return KV_ERR_READ;
    unsigned char* slot = m_Sector.m_Buffer + offset;
    const uint32_t stored = (value & traits.entryMask) | (LoadEntry(slot, traits) & ~traits.entryMask);
    if (traits.entryBytes == 2)
        KVPutLe16(slot, static_cast<uint16_t>(stored));
    else
        KVPutLe32(slot, stored);
    // Sector writes are refused by the raw layer: the medium never changes.
    if (m_Sector.WriteSector(sector, 0x2000, 1) != 0) return KV_ERR_WRITE_FAT;
    if (m_Geometry.boot.fatCount >= 2) {
        const _ULARGE_INTEGER mirror = MakeULarge(sector.QuadPart + m_Geometry.boot.fatSectors);
        if (m_Sector.WriteSector(mirror, 0x2000, 1) != 0) return KV_ERR_WRITE_FAT;
    }
    return 0;
}

int CFATFileSystem::AppendChainText(_ULARGE_INTEGER first, CStringA& chain, const KVFatTraits& traits) {
    std::string text;
    int result = 0;
    KVChainCursor cursor(first.QuadPart, m_ClusterCount, traits.marks);
    while (cursor.Running()) {
        const uint64_t current = cursor.Cluster();
        uint32_t entry = 0;
        if (ReadFatEntryAs(traits, MakeULarge(current), entry) != 0) {
            result = KV_ERR_READ;
            break;
        }
        cursor.Follow(entry);
        if (cursor.EndedBeforeCluster()) break;
        char item[24];
        std::snprintf(item, sizeof item, "- %u ", static_cast<uint32_t>(current));
        text += item;
    }
    chain += text.c_str();
    return result;
}
