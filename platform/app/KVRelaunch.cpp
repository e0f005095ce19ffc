#include "KVRelaunch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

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
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The parent may have gone between the two calls: then the signal never
    // comes, and the parent recorded is no longer the parent.
    return parent > 1 && getppid() == parent;
}

std::string SelfExecutable() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

int Relaunch(const std::string& executable, const Spawner& spawn, const Waiter& wait) {
    if (executable.empty()) return 0;
    const pid_t child = spawn({kPkexecPath, executable, "-un", kRootMarker});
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

}  // namespace kvplatform
