#include "KVSaveJob.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "KVInvokingUser.h"
#include "KVPaths.h"

const char* const kKVSaveMarkerName = ".00";

std::string KVDatedFolderName(std::time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    return kvpath::FormatTimeInCLocale("%d%b%y_%H_%M_%S", local) + "_Recovered";
}

std::string KVDatedFolderPath(const std::string& base, std::time_t when) {
    return base + "/" + KVDatedFolderName(when);
}

namespace {

// The dated folder, one level below base: made here (answers true in `made`)
// or already there as a real folder (a save in the same second). Anything
// else, a link included, refuses it. Made and opened through base's
// descriptor without following a link, so the descriptor answered is the
// folder made or checked here, whatever replaces its name later.
int MakeSaveFolder(const std::string& base, const std::string& name, bool& made) {
    made = false;
    const int baseFd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return -1;
    if (mkdirat(baseFd, name.c_str(), 0755) == 0) made = true;
    else if (errno != EEXIST) {
        close(baseFd);
        return -1;
    }
    const int folder = openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(baseFd);
    return folder;
}

// Whatever a failed copy left at `destination`, when that lies inside the
// folder this job made (so nothing there predates the save).
void RemoveFailedCopy(const std::string& folder, const std::string& destination) {
    // An empty destination (the callback set none) and the folder itself both stop here. For
    // folder "/a/b", "/a/b/" has 5 characters and is refused, while "/a/b/x" has 6 and goes on.
    if (destination.size() <= folder.size() + 1 || !kvpath::IsAtOrBelow(folder, destination)) return;
    // A path such as folder/../x starts with the folder's text but names something outside it.
    if (destination.find("/../") != std::string::npos) return;
    struct stat st;
    // lstat looks at a link itself, so links and directories fail the regular-file test and stay.
    if (lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(destination.c_str());
}

// A failed copy at `destination` that kept what it read: a regular file
// that is not empty.
bool IsPartialCopy(const std::string& destination) {
    struct stat st;
    return !destination.empty() && lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

int RemoveIfEmptyFolder(const char* path, const struct stat*, int flag, struct FTW*) {
    if (flag == FTW_DP) rmdir(path);  // fails, as it should, on a folder that holds anything
    return 0;
}

// The folders below `folder`, and `folder` itself, that hold nothing (deepest
// first, links not followed, other file systems not entered).
void RemoveEmptyFolders(const std::string& folder) {
    nftw(folder.c_str(), RemoveIfEmptyFolder, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

}  // namespace

KVSaveJobResult KVRunSaveJob(const std::string& base, size_t count, std::atomic<bool>& inProgress,
                             const KVSaveJobHooks& hooks, const KVSaveJobOptions& options) {
    KVSaveJobResult result;
    // The whole job, the engine's copies included, runs as the invoking user
    // (KVInvokingUser.h): the folders and files are the user's from the start.
    const kvplatform::AsInvokingUser asUser;
    if (hooks.progress) hooks.progress(0);
    hooks.createFolders(base);
    const std::time_t when = options.when ? options.when : std::time(nullptr);
    result.folder = KVDatedFolderPath(base, when);

    bool made = false;
    const int folderFd = MakeSaveFolder(base, KVDatedFolderName(when), made);
    const bool folderOk = folderFd >= 0;
    int marker = -1;
    if (folderOk && options.holdMarker) {
        marker = openat(folderFd, kKVSaveMarkerName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (marker >= 0) fchmod(marker, 0600);
    }

    if (folderOk) {
        hooks.setSaveLocation(result.folder);
        for (size_t i = 0; i < count; ++i) {
            if (hooks.deviceLost()) break;
            if (!inProgress.load()) break;
            if (hooks.progress) hooks.progress(i + 1);
            std::string destination;
            if (hooks.saveEntry(i, destination)) {
                ++result.saved;
                if (hooks.savedCount) hooks.savedCount(result.saved);
            } else {
                ++result.failed;
                const KVCopyFailure why = hooks.failure ? hooks.failure(i) : KVCopyFailure();
                if (result.firstReason.empty()) result.firstReason = why.reason;
                if (why.readErrorOfMedium && IsPartialCopy(destination))
                    ++result.partial;
                else if (made)
                    RemoveFailedCopy(result.folder, destination);
                if (hooks.failedCount) hooks.failedCount(result.failed);
            }
        }
    } else {
        result.failed = static_cast<int>(count);
        result.firstReason = "The dated folder could not be made in the save location.";
        if (hooks.failedCount) hooks.failedCount(result.failed);
    }
    result.deviceLost = hooks.deviceLost();
    if (!inProgress.load()) {
        result.stopped = true;
        inProgress.store(true);
    }

    if (marker >= 0) {
        close(marker);
        unlinkat(folderFd, kKVSaveMarkerName, 0);
    }
    if (folderOk) close(folderFd);
    if (made) RemoveEmptyFolders(result.folder);
    hooks.setSaveLocation(base);
    if (hooks.progress) hooks.progress(count);
    return result;
}
