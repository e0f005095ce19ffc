// The JPEG validator: JFIF and Exif files end at the first end-of-image
// marker found in a sector that starts 51,200 bytes or more into the file
// (earlier markers end embedded thumbnails, not the file).
#include "FATFileSystem.h"
#include "ValidatorReaders.h"

using kvval::Matches;

namespace {

constexpr uint32_t kJpegSearchSectors = 20480;
constexpr uint32_t kJpegMinimumSectorStart = 51200;

struct EndOfImageFinder {
    uint32_t Span() const { return 2; }
    // Sectors that start before 51,200 bytes hold no end that counts.
    uint32_t Next(const unsigned char* p, uint32_t sectorStart, uint32_t from, uint32_t to) const {
        return sectorStart < kJpegMinimumSectorStart ? to : kvval::NextByte(p, from, to, 0xFF);
    }
    bool Test(const unsigned char* p, uint32_t sectorStart, uint32_t index, uint32_t& result) {
        if (sectorStart < kJpegMinimumSectorStart || p[0] != 0xFF || p[1] != 0xD9) return false;
        result = sectorStart + index + 2;
        return true;
    }
};

}  // namespace

ULONG32 CFATFileSystem::Check_Jpg(_ULARGE_INTEGER start) {
    kvval::Sector first;
    first.Read(start.QuadPart);
    SendCheckFile(9);
    const unsigned char* p = first.bytes;
    if (!Matches(p + 6, "Exif") && !Matches(p + 6, "JFIF")) return 0;
    if (!Matches(p, KV_BYTES("\xFF\xD8\xFF")) || (p[3] != 0xE0 && p[3] != 0xE1)) return 0;
    SendCheckFile(9);
    EndOfImageFinder finder;
    uint32_t result = 0;
    if (kvval::LookAheadScan(start.QuadPart, 1, kJpegSearchSectors, finder, result)) return result;
    return (kJpegSearchSectors + 1) * kvval::SectorBytes();  // the bytes read
}
