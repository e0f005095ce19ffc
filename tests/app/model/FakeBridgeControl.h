// The fake bridge's control, shared by the fake (a shared object the tests
// build and install into temporary bundles) and the tests that drive it.
// Every entry the fake exports records its call (the entry's name and its
// arguments as texts) and asks the handler the test installed. The scan and
// erase entries run the handler on a worker thread of their own and return
// when it has played its messages, as the real bridge does.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KVBridgeInterface.h"

struct FakeCall {
    std::string entry;
    std::vector<std::string> args;        // each argument as text; CStringA by its characters
    CallUserInterfaceCallback callback = nullptr;
};

struct FakeBridgeControl {
    std::mutex lock;
    std::vector<FakeCall> calls;
    // The test's answer: an int result, a VolumeList* or DriveList* for the
    // listings (cast to intptr_t). Null: 0, and an empty list for listings.
    std::function<intptr_t(const FakeCall&)> handler;

    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
        handler = nullptr;
    }
    std::vector<FakeCall> Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

// Exported by the fake: its control block.
extern "C" typedef FakeBridgeControl* (*FakeBridgeControlFn)();
#define FAKE_BRIDGE_CONTROL_SYMBOL "FakeBridgeControlBlock"
