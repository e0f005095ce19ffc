/*
 * Creates, fills and closes output files through bare POSIX descriptors. The caller owns the
 * descriptor from KVCreateOutputFile, passes it to KVWriteOutput as often as needed and ends with
 * KVCloseOutput. Both report failure only by their result, and a partly written file stays on
 * disk.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Shared by the whole process and read without a lock.
KVCloseFunction g_close = nullptr;

}  // namespace

void KVSetCloseFunction(KVCloseFunction function) { g_close = function; }

bool KVCloseOutput(int fd) { return (g_close ? g_close(fd) : close(fd)) == 0; }

int KVCreateOutputFile(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    // Mode 0444 binds later opens only; this descriptor stays writable.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return -1;
    // A umask of 077 would have left 0400.
    if (fchmod(fd, 0444) != 0) {
        // close and unlink may overwrite errno.
        const int error = errno;
        close(fd);
        unlink(path);  // created by this call a moment ago
        errno = error;
        return -1;
    }
    return fd;
}

bool KVWriteOutput(int fd, const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < bytes) {
        // If 4 of 10 bytes go out, the next call sends 6 from offset 4.
        const ssize_t n = write(fd, p + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Retrying here could loop forever; errno is not set for this case.
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
