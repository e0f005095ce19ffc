/*
 * Holds the decisions that pages share around reading the device and saving; each page passes in
 * its own handler and its own way to open a sheet.
 */
#include "KVPageShared.h"

#include "KVAppState.h"
#include "KVController.h"
#include "KVDataHandler.h"

KVDataHandler* KVPageDataHandler(KVDataHandler* own) {
    return own ? own : KVController::sharedController()->dataHandlrObj();
}

bool KVSelectedDeviceAvailable(KVDataHandler* handler) {
    if (!handler || handler->selectedVoumePath().empty()) return false;
    // For a quick scan the bridge is not asked at all, so a selected path is enough.
    return handler->typeOfScan() == ScanTypeQuick || handler->isVolumeAvailable();
}

QString KVDeviceNotFoundTitle() { return QStringLiteral("Device not found or not selected for Scan. "); }

QString KVDeviceNotFoundMessage() { return QStringLiteral("Please select a volume for scan."); }

bool KVSaveFitsOrSay(KVDataHandler* handler, uint64_t total, const KVPageSheet& sheet) {
    // An exact fit is accepted: 100 bytes into 100 free bytes passes.
    if (total <= handler->getAvailableSpace()) return true;
    sheet(QStringLiteral("Insufficient memory"),
          QStringLiteral("Cannot save the files due to insufficient memory in the selected saving volume. Please "
                         "deselect some of the files or select different volume to save the files. "));
    return false;
}

bool KVEndSaveAndSay(KVDataHandler* handler, int saved, const KVPageSheet& sheet) {
    const QString message = QString::asprintf("%d file(s) saved.", saved);
    if (KVAppState::applicationStatus() != AppStatusDeviceLost) {
        // The status is idle before the sheet opens, so whatever the sheet callback triggers finds
        // the application idle.
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        sheet(QStringLiteral("Save Completed"), message);
        return false;
    }
    sheet(QStringLiteral("Device Disconnected"), message);
    if (handler) handler->setTheSelectedVolume(std::string());
    return true;
}
