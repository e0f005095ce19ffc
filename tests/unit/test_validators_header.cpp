// Validators that read a hit's length from header fields: their limits at
// the edge, the signature re-checks, the field each reads, and the five that
// accept nothing.
#include "validator_harness.h"

namespace {

using kvtest::B;
using kvtest::Bytes;
using kvtest::Cat;
using kvtest::T;

using Validator = ULONG32 (CFATFileSystem::*)(_ULARGE_INTEGER);

// Low byte first: 488 is 0x1E8 and becomes E8 01 00 00. The top byte needs no mask, because
// shifting an unsigned 32-bit value by 24 leaves only eight bits.
Bytes Le32(uint32_t v) { return B({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)}); }
// High byte first: 179999 is 0x2BF1F and becomes 00 02 BF 1F.
Bytes Be32(uint32_t v) { return B({int(v >> 24), int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)}); }

struct Field {
    uint32_t sector;  // of the hit: 0 first, 1 second
    uint32_t offset;
    Bytes bytes;
};

struct Case {
    const char* what;
    Validator validator;
    // Written in order over zeros. An empty list leaves the hit's first sector all zeros.
    std::vector<Field> fields;
    ULONG32 expected;
};

// The placeable header is 22 bytes long and stands before the standard one, which moves the size
// field from offset 6 to 28. The size counts 16-bit words: 524277 * 2 + 22 = 1048576.
const Bytes kPlaceable = B({0xD7, 0xCD, 0xC6, 0x9A, 0, 0});
const Bytes kWmf = B({1, 0, 9, 0});
// The length is the four bytes in front of the mark, so a mark at 0 to 3 has no room for it and is
// passed over. The last start taken is 505, although six bytes would still fit at 506.
const Bytes kVstMark = B({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

// Pairs of neighbouring values pin each limit. Mdx takes 488 * 512 = 249856, and its product wraps
// in 32 bits: 0x00800001 * 512 leaves 512. Vss and Vst add two sectors: 1755 * 512 + 1024 =
// 899584. Rpt tests the field before adding 12, so 89999 gives 90011. Nsf reads three bytes from
// 88 when byte 90 is set, otherwise three from 87. Dvf adds 1024, and Aiff and Aif add 8.
const Case kCases[] = {
    {"Mdx 488 units", &CFATFileSystem::Check_Mdx, {{0, 32, Le32(488)}}, 249856},
    {"Mdx 489 units", &CFATFileSystem::Check_Mdx, {{0, 32, Le32(489)}}, 0},
    {"Mdx field wraps round 2^32", &CFATFileSystem::Check_Mdx, {{0, 32, Le32(0x00800001)}}, 512},
    {"Vss 1755", &CFATFileSystem::Check_Vss, {{1, 4, Le32(1755)}}, 899584},
    {"Vss 1756", &CFATFileSystem::Check_Vss, {{1, 4, Le32(1756)}}, 0},
    {"Vss reads the second sector", &CFATFileSystem::Check_Vss, {{0, 4, Le32(10)}}, 1024},
    {"Vst mark at 0 is not taken", &CFATFileSystem::Check_Vst, {{1, 0, kVstMark}}, 0},
    {"Vst mark at 3 is not taken", &CFATFileSystem::Check_Vst, {{1, 3, kVstMark}}, 0},
    {"Vst 486", &CFATFileSystem::Check_Vst, {{1, 0, kVstMark}, {1, 100, Cat(Le32(486), kVstMark)}}, 249856},
    {"Vst 487", &CFATFileSystem::Check_Vst, {{1, 100, Cat(Le32(487), kVstMark)}}, 0},
    {"Vst first mark from 4", &CFATFileSystem::Check_Vst, {{1, 0, Cat(Le32(3), kVstMark)}, {1, 200, Cat(Le32(9), kVstMark)}}, 2560},
    {"Vst mark at the sector end", &CFATFileSystem::Check_Vst, {{1, 501, Cat(Le32(1), kVstMark)}}, 1536},
    {"Vst mark too near the end", &CFATFileSystem::Check_Vst, {{1, 502, Cat(Le32(1), kVstMark)}}, 0},
    {"Wri 179999", &CFATFileSystem::Check_Wri, {{0, 94, Be32(179999)}}, 89999},
    {"Wri 180000", &CFATFileSystem::Check_Wri, {{0, 94, Be32(180000)}}, 0},
    {"Rpt 89999", &CFATFileSystem::Check_Rpt, {{0, 8, Le32(89999)}}, 90011},
    {"Rpt 90000", &CFATFileSystem::Check_Rpt, {{0, 8, Le32(90000)}}, 0},
    {"Wmf placeable 524277", &CFATFileSystem::Check_Wmf, {{0, 0, kPlaceable}, {0, 28, Le32(524277)}}, 1048576},
    {"Wmf placeable 524278", &CFATFileSystem::Check_Wmf, {{0, 0, kPlaceable}, {0, 28, Le32(524278)}}, 0},
    {"Wmf standard", &CFATFileSystem::Check_Wmf, {{0, 0, kWmf}, {0, 6, Le32(1000)}}, 2000},
    {"Wmf other header", &CFATFileSystem::Check_Wmf, {{0, 0, B({1, 0, 9, 1})}, {0, 6, Le32(1000)}}, 0},
    {"Nsf byte 90 set", &CFATFileSystem::Check_Nsf, {{0, 87, B({0x11, 0x22, 0x33, 0x04})}}, 0x043322},
    {"Nsf byte 90 zero", &CFATFileSystem::Check_Nsf, {{0, 87, B({0x11, 0x22, 0x33, 0x00})}}, 0x332211},
    {"Nsf over the limit", &CFATFileSystem::Check_Nsf, {{0, 88, B({0x40, 0x4B, 0x4C})}}, 0},
    {"CDR any fourth byte", &CFATFileSystem::Check_CDR, {{0, 0, T("RIFx")}, {0, 4, Le32(1000)}}, 1008},
    {"CDR top byte set", &CFATFileSystem::Check_CDR, {{0, 0, T("RIFF")}, {0, 4, Le32(0xFFFFFFF0)}}, 0xFFFFFFF8},
    {"CDR other header", &CFATFileSystem::Check_CDR, {{0, 0, T("RIX")}, {0, 4, Le32(1000)}}, 0},
    {"SWF", &CFATFileSystem::Check_SWF, {{0, 0, T("FWS")}, {0, 4, B({0x0A, 0x0B, 0x0C, 0xFF})}}, 0x0C0B0A},
    {"SWF other header", &CFATFileSystem::Check_SWF, {{0, 0, T("CWS")}, {0, 4, Le32(100)}}, 0},
    {"Cab", &CFATFileSystem::Check_Cab, {{0, 0, T("MSCF")}, {0, 8, Le32(0xFFFFFFFF)}}, 0xFFFFFFFF},
    {"Cab other header", &CFATFileSystem::Check_Cab, {{0, 0, T("MSCG")}, {0, 8, Le32(100)}}, 0},
    {"Dbx", &CFATFileSystem::Check_Dbx, {{0, 0, B({0xCF, 0xAD, 0x12, 0xFE})}, {0, 124, Le32(777)}}, 777},
    {"Dvf", &CFATFileSystem::Check_Dvf, {{0, 156, Be32(8998975)}}, 8999999},
    {"Dvf over", &CFATFileSystem::Check_Dvf, {{0, 156, Be32(8998976)}}, 0},
    {"Aiff", &CFATFileSystem::Check_Aiff, {{0, 4, Be32(8999991)}}, 8999999},
    {"Aiff over", &CFATFileSystem::Check_Aiff, {{0, 4, Be32(8999992)}}, 0},
    {"Aif", &CFATFileSystem::Check_Aif, {{0, 4, Be32(100)}}, 108},
    {"Aif size that wraps to 0", &CFATFileSystem::Check_Aif, {{0, 4, Be32(0xFFFFFFF8)}}, 0},
    {"a zero field rejects", &CFATFileSystem::Check_Rpt, {{0, 8, Le32(0)}}, 12},
    {"a zero Mdx field rejects", &CFATFileSystem::Check_Mdx, {}, 0},
    {"DXF", &CFATFileSystem::Check_DXF, {{0, 0, T("  0\r\nSECTION")}}, 0},
    {"EPX", &CFATFileSystem::Check_EPX, {{0, 0, T("<?xml ")}}, 0},
    {"DBC", &CFATFileSystem::Check_Dbc, {{0, 0, T("0")}}, 0},
    {"XLS", &CFATFileSystem::Check_Xls, {{0, 0, B({0xD0, 0xCF, 0x11, 0xE0})}}, 0},
};

TEST(HeaderValidators, LengthsFromHeaderFields) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        kvtest::ValidatorMedium medium;
        medium.PutSector(9, Bytes(512, 0x00));
        // Sector 9 is the hit, so a field with sector 1 lands in sector 10.
        for (const Field& f : c.fields) medium.Put((9 + f.sector) * 512 + f.offset, f.bytes);
        // Twenty sectors cover the two that the fields use. Expected lengths may reach far past
        // this end, as Cab's 0xFFFFFFFF does, because they come from the header alone.
        medium.Extend(20 * 512);
        medium.Prime();
        kvtest::ValidatorEngine fs;
        EXPECT_EQ(c.expected, (fs.*c.validator)(kvtest::Sec(9)));
    }
}

TEST(HeaderValidators, OfficeDocumentsAreDropped) {
    kvtest::ValidatorMedium medium;
    medium.Prime();
    kvtest::ValidatorEngine fs;
    // The argument is a plain number, not a start sector, and nothing is put on the medium: the
    // result is 0 without any file bytes to judge.
    EXPECT_EQ(0u, fs.check_OFFICE(1 << 20));
    EXPECT_TRUE(kvtest::CheckFileMessages().empty());
}

}  // namespace
