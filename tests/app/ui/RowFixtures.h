// Volume and drive rows as the data handler builds them, for the tests of
// the volume step's rules and pages.
#pragma once

#include <string>

#include "KVDataHandler.h"

namespace kvuitest {

inline KVVolumeRow VolumeRow(const std::string& path, const std::string& fs) {
    KVVolumeRow r;
    r.mountPath = path;
    r.fileSystemName = fs;
    r.sectorsPerBlock = 8;
    r.bytesPerBlock = 4096;
    r.freeBlocks = 1234;
    r.availableBytes = 1048576;
    r.capacity = 1073741824;
    return r;
}

inline KVDriveRow DriveRow(const std::string& bsd, const std::string& model, int64_t sectors) {
    KVDriveRow d;
    d.bsdName = bsd;
    d.driveType = "USB";
    d.model = model;
    d.sectorCount = sectors;
    return d;
}

}  // namespace kvuitest
