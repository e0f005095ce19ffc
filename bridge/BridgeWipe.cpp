// The erase: zeroes the device of a FAT volume after unmounting it.
//
// It refuses, before anything is unmounted or written, a path that is not a
// FAT volume of the last volume listing (the same mount, the same device),
// and a device that holds a mounted system folder. Progress goes out as
// "ZOL_K_V_SECTOR_SCAN_SET_RANGE" (the number of steps times 256) and one
// "BAD_SECTOR_SET_STEP" per step (the application advances by 256 per step),
// two messages the application handles the same whatever the last scan was;
// a device that goes away sends "disconnected".
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BridgeInternal.h"

namespace kvbridge {

namespace {

// Folders the running system lives in: a device that holds one is never erased.
const char* const kSystemFolders[] = {
    "/",     "/boot", "/boot/efi", "/usr",  "/usr/local", "/var", "/var/log", "/etc", "/home",
    "/root", "/opt",  "/srv",      "/bin",  "/sbin",      "/lib", "/lib32",   "/lib64", "/libx32",
    "/tmp",  "/snap", "/nix",      "/efi",
};

bool IsSystemFolder(const std::string& path) {
    for (const char* folder : kSystemFolders) {
        if (path == folder) return true;
    }
    return false;
}

// The device number a mount source names, 0 when it is no block device.
dev_t BlockDeviceOf(const std::string& source) {
    struct stat st;
    if (source.empty() || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
    return st.st_rdev;
}

// Whether `mount` is backed by the target (same block device, or the same
// source file). The source another user's FUSE mount claims says nothing.
bool BackedBy(const MountEntry& mount, dev_t targetDevice, const struct stat& target) {
    if (targetDevice != 0 && mount.device == targetDevice) return true;
    if (UntrustedMountOwner(mount) != 0) return false;
    if (targetDevice != 0 && BlockDeviceOf(mount.source) == targetDevice) return true;
    struct stat st;
    return !mount.source.empty() && stat(mount.source.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
           st.st_ino == target.st_ino;
}

int Unmount(const std::string& mountPath) {
    KVBridgeSeams seams = TestSeams();
    if (seams.unmount) return seams.unmount(mountPath.c_str());
    return umount2(mountPath.c_str(), 0) == 0 ? 0 : errno;
}

ssize_t WriteAt(int fd, const void* buffer, size_t bytes, off_t offset) {
    KVBridgeSeams seams = TestSeams();
    if (seams.write) return seams.write(fd, buffer, bytes, offset);
    return pwrite(fd, buffer, bytes, offset);
}

// Whether a write error means that the device has gone.
bool DeviceGone(int error, int fd, const std::string& node) {
    if (error == ENXIO || error == ENODEV || error == ENOMEDIUM) return true;
    if (error != EIO) return false;
    struct stat st;
    return fstat(fd, &st) != 0 || st.st_nlink == 0 || !DeviceStillThere(node);
}

constexpr int kNotTheListed = -2;

// Opens for writing the block device or regular file that `node` names, only
// when it is the one the listing showed (`identity`); kNotTheListed when the
// name now names anything else, -1 with errno when it cannot be opened. The
// name may have been changed while the mounts went (an image file has no
// exclusive open to stop it), so it is first opened as a bare reference
// (O_PATH: no device driver is reached, nothing is changed), checked, and
// only that object is then opened for writing, through its descriptor.
int OpenListedForWriting(const std::string& node, const NodeIdentity& identity, bool exclusive) {
    const int ref = open(node.c_str(), O_PATH | O_CLOEXEC);
    if (ref < 0) return -1;
    struct stat st;
    if (fstat(ref, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) || NodeIdentityOf(st) != identity) {
        close(ref);
        return kNotTheListed;
    }
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(ref);
    const int fd = open(byDescriptor.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (exclusive ? O_EXCL : 0));
    const int error = errno;
    close(ref);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || NodeIdentityOf(opened) != identity) {
        close(fd);
        return kNotTheListed;
    }
    return fd;
}

uint64_t DeviceBytes(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    uint64_t bytes = 0;
    return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
}

}  // namespace

int WipeVolume(CallUserInterfaceCallback, const char* volumePath) {
    char* resolved = volumePath ? realpath(volumePath, nullptr) : nullptr;
    std::string mountPath = resolved ? resolved : (volumePath ? volumePath : "");
    std::free(resolved);

    // Refusals, before anything is changed.
    std::vector<MountEntry> table = ReadMountTable();
    const MountEntry* volume = nullptr;
    for (const MountEntry& entry : table) {
        if (entry.mountPath == mountPath && entry.root == "/") volume = &entry;
    }
    ListedVolume listed = LastListedVolume(mountPath);
    bool listedFat = listed.fileSystemName == "FAT12" || listed.fileSystemName == "FAT16" ||
                     listed.fileSystemName == "FAT32";
    if (volume && UntrustedMountOwner(*volume) != 0) {
        Diagnostic("KV_WipeDrive: refused: %s is a FUSE mount of user %u, whose source names no device",
                   mountPath.c_str(), UntrustedMountOwner(*volume));
        return kErrRefused;
    }
    if (!volume || !listedFat || listed.untrustedOwner != 0 || listed.mountId != volume->mountId ||
        listed.source != volume->source) {
        Diagnostic("KV_WipeDrive: refused: %s is not the FAT volume that was listed", mountPath.c_str());
        return kErrRefused;
    }
    const std::string node = volume->source;
    struct stat target;
    if (stat(node.c_str(), &target) != 0 || !(S_ISBLK(target.st_mode) || S_ISREG(target.st_mode))) {
        Diagnostic("KV_WipeDrive: refused: %s is no device", node.c_str());
        return kErrRefused;
    }
    // The source's name may name another device or file now than when the
    // listing probed it (a node reused, an image file replaced or made a link).
    const NodeIdentity identity = NodeIdentityOf(target);
    if (identity != listed.node) {
        Diagnostic("KV_WipeDrive: refused: %s is not the device that was listed", node.c_str());
        return kErrRefused;
    }
    dev_t targetDevice = S_ISBLK(target.st_mode) ? target.st_rdev : 0;
    std::vector<std::string> mountsOfDevice;
    for (const MountEntry& entry : table) {
        if (!BackedBy(entry, targetDevice, target)) continue;
        if (IsSystemFolder(entry.mountPath)) {
            Diagnostic("KV_WipeDrive: refused: %s holds the system folder %s", node.c_str(),
                       entry.mountPath.c_str());
            return kErrRefused;
        }
        mountsOfDevice.push_back(entry.mountPath);
    }

    // Unmount every mount of the device, the deepest first.
    for (auto it = mountsOfDevice.rbegin(); it != mountsOfDevice.rend(); ++it) {
        int result = Unmount(*it);
        if (result != 0) {
            Diagnostic("KV_WipeDrive: %s cannot be unmounted (%s)", it->c_str(), std::strerror(result));
            return result;
        }
    }

    // A block device that the kernel still holds (mounted) opens with EBUSY.
    int fd = OpenListedForWriting(node, identity, targetDevice != 0);
    if (fd == kNotTheListed) {
        Diagnostic("KV_WipeDrive: refused: %s changed while it was unmounted", node.c_str());
        return kErrRefused;
    }
    if (fd < 0) {
        int error = errno;
        Diagnostic("KV_WipeDrive: %s cannot be opened for writing (%s)", node.c_str(), std::strerror(error));
        if (error == ENXIO || error == ENODEV || error == ENOMEDIUM || error == ENOENT) {
            SendToApplication(KV_MSG_DISCONNECTED, 0);
            return 6;
        }
        return error;
    }

    // Steps of 128 KiB (256 sectors of 512 bytes), doubled until the range
    // (steps x 256) fits the message's 32-bit value.
    const uint64_t bytes = DeviceBytes(fd);
    if (bytes == 0) {  // no medium, or no size to be had: nothing would be erased
        close(fd);
        if (!DeviceStillThere(node)) {
            SendToApplication(KV_MSG_DISCONNECTED, 0);
            return 6;
        }
        Diagnostic("KV_WipeDrive: the size of %s cannot be read", node.c_str());
        return EIO;
    }
    uint64_t stepBytes = 256 * 512;
    while ((bytes + stepBytes - 1) / stepBytes * 256 > 0x7FFFFFFFull) stepBytes *= 2;
    const uint64_t steps = (bytes + stepBytes - 1) / stepBytes;
    SendToApplication(KV_MSG_SECTOR_SCAN_SET_RANGE, ClampToInt32(steps * 256));

    const size_t chunk = 1 << 20;
    std::vector<unsigned char> zeros(chunk, 0);
    int result = 0;
    for (uint64_t step = 0; step < steps && result == 0; ++step) {
        uint64_t offset = step * stepBytes;
        uint64_t end = std::min(bytes, offset + stepBytes);
        while (offset < end) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, end - offset));
            ssize_t n = WriteAt(fd, zeros.data(), want, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                int error = n < 0 ? errno : EIO;
                if (DeviceGone(error, fd, node)) {
                    SendToApplication(KV_MSG_DISCONNECTED, 0);
                    result = 6;
                } else {
                    Diagnostic("KV_WipeDrive: writing %s failed at byte %llu (%s)", node.c_str(),
                               static_cast<unsigned long long>(offset), std::strerror(error));
                    result = error;
                }
                break;
            }
            offset += static_cast<uint64_t>(n);
        }
        if (result == 0) SendToApplication(KV_MSG_BAD_SECTOR_SET_STEP, 256);
    }
    if (result == 0 && fsync(fd) != 0 && errno != EINVAL) {
        int error = errno;
        if (DeviceGone(error, fd, node)) {
            SendToApplication(KV_MSG_DISCONNECTED, 0);
            result = 6;
        } else {
            result = error;
        }
    }
    close(fd);
    return result;
}

}  // namespace kvbridge
