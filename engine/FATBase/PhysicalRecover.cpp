// Saving a hit of the whole-drive scan: its sectors, read from the drive that
// the engine has open, copied into a new read-only file and cut to the hit's
// length.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FATFileSystem.h"
#include "OutputFile.h"
#include "PhysicalSectorScan.h"
#include "ValidatorReaders.h"

namespace {

// A drive is always read in 512-byte sectors here, 2048 of them per request.
constexpr uint32_t kDriveSectorBytes = 512;
constexpr uint32_t kSaveChunkSectors = 2048;

// The path of the node that the open descriptor `fd` reads, as the kernel
// names it ("" when it cannot say).
std::string PathOfDescriptor(int fd) {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

int CFATFileSystem::PhysicalDriveRecover(char*, int, int, int, CStringA outPath, _ULARGE_INTEGER byteOffset, ULONG32,
                                         _ULARGE_INTEGER startSector, ULONG32, ULONG32 size) {
    // Whatever the engine held before, the drive is read in 512-byte sectors,
    // and the validators' reader with it (no validator runs here; the next
    // scan sets both again).
    UseSectorSize(kDriveSectorBytes);
    PrimeValidatorReaders(m_Sector, kDriveSectorBytes);

    const int drive = m_Sector.m_Dio.m_Handle;
    const uint32_t sectors = size / kDriveSectorBytes + (size % kDriveSectorBytes != 0 ? 1 : 0);
    // Without an open drive, or for a start whose byte offset no read can
    // reach, there is nothing to read: no file is made.
    const uint64_t lastStart = static_cast<uint64_t>(INT64_MAX) / kDriveSectorBytes - sectors;
    const uint64_t skip = byteOffset.QuadPart / kDriveSectorBytes;
    if (drive <= 0 || startSector.QuadPart > lastStart || skip > lastStart - startSector.QuadPart)
        return KV_ERR_READ;
    const int fd = KVCreateOutputFile(outPath.c_str());
    if (fd < 0) return KV_FREE_UNDETERMINED;

    const CopyOutcome copy = CopySectorsToFile(fd, startSector.QuadPart + skip, size, kSaveChunkSectors);
    int result = copy.writeFailed ? KV_ERR_WRITE_OUTPUT : 0;
    if (copy.readCode != 0) {
        // The probe asks about the drive being read, whatever path an earlier
        // operation left in m_DevicePath: the node behind the open
        // descriptor, gone when it was removed or its path no longer exists.
        struct stat st;
        const bool gone =
            fstat(drive, &st) != 0 || st.st_nlink == 0 || !IsDeviceConnected(PathOfDescriptor(drive).c_str());
        result = KVIsDriveLossCode(copy.readCode) && gone ? copy.readCode : KV_ERR_READ;
    }
    // The output is closed on every path, a lost drive included; a partly
    // written file stays where it is.
    if (!KVCloseOutput(fd) && result == 0) result = KV_ERR_WRITE_OUTPUT;
    return result;
}
