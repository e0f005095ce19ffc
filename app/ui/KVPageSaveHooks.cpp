#include "KVPageSaveHooks.h"

#include <unistd.h>

#include "KVAppState.h"
#include "KVDataHandler.h"
#include "KVInvokingUser.h"

KVSaveJobHooks KVDataHandlerSaveHooks(KVDataHandler* handler, const std::vector<RecoveredEntryPtr>& entries) {
    KVSaveJobHooks hooks;
    hooks.createFolders = [handler](const std::string& path) { handler->checkAndCreateFolder(path); };
    hooks.setSaveLocation = [handler](const std::string& path) { handler->setSavingLocationPath(path); };
    hooks.saveEntry = [handler, &entries](size_t i, std::string& destination) {
        destination = handler->saveTheFileInLocationWithData(entries[i]->record);
        return KVAppState::isFileSaved();
    };
    hooks.deviceLost = [] { return KVAppState::applicationStatus() == AppStatusDeviceLost; };
    hooks.failure = [handler](size_t) {
        const KVDataHandler::SaveOutcome outcome = handler->lastSaveOutcome();
        return KVCopyFailure{KVDataHandler::isMediumReadError(outcome), KVDataHandler::saveFailureReason(outcome)};
    };
    return hooks;
}

void KVSetSaveOwner(KVSaveJobOptions& options) {
    if (geteuid() != 0) return;
    const kvplatform::InvokingUser user = kvplatform::GetInvokingUser();
    if (user.uid == 0) return;
    options.ownerUid = user.uid;
    options.ownerGid = user.gid;
}
