// The user on whose behalf the application runs. Started through pkexec the
// process is root and PKEXEC_UID names the user who asked; otherwise it is
// the real uid. "~" in the proposed save location, the folder chooser and the
// user defaults means that user's home folder.
//
// Every file operation at a path that user can influence (the settings, the
// save location's tests and the folder they make, the dated save folder and
// everything saved in it, the marker, the preview folder and its copies, the
// folder chooser) runs inside AsInvokingUser, on the thread that does it: the
// thread's file-system identity is the user's (setfsuid/setfsgid, the user's
// groups set for the whole process at start), so the kernel checks every
// step as it would for the user. A link planted in any of those paths, or
// swapped in while a save or a preview runs, reaches only what the user could
// reach anyway, and what is created is the user's from the start: nothing is
// handed over afterwards. The opens of the medium, the drive and the erase's
// device stay root's (kvplatform::ProcessFsIdentity in the engine and the
// bridge).
//
// Why the thread's identity rather than descriptors opened by the waiting
// parent: the copies are created by the engine inside the plug-ins, by path,
// on the save thread, thousands per save; handing each over from the parent
// would cost a round trip per file and a new interface through the bridge
// and both plug-ins, and the chooser's listing (Qt's own file-information
// thread) cannot be fed descriptors at all. A thread started inside the
// scope keeps the identity, which is how the chooser's listing runs as the
// user.
#pragma once

#include <sys/types.h>

#include <string>

#include "KVPlatform.h"

namespace kvplatform {

struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;  // without a trailing "/"; "/" for a user whose home is the root
};

// PKEXEC_UID when it is a plain decimal uid of an existing user, else the
// real uid. The home comes from the password database (HOME for the real
// user when the database has no entry).
InvokingUser GetInvokingUser();

// "~" and "~/..." expanded with the invoking user's home; any other text
// (including "~name") unchanged.
std::string ExpandTildeInPath(const std::string& path);

// The invoking user's file-system identity on the calling thread for the
// scope's life (nothing changes when the process is not root, or the user is
// root). Nests; a ProcessFsIdentity inside it is root's again.
class AsInvokingUser : public FsIdentityScope {
public:
    AsInvokingUser();
    explicit AsInvokingUser(const InvokingUser& user);
};

// The privileged instance, at start before any thread: the process's
// supplementary groups become the invoking user's (initgroups), so that a
// scope above is checked with the user's groups. Root's own opens are not
// changed by them. Answers false when the groups could not be set.
bool AdoptInvokingUserGroups();

}  // namespace kvplatform
