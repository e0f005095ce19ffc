#include "KVDestinations.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "KVPaths.h"
#include "KVPlatform.h"

namespace kvdest {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Creates `path` with its missing parents, following links (the user's own
// save location).
bool MakeFolders(const std::string& path, int mode) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string trimmed = kvpath::WithoutTrailingSlashes(path);
    const size_t slash = trimmed.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(trimmed.substr(0, slash), mode)) return false;
    if (mkdir(trimmed.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    return errno == EEXIST && stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The components of `path` below `folder`, when it lies inside it.
bool ComponentsBelow(const std::string& folder, const std::string& path, std::vector<std::string>* parts) {
    const std::string root = kvpath::WithoutTrailingSlashes(folder);
    const std::string target = kvpath::WithoutTrailingSlashes(path);
    if (!kvpath::IsAtOrBelow(root, target)) return false;
    const std::string rest = target.substr(root.size());
    parts->clear();
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = rest.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (!part.empty()) parts->push_back(part);
        start = end + 1;
    }
    return true;
}

// The first `length` bytes of `text`, fewer when the cut would split a UTF-8
// character: a lead byte whose sequence reaches past the cut goes with it.
// Bytes that are no UTF-8 are cut where they are.
std::string CutAtCharacter(const std::string& text, size_t length) {
    if (length >= text.size()) return text;
    for (size_t back = 0; back < 4 && back < length; ++back) {
        const size_t at = length - 1 - back;
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t sequence = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return text.substr(0, at + sequence > length ? at : length);
    }
    return text.substr(0, length);
}

}  // namespace

// The longest name a folder's file system takes, from pathconf or
// fpathconf's answer; NAME_MAX when it gives none.
size_t NameLimitFrom(long limit) { return limit > 0 ? static_cast<size_t>(limit) : static_cast<size_t>(NAME_MAX); }

size_t NameLimit(const std::string& folder) { return NameLimitFrom(pathconf(folder.c_str(), _PC_NAME_MAX)); }
size_t NameLimit(int folderFd) { return NameLimitFrom(fpathconf(folderFd, _PC_NAME_MAX)); }

std::string NumberedName(const std::string& name, unsigned number, bool keepExtension, size_t limit) {
    const size_t dot = keepExtension ? name.rfind('.') : std::string::npos;
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string suffix = number > 1 ? " (" + std::to_string(number) + ")" : std::string();
    std::string result = stem + suffix + extension;
    if (result.size() > limit) {
        // Too long for the folder's file system: the stem gives way, keeping
        // a short extension; a long one is cut with the rest of the name.
        const bool keep = hasExtension && extension.size() <= kKeptExtensionBytes + 1 &&
                          suffix.size() + extension.size() < limit;
        const std::string tail = keep ? extension : std::string();
        const std::string& head = keep ? stem : name;
        if (suffix.size() + tail.size() >= limit) return std::string();
        const std::string cut = CutAtCharacter(head, limit - suffix.size() - tail.size());
        if (cut.empty()) return std::string();
        result = cut + suffix + tail;
    }
    if (result == "." || result == "..") return std::string();
    return result;
}

std::string SanitizeComponent(const std::string& component) {
    if (component.empty()) return "_";
    if (component == ".") return "_.";
    if (component == "..") return "_..";
    std::string result = component;
    for (char& c : result) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '/' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return result;
}

std::vector<std::string> SanitizedComponents(const std::string& relativePath) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relativePath.size()) {
        size_t end = relativePath.find('/', start);
        if (end == std::string::npos) end = relativePath.size();
        if (end > start) parts.push_back(SanitizeComponent(relativePath.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

bool IsInsideFolder(const std::string& folder, const std::string& path) {
    std::vector<std::string> parts;
    return ComponentsBelow(folder, path, &parts);
}

bool CreateFolderInside(const std::string& root, const std::string& folder, int mode) {
    std::vector<std::string> parts;
    if (!ComponentsBelow(root, folder, &parts)) return false;
    if (!MakeFolders(root, mode)) return false;
    std::string current = kvpath::WithoutTrailingSlashes(root);
    for (const std::string& part : parts) {
        current = Join(current, part);
        struct stat st;
        if (lstat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;  // a file or a symbolic link on the way
            continue;
        }
        if (errno != ENOENT) return false;
        // Made by someone else meanwhile: accept only a real folder.
        if (!kvpath::MakeRealFolder(current, static_cast<mode_t>(mode))) return false;
    }
    return true;
}

namespace {

// A folder held open; closed with the last Destination that shares it.
std::shared_ptr<const int> Hold(int fd) {
    if (fd < 0) return nullptr;
    return std::shared_ptr<const int>(new int(fd), [](const int* held) {
        close(*held);
        delete held;
    });
}

// The first of NumberedName(name, 1, 2, ...) within `limit` that
// `lookUp(fitted, &st)` does not find (lstat's answer: 0 found, else errno
// set). A name that cannot be looked up for another reason than its absence
// (no access) cannot be made either, whatever number it gets: "".
template <class LookUp>
std::string FirstFreeName(const std::string& name, size_t limit, LookUp lookUp) {
    for (unsigned n = 1; n < 100000; ++n) {
        const std::string fitted = NumberedName(name, n, true, limit);
        if (fitted.empty()) return std::string();
        struct stat st;
        if (lookUp(fitted, &st) != 0) return errno == ENOENT ? fitted : std::string();
    }
    return std::string();
}

// The first free name of `name` in the open folder `fd` (see UniqueDestination).
std::string UniqueNameIn(int fd, const std::string& name) {
    return FirstFreeName(name, NameLimit(fd), [fd](const std::string& fitted, struct stat* st) {
        return fstatat(fd, fitted.c_str(), st, AT_SYMLINK_NOFOLLOW);
    });
}

// The folder `name` in the open folder `parent`, opened without following a
// link; a real folder only.
int OpenFolderIn(int parent, const std::string& name) {
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::string UniqueDestination(const std::string& folder, const std::string& name) {
    const std::string fitted = FirstFreeName(name, NameLimit(folder), [&folder](const std::string& n, struct stat* st) {
        return lstat(Join(folder, n).c_str(), st);
    });
    return fitted.empty() ? std::string() : Join(folder, fitted);
}

std::string Destination::CreatePath() const {
    // The kernel's name of the held folder itself: nothing on the way is
    // looked up again by its name.
    static const bool haveProc = access("/proc/self/fd", X_OK) == 0;
    if (!folderFd || !haveProc || path.empty()) return path;
    return "/proc/self/fd/" + std::to_string(*folderFd) + "/" + kvpath::LastComponent(path);
}

Destination BuildDestination(const std::string& saveFolder, const std::string& directoryPath,
                             const std::string& name, bool createFolders) {
    Destination result;
    std::string folder = kvpath::WithoutTrailingSlashes(saveFolder);
    if (createFolders && !MakeFolders(folder, 0777)) return result;
    // The save folder is the user's choice, taken as it is; everything below
    // it is reached through descriptors, never through a link.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : SanitizedComponents(directoryPath)) {
        const size_t limit = fd >= 0 ? NameLimit(fd) : static_cast<size_t>(NAME_MAX);
        if (!createFolders) {
            const std::string fitted = NumberedName(part, 1, false, limit);
            if (fitted.empty()) {
                if (fd >= 0) close(fd);
                return result;
            }
            folder = Join(folder, fitted);
            // A missing folder makes the copy fail on its own.
            const int next = fd >= 0 ? OpenFolderIn(fd, fitted) : -1;
            if (fd >= 0) close(fd);
            fd = next;
            continue;
        }
        if (fd < 0) return result;
        // A file of our own (a found file named like this folder) keeps its
        // name: the folder takes the first free " (n)" name instead. A link
        // is refused.
        int next = -1;
        std::string nextName;
        for (unsigned n = 1; n < 1000 && next < 0; ++n) {
            const std::string fitted = NumberedName(part, n, false, limit);
            if (fitted.empty()) break;
            struct stat st;
            if (fstatat(fd, fitted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) break;
                if (!S_ISDIR(st.st_mode)) continue;
            } else if (errno != ENOENT || (mkdirat(fd, fitted.c_str(), 0777) != 0 && errno != EEXIST)) {
                break;
            }
            // Made by someone else meanwhile: only a real folder opens.
            next = OpenFolderIn(fd, fitted);
            if (next < 0) break;
            nextName = fitted;
        }
        close(fd);
        if (next < 0) return result;
        fd = next;
        folder = Join(folder, nextName);
    }
    result.folder = folder;
    if (fd < 0) {
        result.path = UniqueDestination(folder, SanitizeComponent(name));
        return result;
    }
    const std::string fitted = UniqueNameIn(fd, SanitizeComponent(name));
    result.folderFd = Hold(fd);
    if (!fitted.empty()) result.path = Join(folder, fitted);
    return result;
}

Destination PreviewDestination(const std::string& saveFolder, const std::string& name) {
    Destination result;
    const std::string folder = PreviewFolder(saveFolder);
    if (folder.empty()) return result;
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return result;
    const std::string fitted = UniqueNameIn(fd, SanitizeComponent(name));
    result.folder = folder;
    result.folderFd = Hold(fd);
    if (!fitted.empty()) result.path = Join(folder, fitted);
    return result;
}

std::string PreviewFolder(const std::string& saveFolder) {
    if (!MakeFolders(saveFolder, 0777)) return std::string();
    const std::string folder = Join(kvpath::WithoutTrailingSlashes(saveFolder), ".temp");
    // Made and checked through the save folder's descriptor, never through a
    // link in the place of ".temp".
    const int base = open(saveFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return std::string();
    if (mkdirat(base, ".temp", 0700) != 0 && errno != EEXIST) {
        close(base);
        return std::string();
    }
    const int fd = openat(base, ".temp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(base);
    if (fd < 0) return std::string();
    struct stat st;
    const bool ours = fstat(fd, &st) == 0 && st.st_uid == kvplatform::CurrentFsUid() &&
                      ((st.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0);
    close(fd);
    return ours ? folder : std::string();
}

}  // namespace kvdest
