#include "FATFileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

CFATFileSystem::CFATFileSystem()
    : m_DevicePath(nullptr),
      m_QuickScanPause(0),
      m_ScanState(KV_SCAN_RUN),
      m_SampleFunction(nullptr),
      m_PhysicalCallback(nullptr),
      m_ScanCallback(nullptr),
      m_FileFoundCallback(nullptr),
      m_QuickScanCallback(nullptr),
      m_FileSystemKind(0),
      m_SourceMode(0),
      m_PhysSectorCount(0),
      m_PhysBytesPerSector(0),
      m_PhysFirstSector(0),
      m_MakerCode(0),
      m_CrwStart(MakeULarge(0)) {
    std::memset(&m_BootSector, 0, sizeof m_BootSector);
    std::memset(m_WideLongName, 0, sizeof m_WideLongName);
    std::memset(&m_DirEntry, 0, sizeof m_DirEntry);
}

// An open source is not closed here: its owner closes it explicitly.
CFATFileSystem::~CFATFileSystem() = default;

// ---- Base bodies of the virtual operations ---------------------------------

int CFATFileSystem::GetFATChain(_ULARGE_INTEGER, CStringA&) { return 0; }
int CFATFileSystem::GetIthFATEntry(_ULARGE_INTEGER, ULONG32&) { return 0; }
int CFATFileSystem::CheckForUnusedEntriesInFAT(_ULARGE_INTEGER, ULONG32&, short&, CStringA&) { return 0; }
_ULARGE_INTEGER CFATFileSystem::GetFirstSectorOfTheCluster(_ULARGE_INTEGER) { return MakeULarge(0); }
void CFATFileSystem::DSComputation() {}
int CFATFileSystem::ParseBootSector() { return 0; }

// ---- Set-up and closing ----------------------------------------------------

int CFATFileSystem::OpenSource(CSector& reader) {
    // Re-initialising closes the previous source first, through the reader
    // that owns it, so no descriptor leaks from one operation to the next.
    m_Sector.m_Dio.Close();
    int result = reader.m_Dio.Open();
    m_Sector = reader;
    if (result != 0 || m_Sector.m_Dio.m_Handle < 0) m_Sector.m_Dio.m_Handle = 0;
    return result;
}

void CFATFileSystem::SendFileFoundMessage(const char* message, const char* code, const char* text,
                                          ULONG32 value) {
    if (!m_FileFoundCallback) return;
    CGoodTime zero;
    m_FileFoundCallback(CStringA(message), CStringA(code), CStringA(text), 0, 0, zero, MakeULarge(0),
                        value, CStringA(), zero, 0, nullptr, CStringA(), nullptr, nullptr, nullptr,
                        nullptr);
}

int CFATFileSystem::Initialize(char* devicePath, FileFoundCallback callback) {
    m_ScanState.store(KV_SCAN_RUN);
    m_SourceMode = 0;
    m_DevicePath = devicePath;
    m_ImagePath = "";
    m_FileFoundCallback = callback;

    CSector reader(devicePath);
    int result = OpenSource(reader);
    if (result != 0) return result;
    if (callback) SendFileFoundMessage(KV_MSG_PROGRESS, KV_PROGRESS_RBS, "", 0);
    return ReadBootSector();
}

int CFATFileSystem::Initialize(CStringA imagePath, FileFoundCallback callback) {
    m_SourceMode = 1;
    m_DevicePath = nullptr;
    m_ImagePath = imagePath;
    m_FileFoundCallback = callback;

    CSector reader(imagePath);
    int result = OpenSource(reader);
    if (result != 0) return result;
    return ReadBootSector();
}

int CFATFileSystem::Initialize(int diskNumber, _ULARGE_INTEGER startSector,
                               PhysicalFileFoundCallback callback) {
    m_SourceMode = 2;
    m_DevicePath = nullptr;
    m_ImagePath = "";
    m_PhysicalCallback = callback;
    m_PhysDiskNumber = diskNumber;  // for the head of the physical records
    m_PhysStartSector = startSector;

    CSector reader(diskNumber, startSector);
    int result = OpenSource(reader);
    if (result != 0) return result;
    return ReadBootSector();
}

