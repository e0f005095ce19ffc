// The built-in signatures of the volume sector scan and the compiled order
// of the header test.
#include <cstring>

#include "KnownHeaderLayout.h"
#include "SectorScan.h"

namespace {

// The length comes from sizeof less the closing null, so zero bytes inside a signature count:
// "\x00MRM" gives 4, where strlen would give 0. This works only on a literal or an array; a
// pointer would yield the pointer's own size.
#define KV_PIECE(offset, literal) \
    { offset, static_cast<uint16_t>(sizeof(literal) - 1), literal }
// The unused pieces have null bytes. KVMatchesSignature stops at pieceCount, so they are never
// read; a count above the real pieces would change what the row matches.
#define KV_SIG1(type, row, a) \
    { type, row, 1, {a, {0, 0, nullptr}, {0, 0, nullptr}}, 0, false }
#define KV_SIG2(type, row, a, b) \
    { type, row, 2, {a, b, {0, 0, nullptr}}, 0, false }
#define KV_SIG3(type, row, a, b, c) \
    { type, row, 3, {a, b, c}, 0, false }
// Each DWG version is an alternative of row 26 with the same type text; only dwgVersion tells them
// apart.
#define KV_DWG(version, literal) \
    { "DWG", 26, 1, {KV_PIECE(0, literal), {0, 0, nullptr}, {0, 0, nullptr}}, version, false }

// Rows 3 and 7 both start with these eight bytes, so such a sector has both steps in its list, the
// visio row first.
#define KV_OLE "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"

// Rows with alternatives appear once per alternative, next to each other, so
// the table order of the rows is kept. Literals are split where a hex escape
// would otherwise swallow the next character.
const KVBuiltInSignature kVolumeBuiltIns[] = {
    KV_SIG2("AI", 1, KV_PIECE(0, "%PDF"), KV_PIECE(35, "Catalog")),
    KV_SIG2("MIDI", 2, KV_PIECE(0, "MThd"), KV_PIECE(26, "Creator:")),
    {nullptr, 3, 1, {KV_PIECE(0, KV_OLE), {0, 0, nullptr}, {0, 0, nullptr}}, 0, true},
    KV_SIG2("JAR", 4, KV_PIECE(0, "PK\x03\x04"), KV_PIECE(30, "META")),
    KV_SIG1("X3F", 5, KV_PIECE(0, "FOVb")),
    KV_SIG1("PNG", 6, KV_PIECE(0, "\x89PNG\x0D\x0A\x1A\x0A")),
    KV_SIG1("XLS", 7, KV_PIECE(0, KV_OLE)),
    KV_SIG1("ZIP", 8, KV_PIECE(0, "PK\x03\x04\x0A")),
    KV_SIG1("ZIP", 8, KV_PIECE(0, "PK\x03\x04\x14")),
    KV_SIG1("MRW", 9, KV_PIECE(0, "\x00MRM")),
    KV_SIG1("RAF", 10, KV_PIECE(0, "FUJIFILM")),
    KV_SIG1("HTML", 11, KV_PIECE(0, "<!DOCTYPE ")),
    KV_SIG1("HTML", 11, KV_PIECE(0, "<HTML>")),
    KV_SIG1("HTML", 11, KV_PIECE(0, "<html>")),
    KV_SIG1("WMF", 12, KV_PIECE(0, "\x01\x00\x09\x00")),
    KV_SIG1("WMF", 12, KV_PIECE(0, "\xD7\xCD\xC6\x9A\x00\x00")),
    KV_SIG1("CAB", 13, KV_PIECE(0, "MSCF")),
    KV_SIG1("DBX", 14, KV_PIECE(0, "\xCF\xAD\x12\xFE")),
    KV_SIG1("RAR", 15, KV_PIECE(0, "Rar!\x1A")),
    KV_SIG1("TIFF", 16, KV_PIECE(0, "IIRO")),
    KV_SIG1("TIFF", 16, KV_PIECE(0, "MMOR")),
    KV_SIG1("CRW", 17, KV_PIECE(6, "HEAPCCDR")),
    KV_SIG1("PDF", 18, KV_PIECE(0, "%PDF")),
    KV_SIG1("MID", 19, KV_PIECE(0, "MThd")),
    KV_SIG1("TIFF", 20, KV_PIECE(0, "IIRS")),
    KV_SIG1("MOV", 21, KV_PIECE(4, "moov")),
    KV_SIG1("MOV", 21, KV_PIECE(4, "mdat")),
    KV_SIG1("MOV", 21, KV_PIECE(4, "free")),
    KV_SIG1("MOV", 21, KV_PIECE(4, "pnot")),
    KV_SIG1("MOV", 21, KV_PIECE(4, "skip")),
    KV_SIG1("MOV", 21, KV_PIECE(4, "Pkip")),
    KV_SIG1("XMP", 22, KV_PIECE(0, "<x:xmpmeta")),
    KV_SIG1("J6I", 23, KV_PIECE(0, "\x80\x3E" "DSCIM")),
    KV_SIG1("MP3", 24, KV_PIECE(0, "ID3")),
    KV_SIG1("MP3", 24, KV_PIECE(0, "\xFF\xFB\x90\x40\x00")),
    KV_SIG1("MP3", 24, KV_PIECE(0, "\xFF\xFB\x90\x4C\x00")),
    KV_SIG1("MP3", 24, KV_PIECE(0, "\xFF\xFB\x90\x54\x00")),
    KV_SIG1("MP3", 24, KV_PIECE(0, "\xFF\xFB\x90\x6C\x00")),
    KV_SIG1("MP3", 24, KV_PIECE(0, "\xFF\xFB\x90\x74\x00")),
    KV_SIG1("MP3", 24, KV_PIECE(0, "\xFF\xFB\xA0\x64\x00")),
    KV_SIG1("M1V", 25, KV_PIECE(0, "\x00\x00\x01\xB3")),
    KV_DWG(9, "AC1009"),
    KV_DWG(12, "AC1012"),
    KV_DWG(14, "AC1014"),
    KV_DWG(15, "AC1015"),
    KV_SIG2("MDX", 27, KV_PIECE(0, "\x02"), KV_PIECE(20, "\x02\x00\x00\x04\x01\x30\x20\x00")),
    KV_SIG1("RA", 28, KV_PIECE(0, ".ra\xFD\x00\x04\x00\x00" ".ra4")),
    KV_SIG1("3GPP", 29, KV_PIECE(0, "#\x0A#\x09" "3GPP ")),
    KV_SIG1("3GPP2", 30, KV_PIECE(0, "#\x0A#\x09" "3GPP2 ")),
    KV_SIG1("DXF", 31, KV_PIECE(0, "  0\x0D\x0A" "SECTION\x0D\x0A" "  2\x0D\x0A" "HEADER")),
    KV_SIG2("EMF", 32, KV_PIECE(0, "\x01\x00\x00\x00"), KV_PIECE(41, "EMF")),
    KV_SIG1("XAR", 33, KV_PIECE(0, "XARA\xA3\xA3\x0D")),
    KV_SIG1("SWF", 34, KV_PIECE(0, "FWS")),
    KV_SIG1("EPX", 35, KV_PIECE(0, "<?xml ")),
    KV_SIG1("FH8", 36, KV_PIECE(0, "AGD3")),
    KV_SIG1("FH9", 37, KV_PIECE(0, "AGD4")),
    KV_SIG1("FH11", 38, KV_PIECE(0, "\x1C\x01\x00\x00\x02\x00\x04\x1C")),
    KV_SIG1("JP2", 39,
            KV_PIECE(0, "\x00\x00\x00\x0C" "jP  " "\x0D\x0A\x87\x0A" "\x00\x00\x00\x14" "ftypjp2")),
    KV_SIG2("DBC", 40, KV_PIECE(0, "0"), KV_PIECE(12, "\x00\x00\x00\x00")),
    KV_SIG1("PRM", 41, KV_PIECE(0, ".\\\"")),
    KV_SIG1("RM", 42, KV_PIECE(0, ".RMF")),
    KV_SIG1("MBX", 43, KV_PIECE(0, "From \x3F\x3F\x3F@\x3F\x3F\x3F")),
    KV_SIG1("URL", 44, KV_PIECE(0, "[InternetShortcut]")),
    KV_SIG1("GZ", 45, KV_PIECE(0, "\x1F\x8B\x08\x00")),
    KV_SIG1("GZIP", 46, KV_PIECE(0, "\x1F\x8B\x08\x08")),
    KV_SIG1("BKF", 47, KV_PIECE(0, "TAPE")),
    KV_SIG1("ARJ", 48, KV_PIECE(0, "\x60\xEA\x27\x00")),
    KV_SIG1("FBX", 49, KV_PIECE(0, "Kaydara FBX Binary")),
    KV_SIG2("MP1", 50, KV_PIECE(0, "####"), KV_PIECE(81, "proc")),
    KV_SIG1("ASX", 51, KV_PIECE(0, "<ASX")),
    KV_SIG1("ASX", 51, KV_PIECE(0, "<asx")),
    KV_SIG2("M4B", 52, KV_PIECE(3, " "), KV_PIECE(8, "M4B")),
    KV_SIG2("AIF", 53, KV_PIECE(0, "FORM"), KV_PIECE(26, "\x00\x08")),
    KV_SIG1("DVF", 54, KV_PIECE(0, "MS_VOICE")),
    KV_SIG1("LSO", 55, KV_PIECE(0, "\x01\x00\x2C\x01" "LSOB")),
    KV_SIG2("AIFF", 56, KV_PIECE(0, "FORM"), KV_PIECE(26, "\x00\x10")),
    KV_SIG1("WRI", 57, KV_PIECE(0, "\x31\xBE\x00\x00")),
    KV_SIG1("EML", 58, KV_PIECE(0, "Received")),
    KV_SIG3("NSF", 59, KV_PIECE(0, "\x1A\x00\x00"), KV_PIECE(16, "%"), KV_PIECE(43, "\xFF")),
    KV_SIG1("HLP", 60, KV_PIECE(0, "\x04\x12" "main")),
    KV_SIG1("LWP", 61, KV_PIECE(16, "LWP7")),
    KV_SIG1("RPT", 62, KV_PIECE(0, "TZIP")),
};

// The smallest sector the engine reads: no compared byte may lie beyond it.
constexpr size_t kSmallestSector = 512;

// The comparison is exact and case-sensitive: "JPEG" selects the Jpeg rule, while "JPG" or "jpeg"
// gets None.
KVRecordRule RuleOf(const char* extension) {
    if (std::strcmp(extension, "JPEG") == 0) return KVRecordRule::Jpeg;
    if (std::strcmp(extension, "BMP") == 0) return KVRecordRule::Bmp;
    if (std::strcmp(extension, "EXE") == 0) return KVRecordRule::Exe;
    if (std::strcmp(extension, "AVI") == 0) return KVRecordRule::Avi;
    return KVRecordRule::None;
}

// Whether a record can be compared at all: its bytes (and for a JPEG record
// the marker byte behind them) lie inside the smallest sector.
bool Comparable(const _DatRecord& record) {
    // The signs are tested before the casts, since a negative value would turn into a huge size_t.
    // The strict comparison leaves one byte free behind the signature: offset 500 with length 11
    // ends at byte 510 and passes, with byte 511 for the marker; length 12 is refused.
    return record.signature && record.extension && record.signatureOffset >= 0 &&
           record.signatureLength >= 0 &&
           static_cast<size_t>(record.signatureOffset) + static_cast<size_t>(record.signatureLength) <
               kSmallestSector;
}

}  // namespace

