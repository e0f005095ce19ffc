// Raw sector access: the raw-drive functions, CDio (one source) and CSector
// (a sector buffer over a source that remembers the last sector it read).
//
// Nothing in this layer writes to a medium: the write functions are inert.
// Sources are opened read-only, image files included; nothing is created.
// Reads use pread with 64-bit offsets, retry EINTR and partial transfers
// until the request is full or the medium ends, and zero what lies past the
// end, so a buffer never carries stale bytes from an earlier read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "CString.h"
#include "WinTypes.h"

#define KV_EXPORT extern "C" __attribute__((visibility("default")))

// The sector size of the raw-drive functions: every seek of the device read
// functions multiplies the sector number by it. Process-wide (per plug-in).
extern uint32_t g_wBytesPerSector;
extern void* g_hinstPlugInLib;

// ---- Raw-drive functions (exported from both plug-ins, unmangled) ----------
KV_EXPORT int OpenDriveRaw9x(const char* path, int* handle);
KV_EXPORT int OpenDriveRaw(const char* path, int* handle);
KV_EXPORT int OpenImage(const char* path, int* handle);
KV_EXPORT int CloseDriveRaw9x(int handle);
KV_EXPORT int CloseDriveRaw(int handle);
KV_EXPORT int CloseImage(int handle);
KV_EXPORT int ReadSectorNT_Ext(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 bytes);
KV_EXPORT int ReadSector_Ext(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 bytes);
KV_EXPORT int ReadSector9x(int handle, _ULARGE_INTEGER sector, void* buffer);
KV_EXPORT int ReadSector(int handle, _ULARGE_INTEGER sector, void* buffer);
KV_EXPORT void SetSectorSize(ULONG32 bytes);
KV_EXPORT int WriteSector9x(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 flags);
KV_EXPORT int WriteSector(int handle, _ULARGE_INTEGER sector, void* buffer, unsigned short flags);
KV_EXPORT int CloseDiscRaw9x();
KV_EXPORT int CloseDiscRaw();
// Inert functions kept for the interface.
KV_EXPORT int OpenDiscRaw();
KV_EXPORT int GetDiscParameters();
KV_EXPORT int ReadSectorImage();
KV_EXPORT int WriteSectorImage();
KV_EXPORT int ReadPhysicalSector();
KV_EXPORT int LockVolume9x();
KV_EXPORT int UnlockVolume9x();
KV_EXPORT int ReadDiskGeometry9x();
KV_EXPORT int ReadDiskGeometry();
KV_EXPORT int DllMain(int, ULONG32, void*);

// The non-zero code of a refused sector write (EROFS: nothing is ever written).
constexpr int KV_WRITE_REFUSED = 30;

// Reads `bytes` bytes at byte `offset` of `fd` in full: retries EINTR and
// partial transfers, zero-fills what lies past the end of the medium.
// Returns 0 or the errno value; a vanished device gives 6 (ENXIO).
int KVReadFully(int fd, uint64_t offset, void* buffer, size_t bytes);

// The byte offset of `sector` in sectors of `bytesPerSector` bytes; one that
// does not fit in 64 bits is given as the largest offset, which KVReadFully
// refuses, rather than wrapped round to a small one that would read other
// sectors as the asked ones.
inline uint64_t KVSectorOffset(uint64_t sector, uint64_t bytesPerSector) {
    return bytesPerSector != 0 && sector > UINT64_MAX / bytesPerSector ? UINT64_MAX : sector * bytesPerSector;
}

// The bytes of the medium behind `fd`: an image file's size, a block
// device's size; UINT64_MAX when neither can be told. A boot sector may
// claim more sectors than this: scans, walks and copies stop here.
uint64_t KVMediumBytes(int fd);
// The whole sectors of `bytesPerSector` bytes on that medium (UINT64_MAX
// when its size cannot be told).
inline uint64_t KVMediumSectors(int fd, uint32_t bytesPerSector) {
    const uint64_t bytes = KVMediumBytes(fd);
    return bytes == UINT64_MAX || bytesPerSector == 0 ? UINT64_MAX : bytes / bytesPerSector;
}

// Test seam: every read of the raw layer goes through this function.
// Tests install their own to inject EINTR, short transfers or errors.
typedef ssize_t (*KVPreadFunction)(int fd, void* buffer, size_t bytes, off_t offset);
void KVSetPreadFunction(KVPreadFunction function);  // null restores pread

// Path of the drive link of disk `diskNumber`: the prefix ("/dev/disk" unless
// the environment variable KV_DRIVE_LINK_PREFIX moves it) and the number.
CStringA KVDriveLinkPath(int diskNumber);

// One raw source: a device path, an image file or a physical disk number.
class CDio {
public:
    CDio();
    explicit CDio(char* devicePath);
    explicit CDio(CStringA imagePath);
    CDio(CStringA imagePath, int);
    CDio(int diskNumber, _ULARGE_INTEGER startSector);
    CDio(const CDio& other) = default;
    CDio& operator=(const CDio& other) = default;
    virtual ~CDio();

    int Open();
    int Close();
    int DioReadSector(_ULARGE_INTEGER sector, unsigned char* buffer);
    int DioReadSectorExt(_ULARGE_INTEGER sector, unsigned char* buffer, ULONG32 bytes);
    int ReadPhysicalSectorNT_Ext(int handle, _ULARGE_INTEGER sector, unsigned char* buffer,
                                 ULONG32 bytes, short);
    int DioWriteSector(_ULARGE_INTEGER sector, unsigned char* buffer, unsigned short flags);
    void DioSetSectorSize(ULONG32 bytes);

    uint32_t m_SectorSize;
    int m_Handle;          // 0: not open
    uint16_t m_Mode;       // 0 device path, 1 image file, 2 physical disk number
    int m_DiskNumber;
    _ULARGE_INTEGER m_StartSector;
    char* m_DevicePath;    // not owned
    CStringA m_ImagePath;
};

// A sector buffer over a CDio, with a one-sector cache.
class CSector {
public:
    CSector();
    explicit CSector(char* devicePath);
    explicit CSector(CStringA imagePath);
    CSector(int diskNumber, _ULARGE_INTEGER startSector);
    // Copy and assignment copy the buffer, its size and the cached sector, and
    // take only the open handle of the other reader's source.
    CSector(const CSector& other);
    CSector operator=(const CSector& other);
    virtual ~CSector();

    int ReadSector(_ULARGE_INTEGER sector);
    int ReadSector(uint64_t sector) { return ReadSector(MakeULarge(sector)); }
    int WriteSector(_ULARGE_INTEGER sector, unsigned short flags, unsigned char);
    void UpdateBufferSize(ULONG32 bytes);
    void UpdateSectorSize(ULONG32 bytes);

    unsigned char* m_Buffer;
    uint32_t m_BufferSize;
    CDio m_Dio;
    _ULARGE_INTEGER m_LastSector;  // 0: nothing cached
};
