// The raw-photo preview of a found file: its bytes are copied from the
// medium into a temporary file, the preview library Thumbrix (found in the
// plug-in's own folder) is asked for a thumbnail of it, and the thumbnail
// step decodes it when the library asks for that. The temporary file is
// removed before the caller's thumbnail callback runs, and by every preview
// that fails after making it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "ChunkedCopy.h"
#include "FAT32FileSystem.h"
#include "KVPlatform.h"
#include "OutputFile.h"
#include "PluginGlobals.h"
#include "Thumbnail.h"

namespace {

constexpr uint32_t kChunkSectors = 2048;
constexpr uint32_t kDiskSectorSize = 512;
constexpr int kReadAgain = 23;

typedef int (*SampleFunctionType)(const char* path, unsigned char* answer);

// The preview library's path: "Thumbrix.dll" in the folder of the file that
// holds this code (the plug-in's shared object). "" when it is not known.
std::string PreviewLibraryPath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PreviewLibraryPath), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return std::string();
    const std::string file(info.dli_fname);
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    return folder + "/Thumbrix.dll";
}

// A text of the answer area: up to its first zero byte or the field's end.
CStringA AnswerText(const unsigned char* answer, size_t at, size_t end) {
    const char* text = reinterpret_cast<const char*>(answer + at);
    CStringA out;
    out.Format("%.*s", static_cast<int>(strnlen(text, end - at)), text);
    return out;
}

// The temporary copy of one preview. It keeps a descriptor of the file it
// made for the whole preview, so that Remove takes away that file only: the
// path is unlinked when it still names the file behind the descriptor
// (same device and inode), never a file put there by someone else. Every
// way out of a preview removes it, so a failed preview leaves no file that
// would make the exclusive create of the next one fail.
class TemporaryCopy {
public:
    explicit TemporaryCopy(const char* path) : path_(path), fd_(KVCreateOutputFile(path)) {
        if (fd_ >= 0) kept_ = dup(fd_);
        if (fd_ >= 0 && kept_ < 0) {
            // Without a second descriptor the file cannot be kept track of:
            // it goes at once, and the preview makes nothing.
            kept_ = fd_;
            fd_ = -1;
            Remove();
        }
    }
    ~TemporaryCopy() {
        Remove();
        CloseForWriting();
    }
    TemporaryCopy(const TemporaryCopy&) = delete;
    TemporaryCopy& operator=(const TemporaryCopy&) = delete;

    bool Created() const { return fd_ >= 0 && kept_ >= 0; }
    int Fd() const { return fd_; }
    // Closes the descriptor the copy was written through: false when the
    // close reports an error (the copy cannot be trusted).
    bool CloseForWriting() {
        if (fd_ < 0) return true;
        const bool closed = KVCloseOutput(fd_);
        fd_ = -1;
        return closed;
    }
    void Remove() {
        if (kept_ < 0) return;
        struct stat mine, named;
        if (fstat(kept_, &mine) == 0 && lstat(path_, &named) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino)
            unlink(path_);
        close(kept_);
        kept_ = -1;
    }

private:
    const char* path_;
    int fd_;
    int kept_ = -1;
};

}  // namespace

