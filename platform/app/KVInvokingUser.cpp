/*
 * Works out which user the process acts for and lets a thread, or the whole process, take on that
 * user's rights. GetInvokingUser is the common source: tilde expansion, the default AsInvokingUser
 * scope and the group set-up all start from it. It keeps no cache, so each call reads the
 * environment and the password database again.
 */
#include "KVInvokingUser.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace kvplatform {

namespace {

bool ParseUid(const char* text, uid_t* out) {
    if (!text || !*text) return false;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Tested after every digit, so v stays below 2^32 and the next v * 10 + 9 cannot overflow;
        // 4294967295 is refused at its last digit.
        if (v > 0xFFFFFFFEull) return false;  // (uid_t)-1 is no user
    }
    *out = static_cast<uid_t>(v);
    return true;
}

bool LookUp(uid_t uid, InvokingUser* user) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    // ERANGE means the entry's strings did not fit, so the buffer doubles until it reaches 1 MiB.
    // When nothing is found, user stays untouched for the caller's fallback.
    while (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found) return false;
    user->uid = uid;
    user->gid = pw.pw_gid;
    user->name = pw.pw_name ? pw.pw_name : "";
    user->home = pw.pw_dir ? pw.pw_dir : "";
    return true;
}

std::string TrimHome(std::string home) {
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home.empty() ? "/" : home;
}

}  // namespace

InvokingUser GetInvokingUser() {
    InvokingUser user;
    uid_t uid = 0;
    if (ParseUid(std::getenv("PKEXEC_UID"), &uid) && LookUp(uid, &user)) {
        user.home = TrimHome(user.home);
        return user;
    }
    if (!LookUp(getuid(), &user)) {
        user.uid = getuid();
        user.gid = getgid();
        const char* home = std::getenv("HOME");
        user.home = home ? home : "/";
    }
    user.home = TrimHome(user.home);
    return user;
}

std::string ExpandTildeInPath(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    if (path.size() > 1 && path[1] != '/') return path;
    const std::string home = GetInvokingUser().home;
    if (path.size() <= 1) return home;
    // A home of "/" is dropped here so that "~/x" gives "/x" and not "//x".
    return (home == "/" ? std::string() : home) + path.substr(1);
}

AsInvokingUser::AsInvokingUser() : AsInvokingUser(GetInvokingUser()) {}

AsInvokingUser::AsInvokingUser(const InvokingUser& user) : FsIdentityScope(user.uid, user.gid) {}

bool AdoptInvokingUserGroups() {
    if (geteuid() != 0) return true;
    const InvokingUser user = GetInvokingUser();
    if (user.uid == 0) return true;
    if (!user.name.empty() && initgroups(user.name.c_str(), user.gid) == 0) return true;
    // No entry in the group database: the user's primary group alone.
    return setgroups(1, &user.gid) == 0;
}

}  // namespace kvplatform
