// The user on whose behalf the application runs. Started through pkexec the
// process is root and PKEXEC_UID names the user who asked; otherwise it is
// the real uid. "~" in the proposed save location, the folder chooser and the
// user defaults means that user's home folder, and files the application
// hands over (the dated save folders, the settings) are given to that user.
#pragma once

#include <sys/types.h>

#include <string>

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

// Gives `path` (not followed when it is a symbolic link) to the invoking
// user when the process runs as another user; nothing otherwise. Returns
// whether the path now belongs to that user.
bool HandToInvokingUser(const std::string& path);

}  // namespace kvplatform
