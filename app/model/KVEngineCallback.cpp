// The engine callback: every message of every scan and of the erase, on the
// thread that called the bridge entry; the time-left estimate on the main
// thread.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "KVDataHandler.h"
#include "KVSystemLog.h"

namespace {

std::string Decimal(int64_t value) { return std::to_string(value); }

// The sectors counted so far after `by` more, held at the largest int: a
// volume or drive of more than 2^31 sectors (a size the medium gives) sends
// more steps than an int counts; its range arrives cut to that same largest
// int.
inline int32_t Advanced(int32_t current, int32_t by) {
    // The sum is taken in 64 bits because adding two large int32_t values directly could overflow.
    // For example, 2147483600 plus 256 gives 2147483856, which is held at 2147483647.
    const int64_t sum = int64_t(current) + int64_t(by);
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
}

// The identifiers in the order they are tried.
enum Identifier {
    kSetRange, kFinishedAdvScan, kFinishedScan, kQuickFat32, kQuickFat16, kQuickFat12, kBadSectorSetStep,
    kProgressStepUp, kSetStep, kNoOfFiles, kProgressMessage, kCheckFile, kDisconnected, kDataLoading,
    kUnknown,
};

// The first equal identifier acts; since they all differ, the step message
// (one per sector of a sector scan) is tried first, by its first byte.
inline bool IsStep(const char* identifier) {
    return identifier != nullptr && identifier[0] == 'Z' && std::strcmp(identifier, KV_MSG_SECTOR_SCAN_SET_STEP) == 0;
}

// Switching on the first byte leaves at most three string comparisons after the step test. A new
// identifier must therefore go under the case of its own first byte, otherwise it ends as
// kUnknown, as null and an empty identifier do.
Identifier Identify(const char* identifier) {
    if (identifier == nullptr) return kUnknown;
    if (IsStep(identifier)) return kSetStep;
    const auto is = [identifier](const char* name) { return std::strcmp(identifier, name) == 0; };
    switch (identifier[0]) {
    case 'Z':
        if (is(KV_MSG_SECTOR_SCAN_SET_RANGE)) return kSetRange;
        if (is(KV_MSG_PROGRESS_STEP_UP)) return kProgressStepUp;
        break;
    case 'B':
        if (is(KV_MSG_BAD_SECTOR_SET_STEP)) return kBadSectorSetStep;
        break;
    case 'f':
        if (is(KV_MSG_FINISHED_ADV_SCAN)) return kFinishedAdvScan;
        if (is(KV_MSG_FINISHED_SCAN)) return kFinishedScan;
        break;
    case 'Q':
        if (is(KV_MSG_QUICK_FAT32)) return kQuickFat32;
        if (is(KV_MSG_QUICK_FAT16)) return kQuickFat16;
        if (is(KV_MSG_QUICK_FAT12)) return kQuickFat12;
        break;
    case 'N':
        if (is(KV_MSG_NO_OF_FILES)) return kNoOfFiles;
        break;
    case 'P':
        if (is(KV_MSG_PROGRESS)) return kProgressMessage;
        break;
    case 'C':
        if (is(KV_MSG_CHECK_FILE)) return kCheckFile;
        break;
    case 'd':
        if (is(KV_MSG_DISCONNECTED)) return kDisconnected;
        if (is(KV_MSG_DATA_LOADING)) return kDataLoading;
        break;
    default:
        break;
    }
    return kUnknown;
}

}  // namespace

// Without a handler the message is dropped. A step passes on its value alone; text and data reach
// only HandleMessage.
void CallUserInterface(_Message1 message, _DataRecoverd* data) {
    KVDataHandler* handler = self_pointer;
    if (handler == nullptr) return;
    // A sector scan sends a step for every sector: it takes the short way.
    if (IsStep(message.identifier))
        handler->HandleStep(message.value);
    else
        handler->HandleMessage(message, data);
}

// Resetting the counter tells CalculateTimeRemaining that the engine is still sending. The value
// has two meanings: for sector and physical scans it is an amount to add, for every other type it
// is the position reached.
void KVDataHandler::HandleStep(int32_t value) {
    SetCallbackCounter(0);
    KVProgressIndicator* indicator = getIndicator();
    const int type = typeOfScan();
    if (type == ScanTypeSector || type == ScanTypePhysical) {
        double shown = 0.0;
        if (indicator != nullptr) shown = indicator->incrementBy(double(value));
        // The sector count is kept apart from the indicator, so the time estimate still advances
        // when there is no indicator.
        setCurrentSector(Advanced(currentSector(), value));
        if (KVTextField* field = positionField()) field->postNumber(int64_t(shown));
    } else {
        if (indicator != nullptr) indicator->setDoubleValue(double(value));
        if (type == ScanTypeQuick) {
            if (KVTextField* field = positionField()) field->postNumber(value);
        }
        setCurrentSector(value);
    }
}

