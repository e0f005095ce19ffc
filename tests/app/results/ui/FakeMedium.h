// A scripted medium behind the fake bridge for the results page's tests:
// the volume and drive listings, the found files of each scan type, and the
// copies the recover entries write (the file's bytes, cut to the size asked).
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeBridgeControl.h"

namespace kvresultstest {

struct FakeFile {
    std::string directory;  // "/DCIM/" (normal and quick scans)
    std::string name;
    std::string bytes;
    uint32_t size = 0;      // the record's size (0: bytes.size())
    int recoverStatus = 0;  // what the recover entry answers
    int recoverErrno = 0;   // errno it leaves with that answer (a write error's reason)
    struct tm created {}, modified {};
};

class FakeMedium {
public:
    FakeMedium();
    ~FakeMedium();

    // The volume scanned and the folder that holds the save location.
    std::string volume = "/media/card";
    std::string saveVolume;
    uint64_t freeBytes = 1ull << 40;
    bool volumeListed = true;
    std::string driveName = "disk3", driveModel = "Fake Drive Model";

    // The files the next scan reports, in order.
    std::vector<FakeFile> files;
    // The scan reports "disconnected" instead of its results.
    bool disconnect = false;
    // The scan steps this many sectors before its results (a sector scan's
    // position), answers `endResult` after them, and then, when
    // `disconnectAfterResults`, reports "disconnected" (as the bridge does
    // when the device has gone by the end of a scan a read failure ended).
    int stepsBeforeEnd = 0;
    int endResult = 0;
    bool disconnectAfterResults = false;
    // The scan holds after its first message until released or stopped.
    std::atomic<bool> holdScan{false};
    std::atomic<bool> released{false};
    // Called on the bridge's thread when a recover entry starts (index of
    // the file, destination, size asked).
    std::function<void(size_t, const std::string&, uint32_t)> onRecover;

    // What the entries saw.
    std::atomic<int> stops{0}, pauses{0}, resumes{0}, scans{0};
    std::vector<std::pair<std::string, uint32_t>> recovers();  // destination, size
    void clearRecovers();

    // Installs the handler into the fake bridge.
    void install();

private:
    intptr_t answer(const FakeCall& call);
    int playScan(int type, CallUserInterfaceCallback callback);
    int recover(uint64_t key, const std::string& destination, uint32_t size);

    std::mutex m_lock;
    std::vector<std::pair<std::string, uint32_t>> m_recovers;
    // The records of the last scan (they live until the next).
    std::vector<std::unique_ptr<_FindFileStructs>> m_normal;
    std::vector<QuickScanFileRecord> m_quick;
    std::vector<std::string> m_quickTexts;
    std::vector<_AdvanvedScan> m_hits;
    std::vector<_DataRecoverd> m_data;
    // The listings.
    std::deque<std::string> m_texts;
    std::vector<_driveInfo> m_volumes;
    std::vector<_driveInfo*> m_volumePointers;
    VolumeList m_volumeList{0, nullptr};
    PysicalDrive m_drive{};
    PysicalDrive* m_drivePointer = nullptr;
    DriveList m_driveList{0, nullptr};
};

// The fake bridge's control block (the bridge installed in the test bundle).
FakeBridgeControl& Fake();

// A JPEG and a PNG of a small picture, for the image previews.
std::string PictureBytes(const char* format);

}  // namespace kvresultstest
