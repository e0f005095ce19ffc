// How the raw-photo preview copies a found file into its temporary file:
// the reads it makes (through the raw layer's read seam), the read that is
// made once more after a result of 23, a failed write, and the temporary
// file that a failed preview removes. No preview
// library lies beside this test program, so every completed copy ends with
// no thumbnail, the callback and the temporary file removed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FAT32FileSystem.h"
#include "PluginGlobals.h"
#include "ScratchFiles.h"
#include "TestMedia.h"

namespace {

const std::string kSamples = KV_RAW_SAMPLES_DIR;
constexpr uint64_t kMiB = 1048576;

// The reads of the raw layer, and an injected result for some of them.
struct ReadLog {
    std::vector<std::pair<uint64_t, size_t>> reads;  // byte offset, bytes
    uint64_t failFrom = ~0ull;                        // reads at or beyond this offset...
    int failures = 0;                                 // ...fail this many times with 23
    std::function<void()> beforeLastFailure;           // runs before the last of them
};
ReadLog g_log;

ssize_t LoggingPread(int fd, void* buffer, size_t bytes, off_t offset) {
    g_log.reads.emplace_back(static_cast<uint64_t>(offset), bytes);
    if (static_cast<uint64_t>(offset) >= g_log.failFrom && g_log.failures > 0) {
        --g_log.failures;
        if (g_log.failures == 0 && g_log.beforeLastFailure) g_log.beforeLastFailure();
        errno = 23;
        return -1;
    }
    return ::pread(fd, buffer, bytes, offset);
}

int g_callbacks = 0;
void CountCallback(ThumbInformation*) { ++g_callbacks; }

class PreviewCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kvtest::PathExists(kSamples + "/manifest.txt"))
            GTEST_SKIP() << "no raw samples: run tests/scripts/make_raw_samples.sh " << kSamples;
        for (kvtest::Record& r : kvtest::ReadRecords(kSamples + "/volume/files.txt")) files_[r.Get("name")] = r;
        volume_ = kSamples + "/volume/fat32.img";
        char tmpl[] = "/tmp/kvcopy.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        temp_ = dir_ + "/temp.bin";
        g_log = ReadLog();
        g_callbacks = 0;
        KVSetPreadFunction(LoggingPread);
    }
    void TearDown() override {
        KVSetPreadFunction(nullptr);
        if (!dir_.empty()) kvtest::RunCommand("rm -rf " + kvtest::ShellQuote(dir_));
    }

    // Previews `size` bytes of BASH.BIN by its first cluster.
    int Preview(uint32_t size) {
        std::vector<char> device(volume_.begin(), volume_.end());
        device.push_back('\0');
        return engine_.RawFilePreview(MakeULarge(files_["BASH.BIN"].Number("cluster")), temp_.c_str(), 0, 1,
                                      device.data(), "", size, 0, CountCallback);
    }
    // The reads from the file's first byte on.
    std::vector<std::pair<uint64_t, size_t>> DataReads() {
        const uint64_t start = files_["BASH.BIN"].Number("first_sector") * 512;
        std::vector<std::pair<uint64_t, size_t>> out;
        for (const auto& read : g_log.reads)
            if (read.first >= start) out.emplace_back(read.first - start, read.second);
        return out;
    }

    CFAT32FileSystem engine_;
    std::map<std::string, kvtest::Record> files_;
    std::string volume_, dir_, temp_;
};

TEST_F(PreviewCopyTest, ReadsWholeChunksOfTwoThousandFortyEightSectors) {
    typedef std::vector<std::pair<uint64_t, size_t>> Reads;
    struct Case {
        uint32_t size;
        Reads reads;
    } cases[] = {
        {1, {{0, 512}}},
        {512, {{0, 512}}},
        {1000, {{0, 1024}}},
        {kMiB, {{0, kMiB}}},
        {kMiB + 1, {{0, kMiB}, {kMiB, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        g_log = ReadLog();
        g_callbacks = 0;
        EXPECT_EQ(0, Preview(c.size));
        EXPECT_EQ(c.reads, DataReads());
        EXPECT_EQ(1, g_callbacks);
        EXPECT_FALSE(kvtest::PathExists(temp_));
        EXPECT_EQ(0, engine_.m_Sector.m_Dio.m_Handle) << "the source is closed";
        EXPECT_EQ(0u, engine_.m_Sector.m_BufferSize);
    }
}

TEST_F(PreviewCopyTest, AReadThatReturnsTwentyThreeIsMadeOnceMore) {
    // Once: the chunk is read again and the copy goes on.
    g_log.failFrom = files_["BASH.BIN"].Number("first_sector") * 512 + kMiB;
    g_log.failures = 1;
    EXPECT_EQ(0, Preview(2 * kMiB + 100));
    const std::vector<std::pair<uint64_t, size_t>> once = {{0, kMiB}, {kMiB, kMiB}, {kMiB, kMiB}, {2 * kMiB, 512}};
    EXPECT_EQ(once, DataReads());
    EXPECT_EQ(1, g_callbacks);

    // Twice in a row: the preview ends with 23 and no callback runs. The
    // temporary file it made is removed, so the next preview, which creates
    // the same path exclusively, works.
    g_log = ReadLog();
    g_log.failFrom = files_["BASH.BIN"].Number("first_sector") * 512 + kMiB;
    g_log.failures = 2;
    g_callbacks = 0;
    EXPECT_EQ(KV_ERR_BUFFER_SMALL, Preview(2 * kMiB + 100));
    EXPECT_EQ(0, g_callbacks);
    EXPECT_FALSE(kvtest::PathExists(temp_));
    EXPECT_EQ(0, engine_.m_Sector.m_Dio.m_Handle);
    g_log = ReadLog();
    EXPECT_EQ(0, Preview(2 * kMiB + 100));
    EXPECT_EQ(1, g_callbacks);
    EXPECT_FALSE(kvtest::PathExists(temp_));
}

// A failed preview removes only the file it made: when the temporary path
// names another file by then (the copy was moved away and a file put in its
// place), that file stays, and so does the moved copy.
TEST_F(PreviewCopyTest, AFailedPreviewRemovesOnlyItsOwnFile) {
    const std::string moved = dir_ + "/moved.bin";
    g_log.failFrom = files_["BASH.BIN"].Number("first_sector") * 512 + kMiB;
    g_log.failures = 2;
    g_log.beforeLastFailure = [&] {
        ASSERT_EQ(0, rename(temp_.c_str(), moved.c_str()));
        std::ofstream(temp_) << "someone else's";
    };
    EXPECT_EQ(KV_ERR_BUFFER_SMALL, Preview(2 * kMiB + 100));
    EXPECT_EQ("someone else's", kvtest::ReadFileText(temp_));
    EXPECT_EQ(kMiB, kvtest::ReadFileBytes(moved).size());
}

TEST_F(PreviewCopyTest, AFailedWriteEndsThePreview) {
    // The process may write no file beyond 4096 bytes.
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    struct rlimit small = old;
    small.rlim_cur = 4096;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    const int result = Preview(kMiB);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(KV_ERR_WRITE_OUTPUT, result);
    EXPECT_EQ(0, g_callbacks);
    EXPECT_EQ(0, engine_.m_Sector.m_Dio.m_Handle);
    EXPECT_FALSE(kvtest::PathExists(temp_)) << "the failed preview removes its temporary file";
}

}  // namespace
