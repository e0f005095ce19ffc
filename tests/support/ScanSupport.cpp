/*
 * Runs full drive scans on test images and supplies the expected results to check them against.
 * ScanImage takes an engine through Initialize, ScanDrive and DeInitialize while RecordScanMessage
 * collects its messages in one process-wide log, so scans using it must not overlap. The expected
 * side comes from parsing fsstat, fls and istat output and from converting between inode numbers
 * and directory entry positions. FailingRead makes a chosen device read fail while it exists, and
 * ImageCopy owns a temporary copy of an image whose directory entries and FATs can be patched.
 */
#include "ScanSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "Dio.h"
#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"

namespace kvtest {

std::string ScanMediaDir() {
    const char* env = std::getenv("KV_SCAN_MEDIA");
    const std::string dir = env && *env ? env : KV_SCAN_MEDIA_DIR;
    return access((dir + "/manifest.txt").c_str(), R_OK) == 0 ? dir : std::string();
}

std::vector<ScanVolume> ScanVolumes() {
    std::vector<ScanVolume> volumes;
    for (const Record& record : ReadRecords(ScanMediaDir() + "/manifest.txt")) {
        ScanVolume volume;
        volume.name = record.Get("name");
        volume.fs = record.Get("fs");
        volume.image = ScanMediaDir() + "/" + record.Get("image");
        volume.deleted = ScanMediaDir() + "/" + record.Get("deleted");
        std::string error;
        const CommandResult fsstat = RunCommand("fsstat " + ShellQuote(volume.image));
        // A geometry that cannot be parsed fails the test, but the volume stays in the list with
        // what was read.
        EXPECT_TRUE(ParseFsStat(fsstat.output, volume.stat, error)) << volume.name << ": " << error;
        volumes.push_back(volume);
    }
    EXPECT_FALSE(volumes.empty()) << "no scan media in " << ScanMediaDir();
    return volumes;
}

ScanVolume ScanVolumeNamed(const std::string& name) {
    for (const ScanVolume& volume : ScanVolumes())
        if (volume.name == name) return volume;
    ADD_FAILURE() << "no scan volume " << name;
    return ScanVolume();
}

std::unique_ptr<CFATFileSystem> MakeEngine(const std::string& fs) {
    if (fs == "fat32") return std::unique_ptr<CFATFileSystem>(new CFAT32FileSystem);
    // Any name other than "fat32" gets the FAT16 engine.
    return std::unique_ptr<CFATFileSystem>(new CFAT16FileSystem);
}

int ScanDrive(CFATFileSystem& engine) {
    if (auto* fat32 = dynamic_cast<CFAT32FileSystem*>(&engine)) return fat32->ScanDrive();
    // Throws std::bad_cast when the engine is of neither kind.
    return dynamic_cast<CFAT16FileSystem&>(engine).ScanDrive();
}

// ---- The callback ---------------------------------------------------------------------

namespace {
std::mutex g_logMutex;
ScanLog g_log;
}  // namespace

std::function<void(const std::string& id)> g_onMessage;

// Hands out the log itself without locking, so it suits the time after a scan. While one is
// running, LoggedMessages gives the message count under the lock.
ScanLog& CurrentLog() { return g_log; }

size_t LoggedMessages() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log.messages.size();
}

void ResetLog() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log = ScanLog();
}

