// The JPEG validator: JFIF and Exif headers, and the end-of-image marker
// that counts only in a sector starting 51,200 bytes or more into the file.
#include "validator_harness.h"

namespace {

using kvtest::B;
using kvtest::Bytes;
using kvtest::Cat;
using kvtest::T;

constexpr uint64_t kHit = 3;
// The marker belongs to the file, so an accepted one at offset n gives a length of n + 2.
const Bytes kEnd = B({0xFF, 0xD9});

// The identifier lands at offset 6, behind the two-byte segment length 0, 16.
Bytes Header(int marker, const char* id) { return Cat(B({0xFF, 0xD8, 0xFF, marker, 0, 16}), T(id)); }

TEST(JpegValidator, EndMarkerRules) {
    struct Case {
        const char* what;
        uint32_t sectorSize;
        Bytes header;
        // Offsets count from the hit's start, not from the medium's.
        std::vector<std::pair<uint32_t, Bytes>> parts;
        ULONG32 expected;
        // One announcement comes before the header tests and a second after them, so 1 means the
        // header was rejected and 2 that the search for the end began.
        size_t messages;
    } cases[] = {
        {"a 20,000-byte file, then other data", 512, Header(0xE0, "JFIF"), {{19998, kEnd}, {60000, kEnd}}, 60002, 2},
        {"an end marker across a seam", 512, Header(0xE1, "Exif"), {{51711, kEnd}}, 51713, 2},
        {"51,199 lies in a sector that starts at 50,688", 512, Header(0xE0, "JFIF"), {{51199, kEnd}, {52000, kEnd}},
         52002, 2},
        {"51,200 counts", 512, Header(0xE0, "JFIF"), {{51200, kEnd}}, 51202, 2},
        {"no end marker", 512, Header(0xE0, "JFIF"), {}, 10486272, 2},
        {"Exif with an APP0 marker", 512, Header(0xE0, "Exif"), {{60000, kEnd}}, 60002, 2},
        {"JFIF with an APP1 marker", 512, Header(0xE1, "JFIF"), {{60000, kEnd}}, 60002, 2},
        {"a quantisation table first", 512, Header(0xDB, "JFIF"), {{60000, kEnd}}, 0, 1},
        {"another identifier", 512, Header(0xE0, "JFXX"), {{60000, kEnd}}, 0, 1},
        {"4096-byte sectors: 51,200 lies in the sector at 49,152", 4096, Header(0xE0, "JFIF"),
         {{51200, kEnd}, {53248, kEnd}}, 53250, 2},
        {"4096-byte sectors, no end marker", 4096, Header(0xE0, "JFIF"), {}, 20481u * 4096u, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::ValidatorMedium medium(c.sectorSize);
        medium.PutSector(kHit, c.header);
        // The seam cases depend on this base being a whole number of sectors. With 512 bytes,
        // 51711 is the last byte before the seam at 51712, in a sector that starts at 51200 and so
        // counts.
        for (const auto& [offset, bytes] : c.parts) medium.Put(kHit * c.sectorSize + offset, bytes);
        medium.Prime();
        kvtest::ValidatorEngine fs;
        // Without an end marker the length is 20481 sectors: 20481 * 512 = 10486272.
        EXPECT_EQ(c.expected, fs.Check_Jpg(kvtest::Sec(kHit)));
        EXPECT_EQ(c.messages, kvtest::CheckFileMessages().size());
    }
}

}  // namespace
