// The volume list: the mounted file systems of the mount table, each with its
// mount path, its file-system name and its statvfs figures; and the mapping
// of a mount path to the device node that the mount table names.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "BridgeInternal.h"
#include "KVFuseMounts.h"
#include "KVPlatform.h"

namespace kvbridge {

namespace {

// Undoes the mount table's octal escapes ("\040" for a space, and so on).
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
            field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Parses one line of /proc/self/mountinfo:
// id parent major:minor root mountpoint options [optional...] - type source superoptions
bool ParseMountLine(const std::string& line, MountEntry& entry) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    std::string field;
    while (in >> field) fields.push_back(field);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3) return false;
    unsigned major = 0, minor = 0;
    if (std::sscanf(fields[2].c_str(), "%u:%u", &major, &minor) != 2) return false;
    entry.mountId = std::atoi(fields[0].c_str());
    entry.device = makedev(major, minor);
    entry.root = Unescape(fields[3]);
    entry.mountPath = Unescape(fields[4]);
    entry.fileSystemType = Unescape(*(dash + 1));
    entry.source = Unescape(*(dash + 2));
    if (fields.end() - dash > 3) entry.superOptions = Unescape(*(dash + 3));
    return true;
}

std::string RealPath(const char* path) {
    if (!path || !*path) return "";
    char* resolved = realpath(path, nullptr);
    if (!resolved) return path;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Whether the mount is a volume the list shows: the root of a file system
// whose source is a block device or an image file.
bool IsListedKind(const MountEntry& entry, struct stat& st) {
    if (entry.root != "/" || entry.source.empty() || entry.source[0] != '/') return false;
    if (stat(entry.source.c_str(), &st) != 0) return false;
    return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

// Whether a mount is listed although its source is not trusted: another
// user's FUSE mount that claims a path as its source. It is shown, greyed,
// so that the user sees why it cannot be chosen; its source is not looked at.
bool IsListedUntrusted(const MountEntry& entry) {
    return entry.root == "/" && !entry.source.empty() && entry.source[0] == '/';
}

// Mount types whose volumes may be FAT: the kernel's and FUSE's.
bool MayBeFat(const std::string& type) {
    return type == "vfat" || type == "msdos" || type == "fat" || type == "umsdos" ||
           type.compare(0, 4, "fuse") == 0;
}

std::string NameOfType(const std::string& type) {
    if (type == "hfs") return "HFS";
    if (type == "hfsplus") return "HFS+";
    return type;
}

// What the listings remember: the device of every mount path seen, and the
// last listing's file-system names (read by the erase).
struct Memory {
    std::mutex lock;
    std::map<std::string, std::string> deviceOfMount;
    std::map<std::string, ListedVolume> listed;
};

Memory& TheMemory() {
    static Memory* memory = new Memory();
    return *memory;
}

uint32_t DeviceSectorSize(const std::string& node) {
    int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 512;
    int size = 0;
    struct stat st;
    bool block = fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
    if (!block || ioctl(fd, BLKSSZGET, &size) != 0 || size <= 0) size = 512;
    close(fd);
    return static_cast<uint32_t>(size);
}

// The file-system name of a volume that may be FAT: the plug-in that accepts
// its boot sector names it; "FAT12" when the FAT rule says so; else its type.
// While an operation holds the plug-ins, their last answer for the device
// stands (a probe then would disturb the operation).
std::string ProbeFatName(const MountEntry& entry, bool engineFree) {
    char* node = InternMutable(entry.source);
    PluginId chosen = PluginId::Fat32;
    int result = KV_ERR_NOT_THIS_FAT;
    bool known = engineFree ? (result = ChoosePlugin(node, chosen), true) : LastChoice(node, result, chosen);
    if (!known) return NameOfType(entry.fileSystemType);
    if (result == 0) return chosen == PluginId::Fat32 ? "FAT32" : "FAT16";
    unsigned char sector[512] = {};
    int fd = open(node, O_RDONLY | O_CLOEXEC);
    bool fat12 = false;
    if (fd >= 0) {
        fat12 = pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector) &&
                FatKindByRule(sector, sizeof sector) == "FAT12";
        close(fd);
    }
    return fat12 ? "FAT12" : NameOfType(entry.fileSystemType);
}

// Listings in use: the application reads a list after the call returns, so a
// list is kept for a few further listings before it is freed.
struct VolumeListStore {
    VolumeList list{-1, nullptr};
    std::vector<_driveInfo> records;
    std::vector<_driveInfo*> pointers;
};

}  // namespace

uint32_t UntrustedMountOwner(const MountEntry& entry) {
    return KVFuseMountMaker(entry.fileSystemType, entry.superOptions);
}

