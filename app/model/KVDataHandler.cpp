#include "KVDataHandler.h"

#include <limits.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "KVBridgeBinding.h"
#include "KVDestinations.h"
#include "KVPaths.h"

KVDataHandler* self_pointer = nullptr;

namespace {

// Building a std::string from a null pointer is undefined, so a null text becomes an empty one.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Free bytes of the file system of the nearest existing folder of `path`.
uint64_t StatvfsFreeBytes(std::string path) {
    while (!path.empty()) {
        struct statvfs vfs;
        // Both factors are widened first, or the product could overflow where the fields are 32
        // bits wide. f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
        if (statvfs(path.c_str(), &vfs) == 0) return uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
        // Only a missing component leads up to the parent; another failure, such as a refused
        // permission, ends the search with 0.
        if (errno != ENOENT && errno != ENOTDIR) return 0;
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return 0;
        // A missing "/new/a" is tried next as "/new" and then as "/". When "/" itself fails the
        // path becomes empty, which ends the loop.
        path = slash == 0 ? (path == "/" ? std::string() : std::string("/")) : path.substr(0, slash);
    }
    return 0;
}

}  // namespace

KVDataHandler::KVDataHandler(QObject* parent)
    : QObject(parent), mRecovered(std::make_shared<const RecoveredList>()) {
    // Mac OS X 10.3 is never the system here; the erase watchdog that
    // depends on it stays unreachable.
    mIS103OS = false;
    self_pointer = this;
}

KVDataHandler::~KVDataHandler() {
    // A newer handler may have taken over the pointer, and destroying the older one must not clear
    // it.
    if (self_pointer == this) self_pointer = nullptr;
}

// ---- Lists and selection --------------------------------------------------------------------

const std::vector<KVVolumeRow>* KVDataHandler::getRefreshedVolumeLists() {
    const VolumeList* list = KV_RefreshVolume();
    // A failed refresh returns null and leaves the former rows untouched, while a count of 0 goes
    // on and yields an empty list, so callers can tell the two apart.
    if (list == nullptr || list->count < 0) return nullptr;
    getVolumeDetails(list);
    // The caller gets the address of the member, so the next refresh replaces the rows it is
    // looking at.
    return &mVolumesList;
}

const std::vector<KVDriveRow>* KVDataHandler::getAllDriveLists() {
    const DriveList* list = KV_PysicalRefreshVolume();
    if (list == nullptr || list->count < 0) return nullptr;
    getDriveDetails(list);
    return &mPhysicalList;
}

void KVDataHandler::getVolumeDetails(const VolumeList* list) {
    mVolumesList.clear();
    if (list == nullptr || list->count <= 0 || list->volumes == nullptr) return;
    for (int32_t i = 0; i < list->count; ++i) {
        const _driveInfo* info = list->volumes[i];
        if (info == nullptr) continue;
        KVVolumeRow row;
        row.mountPath = Text(info->mountPath);
        row.fileSystemName = Text(info->fileSystemName);
        row.sectorsPerBlock = int32_t(info->sectorsPerBlock);
        row.bytesPerBlock = int32_t(info->bytesPerBlock);
        row.freeBlocks = int64_t(info->freeBlocks);
        row.availableBytes = info->availableBytes;
        row.capacity = info->capacity;
        row.untrustedOwner = info->reserved;
        row.deviceNode = Text(info->deviceNode);
        mVolumesList.push_back(row);
    }
}

void KVDataHandler::getDriveDetails(const DriveList* list) {
    mPhysicalList.clear();
    if (list == nullptr || list->count <= 0 || list->drives == nullptr) return;
    for (int32_t i = 0; i < list->count; ++i) {
        const PysicalDrive* drive = list->drives[i];
        if (drive == nullptr) continue;
        KVDriveRow row;
        row.bsdName = Text(drive->bsdName);
        row.driveType = Text(drive->driveType);
        row.sectorCount = int64_t(drive->sectorCount);
        row.model = Text(drive->model);
        mPhysicalList.push_back(row);
    }
}

void KVDataHandler::setTheSelectedVolume(const std::string& path) {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    mSelectedVolumepath = path;
}

std::string KVDataHandler::selectedVoumePath() const {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    return mSelectedVolumepath;
}