void RecordScanMessage(CStringA id, CStringA code, CStringA, unsigned long long, unsigned char, CGoodTime,
                       _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*,
                       wchar_t*, wchar_t*, _FindFileStructs* records) {
    const std::string message = id.c_str();
    // Runs before the lock is taken, so the hook may call LoggedMessages or ResetLog without
    // deadlocking.
    if (g_onMessage) g_onMessage(message);
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.messages.push_back(code.IsEmpty() ? message : message + "/" + code.c_str());
    if (message == KV_MSG_NO_OF_FILES) g_log.fileCounts.push_back(value);
    if (message == KV_MSG_PROGRESS_STEP_UP) g_log.steps.push_back(value);
    if (message == KV_MSG_DISCONNECTED) ++g_log.disconnected;
    if (message != KV_MSG_FINISHED_SCAN) return;
    ++g_log.finished;
    // In the finishing message, value is the number of elements in records. With zero the loop
    // reads nothing, and the delete below accepts a null array.
    g_log.finishedCount = value;
    for (ULONG32 i = 0; i < value; ++i) {
        const _FindFileStructs& r = records[i];
        // The strings are copied into the log because the array is freed at the end of this
        // function.
        FoundFile file;
        file.name = r.name.c_str();
        file.status = r.status.c_str();
        file.parentPath = r.parentPath.c_str();
        file.longName = r.longName.c_str();
        file.imagePath = r.imagePath.c_str();
        file.firstCluster = r.firstCluster;
        file.entrySector = r.entrySector.QuadPart;
        file.entryOffset = r.entryOffset;
        file.size = r.size;
        file.sizeInSectors = r.sizeInSectors;
        file.recoverState = r.recoverState;
        file.created = r.created.Tm();
        file.modified = r.modified.Tm();
        g_log.files.push_back(file);
    }
    delete[] records;  // the receiver owns the array
}

ScanLog ScanImage(const std::string& fs, const std::string& image, int* result) {
    std::unique_ptr<CFATFileSystem> engine = MakeEngine(fs);
    std::string path = image;
    ResetLog();
    // A failed Initialize is reported as a test failure, but the scan is still attempted.
    EXPECT_EQ(0, engine->Initialize(&path[0], RecordScanMessage)) << image;
    const int scanned = ScanDrive(*engine);
    if (result) *result = scanned;
    engine->DeInitialize();
    // The log is copied after DeInitialize, so messages sent during shutdown are in it too.
    return CurrentLog();
}

// ---- The Sleuth Kit ------------------------------------------------------------------------

TskTime ParseIstatTime(const std::string& istat, const std::string& label) {
    TskTime t;
    // The leading newline ties the label to the start of a line, so the same word inside another
    // line does not match. The 3 added below skips that newline, the colon and the tab: for a
    // label of 7 characters the date starts 10 past the match.
    const size_t at = istat.find("\n" + label + ":\t");
    if (at == std::string::npos ||
        std::sscanf(istat.c_str() + at + label.size() + 3, "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day, &t.hour,
                    &t.minute, &t.second) != 6)
        ADD_FAILURE() << "istat has no " << label << " time";
    return t;
}

