// Benchmark driver of the sector scan (run by sector_scan_bench.sh, not by
// CTest).
//
//   kv_bench_sector_scan scan <plug-in file> <image>
//       runs SectorScan through the plug-in's export with a callback that
//       only counts, and prints: seconds sectors hits bytes-per-second
//   kv_bench_sector_scan drive <plug-in file> <image>
//       the same with PhysicalSectorScan over the image as a whole drive
//       (drive 0, linked from a scratch folder), every 512-byte sector of it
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
#include <random>
#include <string>
#include <vector>

#include "KVInterface.h"

namespace {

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
    const auto start = std::chrono::steady_clock::now();
    const int result = wholeDrive ? scanDrive(0, 512, static_cast<ULONG32>(st.st_size / 512), CStringA("Disk Image"),
                                              0, Count)
                                  : scan(&path[0], Count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wholeDrive) {
        unlink((std::string(links) + "/disk0").c_str());
        rmdir(links);
    }
    if (result != 0 || g_steps != g_range) {
        std::fprintf(stderr, "scan result %d, %llu steps of %llu\n", result, (unsigned long long)g_steps,
                     (unsigned long long)g_range);
        return 1;
    }
    std::printf("%.3f %llu %zu %.0f\n", seconds, (unsigned long long)g_steps, g_hits,
                static_cast<double>(st.st_size) / seconds);
    return 0;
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

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "scan" || mode == "drive") && argc == 4) return Scan(argv[2], argv[3], mode == "drive");
    if (mode == "random" && argc == 5) return Random(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    std::fprintf(stderr, "usage: kv_bench_sector_scan scan|drive <plug-in> <image> | random <image> <first byte> <seed>\n");
    return 2;
}
