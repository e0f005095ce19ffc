// The FAT16 side of the shared directory walk: FAT16's traits (first
// clusters from DIR_FstClusLO alone, 16-bit FAT entries, a fixed root
// region) and its rules on names and recording. The normal scan and the
// lost-directory search walk with it.
#pragma once

#include "DirectoryWalk.h"
#include "FAT16FileSystem.h"

class CFAT16DirectoryWalk : public CDirectoryWalk {
public:
    explicit CFAT16DirectoryWalk(CFAT16FileSystem& fs) : CDirectoryWalk(fs, kKVFat16Traits) {}

    // A subdirectory's wide name is its wide long name when it has one.
    bool WideNameIsShortName() const override { return false; }
    // Candidates are recorded from every source; in source mode 2 the file
    // entries that are not candidates go to the physical callback.
    bool RecordsInSourceMode(uint16_t) const override { return true; }
    bool ReportsFileEntries() const override { return true; }
};
