// The engine object: initialise forms, descriptors, the scan state across
// threads, the disconnect probe and itoa.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "TestMedia.h"

namespace {

using kvtest::OpenDescriptorCount;

std::vector<std::string> g_codes;
// Keeps just the code of each message, enough to check which ones came and how many.
void RecordCode(CStringA, CStringA code, CStringA, unsigned long long, unsigned char, CGoodTime,
                _ULARGE_INTEGER, ULONG32, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*,
                wchar_t*, wchar_t*, _FindFileStructs*) {
    g_codes.push_back(code.c_str());
}

// One FAT16 image is made for the whole suite and shared by its tests, which only open it; the
// recorded codes are cleared before each test.
class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/kvengine.XXXXXX";
        dir_ = mkdtemp(tmpl);
        fat16_ = dir_ + "/fat16.img";
        // -C creates the file with 32768 blocks of 1 KiB, 32 MiB in all; -i fixes the volume ID,
        // which would otherwise differ from run to run.
        ASSERT_EQ(0, std::system(("mkfs.fat -F 16 -i 0badcafe -C " + fat16_ + " 32768 >/dev/null").c_str()));
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }
    void SetUp() override { g_codes.clear(); }
    // The argument type picks the form of Initialize: a char* takes the device form, a CStringA
    // the image form.
    char* Fat16Path() { return const_cast<char*>(fat16_.c_str()); }

    static std::string dir_, fat16_;
};
std::string EngineTest::dir_, EngineTest::fat16_;

TEST_F(EngineTest, ReinitialisingClosesThePreviousSource) {
    CFAT16FileSystem fs;
    ASSERT_EQ(0, fs.Initialize(Fat16Path(), nullptr));
    // Counted with one source already open, which is why the closed engine ends at before - 1.
    const int before = OpenDescriptorCount();
    // 400 further opens, in both forms; one descriptor kept per open would show plainly in the
    // count.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(0, fs.Initialize(Fat16Path(), nullptr));
        ASSERT_EQ(0, fs.Initialize(CStringA(fat16_.c_str()), nullptr));
    }
    EXPECT_EQ(before, OpenDescriptorCount());
    EXPECT_EQ(0, fs.DeInitialize());
    EXPECT_EQ(before - 1, OpenDescriptorCount());
    EXPECT_EQ(0, fs.DeInitialize()) << "closing with nothing open";
    EXPECT_EQ(KV_ERR_READ, fs.ReadBootSector()) << "no source: nothing is read";
}

TEST_F(EngineTest, InitialiseFormsAndTheirMessages) {
    CFAT32FileSystem fs32;
    // The volume is FAT16, so the FAT32 engine refuses it with 4. The RBS message is sent all the
    // same, and the cluster count stays 0.
    EXPECT_EQ(4, fs32.Initialize(Fat16Path(), RecordCode));
    EXPECT_EQ(std::vector<std::string>{"RBS"}, g_codes);
    EXPECT_EQ(0u, fs32.m_ClusterCount);
    g_codes.clear();
    CFAT16FileSystem fs;
    EXPECT_EQ(0, fs.Initialize(CStringA(fat16_.c_str()), RecordCode));
    EXPECT_TRUE(g_codes.empty()) << "the image form sends no message";
    EXPECT_EQ(1, fs.m_SourceMode);
    EXPECT_EQ(nullptr, fs.m_DevicePath);
    EXPECT_EQ(0, fs.InitializeRawPreview(nullptr, 0, nullptr));
    // Only this second call has a callback, so exactly one RBS is expected.
    EXPECT_EQ(0, fs.InitializeRawPreview(nullptr, 0, RecordCode));
    EXPECT_EQ(std::vector<std::string>{"RBS"}, g_codes);
    // A whole drive by device path: opened, no boot sector read.
    fs.m_BytesPerSector = 1234;
    EXPECT_EQ(0, fs.InitializePhy(Fat16Path(), 1, 0, nullptr));
    // 1234 is a marker: it survives only if no geometry was loaded from the source.
    EXPECT_EQ(1234, fs.m_BytesPerSector);
    // Descriptors 0 to 2 are the standard streams, so a real open gives a higher one.
    EXPECT_GT(fs.m_Sector.m_Dio.m_Handle, 2);
    fs.DeInitialize();
    fs32.DeInitialize();
}