std::vector<MountEntry> ReadMountTable(bool* ok) {
    KVBridgeSeams seams = TestSeams();
    std::ifstream in(seams.mountTable ? seams.mountTable : "/proc/self/mountinfo");
    if (ok) *ok = static_cast<bool>(in);
    std::vector<MountEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        MountEntry entry;
        if (ParseMountLine(line, entry)) entries.push_back(entry);
    }
    return entries;
}

std::string DeviceOfVolume(const char* volumePath, bool* stillMounted) {
    if (stillMounted) *stillMounted = false;
    std::string path = RealPath(volumePath);
    if (path.empty()) return "";
    std::string device;
    bool untrusted = false;
    // The last mount at a path is the one that is seen there.
    for (const MountEntry& entry : ReadMountTable()) {
        if (entry.mountPath == path && entry.root == "/") {
            untrusted = UntrustedMountOwner(entry) != 0;
            device = untrusted ? "" : entry.source;
        }
    }
    Memory& memory = TheMemory();
    std::lock_guard<std::mutex> guard(memory.lock);
    if (untrusted) {
        // Another user's FUSE mount names no device: nothing is read through it.
        memory.deviceOfMount.erase(path);
        return "";
    }
    if (!device.empty()) {
        memory.deviceOfMount[path] = device;
        if (stillMounted) *stillMounted = true;
        return device;
    }
    auto found = memory.deviceOfMount.find(path);
    return found != memory.deviceOfMount.end() ? found->second : "";
}

namespace {

// The first line of a sysfs attribute of the block device `rdev`; empty when
// there is none.
std::string BlockAttribute(dev_t rdev, const char* name) {
    std::ifstream in("/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)) + "/" +
                     name);
    std::string line;
    std::getline(in, line);
    return line;
}

// A loop device that has been detached while something still holds it open
// stays until the last close, flagged to be cleared. When its backing file no
// longer covers it as well (the file was cut or removed), what is left of it
// cannot be read: the medium has gone.
bool LoopDetachedFromItsFile(dev_t rdev, uint64_t deviceBytes) {
    if (major(rdev) != 7) return false;  // LOOP_MAJOR
    if (BlockAttribute(rdev, "loop/autoclear") != "1") return false;
    const std::string backing = BlockAttribute(rdev, "loop/backing_file");
    if (backing.empty()) return true;
    const uint64_t offset = std::strtoull(BlockAttribute(rdev, "loop/offset").c_str(), nullptr, 10);
    struct stat file;
    if (stat(backing.c_str(), &file) != 0) return true;
    return uint64_t(file.st_size) < offset + deviceBytes;
}

}  // namespace

bool DeviceStillThere(const std::string& node) {
    // The medium's node is root's to look at, also from a save thread that
    // works as the invoking user.
    const kvplatform::ProcessFsIdentity asProcess;
    struct stat st;
    if (node.empty() || stat(node.c_str(), &st) != 0) return false;
    if (!S_ISBLK(st.st_mode)) return true;
    int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno != ENXIO && errno != ENODEV && errno != ENOMEDIUM && errno != ENOENT;
    uint64_t bytes = 0;
    const bool sized = ioctl(fd, BLKGETSIZE64, &bytes) == 0;
    close(fd);
    if (!sized) return true;
    return bytes > 0 && !LoopDetachedFromItsFile(st.st_rdev, bytes);
}

NodeIdentity NodeIdentityOf(const struct stat& st) {
    NodeIdentity identity;
    identity.block = S_ISBLK(st.st_mode);
    identity.device = identity.block ? st.st_rdev : st.st_dev;
    identity.inode = identity.block ? 0 : st.st_ino;
    return identity;
}

ListedVolume LastListedVolume(const std::string& mountPath) {
    Memory& memory = TheMemory();
    std::lock_guard<std::mutex> guard(memory.lock);
    auto found = memory.listed.find(mountPath);
    return found != memory.listed.end() ? found->second : ListedVolume();
}

