// The in-place undelete: a found entry is revived on the volume itself, its
// first name byte put back, its long-name entries revived and a contiguous
// FAT chain written for its clusters.
//
// Sector writes are inert on this platform: the raw layer refuses every
// write, so an undelete ends at its first write with 6 and the medium never
// changes. Everything before that write is checked as if the writes were
// real, so that no write is ever asked for that would damage the volume.
#include <algorithm>

#include "FATFileSystem.h"

// The sector reader forgets its cached sector at every write, refused or not.
int CFATFileSystem::WriteDirectorySector(_ULARGE_INTEGER sector) {
    return m_Sector.WriteSector(sector, 0x4000, m_DevicePath == nullptr ? 1 : 0);
}

int CFATFileSystem::RecoverLongFileName(_ULARGE_INTEGER sector, ULONG32 offset, CStringA longName, const char*) {
    const uint64_t parts = (Utf16UnitCount(longName.c_str()) + 12) / 13;
    if (parts == 0) return 0;
    const uint32_t bytesPerSector = m_Geometry.boot.bytesPerSector;
    const uint32_t sectorsPerCluster = m_Geometry.boot.sectorsPerCluster;
    if (!KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster) ||
        offset % 32 != 0 || offset >= bytesPerSector)
        return KV_ERR_READ;

    // The entries in front of a short entry belong to its directory only
    // within the same cluster, or within the fixed root region of FAT16: the
    // sector before the first sector of a cluster belongs to another cluster.
    const bool fixedRoot = m_FileSystemKind == 2;
    auto sectorBeforeIsOurs = [&](uint64_t s) {
        if (fixedRoot && s >= m_FirstRootSector.QuadPart && s < m_FirstDataSector)
            return s > m_FirstRootSector.QuadPart;
        return s >= m_FirstDataSector && (s - m_FirstDataSector) % sectorsPerCluster != 0;
    };

    uint64_t current = sector.QuadPart;
    uint32_t position = offset;
    for (uint64_t i = 1; i <= parts; ++i) {
        if (position < 32) {
            if (!sectorBeforeIsOurs(current)) return KV_ERR_READ;
            --current;
            position = bytesPerSector;
        }
        position -= 32;
        if (m_Sector.ReadSector(MakeULarge(current)) != 0 || position + 32 > m_Sector.m_BufferSize)
            return KV_ERR_READ;
        unsigned char* entry = m_Sector.m_Buffer + position;
        ParseDirectoryEntry(entry);
        if (m_DirEntry.DIR_Attr != 0x0F || static_cast<unsigned char>(m_DirEntry.DIR_Name[0]) != 0xE5)
            return KV_ERR_READ;
        entry[0] = static_cast<unsigned char>(i == parts ? (parts | 0x40) : i);
        if (WriteDirectorySector(MakeULarge(current)) != 0) return KV_ERR_WRITE_FAT;
    }
    return 0;
}

int CFATFileSystem::UndeleteInPlace(const UndeleteRequest& request,
                                    const KVFatTraits& traits) {
    // The end-of-chain mark written is the largest entry value.
    const uint32_t endMark = traits.entryMask;
    auto writeSlot = [&traits](CFATFileSystem& engine, uint64_t cluster, uint32_t value) {
        return engine.WriteFatEntryAs(traits, MakeULarge(cluster), value);
    };
    // A first byte 0 would end the directory for every entry after this one.
    if (request.firstChar.IsEmpty()) return KV_FREE_UNDETERMINED;
    const uint32_t bytesPerSector = m_Geometry.boot.bytesPerSector;
    const uint32_t sectorsPerCluster = m_Geometry.boot.sectorsPerCluster;
    if (!KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster)) return KV_ERR_READ;

    // The entry: a short entry (not the end of the directory, not a long-name
    // part) at a 32-byte position of the sector.
    const uint32_t offset = request.entryOffset;
    if (m_Sector.ReadSector(request.dirSector) != 0) return KV_ERR_READ;
    if (offset % 32 != 0 || offset + 32 > std::min(bytesPerSector, m_Sector.m_BufferSize)) return KV_ERR_READ;
    if (m_Sector.m_Buffer[offset] == 0 || m_Sector.m_Buffer[offset + 11] == 0x0F) return KV_ERR_READ;

    // The run: a directory gets its first cluster, a file the clusters its
    // sectors fill. Every slot must lie inside the volume and be free before
    // the first write: a slot of another file would link this chain into it.
    const uint64_t first = request.firstCluster.QuadPart;
    const uint64_t clusters =
        request.isDirectory ? 1 : (static_cast<uint64_t>(request.sectorCount) + sectorsPerCluster - 1) / sectorsPerCluster;
    for (uint64_t k = 0; k < clusters; ++k) {
        if (!IsDataCluster(first + k)) return KV_ERR_WRITE_FAT;
        ULONG32 slot = 0;
        if (ReadFATEntry(MakeULarge(first + k), slot) != 0) return KV_ERR_READ;
        if (slot != 0) return KV_ERR_WRITE_FAT;
    }

    // The entry's first byte; the FAT reads above replaced the buffer. A
    // name that begins with the byte 0xE5 keeps it as 0x05.
    if (m_Sector.ReadSector(request.dirSector) != 0) return KV_ERR_READ;
    CStringA upper = request.firstChar;
    upper.MakeUpper();
    const unsigned char firstByte = static_cast<unsigned char>(upper.c_str()[0]);
    m_Sector.m_Buffer[offset] = firstByte == 0xE5 ? 0x05 : firstByte;
    if (WriteDirectorySector(request.dirSector) != 0) return KV_ERR_WRITE_FAT;

    const int longNameResult = request.longName.IsEmpty()
                                   ? 0
                                   : RecoverLongFileName(request.dirSector, offset, request.longName,
                                                         request.devicePath);
    if (request.isDirectory) return writeSlot(*this, first, endMark);
    if (clusters == 0) return longNameResult;
    for (uint64_t k = 0; k < clusters; ++k) {
        const uint32_t value = k + 1 < clusters ? static_cast<uint32_t>(first + k + 1) : endMark;
        const int result = writeSlot(*this, first + k, value);
        if (result != 0) return result;
    }
    return 0;
}

int CFATFileSystem::RecoverFile(CStringA firstChar, CStringA longName, unsigned char isDirectory, ULONG32, short,
                                CStringA, CStringA, _ULARGE_INTEGER dirSector, ULONG32 entryOffset,
                                ULONG32 sectorCount, _ULARGE_INTEGER firstCluster, const char* devicePath) {
    const UndeleteRequest request{firstChar,  longName,    isDirectory != 0, dirSector,
                                  entryOffset, sectorCount, firstCluster,     devicePath};
    return UndeleteInPlace(request, KVTraitsOfKind(m_FileSystemKind));
}
