// CFATFileSystem: the engine object of a plug-in.
//
// It holds the open source and its sector reader m_Sector, the parsed boot
// sector, the callbacks of the running operation, the run/pause/stop scan
// state with its lock, and the working state that the directory walks, the
// sector scans and the validators share. Each plug-in has exactly one,
// inside its application object. Operations run one at a time on the
// caller's thread; only the pause entries come in from a second thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "CString.h"
#include "Dio.h"
#include "GoodTime.h"
#include "KVInterface.h"
#include "KVPlatform.h"
#include "WinTypes.h"

// A known header read from the known-header data file.
struct _DatRecord {
    uint8_t extensionLength;
    char* extension;
    uint8_t descriptionLength;
    char* description;
    uint32_t signatureOffset;
    uint8_t signatureLength;
    unsigned char* signature;
    uint8_t flag;
};

// The current directory entry, unpacked from its 32 on-disk bytes.
struct DirEntryRecord {
    char DIR_Name[12];  // 11 bytes and a NUL
    uint8_t DIR_Attr;
    uint8_t DIR_NTRes;
    uint8_t DIR_CrtTimeTenth;
    uint16_t DIR_CrtTime;
    uint16_t DIR_CrtDate;
    uint16_t DIR_LstAccDate;
    uint16_t DIR_FstClusHI;
    uint16_t DIR_WrtTime;
    uint16_t DIR_WrtDate;
    uint16_t DIR_FstClusLO;
    uint32_t DIR_FileSize;
};

// The boot sector in its on-disk layout (little-endian fields at their
// standard offsets); filled field by field by ParseBootSector.
struct BootSectorImage {
    unsigned char bytes[512];

    uint8_t u8(size_t offset) const { return bytes[offset]; }
    uint16_t u16(size_t offset) const {
        return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
    }
    uint32_t u32(size_t offset) const {
        return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
               (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
               (static_cast<uint32_t>(bytes[offset + 3]) << 24);
    }
    uint16_t BPB_BytsPerSec() const { return u16(11); }
    uint8_t BPB_SecPerClus() const { return u8(13); }
    uint16_t BPB_RsvdSecCnt() const { return u16(14); }
    uint8_t BPB_NumFATs() const { return u8(16); }
    uint16_t BPB_RootEntCnt() const { return u16(17); }
    uint16_t BPB_TotSec16() const { return u16(19); }
    uint8_t BPB_Media() const { return u8(21); }
    uint16_t BPB_FATSz16() const { return u16(22); }
    uint16_t BPB_SecPerTrk() const { return u16(24); }
    uint16_t BPB_NumHeads() const { return u16(26); }
    uint32_t BPB_HiddSec() const { return u32(28); }
    uint32_t BPB_TotSec32() const { return u32(32); }
    uint32_t BPB_FATSz32() const { return u32(36); }
    uint16_t BPB_ExtFlags() const { return u16(40); }
    uint16_t BPB_FSVer() const { return u16(42); }
    uint32_t BPB_RootClus() const { return u32(44); }
    uint16_t BPB_FSInfo() const { return u16(48); }
    uint16_t BPB_BkBootSec() const { return u16(50); }
};

// Little-endian readers over raw medium bytes.
inline uint16_t KVLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t KVLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void KVPutLe16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void KVPutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Whether a sector size is one this engine reads: 512, 1024, 2048 or 4096.
inline bool KVIsValidSectorSize(uint32_t bytes) {
    return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}
// Whether a sectors-per-cluster value is a power of two up to 128.
inline bool KVIsValidSectorsPerCluster(uint32_t n) { return n >= 1 && n <= 128 && (n & (n - 1)) == 0; }

class CFATFileSystem {
public:
    CFATFileSystem();
    CFATFileSystem(const CFATFileSystem&) = delete;
    CFATFileSystem& operator=(const CFATFileSystem&) = delete;

    // ---- Virtual operations, in slot order --------------------------------
    virtual int GetFATChain(_ULARGE_INTEGER cluster, CStringA& chain);
    virtual int GetIthFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry);
    virtual int CheckForUnusedEntriesInFAT(_ULARGE_INTEGER first, ULONG32& count, short& percent,
                                           CStringA& chain);
    virtual _ULARGE_INTEGER GetFirstSectorOfTheCluster(_ULARGE_INTEGER cluster);
    virtual void DSComputation();
    virtual int ParseBootSector();
    virtual ~CFATFileSystem();

