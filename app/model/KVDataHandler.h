// KVDataHandler: the application's engine-facing model. One instance lives
// for the whole process, created on the main thread (the engine callback
// reaches it through `self_pointer`). It turns the bridge's volume and drive
// lists into rows, holds the selection, the scan type and the save location,
// runs scans, pause, resume and stop, the erase, both recover operations,
// and owns the recovered list and the progress state of the engine callback
// (CallUserInterface, KVEngineCallback.cpp).
//
// Threads: performScan runs on the scan thread, wipeTheSelectedDriveWithName
// on the erase thread, saveTheFileInLocationWithData on the save thread (and
// the preview copy on a worker); everything else on the main thread. The
// selection and the save location may be read from workers (a copy is taken
// under a lock); the counters, the scan type and the progress objects are
// atomics. A worker's "main, waiting" hand-over needs the main thread to run
// its event loop, never to block on that worker.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KVAppState.h"
#include "KVBridgeInterface.h"
#include "KVProgress.h"
#include "KVRecords.h"
#include "KVRepeatingTimer.h"
#include "RecoveredFileEntry.h"

// One row per _driveInfo of a VolumeList, in list order. The old nine-element
// row: "Ready", mount path (index 1), file-system name (index 2), "-",
// sectors per block, bytes per block, free blocks, available bytes, capacity.
struct KVVolumeRow {
    std::string status = "Ready";
    std::string mountPath;
    std::string fileSystemName;
    std::string dash = "-";
    int32_t sectorsPerBlock = 0;
    int32_t bytesPerBlock = 0;
    int64_t freeBlocks = 0;
    uint64_t availableBytes = 0;
    uint64_t capacity = 0;
    // Not 0: a FUSE mount that this user (uid; 0xFFFFFFFF unknown) made, not
    // root: the device its source names is not trusted. Shown greyed with
    // the reason (kvrules::UnavailableReason), never scanned nor erased.
    uint32_t untrustedOwner = 0;
    std::string deviceNode;  // the source the mount table names
};

// One row per PysicalDrive of a DriveList: "Ready", BSD name (index 1,
// "disk" + N), drive type text (index 2), "-", sector count (index 4), model.
struct KVDriveRow {
    std::string status = "Ready";
    std::string bsdName;
    std::string driveType;
    std::string dash = "-";
    int64_t sectorCount = 0;
    std::string model;
};

// The engine callback handed to every scan and the erase.
void CallUserInterface(_Message1 message, _DataRecoverd* data);

class KVDataHandler;
namespace kvdest {
struct Destination;
}
// The one data handler, set when it is created (cleared when it goes).
extern KVDataHandler* self_pointer;

class KVDataHandler : public QObject {
    Q_OBJECT
public:
    // Main thread, after the QCoreApplication exists.
    explicit KVDataHandler(QObject* parent = nullptr);
    ~KVDataHandler() override;

    // ---- Lists and selection (main thread) ------------------------------------------------
    // A fresh volume listing: the rows, or null when the bridge reports a
    // failure (count -1; the previous rows stay).
    const std::vector<KVVolumeRow>* getRefreshedVolumeLists();
    // A fresh drive listing: the rows, or null on failure.
    const std::vector<KVDriveRow>* getAllDriveLists();
    // Rebuild the rows from a list (a count below 0 or a null list gives no
    // rows; null items are skipped).
    void getVolumeDetails(const VolumeList* list);
    void getDriveDetails(const DriveList* list);
    const std::vector<KVVolumeRow>& volumeRows() const { return mVolumesList; }
    const std::vector<KVDriveRow>& driveRows() const { return mPhysicalList; }

    // The selected volume's mount path as selected, or the selected drive's
    // BSD name (scan type 3). Empty: none.
    void setTheSelectedVolume(const std::string& path);
    std::string selectedVoumePath() const;
    void setTheSelectedDriveModel(const std::string& model);
    std::string selectedDriveModel() const;
    void setTypeOfScanTo(int type) { mTypeOfScan.store(type); }
    int typeOfScan() const { return mTypeOfScan.load(std::memory_order_relaxed); }
    // Read at each call: a save thread points it at its dated folder first.
    void setSavingLocationPath(const std::string& path);
    std::string savingLocationPath() const;
    std::string driveType() const;
    // drive type := file-system name of volume row i (out of range: unchanged).
    void setDriveTypeForIndex(int index);
    // Remembers drive row i as the selected drive; drive type := its type
    // text (out of range: remembered, drive type unchanged).
    void setSelectedIndex(int index);
    int selectedIndex() const { return mSelectedindxForPhysical.load(); }

