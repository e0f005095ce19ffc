// The FAT32 side of the shared directory walk: FAT32's traits (first
// clusters formed from both halves, 28-bit FAT entries, every directory, the
// root too, a cluster chain) and its own rules on subdirectories. The
// normal scan and the lost-directory search walk with it.
#pragma once

#include "DirectoryWalk.h"
#include "FAT32FileSystem.h"

class CFAT32DirectoryWalk : public CDirectoryWalk {
public:
    explicit CFAT32DirectoryWalk(CFAT32FileSystem& fs) : CDirectoryWalk(fs, kKVFat32Traits) {}

    // In the top directory, a subdirectory whose long name is exactly
    // "Recycled" is passed over.
    bool PassesOver(const WalkDirectory& dir, const WalkSubdirectory& sub) const override {
        return dir.IsTop() && sub.hasLongName && sub.name == "Recycled";
    }
    // A name longer than one character whose second byte, as a signed
    // byte, is 30 or less (a control character, or a byte of 0x80 and up)
    // is not entered.
    bool MayEnter(const WalkSubdirectory& sub) const override {
        return !(sub.nameLength > 1 && sub.secondByte <= 30);
    }
    // A subdirectory's wide name is its 8.3 name, also when it has a long name.
    bool WideNameIsShortName() const override { return true; }
    // Candidates are recorded from a device path only; no file entry goes
    // to the physical callback.
    bool RecordsInSourceMode(uint16_t sourceMode) const override { return sourceMode == 0; }
    bool ReportsFileEntries() const override { return false; }
};
