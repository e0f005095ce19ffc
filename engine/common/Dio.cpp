/*
 * Opens drives and image files read-only and reads them by sector number. CSector holds a buffer
 * with the last sector it read and asks its CDio for others; CDio picks an exported function by
 * mode, and the reads that reach a medium end in KVReadFully. The write calls change nothing and
 * only return a code. The sector size is shared by the whole process, so setting it through one
 * object moves the drive-path offsets of the others too. Open must come before a read, and Close
 * must be called explicitly, because no destructor here closes the descriptor.
 */
#include "Dio.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

#include "KVPlatform.h"

uint32_t g_wBytesPerSector = 512;
void* g_hinstPlugInLib = nullptr;

namespace {

// Null selects the system pread.
KVPreadFunction g_pread = nullptr;

ssize_t CallPread(int fd, void* buffer, size_t bytes, off_t offset) {
    return g_pread ? g_pread(fd, buffer, bytes, offset) : ::pread(fd, buffer, bytes, offset);
}

// Whether the node behind an open descriptor has been removed.
bool NodeHasGone(int fd) {
    // The link count drops to 0 once the last name is removed, even while the descriptor stays
    // open. A failing fstat counts as gone too.
    struct stat st;
    return fstat(fd, &st) != 0 || st.st_nlink == 0;
}

// Maps a read error to the engine's codes: a device that has gone is 6.
int ReadErrorCode(int fd, int error) {
    switch (error) {
        case ENXIO:
        case ENODEV:
#ifdef ENOMEDIUM
        case ENOMEDIUM:
#endif
            return ENXIO;
        case EIO:
            // EIO alone does not tell a bad sector from a device that was pulled out, so the node
            // decides.
            return NodeHasGone(fd) ? ENXIO : EIO;
        default:
            return error;
    }
}

}  // namespace

void KVSetPreadFunction(KVPreadFunction function) { g_pread = function; }

// Fills the whole buffer whatever happens: bytes that could not be read become zeros. Reaching the
// end of the medium is not an error. With 512 bytes asked and 300 left, the first read gives 300,
// the next gives 0, the last 212 bytes are zeroed and the result is 0.
int KVReadFully(int fd, uint64_t offset, void* buffer, size_t bytes) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    // Compared by subtraction, because offset + bytes could wrap around and pass the test. It
    // keeps the offsets below within a signed 64-bit range.
    if (offset > static_cast<uint64_t>(INT64_MAX) - bytes) {
        std::memset(out, 0, bytes);
        return EINVAL;
    }
    while (done < bytes) {
        ssize_t n = CallPread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            // A signal interrupted the call before it read anything; done is unchanged, so the
            // same range is tried again.
            if (errno == EINTR) continue;
            // errno is passed by value here, before the fstat inside NodeHasGone can overwrite it.
            int code = ReadErrorCode(fd, errno);
            std::memset(out + done, 0, bytes - done);
            return code;
        }
        if (n == 0) break;  // end of the medium
        done += static_cast<size_t>(n);
    }
    if (done < bytes) std::memset(out + done, 0, bytes - done);
    return 0;
}

// UINT64_MAX means the size is unknown, so callers must test for it before calculating with the
// result. An empty regular file still reports 0.
uint64_t KVMediumBytes(int fd) {
    struct stat st;
    if (fd <= 0 || fstat(fd, &st) != 0) return UINT64_MAX;
    if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        // st_size does not give the capacity of a block device, so the kernel is asked; if that
        // fails, the seek below is tried.
        if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
    }
    // This moves the descriptor's file position, which KVReadFully does not depend on, as it
    // passes an offset with each read.
    const off_t end = lseek(fd, 0, SEEK_END);
    return end > 0 ? static_cast<uint64_t>(end) : UINT64_MAX;
}

// The number follows the prefix directly: disk 3 gives /dev/disk3 by default. An empty environment
// variable counts as unset.
CStringA KVDriveLinkPath(int diskNumber) {
    const char* prefix = std::getenv("KV_DRIVE_LINK_PREFIX");
    if (!prefix || !*prefix) prefix = "/dev/disk";
    CStringA path;
    path.Format("%s%d", prefix, diskNumber);
    return path;
}

// ---- Raw-drive functions ---------------------------------------------------

