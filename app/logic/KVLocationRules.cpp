#include "KVLocationRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "KVInvokingUser.h"
#include "KVPaths.h"

namespace kvrules {

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For "/Photos" the slash is at 0 and substr would give an empty string instead of the root.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The message of a write refused with `error`; none for another error.
const char* WriteRefusalReason(int error) {
    if (error == EROFS) return "Location_read_only_expln";
    if (error == EACCES || error == EPERM) return "Location_not_writable_expln";
    return nullptr;
}

// Why the calling thread's user cannot make files in `folder`: it is no
// folder, or it is on a read-only file system, or its owner and permissions
// do not let the user add to it. None when it can.
const char* UnusableFolderReason(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "Location_is_file_expln";
    // The kernel's own test with the thread's file-system identity
    // (AT_EACCESS), read-only mounts included.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return nullptr;
    const char* reason = WriteRefusalReason(errno);
    return reason ? reason : "Enter_invalid_path_expln";
}

bool TextOnVolume(const std::string& s, const std::string& v) {
    return !v.empty() && s.size() >= v.size() && s.compare(0, v.size(), v) == 0;
}

}  // namespace

std::string NormaliseLocation(const std::string& text) {
    if (text.empty()) return text;
    return kvpath::WithoutTrailingSlashes(text[0] != '/' ? "/" + text : text);
}

bool LiesOnScannedMedium(const std::string& s, const std::string& v, int scanType,
                         const std::vector<MountEntry>& table) {
    if (v.empty()) return false;
    std::vector<MountEntry> mounts;
    if (scanType == 3) {
        mounts = MountsOnDrive(table, v);
        for (const auto& m : mounts)
            if (TextOnVolume(s, m.mountPoint)) return true;
    } else {
        if (TextOnVolume(s, v)) return true;
        mounts = MountsOnVolumeDevice(table, v);
        struct stat vst;
        if (stat(v.c_str(), &vst) == 0) {
            MountEntry e;
            e.device = vst.st_dev;
            mounts.push_back(e);
        }
    }
    const std::string nearest = NearestExistingFolder(s);
    if (nearest.empty()) return false;
    struct stat st;
    if (stat(nearest.c_str(), &st) != 0) return false;
    char buf[PATH_MAX];
    const std::string resolved = realpath(nearest.c_str(), buf) ? buf : nearest;
    for (const auto& m : mounts) {
        if (m.device == st.st_dev) return true;
        // (Mount points, as the kernel and realpath give them, end in "/"
        // only for the root; a resolved path is absolute.)
        if (!m.mountPoint.empty() && kvpath::IsAtOrBelow(m.mountPoint, resolved)) return true;
    }
    return false;
}

LocationVerdict ValidateSaveLocation(const std::string& text, const std::string& v, int scanType,
                                     const std::vector<MountEntry>& table) {
    LocationVerdict r;
    auto refuse = [&](int test, const char* title, const char* message) {
        r.failedTest = test;
        r.titleKey = title;
        r.messageKey = message;
        return r;
    };
    // Every test looks, and the folder is made, as the invoking user: what
    // the user cannot see or write is refused, and what is made is theirs.
    const kvplatform::AsInvokingUser asUser;
    if (text.empty()) return refuse(1, "Enter_save_path", "Enter_invalid_path_expln");
    r.path = NormaliseLocation(text);
    const std::string& s = r.path;
    if (s.find('\\') != std::string::npos) return refuse(2, "Invalid_path", "Enter_invalid_path_expln");
    if (!Exists(s) && !Exists(ParentOf(s))) return refuse(3, "Invalid_path", "Enter_invalid_path_expln");
    if (LiesOnScannedMedium(s, v, scanType, table)) return refuse(4, "Invalid_path", "Enter_save_path_expln");
    const bool exists = Exists(s);
    const char* unusable = UnusableFolderReason(exists ? s : ParentOf(s));
    if (unusable) return refuse(5, "Invalid_path", unusable);
    if (!exists) {
        if (mkdir(s.c_str(), 0755) == 0) r.created = true;
        else if (const char* reason = WriteRefusalReason(errno)) return refuse(5, "Invalid_path", reason);
        if (!Exists(s)) return refuse(5, "Invalid_path", "Enter_invalid_path_expln");
    }
    r.accepted = true;
    return r;
}

std::string ProposedLocation(const std::optional<std::string>& stored) {
    // Only a missing value selects the default; a stored empty string is returned as it is.
    if (stored) return *stored;
    return kvplatform::ExpandTildeInPath("~/RecoveredFiles/");
}

bool ShouldStoreLocation(const std::optional<std::string>& stored, const std::string& v) {
    return !(stored && *stored == v);
}

}  // namespace kvrules
