// The FAT16 in-place undelete and the FAT16 entry read of the engine's
// shared queries: 16-bit chain values, end mark 0xFFFF.
#include "FAT16FileSystem.h"

namespace {

int WriteSlot(CFATFileSystem& engine, uint64_t cluster, uint32_t value) {
    return static_cast<CFAT16FileSystem&>(engine).WriteDataToCluster(MakeULarge(cluster),
                                                                     static_cast<unsigned short>(value));
}

}  // namespace

int CFAT16FileSystem::ReadFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) {
    unsigned short value = 0;
    const int result = GetIthFATEntry(cluster, value);
    if (result == 0) entry = value;
    return result;
}

int CFAT16FileSystem::RecoverFile(CStringA firstChar, CStringA longName, unsigned char isDirectory, ULONG32, short,
                                  CStringA, CStringA, _ULARGE_INTEGER dirSector, ULONG32 entryOffset,
                                  ULONG32 sectorCount, _ULARGE_INTEGER firstCluster, const char* devicePath) {
    const UndeleteRequest request{firstChar,  longName,    isDirectory != 0, dirSector,
                                  entryOffset, sectorCount, firstCluster,     devicePath};
    return UndeleteInPlace(request, WriteSlot, 0xFFFF);
}
