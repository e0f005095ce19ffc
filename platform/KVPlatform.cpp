#include "KVPlatform.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kvplatform {

std::time_t GetDateTime() { return std::time(nullptr); }

void LongSecondsToDate(std::time_t seconds, struct tm* out) {
    // localtime_r is not required to read TZ itself, so tzset picks up the current zone first.
    tzset();
    localtime_r(&seconds, out);
}

void EnsureStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                // open returns the lowest free descriptor, so this only
                // happens if another thread raced us; keep what we got.
                if (opened > 2) close(opened);
            }
        }
    }
}

std::string MainBundlePath() {
    if (const char* env = std::getenv("KV_MAIN_BUNDLE")) {
        if (*env) return env;
    }
    std::string exe;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink does not report truncation, so a result that fills the buffer may be cut short and
    // counts as a failure, like an error return.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::string();
    exe.assign(buf, static_cast<size_t>(n));
    // .../Kestrelvault.app/Contents/MacOS/Kestrelvault -> .../Kestrelvault.app
    for (int level = 0; level < 3; ++level) {
        size_t slash = exe.rfind('/');
        if (slash == std::string::npos) return std::string();
        exe.erase(slash);
    }
    return exe;
}

uid_t CurrentFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))); }

FsIdentityScope::FsIdentityScope(uid_t uid, gid_t gid, bool mustTake) {
    if (geteuid() != 0) return;
    // Each call answers the identity it replaces; two calls in all when the
    // thread has the identity already (a medium opened on a root thread).
    m_keepGroup = gid == kKeepGroup;
    if (!m_keepGroup) m_previousGid = static_cast<gid_t>(setfsgid(gid));
    m_previousUid = static_cast<uid_t>(setfsuid(uid));
    m_changed = m_previousUid != uid || (!m_keepGroup && m_previousGid != gid);
    if (mustTake && m_changed && (CurrentFsUid() != uid || (!m_keepGroup && CurrentFsGid() != gid))) {
        // Going on would do the user's file work with root's rights.
        std::fprintf(stderr, "%s:%d: the file-system identity %u:%u was not taken\n", __FILE__, __LINE__,
                     unsigned(uid), unsigned(gid));
        std::fflush(stderr);
        std::abort();
    }
}

FsIdentityScope::~FsIdentityScope() {
    if (!m_changed) return;
    setfsuid(m_previousUid);
    if (!m_keepGroup) setfsgid(m_previousGid);
}

// Root's uid alone gives back the rights an open needs (the group only
// matters for what is created, and nothing is). Not checked: a change back
// that did not take leaves the user's identity, under which the open fails;
// it never gives more rights. One call each way: a save opens its medium for
// every file.
ProcessFsIdentity::ProcessFsIdentity() : FsIdentityScope(geteuid(), kKeepGroup, false) {}

}  // namespace kvplatform
