// Benchmark driver of the sector scan (run by sector_scan_bench.sh, not by
// CTest).
//
//   kv_bench_sector_scan scan <plug-in file> <image>
//       runs SectorScan through the plug-in's export with a callback that
//       only counts, and prints: seconds sectors hits bytes-per-second
//       cpu-seconds (the process's processor time during the scan); the
//       volume's boot sector is read once before the clock starts
//   kv_bench_sector_scan drive <plug-in file> <image>
//       the same with PhysicalSectorScan over the image as a whole drive
//       (drive 0, linked from a scratch folder), every 512-byte sector of it
//   kv_bench_sector_scan bridge <bridge file> <image>
//       the same volume scan through the bridge Enginebridge's SectorScan,
//       with an application callback that only counts; the image is the
//       source of a volume that the bridge's mount-table seam lists, and
//       the bridge lists it (loading the plug-ins) before the clock starts
//   kv_bench_sector_scan random <image> <first byte> <seed>
//       fills the image from <first byte> to its end with pseudo-random bytes
//       from a fixed seed (the same bytes on every machine)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "BridgeSeams.h"
#include "KVInterface.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

uint64_t g_steps = 0;
uint64_t g_range = 0;
size_t g_hits = 0;

void Count(CStringA message, _ULARGE_INTEGER, ULONG32 b, _ULARGE_INTEGER, ULONG32, ULONG32,
           std::vector<_AdvanvedScan>* results) {
    const char* m = message.c_str();
    // "ZOL_K_V_SECTOR_SCAN_SET_" is common to the step and the range message.
    if (m[0] == 'Z' && m[24] == 'S') {  // ZOL_K_V_SECTOR_SCAN_SET_STEP
        g_steps += b;
    } else if (m[0] == 'Z') {
        g_range = b;
    } else if (results) {
        g_hits = results->size();
    }
}

// Prints one scan's figures (see above); 1 when it failed or missed a sector.
int Report(int result, double seconds, double cpu, off_t bytes) {
    if (result != 0 || g_steps != g_range) {
        std::fprintf(stderr, "scan result %d, %llu steps of %llu\n", result, (unsigned long long)g_steps,
                     (unsigned long long)g_range);
        return 1;
    }
    std::printf("%.3f %llu %zu %.0f %.3f\n", seconds, (unsigned long long)g_steps, g_hits,
                static_cast<double>(bytes) / seconds, cpu);
    return 0;
}

