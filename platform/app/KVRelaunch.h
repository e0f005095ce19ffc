// The program entry's relaunch with administrator rights. A start whose
// arguments are exactly the program, "-un" and the marker "rootKestrelvault"
// (what pkexec hands the program it runs) is the privileged instance and runs
// the application. Any other start runs /usr/bin/pkexec with the real
// executable (/proc/self/exe, never argv[0]), "-un" and the marker, waits for
// it while serving the child's user-side requests (KVLauncher.h), and exits 0
// whatever happened: a refused or cancelled authorisation ends the program
// without a window.
//
// The privileged instance takes nothing else from its caller that would
// change what it runs: no further argument is accepted (Qt's own options,
// such as -platformpluginpath, would load code from the caller's folders),
// the variables through which Qt and the libraries it loads would take code
// from a folder are removed (RootInstanceScrubbedVariables), the umask is
// 022 whatever the caller's was, and the instance ends when the parent that
// started it ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kvplatform {

extern const char* const kRootMarker;  // "rootKestrelvault"
extern const char* const kPkexecPath;  // "/usr/bin/pkexec"

// argc is 3, argv[1] is "-un" and argv[2] the marker.
bool IsPrivilegedStart(int argc, const char* const* argv);

// The environment variables the privileged instance removes at its start:
// each names a folder (or a file) from which Qt or a library it loads would
// load code: Qt's plug-in and QML import paths, GTK's and GIO's module paths
// (a platform theme loads them), and the OpenGL drivers' and vendors' paths
// (the xcb plug-in's GL integration loads them).
const std::vector<std::string>& RootInstanceScrubbedVariables();

// The start of the privileged instance, before anything else runs: the
// variables above removed, umask 022, the parent recorded
// (RecordStartingParent, KVLauncher.h), and the instance killed (SIGKILL)
// when that parent ends: PR_SET_PDEATHSIG, and a thread that waits on the
// parent's pidfd (the kernel drops the parent-death signal of a parent
// without the right to signal root, which the user's waiting parent is).
// Answers false when the parent had gone already (the instance was
// re-parented before the watch was set, or it has no parent): the instance
// then ends at once.
bool EnterRootInstance();

// The real executable (/proc/self/exe resolved); empty when unreadable.
std::string SelfExecutable();

// Starts `argv[0]` (an absolute path) with `argv`: the child's pid, or -1.
using Spawner = std::function<pid_t(const std::vector<std::string>& argv)>;
// Waits for `child` (serving requests meanwhile): its wait status.
using Waiter = std::function<int(pid_t child)>;

// The relaunch: spawns exactly {pkexec, executable, "-un", marker} and waits.
// Returns the exit status of the unprivileged parent: always 0.
int Relaunch(const std::string& executable, const Spawner& spawn, const Waiter& wait);
// The program entry: a privileged start enters the root instance
// (EnterRootInstance) and runs `runApplication`, answering its result (0
// without running it when the parent had gone); any other start is the
// relaunch of `executable` (answers 0).
int RunEntry(int argc, const char* const* argv, const std::string& executable, const Spawner& spawn,
             const Waiter& wait, const std::function<int()>& runApplication);
// The real spawner (posix_spawn, environment kept) and waiter (the launcher
// service on `listenFd`, then waitpid).
pid_t SpawnProcess(const std::vector<std::string>& argv);

// The program entry as the application runs it: RunEntry with the real
// spawner, which makes the launcher's listening socket before the child
// (so the child always finds it), and the launcher's service as the waiter
// (KVLauncher.h). `pkexec` stands in place of kPkexecPath when not empty
// (tests without polkit).
int RunProgram(int argc, const char* const* argv, const std::function<int()>& runApplication,
               const std::string& pkexec = std::string());

}  // namespace kvplatform
