// The validators' shared readers: the cached one-sector read over Nm_Sector,
// the sector stream, the sector file reader, the hex-text functions and the
// footer searches by rule.
#include "ValidatorReaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FATFileSystem.h"
#include "PluginGlobals.h"

uint16_t NmBytesPerSec = 512;
uint32_t ulFileCount = 0;
uint32_t g_uiDWGVer = 0;

unsigned char* buf = nullptr;
uint32_t ByteRead = 0;
uint64_t PresentSectorNo = 0;
uint32_t byte_pos = 0;
uint32_t ALLFileSize = 0;
uint8_t FileOverLimit = 0;

uint64_t initialsec = 0;
int32_t seekpt = 0;
uint16_t Byteorder = 0x4949;
char make[64] = {};

namespace kvval {

uint32_t SectorBytes() { return KVIsValidSectorSize(NmBytesPerSec) ? NmBytesPerSec : 512u; }

// ---- The cache window ------------------------------------------------------
//
// A direct-mapped window of recently read sectors. It holds only sectors that
// were read without error, and it is emptied whenever the reader behind it
// changes (another handle, another buffer, another sector size), so it hands
// out exactly the bytes that a read through Nm_Sector would.
namespace {

constexpr uint32_t kCacheSlots = 32;

struct CacheSlot {
    bool valid = false;
    uint64_t sector = 0;
    unsigned char bytes[kMaxValidatorSector];
};

struct CacheIdentity {
    int handle = 0;
    const unsigned char* buffer = nullptr;
    uint32_t bufferSize = 0;
    uint32_t sectorBytes = 0;
    uint32_t rawSectorBytes = 0;

    bool operator==(const CacheIdentity& o) const {
        return handle == o.handle && buffer == o.buffer && bufferSize == o.bufferSize &&
               sectorBytes == o.sectorBytes && rawSectorBytes == o.rawSectorBytes;
    }
};

CacheSlot g_cache[kCacheSlots];
CacheIdentity g_cacheIdentity;
bool g_cacheEnabled = true;
uint64_t g_readerCalls = 0;

CacheIdentity CurrentIdentity() {
    CacheIdentity id;
    id.handle = Nm_Sector.m_Dio.m_Handle;
    id.buffer = Nm_Sector.m_Buffer;
    id.bufferSize = Nm_Sector.m_BufferSize;
    id.sectorBytes = SectorBytes();
    id.rawSectorBytes = g_wBytesPerSector;
    return id;
}

void EmptyCache() {
    for (CacheSlot& slot : g_cache) slot.valid = false;
}

}  // namespace

void FlushValidatorCache() {
    EmptyCache();
    g_cacheIdentity = CurrentIdentity();
    g_readerCalls = 0;
}

void SetValidatorCacheEnabled(bool enabled) {
    g_cacheEnabled = enabled;
    FlushValidatorCache();
}

uint64_t ValidatorReaderCalls() { return g_readerCalls; }

const unsigned char* PeekValidatorSector(uint64_t sector) {
    const uint32_t s = SectorBytes();
    // The reader must hold a whole sector of the validators' size (a reader
    // copied while the engine's had a smaller buffer would not).
    if (Nm_Sector.m_BufferSize < s) Nm_Sector.UpdateBufferSize(s);
    CacheIdentity id = CurrentIdentity();
    if (!(id == g_cacheIdentity)) {
        EmptyCache();
        g_cacheIdentity = id;
    }
    CacheSlot& slot = g_cache[sector % kCacheSlots];
    if (g_cacheEnabled && slot.valid && slot.sector == sector) return slot.bytes;
    ++g_readerCalls;
    // A failed read is not examined: the reader's buffer is what there is.
    if (Nm_Sector.ReadSector(sector) != 0 || !g_cacheEnabled) return Nm_Sector.m_Buffer;
    slot.valid = true;
    slot.sector = sector;
    std::memcpy(slot.bytes, Nm_Sector.m_Buffer, s);
    return slot.bytes;
}

void ReadValidatorSector(uint64_t sector, unsigned char* out) {
    std::memcpy(out, PeekValidatorSector(sector), SectorBytes());
}

// ---- The sector stream ------------------------------------------------------

bool StreamStart() {
    FreeSectorStream();
    const uint32_t s = SectorBytes();
    buf = static_cast<unsigned char*>(std::malloc(s));
    if (!buf) return false;
    ReadValidatorSector(PresentSectorNo, buf);
    ++PresentSectorNo;
    // The stream holds exactly one sector of the validators' size, whatever
    // the caller set.
    ByteRead = s;
    byte_pos = 0;
    return true;
}

bool StreamAppend(uint32_t count) {
    const uint32_t s = SectorBytes();
    if (count == 0) return true;
    const uint64_t size = static_cast<uint64_t>(ByteRead) + static_cast<uint64_t>(count) * s;
    if (size > UINT32_MAX) return false;
    auto* grown = static_cast<unsigned char*>(std::realloc(buf, static_cast<size_t>(size)));
    if (!grown) return false;
    buf = grown;
    for (uint32_t i = 0; i < count; ++i) {
        ReadValidatorSector(PresentSectorNo, buf + ByteRead);
        ByteRead += s;
        ++PresentSectorNo;
    }
    return true;
}

// ---- The sector file reader ----------------------------------------------------

void ReadFileBytes(uint64_t fileStart, uint32_t offset, unsigned char* out, uint32_t count) {
    const uint32_t s = SectorBytes();
    const uint64_t number = fileStart + offset / s;
    const uint32_t index = offset % s;
    const uint32_t here = count < s - index ? count : s - index;
    std::memcpy(out, PeekValidatorSector(number) + index, here);
    if (here < count) std::memcpy(out + here, PeekValidatorSector(number + 1), count - here);
}

}  // namespace kvval

