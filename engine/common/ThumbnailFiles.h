// The files around a raw-photo thumbnail, shared by the thumbnail step of
// the FAT32 plug-in and the preview library Thumbrix: reading the raw file,
// naming the picture made from it, creating that picture and writing a
// portable map.
//
// A picture is written beside its raw file under the thumbnail naming rule.
// Unlike a found file copied out of a medium, it is created with the
// process's default permissions and replaces an earlier picture of the same
// name; it is never opened through a symbolic link, and only a regular file
// is ever replaced.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "OutputFile.h"

namespace kvthumb {

// The name of the picture made from the file at `path`: the path up to the
// last "." of its last component (the whole path when that component has
// none), then ".thumb" and `extension` (".ppm", ".jpg", ...). Only the last
// component is searched, so a picture never lands outside the raw file's
// folder, whatever dots the folders' names hold.
inline std::string ThumbnailName(const std::string& path, const char* extension) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const size_t cut = dot != std::string::npos && dot >= start ? dot : path.size();
    return path.substr(0, cut) + ".thumb" + extension;
}

// Whether the last component of `path` follows the naming rule for one of
// the picture kinds this system writes (".thumb" and ".jpg", ".ppm", ".pgm"
// or ".pam").
inline bool IsThumbnailName(const std::string& path) {
    static const char* const kEndings[] = {".thumb.jpg", ".thumb.ppm", ".thumb.pgm", ".thumb.pam"};
    const size_t slash = path.rfind('/');
    const std::string last = path.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const char* ending : kEndings) {
        const std::string e(ending);
        if (last.size() >= e.size() && last.compare(last.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

// Reads the whole regular file at `path` into `out`. Anything but a regular
// file (a folder, a FIFO that would block, a device) is refused. Returns
// false with errno set.
inline bool ReadRawFile(const char* path, std::vector<unsigned char>& out) {
    out.clear();
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    const bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        const int error = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = error;
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return false;
        }
        if (n == 0) break;  // the file became shorter while it was read
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    close(fd);
    return true;
}

// Opens the picture file `name` for writing: created when missing, emptied
// when an earlier picture is there. A symbolic link is not followed and
// anything but a regular file is refused (EINVAL). Returns the descriptor or
// -1 with errno set.
inline int CreatePictureFile(const std::string& name) {
    // O_NONBLOCK: opening a FIFO fails at once instead of waiting for a reader.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (ftruncate(fd, 0) != 0)
        error = errno;
    else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The extension of an 8-bit portable map of `colors` colours: ".pgm" (1),
// ".ppm" (2 or 3), ".pam" (4), none otherwise.
inline const char* PortableMapExtension(int colors) {
    switch (colors) {
        case 1:
            return ".pgm";
        case 2:
        case 3:
            return ".ppm";
        case 4:
            return ".pam";
        default:
            return "";
    }
}

// Writes an 8-bit portable map of `width` x `height` pixels of `colors`
// interleaved samples (`data` holds width x height x colors bytes): a grey
// map for 1 colour, a pixmap for 3, an arbitrary map with the tuple type
// `tupleType` for 4. Two colours are written as a pixmap whose third sample
// is 0, so that the file holds what its header says. False on a failed
// write or an unsupported colour count.
inline bool WritePortableMap(int fd, const unsigned char* data, int width, int height, int colors,
                             const char* tupleType) {
    if (width <= 0 || height <= 0 || colors < 1 || colors > 4) return false;
    char header[160];
    int length;
    if (colors == 4)
        length = std::snprintf(header, sizeof header,
                               "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %.16s\nENDHDR\n", width,
                               height, colors, 255, tupleType ? tupleType : "");
    else
        length = std::snprintf(header, sizeof header, "P%d\n%d %d\n%d\n", colors == 1 ? 5 : 6, width, height, 255);
    if (length <= 0 || !KVWriteOutput(fd, header, static_cast<size_t>(length))) return false;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (colors != 2) return KVWriteOutput(fd, data, pixels * static_cast<size_t>(colors));
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3, 0);
    for (int y = 0; y < height; ++y) {
        const unsigned char* in = data + static_cast<size_t>(y) * width * 2;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = in[2 * x];
            row[3 * x + 1] = in[2 * x + 1];
        }
        if (!KVWriteOutput(fd, row.data(), row.size())) return false;
    }
    return true;
}

}  // namespace kvthumb