    // ---- Set-up and closing -----------------------------------------------
    int Initialize(char* devicePath, FileFoundCallback callback);
    int Initialize(CStringA imagePath, FileFoundCallback callback);
    int Initialize(int diskNumber, _ULARGE_INTEGER startSector, PhysicalFileFoundCallback callback);
    int InitializePhy(char* devicePath, int useDevicePath, int diskNumber, FileFoundCallback callback);
    int InitializeRawPreview(char* devicePath, int, FileFoundCallback callback);
    int ReadBootSector();
    int DeInitialize();

    // ---- Scan state -------------------------------------------------------
    int PauseContinueStop();
    void SetPauseContinueStop(int state);
    // The pause poll of every scan loop: waits while paused (polling every
    // 500 ms) and returns the state that ends the wait: 0 run or 2 stop.
    int PollPauseState();

    // ---- Device probe -----------------------------------------------------
    bool IsDeviceConnected(const char* path);

    // ---- Messages -----------------------------------------------------------
    // Sends a message through the file-found callback: the identifier, the
    // code, the text and the value; every other parameter empty, 0 or null.
    void SendFileFoundMessage(const char* message, const char* code, const char* text, ULONG32 value);

    // ---- Fields -----------------------------------------------------------
    char* m_DevicePath;
    BootSectorImage m_BootSector;
    CStringA m_LongName;
    wchar_t m_WideLongName[512];
    std::atomic<uint8_t> m_QuickScanPause;
    std::atomic<int32_t> m_ScanState;
    void* m_SampleFunction;
    _ULARGE_INTEGER m_FirstRootSector;
    PhysicalFileFoundCallback m_PhysicalCallback;
    std::list<_DatRecord> m_KnownHeaders;
    uint32_t m_ClusterCount;
    ScanCallback m_ScanCallback;
    uint16_t m_BytesPerSector;
    FileFoundCallback m_FileFoundCallback;
    QuickScanCallback m_QuickScanCallback;
    DirEntryRecord m_DirEntry;
    CSector m_Sector;
    CStringA m_ImagePath;
    uint16_t m_FileSystemKind;
    uint16_t m_SourceMode;
    uint32_t m_TotalSectors;
    uint32_t m_FirstDataSector;
    std::vector<_AdvanvedScan> m_AdvScanResults;
    std::vector<LONG32> m_VisitedClusters;
    uint32_t m_PhysSectorCount;
    uint32_t m_PhysBytesPerSector;
    uint32_t m_PhysFirstSector;
    uint32_t m_MakerCode;
    _ULARGE_INTEGER m_CrwStart;
    kvplatform::CriticalRegion m_ScanLock;

    // ---- Directory entries, long names, found-file events (DirEntries.cpp)

    // ---- Copying found files out (Recover.cpp)

    // ---- Cluster-chain queries (ClusterChain.cpp)

    // ---- Sector scan (SectorScan.cpp)

    // ---- Validators (Validators*.cpp)

    // Whether `cluster` is a data cluster of the volume (2 to clusters + 1).
    bool IsDataCluster(uint64_t cluster) const {
        return cluster >= 2 && cluster < static_cast<uint64_t>(m_ClusterCount) + 2;
    }

protected:
    // Opens `reader`'s source and makes it the engine's reader, closing the
    // previous source first (through m_Sector, which owns it).
    int OpenSource(CSector& reader);

    // Appends "- %u " for every cluster of the chain from `first`, reading
    // entries with `readEntry(cluster, entry)` (0 or a read error). A free
    // entry ends the chain before its cluster, a bad-cluster mark likewise,
    // an end-of-chain mark after it. A link to a cluster outside the volume
    // ends the chain after the current cluster, and the walk takes no more
    // steps than the volume has clusters, so a looping FAT ends.
    template <typename ReadEntry>
    int AppendChainText(_ULARGE_INTEGER first, CStringA& chain, uint32_t badMark, uint32_t endMin,
                        ReadEntry readEntry) {
        std::string text;
        int result = 0;
        uint64_t current = first.QuadPart;
        if (IsDataCluster(current)) {
            for (uint64_t steps = 0; steps <= m_ClusterCount; ++steps) {
                uint32_t entry = 0;
                result = readEntry(current, entry);
                if (result != 0 || entry == 0 || entry == badMark) break;
                char item[24];
                std::snprintf(item, sizeof item, "- %u ", static_cast<uint32_t>(current));
                text += item;
                if (entry >= endMin || !IsDataCluster(entry)) break;
                current = entry;
            }
        }
        chain += text.c_str();
        return result;
    }
};

// Writes `value` in `base` (2 to 16) into `buffer`; "" for other bases.
char* itoa(int value, char* buffer, int base);
