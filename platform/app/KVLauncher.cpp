/*
 * Carries a few desktop actions from a privileged child to the parent that started it, over an
 * abstract Unix socket named after the parent's pid. The child sends one line and waits for a
 * one-character answer. The parent alternates between checking whether the child has ended and
 * accepting one connection at a time, and runs a program only for a request it recognises.
 * RecordStartingParent has to come before the first request, and CreateLauncherSocket before the
 * child can connect.
 */
#include "KVLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kvplatform {

namespace {

// The length covers just the bytes in use, because every byte counts in an abstract name, trailing
// zeros included. For pid 1234 the name has 17 characters, so the length is the offset of sun_path
// + 18. Binding and connecting both build the address here and so agree on it.
socklen_t SocketAddress(pid_t pid, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    const std::string name = "Kestrelvault-" + std::to_string(pid);
    std::memcpy(addr->sun_path + 1, name.data(), name.size());  // abstract: sun_path[0] is 0
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool PeerPid(int fd, pid_t* pid) {
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *pid = cred.pid;
    return true;
}

pid_t gStartingParent = 0;

bool SendRequest(const std::string& line) {
    const pid_t parent = gStartingParent;
    // 0 means nothing was recorded, and pid 1 is init, which is no launcher parent.
    if (parent <= 1) {
        std::fprintf(stderr, "Kestrelvault: not done (no waiting parent): %s\n", line.c_str());
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    const socklen_t len = SocketAddress(parent, &addr);
    bool ok = false;
    pid_t peer = 0;
    // The name alone proves nothing, since any process can bind an abstract name; the peer's pid
    // is compared before a byte is sent.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && PeerPid(fd, &peer) && peer == parent) {
        const std::string msg = line + "\n";
        // MSG_NOSIGNAL turns a parent that has gone away into a failed send instead of a SIGPIPE
        // that would end this process.
        ok = send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size());
        char answer = 0;
        // Blocks until the parent answers; a connection closed without an answer makes recv return
        // 0 and counts as a refusal.
        ok = ok && recv(fd, &answer, 1, 0) == 1 && answer == '1';
    }
    close(fd);
    if (!ok) std::fprintf(stderr, "Kestrelvault: not done (no waiting parent): %s\n", line.c_str());
    return ok;
}

// args[0] must be a full path, as posix_spawn does not search PATH. The argv pointers refer to the
// strings in args, which outlive the call.
void RunDetached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        std::fprintf(stderr, "Kestrelvault: could not start %s\n", argv[0]);
    posix_spawn_file_actions_destroy(&actions);
}

bool HasControl(const std::string& s) {
    // Read as unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and pass for
    // control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string FindOnPath(const char* name) {
    std::vector<std::string> dirs;
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty and relative PATH entries are skipped, so a program is never picked up from the
        // current folder.
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    dirs.push_back("/usr/bin");
    dirs.push_back("/usr/sbin");
    for (const auto& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        // A program: a regular file (a folder of that name is passed over).
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void Serve(int client) {
    std::string line;
    char buf[4096];
    // The size is checked before each read, so a line can pass 16384 bytes by less than one
    // buffer. Without a newline the request is answered '0'.
    while (line.find('\n') == std::string::npos && line.size() < 16384) {
        const ssize_t n = recv(client, buf, sizeof(buf), 0);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    bool done = false;
    const size_t nl = line.find('\n');
    if (nl != std::string::npos) {
        line.resize(nl);
        if (line.compare(0, 5, "open ") == 0 && IsAllowedOpenTarget(line.substr(5))) {
            const std::string opener = FindOnPath("xdg-open");
            if (!opener.empty()) {
                RunDetached({opener, line.substr(5)});
                done = true;
            }
        } else if (line == "disk") {
            const std::string tool = FindDiskUtility();
            if (!tool.empty()) {
                RunDetached({tool});
                done = true;
            }
        }
    }
    // '1' means that the request was allowed and a program for it was found; it says nothing of
    // how that program fared.
    const char answer = done ? '1' : '0';
    send(client, &answer, 1, MSG_NOSIGNAL);
}

}  // namespace

bool IsAllowedOpenTarget(const std::string& target) {
    if (target.empty() || HasControl(target)) return false;
    for (const char* scheme : {"http://", "https://", "mailto:"})
        if (target.compare(0, std::strlen(scheme), scheme) == 0) return target.size() > std::strlen(scheme);
    struct stat st;
    return target[0] == '/' && stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FindDiskUtility() {
    for (const char* name : {"gnome-disks", "partitionmanager", "gparted"}) {
        std::string found = FindOnPath(name);
        if (!found.empty()) return found;
    }
    return {};
}

void RecordStartingParent(pid_t parent) { gStartingParent = parent; }

pid_t StartingParent() { return gStartingParent; }

bool LaunchURL(const std::string& url) { return SendRequest("open " + url); }

bool LaunchDiskUtility() { return SendRequest("disk"); }

int CreateLauncherSocket() {
    // Non-blocking, so that a connection that vanishes between poll and accept4 cannot hold up the
    // wait for the child.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un addr;
    const socklen_t len = SocketAddress(getpid(), &addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ServeUntilChildExits(int listenFd, pid_t child) {
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        // Besides the child's end, an error such as ECHILD also stops the loop, as no status would
        // ever arrive; status is then still 0.
        if (r == child || (r < 0 && errno != EINTR)) break;
        if (listenFd < 0) {
            usleep(100000);
            continue;
        }
        pollfd pfd{listenFd, POLLIN, 0};
        // The 200 ms limit bounds how long the child's exit can go unnoticed while no request
        // comes in.
        if (poll(&pfd, 1, 200) <= 0) continue;
        const int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        pid_t peer = 0;
        // Only the child this process spawned may ask (pkexec execs in place,
        // so the privileged program keeps the spawned pid).
        if (PeerPid(client, &peer) && peer == child) {
            // The accepted socket does not inherit the non-blocking mode on Linux, so each recv
            // may wait; after 2 seconds without data it fails and Serve stops reading.
            timeval tv{2, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            Serve(client);
        }
        close(client);
    }
    return status;
}

}  // namespace kvplatform
