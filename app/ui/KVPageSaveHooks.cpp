/*
 * Binds a page's save job to the data handler through lambdas. They keep the bare handler pointer
 * and a reference to the entries, so both must stay alive while the hooks are used.
 */
#include "KVPageSaveHooks.h"

#include "KVAppState.h"
#include "KVDataHandler.h"

KVSaveJobHooks KVDataHandlerSaveHooks(KVDataHandler* handler, const std::vector<RecoveredEntryPtr>& entries) {
    KVSaveJobHooks hooks;
    hooks.createFolders = [handler](const std::string& path) { handler->checkAndCreateFolder(path); };
    hooks.setSaveLocation = [handler](const std::string& path) { handler->setSavingLocationPath(path); };
    hooks.saveEntry = [handler, &entries](size_t i, std::string& destination) {
        destination = handler->saveTheFileInLocationWithData(entries[i]->record);
        // The flag is application-wide, so it is read right after the copy it describes.
        return KVAppState::isFileSaved();
    };
    hooks.deviceLost = [] { return KVAppState::applicationStatus() == AppStatusDeviceLost; };
    // The index is ignored: the handler knows just its last outcome, so ask before the next copy.
    hooks.failure = [handler](size_t) {
        const KVDataHandler::SaveOutcome outcome = handler->lastSaveOutcome();
        return KVCopyFailure{KVDataHandler::isMediumReadError(outcome), KVDataHandler::saveFailureReason(outcome)};
    };
    return hooks;
}
