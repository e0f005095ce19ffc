// Small file-system questions of the tests that write into scratch folders.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <string>

namespace kvtest {

// Whether anything (a link included) is at `path`.
inline bool PathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names in folder `dir`, without "." and "..".
inline std::set<std::string> NamesIn(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace kvtest