void PrimeValidatorReaders(const CSector& reader, uint16_t bytesPerSector) {
    Nm_Sector = reader;
    NmBytesPerSec = bytesPerSector;
    kvval::FlushValidatorCache();
}

void FreeSectorStream() {
    std::free(buf);
    buf = nullptr;
}

namespace {

// Advances seekpt by `n` with 32-bit wrap-around.
void AdvanceSeek(uint32_t n) { seekpt = static_cast<int32_t>(static_cast<uint32_t>(seekpt) + n); }

// The `count` bytes at seekpt; zeros when seekpt is negative (an offset of
// 2^31 or more that a file's data supplied).
void BytesAtSeek(unsigned char* out, uint32_t count) {
    if (seekpt < 0) {
        std::memset(out, 0, count);
        return;
    }
    kvval::ReadFileBytes(initialsec, static_cast<uint32_t>(seekpt), out, count);
}

}  // namespace

unsigned short get2seek() {
    unsigned char b[2];
    BytesAtSeek(b, 2);
    AdvanceSeek(2);
    return static_cast<unsigned short>(Byteorder == 0x4949 ? kvval::Le16(b) : kvval::Be16(b));
}

ULONG32 get4seek() {
    unsigned char b[4];
    BytesAtSeek(b, 4);
    AdvanceSeek(4);
    return Byteorder == 0x4949 ? kvval::Le32(b) : kvval::Be32(b);
}

int get4Mov() {
    unsigned char b[4];
    BytesAtSeek(b, 4);
    AdvanceSeek(4);
    static const char* const kTypes[] = {"moov", "free", "skip", "mdat", "pnot", "PICT"};
    for (const char* type : kTypes)
        if (std::memcmp(b, type, 4) == 0) return 1;
    return 0;
}

void GetMaker() {
    unsigned char b[4];
    BytesAtSeek(b, 4);
    std::memcpy(make, b, 4);
    make[4] = '\0';
}

namespace {

// The value of hex digit `c` (either case); false when it is none.
bool HexDigit(char c, uint32_t& digit) {
    if (c >= '0' && c <= '9')
        digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
        digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        digit = static_cast<uint32_t>(c - 'A' + 10);
    else
        return false;
    return true;
}

// digit × 16^position in unsigned 32 bits (wrapping, never overflowing).
uint32_t HexPart(uint32_t digit, int position) {
    uint32_t scale = 1;
    for (int i = 0; i < position && scale != 0; ++i) scale *= 16u;
    return digit * scale;
}

}  // namespace

int HCharToI(char c, int position) {
    uint32_t digit;
    if (!HexDigit(c, digit)) return -1;
    return static_cast<int>(HexPart(digit, position));
}

int HToI(const char* text) {
    const size_t length = std::strlen(text);
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t digit;
        if (!HexDigit(text[length - 1 - i], digit)) return -1;
        value += HexPart(digit, static_cast<int>(i));
    }
    return static_cast<int>(value);
}

