// Copying a found file out: the data are the consecutive sectors from the
// first sector of the file's first cluster, trimmed to its size (the chain
// of a deleted file is gone, so none is followed). The source is closed at
// the end, so a following operation initialises the engine again. A file of
// size 0 is copied as an empty file. When a copy ends with 7 (a write or the
// close failed) or 101 (no output created), errno holds the system's reason
// (0 for a run that does not lie in the volume).
#include <unistd.h>

#include <cerrno>

#include "FATFileSystem.h"
#include "ChunkedCopy.h"
#include "OutputFile.h"

namespace {

// Sectors per read of RecoverForPreview.
constexpr uint32_t kRunSectors = 2048;

}  // namespace

bool CFATFileSystem::RunLiesInVolume(uint64_t firstCluster, uint64_t sectors) {
    if (!IsDataCluster(firstCluster)) return false;
    const uint64_t first = GetFirstSectorOfTheCluster(MakeULarge(firstCluster)).QuadPart;
    const uint64_t end = GetFirstSectorOfTheCluster(MakeULarge(static_cast<uint64_t>(m_ClusterCount) + 2)).QuadPart;
    return first <= end && sectors <= end - first;
}

int CFATFileSystem::CreateCopyOutput(uint64_t firstCluster, uint64_t sectors, const char* outPath) {
    // A first cluster below 2 would copy the sectors in front of the data
    // area, one beyond the last cluster (or a run that passes the end of
    // the volume) sectors that are not the volume's: nothing is created.
    // errno tells which: 0, or the create's error.
    const bool inVolume = RunLiesInVolume(firstCluster, sectors);
    const int fd = inVolume ? KVCreateOutputFile(outPath) : -1;
    if (fd < 0) {
        const int error = inVolume ? errno : 0;
        DeInitialize();
        errno = error;
    }
    return fd;
}

int CFATFileSystem::RecoverForPreview(_ULARGE_INTEGER firstCluster, CStringA outPath, ULONG32, char* devicePath,
                                      CStringA, ULONG32 size) {
    int outputError = 0;
    int result = Initialize(devicePath, nullptr);
    if (KVIsDeviceCode(result)) return result;
    if (result != 0) return KV_FREE_UNDETERMINED;
    if (size == 0) {
        // An empty file has no data to read, and its entry usually no first
        // cluster: its copy is a new empty read-only file.
        const int fd = KVCreateOutputFile(outPath.c_str());
        result = fd < 0 ? int(KV_FREE_UNDETERMINED) : KVCloseOutput(fd) ? 0 : int(KV_ERR_WRITE_OUTPUT);
        const int error = errno;
        DeInitialize();
        errno = error;
        return result;
    }

    const uint32_t bytesPerSector = m_BytesPerSector;
    const uint64_t sectors = (static_cast<uint64_t>(size) + bytesPerSector - 1) / bytesPerSector;
    const int fd = CreateCopyOutput(firstCluster.QuadPart, sectors, outPath.c_str());
    if (fd < 0) return KV_FREE_UNDETERMINED;

    // The buffer is sized once for the full runs and once more for the rest.
    result = KVCopyInChunks(GetFirstSectorOfTheCluster(firstCluster).QuadPart, size, bytesPerSector, kRunSectors,
                            KVMediumBytes(m_Sector.m_Dio.m_Handle),
                            [&](uint64_t sector, uint32_t count, uint32_t bytes) {
                                const ULONG32 runBytes = count * bytesPerSector;
                                if (m_Sector.m_BufferSize != runBytes) m_Sector.UpdateBufferSize(runBytes);
                                const int read = m_Sector.ReadSector(MakeULarge(sector));
                                if (read != 0)
                                    return KVIsDeviceCode(read) && !IsDeviceConnected(m_DevicePath) ? read
                                                                                                   : int(KV_ERR_READ);
                                if (KVWriteOutput(fd, m_Sector.m_Buffer, bytes)) return 0;
                                // The system's reason stays in errno for the
                                // caller, whatever the cleanup below does.
                                outputError = errno;
                                return int(KV_ERR_WRITE_OUTPUT);
                            });

    m_Sector.UpdateBufferSize(0);
    // A write error the file system reports only when the file is closed is
    // a write error all the same.
    if (!KVCloseOutput(fd) && result == 0) {
        result = KV_ERR_WRITE_OUTPUT;
        outputError = errno;
    }
    DeInitialize();
    if (result == KV_ERR_WRITE_OUTPUT) errno = outputError;
    return result;
}

int CFATFileSystem::RecoverFilePhysical(CStringA outPath, _tagFindAdvScanFileStruct* record) {
    if (!record) return KV_FREE_UNDETERMINED;
    const _FindFileStruct& file = record->file;
    if (Initialize(record->head.diskNumber, MakeULarge(record->head.startSector), nullptr) != 0)
        return KV_FREE_UNDETERMINED;

    const uint32_t bytesPerSector = m_BytesPerSector;
    const int fd = CreateCopyOutput(file.firstCluster, file.sizeInSectors, outPath.c_str());
    if (fd < 0) return KV_FREE_UNDETERMINED;

    uint64_t sector = GetFirstSectorOfTheCluster(MakeULarge(file.firstCluster)).QuadPart;
    uint64_t written = 0;
    int result = 0;
    // The drive is read in sectors of 512 bytes; the copy stops at its end.
    const uint64_t driveSectors = KVMediumSectors(m_Sector.m_Dio.m_Handle, 512);
    for (uint32_t i = 0; i < file.sizeInSectors; ++i, ++sector) {
        if (sector >= driveSectors) {
            result = KV_ERR_READ;
            break;
        }
        const int read = m_Sector.ReadSector(MakeULarge(sector));
        if (read != 0) {
            result = read;
            break;
        }
        const bool last = written + bytesPerSector > file.size;
        const uint32_t bytes = last ? file.size % bytesPerSector : bytesPerSector;
        if (!KVWriteOutput(fd, m_Sector.m_Buffer, bytes)) {
            result = KV_ERR_WRITE_OUTPUT;
            break;
        }
        written += bytes;
        if (last) break;
    }
    if (result == 0) sleep(10);
    if (!KVCloseOutput(fd) && result == 0) result = KV_ERR_WRITE_OUTPUT;
    DeInitialize();
    return result;
}
