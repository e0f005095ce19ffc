// Helpers of the sector-scan tests (a volume's and a whole drive's): scratch
// folders, what a scan sent through its callback as lines, every read of the
// raw layer through the read seam with an injected failure, and the headers
// that the scan loop sizes without a validator.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Dio.h"
#include "FATFileSystem.h"

namespace kvtest {

// A new folder below the test temporary folder.
inline std::string TempDir(const char* tag) {
    std::string pattern = testing::TempDir() + tag + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return name.data();
}

inline std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

// ---- The scan loop's messages ----------------------------------------------------------

// The messages of a scan as lines: "RANGE n", "STEP1 xN" for a run of step
// messages, "STEP0", "NOF n", "CHECK n code", "FIN n", "GONE". A stop request
// is made after `stopAfterSteps` step messages.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<_AdvanvedScan> results;                 // a copy of the list "finished adv Scan" lent
    const std::vector<_AdvanvedScan>* lent = nullptr;  // the list itself
    uint64_t steps = 0;
    int64_t stopAfterSteps = -1;
    CFATFileSystem* engine = nullptr;
};
inline Recorder g_recorder;

inline void AddLine(const std::string& line) {
    std::vector<std::string>& lines = g_recorder.lines;
    // Runs of step messages are kept as one line with a count.
    if (line == "STEP1" && !lines.empty() && lines.back().rfind("STEP1 x", 0) == 0) {
        lines.back() = "STEP1 x" + std::to_string(std::stoull(lines.back().substr(7)) + 1);
        return;
    }
    lines.push_back(line == "STEP1" ? "STEP1 x1" : line);
}

inline void RecordScan(CStringA message, _ULARGE_INTEGER a, ULONG32 b, _ULARGE_INTEGER c, ULONG32 d, ULONG32 e,
                       std::vector<_AdvanvedScan>* results) {
    const std::string m = message.c_str();
    const bool allSame = a.QuadPart == b && c.QuadPart == b && d == b && e == b;
    if (m == KV_MSG_SECTOR_SCAN_SET_STEP && allSame && (b == 1 || b == 0)) {
        AddLine(b == 1 ? "STEP1" : "STEP0");
        if (b == 1 && ++g_recorder.steps == static_cast<uint64_t>(g_recorder.stopAfterSteps))
            g_recorder.engine->SetPauseContinueStop(KV_SCAN_STOP);
    } else if (m == KV_MSG_SECTOR_SCAN_SET_RANGE && allSame && !results) {
        AddLine("RANGE " + std::to_string(b));
    } else if (m == KV_MSG_NO_OF_FILES && a.QuadPart == 0 && c.QuadPart == 0 && d == 0 && e == 0) {
        AddLine("NOF " + std::to_string(b));
    } else if (m == KV_MSG_FINISHED_ADV_SCAN && results) {
        AddLine("FIN " + std::to_string(results->size()));
        g_recorder.results = *results;
        g_recorder.lent = results;
    } else if (m == KV_MSG_DISCONNECTED && b == 0 && !results) {
        AddLine("GONE");
    } else if (m == KV_MSG_CHECK_FILE) {
        AddLine("CHECK " + std::to_string(b) + " " + std::to_string(d));
    } else {
        AddLine("? " + m + " " + std::to_string(a.QuadPart) + " " + std::to_string(b));
    }
}

// ---- Reads through the seam ----------------------------------------------------------------

// The reads from byte `dataStart` on (as sectors from there) and a read
// that fails at one of them, removing the source first when asked.
struct ReadSpy {
    uint64_t dataStart = 0;  // byte offset of the data area
    uint32_t bytesPerSector = 512;
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    int64_t failAt = -1;  // sector of the data area
    int failErrno = 0;
    std::string removeOnFailure;
};
inline ReadSpy g_spy;

inline ssize_t SpyPread(int fd, void* buffer, size_t bytes, off_t offset) {
    if (static_cast<uint64_t>(offset) >= g_spy.dataStart) {
        const uint64_t sector = (static_cast<uint64_t>(offset) - g_spy.dataStart) / g_spy.bytesPerSector;
        g_spy.reads.push_back({sector, bytes / g_spy.bytesPerSector});
        if (g_spy.failAt >= 0 && sector == static_cast<uint64_t>(g_spy.failAt)) {
            if (!g_spy.removeOnFailure.empty()) unlink(g_spy.removeOnFailure.c_str());
            errno = g_spy.failErrno;
            return -1;
        }
    }
    return pread(fd, buffer, bytes, offset);
}

// Restores the plain read and empties the spy when it goes.
struct SeamGuard {
    ~SeamGuard() {
        KVSetPreadFunction(nullptr);
        g_spy = ReadSpy();
    }
};

// ---- Headers that the loop sizes without a validator ---------------------------------------

// J6I: always 196,608 bytes.
inline std::string J6i() { return std::string("\x80\x3E" "DSCIM", 7); }
// The BMP record: its size field, when it fits before the next header.
inline std::string Bmp(uint32_t size) { return "BM" + Le32(size) + std::string(8, '\0') + "\x28"; }

}  // namespace kvtest
