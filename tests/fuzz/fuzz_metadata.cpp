// libFuzzer target: a FAT volume's metadata for the boot-sector test, the
// normal scan, the quick scan, the cluster-chain query and the cross-link
// check of both file systems.
//
// An input is a medium written as a fixed head and a list of extents, so that
// a FAT32 volume, whose metadata is spread over hundreds of KiB of mostly
// zero sectors, is a few KiB of input that the fuzzer mutates where it
// matters (tests/fuzz/fat_fuzz_input.py packs an image into this form and
// unpacks an input into an image again):
//   byte 0      what runs: bit 0 the FAT32 engine (else FAT16), bit 1 the
//               normal scan, bit 2 the quick scan, bit 3 the chain query,
//               bit 4 the cross-link check, bit 5 its flag (1: measure nothing),
//               bit 6 the normal scan of the medium opened as a disk by its
//               number (the physical records' path)
//   byte 1      how the chosen read fails: bits 0-1 EIO, ENXIO, EINTR
//               (retried) or a short transfer; bit 2: the device node
//               vanishes with it (opens and probes fail from then on)
//   bytes 2-3   the number of that read, counted over the whole input from 1
//               (0: every read succeeds)
//   bytes 4-7   the medium's size in bytes (at most kMaxMedium)
//   bytes 8-11  the cross-link check's first cluster
//   bytes 12-15 its size in bytes
//   bytes 16-47 the chain query's path (backslashes, NUL-padded)
//   then extents: a 32-bit byte offset, a 16-bit length and that many bytes,
//   laid over a medium of zeros (cut at its end).
// All integers are little-endian.
//
// The medium is an in-memory file (memfd) of the medium's size that holds no
// data: the engine opens it through a symbolic link to its /proc path, as it
// opens a device node, and every read goes through the raw layer's read seam
// to the bytes in memory. Removing the link makes the device vanish. Built
// with -fsanitize=fuzzer,address,undefined: a read or write outside a
// buffer, undefined behaviour, a leak, an endless loop (timeout), a huge
// allocation is a finding. Each call is guarded as its exported entry guards
// it, so a failed allocation is answered as the entry answers it.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "PluginEntryGuard.h"

namespace {

constexpr size_t kHeadBytes = 48;
constexpr size_t kPathBytes = 32;
// The largest medium: an 8 MiB volume must be handled in well under the
// fuzzer's 10 s timeout.
constexpr size_t kMaxMedium = 8u << 20;

enum : uint8_t {
    kFat32 = 1 << 0,
    kNormalScan = 1 << 1,
    kQuickScan = 1 << 2,
    kChainQuery = 1 << 3,
    kCrossLinks = 1 << 4,
    kCrossLinkFlag = 1 << 5,
    kDiskScan = 1 << 6,
};

uint32_t Le32(const uint8_t* p) { return KVLe32(p); }

// The medium: its bytes, its size, the ranges the last input wrote (zeroed
// again before the next one), and the injected read failure.
struct Medium {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kMaxMedium);
    size_t size = 0;
    std::vector<std::pair<size_t, size_t>> written;
    uint32_t reads = 0;
    uint32_t failAt = 0;
    uint8_t failKind = 0;
    int fd = -1;
    char dir[64] = {};
    char path[80] = {};      // the device node: a link to the memfd
    char diskLink[80] = {};  // the drive link of disk `fd`
    bool vanished = true;
};
Medium g_medium;

void MakeLinks() {
    Medium& m = g_medium;
    char target[64];
    std::snprintf(target, sizeof target, "/proc/self/fd/%d", m.fd);
    for (const char* link : {m.path, m.diskLink})
        if (symlink(target, link) != 0 && errno != EEXIST) std::abort();
    m.vanished = false;
}

void RemoveLinks() {
    Medium& m = g_medium;
    unlink(m.path);
    unlink(m.diskLink);
    m.vanished = true;
}