int CFAT32FileSystem::RawFilePreview(_ULARGE_INTEGER location, const char* tempPath, ULONG32,
                                     unsigned short locationIsCluster, char* devicePath, const char*, ULONG32 size,
                                     int diskNumber, ThumbnailCallback callback) {
    if (size == 0) return 0;
    // The temporary copy is a new read-only file like every file the engine
    // writes: an existing file or link is never replaced or followed.
    TemporaryCopy temporary(tempPath);
    if (!temporary.Created()) return 0;
    const int fd = temporary.Fd();
    m_DevicePath = devicePath;

    const bool disk = devicePath && std::strcmp(devicePath, "*") == 0;
    int result;
    if (disk) {
        CSector reader(diskNumber, location);
        result = OpenSource(reader);
    } else {
        CSector reader(devicePath);
        result = OpenSource(reader);
    }
    if (result != 0) return result;

    uint32_t bytesPerSector = kDiskSectorSize;
    uint64_t sector = location.QuadPart;
    if (disk) {
        m_Sector.UpdateSectorSize(kDiskSectorSize);
    } else {
        result = ReadBootSector();
        // A cluster number is checked against the volume before it is read.
        if (result == 0 && locationIsCluster == 1 && !IsDataCluster(sector)) result = KV_ERR_READ;
        if (result != 0) {
            m_Sector.m_Dio.Close();
            return result;
        }
        bytesPerSector = m_Geometry.boot.bytesPerSector;
        if (locationIsCluster == 1) sector = GetFirstSectorOfTheCluster(location).QuadPart;
    }

    // Each chunk is read whole into m_Sector's buffer (sized to the chunk)
    // and the bytes of it that belong to the file are appended to the
    // temporary file. A read that returns 23 is made once more with a fresh
    // buffer; any other read result is not looked at. 0, 23 (twice in a
    // row) or 7 (write failed).
    result = KVCopyInChunks(sector, size, bytesPerSector, kChunkSectors, KVMediumBytes(m_Sector.m_Dio.m_Handle),
                            [&](uint64_t first, uint32_t sectors, uint32_t keep) {
                                const uint32_t bytes = sectors * bytesPerSector;
                                if (m_Sector.m_BufferSize != bytes) m_Sector.UpdateBufferSize(bytes);
                                if (m_Sector.ReadSector(MakeULarge(first)) == kReadAgain) {
                                    m_Sector.UpdateBufferSize(bytes);
                                    if (m_Sector.ReadSector(MakeULarge(first)) == kReadAgain) return kReadAgain;
                                }
                                return KVWriteOutput(fd, m_Sector.m_Buffer, keep) ? 0 : int(KV_ERR_WRITE_OUTPUT);
                            });
    if (result != 0) {
        m_Sector.m_Dio.Close();
        return result;
    }
    m_Sector.UpdateBufferSize(0);
    if (!temporary.CloseForWriting()) {
        m_Sector.m_Dio.Close();
        return KV_ERR_WRITE_OUTPUT;
    }

    int code = 0;
    const std::string library = PreviewLibraryPath();
    void* handle = nullptr;
    if (!library.empty()) {
        // The preview library is the application's own file, loaded with the
        // process's identity on a thread that works for the invoking user.
        const kvplatform::ProcessFsIdentity asProcess;
        handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    }
    if (handle) {
        m_SampleFunction = dlsym(handle, "SampleFunction");
        std::unique_ptr<unsigned char[]> answer(new unsigned char[kvthumb::kAnswerSize]());
        if (m_SampleFunction) code = reinterpret_cast<SampleFunctionType>(m_SampleFunction)(tempPath, answer.get());
        if (code != 0) {
            std::memcpy(&ThumbInfo.value1, answer.get() + kvthumb::kAnswerWidthAt, sizeof ThumbInfo.value1);
            std::memcpy(&ThumbInfo.value2, answer.get() + kvthumb::kAnswerHeightAt, sizeof ThumbInfo.value2);
            ThumbInfo.resultCode = static_cast<uint32_t>(code);
            ThumbInfo.text1 = AnswerText(answer.get(), kvthumb::kAnswerMakeAt, kvthumb::kAnswerModelAt);
            ThumbInfo.text2 = AnswerText(answer.get(), kvthumb::kAnswerModelAt, kvthumb::kAnswerPictureAt);
            ThumbInfo.text3 = AnswerText(answer.get(), kvthumb::kAnswerPictureAt, kvthumb::kAnswerSize);
        }
        dlclose(handle);
        m_SampleFunction = nullptr;  // its library is gone
    }
    if (code == KV_THUMB_PAM) code = CreateThumb(tempPath);

    temporary.Remove();
    if (callback) callback(&ThumbInfo);
    m_Sector.m_Dio.Close();
    return code;
}
