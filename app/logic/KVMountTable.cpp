/*
 * Turns mountinfo text into MountEntry records and answers which of them share a device or a
 * drive. Comparison goes through device numbers: DeviceOfMount finds the block device behind a
 * mount, and WholeDiskOf lifts a partition to its disk through sysfs. MountsOnVolumeDevice
 * compares at the level of the device, MountsOnDrive at that of the whole disk. Zero stands for an
 * unknown device throughout and must not count as a match. No state is kept between calls, so the
 * answers are as fresh as the table passed in.
 */
#include "KVMountTable.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KVFuseMounts.h"
#include "KVPaths.h"

namespace kvrules {

namespace {

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // A first digit of at most 3 keeps the value within a byte (\377 is 255). \040 gives 4
            // * 8 = 32, a space. A backslash without three such digits is copied as it stands.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string f;
    while (in >> f) fields.push_back(f);
    return fields;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

bool ParseDev(const std::string& text, dev_t* out) {
    unsigned maj = 0, min = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> maj >> colon >> min) || colon != ':') return false;
    *out = makedev(maj, min);
    return true;
}

std::string Resolve(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf)) return buf;
    return path;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> table;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Split before decoding: a mount point such as /media/MY\040CARD would otherwise fall into
        // two fields and shift the rest.
        const std::vector<std::string> f = Split(line);
        // id parent maj:min root mountpoint options [optional...] - type source superoptions
        size_t dash = 0;
        // The number of optional fields varies, so the separator is searched for after the six
        // fixed ones. In "36 35 8:1 / /mnt rw shared:1 - ext4 /dev/sda1 rw" dash is 7, the type is
        // field 8 and the source field 9.
        for (size_t i = 6; i < f.size(); ++i)
            if (f[i] == "-") {
                dash = i;
                break;
            }
        if (dash == 0 || dash + 2 >= f.size()) continue;
        MountEntry e;
        if (!ParseDev(f[2], &e.device)) continue;
        e.mountPoint = Unescape(f[4]);
        e.fileSystemType = Unescape(f[dash + 1]);
        e.source = Unescape(f[dash + 2]);
        if (dash + 3 < f.size()) e.superOptions = Unescape(f[dash + 3]);
        table.push_back(e);
    }
    return table;
}

std::vector<MountEntry> ReadMountTable(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

dev_t WholeDiskOf(dev_t dev) {
    if (dev == 0) return 0;
    // Tests describe partitions that the machine cannot make in a tree of their own.
    const char* root = std::getenv("KV_SYSFS_ROOT");
    // The sysfs entry is a symbolic link and must be resolved, since only in the real path is a
    // partition's parent folder its disk: 8:1 leads to .../sda/sda1, and sda/dev there reads 8:0.
    const std::string sys = Resolve(std::string(root && *root ? root : "/sys") + "/dev/block/" +
                                    std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
    struct stat st;
    if (stat((sys + "/partition").c_str(), &st) == 0) {
        dev_t parent = 0;
        const std::string up = sys.substr(0, sys.rfind('/'));
        if (ParseDev(ReadSmallFile(up + "/dev"), &parent)) return parent;
    }
    return dev;
}

bool SourceIsTrusted(const MountEntry& m) { return KVFuseMountMaker(m.fileSystemType, m.superOptions) == 0; }

dev_t DeviceOfMount(const MountEntry& m) {
    struct stat st;
    if (SourceIsTrusted(m) && !m.source.empty() && m.source[0] == '/' && stat(m.source.c_str(), &st) == 0 &&
        S_ISBLK(st.st_mode))
        return st.st_rdev;
    // Major 0 marks file systems without a block device of their own, such as tmpfs.
    if (major(m.device) != 0) return m.device;
    return 0;
}

dev_t DiskOfMount(const MountEntry& m) { return WholeDiskOf(DeviceOfMount(m)); }

std::vector<MountEntry> MountsOnVolumeDevice(const std::vector<MountEntry>& table, const std::string& mountPath) {
    std::vector<MountEntry> out;
    const std::string resolved = Resolve(mountPath);
    const MountEntry* volume = nullptr;
    for (const auto& m : table)  // the last mount on a point is the one seen
        if (m.mountPoint == resolved || m.mountPoint == mountPath) volume = &m;
    // When no mount point matches, a single entry is built from stat; its source and type stay
    // empty.
    if (!volume) {
        struct stat st;
        if (stat(mountPath.c_str(), &st) == 0) {
            MountEntry e;
            e.device = st.st_dev;
            e.mountPoint = resolved;
            out.push_back(e);
        }
        return out;
    }
    const dev_t device = DeviceOfMount(*volume);
    for (const auto& m : table) {
        // The leading "/" keeps two unrelated mounts with the source "tmpfs" from matching, and
        // the test for 0 does the same for two mounts of unknown device.
        const bool same = m.device == volume->device ||
                          (SourceIsTrusted(*volume) && SourceIsTrusted(m) && !volume->source.empty() &&
                           m.source == volume->source && volume->source[0] == '/') ||
                          (device != 0 && DeviceOfMount(m) == device);
        if (same) out.push_back(m);
    }
    return out;
}

std::vector<MountEntry> MountsOnDrive(const std::vector<MountEntry>& table, const std::string& bsdName) {
    std::vector<MountEntry> out;
    if (bsdName.size() <= 4 || bsdName.compare(0, 4, "disk") != 0) return out;
    const char* prefix = std::getenv("KV_DRIVE_LINK_PREFIX");
    const std::string link = std::string(prefix && *prefix ? prefix : "/dev/disk") + bsdName.substr(4);
    struct stat st;
    if (stat(link.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return out;
    // Both sides are compared as whole disks, so mounts of 8:1 and 8:2 both match the drive 8:0.
    const dev_t disk = WholeDiskOf(st.st_rdev);
    for (const auto& m : table)
        if (DiskOfMount(m) == disk) out.push_back(m);
    return out;
}

std::string NearestExistingFolder(const std::string& path) {
    if (path.empty() || path[0] != '/') return {};
    std::string p = path;
    // Each turn cuts the last component: with only /media/CARD present, /media/CARD/a/b is tried,
    // then /media/CARD/a, then /media/CARD. The path shrinks until "/", which ends the loop.
    for (;;) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0) return p;
        if (p == "/") return {};
        p = kvpath::WithoutTrailingSlashes(p);
        const size_t slash = p.rfind('/');
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
}

}  // namespace kvrules