TEST_F(EngineTest, DiskNumberSourcesOpenTheirDriveLink) {
    std::string link = dir_ + "/disk3";
    ASSERT_EQ(0, symlink(fat16_.c_str(), link.c_str()));
    // The drive link is this prefix followed by the disk number, so disk 3 resolves to the symlink
    // just made.
    setenv("KV_DRIVE_LINK_PREFIX", (dir_ + "/disk").c_str(), 1);
    CFAT16FileSystem fs;
    EXPECT_EQ(0, fs.Initialize(3, MakeULarge(0), nullptr));
    EXPECT_EQ(2, fs.m_SourceMode);
    EXPECT_GT(fs.m_ClusterCount, 0u);
    EXPECT_EQ(19, fs.Initialize(4, MakeULarge(0), nullptr)) << "no link for disk 4";
    // Both "*" and a null path give way to the disk number: 4 has no link and fails with 19, 3
    // opens.
    EXPECT_EQ(19, fs.InitializePhy(const_cast<char*>("*"), 1, 4, nullptr));
    EXPECT_EQ(0, fs.InitializePhy(nullptr, 0, 3, nullptr));
    fs.DeInitialize();
    // The environment belongs to the whole process, so later tests would inherit the prefix.
    unsetenv("KV_DRIVE_LINK_PREFIX");
    unlink(link.c_str());
}

TEST_F(EngineTest, PauseResumeAndStopReachAPollingLoopFromAnotherThread) {
    CFAT16FileSystem fs;
    std::atomic<int> polls{0};
    std::atomic<int> ended{-1};
    std::thread scan([&] {
        for (;;) {
            int state = fs.PollPauseState();
            ++polls;
            // Stop is the only way out of this loop; the join below would hang if it were not set
            // first.
            if (state == KV_SCAN_STOP) {
                ended = state;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    while (polls < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fs.SetPauseContinueStop(KV_SCAN_PAUSE);
    // Gives the loop time to reach a poll that sees the pause before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int pausedAt = polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // One poll may still finish after the count was read. With 5 ms between polls, a loop that was
    // not held would add far more in 700 ms.
    EXPECT_LE(polls - pausedAt, 1) << "a paused loop does not advance";
    fs.SetPauseContinueStop(KV_SCAN_RUN);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_GT(polls - pausedAt, 3) << "resumed";
    fs.SetPauseContinueStop(KV_SCAN_STOP);
    // The thread uses fs and both atomics by reference, so it must end before they go out of
    // scope.
    scan.join();
    EXPECT_EQ(KV_SCAN_STOP, ended);
    // A stop stays until the next device initialise resets the state.
    EXPECT_EQ(KV_SCAN_STOP, fs.PauseContinueStop());
    fs.Initialize(CStringA(fat16_.c_str()), nullptr);
    EXPECT_EQ(KV_SCAN_STOP, fs.PauseContinueStop()) << "the image form keeps the state";
    fs.Initialize(Fat16Path(), nullptr);
    EXPECT_EQ(KV_SCAN_RUN, fs.PauseContinueStop());
    fs.DeInitialize();
}

TEST_F(EngineTest, DisconnectProbeOnlyLooksAtThePath) {
    CFAT16FileSystem fs;
    std::string node = dir_ + "/node";
    ASSERT_EQ(0, std::system(("touch " + node).c_str()));
    std::string before = node;
    EXPECT_TRUE(fs.IsDeviceConnected(node.c_str()));
    EXPECT_EQ(before, node);
    unlink(node.c_str());
    EXPECT_FALSE(fs.IsDeviceConnected(node.c_str()));
    // With no path to look at, null or empty, the device counts as connected.
    EXPECT_TRUE(fs.IsDeviceConnected(nullptr));
    EXPECT_TRUE(fs.IsDeviceConnected(""));
    struct stat st;
    EXPECT_NE(0, stat(node.c_str(), &st)) << "the probe creates nothing";
}

TEST(Itoa, Bases) {
    struct Case {
        // Bases outside 2 to 16 give an empty string. The sign is written in base 10 only: -255 in
        // base 16 is the magnitude "ff". The smallest int is spelled as a subtraction because
        // 2147483648 does not fit in an int.
        int value, base;
        const char* text;
    } cases[] = {{0, 10, "0"},     {-42, 10, "-42"}, {255, 16, "ff"},  {-255, 16, "ff"},
                 {5, 1, ""},       {5, 17, ""},      {5, 2, "101"},    {2147483647, 10, "2147483647"},
                 {-2147483647 - 1, 10, "-2147483648"}, {-2147483647 - 1, 2, "10000000000000000000000000000000"}};
    for (const Case& c : cases) {
        // The longest result, 32 binary digits and the NUL, takes 33 bytes.
        char buf[40];
        EXPECT_STREQ(c.text, itoa(c.value, buf, c.base)) << c.value << " base " << c.base;
    }
}

}  // namespace