// Order in this table decides between signatures that share a start. "%PDF" with "Catalog" at 35
// matches AI in row 1 before the plain PDF of row 18, and JAR precedes ZIP in the same way, so a
// general row must stay behind its special cases.
const KVBuiltInSignature* KVVolumeBuiltInSignatures(size_t& count) {
    count = sizeof kVolumeBuiltIns / sizeof kVolumeBuiltIns[0];
    return kVolumeBuiltIns;
}

// Reads the even bytes 128 to 150 for the twelve characters, so `w` must hold at least 151 bytes.
// The odd bytes between them are not compared.
bool KVHasVisioText(const unsigned char* w) {
    static const char kText[] = "VisioDocumen";
    for (size_t i = 0; i + 1 < sizeof kText; ++i)
        if (w[128 + 2 * i] != static_cast<unsigned char>(kText[i])) return false;
    return true;
}

// The dispatch keeps pointers into `records` and to `builtIns` instead of copies, so both must
// outlive it and the list's elements must not be erased meanwhile.
KVHeaderDispatch::KVHeaderDispatch(const std::list<_DatRecord>& records, const KVBuiltInSignature* builtIns,
                                   size_t builtInCount)
    : m_BuiltIns(builtIns) {
    // Every record is stored, even one that gets no step, so that an index here equals the
    // position in the list.
    for (const _DatRecord& record : records) m_Records.push_back({&record, RuleOf(record.extension)});
    // Records 1 to N - 1 are tried; the built-ins run in the pass of record
    // N - 2 (indices from 0: N - 3), after it.
    const int n = static_cast<int>(m_Records.size());
    // With N = 5 the order is indices 0, 1, 2, the built-ins, then 3; index 4 gets no step. With N
    // = 2 only index 0 is tried and the built-ins never run.
    const int lastTried = n - 2;
    m_BuiltInsAfter = n >= 3 ? n - 3 : -1;

    // Each entry: the step and the first byte it needs (-1: any).
    struct Entry {
        Step step;
        int firstByte;
    };
    // One list in the order of trying; the loop over byte values below filters it into the 256
    // lists without reordering.
    std::vector<Entry> order;
    auto addRecord = [&](int index) {
        const _DatRecord& record = *m_Records[static_cast<size_t>(index)].record;
        if (!Comparable(record) || record.signatureLength == 0) return;  // never compared
        // The top bit marks a record, the lower 15 bits hold its index: index 5 becomes 0x8005.
        // Built-in codes leave that bit clear.
        Step step = {static_cast<uint16_t>(kRecordStep | index), 0, 0, false};
        int first = -1;
        if (record.signatureOffset == 0) {
            // A signature of a single byte at offset 0 has nothing further to compare, so its step
            // stays without a quick byte.
            first = record.signature[0];
            if (record.signatureLength >= 2) step = {step.code, 1, record.signature[1], true};
        } else {
            // The first compared byte lies elsewhere, so it serves as the quick byte, and `first`
            // stays -1 to put the step in all 256 lists.
            step = {step.code, static_cast<uint16_t>(record.signatureOffset), record.signature[0], true};
        }
        order.push_back({step, first});
    };
    for (int index = 0; index <= lastTried; ++index) {
        addRecord(index);
        // Tested outside addRecord, so the built-ins are still added when this record itself was
        // skipped as not comparable.
        if (index == m_BuiltInsAfter) {
            for (size_t b = 0; b < builtInCount; ++b) {
                const KVBuiltInSignature& signature = builtIns[b];
                const KVBytePiece& piece = signature.pieces[0];
                Step step = {static_cast<uint16_t>(b), 0, 0, false};
                int first = -1;
                if (piece.offset != 0) {
                    step = {step.code, piece.offset, static_cast<unsigned char>(piece.bytes[0]), true};
                } else {
                    // Without the cast a byte such as 0xD0 could be negative where char is signed,
                    // and the step would then count as one for any first byte.
                    first = static_cast<unsigned char>(piece.bytes[0]);
                    if (piece.length >= 2) {
                        step = {step.code, 1, static_cast<unsigned char>(piece.bytes[1]), true};
                    } else if (signature.pieceCount >= 2) {
                        // A one-byte first piece borrows from the second: MDX needs 0x02 at offset
                        // 0 and takes 0x02 at offset 20 as its quick byte.
                        const KVBytePiece& next = signature.pieces[1];
                        step = {step.code, next.offset, static_cast<unsigned char>(next.bytes[0]), true};
                    }
                }
                order.push_back({step, first});
            }
        }
    }
    for (int value = 0; value < 256; ++value) {
        // Taken before anything is added for this value, so its steps run from m_First[value] up
        // to m_First[value + 1]; equal numbers mean an empty list.
        m_First[value] = static_cast<uint32_t>(m_Steps.size());
        m_FilterFirst[value] = static_cast<uint32_t>(m_Filters.size());
        m_Unfiltered[value] = false;
        for (const Entry& entry : order) {
            if (entry.firstByte >= 0 && entry.firstByte != value) continue;
            m_Steps.push_back(entry.step);
            if (!entry.step.hasQuick) {
                // One such step makes MayMatch return true for this first byte whatever its
                // filters hold; otherwise a sector that the step matches could be dropped.
                m_Unfiltered[value] = true;
                continue;
            }
            // The search starts at this value's own filters. Reusing an earlier value's entry
            // would leave the byte outside the range that MayMatch reads for this value.
            size_t f = m_FilterFirst[value];
            while (f < m_Filters.size() && m_Filters[f].offset != entry.step.quickOffset) ++f;
            if (f == m_Filters.size()) m_Filters.push_back(Filter{entry.step.quickOffset, {0, 0, 0, 0}});
            // Four 64-bit words cover the 256 byte values: 'P' is 80, so word 1, bit 16. For first
            // byte 0x00, the MRW, M1V and JP2 rows share the filter at offset 1, with 'M' and 0x00
            // set.
            m_Filters[f].bytes[entry.step.quickByte >> 6] |= uint64_t(1) << (entry.step.quickByte & 63);
        }
    }
    // Closes the range of value 255, whose end is read at index 256.
    m_First[256] = static_cast<uint32_t>(m_Steps.size());
    m_FilterFirst[256] = static_cast<uint32_t>(m_Filters.size());
    // Added after m_First[256] is set, so it belongs to no list and is never run as a test.
    m_Steps.push_back(Step{0, 0, 0, false});  // keeps &m_Steps[m_First[256]] valid
}

