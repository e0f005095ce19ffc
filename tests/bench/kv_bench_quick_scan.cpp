// Benchmark driver of the quick scan (run by quick_scan_bench.sh, not by
// CTest).
//
//   kv_bench_quick_scan <plug-in file> <image>
//       runs QuickScan through the plug-in's export with a callback that
//       only counts, and prints: seconds folders files bytes-per-second
#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KVInterface.h"

namespace {

// Count gets no context argument, so its tallies are globals; main reads them once the scan has
// returned.
size_t g_folders = 0;
size_t g_files = 0;
bool g_ended = false;

void Count(CStringA message, CStringA code, CStringA, unsigned long long, unsigned char, CGoodTime, _ULARGE_INTEGER,
           ULONG32, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*, wchar_t*, wchar_t*,
           std::vector<_ScanResult>* results, _FindFileStructs*) {
    // Both strings have to match: other progress codes leave the folder count alone.
    if (std::strcmp(message.c_str(), KV_MSG_PROGRESS) == 0 && std::strcmp(code.c_str(), KV_PROGRESS_SPD) == 0)
        ++g_folders;
    // A non-null result list marks the end message. g_ended records that it came, so main can
    // reject a scan that returns 0 without ever delivering its results.
    if (results) {
        g_files = results->size();
        g_ended = true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_bench_quick_scan <plug-in> <image>\n");
        return 2;
    }
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto scan = reinterpret_cast<QuickScanEntry*>(dlsym(handle, "QuickScan"));
    if (!scan) return 1;
    std::string path = argv[2];
    struct stat st;
    if (stat(argv[2], &st) != 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    // The entry takes a mutable char*, hence the std::string copy of the argument.
    const int result = scan(&path[0], Count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 0 || !g_ended) {
        std::fprintf(stderr, "quick scan result %d\n", result);
        return 1;
    }
    // The rate divides the whole image size by the time, however much of it was read:
    // 1,000,000,000 bytes in 2 seconds print as 500000000.
    std::printf("%.3f %zu %zu %.0f\n", seconds, g_folders, g_files, static_cast<double>(st.st_size) / seconds);
    return 0;
}