void KVDataHandler::setTheSelectedDriveModel(const std::string& model) {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    mSelectedDriveModel = model;
}

std::string KVDataHandler::selectedDriveModel() const {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    return mSelectedDriveModel;
}

void KVDataHandler::setSavingLocationPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    mSaveLocationPath = path;
}

std::string KVDataHandler::savingLocationPath() const {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    return mSaveLocationPath;
}

std::string KVDataHandler::driveType() const {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    return mDriveType;
}

void KVDataHandler::setDriveTypeForIndex(int index) {
    // An index outside the rows keeps the former drive type.
    if (index < 0 || size_t(index) >= mVolumesList.size()) return;
    std::lock_guard<std::mutex> guard(mSelectionLock);
    mDriveType = mVolumesList[size_t(index)].fileSystemName;
}

void KVDataHandler::setSelectedIndex(int index) {
    mSelectedindxForPhysical.store(index);
    std::lock_guard<std::mutex> guard(mSelectionLock);
    if (index < 0 || size_t(index) >= mPhysicalList.size()) {
        // An index outside the rows empties the chosen row but leaves mDriveType as it was.
        mSelectedDriveRow = KVDriveRow();
        return;
    }
    // The row is copied, so a later refresh of the drive list does not change what a physical scan
    // will use.
    mSelectedDriveRow = mPhysicalList[size_t(index)];
    mDriveType = mSelectedDriveRow.driveType;
}

// The caller gets a share in the current list, which stays alive for as long as it is held, even
// if another list is put in its place.
RecoveredListPtr KVDataHandler::recoveredArray() const { return std::atomic_load(&mRecovered); }

int KVDataHandler::totoalRecoveredFiles() const { return int(recoveredArray()->size()); }

bool KVDataHandler::isVolumeAvailable() {
    const std::string selected = selectedVoumePath();
    // The selected text is compared with drive names in a physical scan and with mount paths
    // otherwise. The bridge is asked afresh and the stored rows are not touched, so row indices
    // held elsewhere keep their meaning.
    if (typeOfScan() == ScanTypePhysical) {
        const DriveList* list = KV_PysicalRefreshVolume();
        if (list == nullptr || list->count <= 0 || list->drives == nullptr) return false;
        for (int32_t i = 0; i < list->count; ++i)
            if (list->drives[i] != nullptr && Text(list->drives[i]->bsdName) == selected) return true;
        return false;
    }
    const VolumeList* list = KV_RefreshVolume();
    if (list == nullptr || list->count <= 0 || list->volumes == nullptr) return false;
    for (int32_t i = 0; i < list->count; ++i)
        if (list->volumes[i] != nullptr && Text(list->volumes[i]->mountPath) == selected) return true;
    return false;
}

uint64_t KVDataHandler::getAvailableSpace() {
    const std::string location = savingLocationPath();
    return location.empty() ? 0 : StatvfsFreeBytes(location);
}

uint16_t KVDataHandler::fileSystemType(const char*) const {
    // The answer depends on the stored drive type alone; the argument is ignored. Names must match
    // exactly, and others count as KV_FS_OTHER.
    const std::string type = driveType();
    if (type == "FAT12") return KV_FS_FAT12;
    if (type == "FAT16") return KV_FS_FAT16;
    if (type == "FAT32") return KV_FS_FAT32;
    if (type == "HFS" || type == "HFS+") return KV_FS_HFS;
    return KV_FS_OTHER;
}

// ---- Work ---------------------------------------------------------------------------------------

