// Helpers of the normal-scan and copy-out tests: the scan media
// (tests/scripts/make_scan_media.sh, found through KV_SCAN_MEDIA), an engine
// of the right kind for a volume, what a scan sent through its callbacks,
// The Sleuth Kit's view of the deleted entries, and patched copies of an
// image for the damaged-volume cases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FATFileSystem.h"
#include "TestMedia.h"

namespace kvtest {

// The scan-media folder: KV_SCAN_MEDIA, else the build tree's; "" when it
// holds no media.
std::string ScanMediaDir();

#define KV_REQUIRE_SCAN_MEDIA()                                                                      \
    do {                                                                                             \
        if (::kvtest::ScanMediaDir().empty())                                                        \
            GTEST_SKIP() << "no scan media: run the tests through ctest, or run "                    \
                            "tests/scripts/make_scan_media.sh <dir> and set KV_SCAN_MEDIA=<dir>";   \
    } while (0)

// One volume of the scan media.
struct ScanVolume {
    std::string name;
    std::string fs;     // "fat16" or "fat32"
    std::string image;  // absolute path
    std::string deleted;
    FsStat stat;        // fsstat of the image
};
std::vector<ScanVolume> ScanVolumes();
ScanVolume ScanVolumeNamed(const std::string& name);

// An engine object of the volume's kind; ScanDrive of either kind.
std::unique_ptr<CFATFileSystem> MakeEngine(const std::string& fs);
int ScanDrive(CFATFileSystem& engine);

// A "finished scan" record, copied out of the array.
struct FoundFile {
    std::string name, status, parentPath, longName, imagePath;
    uint64_t firstCluster = 0;
    uint64_t entrySector = 0;
    uint32_t entryOffset = 0;
    uint32_t size = 0;
    uint32_t sizeInSectors = 0;
    uint32_t recoverState = 0;
    struct tm created {}, modified {};

    std::string Path() const { return parentPath + name; }
};

// What the file-found callback received during a scan.
struct ScanLog {
    std::vector<std::string> messages;  // "id" or "id/code" for progress messages
    std::vector<ULONG32> fileCounts;    // the values of "No of Files"
    std::vector<ULONG32> steps;         // the values of "Zol_Progress_Step_Up"
    int finished = 0;                   // "finished scan" messages
    ULONG32 finishedCount = 0;
    int disconnected = 0;
    std::vector<FoundFile> files;
};

// The log the callback below writes into, and a hook it calls first with
// each message's identifier (for tests that act from another thread).
ScanLog& CurrentLog();
void ResetLog();
size_t LoggedMessages();  // safe while a scan runs on another thread
extern std::function<void(const std::string& id)> g_onMessage;
void RecordScanMessage(CStringA id, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
                       _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*,
                       wchar_t*, wchar_t*, _FindFileStructs* records);

// Initialises a fresh engine on `image` as a device path and runs the
// normal scan; `result` gets ScanDrive's code.
ScanLog ScanImage(const std::string& fs, const std::string& image, int* result = nullptr);

// ---- The Sleuth Kit ----------------------------------------------------------------

struct TskTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// "Written:" or "Created:" of istat's output.
TskTime ParseIstatTime(const std::string& istat, const std::string& label);

// One entry that `fls -r -d -p` lists as deleted, with its istat.
struct TskDeleted {
    char type = 'r';    // 'r' file, 'd' directory
    uint64_t inode = 0;
    std::string path;   // as fls prints it
    std::string istat;
};
std::vector<TskDeleted> DeletedBySleuthKit(const std::string& image);
// The inode of a live path of `fls -r -p` ("DOCS/deep"); 0 when absent.
uint64_t InodeOf(const std::string& image, const std::string& path);

// The Sleuth Kit's number of the directory entry at `sector`/`offset`, and
// back: entries are numbered from 3 on, from the first sector after the FATs.
uint64_t InodeOfEntry(const FsStat& fs, uint64_t sector, uint32_t offset);
void EntryOfInode(const FsStat& fs, uint64_t inode, uint64_t& sector, uint32_t& offset);

// The UTF-16 units of a UTF-8 text.
std::u16string Utf16(const std::string& utf8);

// ---- Read errors -----------------------------------------------------------------------

// Installs the raw layer's read seam while it lives: the read at byte
// `offset` fails with ENXIO (a device error); when `removeFirst` is given,
// that path is removed just before, as a card pulled out of its reader.
class FailingRead {
public:
    explicit FailingRead(uint64_t offset, const std::string& removeFirst = "");
    ~FailingRead();
    FailingRead(const FailingRead&) = delete;
    FailingRead& operator=(const FailingRead&) = delete;
};

// ---- Patched copies ------------------------------------------------------------------

// A copy of an image in a temporary folder, removed with the object.
class ImageCopy {
public:
    explicit ImageCopy(const std::string& image);
    ~ImageCopy();
    ImageCopy(const ImageCopy&) = delete;
    ImageCopy& operator=(const ImageCopy&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& Dir() const { return dir_; }
    char* DevicePath() { return &path_[0]; }
    void Write(uint64_t offset, const void* bytes, size_t count);
    void PutLe16(uint64_t offset, uint16_t value);
    void PutLe32(uint64_t offset, uint32_t value);
    // Sets the first cluster of the directory entry at `inode`.
    void SetEntryCluster(const FsStat& fs, bool fat32, uint64_t inode, uint32_t cluster);
    // Sets the FAT entry of `cluster` in every FAT.
    void SetFatEntry(const FsStat& fs, bool fat32, uint32_t cluster, uint32_t value);
    // Turns every free entry of a directory cluster (first byte 0) into a
    // deleted, empty long-name entry, so that the table has no end mark and
    // its walk goes on to the cluster's FAT link.
    void FillFreeEntries(const FsStat& fs, uint32_t cluster);

private:
    std::string dir_, path_;
};

}  // namespace kvtest
