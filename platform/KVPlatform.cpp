/*
 * Thin wrappers over libc and Linux calls that keep no state of their own and can be used
 * independently of one another.
 */
#include "KVPlatform.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace kvplatform
