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
// for a FUSE mount that another user than root made, whose source is
// whatever text that user gave (KVFuseMountMaker, KVFuseMounts.h).
bool SourceIsTrusted(const MountEntry& mount);

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// Reads /proc/self/mountinfo (or `path`).
std::vector<MountEntry> ReadMountTable(const std::string& path = "/proc/self/mountinfo");

// The whole disk a block device belongs to (a partition's parent disk,
// from /sys/dev/block, or from the tree KV_SYSFS_ROOT names in place of
// /sys); the device itself when it is not a partition; 0 when unknown.
dev_t WholeDiskOf(dev_t blockDevice);
// The block device a mount's data lies on: the source when it names a block
// device (FUSE mounts name it with fsname=) and is trusted (SourceIsTrusted),
// else the mount's own device when it is a real (non-zero major) block
// device; 0 when unknown.
dev_t DeviceOfMount(const MountEntry& mount);
// The whole disk of DeviceOfMount; 0 when unknown.
dev_t DiskOfMount(const MountEntry& mount);

// The mounts that lie on the device of the volume mounted at `mountPath`: the
// same mount device (bind mounts), a second mount of the same source, and any
// mount of the same block device by another name. Other partitions of its
// drive are not among them.
std::vector<MountEntry> MountsOnVolumeDevice(const std::vector<MountEntry>& table, const std::string& mountPath);
// The mounts of the whole drive `bsdName` ("disk" + N, reached through the
// link KV_DRIVE_LINK_PREFIX or "/dev/disk" + N).
std::vector<MountEntry> MountsOnDrive(const std::vector<MountEntry>& table, const std::string& bsdName);

// The nearest existing folder of `path` (itself when it exists), following
// symbolic links; empty when none (a relative path).
std::string NearestExistingFolder(const std::string& path);

}  // namespace kvrules
