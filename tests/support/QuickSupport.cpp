/*
 * Loads the quick-scan test volumes with their expected contents, runs quick scans on them and
 * records what the engine reports. A volume is built from manifest records, a fresh fsstat of the
 * image and saved istat texts. A scan sends its messages to RecordQuickMessage, which fills one
 * process-wide log behind a mutex; QuickScanImage resets that log, scans, and returns a copy for
 * ExpectQuickScanDelivered and the tests to examine. Because the log is shared, scans that use it
 * must run one after another. CopyEquals and SameName compare recovered data and names with the
 * expected ones.
 */
#include "QuickSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"

namespace kvtest {

std::string QuickMediaDir() {
    const char* env = std::getenv("KV_QUICK_MEDIA");
    // A variable that is set but empty counts as unset and falls back to the build tree's folder.
    const std::string dir = env && *env ? env : KV_QUICK_MEDIA_DIR;
    return access((dir + "/manifest.txt").c_str(), R_OK) == 0 ? dir : std::string();
}

// The pointer leads into this volume's entries, so it lasts no longer than the volume. A missing
// path fails the test and gives null, which the caller still has to check.
const QuickEntry* QuickVolume::Find(const std::string& path) const {
    for (const QuickEntry& entry : entries)
        if (entry.path == path) return &entry;
    ADD_FAILURE() << name << " has no " << path;
    return nullptr;
}

// Compares neighbouring sectors, so 100, 101, 102 passes and 100, 101, 104 does not. An entry with
// no sector or a single one counts as contiguous.
bool QuickVolume::Contiguous(const QuickEntry& entry) const {
    for (size_t i = 1; i < entry.sectors.size(); ++i)
        if (entry.sectors[i] != entry.sectors[i - 1] + 1) return false;
    return true;
}

std::vector<QuickVolume> QuickVolumes() {
    std::vector<QuickVolume> volumes;
    const std::string dir = QuickMediaDir();
    for (const Record& record : ReadRecords(dir + "/manifest.txt")) {
        QuickVolume volume;
        volume.name = record.Get("name");
        volume.fs = record.Get("fs");
        volume.kind = record.Get("case");
        volume.image = dir + "/" + record.Get("image");
        std::string error;
        // The geometry is read from the image at each call, while the entries below come from
        // istat texts saved with the media. A parse failure fails the test but keeps the volume in
        // the list.
        const CommandResult fsstat = RunCommand("fsstat " + ShellQuote(volume.image));
        EXPECT_TRUE(ParseFsStat(fsstat.output, volume.stat, error)) << volume.name << ": " << error;
        for (const Record& line : ReadRecords(dir + "/" + record.Get("entries"))) {
            QuickEntry entry;
            entry.type = line.Get("type").empty() ? '?' : line.Get("type")[0];
            entry.inode = line.Number("inode");
            entry.deleted = line.Get("deleted") == "1";
            entry.source = line.Get("source");
            entry.path = line.Get("path");
            const std::string istat = ReadFileText(dir + "/" + line.Get("istat"));
            entry.size = ParseIstatSize(istat);
            entry.sectors = ParseIstatSectors(istat);
            volume.entries.push_back(entry);
        }
        volumes.push_back(volume);
    }
    EXPECT_FALSE(volumes.empty()) << "no quick-scan media in " << dir;
    return volumes;
}

QuickVolume QuickVolumeNamed(const std::string& name) {
    // Loads every volume, with one fsstat run each, and returns a copy, since the list ends with
    // the loop.
    for (const QuickVolume& volume : QuickVolumes())
        if (volume.name == name) return volume;
    ADD_FAILURE() << "no quick-scan volume " << name;
    return QuickVolume();
}

// The pointers lead into this log's records and dangle once the log is destroyed or its records
// change.
std::vector<const QuickRecord*> QuickLog::In(const std::string& parent) const {
    std::vector<const QuickRecord*> found;
    for (const QuickRecord& record : records)
        if (record.parentPath == parent) found.push_back(&record);
    return found;
}

// ---- The callback ---------------------------------------------------------------------

namespace {
std::mutex g_quickMutex;
QuickLog g_quickLog;
}  // namespace

std::function<void(const std::string& id, const std::string& text)> g_onQuickMessage;

QuickLog CurrentQuickLog() {
    // The copy is made under the lock, so a scan on another thread cannot change the log halfway
    // through.
    std::lock_guard<std::mutex> lock(g_quickMutex);
    return g_quickLog;
}

void ResetQuickLog() {
    std::lock_guard<std::mutex> lock(g_quickMutex);
    g_quickLog = QuickLog();
}

void RecordQuickMessage(CStringA id, CStringA code, CStringA text, unsigned long long parameter4, unsigned char,
                        CGoodTime, _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA,
                        wchar_t*, wchar_t*, wchar_t*, std::vector<_ScanResult>* results, _FindFileStructs*) {
    const std::string message = id.c_str();
    // Called before the mutex is taken: the mutex is not recursive, so a hook that reads or resets
    // the log would otherwise deadlock.
    if (g_onQuickMessage) g_onQuickMessage(message, text.c_str());
    std::lock_guard<std::mutex> lock(g_quickMutex);
    QuickLog& log = g_quickLog;
    log.messages.push_back(code.IsEmpty() ? message : message + "/" + code.c_str());
    if (message == KV_MSG_PROGRESS && code == KV_PROGRESS_SPD) log.walked.push_back(text.c_str());
    if (message == KV_MSG_NO_OF_FILES) log.fileCounts.push_back(value);
    if (message == KV_MSG_SECTOR_SCAN_SET_STEP) log.steps.push_back(value);
    if (message == KV_MSG_SECTOR_SCAN_SET_RANGE) log.ranges.push_back(value);
    if (message == KV_MSG_DISCONNECTED) ++log.disconnected;
    // All other messages stop here; the code below handles the end message and the list that comes
    // with it.
    if (message != KV_MSG_QUICK_FAT16 && message != KV_MSG_QUICK_FAT32) return;
    ++log.ends;
    log.endId = message;
    log.endBytesPerSector = parameter4;
    // The list of a later end message replaces the earlier one, while ends keeps counting, so a
    // repeated end still shows.
    log.records.clear();
    if (!results) return;
    for (const _ScanResult& r : *results) {
        QuickRecord record;
        record.longName = r.longName.c_str();
        // An entry without a long name gets its 8.3 display name; attribute bit 0x10 marks a
        // folder.
        record.name = record.longName.empty()
                          ? CFATFileSystem::ShortEntryDisplayName(r.shortName, (r.attribute & 0x10) != 0, true).c_str()
                          : record.longName;
        record.parentPath = r.parentPath.c_str();
        record.status = r.status.c_str();
        // The directory entry splits the cluster number into two 16-bit halves: high 1 and low 2
        // give 65538. The cast comes before the shift so that no bits are lost.
        record.firstCluster = (static_cast<uint64_t>(r.firstClusterHigh) << 16) | r.firstClusterLow;
        record.entrySector = r.entrySector.QuadPart;
        record.entryOffset = r.entryOffset;
        record.size = r.size;
        record.attribute = r.attribute;
        record.wideParentPathCleared = r.wideParentPath == nullptr;
        log.records.push_back(record);
    }
}

void ExpectQuickScanDelivered(const QuickVolume& volume, const QuickLog& log) {
    // Ends the whole check on failure. Past it, messages holds at least the end message, so back()
    // below is valid.
    ASSERT_EQ(1, log.ends);
    EXPECT_EQ(volume.fs == "fat16" ? KV_MSG_QUICK_FAT16 : KV_MSG_QUICK_FAT32, log.endId);
    EXPECT_EQ(volume.stat.bytesPerSector, log.endBytesPerSector);
    EXPECT_EQ(0, log.disconnected);
    EXPECT_EQ(log.messages.back(), log.endId);
    // A scan that found nothing must not have sent a file count at all, not even zero.
    if (log.records.empty()) {
        EXPECT_TRUE(log.fileCounts.empty());
    } else {
        ASSERT_FALSE(log.fileCounts.empty());
        EXPECT_EQ(1u, log.fileCounts.front());
        EXPECT_EQ(log.records.size(), log.fileCounts.back());
    }
    for (const QuickRecord& record : log.records) EXPECT_TRUE(record.wideParentPathCleared);
}

int QuickScan(CFATFileSystem& engine, std::string& devicePath) {
    if (auto* fat32 = dynamic_cast<CFAT32FileSystem*>(&engine)) return fat32->QuickScan(&devicePath[0], RecordQuickMessage);
    // The reference cast throws std::bad_cast for an engine of neither kind, so a wrong type
    // cannot pass unnoticed.
    return dynamic_cast<CFAT16FileSystem&>(engine).QuickScan(&devicePath[0], RecordQuickMessage);
}

QuickLog QuickScanImage(const std::string& fs, const std::string& image, int* result, std::vector<LONG32>* visited) {
    std::unique_ptr<CFATFileSystem> engine = MakeEngine(fs);
    // QuickScan takes a writable char pointer, hence the copy of the const path.
    std::string path = image;
    ResetQuickLog();
    const int scanned = QuickScan(*engine, path);
    if (result) *result = scanned;
    // Copied out here because the engine is destroyed on return.
    if (visited) *visited = engine->m_VisitedClusters;
    return CurrentQuickLog();
}

bool CopyEquals(const std::string& fs, const std::string& image, uint64_t firstCluster, uint32_t size,
                const std::string& folder, const std::string& source) {
    static int copies = 0;
    std::unique_ptr<CFATFileSystem> engine = MakeEngine(fs);
    std::string path = image;
    // The counter gives each call in this process its own file, copy0, copy1 and so on, so no
    // comparison sees an earlier copy.
    const std::string copy = folder + "/copy" + std::to_string(copies++);
    const int result =
        engine->RecoverForPreview(MakeULarge(firstCluster), CStringA(copy.c_str()), 0, &path[0], CStringA(), size);
    EXPECT_EQ(0, result) << "RecoverForPreview of cluster " << firstCluster;
    // cmp runs only after a successful recovery; a failed one gives false as well as a test
    // failure.
    return result == 0 && RunCommand("cmp -s " + ShellQuote(source) + " " + ShellQuote(copy)).exitStatus == 0;
}

bool SameName(const std::string& engine, const std::string& tsk) {
    if (engine == tsk) return true;
    // Only The Sleuth Kit's name is converted: "_ile.txt" becomes "~ILE.TXT" and then has to match
    // exactly. Bytes outside a to z stay as they are, so the result does not depend on the locale.
    std::string upper = tsk;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper.empty() && upper[0] == '_') upper[0] = '~';
    return engine == upper;
}

}  // namespace kvtest
