/*
 * Measures how much of a run of consecutive clusters is free, walking up from a first cluster
 * until enough are found, one is in use or a FAT read fails.
 */
#include "FAT16FileSystem.h"

#include <cstdio>
#include <string>

int CFAT16FileSystem::CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                                 CStringA& chain) {
    chain = "";
    const uint32_t sectorsPerCluster = m_Geometry.boot.sectorsPerCluster;
    // Rounds sectors up to clusters: 10 sectors at 4 per cluster need 3. A zero cluster size gives
    // 0, which skips the loop and ends at 100 percent.
    const uint64_t needed = sectorsPerCluster ? (count + uint64_t(sectorsPerCluster) - 1) / sectorsPerCluster : 0;
    uint64_t freeCount = 0;
    uint64_t cluster = first.QuadPart;
    std::string text;
    int result = 0;
    bool stoppedAtUsed = false;
    while (freeCount < needed) {
        // In source mode 2 no FAT entry is read and every cluster counts as free.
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
    // On a failed read, count and percent stay untouched, but chain already lists the clusters
    // passed.
    if (result != 0) return result;
    if (!stoppedAtUsed) {
        percent = 100;
        return 0;
    }
    // Rounded up: 1 free of 3 gives 34. The divisor is nonzero, since stoppedAtUsed is set only
    // inside the loop.
    percent = static_cast<short>((freeCount * 100 + needed - 1) / needed);
    // count came in as sectors; a run cut short returns it as clusters.
    count = static_cast<ULONG32>(freeCount);
    return 0;
}

// The FAT16 plug-in makes no previews.
int CFAT16FileSystem::RawFilePreview(_ULARGE_INTEGER, const char*, ULONG32, unsigned short, char*,
                                     const char*, ULONG32, int, ThumbnailCallback) {
    return 0;
}
