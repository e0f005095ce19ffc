// Stands in for pkexec where the tests need a root child of a user's process
// without polkit: installed by the test setuid root, executable by the test
// user's group only, it makes every identity root and runs the start probe
// (and nothing else) in place, with PKEXEC_UID set, as pkexec does.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    // "--check": whether it can become root here (a nosuid mount cannot).
    if (argc == 2 && std::strcmp(argv[1], "--check") == 0) return setresuid(0, 0, 0) == 0 ? 0 : 1;
    if (argc < 2 || std::strcmp(argv[1], KV_START_PROBE) != 0) {
        std::fprintf(stderr, "pkexec stand-in: runs %s only\n", KV_START_PROBE);
        return 127;
    }
    const std::string caller = std::to_string(getuid());
    if (setgroups(0, nullptr) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        std::perror("pkexec stand-in");
        return 127;
    }
    setenv("PKEXEC_UID", caller.c_str(), 1);
    execv(argv[1], argv + 1);
    std::perror("pkexec stand-in: execv");
    return 127;
}
