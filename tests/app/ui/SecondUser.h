// A real second user for the tests of the file work done on a user's behalf:
// made with useradd for the test, removed with userdel afterwards; commands
// run as that user through runuser (the attacker's side), in the background
// in a process group of their own so that the test can end them. A canary
// tree of root's (a root-only file and a folder) is recorded before and
// compared after: nothing in it may change.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace kvtest {

inline std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class SecondUser {
public:
    // Empty why() when the user exists; else why the machine cannot make one.
    SecondUser() {
        if (geteuid() != 0) {
            why_ = "needs root to add a user";
            return;
        }
        if (access("/usr/sbin/useradd", X_OK) != 0 || access("/usr/sbin/userdel", X_OK) != 0 ||
            access("/usr/sbin/runuser", X_OK) != 0) {
            why_ = "useradd, userdel or runuser missing";
            return;
        }
        name_ = "kvatk" + std::to_string(getpid() % 1000000);
        // A home that is never made (nothing to remove with the user).
        if (std::system(("/usr/sbin/useradd -M -U -s /bin/sh -d /nonexistent-" + name_ + " " + name_ + " >/dev/null 2>&1").c_str()) != 0) {
            why_ = "useradd failed";
            name_.clear();
            return;
        }
        const passwd* pw = getpwnam(name_.c_str());
        if (!pw) {
            why_ = "the new user has no entry";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    ~SecondUser() {
        // Forced: a thread of the test may still hold the user's file-system
        // identity (the chooser's listing thread lives with its dialog).
        if (!name_.empty()) std::system(("/usr/sbin/userdel -f " + name_ + " >/dev/null 2>&1").c_str());
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    const std::string& why() const { return why_; }
    bool ok() const { return why_.empty(); }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Runs `script` (sh) as the user and waits; its exit status.
    int Run(const std::string& script) const {
        const int status = std::system(("/usr/sbin/runuser -u " + name_ + " -- /bin/sh -c " + ShellQuote(script)).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts `script` (bash) as the user in the background; answers its pid.
    pid_t Start(const std::string& script) const {
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execl("/usr/sbin/runuser", "runuser", "-u", name_.c_str(), "--", "/bin/bash", "-c", script.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid);
        return pid;
    }
    // Ends a background script started above and everything it started.
    static void Stop(pid_t pid) {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

private:
    std::string why_, name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// A scratch folder that other users may pass through (0755), removed with
// everything in it when the test leaves, also on an early return; a
// read-only bind mount made in it is unmounted first.
class OpenScratch {
public:
    explicit OpenScratch(const char* prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(&tmpl[0])) {
            path_ = tmpl;
            chmod(path_.c_str(), 0755);
        }
    }
    ~OpenScratch() {
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        if (!path_.empty()) std::system(("rm -rf " + ShellQuote(path_)).c_str());
    }
    OpenScratch(const OpenScratch&) = delete;
    OpenScratch& operator=(const OpenScratch&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // `folder` (inside) bound read-only onto itself; false when the machine
    // does not allow it.
    bool MountReadOnly(const std::string& folder) {
        if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        mounted_ = folder;
        return mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string path_, mounted_;
};

// Waits up to `seconds` for `path` to exist (lstat).
inline bool WaitForPath(const std::string& path, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat st;
    while (lstat(path.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits up to `seconds` for `file` to contain `text`.
inline bool WaitForText(const std::string& file, const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::ifstream in(file);
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Every entry below `root` (links not followed): its owner, mode, and its
// content or link target.
inline std::map<std::string, std::string> TreeSnapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    struct stat st;
    if (lstat(root.c_str(), &st) != 0) return out;
    std::ostringstream line;
    line << st.st_uid << ":" << st.st_gid << " " << std::oct << (st.st_mode & 0170777);
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(root);
        line << " " << in.rdbuf();
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(root.c_str(), target, sizeof target);
        line << " -> " << std::string(target, n > 0 ? size_t(n) : 0);
    }
    out[root] = line.str();
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(root.c_str())) {
            while (dirent* e = readdir(dir)) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                for (auto& [path, text] : TreeSnapshot(root + "/" + name)) out[path] = text;
            }
            closedir(dir);
        }
    }
    return out;
}

// The entries that differ between two snapshots (the first few), "" when none.
inline std::string TreeChanges(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
    std::string out;
    int shown = 0;
    auto note = [&](const std::string& path, const std::string& was, const std::string& is) {
        if (++shown <= 5) out += path + ": [" + was + "] -> [" + is + "]\n";
    };
    for (const auto& [path, text] : before) {
        const auto found = after.find(path);
        if (found == after.end()) note(path, text, "gone");
        else if (found->second != text) note(path, text, found->second);
    }
    for (const auto& [path, text] : after)
        if (!before.count(path)) note(path, "none", text);
    if (shown > 5) out += std::to_string(shown - 5) + " more\n";
    return out;
}

}  // namespace kvtest
