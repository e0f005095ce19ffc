// The application status and the saved flag, shared by every page, the data
// handler and the workers. Both are atomics: workers write them (a lost
// device, the result of a recover call) while the main thread reads them.
// The shared controller's setApplicationStatusTo/applicationStatus and
// setFileSavedOrNot/isFileSaved forward here.
#pragma once

#include <functional>

enum KVApplicationStatus : int {
    AppStatusIdle = 0,
    AppStatusScanning = 1,
    AppStatusSaving = 2,
    AppStatusSearching = 3,  // nothing sets it; the quit rules still know it
    AppStatusWiping = 4,
    AppStatusDeviceLost = 5,
};

namespace KVAppState {

void setApplicationStatusTo(int status);
int applicationStatus();

void setFileSavedOrNot(bool saved);
bool isFileSaved();

// The erase watchdog's completion (the shared controller's
// performWipeCompletion); none by default. Runs on the main thread.
void setWipeCompletionHandler(std::function<void()> handler);
void performWipeCompletion();

}  // namespace KVAppState
