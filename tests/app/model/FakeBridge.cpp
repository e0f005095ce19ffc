// A fake Enginebridge: every entry point of the real one, each recording its
// call and answering what the test's handler says. Variants leave entries
// out (FAKE_OMIT_CANCEL, FAKE_OMIT_SCANDRIVE).
#include <thread>

#include "FakeBridgeControl.h"

// C linkage keeps the names unmangled so that dlsym finds them, and default visibility exports
// them even from a build that hides its symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One block per loaded object. Opening the same file again with dlopen gives the same object, so a
// test and the code it drives share these calls and this handler.
FakeBridgeControl gControl;
// Static storage keeps the two empty lists valid after an entry has returned their address.
VolumeList gNoVolumes = {0, nullptr};
DriveList gNoDrives = {0, nullptr};

// Building a std::string from null is undefined, so a null path is recorded as the text "(null)".
std::string Text(const char* text) { return text ? std::string(text) : std::string("(null)"); }
template <typename T>
std::string Num(T value) { return std::to_string(value); }

// Common path of the recording entries: store the call, then ask the handler, with 0 as the answer
// when none is installed. With onWorker the handler runs on a new thread, yet the entry still
// blocks until it ends, so callbacks arrive from a thread other than the caller's.
intptr_t Answer(FakeCall call, bool onWorker) {
    std::function<intptr_t(const FakeCall&)> handler;
    {
        std::lock_guard<std::mutex> guard(gControl.lock);
        // Recorded before the handler runs, so a handler that reads Calls() already finds its own
        // call there.
        gControl.calls.push_back(call);
        // Copied so that it runs with the lock released; a handler may then call Calls() or
        // Reset(), which take the same lock, without deadlock.
        handler = gControl.handler;
    }
    if (!handler) return 0;
    if (!onWorker) return handler(call);
    intptr_t result = 0;
    // Capturing by reference is sound because join comes before the locals go. An exception
    // leaving the handler here would end the program, as it has no way out of the thread.
    std::thread worker([&] { result = handler(call); });
    worker.join();
    return result;
}

// Shared by the three volume scans, which differ only in the recorded name. The callback is kept
// in the record and not among the texts, so the handler can play messages through it.
// QuickScan("/nowhere", nullptr, 0) records "QuickScan" with {"/nowhere", "0"}.
int VolumeScan(const char* entry, char* volumePath, CallUserInterfaceCallback callback, int flag) {
    return int(Answer(FakeCall{entry, {Text(volumePath), Num(flag)}, callback}, true));
}

}  // namespace

FAKE_EXPORT FakeBridgeControl* FakeBridgeControlBlock() { return &gControl; }