KV_EXPORT int OpenDriveRaw9x(const char* path, int* handle) {
    // Must come before open, which returns the lowest free number: the read functions and CDio
    // treat handle 0 as not open, so a source must not land there.
    kvplatform::EnsureStandardDescriptors();
    // A source is the process's to open (root's), also on a thread that
    // writes the copies as the invoking user.
    const kvplatform::ProcessFsIdentity asProcess;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    *handle = fd;
    return fd < 0 ? errno : 0;
}

KV_EXPORT int OpenDriveRaw(const char* path, int* handle) { return OpenDriveRaw9x(path, handle); }

// Image files are sources like any other: opened read-only, never created.
KV_EXPORT int OpenImage(const char* path, int* handle) {
    kvplatform::EnsureStandardDescriptors();
    const kvplatform::ProcessFsIdentity asProcess;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *handle = 0;
        return errno;
    }
    *handle = fd;
    return 0;
}

KV_EXPORT int CloseDriveRaw9x(int handle) { return close(handle) == 0 ? 0 : errno; }
KV_EXPORT int CloseDriveRaw(int handle) { return CloseDriveRaw9x(handle); }
KV_EXPORT int CloseImage(int handle) { return close(handle); }

// The sector number is scaled by the current g_wBytesPerSector, while bytes alone sets how much is
// read, so one call may span several sectors.
KV_EXPORT int ReadSectorNT_Ext(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 bytes) {
    if (handle <= 0) return EBADF;
    return KVReadFully(handle, KVSectorOffset(sector.QuadPart, g_wBytesPerSector), buffer, bytes);
}

KV_EXPORT int ReadSector_Ext(int handle, _ULARGE_INTEGER sector, void* buffer, ULONG32 bytes) {
    return ReadSectorNT_Ext(handle, sector, buffer, bytes);
}

// The buffer must hold g_wBytesPerSector bytes as set at the time of the call.
KV_EXPORT int ReadSector9x(int handle, _ULARGE_INTEGER sector, void* buffer) {
    return ReadSectorNT_Ext(handle, sector, buffer, g_wBytesPerSector);
}

KV_EXPORT int ReadSector(int handle, _ULARGE_INTEGER sector, void* buffer) {
    return ReadSector9x(handle, sector, buffer);
}

KV_EXPORT void SetSectorSize(ULONG32 bytes) { g_wBytesPerSector = bytes; }

// Refuses whatever the arguments are, so no drive write gets further than this.
KV_EXPORT int WriteSector9x(int, _ULARGE_INTEGER, void*, ULONG32) { return KV_WRITE_REFUSED; }

KV_EXPORT int WriteSector(int handle, _ULARGE_INTEGER sector, void* buffer, unsigned short flags) {
    return WriteSector9x(handle, sector, buffer, flags);
}

KV_EXPORT int CloseDiscRaw9x() {
    if (g_hinstPlugInLib) dlclose(g_hinstPlugInLib);
    return 0;
}
KV_EXPORT int CloseDiscRaw() { return CloseDiscRaw9x(); }

KV_EXPORT int OpenDiscRaw() { return 0; }
KV_EXPORT int GetDiscParameters() { return 0; }
// Succeeds without filling a buffer, which is why the CDio callers clear theirs first.
KV_EXPORT int ReadSectorImage() { return 0; }
KV_EXPORT int WriteSectorImage() { return 0; }
KV_EXPORT int ReadPhysicalSector() { return 0; }
KV_EXPORT int LockVolume9x() { return 0; }
KV_EXPORT int UnlockVolume9x() { return 0; }
KV_EXPORT int ReadDiskGeometry9x() { return 1; }
KV_EXPORT int ReadDiskGeometry() { return 1; }
KV_EXPORT int DllMain(int, ULONG32, void*) { return 1; }

// ---- CDio ------------------------------------------------------------------

static char g_EmptyPath[] = "";

CDio::CDio()
    : m_SectorSize(0), m_Handle(0), m_Mode(0), m_DiskNumber(0), m_StartSector(MakeULarge(0)),
      m_DevicePath(g_EmptyPath) {}

// A null path becomes "", so Open reports an error from the system instead of passing null on.
CDio::CDio(char* devicePath) : CDio() { m_DevicePath = devicePath ? devicePath : g_EmptyPath; }

