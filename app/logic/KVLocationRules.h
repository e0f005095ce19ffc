// The save-location step's tests without widgets. A location is refused
// when it is empty, contains a backslash, has neither itself nor its parent
// folder, lies on the medium about to be scanned, or cannot be used by the
// invoking user (it or the folder it would be made in is a file, lies on a
// read-only file system, or does not let the user add to it; or the folder
// cannot be made); the first test that fails decides, and nothing on disk
// changes before all of them have passed. The tests run, and the folder is
// made, with the invoking user's file-system identity (KVInvokingUser.h).
//
// "On the medium" is decided by text and by device: the location's text
// equals the volume's mount path or begins with it (a plain character
// prefix, so "/media/CARD2" is refused for "/media/CARD"), or the nearest
// existing folder of the location lies on the scanned volume's own device
// (for a volume scan: another partition of its drive is fine) or on any
// volume of the scanned drive (a whole-drive scan), whatever path reaches it
// (a symbolic link, a bind mount, a second mount of the device).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KVMountTable.h"

namespace kvrules {

struct LocationVerdict {
    bool accepted = false;
    int failedTest = 0;          // 1 to 5; 0 when accepted
    // The sheet's keys: test 5 says why the user cannot use the location
    // ("Location_is_file_expln", "Location_read_only_expln",
    // "Location_not_writable_expln", else "Enter_invalid_path_expln").
    std::string path;            // the location as tested (a bare name under "/")
    std::string titleKey, messageKey;
    bool created = false;        // test 5 created the folder
};

// The text as a location: a text that does not begin with "/" becomes "/"
// joined with it; trailing "/" are dropped (except for "/" itself).
std::string NormaliseLocation(const std::string& text);

// Runs the five tests. `selectedVolume`: the data handler's selected volume
// (a mount path, or "disk" + N for scan type 3); empty: test 4 passes.
// `table`: the mounts (ReadMountTable()). Creates the folder (one level, as
// the invoking user) when it does not exist and its parent lets the user
// add to it.
LocationVerdict ValidateSaveLocation(const std::string& text, const std::string& selectedVolume, int scanType,
                                     const std::vector<MountEntry>& table);

// Test 4 alone: `path` (normalised) lies on the medium.
bool LiesOnScannedMedium(const std::string& path, const std::string& selectedVolume, int scanType,
                         const std::vector<MountEntry>& table);

// The location the step proposes: the stored one, else "~/RecoveredFiles/"
// with "~" the invoking user's home.
std::string ProposedLocation(const std::optional<std::string>& stored);
// Whether an accepted location is stored: unless a value is stored and it
// equals the selected volume's path.
bool ShouldStoreLocation(const std::optional<std::string>& stored, const std::string& selectedVolume);

}  // namespace kvrules