void KVDataHandler::HandleMessage(const _Message1& message, _DataRecoverd* data) {
    KVProgressIndicator* indicator = getIndicator();
    const int32_t value = message.value;
    // The lambdas below take std::string, which must not be built from a null pointer, so missing
    // text becomes an empty string.
    const char* text = message.text ? message.text : "";
    const auto post = [](KVTextField* field, const std::string& shown) {
        if (field != nullptr) field->postText(shown);
    };
    const auto postNumber = [](KVTextField* field, int64_t number) {
        if (field != nullptr) field->postNumber(number);
    };
    const auto wait = [](KVTextField* field, const std::string& shown) {
        if (field != nullptr) field->setTextWaiting(shown);
    };
    const auto fillIndicator = [indicator] {
        if (indicator != nullptr) indicator->setDoubleValue(indicator->maxValue());
    };
    const auto indicatorNumber = [indicator] {
        return indicator != nullptr ? int64_t(indicator->doubleValue()) : int64_t(0);
    };

    switch (Identify(message.identifier)) {
    case kSetRange:
        if (indicator != nullptr) indicator->setRange(double(value));
        // The order matters: setCurrentSector may raise mUpdate, and fireTimer lowers it again, so
        // the reset to 0 does not pass for progress in the new range.
        setCurrentSector(0);
        kvplatform::RunOnMainThreadWaiting([this, value] { fireTimer(value); });
        break;
    case kFinishedAdvScan:
        fillIndicator();
        // Unlike the finishing messages below, this one leaves the timer and the time-left text
        // alone.
        RefillRecoveredList(value, data);
        mScanDelivered = true;
        break;
    case kFinishedScan:
    case kQuickFat32:
    case kQuickFat16:
    case kQuickFat12:
        fillIndicator();
        kvplatform::RunOnMainThreadWaiting([this] { invalidatetimer(); });
        RefillRecoveredList(value, data);
        // Set only once the new list is stored, because updateApplicationStatus takes this flag as
        // leave to show the list's size.
        mScanDelivered = true;
        break;
    case kBadSectorSetStep:
        // This message stands for a fixed 256 steps, whatever its value. Indicator and sector
        // count move by the same amount, and the position is read from the indicator only after it
        // has moved.
        if (indicator != nullptr) indicator->incrementBy(256.0);
        setCurrentSector(Advanced(currentSector(), 256));
        postNumber(positionField(), indicatorNumber());
        break;
    // Counts as a sign of life and moves the indicator, but leaves the current sector alone, so it
    // adds nothing to the time estimate.
    case kProgressStepUp:
        SetCallbackCounter(0);
        if (indicator != nullptr) indicator->incrementBy(double(value));
        break;
    // CallUserInterface already sends steps straight to HandleStep; this case gives a direct
    // caller of HandleMessage the same result.
    case kSetStep:
        HandleStep(value);
        break;
    case kNoOfFiles:
        wait(foundCountField(), Decimal(value));
        break;
    case kProgressMessage:
        if (typeOfScan() == ScanTypeNormal) {
            post(positionField(), text);
            break;
        }
        wait(itemField(), text);
        break;
    case kCheckFile:
        wait(itemField(), text);
        break;
    case kDisconnected:
        kvplatform::SystemLog("Disconnected");
        kvplatform::RunOnMainThreadWaiting([this] { updateApplicationStatus(); });
        break;
    case kDataLoading:
        kvplatform::SystemLog("data loading");
        break;
    case kUnknown:
        break;
    }
}

// The list is filled privately and then replaces the old one in a single atomic store, so a reader
// sees either the old list or the complete new one. A count of zero or less, or null data, stores
// an empty list.
void KVDataHandler::RefillRecoveredList(int32_t count, _DataRecoverd* data) {
    auto list = std::make_shared<RecoveredList>();
    const int type = typeOfScan();
    if (count > 0 && data != nullptr) {
        std::string base;
        if (type == ScanTypePhysical)
            base = selectedDriveModel();
        else
            base = selectedVoumePath();
        list->reserve(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            const void* record = data[i].record;
            const KVRecordView view = KVReadRecord(record, type);
            // Unreadable records are skipped, so the list can be shorter than count.
            if (!view.valid) continue;
            auto entry = std::make_shared<RecoveredFileEntry>();
            // No separator is added around directoryPath, so it has to bring its own:
            // "/media/usb", "/DCIM/" and "a.jpg" give "/media/usb/DCIM/a.jpg".
            entry->displayPath = view.hasDirectoryPath ? base + view.directoryPath + view.name : base + "/" + view.name;
            entry->size = view.size;
            // Only the pointer is kept, so the engine's record must stay valid for as long as the
            // entry's record is used.
            entry->record = record;
            list->push_back(std::move(entry));
        }
    }
    std::atomic_store(&mRecovered, RecoveredListPtr(std::move(list)));
}

