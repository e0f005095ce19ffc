/*
 * Holds the checks and messages that pages share around a save: is the device there, do the files
 * fit, and how did it end. Sheets are shown through a callback of the page.
 */
#include "KVPageShared.h"

#include "KVAppState.h"
#include "KVController.h"
#include "KVDataHandler.h"
#include "KVSaveJob.h"

KVDataHandler* KVPageDataHandler(KVDataHandler* own) {
    return own ? own : KVController::sharedController()->dataHandlrObj();
}

// A quick scan needs just a non-empty path; other types also ask the handler whether the volume is
// available.
bool KVSelectedDeviceAvailable(KVDataHandler* handler) {
    if (!handler || handler->selectedVoumePath().empty()) return false;
    return handler->typeOfScan() == ScanTypeQuick || handler->isVolumeAvailable();
}

QString KVDeviceNotFoundTitle() { return QStringLiteral("Device not found or not selected for Scan. "); }

QString KVDeviceNotFoundMessage() { return QStringLiteral("Please select a volume for scan."); }

bool KVSaveFitsOrSay(KVDataHandler* handler, uint64_t total, const KVPageSheet& sheet) {
    // An exact fit passes: 100 bytes into 100 free.
    if (total <= handler->getAvailableSpace()) return true;
    sheet(QStringLiteral("Insufficient memory"),
          QStringLiteral("Cannot save the files due to insufficient memory in the selected saving volume. Please "
                         "deselect some of the files or select different volume to save the files. "));
    return false;
}

// With 3 saved, 2 failed, 1 partial and the reason "Disk full", the lines are "3 file(s) saved.",
// "2 file(s) failed: Disk full." and the partial note starting with 1.
QString KVSaveEndMessage(const KVSaveJobResult& result) {
    QString message = QString::asprintf("%d file(s) saved.", result.saved);
    if (result.failed == 0) return message;
    message += QString::asprintf("\n%d file(s) failed", result.failed);
    message += result.firstReason.empty() ? QStringLiteral(".")
                                          : QStringLiteral(": ") + QString::fromStdString(result.firstReason);
    // A reason that already ends in a full stop gets no second one.
    if (!message.endsWith(QLatin1Char('.'))) message += QLatin1Char('.');
    if (result.partial > 0)
        message += QString::asprintf("\n%d of them could not be read to their end: the part read of each is kept "
                                     "as a partial file.",
                                     result.partial);
    return message;
}

// Returns true when the device was lost. That status is then left standing and the selected volume
// is cleared, so KVSelectedDeviceAvailable answers false until another is chosen.
bool KVEndSaveAndSay(KVDataHandler* handler, const KVSaveJobResult& result, const KVPageSheet& sheet) {
    KVController::withdrawLocalizedSheet("KV_SAVE_IN_PROGRESS");
    const QString message = KVSaveEndMessage(result);
    if (KVAppState::applicationStatus() != AppStatusDeviceLost) {
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        sheet(result.failed == 0 ? QStringLiteral("Save Completed") : QStringLiteral("Save Incomplete"), message);
        return false;
    }
    sheet(QStringLiteral("Device Disconnected"), message);
    if (handler) handler->setTheSelectedVolume(std::string());
    return true;
}
