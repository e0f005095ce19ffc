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
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "CString.h"
#include "ChainCursor.h"
#include "FatTraits.h"
#include "Geometry.h"
#include "Dio.h"
#include "GoodTime.h"
#include "KVInterface.h"
#include "KVPlatform.h"
#include "WinTypes.h"

// A known header read from the known-header data file (SectorScan.cpp).
// The three buffers hold their field's bytes and one zero byte more; they
// are allocated by CreateListofKnownHeaders and released by FreeListOfHeaders.
struct _DatRecord {
    int16_t extensionLength;    // A: built-in length of the extension field
    char* extension;            // the hit's type text (up to its first zero byte)
    int16_t descriptionLength;  // B
    char* description;          // kept, not used by the scans
    int16_t signatureOffset;    // offset in the sector of the comparison: always 0
    int16_t signatureLength;    // D: every byte is compared, zero bytes too
    unsigned char* signature;
    uint8_t flag;               // always 0; read by nothing
};
static_assert(offsetof(_DatRecord, extension) == 8, "_DatRecord layout");
static_assert(offsetof(_DatRecord, descriptionLength) == 16, "_DatRecord layout");
static_assert(offsetof(_DatRecord, description) == 24, "_DatRecord layout");
static_assert(offsetof(_DatRecord, signatureOffset) == 32, "_DatRecord layout");
static_assert(offsetof(_DatRecord, signatureLength) == 34, "_DatRecord layout");
static_assert(offsetof(_DatRecord, signature) == 40, "_DatRecord layout");
static_assert(offsetof(_DatRecord, flag) == 48, "_DatRecord layout");
static_assert(sizeof(_DatRecord) == 56, "_DatRecord layout");