    // The published recovered list (never null); entries of the scan type
    // that was selected when the list was built.
    RecoveredListPtr recoveredArray() const;
    int totoalRecoveredFiles() const;

    // The selected volume (type 3: drive) is in a fresh listing, by exact
    // text; a failed listing answers false.
    bool isVolumeAvailable();
    // Free bytes of the file system the save location is on: what statvfs
    // reports (blocks free to the user) for its nearest existing folder,
    // whatever the volume list holds (a tmpfs or a FUSE mount of a user is
    // not listed). 0 when no location is set or nothing answers.
    uint64_t getAvailableSpace();

    // The file-system kind for KV_RecoverDeletedFiles from the drive type:
    // "FAT12" 1, "FAT16" 2, "FAT32" 3, "HFS" and "HFS+" 5, else 0 (whole,
    // case-sensitive comparison). The argument is not used.
    uint16_t fileSystemType(const char* unused = nullptr) const;

    // ---- Work --------------------------------------------------------------------------------
    // Scan thread: runs the selected scan and returns when it has ended, with
    // the bridge's result (0 for a scan that ran to its end or was stopped).
    // The objects (any may be null) receive the progress; they live on the
    // main thread and must outlive the scan.
    int performScan(KVProgressIndicator* indicator, KVTextField* foundCount, KVTextField* positionValue,
                     KVTextField* itemValue, KVTextField* timeLeft);
    // Main thread: 1 pause, 0 resume. stopScan sends 2 and clears the time left.
    void pauseOrResumeOnValue(int value);
    void stopScan();
    // Erase thread: erases the volume at `volumePath` (the text fields of the
    // last scan stay those of its page). Answers the status the bridge's
    // erase returned: 0 only when the whole volume was written.
    int wipeTheSelectedDriveWithName(const std::string& volumePath, KVProgressIndicator* indicator,
                                      KVTextField* timeLeft);

    // Save thread: recovers the file of `record` (a record of the current
    // scan type) into the save location; the saved flag tells whether it was
    // saved; a device-gone status (2, 6, 9) sets application status 5. The
    // destination path is returned (empty when no destination could be made:
    // the file counts as not saved and nothing is written).
    std::string saveTheFileInLocationWithData(const void* record);
    // What the last saveTheFileInLocationWithData met: the recover status
    // (-1 when no destination could be made) and errno as the copy left it
    // (the system's reason of a failed create or write; 0 when none).
    struct SaveOutcome {
        int status = 0;
        int error = 0;
    };
    SaveOutcome lastSaveOutcome() const;
    // The outcome in words for the closing sheet: the system's text of the
    // error when there is one ("No space left on device"), else the
    // status's meaning.
    static std::string saveFailureReason(const SaveOutcome& outcome);
    // Whether the copy ended on a read error of the medium (status 3), after
    // writing what it read.
    static bool isMediumReadError(const SaveOutcome& outcome) { return outcome.status == 3; }
    // Worker or main thread: recovers the file into the preview folder
    // (save location + "/.temp"), at most `maxBytes` of it when not 0; the
    // saved flag tells the outcome; no status change. The destination
    // becomes the last preview path and is returned (empty when refused).
    std::string saveTheFileInTempLocationWithData(const void* record, uint32_t maxBytes = 0);
    std::string lastPreviewPath() const;

    // Destinations (see KVDestinations.h): with a directory path (not null)
    // the folder below the save location is created and the name made
    // unique; without one, save location + "/" + the unique name. Empty
    // when refused.
    std::string getNameWithProperSavePathForFileName(const std::string& name, const char* directoryPath);
    std::string getNameWithProperSavePathForTempFileName(const std::string& name);
    // Creates `path` and its missing folders. `path` must be the save
    // location or lie below it: below it nothing is followed through a
    // symbolic link; the save location itself is created with its missing
    // parents. Returns whether the folder is there (errors are not reported
    // otherwise; the recover call then fails on its own).
    bool checkAndCreateFolder(const std::string& path);