// The early return also keeps the unsigned subtraction from wrapping when `bound` lies before
// `first`. At 512 bytes per sector, 8388607 sectors give 4294966784, while 8388608 would give 2^32
// and are held at 4294967295.
uint32_t KVBoundBytes(uint64_t first, uint64_t bound, uint32_t bytesPerSector) {
    if (bound <= first) return 0;
    const uint64_t bytes = (bound - first) * bytesPerSector;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// The codes have gaps: 9 and 11 to 19 give null, so a caller must test the result. The texts are
// literals and must not be freed.
const char* KVRawPhotoExtension(uint32_t makerCode) {
    switch (makerCode) {
        case 1: return "NEF";
        case 2: return "SR2";
        case 3: return "PEF";
        case 4: return "CR2";
        case 5: return "ORF";
        case 6: return "KDC";
        case 7: return "TIFF";
        case 8: return "DCR";
        case 10: return "SRF";
        case 20: return "MOS";
        case 21: return "DNG";
        default: return nullptr;
    }
}

// "/App" and "/App/" give the same path. The empty test comes first because back() on an empty
// string is undefined.
std::string KVKnownHeaderPath(const std::string& bundle) {
    std::string path = bundle;
    if (path.empty() || path.back() != '/') path += '/';
    return path + KV_KNOWN_HEADER_FILE;
}