// The sector scan's compiled header test and one hit (SectorScan.h).
class KVHeaderDispatch;
struct KVSectorHit;
struct KVScanRange;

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
// Whether a read error may mean that the device has gone (2, 6 or 1006):
// the codes after which the engine asks IsDeviceConnected.
inline bool KVIsDeviceCode(int code) { return code == 2 || code == 6 || code == 1006; }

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
    // The boot-sector parse of a file system of `traits` from the sector in
    // m_Sector's buffer: keeps its bytes, decodes its fields into m_Geometry
    // and accepts the volume (0) or refuses it (4). A geometry the engine
    // cannot read safely is refused before any buffer is resized.
    int ParseBootSectorAs(const KVFatTraits& traits);
    // ---- FAT entries, by the file system's traits (FatAccess.cpp)
    // The sector of the first FAT that holds `cluster`'s entry, and the
    // entry's byte offset in it.
    _ULARGE_INTEGER FatEntrySector(_ULARGE_INTEGER cluster, const KVFatTraits& traits, ULONG32& offset) const;
    // Reads `cluster`'s entry (its value bits): 0 or the read's own code.
    int ReadFatEntryAs(const KVFatTraits& traits, _ULARGE_INTEGER cluster, uint32_t& entry);
    // Writes `value` into `cluster`'s entry of every FAT when the slot is
    // free (the bits outside the entry's mask kept): 0, 3 (a read failed),
    // 6 (a write was refused, as every sector write is), or the traits' result
    // for a slot in use.
    int WriteFatEntryAs(const KVFatTraits& traits, _ULARGE_INTEGER cluster, uint32_t value);
    // Makes `bytes` the sector size the engine reads in: m_BytesPerSector,
    // and the raw layer's read offsets and buffer with it.
    void UseSectorSize(uint32_t bytes);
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
    // The one geometry of the open volume; the names below that hold a part
    // of it are views of it.
    KVGeometry m_Geometry;
    char* m_DevicePath;
    BootSectorImage m_BootSector;
    CStringA m_LongName;
    wchar_t m_WideLongName[512];
    std::atomic<uint8_t> m_QuickScanPause;
    std::atomic<int32_t> m_ScanState;
    void* m_SampleFunction;
    _ULARGE_INTEGER& m_FirstRootSector = m_Geometry.firstRootSector;
    PhysicalFileFoundCallback m_PhysicalCallback;
    std::list<_DatRecord> m_KnownHeaders;
    uint32_t& m_ClusterCount = m_Geometry.clusterCount;
    ScanCallback m_ScanCallback;
    uint16_t& m_BytesPerSector = m_Geometry.bytesPerSector;
    FileFoundCallback m_FileFoundCallback;
    QuickScanCallback m_QuickScanCallback;
    DirEntryRecord m_DirEntry;
    CSector m_Sector;
    CStringA m_ImagePath;
    uint16_t m_FileSystemKind;
    uint16_t m_SourceMode;
    uint32_t& m_TotalSectors = m_Geometry.totalSectors;
    uint32_t& m_FirstDataSector = m_Geometry.firstDataSector;
    std::vector<_AdvanvedScan> m_AdvScanResults;
    std::vector<LONG32> m_VisitedClusters;
    uint32_t m_PhysSectorCount;
    uint32_t m_PhysBytesPerSector;
    uint32_t m_PhysFirstSector;
    uint32_t m_MakerCode;
    _ULARGE_INTEGER m_CrwStart;
    kvplatform::CriticalRegion m_ScanLock;

    // ---- Directory entries, long names, found-file events (DirEntries.cpp)
    // The running long name holds at most this many UTF-16 units.
    static constexpr size_t kMaxLongNameUnits = 255;

    // Unpacks one 32-byte directory entry into m_DirEntry.
    void ParseDirectoryEntry(unsigned char* entry);
    // Puts the characters of one long-name entry in front of the running long
    // name. m_WideLongName holds the UTF-16 units as read (one unit per
    // wchar_t, NUL-terminated); m_LongName is their UTF-8 form.
    void ParseLongFileEntry(unsigned char* entry);
    // A FAT time and date word as a CGoodTime: every year, hour, minute and
    // second a FAT entry can hold is kept; a day or month that CGoodTime
    // refuses (day 0, month 0 or above 12) becomes 1.
    void GetCTimeForDirEntry(unsigned short time, unsigned short date, CGoodTime& out);
    // The event dispatcher of the normal scan's directory walk: progress
    // ("No of Files", "Zol_Progress_Step_Up") and, for disk-number sources,
    // the entry in m_DirEntry as a physical record.
    void RaiseFileFoundMessage(CStringA parentPath, wchar_t* widePath, CStringA status, _ULARGE_INTEGER sector,
                               ULONG32 value);
    // Empties the running long name, narrow and wide.
    void ClearLongName();
    // Length of the running long name in UTF-16 units.
    size_t LongNameUnits() const;

    // The display name of an 8.3 name (11 bytes, ending early at a NUL):
    // a directory's name with trailing spaces removed; a file's base name,
    // then "." and its extension when it has one. With `tildeForDeleted` a
    // first byte 0xE5 is shown as "~".
    static CStringA ShortEntryDisplayName(const char* name11, bool isDirectory, bool tildeForDeleted);
    // UTF-8 of `count` UTF-16 units (one per wchar_t); an unpaired surrogate
    // becomes U+FFFD.
    static CStringA Utf16ToUtf8(const wchar_t* units, size_t count);
    // The system's multibyte-to-wide conversion of `text` into `out` (at most
    // `capacity` - 1 characters and a NUL); a byte sequence it cannot convert
    // ends the wide text. Returns the number of wide characters.
    static size_t WidenText(const char* text, wchar_t* out, size_t capacity);
    // `size` bytes in sectors of `bytesPerSector`, rounded up (0 for a sector
    // size of 0).
    static uint32_t SizeInSectors(uint32_t size, uint32_t bytesPerSector);

    // The disk-number source (source mode 2) that the head of a physical
    // record describes: set by the disk-number initialise form.
    int m_PhysDiskNumber = 0;
    _ULARGE_INTEGER m_PhysStartSector = MakeULarge(0);

    // ---- Copying found files out (Recover.cpp)
    // Copies `size` bytes of the consecutive sectors from the first sector of
    // `firstCluster` into a new read-only file (Recover.cpp); size 0 makes an
    // empty one, whatever the first cluster. On 7 and 101 errno holds the
    // system's reason of the failed create, write or close (0: none).
    int RecoverForPreview(_ULARGE_INTEGER firstCluster, CStringA outPath, ULONG32, char* devicePath, CStringA,
                          ULONG32 size);
    // The same for a file found on a disk-number source, from its record.
    int RecoverFilePhysical(CStringA outPath, _tagFindAdvScanFileStruct* record);
    // Whether `firstCluster` is a data cluster and the `sectors` sectors from
    // its first sector end within the volume's data area.
    bool RunLiesInVolume(uint64_t firstCluster, uint64_t sectors);
    // Creates the output of a copy of `sectors` sectors from `firstCluster`:
    // its descriptor, or -1 (the run does not lie in the volume, or the file
    // cannot be created), after which the source is closed.
    int CreateCopyOutput(uint64_t firstCluster, uint64_t sectors, const char* outPath);

    // ---- Cluster-chain queries (ClusterChain.cpp)
    // Initialises the engine on `devicePath`, resolves `path` (components
    // separated by backslashes, from the root directory) and gives the sector
    // and byte position of its directory entry and its chain text. 0 also
    // when the path is not found (the outputs then stay 0 and ""); the
    // initialise's or a read's code; 3 when the query failed otherwise.
    int GetClusterChain(char* devicePath, CStringA path, _ULARGE_INTEGER& entrySector, ULONG32& entryOffset,
                        CStringA& chain);
    // The resolver: looks for `path` from the directory whose first sector is
    // `sector` and whose first cluster is `dirCluster` (on FAT16 the fixed
    // root directory: its first sector, given as both). Every component but
    // the last names a directory. Deleted entries and the volume label never
    // match. Each directory is read within its bounds: the root region of
    // FAT16, or its cluster chain, which ends at a free, bad, end-of-chain or
    // out-of-volume link and when it returns to a cluster it has visited.
    int GetClusterChain(_ULARGE_INTEGER sector, CStringA path, _ULARGE_INTEGER& entrySector, ULONG32& entryOffset,
                        CStringA& chain, _ULARGE_INTEGER dirCluster);
    // How many of the clusters from `firstCluster` that a file of `size` bytes
    // fills are free: `chain` gets the file-system kind ("2 " or "3 ") and the
    // file system's text, `count` the free clusters (0 unless the result is 0).
    // `flag` 1 measures nothing (percent 101).
    int CheckCrossLinks(_ULARGE_INTEGER firstCluster, CStringA, ULONG32 size, short flag, short& percent,
                        CStringA& chain, ULONG32& count);
    // The FAT entry of a cluster, read by the file system's own entry read
    // (the 32-bit slot above is that read on FAT32 only): 0 or 3.
    virtual int ReadFATEntry(_ULARGE_INTEGER cluster, ULONG32& entry);
    // The number of UTF-16 units of UTF-8 `text` (the unit in which long-name
    // lengths are counted).
    static size_t Utf16UnitCount(const char* text);

    // ---- In-place undelete (Undelete.cpp)
    // Revives the deleted long-name entries of `longName` in front of the
    // short entry at `offset` of `sector`: 0, 3 (an entry that is no deleted
    // long-name part, or one that lies outside the entry's directory region)
    // or 6 (a write was refused, as every sector write is).
    int RecoverLongFileName(_ULARGE_INTEGER sector, ULONG32 offset, CStringA longName, const char* devicePath);
    // The in-place undelete that both file systems share (RecoverFile of
    // each plug-in): FAT entries are written by the traits, the chain ends
    // with the largest entry value (0xFFFF, 0x0FFFFFFF). Before anything is written it checks the entry (3: unreadable,
    // or no short entry at the offset), the first character (101: empty, so
    // nothing to write) and every slot of the run (6: outside the volume or
    // in use by another file).
    struct UndeleteRequest {
        CStringA firstChar;
        CStringA longName;
        bool isDirectory;
        _ULARGE_INTEGER dirSector;
        ULONG32 entryOffset;
        ULONG32 sectorCount;
        _ULARGE_INTEGER firstCluster;
        const char* devicePath;
    };
    int UndeleteInPlace(const UndeleteRequest& request, const KVFatTraits& traits);
    // The in-place undelete of a found entry, by the traits of the engine's
    // file system (the RecoverFile export of both plug-ins): 0, 3, 6, 101, or
    // the long-name revival's result for an empty file.
    int RecoverFile(CStringA firstChar, CStringA longName, unsigned char isDirectory, ULONG32, short, CStringA,
                    CStringA, _ULARGE_INTEGER dirSector, ULONG32 entryOffset, ULONG32 sectorCount,
                    _ULARGE_INTEGER firstCluster, const char* devicePath);
    // Writes m_Sector's buffer back to `sector` as a directory sector (flags
    // 0x4000). A refused write (every write is refused) leaves the buffer as
    // changed but forgets the cached sector, so that no later read takes the
    // changed bytes for the medium's.
    int WriteDirectorySector(_ULARGE_INTEGER sector);

    // ---- Sector scan (SectorScan.cpp)
    // Scans the data area of the volume at `devicePath` sector by sector for
    // file headers and reports the hits through `callback`.
    int SectorScan(char* devicePath, ScanCallback callback);
    // The loop of SectorScan over the open volume: 0, 102 (stopped with a hit
    // waiting to be sized) or a read error code.
    int ReadAndScanClusters();
    // The end of the volume sector scan: the volume's total sectors, or the
    // end of the medium when the boot sector claims more.
    uint64_t ScanEndSector() const;
    // Loads the known-header data file of the application folder into
    // m_KnownHeaders (and empties m_AdvScanResults): 0, or 8 when the file is
    // missing, shorter than its magic or has the wrong magic.
    int CreateListofKnownHeaders();
    void FreeListOfHeaders();
    // Saves `size` bytes from `startSector` of the open source into a new
    // file at `outPath` (mode 0444, never replacing an existing file).
    int RecoverFromKnownCluster(CStringA outPath, _ULARGE_INTEGER, ULONG32, _ULARGE_INTEGER startSector,
                                ULONG32, ULONG32 size);
    // Copies `size` bytes of the open source from `sector` on (sectors of
    // m_BytesPerSector bytes, `chunkSectors` per read) to the output file
    // `fd`, cut to `size` at the end. It stops at the first failed read (its
    // code in readCode) or failed write.
    struct CopyOutcome {
        int readCode = 0;
        bool writeFailed = false;
    };
    CopyOutcome CopySectorsToFile(int fd, uint64_t sector, uint32_t size, uint32_t chunkSectors);

    // The end that both sector scans share, once their source is open and
    // the range is sent: loads the known headers, runs `loop`, closes the
    // source, and sends "disconnected" when the loop's result is a code
    // `lossCode` accepts and `probePath` has gone, else "finished adv scan"
    // with the hits. The loop's result (or the header load's).
    int FinishSectorScan(int (CFATFileSystem::*loop)(), bool (*lossCode)(int), const char* probePath);
    // The loop of both sector scans over `range`: 0, 102 (stopped with a hit
    // waiting to be sized) or a read error code.
    int ScanSectorRange(const KVScanRange& range);
    // The header test of one sector (bytes `p`, number `sector`): fills `hit`
    // (typeText null when the sector holds no header). 0, or the code of a
    // failed extra read as the read gave it (the loop maps it).
    int TestSectorHeader(const KVHeaderDispatch& dispatch, const unsigned char* p, uint64_t sector,
                         unsigned char* work, KVSectorHit& hit);
    // Sizes the pending hit `hit` against `bound` (the sector where the next
    // header starts) and reports it when accepted: 0, 102 when the scan was
    // stopped, or a read error code.
    int SizeAndReportHit(const KVSectorHit& hit, uint64_t bound);
    // Appends a hit to m_AdvScanResults under the next hit number and sends
    // "No of Files".
    void ReportSectorHit(const char* extension, uint64_t firstSector, uint32_t size);
    // Reads `count` sectors from `sector` of the open source straight into
    // `buffer` (count × m_BytesPerSector bytes): 0 or the read's code.
    int ReadScanSectors(uint64_t sector, unsigned char* buffer, uint32_t count);
    void SendScanMessage(const CStringA& message, uint64_t a, ULONG32 b, uint64_t c, ULONG32 d, ULONG32 e,
                         std::vector<_AdvanvedScan>* results = nullptr);

    // The sector scan of a whole drive (PhysicalSectorScan.cpp): opens the
    // drive link of `diskNumber` ("/dev/disk" and the number, see
    // KVDriveLinkPath), tests every sector from `firstSector` on for
    // `sectorCount` sectors of `bytesPerSector` bytes (512, 1024, 2048 or
    // 4096; any other size is refused with 3 before anything is opened) and
    // reports the hits through `callback`, as the volume scan does. A header
    // at the range's first sector (sector 0 of the drive included) is a hit
    // like any other. The caller sets the scan state to run first.
    int PhysicalSectorScan(int diskNumber, int bytesPerSector, ULONG32 sectorCount, CStringA driveType,
                           ULONG32 firstSector, ScanCallback callback);
    // Its loop over the open drive: 0, 102 or a read error code (55, 1006, 2
    // and 6 as the read gave them, any other failure as 3).
    int ReadAndScanPhysicalClusters();
    // Saves `size` bytes from sector `startSector` + `byteOffset` / 512 of the
    // drive that the engine has open (InitializePhy), read in 512-byte
    // sectors, into a new file at `outPath` (mode 0444, never replacing an
    // existing file) (PhysicalRecover.cpp). The path, disk number, sector
    // size and flag arguments are not read: any flag copies the same way.
    // After a failed read the drive counts as gone when the node that the
    // open descriptor reads has been removed (m_DevicePath is not looked at).
    // 0; 101 the file cannot be created; 3 a read failed (or no drive is
    // open) and the drive is still there; the read's code when it failed with
    // 55, 3, 1006, 2 or 6 and the drive has gone; 7 a write failed. The
    // output file is closed on every path; a partly written one stays.
    int PhysicalDriveRecover(char* devicePath, int flag, int diskNumber, int bytesPerSector, CStringA outPath,
                             _ULARGE_INTEGER byteOffset, ULONG32, _ULARGE_INTEGER startSector, ULONG32,
                             ULONG32 size);
    // The drive link that the last whole-drive scan opened: m_DevicePath
    // points into it from that scan on.
    std::string m_PhysDevicePath;
    // The caller's drive type text of the last whole-drive scan (not used).
    CStringA m_PhysDriveType;

    // ---- Validators (Validators*.cpp)
    // Each sizes one sector-scan hit that starts at `start`: the file's
    // length in bytes, or 0 to reject the hit (ValidatorReaders.h).

    // Sends "CHECK_FILE" for the hit about to be sized: 1, ulFileCount + 1,
    // 1, `code`, 1 (Check_Vst gives its start sector in place of the 1s).
    void SendCheckFile(ULONG32 code, uint64_t sectorValue = 1);

    // Header fields (ValidatorsHeader.cpp).
    ULONG32 Check_Wmf(_ULARGE_INTEGER start);
    ULONG32 Check_Cab(_ULARGE_INTEGER start);
    ULONG32 Check_Dbx(_ULARGE_INTEGER start);
    ULONG32 Check_CDR(_ULARGE_INTEGER start);
    ULONG32 Check_SWF(_ULARGE_INTEGER start);
    ULONG32 Check_Mdx(_ULARGE_INTEGER start);
    ULONG32 Check_Vss(_ULARGE_INTEGER start);
    ULONG32 Check_Vst(_ULARGE_INTEGER start);
    ULONG32 Check_Dvf(_ULARGE_INTEGER start);
    ULONG32 Check_Aiff(_ULARGE_INTEGER start);
    ULONG32 Check_Aif(_ULARGE_INTEGER start);
    ULONG32 Check_Wri(_ULARGE_INTEGER start);
    ULONG32 Check_Rpt(_ULARGE_INTEGER start);
    ULONG32 Check_Nsf(_ULARGE_INTEGER start);
    // Types that are detected and always dropped.
    ULONG32 Check_DXF(_ULARGE_INTEGER start);
    ULONG32 Check_EPX(_ULARGE_INTEGER start);
    ULONG32 Check_Dbc(_ULARGE_INTEGER start);
    ULONG32 Check_Xls(_ULARGE_INTEGER start);
    ULONG32 check_OFFICE(ULONG32 byteBound);

    // Footer searches (ValidatorsFooter.cpp).
    ULONG32 Check_XAR(_ULARGE_INTEGER start);
    ULONG32 Check_FH8(_ULARGE_INTEGER start);
    ULONG32 Check_FH9(_ULARGE_INTEGER start);
    ULONG32 Check_FH11(_ULARGE_INTEGER start);
    ULONG32 Check_EMF(_ULARGE_INTEGER start);
    ULONG32 Check_JP2(_ULARGE_INTEGER start);
    ULONG32 Check_Prm(_ULARGE_INTEGER start);
    ULONG32 Check_Mbx(_ULARGE_INTEGER start);
    ULONG32 Check_Midi(_ULARGE_INTEGER start);
    ULONG32 Check_M1v(_ULARGE_INTEGER start);
    ULONG32 Check_3gpp2(_ULARGE_INTEGER start);
    ULONG32 Check_3gpp(_ULARGE_INTEGER start);
    ULONG32 Check_Ra(_ULARGE_INTEGER start);
    ULONG32 Check_Ai(_ULARGE_INTEGER start);
    ULONG32 Check_Rm(_ULARGE_INTEGER start);
    ULONG32 Check_Jar(_ULARGE_INTEGER start);
    ULONG32 Check_Fbx(_ULARGE_INTEGER start);
    ULONG32 Check_Vsd(_ULARGE_INTEGER start);
    ULONG32 Check_M4b(_ULARGE_INTEGER start);
    ULONG32 Check_Lwp(_ULARGE_INTEGER start);
    ULONG32 Check_Gzip(_ULARGE_INTEGER start);
    ULONG32 Check_Gz(_ULARGE_INTEGER start);
    ULONG32 Check_Bkf(_ULARGE_INTEGER start);
    ULONG32 Check_Asx(_ULARGE_INTEGER start);
    ULONG32 Check_Lso(_ULARGE_INTEGER start);
    ULONG32 Check_Eml(_ULARGE_INTEGER start);
    ULONG32 Check_Hlp(_ULARGE_INTEGER start);
    ULONG32 Check_Mp1(_ULARGE_INTEGER start);
    ULONG32 Check_Arj(_ULARGE_INTEGER start);
    ULONG32 Check_DWG(_ULARGE_INTEGER start);
    ULONG32 Check_Url(_ULARGE_INTEGER start);
    ULONG32 Check_MP3ID3(_ULARGE_INTEGER start);
    ULONG32 check_Pdfs(_ULARGE_INTEGER start);
    ULONG32 Check_Rar(_ULARGE_INTEGER start);
    ULONG32 Check_Html(_ULARGE_INTEGER start);
    ULONG32 Check_Zip(_ULARGE_INTEGER start);
    ULONG32 Check_Png(_ULARGE_INTEGER start);
    ULONG32 Check_Xmp(_ULARGE_INTEGER start);

    // Structure walks (ValidatorsStructure.cpp). check_GIF and check_EXE
    // read the sector stream from PresentSectorNo.
    ULONG32 check_GIF(ULONG32 byteBound);
    ULONG32 check_EXE();
    ULONG32 Check_Mov(_ULARGE_INTEGER start);
    ULONG32 Check_Mid(_ULARGE_INTEGER start);

    // TIFF and raw photos (ValidatorsTiff.cpp).
    ULONG32 Check_NefE5700(_ULARGE_INTEGER start);
    ULONG32 Check_Raw(_ULARGE_INTEGER start);
    ULONG32 Check_crw(_ULARGE_INTEGER start);
    ULONG32 Check_mrw(_ULARGE_INTEGER start);
    ULONG32 Check_raf(_ULARGE_INTEGER start);
    void parse_tiff1();
    int parse_tiff_ifd1(ULONG32 base, int depth);
    int parse_exif(ULONG32 base);
    void parse_tiff();
    int parse_tiff_ifd(ULONG32 base, int depth);

    // JPEG (ValidatorsJpeg.cpp).
    ULONG32 Check_Jpg(_ULARGE_INTEGER start);

    // Whether `cluster` is a data cluster of the volume (2 to clusters + 1).
    bool IsDataCluster(uint64_t cluster) const { return KVChainCursor::InVolume(cluster, m_ClusterCount); }

protected:
    // The quick scan opens its own source, as the sector scan does.
    friend class CQuickScan;

    // Opens `reader`'s source and makes it the engine's reader, closing the
    // previous source first (through m_Sector, which owns it).
    int OpenSource(CSector& reader);

    // Appends "- %u " for every cluster of the chain from `first`, reading
    // entries by `traits` (a failed read ends it with 3). A free entry ends
    // the chain before its cluster, a bad-cluster mark likewise, an
    // end-of-chain mark after it. A link to a cluster outside the volume
    // ends the chain after the current cluster, and so does a link back to
    // a cluster the chain has passed: each cluster is listed once, and a
    // looping FAT ends after no more steps than the chain has clusters.
    int AppendChainText(_ULARGE_INTEGER first, CStringA& chain, const KVFatTraits& traits);
};

// Writes `value` in `base` (2 to 16) into `buffer`; "" for other bases.
char* itoa(int value, char* buffer, int base);