namespace kvval {

SectorPair::SectorPair(uint64_t first) : current_(first) { ReadValidatorSector(first, bytes_); }

void SectorPair::LoadNext() {
    ReadValidatorSector(current_ + 1, bytes_ + SectorBytes());
    hasNext_ = true;
}

void SectorPair::Advance() {
    const uint32_t s = SectorBytes();
    if (!hasNext_) LoadNext();
    std::memcpy(bytes_, bytes_ + s, s);
    hasNext_ = false;
    ++current_;
}

namespace {

// Counts the occurrences of a rule's marker; the rule's occurrence ends it.
class MarkerCounter {
public:
    explicit MarkerCounter(const FooterRule& rule) : rule_(rule) {}

    uint32_t Span() const {
        return static_cast<uint32_t>(rule_.marker.size() + rule_.notFollowedBy.size());
    }
    uint32_t Next(const unsigned char* p, uint32_t from, uint32_t to) const {
        return NextByte(p, from, to, static_cast<unsigned char>(rule_.marker[0]),
                        rule_.altMarker.empty() ? -1 : static_cast<unsigned char>(rule_.altMarker[0]));
    }
    bool Test(const unsigned char* p, uint32_t offset, uint32_t& result) {
        if (!Matches(p, rule_.marker) && (rule_.altMarker.empty() || !Matches(p, rule_.altMarker)))
            return false;
        if (!rule_.notFollowedBy.empty() && Matches(p + rule_.marker.size(), rule_.notFollowedBy))
            return false;
        if (++count_ < rule_.occurrence) return false;
        const uint32_t s = SectorBytes();
        result = rule_.toSectorEnd ? offset - offset % s + s : offset + rule_.add;
        return true;
    }
    bool OnNextSector(const unsigned char*, uint32_t&) { return false; }
    uint32_t AtLimit() const { return 0; }

private:
    const FooterRule& rule_;
    uint32_t count_ = 0;
};

// Finds a look-ahead rule's marker in the sectors after the first.
class MarkerFinder {
public:
    explicit MarkerFinder(const LookAheadRule& rule) : rule_(rule) {}
    uint32_t Span() const { return static_cast<uint32_t>(rule_.marker.size()); }
    uint32_t Next(const unsigned char* p, uint32_t, uint32_t from, uint32_t to) const {
        return NextByte(p, from, to, static_cast<unsigned char>(rule_.marker[0]),
                        rule_.laterMarker.empty() ? -1 : static_cast<unsigned char>(rule_.laterMarker[0]));
    }
    bool Test(const unsigned char* p, uint32_t sectorStart, uint32_t index, uint32_t& result) {
        if (!Matches(p, rule_.marker) && (rule_.laterMarker.empty() || !Matches(p, rule_.laterMarker)))
            return false;
        result = sectorStart + index + rule_.add;
        return true;
    }

private:
    const LookAheadRule& rule_;
};

}  // namespace

uint32_t RunFooterRule(uint64_t start, const FooterRule& rule) {
    MarkerCounter counter(rule);
    return CarryOverScan(start + rule.firstSector, rule.limit, counter);
}

uint32_t RunLookAheadRule(uint64_t start, const unsigned char* first, const LookAheadRule& rule) {
    const uint32_t s = SectorBytes();
    const uint32_t length = static_cast<uint32_t>(rule.marker.size());
    if (rule.firstEndMargin != 0) {
        // In the first sector only markers that lie wholly inside it count.
        const uint32_t last = s - rule.firstEndMargin;
        for (uint32_t i = rule.firstFrom; i <= last && i + length <= s; ++i)
            if (Matches(first + i, rule.marker)) return i + rule.add;
    }
    MarkerFinder finder(rule);
    uint32_t result = 0;
    if (LookAheadScan(start, 1, rule.sectors, finder, result)) return result;
    return rule.bytesReadAtLimit ? s * (rule.sectors + 1) : 0;
}

}  // namespace kvval

void CFATFileSystem::SendCheckFile(ULONG32 code, uint64_t sectorValue) {
    if (!m_ScanCallback) return;
    m_ScanCallback(CStringA(KV_MSG_CHECK_FILE), MakeULarge(sectorValue), ulFileCount + 1, MakeULarge(sectorValue),
                   code, 1, nullptr);
}
