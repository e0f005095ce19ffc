// The drive list: the whole disks of sysfs (loop devices with a backing file
// included), each named "disk" + N. N stays with a drive while it is attached
// and is never given to another drive during the run. The bridge keeps the
// link "/dev/disk" + N to the drive's node (the prefix moved by
// KV_DRIVE_LINK_PREFIX), through which the engine opens a drive by number;
// the links of drives that have gone are removed, and all of them at exit.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "BridgeInternal.h"

namespace kvbridge {

namespace {

const char* kSysBlock = "/sys/block";

std::string ReadSysText(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.pop_back();
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start);
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct Drive {
    int number = 0;
    std::string kernelName;  // "sdb", "loop0"
    std::string node;        // "/dev/sdb"
    std::string link;        // the link made for it
};

struct DriveTable {
    std::mutex lock;
    std::map<std::string, Drive> byIdentity;  // identity -> drive
    int nextNumber = 0;

    ~DriveTable() {
        for (auto& item : byIdentity) RemoveLink(item.second.link);
    }

    static void RemoveLink(const std::string& link) {
        struct stat st;
        if (!link.empty() && lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
    }
};

// Destroyed at exit, which removes the links this process made.
DriveTable g_drives;

// What tells one attachment of a drive from the next: the kernel's disk
// sequence number, which changes whenever a medium or a loop file is attached.
std::string IdentityOf(const std::string& name) {
    std::string base = std::string(kSysBlock) + "/" + name;
    std::string sequence = ReadSysText(base + "/diskseq");
    std::string identity = name + "|" + ReadSysText(base + "/dev") + "|" + sequence;
    if (sequence.empty()) identity += "|" + ReadSysText(base + "/loop/backing_file");
    return identity;
}

std::string TypeOf(const std::string& name) {
    if (name.compare(0, 4, "loop") == 0) return "Disk Image";
    char resolved[PATH_MAX];
    std::string base = std::string(kSysBlock) + "/" + name;
    std::string path = realpath(base.c_str(), resolved) ? resolved : base;
    std::string type;
    if (path.find("/usb") != std::string::npos) type = "USB";
    else if (path.find("/mmc") != std::string::npos) type = "SD/MMC";
    else if (path.find("/nvme") != std::string::npos) type = "NVMe";
    else if (path.find("/ata") != std::string::npos) type = "ATA";
    else if (path.find("/virtio") != std::string::npos) type = "Virtual";
    else type = "SCSI";
    if (ReadSysText(base + "/removable") == "1") type += " Removable";
    return type;
}

std::string ModelOf(const std::string& name) {
    std::string base = std::string(kSysBlock) + "/" + name;
    if (name.compare(0, 4, "loop") == 0) return ReadSysText(base + "/loop/backing_file");
    std::string model = ReadSysText(base + "/device/model");
    std::string vendor = ReadSysText(base + "/device/vendor");
    if (!vendor.empty() && vendor.compare(0, 2, "0x") != 0 && !model.empty()) model = vendor + " " + model;
    return model.empty() ? name : model;
}

// Whether a /sys/block entry is a whole disk the list shows: real hardware,
// or a loop device with a file attached; with a medium of non-zero size.
bool IsListedDrive(const std::string& name, uint64_t& sectors) {
    std::string base = std::string(kSysBlock) + "/" + name;
    bool loop = name.compare(0, 4, "loop") == 0;
    if (loop ? ReadSysText(base + "/loop/backing_file").empty() : !Exists(base + "/device")) return false;
    sectors = std::strtoull(ReadSysText(base + "/size").c_str(), nullptr, 10);
    return sectors > 0;
}

// Puts the link of `drive` in place: a symbolic link to its node. Anything at
// that path other than a symbolic link is left alone.
void EnsureLink(Drive& drive) {
    drive.link = DriveLinkPath(drive.number);
    char target[PATH_MAX];
    ssize_t n = readlink(drive.link.c_str(), target, sizeof target - 1);
    if (n >= 0) {
        target[n] = '\0';
        if (drive.node == target) return;
        unlink(drive.link.c_str());
    } else if (Exists(drive.link)) {
        Diagnostic("%s exists and is no link; disk%d cannot be opened through it", drive.link.c_str(),
                   drive.number);
        return;
    }
    if (symlink(drive.node.c_str(), drive.link.c_str()) != 0)
        Diagnostic("cannot make the link %s to %s", drive.link.c_str(), drive.node.c_str());
}

struct DriveListStore {
    DriveList list{-1, nullptr};
    std::vector<PysicalDrive> records;
    std::vector<PysicalDrive*> pointers;
};

}  // namespace

std::string DriveLinkPath(int number) {
    const char* prefix = std::getenv("KV_DRIVE_LINK_PREFIX");
    if (!prefix || !*prefix) prefix = "/dev/disk";
    return std::string(prefix) + std::to_string(number);
}

std::string DriveNodeForNumber(int number) {
    std::lock_guard<std::mutex> guard(g_drives.lock);
    for (auto& item : g_drives.byIdentity) {
        Drive& drive = item.second;
        if (drive.number != number) continue;
        if (IdentityOf(drive.kernelName) != item.first) return "";  // gone since the listing
        EnsureLink(drive);
        return drive.node;
    }
    return "";
}

DriveList* RefreshDrives() {
    static std::vector<std::unique_ptr<DriveListStore>> kept;
    std::lock_guard<std::mutex> guard(g_drives.lock);
    DIR* dir = opendir(kSysBlock);
    if (!dir) {
        Diagnostic("KV_PysicalRefreshVolume: %s cannot be read", kSysBlock);
        static DriveList failed{-1, nullptr};
        return &failed;
    }
    std::map<std::string, std::pair<std::string, uint64_t>> present;  // identity -> name, sectors
    while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        uint64_t sectors = 0;
        if (name[0] == '.' || !IsListedDrive(name, sectors)) continue;
        present[IdentityOf(name)] = {name, sectors};
    }
    closedir(dir);

    for (auto it = g_drives.byIdentity.begin(); it != g_drives.byIdentity.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        DriveTable::RemoveLink(it->second.link);
        it = g_drives.byIdentity.erase(it);
    }
    auto store = std::make_unique<DriveListStore>();
    std::map<int, PysicalDrive> ordered;
    for (const auto& item : present) {
        auto found = g_drives.byIdentity.find(item.first);
        if (found == g_drives.byIdentity.end()) {
            Drive drive;
            drive.number = g_drives.nextNumber++;
            drive.kernelName = item.second.first;
            drive.node = "/dev/" + drive.kernelName;
            found = g_drives.byIdentity.emplace(item.first, drive).first;
        }
        Drive& drive = found->second;
        EnsureLink(drive);
        PysicalDrive record{};
        record.bsdName = Intern("disk" + std::to_string(drive.number));
        record.driveType = Intern(TypeOf(drive.kernelName));
        record.deviceNode = Intern(drive.node);
        record.sectorCount = ClampToUint32(item.second.second);
        record.model = Intern(ModelOf(drive.kernelName));
        ordered[drive.number] = record;
    }
    for (const auto& item : ordered) store->records.push_back(item.second);
    for (PysicalDrive& record : store->records) store->pointers.push_back(&record);
    store->list.count = static_cast<int32_t>(store->records.size());
    store->list.drives = store->pointers.data();
    DriveList* result = &store->list;
    kept.push_back(std::move(store));
    if (kept.size() > 8) kept.erase(kept.begin());
    return result;
}

}  // namespace kvbridge