std::string FatKindByRule(const unsigned char* s, size_t bytes) {
    if (bytes < 512 || s[510] != 0x55 || s[511] != 0xAA) return "";
    if (s[0] != 0xEB && s[0] != 0xE9) return "";
    uint32_t bytesPerSector = s[11] | (s[12] << 8);
    uint32_t sectorsPerCluster = s[13];
    uint32_t reserved = s[14] | (s[15] << 8);
    uint32_t fats = s[16];
    uint32_t rootEntries = s[17] | (s[18] << 8);
    uint32_t total16 = s[19] | (s[20] << 8);
    uint32_t fatSize16 = s[22] | (s[23] << 8);
    uint32_t total32 = s[32] | (s[33] << 8) | (s[34] << 16) | (static_cast<uint32_t>(s[35]) << 24);
    uint32_t fatSize32 = s[36] | (s[37] << 8) | (s[38] << 16) | (static_cast<uint32_t>(s[39]) << 24);
    bool sizeOk = bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 ||
                  bytesPerSector == 4096;
    bool clusterOk = sectorsPerCluster >= 1 && sectorsPerCluster <= 128 &&
                     (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
    if (!sizeOk || !clusterOk || reserved == 0 || fats == 0) return "";
    uint64_t rootSectors = (static_cast<uint64_t>(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector;
    uint64_t fatSize = fatSize16 != 0 ? fatSize16 : fatSize32;
    uint64_t total = total16 != 0 ? total16 : total32;
    uint64_t meta = reserved + fats * fatSize + rootSectors;
    if (fatSize == 0 || total <= meta) return "";
    uint64_t clusters = (total - meta) / sectorsPerCluster;
    if (clusters < 4085) return "FAT12";
    if (clusters < 65525) return "FAT16";
    return "FAT32";
}

VolumeList* RefreshVolumes() {
    static std::mutex listLock;
    static std::vector<std::unique_ptr<VolumeListStore>> kept;
    std::lock_guard<std::mutex> guard(listLock);

    bool ok = false;
    std::vector<MountEntry> table = ReadMountTable(&ok);
    if (!ok) {
        Diagnostic("RefreshVolume: the mount table cannot be read");
        static VolumeList failed{-1, nullptr};
        return &failed;
    }
    // The last mount at a path hides the earlier ones.
    std::map<std::string, MountEntry> visible;
    for (const MountEntry& entry : table) visible[entry.mountPath] = entry;

    // A probe opens the device through a plug-in; while an operation holds
    // the plug-ins, the plug-ins' last answer for the mount stands.
    std::unique_lock<std::mutex> engine(EngineLock(), std::try_to_lock);

    auto store = std::make_unique<VolumeListStore>();
    std::map<std::string, ListedVolume> listed;
    std::map<std::string, std::string> devices;
    // Deepest paths first: a path comes before every path that is a prefix of it.
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
        const MountEntry& entry = it->second;
        const uint32_t untrustedOwner = UntrustedMountOwner(entry);
        if (untrustedOwner != 0) {
            if (!IsListedUntrusted(entry)) continue;
            // Listed by its mount path and type alone: neither the source it
            // claims nor the mount (a FUSE file system answers root only when
            // its maker allows it, and may never answer) is looked at.
            _driveInfo info{};
            info.deviceNode = Intern("");
            info.mountPath = Intern(entry.mountPath);
            info.fileSystemName = Intern(NameOfType(entry.fileSystemType));
            info.reserved = untrustedOwner;
            info.sectorsPerBlock = 1;
            store->records.push_back(info);
            ListedVolume untrustedVolume;
            untrustedVolume.fileSystemName = NameOfType(entry.fileSystemType);
            untrustedVolume.mountId = entry.mountId;
            untrustedVolume.untrustedOwner = untrustedOwner;
            listed[entry.mountPath] = untrustedVolume;
            continue;
        }
        struct stat source;
        if (!IsListedKind(entry, source)) continue;
        struct statvfs vfs;
        if (statvfs(entry.mountPath.c_str(), &vfs) != 0) continue;
        std::string name = MayBeFat(entry.fileSystemType) ? ProbeFatName(entry, engine.owns_lock())
                                                           : NameOfType(entry.fileSystemType);
        uint64_t blockBytes = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
        uint32_t sectorBytes = DeviceSectorSize(entry.source);
        _driveInfo info{};
        info.deviceNode = Intern(entry.source);
        info.mountPath = Intern(entry.mountPath);
        info.fileSystemName = Intern(name);
        info.reserved = 0;
        info.bytesPerBlock = ClampToUint32(blockBytes);
        info.sectorsPerBlock = std::max<uint32_t>(1, ClampToUint32(blockBytes / sectorBytes));
        info.freeBlocks = ClampToUint32(vfs.f_bfree);
        info.availableBytes = static_cast<uint64_t>(vfs.f_bavail) * blockBytes;
        info.capacity = static_cast<uint64_t>(vfs.f_blocks) * blockBytes;
        store->records.push_back(info);
        listed[entry.mountPath] = ListedVolume{name, entry.source, entry.mountId, NodeIdentityOf(source)};
        devices[entry.mountPath] = entry.source;
    }
    for (_driveInfo& record : store->records) store->pointers.push_back(&record);
    store->list.count = static_cast<int32_t>(store->records.size());
    store->list.volumes = store->pointers.data();
    {
        Memory& memory = TheMemory();
        std::lock_guard<std::mutex> memoryGuard(memory.lock);
        memory.listed = listed;
        for (const auto& device : devices) memory.deviceOfMount[device.first] = device.second;
    }
    VolumeList* result = &store->list;
    kept.push_back(std::move(store));
    if (kept.size() > 8) kept.erase(kept.begin());
    return result;
}

}  // namespace kvbridge
