// Raw sector access: reads equal dd on the same file, the one-sector cache,
// and the reading rules (EINTR and partial transfers retried, the end of the
// medium zero-filled, a vanished device reported as 6).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Dio.h"
#include "TestMedia.h"

namespace {

// Counts reads and lets a test inject one failure mode.
struct PreadSpy {
    static int calls;
    static int eintrLeft;       // fail this many calls with EINTR first
    static size_t maxTransfer;  // 0: no limit; else transfer at most this many bytes per call
    static int failErrno;       // non-zero: every call fails with it
    static ssize_t Pread(int fd, void* buffer, size_t bytes, off_t offset) {
        ++calls;
        if (eintrLeft > 0) {
            --eintrLeft;
            errno = EINTR;
            return -1;
        }
        if (failErrno) {
            errno = failErrno;
            return -1;
        }
        if (maxTransfer && bytes > maxTransfer) bytes = maxTransfer;
        return ::pread(fd, buffer, bytes, offset);
    }
    static void Reset() {
        calls = 0;
        eintrLeft = 0;
        maxTransfer = 0;
        failErrno = 0;
    }
};
int PreadSpy::calls, PreadSpy::eintrLeft, PreadSpy::failErrno;
size_t PreadSpy::maxTransfer;

class DioTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kvdio.XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        path_ = tmpl;
        std::mt19937 rng(7);
        data_.resize(kSectors * 512 + 100);  // ends in a partial sector
        for (auto& b : data_) b = static_cast<unsigned char>(rng());
        ASSERT_EQ(static_cast<ssize_t>(data_.size()), write(fd, data_.data(), data_.size()));
        close(fd);
        PreadSpy::Reset();
        KVSetPreadFunction(PreadSpy::Pread);
        SetSectorSize(512);
    }
    void TearDown() override {
        KVSetPreadFunction(nullptr);
        SetSectorSize(512);
        unlink(path_.c_str());
    }
    // A reader over the file, opened the way the engine opens a device.
    CSector OpenReader() {
        CSector reader(const_cast<char*>(path_.c_str()));
        EXPECT_EQ(0, reader.m_Dio.Open());
        return reader;
    }
    static constexpr int kSectors = 4096;
    std::string path_;
    std::vector<unsigned char> data_;
};

