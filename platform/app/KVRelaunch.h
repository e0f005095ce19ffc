// The program entry's relaunch with administrator rights. A start whose last
// argument is exactly the marker "rootKestrelvault" (with more than one
// argument) is the privileged instance and runs the application. Any other
// start runs /usr/bin/pkexec with the real executable (/proc/self/exe, never
// argv[0]), "-un" and the marker, waits for it while serving the child's
// user-side requests (KVLauncher.h), and exits 0 whatever happened: a refused
// or cancelled authorisation ends the program without a window.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kvplatform {

extern const char* const kRootMarker;  // "rootKestrelvault"
extern const char* const kPkexecPath;  // "/usr/bin/pkexec"

// argc > 1 and argv[argc-1] is the marker.
bool IsPrivilegedStart(int argc, const char* const* argv);

// The real executable (/proc/self/exe resolved); empty when unreadable.
std::string SelfExecutable();

// Starts `argv[0]` (an absolute path) with `argv`: the child's pid, or -1.
using Spawner = std::function<pid_t(const std::vector<std::string>& argv)>;
// Waits for `child` (serving requests meanwhile): its wait status.
using Waiter = std::function<int(pid_t child)>;

// The relaunch: spawns exactly {pkexec, executable, "-un", marker} and waits.
// Returns the exit status of the unprivileged parent: always 0.
int Relaunch(const std::string& executable, const Spawner& spawn, const Waiter& wait);
// The program entry: a privileged start runs `runApplication` and answers
// its result; any other start is the relaunch of `executable` (answers 0).
int RunEntry(int argc, const char* const* argv, const std::string& executable, const Spawner& spawn,
             const Waiter& wait, const std::function<int()>& runApplication);
// The real spawner (posix_spawn, environment kept) and waiter (the launcher
// service on `listenFd`, then waitpid).
pid_t SpawnProcess(const std::vector<std::string>& argv);

}  // namespace kvplatform
