#include "KVRelaunch.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "KVLauncher.h"

extern char** environ;

namespace kvplatform {

const char* const kRootMarker = "rootKestrelvault";
const char* const kPkexecPath = "/usr/bin/pkexec";

bool IsPrivilegedStart(int argc, const char* const* argv) {
    return argc == 3 && argv && argv[1] && argv[2] && std::strcmp(argv[1], "-un") == 0 &&
           std::strcmp(argv[2], kRootMarker) == 0;
}

const std::vector<std::string>& RootInstanceScrubbedVariables() {
    static const std::vector<std::string> names = {
        // Qt: plug-in folders, generic plug-ins loaded at start, QML imports.
        "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS", "QML_IMPORT_PATH",
        "QML2_IMPORT_PATH",
        // GTK and GIO modules (a platform theme brings them in).
        "GTK_PATH", "GTK_MODULES", "GTK3_MODULES", "GTK_IM_MODULE_FILE", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",
        // OpenGL: Mesa's driver folder, the GL vendor library's configuration.
        "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES",
        "__GLX_VENDOR_LIBRARY_NAME", "VK_ICD_FILENAMES", "VK_LAYER_PATH",
    };
    return names;
}

namespace {

// Ends this process when `parent` ends: waits on the parent's pidfd (or,
// where the kernel has none, looks at the parent every 100 ms).
void WatchParent(pid_t parent, int pidfd) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    } else {
        while (getppid() == parent) usleep(100000);
    }
    kill(getpid(), SIGKILL);
}

}  // namespace

bool EnterRootInstance() {
    for (const std::string& name : RootInstanceScrubbedVariables()) unsetenv(name.c_str());
    // Folders and files this instance makes get the modes it asks for, not
    // wider ones from a caller's umask of 000.
    umask(022);
    // The parent is the waiting unprivileged instance (pkexec execs in
    // place). Should it end, this instance ends too: it is never re-parented
    // to a process that could take the parent's part.
    const pid_t parent = getppid();
    RecordStartingParent(parent);
    // The kernel sends the parent-death signal with the dying parent's
    // rights, so a user's parent cannot deliver it to this root process:
    // it serves where the parent is root. Whatever the parent, a thread
    // waits for the parent's end on its pidfd.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (pidfd < 0 && errno != ENOSYS) return false;
    // The parent may have gone before the signal was set or the pidfd was
    // opened (the pidfd may then name another process): the parent recorded
    // is then no longer the parent.
    if (parent <= 1 || getppid() != parent) {
        if (pidfd >= 0) close(pidfd);
        return false;
    }
    std::thread(WatchParent, parent, pidfd).detach();
    return true;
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
    if (IsPrivilegedStart(argc, argv)) return EnterRootInstance() ? runApplication() : 0;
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

int RunProgram(int argc, const char* const* argv, const std::function<int()>& runApplication,
               const std::string& pkexec) {
    int listenFd = -1;
    return RunEntry(
        argc, argv, SelfExecutable(),
        [&listenFd, &pkexec](const std::vector<std::string>& args) {
            listenFd = CreateLauncherSocket();
            std::vector<std::string> command = args;
            if (!pkexec.empty()) command[0] = pkexec;
            return SpawnProcess(command);
        },
        [&listenFd](pid_t child) { return ServeUntilChildExits(listenFd, child); }, runApplication);
}

}  // namespace kvplatform
