// Helpers of the quick-scan tests: the quick-scan media
// (tests/scripts/make_quick_media.sh, found through KV_QUICK_MEDIA) with The
// Sleuth Kit's view of every file and folder from before the damage, and what
// a quick scan sent through its callback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FATFileSystem.h"
#include "ScanSupport.h"

namespace kvtest {

// The quick-scan media folder: KV_QUICK_MEDIA, else the build tree's; ""
// when it holds no media.
std::string QuickMediaDir();

#define KV_REQUIRE_QUICK_MEDIA()                                                                     \
    do {                                                                                             \
        if (::kvtest::QuickMediaDir().empty())                                                       \
            GTEST_SKIP() << "no quick-scan media: run the tests through ctest, or run "              \
                            "tests/scripts/make_quick_media.sh <dir> and set KV_QUICK_MEDIA=<dir>";  \
    } while (0)

// A file or folder of a volume as The Sleuth Kit listed it before the damage.
struct QuickEntry {
    char type = 'r';      // 'r' file, 'd' folder
    uint64_t inode = 0;
    bool deleted = false;
    std::string source;   // the host file whose bytes it holds; "-" for none
    std::string path;     // "/DOCS/deep/ls"
    int64_t size = 0;
    std::vector<uint64_t> sectors;  // its data (a folder: its table)

    std::string Name() const { return path.substr(path.rfind('/') + 1); }
    // The folder that holds it: "/DOCS/deep"; "" for the root.
    std::string Parent() const { return path.substr(0, path.rfind('/')); }
};

struct QuickVolume {
    std::string name;
    std::string fs;    // "fat16" or "fat32"
    std::string kind;  // "reformat", "lostdir" or "extra"
    std::string image;
    FsStat stat;
    std::vector<QuickEntry> entries;

    const QuickEntry* Find(const std::string& path) const;
    // The clusters of an entry's data, in order.
    std::vector<uint64_t> Clusters(const QuickEntry& entry) const { return SectorsToClusters(entry.sectors, stat); }
    // Whether an entry's data lie in consecutive clusters.
    bool Contiguous(const QuickEntry& entry) const;
};
std::vector<QuickVolume> QuickVolumes();
QuickVolume QuickVolumeNamed(const std::string& name);

// One recorded entry of a quick scan, copied out of the list lent with the
// end message.
struct QuickRecord {
    std::string name;  // the long name, else the 8.3 display name ("~" for a deleted one)
    std::string parentPath, status, longName;
    uint64_t firstCluster = 0;
    uint64_t entrySector = 0;
    uint32_t entryOffset = 0;
    uint32_t size = 0;
    uint8_t attribute = 0;
    bool wideParentPathCleared = false;
};

// What the quick-scan callback received during a scan.
struct QuickLog {
    std::vector<std::string> messages;  // "id" or "id/code" for progress messages
    std::vector<std::string> walked;    // the paths of the "SPD" messages, in order
    std::vector<ULONG32> fileCounts;    // the values of "No of Files"
    std::vector<ULONG32> steps;         // the values of "ZOL_K_V_SECTOR_SCAN_SET_STEP"
    std::vector<ULONG32> ranges;        // the values of "ZOL_K_V_SECTOR_SCAN_SET_RANGE"
    int ends = 0;                       // "Quick Fat16" and "Quick Fat32" messages
    std::string endId;
    uint64_t endBytesPerSector = 0;     // parameter 4 of the end message
    int disconnected = 0;
    std::vector<QuickRecord> records;

    // The records whose parent path is `parent`.
    std::vector<const QuickRecord*> In(const std::string& parent) const;
};

// The log the callback below writes into, and a hook it calls first with
// each message's identifier and text, on the scan's thread.
QuickLog CurrentQuickLog();
void ResetQuickLog();
extern std::function<void(const std::string& id, const std::string& text)> g_onQuickMessage;
void RecordQuickMessage(CStringA id, CStringA code, CStringA text, unsigned long long parameter4, unsigned char,
                        CGoodTime, _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA,
                        wchar_t*, wchar_t*, wchar_t*, std::vector<_ScanResult>* results, _FindFileStructs*);

// Checks the end of a scan that ran to its end: the end message of the
// volume's kind once and last, with the bytes per sector and a list as long
// as the last "No of Files" (which counts from 1), every wide parent path
// cleared.
void ExpectQuickScanDelivered(const QuickVolume& volume, const QuickLog& log);

// QuickScan of the engine's kind on `devicePath` (which must outlive the
// engine's use of it), reporting to RecordQuickMessage.
int QuickScan(CFATFileSystem& engine, std::string& devicePath);
// A fresh engine of `fs`'s kind scans `image`; `result` gets QuickScan's
// code and `visited` the engine's visited clusters.
QuickLog QuickScanImage(const std::string& fs, const std::string& image, int* result = nullptr,
                        std::vector<LONG32>* visited = nullptr);

// Copies `size` bytes from `firstCluster` of `image` with RecoverForPreview
// of a fresh engine of `fs`'s kind into a file of `folder`, and tells
// whether the copy equals `source` byte for byte.
bool CopyEquals(const std::string& fs, const std::string& image, uint64_t firstCluster, uint32_t size,
                const std::string& folder, const std::string& source);

// A name of the engine and a name as The Sleuth Kit prints it name the same
// entry: the same text, or the same 8.3 name (The Sleuth Kit honours the
// lower-case flags and shows a deleted 8.3 name's first character as "_",
// the engine shows the bytes as stored and "~").
bool SameName(const std::string& engine, const std::string& tsk);

}  // namespace kvtest
