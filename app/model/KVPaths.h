// Small path and text rules the model, the pages' rules and the pages share:
// trailing slashes, "at or below a folder", the last component, making a
// real folder, and times formatted in the C locale.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>

namespace kvpath {

// The path without trailing "/" ("/" itself stays "/"; "" stays "").
std::string WithoutTrailingSlashes(std::string path);

// True when `folder` holds `path` by whole components: `path` is `folder`
// or lies below it ("/media/USB" holds "/media/USB/out", not
// "/media/USB2/out"; a `folder` ending in "/", "/" among them, holds every
// path that begins with it). An empty folder holds nothing. Lexical only.
bool IsAtOrBelow(const std::string& folder, const std::string& path);

// Where the last component of `path` lies: [first, second). Trailing "/"
// are ignored, "/" (or "//" ...) is its own last component "/", a text
// without "/" is its own, "" gives "". Works on std::string and QString.
template <class Text, class Char>
std::pair<size_t, size_t> LastComponentBounds(const Text& path, Char slash) {
    size_t end = static_cast<size_t>(path.size());
    while (end > 1 && path[end - 1] == slash) --end;
    if (end == 1 && path[0] == slash) return {0, 1};
    size_t start = end;
    while (start > 0 && !(path[start - 1] == slash)) --start;
    return {start, end};
}

// The last component of `path` (LastComponentBounds).
std::string LastComponent(const std::string& path);

// Makes the folder `path` (mode less the umask), or accepts one that is
// there as a real folder (lstat: a symbolic link is refused). `made` (when
// given) tells whether this call made it.
bool MakeRealFolder(const std::string& path, mode_t mode, bool* made = nullptr);

// `time` formatted by strftime in the C locale (English month names under
// any LANG); "" when it does not fit 63 bytes or the locale is missing.
std::string FormatTimeInCLocale(const char* format, const struct tm& time);

}  // namespace kvpath