int CFATFileSystem::InitializePhy(char* devicePath, int useDevicePath, int diskNumber,
                                  FileFoundCallback callback) {
    m_ImagePath = "";
    m_FileFoundCallback = callback;
    bool byNumber = !useDevicePath || (devicePath && std::strcmp(devicePath, "*") == 0);
    if (byNumber) {
        CSector reader(diskNumber, MakeULarge(1));
        return OpenSource(reader);
    }
    CSector reader(devicePath);
    return OpenSource(reader);
}

int CFATFileSystem::InitializeRawPreview(char*, int, FileFoundCallback callback) {
    m_ImagePath = "";
    m_FileFoundCallback = callback;
    if (callback) SendFileFoundMessage(KV_MSG_PROGRESS, KV_PROGRESS_RBS, "", 0);
    return 0;
}

int CFATFileSystem::ReadBootSector() {
    // Until this boot sector is accepted there is no volume: nothing of an
    // earlier volume's geometry may outlive a failed read, since the reader
    // now holds a fresh one-sector buffer that geometry does not fit.
    m_ClusterCount = 0;
    std::memset(&m_BootSector, 0, sizeof m_BootSector);
    m_Geometry.boot = KVBootFields();
    // Sector 0 is never served from the reader's cache, so this always reads.
    if (m_Sector.m_Dio.m_Handle == 0) return KV_ERR_READ;
    if (m_Sector.ReadSector(MakeULarge(0)) != 0) return KV_ERR_READ;
    if (ParseBootSector() != 0) return KV_ERR_NOT_THIS_FAT;
    DSComputation();
    return 0;
}

int CFATFileSystem::ParseBootSectorAs(const KVFatTraits& traits) {
    std::memcpy(m_BootSector.bytes, m_Sector.m_Buffer, traits.bootBytes);
    KVGeometry& g = m_Geometry;
    g.boot = KVDecodeBootFields(m_BootSector, traits);
    g.totalSectors = g.boot.totalSectors;
    g.clusterCount = 0;
    // A FAT16 volume always records its FAT size in the 16-bit field; a zero
    // there is a FAT32 volume, which must not be read as FAT16 (its root
    // directory would be taken from the middle of its FAT).
    if (!g.boot.SizesValid() || (!traits.fatSize32 && g.boot.fatSectors == 0)) return KV_ERR_NOT_THIS_FAT;
    const uint32_t clusters = KVCountClusters(g.boot);
    if (KVClusterCountFits(clusters, traits)) {
        g.clusterCount = clusters;
        UseSectorSize(g.boot.bytesPerSector);
        return 0;
    }
    // A refused volume of a readable sector size still sizes the reader
    // (the engine's own sector size stays that of the last volume it read).
    m_Sector.UpdateSectorSize(g.boot.bytesPerSector);
    return KV_ERR_NOT_THIS_FAT;
}

void CFATFileSystem::UseSectorSize(uint32_t bytes) {
    m_Geometry.bytesPerSector = static_cast<uint16_t>(bytes);
    m_Sector.UpdateSectorSize(bytes);
}

int CFATFileSystem::DeInitialize() { return m_Sector.m_Dio.Close(); }

// ---- Scan state ------------------------------------------------------------

int CFATFileSystem::PauseContinueStop() {
    m_ScanLock.Enter();
    int state = m_ScanState.load();
    m_ScanLock.Exit();
    return state;
}

void CFATFileSystem::SetPauseContinueStop(int state) {
    m_ScanLock.Enter();
    m_ScanState.store(state);
    m_ScanLock.Exit();
}

int CFATFileSystem::PollPauseState() {
    int state = PauseContinueStop();
    while (state == KV_SCAN_PAUSE) {
        usleep(500000);
        state = PauseContinueStop();
    }
    return state;
}

// ---- Device probe ----------------------------------------------------------

bool CFATFileSystem::IsDeviceConnected(const char* path) {
    if (!path || !*path) return true;
    struct stat st;
    return stat(path, &st) == 0;
}

// ---- itoa --------------------------------------------------------------------

char* itoa(int value, char* buffer, int base) {
    if (base < 2 || base > 16) {
        buffer[0] = '\0';
        return buffer;
    }
    static const char digits[] = "0123456789abcdef";
    int n = 0;
    int v = value;
    do {
        int digit = v % base;
        if (digit < 0) digit = -digit;
        buffer[n++] = digits[digit];
        v /= base;
    } while (v != 0);
    if (value < 0 && base == 10) buffer[n++] = '-';
    buffer[n] = '\0';
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        char c = buffer[i];
        buffer[i] = buffer[j];
        buffer[j] = c;
    }
    return buffer;
}
