// What the data handler answers in a page's save job (KVSaveJob.h): the
// folders, the save location, the copy of one entry with its saved flag and
// the device-lost test. Shared by the results page and the search page.
#pragma once

#include <vector>

#include "KVSaveJob.h"
#include "RecoveredFileEntry.h"

class KVDataHandler;

// The hooks createFolders, setSaveLocation, saveEntry (entry i of `entries`
// copied into the current save location), deviceLost (application status
// 5) and failure (the last copy's reason, and whether it ended on a read
// error of the medium). `entries` must outlive the job.
KVSaveJobHooks KVDataHandlerSaveHooks(KVDataHandler* handler, const std::vector<RecoveredEntryPtr>& entries);
