// User-side actions of the root instance: opening a web or mail link or a
// folder, and starting the disk utility, run as the invoking user by the
// unprivileged parent that waits for the relaunched child.
//
// The parent listens on the abstract Unix socket "\0Kestrelvault-<its pid>".
// The root child connects to the socket of the parent that started it (its
// pid recorded once at the start, RecordStartingParent; never getppid() at
// the call, which names whoever adopted the child after the parent ended).
// Each side checks the other with SO_PEERCRED: the child accepts only a
// server whose pid is the recorded parent's, the parent only a client whose
// pid is the child it spawned. A request is one line: "open <target>" or "disk". The parent runs only
// xdg-open on an http, https or mailto URL or on an existing folder, and the
// first found of gnome-disks, partitionmanager, gparted; nothing through a
// shell. Without a parent (tests, a root start with the marker) a request is
// logged and not done.
#pragma once

#include <sys/types.h>

#include <string>

namespace kvplatform {

// Child side: the parent that started this instance (EnterRootInstance,
// KVRelaunch.h, records it before any thread starts); 0 when none was
// recorded, and then no request is sent.
void RecordStartingParent(pid_t parent);
pid_t StartingParent();

// Child side (any thread): asks the waiting parent. Returns whether the
// parent accepted the request.
bool LaunchURL(const std::string& url);          // http, https, mailto; a folder path
bool LaunchDiskUtility();

// Which requests the parent honours (pure: used by the parent and by tests).
// An http, https or mailto URL without control characters, or the absolute
// path of an existing folder.
bool IsAllowedOpenTarget(const std::string& target);
// The disk utility to run: the first of gnome-disks, partitionmanager,
// gparted found on PATH (or in /usr/bin, /usr/sbin); empty when none.
std::string FindDiskUtility();

// Parent side. Creates the listening socket before the child is spawned
// (returns its descriptor, -1 on failure), then serves requests from
// `child` until it has exited; returns the child's wait status.
int CreateLauncherSocket();
int ServeUntilChildExits(int listenFd, pid_t child);

}  // namespace kvplatform
