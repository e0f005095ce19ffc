// The FAT16 side of the shared directory walk: first clusters are
// DIR_FstClusLO alone, FAT entries are 16-bit, the root is a fixed region.
// The normal scan and the lost-directory search walk with it.
#pragma once

#include "DirectoryWalk.h"
#include "FAT16FileSystem.h"

class CFAT16DirectoryWalk : public CDirectoryWalk {
public:
    explicit CFAT16DirectoryWalk(CFAT16FileSystem& fs) : CDirectoryWalk(fs), m_fat16(fs) {}

    uint32_t FirstCluster(const DirEntryRecord& entry) const override { return entry.DIR_FstClusLO; }
    int ReadFatEntry(uint32_t cluster, uint32_t& entry) override {
        unsigned short value = 0;
        const int result = m_fat16.ReadFATEntryCode(MakeULarge(cluster), value);
        entry = value;
        return result;
    }
    KVChainMarks ChainMarks() const override { return KVChainMarks{FAT16_BAD, FAT16_EOC_MIN}; }
    // A subdirectory's wide name is its wide long name when it has one.
    bool WideNameIsShortName() const override { return false; }
    // Candidates are recorded from every source; in source mode 2 the file
    // entries that are not candidates go to the physical callback.
    bool RecordsInSourceMode(uint16_t) const override { return true; }
    bool ReportsFileEntries() const override { return true; }

private:
    CFAT16FileSystem& m_fat16;
};
