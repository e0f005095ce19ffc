/*
 * Decides from the last argument whether this process runs the application or starts an elevated
 * copy of itself and waits for it. RunEntry makes the choice; the child that Relaunch starts comes
 * back through RunEntry with the marker last and so takes the other branch. Spawning, waiting and
 * the application itself are passed in as functions, so the choice can be exercised without
 * pkexec.
 */
#include "KVRelaunch.h"

#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstring>

extern char** environ;

namespace kvplatform {

const char* const kRootMarker = "rootKestrelvault";
const char* const kPkexecPath = "/usr/bin/pkexec";

bool IsPrivilegedStart(int argc, const char* const* argv) {
    return argc > 1 && argv && argv[argc - 1] && std::strcmp(argv[argc - 1], kRootMarker) == 0;
}

std::string SelfExecutable() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the text is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

int Relaunch(const std::string& executable, const Spawner& spawn, const Waiter& wait) {
    if (executable.empty()) return 0;
    const pid_t child = spawn({kPkexecPath, executable, "-un", kRootMarker});
    // A failed spawn gives -1, which waitpid would take to mean any child, so wait is skipped.
    if (child > 0) wait(child);
    return 0;
}

int RunEntry(int argc, const char* const* argv, const std::string& executable, const Spawner& spawn,
             const Waiter& wait, const std::function<int()>& runApplication) {
    if (IsPrivilegedStart(argc, argv)) return runApplication();
    return Relaunch(executable, spawn, wait);
}

pid_t SpawnProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace kvplatform