    // The scan path: the selected path, or, when it is an absolute path that
    // is a symbolic link, the link's content (a relative one resolved against
    // the link's folder).
    std::string scanPath() const;

    // ---- Engine callback and time-left timer ------------------------------------------------
    KVProgressIndicator* getIndicator() const { return mProgressIndicator.load(); }
    KVTextField* positionField() const { return mBootSectorField.load(); }
    KVTextField* itemField() const { return mFoundField.load(); }
    KVTextField* foundCountField() const { return mFilesFountField.load(); }
    KVTextField* timeLeftField() const { return mTimeLeftField.load(); }

    // current := n; marks a change when n differs.
    void setCurrentSector(int n);
    // The counters are written by the reporting thread for every message and
    // read by the timer: single aligned values, no ordering needed.
    int currentSector() const { return mCurrentSector.load(std::memory_order_relaxed); }
    void SetCallbackCounter(int n) {
        if (mCallbackCounter.load(std::memory_order_relaxed) != n) mCallbackCounter.store(n, std::memory_order_relaxed);
    }
    int callbackCounter() const { return mCallbackCounter.load(std::memory_order_relaxed); }
    // Main thread: total := steps; the count of elapsed ticks starts again;
    // the one-second timer is started when none runs.
    void fireTimer(int totalSteps);
    // Main thread: one tick of the estimate.
    void CalculateTimeRemaining();
    // Main thread (handed over from others): time left " ", timer stopped.
    void invalidatetimer();
    bool timerRunning() const;
    // Main thread: found count "0", timer stopped, application status 5.
    void updateApplicationStatus();

    // The estimate's text for `seconds`: "%02H:%02M:%02S", hours counting
    // past 24; a negative estimate shows "00:00:00".
    static std::string FormatTimeLeft(int64_t seconds);

    // Called by CallUserInterface on the reporting thread.
    void HandleMessage(const _Message1& message, _DataRecoverd* data);
    // The step message ("ZOL_K_V_SECTOR_SCAN_SET_STEP") with its value.
    void HandleStep(int32_t value);
    // Empties the list and refills it from `count` record pointers in the
    // layout of the current scan type, then publishes it.
    void RefillRecoveredList(int32_t count, _DataRecoverd* data);

private:
    void FlushProgress();
    std::string RecoverInto(const void* record, bool preview, uint32_t maxBytes, int* status, int* error);
    // The destination below the save location (a preview's in its ".temp").
    kvdest::Destination DestinationFor(const std::string& name, const char* directoryPath, bool preview);

    std::vector<KVVolumeRow> mVolumesList;
    std::vector<KVDriveRow> mPhysicalList;
    RecoveredListPtr mRecovered;             // std::atomic_load / atomic_store
    mutable std::mutex mSelectionLock;       // guards the texts below and the drive row copy
    std::string mSelectedVolumepath;
    std::string mSaveLocationPath;
    std::string mSelectedDriveModel;
    std::string mDriveType;
    std::string mLastPreviewPath;
    SaveOutcome mLastSaveOutcome;
    KVDriveRow mSelectedDriveRow;            // copy of the selected drive row
    std::atomic<KVProgressIndicator*> mProgressIndicator{nullptr};
    std::atomic<KVTextField*> mFilesFountField{nullptr}, mBootSectorField{nullptr}, mFoundField{nullptr},
        mTimeLeftField{nullptr};
    kvplatform::RepeatingTimer mTimeCalculationTimer;  // main thread
    bool mTimerRecorded = false;                       // main thread
    std::atomic<bool> mUpdate{false};
    bool mIS103OS = false;
    std::atomic<int32_t> mSelectedindxForPhysical{-1};
    std::atomic<int32_t> mTypeOfScan{ScanTypeNormal};
    std::atomic<int32_t> mTimeElapsed{0}, mTotalNoSector{0}, mCurrentSector{0}, mCallbackCounter{0};
    // The running scan has handed over its results (an end message came).
    std::atomic<bool> mScanDelivered{false};
};