// ---- Time left ------------------------------------------------------------------------------

void KVDataHandler::setCurrentSector(int n) {
    if (n != mCurrentSector.load(std::memory_order_relaxed)) {
        if (!mUpdate.load(std::memory_order_relaxed)) mUpdate.store(true, std::memory_order_relaxed);
        mCurrentSector.store(n, std::memory_order_relaxed);
    }
}

void KVDataHandler::fireTimer(int totalSteps) {
    mTotalNoSector.store(totalSteps);
    // Each range starts the count again: seconds of an earlier range must not
    // weigh on the next estimate.
    mTimeElapsed.store(0);
    mUpdate.store(false);
    // A timer that is already running carries on with the new total; it is not started twice.
    if (mTimerRecorded) return;
    mTimerRecorded = true;
    // CalculateTimeRemaining counts ticks as seconds, so this interval of 1000 ms and that
    // arithmetic must change together.
    mTimeCalculationTimer.Start(1000, [this] { CalculateTimeRemaining(); });
}

void KVDataHandler::CalculateTimeRemaining() {
    if (!mTimerRecorded) return;
    if (KVAppState::applicationStatus() == AppStatusWiping && mIS103OS) {
        // During a wipe each tick adds one and each step message resets to 0. Five silent ticks
        // bring the counter to 5, and the sixth declares the device lost. This stands before the
        // progress test below, which would return early in just that silence.
        if (mCallbackCounter.load() == 5) {
            invalidatetimer();
            KVAppState::setApplicationStatusTo(AppStatusDeviceLost);
            KVAppState::performWipeCompletion();
            return;
        }
        mCallbackCounter.fetch_add(1);
    }
    const int32_t current = mCurrentSector.load();
    // Also keeps the division below from dividing by zero. Ticks without progress return here and
    // are not added to the elapsed time.
    if (current == 0 || !mUpdate.load()) return;
    const int32_t elapsed = mTimeElapsed.fetch_add(1) + 1;
    mUpdate.store(false);
    const int64_t left = int64_t(mTotalNoSector.load()) - int64_t(current);
    // Assumes the remaining steps go at the average pace so far: with 1000 steps in total, 250
    // done and 10 counted seconds, 750 * 10 / 250 gives 30 seconds.
    const int64_t remaining = left * int64_t(elapsed) / int64_t(current);
    if (KVTextField* field = timeLeftField()) field->setText(QString::fromStdString(FormatTimeLeft(remaining)));
    // At the end of the range the timer stops but the last text stays; a later fireTimer can start
    // it again.
    if (left <= 0) {
        mTimeCalculationTimer.Stop();
        mTimerRecorded = false;
    }
}

// May be called when no timer runs: the text is blanked either way, and only a recorded timer is
// stopped.
void KVDataHandler::invalidatetimer() {
    if (KVTextField* field = timeLeftField()) field->setText(QStringLiteral(" "));
    if (mTimerRecorded) {
        mTimeCalculationTimer.Stop();
        mTimerRecorded = false;
    }
}

bool KVDataHandler::timerRunning() const { return mTimerRecorded; }

void KVDataHandler::updateApplicationStatus() {
    // What the scan handed over before the device went stays listed; a scan
    // that handed nothing over found nothing.
    if (KVTextField* field = foundCountField())
        field->setText(mScanDelivered ? QString::number(recoveredArray()->size()) : QStringLiteral("0"));
    invalidatetimer();
    KVAppState::setApplicationStatusTo(AppStatusDeviceLost);
}

std::string KVDataHandler::FormatTimeLeft(int64_t seconds) {
    // The position can pass the total, which makes the estimate negative; it is shown as zero.
    if (seconds < 0) seconds = 0;
    char text[48];
    // Hours are not wrapped into days and may take more than two digits: 3725 gives "01:02:05",
    // 360000 gives "100:00:00". Even the largest int64_t fits the buffer.
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
    return text;
}
