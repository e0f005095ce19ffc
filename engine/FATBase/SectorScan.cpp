// The sector scan of a volume: every sector of the data area is tested for a
// file header; each header opens a hit that waits ("pending") until the next
// header is found, is then sized by the rule of its type, named "%u.%s" from
// a running number and its type text, and reported. Also the known-header
// data file, and saving a hit into a new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ChunkedCopy.h"
#include "KnownHeaderLayout.h"
#include "OutputFile.h"
#include "PluginGlobals.h"
#include "SectorScan.h"
#include "ValidatorReaders.h"

namespace {

// One read request of the scan loop, and one of saving a hit.
constexpr uint32_t kScanChunkSectors = 2048;
constexpr uint32_t kSaveChunkSectors = 500;
// J6I hits have no validator: they always take this size.
constexpr uint32_t kJ6iSize = 0x30000;
// A QuickTime hit longer than this is dropped.
constexpr uint32_t kMovLimit = 0x40000000;

// A failed read as the scan loop returns it: the codes of a device that may
// have gone (KVIsDeviceCode) unchanged, any other failure as 3.
int ScanReadResult(int code) { return code == 0 || KVIsDeviceCode(code) ? code : KV_ERR_READ; }

// How a type text is sized.
enum class Sizing : uint8_t {
    Validator,  // the type's validator gives the size
    Mov,        // validator, accepted only up to kMovLimit
    Tiff,       // validator; the extension follows the maker code it leaves
    Dwg,        // validator, run with the hit's own DWG version
    J6i,        // fixed size
    Record,     // BMP, AVI, EXE: the preliminary size, RIFF forms by their own rules
    Gif,        // check_GIF against the bound, then the stream is released
    Ole,        // check_OFFICE (accepts nothing), then the stream is released
};

typedef ULONG32 (CFATFileSystem::*Validator)(_ULARGE_INTEGER);

struct SizingRule {
    const char* type;
    Sizing sizing;
    Validator validator;
    bool stream;  // the sector stream is set to the hit's first sector first
};

const SizingRule kSizingRules[] = {
    {"VSD", Sizing::Validator, &CFATFileSystem::Check_Vsd, false},
    {"VST", Sizing::Validator, &CFATFileSystem::Check_Vst, false},
    {"VSS", Sizing::Validator, &CFATFileSystem::Check_Vss, false},
    {"MBX", Sizing::Validator, &CFATFileSystem::Check_Mbx, false},
    {"MIDI", Sizing::Validator, &CFATFileSystem::Check_Midi, false},
    {"RM", Sizing::Validator, &CFATFileSystem::Check_Rm, false},
    {"GZIP", Sizing::Validator, &CFATFileSystem::Check_Gzip, false},
    {"URL", Sizing::Validator, &CFATFileSystem::Check_Url, false},
    {"GZ", Sizing::Validator, &CFATFileSystem::Check_Gz, false},
    {"JAR", Sizing::Validator, &CFATFileSystem::Check_Jar, false},
    {"BKF", Sizing::Validator, &CFATFileSystem::Check_Bkf, false},
    {"ASX", Sizing::Validator, &CFATFileSystem::Check_Asx, false},
    {"MP1", Sizing::Validator, &CFATFileSystem::Check_Mp1, false},
    {"MDX", Sizing::Validator, &CFATFileSystem::Check_Mdx, false},
    {"3GPP2", Sizing::Validator, &CFATFileSystem::Check_3gpp2, false},
    {"AI", Sizing::Validator, &CFATFileSystem::Check_Ai, false},
    {"DWG", Sizing::Dwg, &CFATFileSystem::Check_DWG, false},
    {"SWF", Sizing::Validator, &CFATFileSystem::Check_SWF, false},
    {"XAR", Sizing::Validator, &CFATFileSystem::Check_XAR, false},
    {"EPX", Sizing::Validator, &CFATFileSystem::Check_EPX, false},
    {"XLS", Sizing::Validator, &CFATFileSystem::Check_Xls, true},
    {"JPEG", Sizing::Validator, &CFATFileSystem::Check_Jpg, true},
    {"LSO", Sizing::Validator, &CFATFileSystem::Check_Lso, false},
    {"M4B", Sizing::Validator, &CFATFileSystem::Check_M4b, false},
    {"DVF", Sizing::Validator, &CFATFileSystem::Check_Dvf, false},
    {"AIFF", Sizing::Validator, &CFATFileSystem::Check_Aiff, false},
    {"AIF", Sizing::Validator, &CFATFileSystem::Check_Aif, false},
    {"WRI", Sizing::Validator, &CFATFileSystem::Check_Wri, false},
    {"RPT", Sizing::Validator, &CFATFileSystem::Check_Rpt, false},
    {"LWP", Sizing::Validator, &CFATFileSystem::Check_Lwp, false},
    {"HLP", Sizing::Validator, &CFATFileSystem::Check_Hlp, false},
    {"NSF", Sizing::Validator, &CFATFileSystem::Check_Nsf, false},
    {"EML", Sizing::Validator, &CFATFileSystem::Check_Eml, false},
    {"FBX", Sizing::Validator, &CFATFileSystem::Check_Fbx, false},
    {"ARJ", Sizing::Validator, &CFATFileSystem::Check_Arj, false},
    {"3GPP", Sizing::Validator, &CFATFileSystem::Check_3gpp, false},
    {"RA", Sizing::Validator, &CFATFileSystem::Check_Ra, false},
    {"M1V", Sizing::Validator, &CFATFileSystem::Check_M1v, false},
    {"CDR", Sizing::Validator, &CFATFileSystem::Check_CDR, false},
    {"EMF", Sizing::Validator, &CFATFileSystem::Check_EMF, false},
    {"DXF", Sizing::Validator, &CFATFileSystem::Check_DXF, false},
    {"FH11", Sizing::Validator, &CFATFileSystem::Check_FH11, false},
    {"PNG", Sizing::Validator, &CFATFileSystem::Check_Png, true},
    {"FH9", Sizing::Validator, &CFATFileSystem::Check_FH9, false},
    {"FH8", Sizing::Validator, &CFATFileSystem::Check_FH8, false},
    {"JP2", Sizing::Validator, &CFATFileSystem::Check_JP2, false},
    {"PRM", Sizing::Validator, &CFATFileSystem::Check_Prm, false},
    {"DBC", Sizing::Validator, &CFATFileSystem::Check_Dbc, false},
    {"MP3", Sizing::Validator, &CFATFileSystem::Check_MP3ID3, true},
    {"XMP", Sizing::Validator, &CFATFileSystem::Check_Xmp, true},
    {"MOV", Sizing::Mov, &CFATFileSystem::Check_Mov, true},
    {"MID", Sizing::Validator, &CFATFileSystem::Check_Mid, false},
    {"PDF", Sizing::Validator, &CFATFileSystem::check_Pdfs, false},
    {"CRW", Sizing::Validator, &CFATFileSystem::Check_crw, true},
    {"RAR", Sizing::Validator, &CFATFileSystem::Check_Rar, true},
    {"DBX", Sizing::Validator, &CFATFileSystem::Check_Dbx, true},
    {"CAB", Sizing::Validator, &CFATFileSystem::Check_Cab, true},
    {"WMF", Sizing::Validator, &CFATFileSystem::Check_Wmf, true},
    {"TIFF", Sizing::Tiff, &CFATFileSystem::Check_NefE5700, true},
    {"HTML", Sizing::Validator, &CFATFileSystem::Check_Html, true},
    {"RAF", Sizing::Validator, &CFATFileSystem::Check_raf, true},
    {"MRW", Sizing::Validator, &CFATFileSystem::Check_mrw, true},
    {"ZIP", Sizing::Validator, &CFATFileSystem::Check_Zip, true},
    {"X3F", Sizing::Validator, &CFATFileSystem::Check_Raw, true},
    {"J6I", Sizing::J6i, nullptr, false},
    {"BMP", Sizing::Record, nullptr, false},
    {"AVI", Sizing::Record, nullptr, false},
    {"EXE", Sizing::Record, nullptr, false},
    {"GIF", Sizing::Gif, nullptr, true},
    {"OLE", Sizing::Ole, nullptr, true},
};

// The rule of a type text, compared exactly (case matters); null: the
// fallback rule (the bound is the size).
const SizingRule* FindSizingRule(const char* type) {
    for (const SizingRule& rule : kSizingRules)
        if (std::strcmp(rule.type, type) == 0) return &rule;
    return nullptr;
}

// A buffer that starts on a page boundary: the kernel copies a read into it
// at full speed (a destination a few bytes past a boundary halves the rate).
class KVPageBuffer {
public:
    explicit KVPageBuffer(size_t bytes) {
        void* p = nullptr;
        if (posix_memalign(&p, 4096, bytes) == 0) m_Data = static_cast<unsigned char*>(p);
    }
    ~KVPageBuffer() { std::free(m_Data); }
    KVPageBuffer(const KVPageBuffer&) = delete;
    KVPageBuffer& operator=(const KVPageBuffer&) = delete;
    unsigned char* data() { return m_Data; }

private:
    unsigned char* m_Data = nullptr;
};

bool StartsWith(const unsigned char* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// The OLE row's look at the following sectors: "VSS", "VST", "VSD", or null
// when the header is none of them. Reads sector k + 2 (and k + 3) into the
// work buffer `w`; a failed read gives its code in `code`, as the read gave
// it (the scan loop maps it).
const char* VisioType(CFATFileSystem& fs, uint64_t k, unsigned char* w, int& code) {
    code = fs.ReadScanSectors(k + 2, w, 1);
    if (code != 0) return nullptr;
    const unsigned char a = w[114], b = w[115];
    if (a == 0xBF && b == 0x01 && KVHasVisioText(w)) return "VSS";
    if ((a == 0xBE || a == 0xBC || a == 0xBB) && b == 0x01 && KVHasVisioText(w)) return "VST";
    if (a == 0x00 && b == 0x00) {
        code = fs.ReadScanSectors(k + 3, w, 1);
        if (code == 0 && KVHasVisioText(w)) return "VSD";
    }
    return nullptr;
}

}  // namespace

// ---- Known-header data file ------------------------------------------------------

int CFATFileSystem::CreateListofKnownHeaders() {
    // Both lists are emptied first, so a failed load leaves no results of
    // the previous scan either.
    FreeListOfHeaders();
    m_AdvScanResults.clear();

    // The path is built at whatever length the application folder needs.
    const std::string bundle = kvplatform::MainBundlePath();
    if (bundle.empty()) return KV_ERR_HEADER_FILE;
    const std::string path = KVKnownHeaderPath(bundle);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return KV_ERR_HEADER_FILE;

    // The reader uses the first 290 bytes; bytes the file does not have read
    // as zeros.
    unsigned char file[KnownHeaderFileSize()] = {};
    size_t got = 0;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < sizeof file) {
            const ssize_t n = read(fd, file + got, sizeof file - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (got < kKnownHeaderMagicSize || std::memcmp(file, kKnownHeaderMagic, kKnownHeaderMagicSize) != 0)
        return KV_ERR_HEADER_FILE;

    size_t at = kKnownHeaderFirstRecord;  // the record count is not used
    for (const KVKnownHeaderLengths& lengths : kKnownHeaderLengths) {
        // Each field is copied into a buffer one byte longer than it, zero
        // filled, so a short text ends at its first zero byte.
        auto field = [&](size_t skip, int16_t length) {
            at += skip;
            unsigned char* copy = new unsigned char[static_cast<size_t>(length) + 1]();
            std::memcpy(copy, file + at, static_cast<size_t>(length));
            at += static_cast<size_t>(length);
            return copy;
        };
        _DatRecord record;
        record.extensionLength = lengths.extension;
        record.extension = reinterpret_cast<char*>(field(6, lengths.extension));
        record.descriptionLength = lengths.description;
        record.description = reinterpret_cast<char*>(field(2, lengths.description));
        record.signatureOffset = 0;
        record.signatureLength = lengths.signature;
        record.signature = field(4, lengths.signature);
        record.flag = 0;
        at += 1;
        m_KnownHeaders.push_back(record);
    }
    return 0;
}

void CFATFileSystem::FreeListOfHeaders() {
    for (_DatRecord& record : m_KnownHeaders) {
        delete[] record.signature;
        delete[] reinterpret_cast<unsigned char*>(record.description);
        delete[] reinterpret_cast<unsigned char*>(record.extension);
    }
    // No record with released buffers stays behind.
    m_KnownHeaders.clear();
}

// ---- Messages and reads ------------------------------------------------------------

void CFATFileSystem::SendScanMessage(const CStringA& message, uint64_t a, ULONG32 b, uint64_t c, ULONG32 d,
                                     ULONG32 e, std::vector<_AdvanvedScan>* results) {
    if (m_ScanCallback) m_ScanCallback(message, MakeULarge(a), b, MakeULarge(c), d, e, results);
}

int CFATFileSystem::ReadScanSectors(uint64_t sector, unsigned char* buffer, uint32_t count) {
    // Offsets come from the volume's own sector size, so no reader resized
    // elsewhere in the plug-in can move them.
    const int fd = m_Sector.m_Dio.m_Handle;
    if (fd <= 0) return EBADF;
    return KVReadFully(fd, KVSectorOffset(sector, m_BytesPerSector), buffer,
                       static_cast<size_t>(count) * m_BytesPerSector);
}

// ---- Header test ---------------------------------------------------------------------

int CFATFileSystem::TestSectorHeader(const KVHeaderDispatch& dispatch, const unsigned char* p, uint64_t sector,
                                     unsigned char* work, KVSectorHit& hit) {
    hit = KVSectorHit();
    const int builtInsAfter = dispatch.BuiltInsAfterRecord();
    bool builtInsSkipped = false;
    for (const KVHeaderDispatch::Step *step = dispatch.StepsBegin(p[0]), *end = dispatch.StepsEnd(p[0]);
         step != end; ++step) {
        if (step->hasQuick && p[step->quickOffset] != step->quickByte) continue;
        if (step->code & KVHeaderDispatch::kRecordStep) {
            const uint16_t index = step->code & ~KVHeaderDispatch::kRecordStep;
            const KVHeaderDispatch::Record& entry = dispatch.RecordAt(index);
            const _DatRecord& record = *entry.record;
            if (std::memcmp(p + record.signatureOffset, record.signature,
                            static_cast<size_t>(record.signatureLength)) != 0)
                continue;
            // The built-ins run in this record's pass only when it did not
            // match, whatever its check then says.
            if (index == builtInsAfter) builtInsSkipped = true;
            switch (entry.rule) {
                case KVRecordRule::Jpeg: {
                    const unsigned char marker = p[record.signatureOffset + record.signatureLength];
                    if (marker < 0xE0 || marker > 0xEF) continue;  // the walk goes on
                    break;
                }
                case KVRecordRule::Bmp:
                    if (p[14] != 0x28) return 0;  // no hit at this sector
                    hit.preliminary = KVLe32(p + 2);
                    break;
                case KVRecordRule::Exe: {
                    PresentSectorNo = sector;
                    ByteRead = m_BytesPerSector;
                    const ULONG32 length = check_EXE();
                    if (length == 0) return 0;
                    hit.preliminary = length;
                    break;
                }
                case KVRecordRule::Avi:
                    hit.preliminary = KVLe32(p + 4) + 8u;
                    break;
                case KVRecordRule::None:
                    break;
            }
            hit.typeText = record.extension;
            hit.firstSector = sector;
            return 0;
        }
        if (builtInsSkipped) continue;
        const KVBuiltInSignature& signature = dispatch.BuiltInAt(step->code);
        if (!KVMatchesSignature(signature, p)) continue;
        const char* type = signature.typeText;
        if (signature.visio) {
            int code = 0;
            type = VisioType(*this, sector, work, code);
            if (code != 0) return code;
            if (!type) continue;  // the XLS row may take the header
        }
        hit.typeText = type;
        hit.firstSector = sector;
        hit.dwgVersion = signature.dwgVersion;
        return 0;
    }
    return 0;
}

// ---- Hit sizing ------------------------------------------------------------------------

void CFATFileSystem::ReportSectorHit(const char* extension, uint64_t firstSector, uint32_t size) {
    // A hit of no bytes is no file: it is dropped like a rejected one.
    if (size == 0) return;
    ++ulFileCount;
    _AdvanvedScan result;
    result.name.Format("%u.%s", ulFileCount, extension);
    result.firstSector = MakeULarge(firstSector);
    result.length = size;
    m_AdvScanResults.push_back(result);
    SendScanMessage(CStringA(KV_MSG_NO_OF_FILES), 0, ulFileCount, 0, 0, 0);
}

int CFATFileSystem::SizeAndReportHit(const KVSectorHit& hit, uint64_t bound) {
    FileOverLimit = 0;
    // Only a stop counts here; a pause waits for the next buffer.
    if (PauseContinueStop() == KV_SCAN_STOP) return KV_FREE_NOT_TESTED;

    const char* type = hit.typeText;
    const uint64_t first = hit.firstSector;
    const _ULARGE_INTEGER start = MakeULarge(first);
    const uint32_t boundBytes = KVBoundBytes(first, bound, m_BytesPerSector);
    const SizingRule* rule = FindSizingRule(type);
    if (!rule) {
        ReportSectorHit(type, first, boundBytes);
        return 0;
    }
    if (rule->stream) {
        ByteRead = m_BytesPerSector;
        PresentSectorNo = first;
    }
    switch (rule->sizing) {
        case Sizing::Validator:
        case Sizing::Mov:
        case Sizing::Tiff:
        case Sizing::Dwg: {
            if (rule->sizing == Sizing::Dwg) g_uiDWGVer = hit.dwgVersion;
            ULONG32 size = (this->*rule->validator)(start);
            if (rule->sizing == Sizing::Mov && size > kMovLimit) size = 0;
            const char* extension = type;
            if (rule->sizing == Sizing::Tiff) {
                if (const char* raw = KVRawPhotoExtension(m_MakerCode)) extension = raw;
            }
            ReportSectorHit(extension, first, size);
            return 0;
        }
        case Sizing::J6i:
            ReportSectorHit(type, first, kJ6iSize);
            return 0;
        case Sizing::Record: {
            std::vector<unsigned char> q(m_BytesPerSector);
            const int code = ScanReadResult(ReadScanSectors(first, q.data(), 1));
            if (code != 0) return code;
            const uint32_t preliminary = hit.preliminary;
            if (StartsWith(q.data(), "RIFF")) {
                if (std::memcmp(q.data() + 8, "CDR", 3) == 0 && std::memcmp(q.data() + 12, "vrsn", 4) == 0) {
                    if (Check_CDR(start) != 0) ReportSectorHit("CDR", first, preliminary);
                    return 0;
                }
                const bool rmi = std::memcmp(q.data() + 8, "RMI", 3) == 0;
                if (rmi || std::memcmp(q.data() + 8, "WAVE", 4) == 0) {
                    // A RIFF size of F8 FF FF FF makes the size wrap to 0.
                    if (KVLe32(q.data() + 4) != 0xFFFFFFF8u) ReportSectorHit(rmi ? "RMI" : "WAV", first, preliminary);
                    return 0;
                }
            }
            if (preliminary < 0x80000000u && preliminary <= boundBytes) ReportSectorHit(type, first, preliminary);
            return 0;
        }
        case Sizing::Gif:
            if (check_GIF(boundBytes) != 0) ReportSectorHit("GIF", first, ALLFileSize);
            FreeSectorStream();
            return 0;
        case Sizing::Ole:
            check_OFFICE(boundBytes);
            FreeSectorStream();
            return 0;
    }
    return 0;
}

// ---- The scan ------------------------------------------------------------------------------

uint64_t CFATFileSystem::ScanEndSector() const {
    // Sectors that the boot sector claims beyond the end of the medium are
    // not there: the scan ends with the medium.
    return std::min<uint64_t>(m_TotalSectors, KVMediumSectors(m_Sector.m_Dio.m_Handle, m_BytesPerSector));
}

int CFATFileSystem::ReadAndScanClusters() {
    size_t builtInCount = 0;
    const KVBuiltInSignature* builtIns = KVVolumeBuiltInSignatures(builtInCount);
    const KVScanRange range = {m_FirstDataSector, ScanEndSector(), kScanChunkSectors,
                               builtIns,          builtInCount,   ScanReadResult};
    return ScanSectorRange(range);
}

int CFATFileSystem::ScanSectorRange(const KVScanRange& range) {
    ulFileCount = 0;
    g_PendingTypeText = "";
    const uint32_t bytesPerSector = m_BytesPerSector;
    if (!KVIsValidSectorSize(bytesPerSector) || range.chunkSectors == 0) return KV_ERR_READ;
    std::vector<unsigned char> work(bytesPerSector);
    // The validators read the same source through their own one-sector
    // reader; the loop reads into its own buffer, so nothing a validator
    // reads disturbs the sectors still to be tested.
    PrimeValidatorReaders(m_Sector, static_cast<uint16_t>(bytesPerSector));
    KVPageBuffer chunk(static_cast<size_t>(range.chunkSectors) * bytesPerSector);
    if (!chunk.data()) return KV_ERR_READ;

    const KVHeaderDispatch dispatch(m_KnownHeaders, range.builtIns, range.builtInCount);

    // One progress message per sector: built once, passed by value (a
    // shared string costs a reference count).
    const CStringA stepMessage(KV_MSG_SECTOR_SCAN_SET_STEP);
    const _ULARGE_INTEGER one = MakeULarge(1);
    const ScanCallback callback = m_ScanCallback;

    KVSectorHit pending;
    bool hasPending = false;
    int result = 0;
    const uint64_t end = range.end;
    uint64_t s = range.first;
    while (s < end) {
        if (PollPauseState() == KV_SCAN_STOP) break;
        // The last request reads only what is left of the range.
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(range.chunkSectors, end - s));
        result = ReadScanSectors(s, chunk.data(), count);
        if (result != 0) {
            FreeSectorStream();
            return range.readResult(result);
        }
        const unsigned char* p = chunk.data();
        for (uint32_t i = 0; i < count; ++i, p += bytesPerSector) {
            if (callback) callback(stepMessage, one, 1, one, 1, 1, nullptr);
            if (!dispatch.MayMatch(p)) continue;
            KVSectorHit hit;
            result = TestSectorHeader(dispatch, p, s + i, work.data(), hit);
            if (result != 0) {
                FreeSectorStream();
                return range.readResult(result);
            }
            if (!hit.typeText) continue;
            // Sizing maps its own reads; its 102 is returned as it is.
            if (hasPending) result = SizeAndReportHit(pending, s + i);
            pending = hit;
            hasPending = true;
            g_PendingTypeText = hit.typeText;
            if (result != 0) {
                FreeSectorStream();
                return result;
            }
        }
        s += count;
    }
    // The last pending hit is bounded by the sector after the last one tested.
    if (hasPending) {
        result = SizeAndReportHit(pending, s);
        if (result != 0) {
            FreeSectorStream();
            return result;
        }
    }
    SendScanMessage(stepMessage, 0, 0, 0, 0, 0);
    FreeSectorStream();
    return 0;
}

namespace {

// The results after which the volume scan asks whether its device has gone.
bool VolumeLossCode(int code) { return KVIsDeviceCode(code) || code == KV_ERR_READ; }

}  // namespace

int CFATFileSystem::SectorScan(char* devicePath, ScanCallback callback) {
    m_DevicePath = devicePath;
    m_ScanCallback = callback;
    CSector reader(devicePath);
    int result = OpenSource(reader);
    if (result != 0) return result;
    result = ReadBootSector();
    if (result != 0) {
        DeInitialize();
        return result;
    }
    const uint64_t end = ScanEndSector();
    const uint32_t range = end > m_FirstDataSector ? static_cast<uint32_t>(end - m_FirstDataSector) : 0;
    SendScanMessage(CStringA(KV_MSG_SECTOR_SCAN_SET_RANGE), range, range, range, range, range);

    return FinishSectorScan(&CFATFileSystem::ReadAndScanClusters, VolumeLossCode, devicePath);
}

int CFATFileSystem::FinishSectorScan(int (CFATFileSystem::*loop)(), bool (*lossCode)(int), const char* probePath) {
    int result = CreateListofKnownHeaders();
    if (result != 0) {
        DeInitialize();
        return result;
    }
    result = (this->*loop)();
    FreeListOfHeaders();
    DeInitialize();

    if (lossCode(result) && !IsDeviceConnected(probePath)) {
        SendScanMessage(CStringA(KV_MSG_DISCONNECTED), 0, 0, 0, 0, 0);
        return result;
    }
    SendScanMessage(CStringA(KV_MSG_FINISHED_ADV_SCAN), 0, 0, 0, 0, 0, &m_AdvScanResults);
    return result;
}

// ---- Saving a hit ------------------------------------------------------------------------

int CFATFileSystem::RecoverFromKnownCluster(CStringA outPath, _ULARGE_INTEGER, ULONG32, _ULARGE_INTEGER startSector,
                                            ULONG32, ULONG32 size) {
    if (size == 0) return KV_FREE_UNDETERMINED;
    const uint32_t bytesPerSector = m_BytesPerSector;
    // Without an initialised volume there is nothing to read from.
    if (!KVIsValidSectorSize(bytesPerSector) || m_Sector.m_Dio.m_Handle <= 0) return KV_ERR_READ;
    const int fd = KVCreateOutputFile(outPath.c_str());
    if (fd < 0) return KV_FREE_UNDETERMINED;
    const CopyOutcome copy = CopySectorsToFile(fd, startSector.QuadPart, size, kSaveChunkSectors);
    int result = copy.writeFailed ? KV_ERR_WRITE_OUTPUT : 0;
    if (copy.readCode != 0)
        result = KVIsDeviceCode(copy.readCode) && !IsDeviceConnected(m_DevicePath) ? copy.readCode : KV_ERR_READ;
    // A write error that the file system reports only at the close is a
    // write error all the same.
    if (!KVCloseOutput(fd) && result == 0) result = KV_ERR_WRITE_OUTPUT;
    return result;
}

CFATFileSystem::CopyOutcome CFATFileSystem::CopySectorsToFile(int fd, uint64_t sector, uint32_t size,
                                                              uint32_t chunkSectors) {
    CopyOutcome outcome;
    const uint32_t bytesPerSector = m_BytesPerSector;
    // Counted without size + bytesPerSector - 1, which would wrap for sizes
    // near 4 GiB.
    const uint32_t sectors = size / bytesPerSector + (size % bytesPerSector != 0 ? 1 : 0);
    std::vector<unsigned char> chunk(static_cast<size_t>(std::min(sectors, chunkSectors)) * bytesPerSector);
    // The copy stops at the end of the medium: what lies beyond is not
    // written (the bytes a read would give there are not the medium's), and
    // the copy ends as with a failed read.
    const int result = KVCopyInChunks(
        sector, size, bytesPerSector, chunkSectors, KVMediumBytes(m_Sector.m_Dio.m_Handle),
        [&](uint64_t first, uint32_t count, uint32_t bytes) -> int {
            outcome.readCode = ReadScanSectors(first, chunk.data(), count);
            if (outcome.readCode != 0) return outcome.readCode;
            if (!KVWriteOutput(fd, chunk.data(), bytes)) {
                outcome.writeFailed = true;
                return KV_ERR_WRITE_OUTPUT;
            }
            return 0;
        });
    if (result != 0 && outcome.readCode == 0 && !outcome.writeFailed) outcome.readCode = KV_ERR_READ;
    return outcome;
}