ssize_t ReadMedium(int, void* buffer, size_t bytes, off_t offset) {
    Medium& m = g_medium;
    if (++m.reads == m.failAt) {
        if (m.failKind & 4) RemoveLinks();
        switch (m.failKind & 3) {
            case 0: errno = EIO; return -1;
            case 1: errno = ENXIO; return -1;
            case 2: errno = EINTR; return -1;
            default: if (bytes > 1) bytes /= 2; break;
        }
    }
    if (offset < 0 || static_cast<uint64_t>(offset) >= m.size) return 0;
    size_t n = m.size - static_cast<size_t>(offset);
    if (n > bytes) n = bytes;
    std::memcpy(buffer, m.bytes.data() + offset, n);
    return static_cast<ssize_t>(n);
}

// Lays the input's extents over a medium of zeros.
void LoadMedium(const uint8_t* data, size_t size) {
    Medium& m = g_medium;
    for (const auto& range : m.written) std::memset(m.bytes.data() + range.first, 0, range.second);
    m.written.clear();
    m.size = std::min<size_t>(Le32(data + 4), kMaxMedium);
    m.reads = 0;
    m.failKind = data[1];
    m.failAt = KVLe16(data + 2);
    for (size_t at = kHeadBytes; at + 6 <= size;) {
        const size_t offset = Le32(data + at);
        size_t length = KVLe16(data + at + 4);
        at += 6;
        length = std::min(length, size - at);
        if (offset < m.size) {
            const size_t n = std::min(length, m.size - offset);
            std::memcpy(m.bytes.data() + offset, data + at, n);
            m.written.emplace_back(offset, n);
        }
        at += length;
    }
    if (ftruncate(m.fd, static_cast<off_t>(m.size)) != 0) std::abort();
    if (m.vanished) MakeLinks();
}

// What a receiver does with the texts and records: reads every one, so
// that the sanitizers check them, and frees the normal scan's array.
volatile size_t g_sink;

void Touch(const CStringA& text) { g_sink = g_sink + std::strlen(text.c_str()); }

void Touch(const wchar_t* text) {
    if (text) g_sink = g_sink + std::wcslen(text);
}

// The texts that both callbacks are given.
void TouchTexts(const CStringA& message, const CStringA& code, const CStringA& text, const CStringA& longName,
                const CStringA& imagePath, const wchar_t* wideName, const wchar_t* widePath,
                const wchar_t* wideLongName) {
    for (const CStringA* one : {&message, &code, &text, &longName, &imagePath}) Touch(*one);
    for (const wchar_t* one : {wideName, widePath, wideLongName}) Touch(one);
}

void FileFound(CStringA message, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
               _ULARGE_INTEGER, ULONG32 value, CStringA longName, CGoodTime, ULONG32, char*, CStringA imagePath,
               wchar_t* wideName, wchar_t* widePath, wchar_t* wideLongName, _FindFileStructs* results) {
    TouchTexts(message, code, text, longName, imagePath, wideName, widePath, wideLongName);
    if (message != KV_MSG_FINISHED_SCAN) return;
    for (ULONG32 i = 0; results && i < value; ++i) {
        const _FindFileStructs& record = results[i];
        Touch(record.name);
        Touch(record.status);
        Touch(record.parentPath);
        Touch(record.longName);
        Touch(record.wideName);
        Touch(record.widePath);
        g_sink = g_sink + record.firstCluster + record.size + record.sizeInSectors;
    }
    delete[] results;
}

void QuickFound(CStringA message, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
                _ULARGE_INTEGER, ULONG32, CStringA longName, CGoodTime, ULONG32, char*, CStringA imagePath,
                wchar_t* wideName, wchar_t* widePath, wchar_t* wideLongName, std::vector<_ScanResult>* scanResults,
                _FindFileStructs*) {
    TouchTexts(message, code, text, longName, imagePath, wideName, widePath, wideLongName);
    if (!scanResults) return;
    for (const _ScanResult& entry : *scanResults) {
        Touch(entry.parentPath);
        Touch(entry.status);
        Touch(entry.longName);
        Touch(entry.wideParentPath);
        g_sink = g_sink + std::strlen(entry.shortName) + entry.size + entry.entrySector.QuadPart;
    }
}