std::string KVDataHandler::scanPath() const {
    const std::string selected = selectedVoumePath();
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and never report one. A bare
    // drive name such as "disk2" does not start with "/" and is returned as it is.
    if (selected.empty() || selected[0] != '/' || lstat(selected.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return selected;
    char target[PATH_MAX];
    const ssize_t length = readlink(selected.c_str(), target, sizeof target - 1);
    if (length <= 0) return selected;
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string content(target, size_t(length));
    if (content[0] == '/') return content;
    std::string folder = kvpath::WithoutTrailingSlashes(selected);
    const size_t slash = folder.find_last_of('/');
    // A relative link counts from its own folder: "/media/usb" holding "../dev/sdb1" gives
    // "/media/../dev/sdb1". One link is followed, and the result is not tidied.
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash + 1);
    if (folder.back() != '/') folder += '/';
    return folder + content;
}

int KVDataHandler::performScan(KVProgressIndicator* indicator, KVTextField* foundCount,
                                KVTextField* positionValue, KVTextField* itemValue, KVTextField* timeLeft) {
    mProgressIndicator.store(indicator);
    mFilesFountField.store(foundCount);
    mBootSectorField.store(positionValue);
    mFoundField.store(itemValue);
    mTimeLeftField.store(timeLeft);
    std::string path = scanPath();
    mScanDelivered = false;
    int result = 0;
    switch (typeOfScan()) {
    case ScanTypeNormal:
        result = KV_NormalScan(&path[0], CallUserInterface, 0);
        break;
    case ScanTypeQuick:
        result = KV_QuickScan(&path[0], CallUserInterface, 0);
        break;
    case ScanTypeSector:
        result = SectorScan(&path[0], CallUserInterface, 0);
        break;
    case ScanTypePhysical: {
        KVDriveRow row;
        {
            std::lock_guard<std::mutex> guard(mSelectionLock);
            row = mSelectedDriveRow;
        }
        const CStringA type(row.driveType.c_str());
        result = PhysicalSectorScan(path.c_str(), 512, uint32_t(row.sectorCount), CallUserInterface, type, 0, 0);
        break;
    }
    default:
        break;
    }
    FlushProgress();
    return result;
}

void KVDataHandler::FlushProgress() {
    // The last step of a scan is shown even when it came within the last
    // interval of the coalesced updates.
    if (KVProgressIndicator* indicator = getIndicator()) indicator->flush();
    for (KVTextField* field : {positionField(), itemField(), foundCountField(), timeLeftField()})
        if (field != nullptr) field->flush();
}

void KVDataHandler::pauseOrResumeOnValue(int value) {
    if (typeOfScan() == ScanTypePhysical) {
        KV_PausePhysicalEvent(value);
        return;
    }
    // The bridge takes a writable pointer, so it gets a local copy and not the guarded member.
    std::string path = selectedVoumePath();
    KV_PauseContinueEvent(&path[0], value);
}

void KVDataHandler::stopScan() {
    // Stopping uses the same bridge entries as pausing, with 2 as the action.
    pauseOrResumeOnValue(2);
    // This waits for the main thread, so a caller must not hold a lock that the main thread may
    // want, or both would stand still.
    kvplatform::RunOnMainThreadWaiting([this] { invalidatetimer(); });
}

int KVDataHandler::wipeTheSelectedDriveWithName(const std::string& volumePath, KVProgressIndicator* indicator,
                                                KVTextField* timeLeft) {
    mProgressIndicator.store(indicator);
    mTimeLeftField.store(timeLeft);
    std::string path = volumePath;
    const int status = KV_WipeDrive(CallUserInterface, &path[0], 0);
    // The last progress is shown and the timer ended whatever the status was; the status then goes
    // back unchanged.
    FlushProgress();
    kvplatform::RunOnMainThreadWaiting([this] { invalidatetimer(); });
    return status;
}

// ---- Recovering -------------------------------------------------------------------------------

kvdest::Destination KVDataHandler::DestinationFor(const std::string& name, const char* directoryPath, bool preview) {
    const std::string location = savingLocationPath();
    if (location.empty()) return kvdest::Destination();
    if (preview) return kvdest::PreviewDestination(location, name);
    return kvdest::BuildDestination(location, directoryPath ? directoryPath : "", name, directoryPath != nullptr);
}

std::string KVDataHandler::getNameWithProperSavePathForFileName(const std::string& name, const char* directoryPath) {
    return DestinationFor(name, directoryPath, false).path;
}

std::string KVDataHandler::getNameWithProperSavePathForTempFileName(const std::string& name) {
    return DestinationFor(name, nullptr, true).path;
}

bool KVDataHandler::checkAndCreateFolder(const std::string& path) {
    const std::string location = savingLocationPath();
    if (location.empty()) return false;
    return kvdest::CreateFolderInside(location, path);
}

std::string KVDataHandler::RecoverInto(const void* record, bool preview, uint32_t maxBytes, int* status,
                                       int* error) {
    *status = -1;
    *error = 0;
    const int type = typeOfScan();
    const KVRecordView view = KVReadRecord(record, type);
    if (!view.valid) return std::string();
    // The folder stays open until the engine has made the file in it, and
    // the engine is given the file's name through that folder.
    errno = 0;
    const kvdest::Destination made =
        DestinationFor(view.name, !preview && view.hasDirectoryPath ? view.directoryPath.c_str() : nullptr, preview);
    const std::string& destination = made.path;
    if (destination.empty()) {
        *error = errno;  // why the folder or the name could not be made
        return destination;
    }
    const uint32_t size = maxBytes != 0 && maxBytes < view.size ? maxBytes : view.size;
    const CStringA target(made.CreatePath().c_str());
    std::string device = scanPath();
    errno = 0;
    switch (type) {
    case ScanTypeNormal:
    case ScanTypeQuick:
        *status = KV_RecoverNormalQuick(view.firstCluster, target, view.extra, fileSystemType(), &device[0], 0, size);
        break;
    case ScanTypeSector:
        *status = KV_RecoverDeep(&device[0], target, 0, 0, view.firstSector, 0, size);
        break;
    case ScanTypePhysical:
        *status = KV_RecoverDeletedPhysicalFiles(device.c_str(), 1, 0, 512, target, 0, 0, view.firstSector, 0, size);
        break;
    default:
        break;
    }
    *error = errno;
    return destination;
}

std::string KVDataHandler::saveTheFileInLocationWithData(const void* record) {
    int status = -1, error = 0;
    const std::string destination = RecoverInto(record, false, 0, &status, &error);
    {
        std::lock_guard<std::mutex> guard(mSelectionLock);
        mLastSaveOutcome = SaveOutcome{status, status == 0 ? 0 : error};
    }
    if (status == 0) {
        KVAppState::setFileSavedOrNot(true);
    } else {
        if (status == 2 || status == 6 || status == 9) KVAppState::setApplicationStatusTo(AppStatusDeviceLost);
        KVAppState::setFileSavedOrNot(false);
    }
    return destination;
}

KVDataHandler::SaveOutcome KVDataHandler::lastSaveOutcome() const {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    return mLastSaveOutcome;
}

std::string KVDataHandler::saveFailureReason(const SaveOutcome& outcome) {
    // The recover statuses (README, "Recover statuses through the bridge"):
    // 3 a read error of the medium, 4 not a file system of the plug-ins, 7
    // a write error of the copy, 19 no such volume, 101 no copy created; 2,
    // 6 and 9 a device that has gone. With 7, 101 and a destination that
    // could not be made (-1), errno tells the system's reason; any other
    // code is an errno value of the engine's open (ENOENT, EACCES ...).
    const bool withError =
        outcome.error != 0 && (outcome.status == -1 || outcome.status == 7 || outcome.status == 101);
    if (withError) return std::error_code(outcome.error, std::generic_category()).message();
    switch (outcome.status) {
    case 0:
        return std::string();
    case -1:
        return "The file's place in the save folder could not be made.";
    case 2:
    case 6:
    case 9:
        return "The device is no longer connected.";
    case 3:
        return "The medium could not be read to the end of the file.";
    case 4:
        return "The volume's file system is not one that Kestrelvault reads.";
    case 7:
        return "The copy could not be written to the save location.";
    case 19:
        return "The volume is no longer mounted.";
    case 101:
        return "The file's data lie outside the volume.";
    default:
        if (outcome.status > 0 && outcome.status < 200)
            return std::error_code(outcome.status, std::generic_category()).message();
        return "The copy failed (code " + std::to_string(outcome.status) + ").";
    }
}

std::string KVDataHandler::saveTheFileInTempLocationWithData(const void* record, uint32_t maxBytes) {
    int status = -1, error = 0;
    const std::string destination = RecoverInto(record, true, maxBytes, &status, &error);
    KVAppState::setFileSavedOrNot(status == 0);
    std::lock_guard<std::mutex> guard(mSelectionLock);
    mLastPreviewPath = destination;
    return destination;
}

std::string KVDataHandler::lastPreviewPath() const {
    std::lock_guard<std::mutex> guard(mSelectionLock);
    return mLastPreviewPath;
}
