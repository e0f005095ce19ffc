// Cluster-chain queries: where the directory entry of a file named by its
// path lies and which clusters its FAT chain holds, and how many of the
// clusters a deleted file needs are still free.
//
// A medium's bytes are outside input: every directory is read within its
// bounds (the root region of FAT16, or its own cluster chain checked link by
// link against the volume), a chain that loops ends the search, and paths
// are resolved component by component without recursion.
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FATFileSystem.h"

namespace {

// Where a component was found.
struct EntryFound {
    bool found = false;
    uint64_t sector = 0;
    uint32_t offset = 0;
    uint64_t cluster = 0;  // (DIR_FstClusHI << 16) | DIR_FstClusLO
};

}  // namespace

int CFATFileSystem::ReadFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry) { return GetIthFATEntry(cluster, entry); }

// One unit per character, two for a character beyond the Basic Multilingual
// Plane (a four-byte sequence).
size_t CFATFileSystem::Utf16UnitCount(const char* text) {
    size_t units = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p) {
        if ((*p & 0xC0) == 0x80) continue;  // a continuation byte
        units += *p >= 0xF0 ? 2 : 1;
    }
    return units;
}

int CFATFileSystem::GetClusterChain(char* devicePath, CStringA path, _ULARGE_INTEGER& entrySector,
                                    ULONG32& entryOffset, CStringA& chain) {
    int result = Initialize(devicePath, nullptr);
    if (result != 0) {
        DeInitialize();
        return result;
    }
    entrySector = MakeULarge(0);
    entryOffset = 0;
    chain = "";
    try {
        const _ULARGE_INTEGER root =
            m_FileSystemKind == 3 ? MakeULarge(m_Geometry.boot.rootCluster) : m_FirstRootSector;
        result = GetClusterChain(m_FirstRootSector, path, entrySector, entryOffset, chain, root);
    } catch (...) {
        // The query did not run to its end: that is a failure, never a result.
        ClearLongName();
        result = KV_ERR_READ;
    }
    DeInitialize();
    return result;
}