void PhysicalFound(_tagFindAdvScanFileStruct record, int) {
    const _FindFileStruct& file = record.file;
    for (const CStringA* one : {&file.name, &file.status, &file.parentPath, &file.longName, &file.imagePath})
        Touch(*one);
    Touch(file.wideName);
    Touch(file.widePath);
    g_sink = g_sink + record.head.startSector + file.firstCluster + file.size + file.sizeInSectors;
}

// The operations of one input on engine `fs` of its kind.
template <typename Engine>
void Run(Engine& fs, const uint8_t* head) {
    char* path = g_medium.path;
    const uint8_t what = head[0];
    // The normal scan and the cross-link check as the bridge runs them: on the
    // source of an initialise, whatever it answered.
    if (what & (kNormalScan | kCrossLinks)) {
        KVGuardedEntry([&] { return fs.Initialize(path, FileFound); });
        if (what & kNormalScan) KVGuardedEntry([&] { return fs.ScanDrive(); });
        if (what & kCrossLinks) {
            short percent = 0;
            CStringA chain;
            ULONG32 count = 0;
            KVGuardedEntry([&] {
                return fs.CheckCrossLinks(MakeULarge(Le32(head + 8)), CStringA(), Le32(head + 12),
                                          (what & kCrossLinkFlag) ? 1 : 0, percent, chain, count);
            });
            Touch(chain);
        }
        KVGuardedEntry([&] { return fs.DeInitialize(); });
    }
    if (what & kDiskScan) {
        // The medium is disk N, N its descriptor (see LLVMFuzzerInitialize).
        if (KVGuardedEntry([&] { return fs.Initialize(g_medium.fd, MakeULarge(0), PhysicalFound); }) == 0)
            KVGuardedEntry([&] { return fs.ScanDrive(); });
        KVGuardedEntry([&] { return fs.DeInitialize(); });
    }
    if (what & kQuickScan) KVGuardedEntry([&] { return fs.QuickScan(path, QuickFound); });
    if (what & kChainQuery) {
        char query[kPathBytes + 1] = {};
        std::memcpy(query, head + 16, kPathBytes);
        _ULARGE_INTEGER sector = MakeULarge(0);
        ULONG32 offset = 0;
        CStringA chain;
        KVGuardedEntry([&] { return fs.GetClusterChain(path, CStringA(query), sector, offset, chain); });
        Touch(chain);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_medium.fd = memfd_create("kv-fuzz-medium", MFD_CLOEXEC);
    if (g_medium.fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    Medium& m = g_medium;
    std::snprintf(m.dir, sizeof m.dir, "%s/kv-fuzz-XXXXXX", std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    if (!mkdtemp(m.dir)) {
        std::perror("mkdtemp");
        std::abort();
    }
    std::snprintf(m.path, sizeof m.path, "%s/medium", m.dir);
    std::snprintf(m.diskLink, sizeof m.diskLink, "%s/disk%d", m.dir, m.fd);
    std::atexit([] {
        RemoveLinks();
        rmdir(g_medium.dir);
    });
    KVSetPreadFunction(ReadMedium);
    // A disk given by its number N is opened through its drive link: this
    // prefix and N.
    char prefix[80];
    std::snprintf(prefix, sizeof prefix, "%s/disk", m.dir);
    setenv("KV_DRIVE_LINK_PREFIX", prefix, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeadBytes) return 0;
    LoadMedium(data, size);
    // The raw layer's sector size is process-wide: every input starts alike.
    SetSectorSize(512);

    // The boot-sector test of both file systems, as the bridge chooses a
    // plug-in; then the operations on the same engine object, as a plug-in
    // keeps its one engine from call to call.
    CFAT16FileSystem fat16;
    KVGuardedEntry([&] { return fat16.Initialize(g_medium.path, nullptr); });
    KVGuardedEntry([&] { return fat16.DeInitialize(); });
    CFAT32FileSystem fat32;
    KVGuardedEntry([&] { return fat32.Initialize(g_medium.path, nullptr); });
    KVGuardedEntry([&] { return fat32.DeInitialize(); });
    if (data[0] & kFat32)
        Run(fat32, data);
    else
        Run(fat16, data);
    return 0;
}