CDio::CDio(CStringA imagePath) : CDio() {
    m_Mode = 1;
    m_ImagePath = imagePath;
}

// The int only selects this overload; its value is ignored.
CDio::CDio(CStringA imagePath, int) : CDio(imagePath) {}

CDio::CDio(int diskNumber, _ULARGE_INTEGER startSector) : CDio() {
    m_Mode = 2;
    m_DiskNumber = diskNumber;
    m_StartSector = startSector;
}

CDio::~CDio() = default;

// Mode 0 opens the device path, 1 the image file and 2 the numbered disk. An earlier handle is
// overwritten without being closed, so call Close before opening again.
int CDio::Open() {
    switch (m_Mode) {
        case 0:
            return OpenDriveRaw(m_DevicePath, &m_Handle);
        case 1:
            return OpenImage(m_ImagePath.c_str(), &m_Handle);
        default: {
            // A disk given by number opens its drive link. A missing link is
            // reported as 19 (no such device), never as a code that callers
            // would take for a device that vanished mid-operation.
            CStringA link = KVDriveLinkPath(m_DiskNumber);
            int result = OpenDriveRaw(link.c_str(), &m_Handle);
            if (result != 0) {
                // A failed OpenDriveRaw stored -1, but Close recognises only 0 as nothing to
                // close.
                m_Handle = 0;
                if (result == ENOENT || result == ENXIO) result = ENODEV;
            }
            return result;
        }
    }
}

// A second call does nothing, because the handle is zeroed even when closing fails. Image mode
// passes on the -1 of close, while the other modes return an errno value.
int CDio::Close() {
    if (m_Handle == 0) return 0;
    int result;
    switch (m_Mode) {
        case 0:
            result = CloseDriveRaw(m_Handle);
            break;
        case 1:
            result = CloseImage(m_Handle);
            break;
        default:
            result = CloseDriveRaw(m_Handle);
            CloseDiscRaw();
            break;
    }
    m_Handle = 0;
    return result;
}

// Only mode 0 reads the medium here; a disk given by number delivers its data through
// DioReadSectorExt. The buffer must hold g_wBytesPerSector bytes in every mode.
int CDio::DioReadSector(_ULARGE_INTEGER sector, unsigned char* buffer) {
    switch (m_Mode) {
        case 0:
            return ReadSector(m_Handle, sector, buffer);
        case 1:
            // The image path is inert here; hand back zeros, never stale bytes.
            std::memset(buffer, 0, g_wBytesPerSector);
            return ReadSectorImage();
        default:
            std::memset(buffer, 0, g_wBytesPerSector);
            return ReadPhysicalSector();
    }
}

int CDio::DioReadSectorExt(_ULARGE_INTEGER sector, unsigned char* buffer, ULONG32 bytes) {
    switch (m_Mode) {
        case 0:
            return ReadSector_Ext(m_Handle, sector, buffer, bytes);
        case 1:
            std::memset(buffer, 0, bytes);
            return ReadSectorImage();
        default:
            return ReadPhysicalSectorNT_Ext(m_Handle, sector, buffer, bytes, 1);
    }
}

// Sectors count in units of 512 here, whatever SetSectorSize was given; the last parameter is
// ignored.
int CDio::ReadPhysicalSectorNT_Ext(int handle, _ULARGE_INTEGER sector, unsigned char* buffer,
                                   ULONG32 bytes, short) {
    if (handle <= 0) return EBADF;
    return KVReadFully(handle, KVSectorOffset(sector.QuadPart, 512), buffer, bytes);
}

// A result of 0 in the image and numbered-disk modes does not mean that anything was stored.
int CDio::DioWriteSector(_ULARGE_INTEGER sector, unsigned char* buffer, unsigned short flags) {
    switch (m_Mode) {
        case 0:
            return WriteSector(m_Handle, sector, buffer, flags);
        case 1:
            return WriteSectorImage();
        default:
            return 0;
    }
}

// The member is this object's own record, which CSector::ReadSector compares with its buffer size;
// the global is what scales the drive reads.
void CDio::DioSetSectorSize(ULONG32 bytes) {
    m_SectorSize = bytes;
    SetSectorSize(bytes);
}