FAKE_EXPORT int SectorScan(char* volumePath, CallUserInterfaceCallback callback, int flag) {
    return VolumeScan("SectorScan", volumePath, callback, flag);
}
FAKE_EXPORT int KV_ScanSector() { return int(Answer(FakeCall{"KV_ScanSector", {}, nullptr}, false)); }
#ifndef FAKE_OMIT_SCANDRIVE
// When this entry is left out, the binding test expects list, quick and sector to work still and
// the first normal scan to abort.
FAKE_EXPORT int ScanDrive(char* volumePath, CallUserInterfaceCallback callback, int flag) {
    return VolumeScan("ScanDrive", volumePath, callback, flag);
}
#endif
FAKE_EXPORT int KV_RecoverDeletedFiles(uint64_t firstCluster, CStringA destination, uint32_t extra,
                                       uint16_t kind, char* volumePath, int flag, uint32_t size) {
    return int(Answer(FakeCall{"KV_RecoverDeletedFiles",
                               {Num(firstCluster), destination.c_str(), Num(extra), Num(kind), Text(volumePath),
                                Num(flag), Num(size)},
                               nullptr},
                      false));
}
FAKE_EXPORT int KV_RecoverFileFromSector(char* volumePath, CStringA destination, uint64_t a, uint32_t b,
                                         uint64_t startSector, uint32_t c, uint32_t size) {
    return int(Answer(FakeCall{"KV_RecoverFileFromSector",
                               {Text(volumePath), destination.c_str(), Num(a), Num(b), Num(startSector), Num(c),
                                Num(size)},
                               nullptr},
                      false));
}
// The callback comes first in the signature but is not among the texts, so args[0] is the path and
// args[1] the flag.
FAKE_EXPORT int KV_WipeDrive(CallUserInterfaceCallback callback, char* volumePath, int flag) {
    return int(Answer(FakeCall{"KV_WipeDrive", {Text(volumePath), Num(flag)}, callback}, true));
}
FAKE_EXPORT int KV_CallFormatDrive() { return int(Answer(FakeCall{"KV_CallFormatDrive", {}, nullptr}, false)); }
#ifndef FAKE_OMIT_CANCEL
FAKE_EXPORT int KV_CancelEvent() { return int(Answer(FakeCall{"KV_CancelEvent", {}, nullptr}, false)); }
#endif
// The handler still runs and can have side effects, but its answer is dropped.
FAKE_EXPORT void KV_PauseEvent(char* volumePath, int action) {
    Answer(FakeCall{"KV_PauseEvent", {Text(volumePath), Num(action)}, nullptr}, false);
}
FAKE_EXPORT void KV_FreeMemory() { Answer(FakeCall{"KV_FreeMemory", {}, nullptr}, false); }
FAKE_EXPORT int QuickScan(char* volumePath, CallUserInterfaceCallback callback, int flag) {
    return VolumeScan("QuickScan", volumePath, callback, flag);
}
// Bypasses Answer: the call is not recorded and no handler can change the list.
FAKE_EXPORT VolumeList* KY_ReadVolume() { return &gNoVolumes; }
// The handler answers with a list's address cast to intptr_t and must keep that list alive while
// the caller uses it. An answer of 0 becomes the empty list, so this entry cannot be made to
// return null.
FAKE_EXPORT VolumeList* RefreshVolume() {
    const intptr_t answer = Answer(FakeCall{"RefreshVolume", {}, nullptr}, false);
    return answer ? reinterpret_cast<VolumeList*>(answer) : &gNoVolumes;
}
FAKE_EXPORT DriveList* KV_PysicalVolumeList() { return &gNoDrives; }
// Six texts in signature order with the callback left out, so firstSector is args[4] and flag
// args[5].
FAKE_EXPORT int PhysicalSectorScan(int driveNumber, int bytesPerSector, uint32_t sectorCount,
                                   CallUserInterfaceCallback callback, CStringA driveType, uint32_t firstSector,
                                   int flag) {
    return int(Answer(FakeCall{"PhysicalSectorScan",
                               {Num(driveNumber), Num(bytesPerSector), Num(sectorCount), driveType.c_str(),
                                Num(firstSector), Num(flag)},
                               callback},
                      true));
}
// Records what the wrapper passes on, not what its caller gave: for "disk10" with drive number 0
// the test finds "/dev/disk10" in args[0] and "10" in args[2].
FAKE_EXPORT int KV_RecoverDeletedPhysicalFiles(char* devicePath, int flag, int driveNumber, int bytesPerSector,
                                               CStringA destination, uint64_t byteOffset, uint32_t a,
                                               uint64_t startSector, uint32_t b, uint32_t size) {
    return int(Answer(FakeCall{"KV_RecoverDeletedPhysicalFiles",
                               {Text(devicePath), Num(flag), Num(driveNumber), Num(bytesPerSector),
                                destination.c_str(), Num(byteOffset), Num(a), Num(startSector), Num(b), Num(size)},
                               nullptr},
                      false));
}
FAKE_EXPORT void KV_PausePhysicalEvent(int action) {
    Answer(FakeCall{"KV_PausePhysicalEvent", {Num(action)}, nullptr}, false);
}
// Follows the same rule as RefreshVolume: 0 becomes the empty list.
FAKE_EXPORT DriveList* KV_PysicalRefreshVolume() {
    const intptr_t answer = Answer(FakeCall{"KV_PysicalRefreshVolume", {}, nullptr}, false);
    return answer ? reinterpret_cast<DriveList*>(answer) : &gNoDrives;
}
FAKE_EXPORT int FATDriveCount() { return 0; }