namespace {

// The "type inode path" lines of fls; deleted ones when `deleted`.
std::vector<TskDeleted> FlsEntries(const std::string& image, bool deleted) {
    std::vector<TskDeleted> entries;
    const CommandResult fls = RunCommand(std::string("fls -r -p ") + (deleted ? "-d " : "") + ShellQuote(image));
    EXPECT_EQ(0, fls.exitStatus);
    std::istringstream in(fls.output);
    std::string line;
    while (std::getline(in, line)) {
        // "r/r * 12:<TAB>path" or "d/d 15:<TAB>path".
        const size_t tab = line.find('\t');
        // Keeps files and folders; other types, such as the virtual entries fls lists for the
        // FATs, are dropped, as are lines without a tab.
        if (tab == std::string::npos || line.size() < 4 || (line[0] != 'r' && line[0] != 'd')) continue;
        // For "r/r * 12:" before the tab, head is "* 12:", and dropping the star and the blank
        // leaves "12:". strtoull stops at the first character that is no digit, so the colon does
        // no harm.
        std::string head = line.substr(4, tab - 4);
        const bool star = !head.empty() && head[0] == '*';
        // Without -d, fls lists live and deleted entries together, so the star has to separate
        // them.
        if (star != deleted) continue;
        if (star) head = head.substr(2);
        TskDeleted entry;
        entry.type = line[0];
        entry.inode = std::strtoull(head.c_str(), nullptr, 10);
        entry.path = line.substr(tab + 1);
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

// Starts one istat process for each deleted entry. TZ=UTC keeps the printed times independent of
// the host's time zone.
std::vector<TskDeleted> DeletedBySleuthKit(const std::string& image) {
    std::vector<TskDeleted> entries = FlsEntries(image, true);
    for (TskDeleted& entry : entries)
        entry.istat = RunCommand("TZ=UTC istat " + ShellQuote(image) + " " + std::to_string(entry.inode)).output;
    return entries;
}

// The path is compared as fls prints it, without a leading slash. 0 means not found; no failure is
// recorded.
uint64_t InodeOf(const std::string& image, const std::string& path) {
    for (const TskDeleted& entry : FlsEntries(image, false))
        if (entry.path == path) return entry.inode;
    return 0;
}

// Numbers the 32-byte slots from the end of the last FAT, starting at 3. With 512-byte sectors
// there are 16 slots in each, so the third data sector at offset 64 gives 2 * 16 + 2 + 3 = 37.
// fatStarts must not be empty.
uint64_t InodeOfEntry(const FsStat& fs, uint64_t sector, uint32_t offset) {
    const uint64_t dataStart = fs.fatStarts.back() + fs.fatSectors;
    return (sector - dataStart) * (fs.bytesPerSector / 32) + offset / 32 + 3;
}

// The inverse of InodeOfEntry: inode 37 gives 34 / 16 = 2 sectors past the start and 34 % 16 = 2
// slots, offset 64. The inode must be at least 3, or the unsigned subtraction wraps around.
void EntryOfInode(const FsStat& fs, uint64_t inode, uint64_t& sector, uint32_t& offset) {
    const uint64_t dataStart = fs.fatStarts.back() + fs.fatSectors;
    const uint64_t perSector = fs.bytesPerSector / 32;
    sector = dataStart + (inode - 3) / perSector;
    offset = static_cast<uint32_t>((inode - 3) % perSector * 32);
}

// The lead byte tells how many continuation bytes follow, each adding six bits. The input is taken
// to be well-formed UTF-8; a sequence cut off by the end of the string yields what was gathered so
// far.
std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        uint32_t cp;
        int more;
        if (c < 0x80) cp = c, more = 0;
        else if (c < 0xE0) cp = c & 0x1F, more = 1;
        else if (c < 0xF0) cp = c & 0x0F, more = 2;
        else cp = c & 0x07, more = 3;
        ++i;
        for (int k = 0; k < more && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (utf8[i] & 0x3F);
        // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, which gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// ---- Read errors -------------------------------------------------------------------------------

namespace {
// -1 means that no read fails, as no valid read offset is negative. Atomic, because the reads may
// come from a scan's own thread.
std::atomic<int64_t> g_failAt{-1};
std::string g_removeOnFailure;

ssize_t FailingPread(int fd, void* buffer, size_t bytes, off_t offset) {
    // Only a read that starts exactly at this offset fails; one that starts earlier and runs
    // across it goes through.
    if (offset == g_failAt.load()) {
        // The file is removed before the error is returned, so whoever handles the error already
        // finds it gone.
        if (!g_removeOnFailure.empty()) unlink(g_removeOnFailure.c_str());
        errno = ENXIO;
        return -1;
    }
    return pread(fd, buffer, bytes, offset);
}
}  // namespace

FailingRead::FailingRead(uint64_t offset, const std::string& removeFirst) {
    // The path and the offset are set before the hook goes in, so the first read through it sees
    // both. They are globals, so only one FailingRead may exist at a time.
    g_removeOnFailure = removeFirst;
    g_failAt = static_cast<int64_t>(offset);
    KVSetPreadFunction(FailingPread);
}

FailingRead::~FailingRead() {
    // Undoes the constructor in reverse: the hook goes first, then the state it reads.
    KVSetPreadFunction(nullptr);
    g_failAt = -1;
    g_removeOnFailure.clear();
}

// ---- Patched copies ------------------------------------------------------------------------

ImageCopy::ImageCopy(const std::string& image) {
    std::string pattern = testing::TempDir() + "kvscan.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        ADD_FAILURE() << "mkdtemp " << pattern;
        // dir_ stays empty here, which tells the destructor that there is nothing to remove.
        return;
    }
    dir_ = name.data();
    path_ = dir_ + "/image.img";
    std::error_code error;
    std::filesystem::copy_file(image, path_, error);
    EXPECT_FALSE(error) << "copy " << image << ": " << error.message();
}

ImageCopy::~ImageCopy() {
    if (dir_.empty()) return;
    // Taking an error code keeps remove_all from throwing out of the destructor; a folder that
    // cannot be removed is left behind.
    std::error_code error;
    // The copies are read-only files (0444): they are removed with the folder.
    std::filesystem::remove_all(dir_, error);
}

// Overwrites bytes in place without truncating the file. The offset counts from the start of the
// image.
void ImageCopy::Write(uint64_t offset, const void* bytes, size_t count) {
    const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path_;
    EXPECT_EQ(static_cast<ssize_t>(count), pwrite(fd, bytes, count, static_cast<off_t>(offset)));
    close(fd);
}

void ImageCopy::PutLe16(uint64_t offset, uint16_t value) {
    // Low byte first, whatever the host's byte order: 0x1234 is written as 34 12.
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    Write(offset, bytes, 2);
}

void ImageCopy::PutLe32(uint64_t offset, uint32_t value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    Write(offset, bytes, 4);
}

void ImageCopy::SetEntryCluster(const FsStat& fs, bool fat32, uint64_t inode, uint32_t cluster) {
    uint64_t sector;
    uint32_t offset;
    EntryOfInode(fs, inode, sector, offset);
    const uint64_t at = sector * fs.bytesPerSector + offset;
    // A directory entry holds the low half of its first cluster at byte 26 and, on FAT32, the high
    // half at byte 20: cluster 0x12345 is stored as 0x2345 and 0x0001. On FAT16 bytes 20 and 21
    // are left alone.
    PutLe16(at + 26, static_cast<uint16_t>(cluster));
    if (fat32) PutLe16(at + 20, static_cast<uint16_t>(cluster >> 16));
}

void ImageCopy::SetFatEntry(const FsStat& fs, bool fat32, uint32_t cluster, uint32_t value) {
    // Every FAT copy gets the value, so the copies still agree whichever one is read.
    for (uint64_t start : fs.fatStarts) {
        // The entry of cluster 5 lies at byte 20 of a FAT32 table and at byte 10 of a FAT16 one.
        // On FAT32 all 32 bits are replaced, including the reserved top four.
        const uint64_t at = start * fs.bytesPerSector + static_cast<uint64_t>(cluster) * (fat32 ? 4 : 2);
        if (fat32)
            PutLe32(at, value);
        else
            PutLe16(at, static_cast<uint16_t>(value));
    }
}

// Leaves the cluster's directory table without an end mark. A first byte of 0 tells a reader that
// no entries follow, so each such slot is filled; slots in use or already deleted keep their
// bytes.
void ImageCopy::FillFreeEntries(const FsStat& fs, uint32_t cluster) {
    const uint64_t start = fs.FirstSectorOfCluster(cluster) * fs.bytesPerSector;
    const size_t bytes = static_cast<size_t>(fs.bytesPerSector) * fs.sectorsPerCluster;
    std::vector<unsigned char> table(bytes);
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path_;
    EXPECT_EQ(static_cast<ssize_t>(bytes), pread(fd, table.data(), bytes, static_cast<off_t>(start)));
    close(fd);
    for (size_t offset = 0; offset < bytes; offset += 32) {
        if (table[offset] != 0) continue;
        // 0xE5 marks the slot as deleted and attribute 0x0F as part of a long name, so the filler
        // is not an 8.3 file entry. The remaining bytes are zero.
        unsigned char filler[32] = {0xE5};
        filler[11] = 0x0F;
        Write(start + offset, filler, sizeof filler);
    }
}

}  // namespace kvtest
