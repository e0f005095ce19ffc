// The attacker's side of the parent-death case, run as the second user: a
// child subreaper (so that the root instance is re-parented to it when its
// parent ends) that listens on the socket name of its own pid, as the
// waiting parent does. It starts the waiting parent (its arguments), waits
// for the root instance to report (KV_PROBE_OUT), kills the parent, and for
// 3 s answers yes to every request and reaps what it adopted, writing
// "parent <pid>", "request from <pid>" and "reaped <pid> <status>" to the
// file given first.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::ofstream log(argv[1], std::ios::app);
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 3;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "Kestrelvault-" + std::to_string(getpid());
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 8) != 0) return 4;

    pid_t parent = 0;
    if (posix_spawn(&parent, argv[2], nullptr, nullptr, argv + 2, environ) != 0) return 5;
    log << "parent " << parent << std::endl;
    const char* out = std::getenv("KV_PROBE_OUT");
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(out ? out : "");
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("root ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        for (pid_t child; (child = waitpid(-1, &status, WNOHANG)) > 0;)
            log << "reaped " << child << " " << status << std::endl;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ucred cred{};
        socklen_t credLen = sizeof cred;
        getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &credLen);
        log << "request from " << cred.pid << std::endl;
        char buf[256];
        (void)!recv(client, buf, sizeof buf, MSG_DONTWAIT);
        (void)!send(client, "1", 1, MSG_NOSIGNAL);
        close(client);
    }
    return 0;
}
