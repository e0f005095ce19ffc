/*
 * Gives the model's tests scratch folders, bundle layouts, small file helpers and ways to serve
 * the main thread's events. Folders and bundles are made and removed partly through shell commands
 * passed to Run, which put paths in single quotes, so a path must not contain one. The event
 * helpers belong on the main thread, where queued updates are delivered.
 */
#include "ModelTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "FakeBridgeOfBundle.h"
#include "TestMedia.h"
#include "WorkerSupport.h"

namespace kvmodeltest {

std::string Run(const std::string& command, int* status) {
    kvtest::CommandResult result = kvtest::RunCommand(command);
    if (status) *status = result.exitStatus;
    return std::move(result.output);
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array. On failure the
    // path stays empty and the destructor removes nothing.
    char tmpl[] = "/tmp/kvmodeltest.XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "";
}

ScratchDir::~ScratchDir() {
    // Write permission is restored first because rm cannot empty a folder that a test made
    // read-only.
    if (!path_.empty()) Run("chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'");
}

bool MakeBundle(const std::string& appDir, const std::string& bridgeObject) {
    const std::string folder = appDir + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS";
    int status = -1;
    Run("mkdir -p '" + folder + "'", &status);
    if (status != 0) return false;
    if (bridgeObject.empty()) return true;
    Run("cp '" + bridgeObject + "' '" + folder + "/Enginebridge'", &status);
    return status == 0;
}

FakeBridgeControl& Fake() { return FakeBridgeOfMainBundle(); }

bool RunOnWorker(const std::function<void()>& work, int timeoutMs) {
    // The timeout affects only the answer: late work is still served to its end, so this call can
    // last longer than timeoutMs.
    const bool ended = kvtestworker::ServeEventsWhileWorking(work, timeoutMs, 200);
    ProcessEventsFor(80);  // the coalesced updates still on their way
    return ended;
}

void ProcessEvents() {
    // Further rounds give events posted by earlier handlers a chance to run.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void ProcessEventsFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened reads as empty text, the same as an empty file.
    out << in.rdbuf();
    return out.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

}  // namespace kvmodeltest