int CFATFileSystem::GetClusterChain(_ULARGE_INTEGER sector, CStringA path, _ULARGE_INTEGER& entrySector,
                                    ULONG32& entryOffset, CStringA& chain, _ULARGE_INTEGER dirCluster) {
    if (m_FileSystemKind >= 1 && m_FileSystemKind <= 3) m_BytesPerSector = m_Geometry.boot.bytesPerSector;
    const uint32_t bytesPerSector = m_Geometry.boot.bytesPerSector;
    const uint32_t sectorsPerCluster = m_Geometry.boot.sectorsPerCluster;
    if (!KVIsValidSectorSize(bytesPerSector) || !KVIsValidSectorsPerCluster(sectorsPerCluster)) return 0;

    // Looks for `component` in the directory from `first` (cluster `cluster`).
    // A component with more after it names a directory only. 0 (found or
    // not), a read's code, or 3 when a FAT entry cannot be read.
    std::vector<unsigned char> copy(bytesPerSector);
    auto findEntry = [&](uint64_t first, uint64_t cluster, const std::string& component, bool needDirectory,
                         EntryFound& found) -> int {
        found = EntryFound();
        // A longer component names no entry: a long name holds at most 255
        // units. An empty one names none either.
        if (component.empty() || Utf16UnitCount(component.c_str()) > kMaxLongNameUnits) return 0;
        const bool fixedRoot = m_FileSystemKind == 2 && first == m_FirstRootSector.QuadPart;
        if (!fixedRoot && !IsDataCluster(cluster)) return 0;

        KVChainCursor chain(cluster, m_ClusterCount, KVTraitsOfKind(m_FileSystemKind).marks);
        uint64_t current = first;
        uint32_t sectorInCluster = 0;
        while (true) {
            // The fixed root directory ends with its region, not where the
            // data area begins to hold file contents.
            if (fixedRoot && current >= m_FirstDataSector) return 0;
            const int read = m_Sector.ReadSector(MakeULarge(current));
            if (read != 0) return read;
            // Entries are read from a copy: FAT reads replace the reader's buffer.
            std::fill(copy.begin(), copy.end(), 0);
            std::copy(m_Sector.m_Buffer, m_Sector.m_Buffer + std::min(m_Sector.m_BufferSize, bytesPerSector),
                      copy.begin());

            for (uint32_t offset = 0; offset + 32 <= bytesPerSector; offset += 32) {
                unsigned char* entry = copy.data() + offset;
                if (entry[0] == 0) return 0;  // the end of the directory
                if (entry[11] == 0x0F) {
                    // A deleted part belongs to no live entry.
                    if (entry[0] != 0xE5) ParseLongFileEntry(entry);
                    continue;
                }
                ParseDirectoryEntry(entry);
                const bool isDirectory = (m_DirEntry.DIR_Attr & 0x10) != 0;
                const bool isLabel = (m_DirEntry.DIR_Attr & 0x08) != 0;
                if (entry[0] != 0xE5 && !isLabel && (isDirectory || !needDirectory)) {
                    const CStringA name =
                        m_LongName.IsEmpty() ? ShortEntryDisplayName(m_DirEntry.DIR_Name, false, false) : m_LongName;
                    if (strcasecmp(name.c_str(), component.c_str()) == 0) {
                        found.found = true;
                        found.sector = current;
                        found.offset = offset;
                        found.cluster = (static_cast<uint64_t>(m_DirEntry.DIR_FstClusHI) << 16) |
                                        m_DirEntry.DIR_FstClusLO;
                        return 0;
                    }
                }
                ClearLongName();
            }

            if (fixedRoot || ++sectorInCluster < sectorsPerCluster) {
                ++current;
                continue;
            }
            ULONG32 next = 0;
            if (ReadFATEntry(MakeULarge(chain.Cluster()), next) != 0) return KV_ERR_READ;
            // Free, bad, end of chain, a link outside the volume or a loop: the end.
            if (!chain.Follow(next)) return 0;
            current = GetFirstSectorOfTheCluster(MakeULarge(chain.Cluster())).QuadPart;
            sectorInCluster = 0;
        }
    };

    std::string rest(path.c_str());
    uint64_t first = sector.QuadPart;
    uint64_t cluster = dirCluster.QuadPart;
    while (true) {
        const size_t separator = rest.find('\\');
        const bool last = separator == std::string::npos;
        const std::string component = last ? rest : rest.substr(0, separator);
        rest = last ? std::string() : rest.substr(separator + 1);

        EntryFound found;
        ClearLongName();
        const int result = findEntry(first, cluster, component, !last, found);
        ClearLongName();
        if (result != 0 || !found.found) return result;
        if (last) {
            entrySector = MakeULarge(found.sector);
            entryOffset = found.offset;
            chain = "";
            return GetFATChain(MakeULarge(found.cluster), chain);
        }
        // A directory entry whose cluster lies outside the volume (".." of a
        // first-level folder says 0) leads nowhere.
        if (!IsDataCluster(found.cluster)) return 0;
        cluster = found.cluster;
        first = GetFirstSectorOfTheCluster(MakeULarge(cluster)).QuadPart;
    }
}

int CFATFileSystem::CheckCrossLinks(_ULARGE_INTEGER firstCluster, CStringA, ULONG32 size, short flag,
                                    short& percent, CStringA& chain, ULONG32& count) {
    CStringA text;
    text.Format("%d ", m_FileSystemKind);
    if (flag == 1) {
        percent = KV_FREE_UNDETERMINED;
        chain = text;
        return 0;
    }
    // The file system's check counts the sectors of the volume, so the size
    // is counted in the volume's own sectors (a 4096-byte sector is one, not
    // eight).
    const uint32_t volumeSector = m_Geometry.boot.bytesPerSector;
    const uint32_t bytesPerSector = KVIsValidSectorSize(volumeSector) ? volumeSector : 512;
    ULONG32 sectors = SizeInSectors(size, bytesPerSector);
    const int result = CheckForUnusedEntriesInFAT(firstCluster, sectors, percent, chain);
    CStringA joined = text;
    joined += chain;
    chain = joined;
    count = result != 0 ? 0 : sectors;
    return result;
}
