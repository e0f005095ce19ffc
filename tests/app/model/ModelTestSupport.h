// Support of the model's tests: a QCoreApplication main thread, scratch
// folders, temporary bundles holding a fake bridge, and running a worker
// while the main thread runs its event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "FakeBridgeControl.h"

namespace kvmodeltest {

// A scratch folder removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Makes `appDir` a main bundle whose bridge is a copy of `bridgeObject`
// (empty: no bridge file at all). Returns false when copying fails.
bool MakeBundle(const std::string& appDir, const std::string& bridgeObject);

// The fake bridge the in-process tests bind (installed in a temporary bundle
// at start, KV_MAIN_BUNDLE pointing at it) and its control block.
FakeBridgeControl& Fake();

// Runs `work` on a worker thread while this (the main) thread runs its event
// loop; returns false when it has not ended after `timeoutMs`.
bool RunOnWorker(const std::function<void()>& work, int timeoutMs = 20000);
// Delivers the queued main-thread updates; ...For runs the loop for `ms`;
// ...Until runs it until `done` holds (false after `timeoutMs`).
void ProcessEvents();
void ProcessEventsFor(int ms);
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Writes `bytes` into a new file.
bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// `piece` `times` times over.
std::string Repeat(const std::string& piece, size_t times);

// Runs a shell command (kvtest::RunCommand), returning its standard output;
// `status` gets its exit status (-1 when it did not exit normally).
std::string Run(const std::string& command, int* status = nullptr);

}  // namespace kvmodeltest