TEST_F(DioTest, ReadsEqualDd) {
    CSector reader = OpenReader();
    struct Case {
        uint32_t bufferBytes;
        uint64_t sector;
    } cases[] = {{512, 1}, {512, 4095}, {2048 * 512, 3}, {100 * 512, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        reader.UpdateBufferSize(c.bufferBytes);
        ASSERT_EQ(0, reader.ReadSector(c.sector));
        std::string dd = kvtest::RunCommand("dd if=" + path_ + " bs=512 skip=" + std::to_string(c.sector) +
                             " count=" + std::to_string(c.bufferBytes / 512) + " status=none")
                             .output;
        std::vector<unsigned char> expected(dd.begin(), dd.end());
        expected.resize(c.bufferBytes, 0);  // past the end: zeros
        EXPECT_EQ(expected, std::vector<unsigned char>(reader.m_Buffer, reader.m_Buffer + c.bufferBytes));
    }
    reader.m_Dio.Close();
}

TEST_F(DioTest, OneSectorCacheSkipsRepeatedReadsButNeverSectorZero) {
    CSector reader = OpenReader();
    ASSERT_EQ(0, reader.ReadSector(7));
    ASSERT_EQ(0, reader.ReadSector(7));
    EXPECT_EQ(1, PreadSpy::calls);
    ASSERT_EQ(0, reader.ReadSector(0));
    ASSERT_EQ(0, reader.ReadSector(0));
    EXPECT_EQ(3, PreadSpy::calls);
    ASSERT_EQ(0, reader.ReadSector(9));
    reader.UpdateBufferSize(1024);  // forgets the cached sector
    ASSERT_EQ(0, reader.ReadSector(9));
    EXPECT_EQ(5, PreadSpy::calls);
    reader.m_Dio.Close();
}

TEST_F(DioTest, RetriesInterruptedAndPartialTransfers) {
    CSector reader = OpenReader();
    reader.UpdateBufferSize(8 * 512);
    PreadSpy::eintrLeft = 2;
    PreadSpy::maxTransfer = 700;  // every call transfers less than asked
    ASSERT_EQ(0, reader.ReadSector(10));
    EXPECT_EQ(0, memcmp(reader.m_Buffer, data_.data() + 10 * 512, 8 * 512));
    EXPECT_GE(PreadSpy::calls, 2 + 6);
    reader.m_Dio.Close();
}

TEST_F(DioTest, TheEndOfTheMediumIsZeroFilledNotStale) {
    CSector reader = OpenReader();
    reader.UpdateBufferSize(4 * 512);
    ASSERT_EQ(0, reader.ReadSector(100));  // fills the buffer with data
    ASSERT_EQ(0, reader.ReadSector(kSectors - 1));
    EXPECT_EQ(0, memcmp(reader.m_Buffer, data_.data() + (kSectors - 1) * 512, 612));
    for (uint32_t i = 612; i < 4 * 512; ++i) ASSERT_EQ(0, reader.m_Buffer[i]) << i;
    ASSERT_EQ(0, reader.ReadSector(kSectors + 50));  // wholly past the end
    for (uint32_t i = 0; i < 4 * 512; ++i) ASSERT_EQ(0, reader.m_Buffer[i]) << i;
    reader.m_Dio.Close();
}

// A sector whose byte offset does not fit in 64 bits is refused: wrapped,
// 2^55 sectors of 512 bytes would read sector 0 and report success (through
// the device, the image and the disk-number reads alike).
TEST_F(DioTest, ASectorWhoseOffsetWrapsIsRefused) {
    CSector reader = OpenReader();
    const uint64_t wraps = uint64_t(1) << 55;
    std::vector<unsigned char> buffer(512, 0xAA);
    EXPECT_NE(0, ReadSectorNT_Ext(reader.m_Dio.m_Handle, MakeULarge(wraps), buffer.data(), 512));
    EXPECT_EQ(std::vector<unsigned char>(512, 0), buffer);
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    EXPECT_NE(0, reader.m_Dio.ReadPhysicalSectorNT_Ext(reader.m_Dio.m_Handle, MakeULarge(wraps), buffer.data(),
                                                        512, 1));
    EXPECT_EQ(std::vector<unsigned char>(512, 0), buffer);
    EXPECT_NE(0, reader.ReadSector(wraps));
    EXPECT_EQ(0, PreadSpy::calls) << "nothing is read";
    reader.m_Dio.Close();
}

TEST_F(DioTest, IoErrorIsSixOnlyWhenTheNodeHasGone) {
    CSector reader = OpenReader();
    ASSERT_EQ(0, reader.ReadSector(3));
    PreadSpy::failErrno = EIO;
    EXPECT_EQ(EIO, reader.ReadSector(4));
    EXPECT_EQ(0u, reader.m_LastSector.QuadPart) << "a failed read forgets the cached sector";
    PreadSpy::failErrno = 0;
    ASSERT_EQ(0, reader.ReadSector(3));
    EXPECT_EQ(0, memcmp(reader.m_Buffer, data_.data() + 3 * 512, 512)) << "re-read, not served stale";
    PreadSpy::failErrno = EIO;
    EXPECT_EQ(EIO, reader.ReadSector(4));
    ASSERT_EQ(0, unlink(path_.c_str()));  // the node disappears
    EXPECT_EQ(6, reader.ReadSector(4));
    struct Case {
        int error;
        int code;
    } cases[] = {{ENXIO, 6}, {ENODEV, 6}, {ENOMEDIUM, 6}, {EACCES, EACCES}};
    for (const Case& c : cases) {
        PreadSpy::failErrno = c.error;
        EXPECT_EQ(c.code, reader.ReadSector(4)) << c.error;
    }
    reader.m_Dio.Close();
}

TEST_F(DioTest, AssignmentTakesOnlyTheHandle) {
    CSector opened = OpenReader();
    opened.UpdateSectorSize(1024);
    CSector target;
    target = opened;
    EXPECT_EQ(opened.m_Dio.m_Handle, target.m_Dio.m_Handle);
    EXPECT_EQ(0, target.m_Dio.m_Mode);
    EXPECT_STREQ("", target.m_Dio.m_DevicePath);
    EXPECT_EQ(0u, target.m_Dio.m_SectorSize);
    EXPECT_EQ(1024u, target.m_BufferSize);
    EXPECT_EQ(0, target.m_Dio.Close());
    EXPECT_EQ(-1, fcntl(opened.m_Dio.m_Handle, F_GETFD)) << "closing the copy closed the descriptor";
    SetSectorSize(512);
}

TEST_F(DioTest, SectorSizeIsSharedByEveryReader) {
    CSector a = OpenReader();
    CSector b = OpenReader();
    b.UpdateSectorSize(4096);  // decides the byte offsets of every reader
    ASSERT_EQ(0, a.ReadSector(2));
    EXPECT_EQ(0, memcmp(a.m_Buffer, data_.data() + 2 * 4096, 512));
    a.m_Dio.Close();
    b.m_Dio.Close();
}

TEST_F(DioTest, OpenIsReadOnlyAndNeverCreates) {
    std::string missing = path_ + ".missing";
    int handle = 77;
    EXPECT_EQ(ENOENT, OpenImage(missing.c_str(), &handle));
    EXPECT_EQ(0, handle);
    struct stat st;
    EXPECT_NE(0, stat(missing.c_str(), &st));
    ASSERT_EQ(0, OpenImage(path_.c_str(), &handle));
    EXPECT_GT(handle, 2);
    EXPECT_EQ(O_RDONLY, fcntl(handle, F_GETFL) & O_ACCMODE);
    unsigned char sector[512] = {};
    EXPECT_NE(0, WriteSector(handle, MakeULarge(0), sector, 0));
    // A reader whose buffer was changed for a refused write reads the medium again.
    CSector reader = OpenReader();
    ASSERT_EQ(0, reader.ReadSector(5));
    reader.m_Buffer[0] ^= 0xFF;
    EXPECT_NE(0, reader.WriteSector(MakeULarge(5), 0x2000, 1));
    ASSERT_EQ(0, reader.ReadSector(5));
    EXPECT_EQ(data_[5 * 512], reader.m_Buffer[0]);
    reader.m_Dio.Close();
    EXPECT_EQ(0, CloseImage(handle));
    CDio closed;
    EXPECT_EQ(0, closed.Close());
}

TEST(DiskNumberSource, MissingDriveLinkIsNotADeviceGoneCode) {
    setenv("KV_DRIVE_LINK_PREFIX", "/tmp/kv-no-such-drive-link-", 1);
    CDio disk(7, MakeULarge(0));
    int result = disk.Open();
    unsetenv("KV_DRIVE_LINK_PREFIX");
    EXPECT_EQ(19, result);
    EXPECT_EQ(0, disk.m_Handle);
}

}  // namespace
