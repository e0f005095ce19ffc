/*
 * Cuts and compares paths purely as text; MakeRealFolder alone touches the file system.
 */
#include "KVPaths.h"

#include <locale.h>
#include <sys/stat.h>

#include <cerrno>

namespace kvpath {

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsAtOrBelow(const std::string& folder, const std::string& path) {
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
    // "/ab" begins with "/a" but has 'b' after it, so it is not below. The size test comes first
    // because equal paths have no character there.
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

std::string LastComponent(const std::string& path) {
    const std::pair<size_t, size_t> bounds = LastComponentBounds(path, '/');
    return path.substr(bounds.first, bounds.second - bounds.first);
}

bool MakeRealFolder(const std::string& path, mode_t mode, bool* made) {
    if (made) *made = false;
    if (mkdir(path.c_str(), mode) == 0) {
        if (made) *made = true;
        return true;
    }
    // EEXIST also comes for a plain file or a link, so lstat decides.
    if (errno != EEXIST) return false;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FormatTimeInCLocale(const char* format, const struct tm& time) {
    char text[64];
    size_t n = 0;
    if (locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        n = strftime_l(text, sizeof text, format, &time, c);
        freelocale(c);
    }
    // When nothing was formatted n is 0, and the unset buffer is not read.
    return std::string(text, n);
}

}  // namespace kvpath