int Scan(const char* plugin, const char* image, bool wholeDrive) {
    void* handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto scan = reinterpret_cast<SectorScanEntry*>(dlsym(handle, "SectorScan"));
    auto scanDrive = reinterpret_cast<PhysicalSectorScanEntry*>(dlsym(handle, "PhysicalSectorScan"));
    if (!scan || (wholeDrive && !scanDrive)) return 1;
    std::string path = image;
    struct stat st;
    if (stat(image, &st) != 0) return 1;
    // The volume's boot sector is tested once before the clock starts, as
    // the bridge's listing does before the bridge run's clock.
    auto init = reinterpret_cast<InitialisePlugInDEntry*>(dlsym(handle, "InitialisePlugInD"));
    auto deinit = reinterpret_cast<DeInitializePlugInEntry*>(dlsym(handle, "DeInitializePlugIn"));
    if (!wholeDrive && init && deinit) {
        init(&path[0], nullptr);
        deinit();
    }
    char links[] = "/tmp/kvbenchdrive.XXXXXX";
    if (wholeDrive) {
        // Drive 0 is a link to the image.
        if (!mkdtemp(links)) return 1;
        char* target = realpath(image, nullptr);
        const std::string link = std::string(links) + "/disk0";
        const bool linked = target && symlink(target, link.c_str()) == 0;
        std::free(target);
        if (!linked) return 1;
        setenv("KV_DRIVE_LINK_PREFIX", (std::string(links) + "/disk").c_str(), 1);
    }
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int result = wholeDrive ? scanDrive(0, 512, static_cast<ULONG32>(st.st_size / 512), CStringA("Disk Image"),
                                              0, Count)
                                  : scan(&path[0], Count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    if (wholeDrive) {
        unlink((std::string(links) + "/disk0").c_str());
        rmdir(links);
    }
    return Report(result, seconds, cpu, st.st_size);
}

// ---- Through the bridge ----------------------------------------------------------

// The mount table the bridge reads instead of the system's (its test seam).
std::string g_mountTable;
KVBridgeSeams g_seams = {nullptr, nullptr, nullptr, nullptr};

void CountApplication(_Message1 message, _DataRecoverd*) {
    const char* m = message.identifier;
    if (m[0] == 'Z' && m[24] == 'S') {  // ZOL_K_V_SECTOR_SCAN_SET_STEP
        g_steps += static_cast<uint32_t>(message.value);
    } else if (m[0] == 'Z') {
        g_range = static_cast<uint32_t>(message.value);
    } else if (m[0] == 'f') {  // finished adv Scan
        g_hits = static_cast<size_t>(message.value);
    }
}

int ScanThroughBridge(const char* bridgeFile, const char* image) {
    char folder[] = "/tmp/kvbenchbridge.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string mountPath = std::string(folder) + "/volume";
    g_mountTable = std::string(folder) + "/mountinfo";
    char* source = realpath(image, nullptr);
    if (!source || mkdir(mountPath.c_str(), 0755) != 0) return 1;
    if (FILE* table = std::fopen(g_mountTable.c_str(), "w")) {
        std::fprintf(table, "99997 1 0:4095 / %s ro,relatime - vfat %s ro\n", mountPath.c_str(), source);
        std::fclose(table);
    }
    std::free(source);
    g_seams.mountTable = g_mountTable.c_str();
    void* handle = dlopen(bridgeFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto scan = reinterpret_cast<KVBridgeVolumeScanFn>(dlsym(handle, "SectorScan"));
    auto listVolumes = reinterpret_cast<KVBridgeRefreshVolumeFn>(dlsym(handle, "RefreshVolume"));
    if (!scan || !listVolumes) return 1;
    // The listing loads the plug-ins, as the plug-in run loads its plug-in
    // before it starts the clock.
    listVolumes();
    struct stat st;
    if (stat(image, &st) != 0) return 1;
    std::string path = mountPath;
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int result = scan(&path[0], CountApplication, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    unlink(g_mountTable.c_str());
    rmdir(mountPath.c_str());
    rmdir(folder);
    return Report(result, seconds, cpu, st.st_size);
}

int Random(const char* image, uint64_t first, uint64_t seed) {
    const int fd = open(image, O_WRONLY);
    if (fd < 0) return 1;
    struct stat st;
    fstat(fd, &st);
    std::mt19937_64 generator(seed);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t at = first; at < static_cast<uint64_t>(st.st_size);) {
        for (uint64_t& word : block) word = generator();
        const size_t bytes = std::min<uint64_t>(block.size() * 8, st.st_size - at);
        if (pwrite(fd, block.data(), bytes, static_cast<off_t>(at)) != static_cast<ssize_t>(bytes)) return 1;
        at += bytes;
    }
    return close(fd);
}

}  // namespace

// The bridge looks its test seams up in the process.
extern "C" __attribute__((visibility("default"))) KVBridgeSeams* KVBridgeTestSeams() { return &g_seams; }

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "scan" || mode == "drive") && argc == 4) return Scan(argv[2], argv[3], mode == "drive");
    if (mode == "bridge" && argc == 4) return ScanThroughBridge(argv[2], argv[3]);
    if (mode == "random" && argc == 5) return Random(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    std::fprintf(stderr, "usage: kv_bench_sector_scan scan|drive <plug-in> <image> | bridge <bridge> <image> | "
                         "random <image> <first byte> <seed>\n");
    return 2;
}
