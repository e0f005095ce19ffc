// The save job shared by the results page and the search page: the dated
// save folder, the marker file held while a save runs, and the loop that
// copies the checked entries one by one with its saved and failed counts.
// All of it, the copies the engine makes included, runs with the invoking
// user's file-system identity (KVInvokingUser.h), so every folder and file
// of a save is that user's from the start.
//
// The job is widget-free and knows nothing of the bridge: the page hands it
// the copy of one entry (the data handler's recover into the current save
// location) and the device-lost test (application status 5) as callbacks,
// and gets the counts back through callbacks that it may forward to the
// main thread. Run it on the save thread.
//
// Usage (a page's save thread):
//
//     KVSaveJobHooks hooks;
//     hooks.createFolders = [&](const std::string& p) { handler.checkAndCreateFolder(p); };
//     hooks.setSaveLocation = [&](const std::string& p) { handler.setSavingLocationPath(p); };
//     hooks.saveEntry = [&](size_t i) { return handler.saveOne(selection[i]); };  // saved?
//     hooks.deviceLost = [&] { return controller.applicationStatus() == 5; };
//     hooks.progress = [&](size_t done) { bar.setValue(done); };             // i + 1, then n
//     hooks.savedCount = [&](int saved) { mainWaiting(showSaved, saved); };  // optional
//     hooks.failedCount = [&](int failed) { mainWaiting(showFailed, failed); };
//     hooks.failure = [&](size_t i) { return whyTheCopyFailed(i); };       // optional
//     KVSaveJobOptions options;
//     options.holdMarker = true;                 // results page: ".00" while saving
//     KVSaveJobResult r = KVRunSaveJob(saveLocation, selection.size(), mbSaveInProgress, hooks, options);
//     mainWaiting(hideprogress, r.saved);
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

// The dated folder's name for the local time `when`: "%d%b%y_%H_%M_%S" then
// "_Recovered", month names in English (C locale) under any LANG; so 5 March
// 2007 at 14:03:09 gives "05Mar07_14_03_09_Recovered".
std::string KVDatedFolderName(std::time_t when);

// The full save folder: base + "/" + KVDatedFolderName(when).
std::string KVDatedFolderPath(const std::string& base, std::time_t when);

// The marker file's name inside the save folder.
extern const char* const kKVSaveMarkerName;  // ".00"

// Why a copy failed, as the page's copy knows it.
struct KVCopyFailure {
    // The copy ended on a read error of the medium after writing what it
    // read: that part is kept (a partial file) instead of being removed.
    bool readErrorOfMedium = false;
    // The reason in words ("No space left on device"); empty: none known.
    std::string reason;
};

struct KVSaveJobHooks {
    // Creates `path` with all missing parents (errors are silent: the copies
    // then fail on their own). Required.
    std::function<void(const std::string& path)> createFolders;
    // Points the data handler's save location at `path`. Required.
    std::function<void(const std::string& path)> setSaveLocation;
    // Copies entry i of the selection into the current save location; answers
    // whether it was saved (the controller's saved flag), and may set
    // `destination` to the path the copy was written to. Required.
    std::function<bool(size_t index, std::string& destination)> saveEntry;
    // Whether the device was lost (application status 5). Required.
    std::function<bool()> deviceLost;
    // The progress bar: i + 1 before entry i is copied, n at the end. Optional.
    std::function<void(size_t value)> progress;
    // The saved count after each saved file, the failed count after each
    // failed one. Optional (the search page shows neither).
    std::function<void(int saved)> savedCount;
    std::function<void(int failed)> failedCount;
    // Asked right after a failed copy of entry i, before anything of it is
    // removed. Optional (none: no reason, nothing kept).
    std::function<KVCopyFailure(size_t index)> failure;
};

struct KVSaveJobOptions {
    // Hold the marker ".00" (mode 0600) open in the save folder while saving.
    bool holdMarker = false;
    // Local time that names the folder; 0: the current time.
    std::time_t when = 0;
};

struct KVSaveJobResult {
    int saved = 0;
    int failed = 0;
    int partial = 0;            // failed copies kept with the part read before a read error
    std::string firstReason;    // the first known reason of a failure ("" when none failed)
    bool stopped = false;       // Stop Save ended the loop before the last entry
    bool deviceLost = false;    // the device was lost; the loop ended before the next entry
    std::string folder;         // the dated save folder
};

// Saves entries 0 .. count-1 in order: base is created, then the dated folder
// in it (one level; an existing one from a save in the same second is used
// as it is, a link there is refused and nothing is saved), the save location
// points at the folder while the loop runs and at base again afterwards. The
// loop goes on while the device is there and `inProgress` is true; Stop Save
// (inProgress := false) takes effect before the next entry, and the flag is
// set back to true when it ended the loop. A failed copy counts as failed,
// and whatever it left in a folder this job created is removed, so that no
// broken file remains beside the saved ones; except a copy that ended on a
// read error of the medium, whose part read (when not empty) is kept and
// counted as partial. At the end, the folders of the dated folder this job
// created that no file ended up in are removed, the dated folder too.
KVSaveJobResult KVRunSaveJob(const std::string& base, size_t count, std::atomic<bool>& inProgress,
                             const KVSaveJobHooks& hooks, const KVSaveJobOptions& options = {});
