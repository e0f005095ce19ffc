// The mounted file systems as /proc/self/mountinfo lists them, and which of
// them lie on one device or one drive. Used by the save-location test, which
// must refuse a location on the medium about to be scanned whatever path
// reaches it: a symbolic link, a bind mount or a second mount of the device.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvrules {

struct MountEntry {
    dev_t device = 0;          // the mount's major:minor (what stat() answers in st_dev below it)
    std::string mountPoint;    // escapes (\040 \011 \012 \134) decoded
    std::string fileSystemType;
    std::string source;        // decoded
    std::string superOptions;  // the file system's options (the last field), decoded
};

// Whether a mount's source may be taken as the device or file it names: not
// for a FUSE mount that another user than root made ("user_id=0" missing
// from its options), whose source is whatever text that user gave.
bool SourceIsTrusted(const MountEntry& mount);

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// Reads /proc/self/mountinfo (or `path`).
std::vector<MountEntry> ReadMountTable(const std::string& path = "/proc/self/mountinfo");

// The whole disk a block device belongs to (a partition's parent disk,
// from /sys/dev/block); the device itself when it is not a partition; 0 when
// unknown.
dev_t WholeDiskOf(dev_t blockDevice);
// The disk a mount's data lies on: the source when it names a block device
// (FUSE mounts name it with fsname=) and is trusted (SourceIsTrusted), else the mount's own device when it is
// a real (non-zero major) block device; 0 when unknown.
dev_t DiskOfMount(const MountEntry& mount);

// The mounts that lie on the volume mounted at `mountPath` or on any volume
// of its drive: the same device (bind mounts), a second mount of the same
// source, and every mount of the same whole disk.
std::vector<MountEntry> MountsOnVolumeDrive(const std::vector<MountEntry>& table, const std::string& mountPath);
// The mounts of the whole drive `bsdName` ("disk" + N, reached through the
// link KV_DRIVE_LINK_PREFIX or "/dev/disk" + N).
std::vector<MountEntry> MountsOnDrive(const std::vector<MountEntry>& table, const std::string& bsdName);

// The nearest existing folder of `path` (itself when it exists), following
// symbolic links; empty when none (a relative path).
std::string NearestExistingFolder(const std::string& path);

}  // namespace kvrules
