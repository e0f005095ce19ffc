/*
 * Holds the process-wide status, saved flag and wipe completion. The two values are separate
 * atomics, so reading both gives no joint snapshot, while the handler needs a mutex.
 */
#include "KVAppState.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace KVAppState {
namespace {
std::atomic<int> gStatus{AppStatusIdle};
std::atomic<bool> gSaved{false};
std::mutex gHandlerLock;
std::function<void()> gWipeCompletion;
}  // namespace

void setApplicationStatusTo(int status) { gStatus.store(status); }
int applicationStatus() { return gStatus.load(); }
void setFileSavedOrNot(bool saved) { gSaved.store(saved); }
bool isFileSaved() { return gSaved.load(); }

void setWipeCompletionHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(gHandlerLock);
    gWipeCompletion = std::move(handler);
}

void performWipeCompletion() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(gHandlerLock);
        // Copied so that it runs unlocked: a handler may then call setWipeCompletionHandler
        // without deadlock.
        handler = gWipeCompletion;
    }
    if (handler) handler();
}

}  // namespace KVAppState
