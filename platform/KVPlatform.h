// The small platform layer that stands in for the desktop platform's
// services: critical regions, the clock, bundle folders and process set-up.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <mutex>
#include <string>

namespace kvplatform {

// A critical region: a mutex entered without a time limit.
class CriticalRegion {
public:
    void Enter() { m_mutex.lock(); }
    void Exit() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Seconds since the epoch and their local calendar date (tzset, localtime_r).
std::time_t GetDateTime();
void LongSecondsToDate(std::time_t seconds, struct tm* out);

// Keeps descriptors 0 to 2 open (on /dev/null when the process has none), so
// that no source is ever descriptor 0, which the raw layer reads as "not open".
void EnsureStandardDescriptors();

// The main bundle folder ("Kestrelvault.app"): from the environment variable
// KV_MAIN_BUNDLE when set, else three levels above /proc/self/exe
// (Kestrelvault.app/Contents/MacOS/Kestrelvault).
std::string MainBundlePath();

// The calling thread's file-system identity (Linux fsuid and fsgid) set to
// uid:gid for the scope's life, then set back to what it was. The kernel
// checks every file operation of this thread against that identity (links
// followed, permissions, the owner of what it creates), while the effective
// uid, and with it every other right of the process, stays. It is per
// thread: a scope on one thread leaves the others as they are, and a thread
// started inside a scope inherits the identity for its whole life.
//
// The privileged instance uses it in two directions: the user's own file
// work runs inside AsInvokingUser (platform/app/KVInvokingUser.h), and the
// opens of a medium, a drive or the erase's device run inside
// ProcessFsIdentity, so that they stay root's on a thread that works for the
// user. A process that is not root changes nothing (it is the user already).
class FsIdentityScope {
public:
    // `gid` kKeepGroup: the thread's group stays. `mustTake`: the process
    // aborts when the identity could not be taken (the user's work must
    // never go on as root).
    static constexpr gid_t kKeepGroup = static_cast<gid_t>(-1);
    FsIdentityScope(uid_t uid, gid_t gid, bool mustTake = true);
    ~FsIdentityScope();
    FsIdentityScope(const FsIdentityScope&) = delete;
    FsIdentityScope& operator=(const FsIdentityScope&) = delete;

private:
    uid_t m_previousUid = 0;
    gid_t m_previousGid = 0;
    bool m_changed = false, m_keepGroup = false;
};

// The process's own identity (root in the privileged instance): for opening
// a medium, a drive or the erase's device, whatever scope the thread is in.
class ProcessFsIdentity : public FsIdentityScope {
public:
    ProcessFsIdentity();
};

// The calling thread's current file-system uid and gid.
uid_t CurrentFsUid();
gid_t CurrentFsGid();

}  // namespace kvplatform
