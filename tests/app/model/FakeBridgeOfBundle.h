// The control block of the fake bridge installed in the main bundle
// (KV_MAIN_BUNDLE), loaded once. Shared by the model's tests and the results
// page's, each an executable of its own. A bridge that does not load ends the
// test program.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FakeBridgeControl.h"

inline FakeBridgeControl& FakeBridgeOfMainBundle() {
    static FakeBridgeControl* control = [] {
        const char* bundle = std::getenv("KV_MAIN_BUNDLE");
        const std::string path =
            std::string(bundle ? bundle : "") + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS/Enginebridge";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "the fake bridge does not load: %s\n", dlerror());
            std::abort();
        }
        auto fn = reinterpret_cast<FakeBridgeControlFn>(dlsym(handle, FAKE_BRIDGE_CONTROL_SYMBOL));
        return fn ? fn() : nullptr;
    }();
    return *control;
}
