// Binds the main bundle's bridge (KV_MAIN_BUNDLE) and calls wrappers, one
// per argument, in order: list, drives, quick, normal, sector, pause,
// bindtwice. Standard output carries only what the binding prints; the
// probe reports on standard error.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "KVBridgeBinding.h"

int main(int argc, char** argv) {
    char path[] = "/nowhere";
    for (int i = 1; i < argc; ++i) {
        const std::string action = argv[i];
        if (action == "list") {
            VolumeList* list = KV_RefreshVolume();
            std::fprintf(stderr, "list %d\n", list ? list->count : -2);
        } else if (action == "drives") {
            DriveList* list = KV_PysicalRefreshVolume();
            std::fprintf(stderr, "drives %d\n", list ? list->count : -2);
        } else if (action == "quick") {
            std::fprintf(stderr, "quick %d\n", KV_QuickScan(path, nullptr, 0));
        } else if (action == "normal") {
            std::fprintf(stderr, "normal %d\n", KV_NormalScan(path, nullptr, 0));
        } else if (action == "sector") {
            std::fprintf(stderr, "sector %d\n", SectorScan(path, nullptr, 0));
        } else if (action == "pause") {
            KV_PauseContinueEvent(path, 1);
            std::fprintf(stderr, "pause\n");
        } else if (action == "bindtwice") {
            // A slot found empty binds again; the bundle stays the one loaded.
            void* before = reinterpret_cast<void*>(fp_RefreshVolume);
            fp_RefreshVolume = nullptr;
            KV_RefreshVolume();
            std::fprintf(stderr, "bindtwice %s\n", reinterpret_cast<void*>(fp_RefreshVolume) == before ? "same" : "other");
        }
    }
    std::fprintf(stderr, "done\n");
    return 0;
}
