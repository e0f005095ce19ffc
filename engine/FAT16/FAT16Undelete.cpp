// The FAT16 entry read of the engine's shared queries.
#include "FAT16FileSystem.h"

int CFAT16FileSystem::ReadFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) {
    unsigned short value = 0;
    const int result = GetIthFATEntry(cluster, value);
    if (result == 0) entry = value;
    return result;
}
