// The FAT32 in-place undelete: 32-bit chain values stored as their low 28
// bits, end mark 0x0FFFFFFF.
#include "FAT32FileSystem.h"

namespace {

int WriteSlot(CFATFileSystem& engine, uint64_t cluster, uint32_t value) {
    return static_cast<CFAT32FileSystem&>(engine).WriteDataToCluster(MakeULarge(cluster), value);
}

}  // namespace

int CFAT32FileSystem::RecoverFile(CStringA firstChar, CStringA longName, unsigned char isDirectory, ULONG32, short,
                                  CStringA, CStringA, _ULARGE_INTEGER dirSector, ULONG32 entryOffset,
                                  ULONG32 sectorCount, _ULARGE_INTEGER firstCluster, const char* devicePath) {
    const UndeleteRequest request{firstChar,  longName,    isDirectory != 0, dirSector,
                                  entryOffset, sectorCount, firstCluster,     devicePath};
    return UndeleteInPlace(request, WriteSlot, 0x0FFFFFFF);
}