// ---- CSector ---------------------------------------------------------------

CSector::CSector() : m_Buffer(new unsigned char[512]()), m_BufferSize(512), m_LastSector(MakeULarge(0)) {}

CSector::CSector(char* devicePath) : CSector() { m_Dio = CDio(devicePath); }

CSector::CSector(CStringA imagePath) : CSector() { m_Dio = CDio(imagePath); }

CSector::CSector(int diskNumber, _ULARGE_INTEGER startSector) : CSector() {
    m_Dio = CDio(diskNumber, startSector);
}

// The buffer is duplicated because each destructor deletes its own. The descriptor is shared, so
// closing it through one object ends reading through the other.
CSector::CSector(const CSector& other)
    : m_Buffer(new unsigned char[other.m_BufferSize]),
      m_BufferSize(other.m_BufferSize),
      m_LastSector(other.m_LastSector) {
    std::memcpy(m_Buffer, other.m_Buffer, m_BufferSize);
    m_Dio.m_Handle = other.m_Dio.m_Handle;
}

// The new buffer is allocated before the old one is deleted, so a failed allocation leaves this
// object intact. Returning by value builds a further copy with a buffer of its own.
CSector CSector::operator=(const CSector& other) {
    if (this != &other) {
        unsigned char* copy = new unsigned char[other.m_BufferSize];
        std::memcpy(copy, other.m_Buffer, other.m_BufferSize);
        delete[] m_Buffer;
        m_Buffer = copy;
        m_BufferSize = other.m_BufferSize;
        m_LastSector = other.m_LastSector;
        m_Dio.m_Handle = other.m_Dio.m_Handle;
    }
    return *this;
}

CSector::~CSector() { delete[] m_Buffer; }

// Sector 0 doubles as the mark for an empty cache, so reads of sector 0 always go to CDio.
int CSector::ReadSector(_ULARGE_INTEGER sector) {
    if (m_LastSector.QuadPart != 0 && m_LastSector.QuadPart == sector.QuadPart) return 0;
    int result;
    // m_SectorSize stays 0 until it is set, so a new object comes here (0 < 512) and reads exactly
    // its buffer size. After UpdateSectorSize(2048) both are 2048 and DioReadSector is used,
    // unless the global has since grown, say to 4096.
    if (m_Dio.m_SectorSize < m_BufferSize) {
        result = m_Dio.DioReadSectorExt(sector, m_Buffer, m_BufferSize);
    } else if (g_wBytesPerSector > m_BufferSize) {
        // Another reader set a larger sector size: never read past our buffer.
        result = m_Dio.DioReadSectorExt(sector, m_Buffer, m_BufferSize);
    } else {
        result = m_Dio.DioReadSector(sector, m_Buffer);
    }
    if (result != 0) {
        // The buffer no longer holds the cached sector: forget it, so that
        // the next read of that sector reads the medium again.
        m_LastSector = MakeULarge(0);
        return result;
    }
    m_LastSector = sector;
    return 0;
}

int CSector::WriteSector(_ULARGE_INTEGER sector, unsigned short flags, unsigned char) {
    // Nothing reaches the medium, so a buffer that was changed for a write no
    // longer holds the cached sector's bytes: forget it.
    m_LastSector = MakeULarge(0);
    return m_Dio.DioWriteSector(sector, m_Buffer, flags);
}

// The old contents are dropped and the new buffer starts zeroed, so the cached sector must be
// forgotten too; otherwise ReadSector would report success over zeros. Enlarging only the buffer,
// say to 4096 with a sector size of 512, makes one ReadSector fetch 4096 bytes.
void CSector::UpdateBufferSize(ULONG32 bytes) {
    unsigned char* fresh = new unsigned char[bytes]();
    delete[] m_Buffer;
    m_Buffer = fresh;
    m_BufferSize = bytes;
    m_LastSector = MakeULarge(0);
}

void CSector::UpdateSectorSize(ULONG32 bytes) {
    // Resized first: if the allocation throws, neither the object's sector size nor the global has
    // changed, and the buffer is never left smaller than the new sector size.
    UpdateBufferSize(bytes);
    m_Dio.DioSetSectorSize(bytes);
}
