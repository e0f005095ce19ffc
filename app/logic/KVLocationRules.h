// The save-location step's tests without widgets. A location is refused
// when it is empty, contains a backslash, has neither itself nor its parent
// folder, lies on the medium about to be scanned, or cannot be created; the
// first test that fails decides, and nothing on disk changes before the
// first four have passed.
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
    std::string path;            // the location as tested (a bare name under "/")
    std::string titleKey, messageKey;
    bool created = false;        // test 5 created the folder
};

// The text as a location: a text that does not begin with "/" becomes "/"
// joined with it; trailing "/" are dropped (except for "/" itself).
std::string NormaliseLocation(const std::string& text);

// Runs the five tests. `selectedVolume`: the data handler's selected volume
// (a mount path, or "disk" + N for scan type 3); empty: test 4 passes.
// `table`: the mounts (ReadMountTable()). Creates the folder (one level)
// when it passes tests 1 to 4 and does not exist.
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
