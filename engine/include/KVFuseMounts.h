// Whose word a FUSE mount's source is. The source of a FUSE mount is free
// text of whoever made it ("fsname="): a user's mount may name any file or
// device. It names the device the volume lies on only when root made the
// mount ("user_id=0" among the file system's options in the mount table).
// Shared by the bridge's listing and erase and the application's
// save-location tests, so that both trust the same mounts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

// 0 when the mount's source is to be trusted (not a FUSE mount: the kernel
// opened its source; or a FUSE mount root made); otherwise the uid of the
// user who made it, 0xFFFFFFFF when its options name none. `type` is the
// mount table's file-system type, `superOptions` its last field.
inline uint32_t KVFuseMountMaker(const std::string& type, const std::string& superOptions) {
    if (type != "fuse" && type != "fuseblk" && type.compare(0, 5, "fuse.") != 0) return 0;
    uint32_t maker = 0xFFFFFFFFu;
    std::istringstream options(superOptions);
    for (std::string option; std::getline(options, option, ',');) {
        if (option.compare(0, 8, "user_id=") != 0 || option.size() == 8) continue;
        char* end = nullptr;
        const unsigned long uid = std::strtoul(option.c_str() + 8, &end, 10);
        if (end && *end == '\0' && uid <= 0xFFFFFFFFul) maker = static_cast<uint32_t>(uid);
    }
    return maker;
}
