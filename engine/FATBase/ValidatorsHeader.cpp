// Validators that take a hit's length from fields of its first or second
// sector, and the five that accept nothing.
#include <cstdio>

#include "FATFileSystem.h"
#include "ValidatorReaders.h"

using kvval::Be32;
using kvval::Le24;
using kvval::Le32;
using kvval::Matches;

namespace {

// Reads sector `index` of the hit (0 the first, 1 the second).
void ReadHitSector(_ULARGE_INTEGER start, uint32_t index, kvval::Sector& sector) {
    sector.Read(start.QuadPart + index);
}

// `value` when it is at most `limit`, else 0.
ULONG32 AtMost(ULONG32 value, ULONG32 limit) { return value <= limit ? value : 0; }

// The little-endian value of the `count` bytes at `p`, printed as hex text
// most significant byte first ("%2x" per byte, spaces as '0') and read back
// with HToI.
ULONG32 HexTextValue(const unsigned char* p, int count) {
    char text[16] = {};
    for (int i = 0; i < count; ++i) {
        std::snprintf(text + 2 * i, 3, "%2x", p[count - 1 - i]);
    }
    for (int i = 0; i < 2 * count; ++i)
        if (text[i] == ' ') text[i] = '0';
    return static_cast<ULONG32>(HToI(text));
}

// Announces the hit with `code`, reads sector `index` of it and sizes it
// with `length` (the sector's bytes in, the length or 0 out).
template <class Length>
ULONG32 SizeFromSector(CFATFileSystem& fs, _ULARGE_INTEGER start, ULONG32 code, uint32_t index, Length length) {
    fs.SendCheckFile(code);
    kvval::Sector s;
    ReadHitSector(start, index, s);
    return length(s.bytes);
}

// The AIFF form size and its 8-byte chunk header.
ULONG32 AiffLength(const unsigned char* p) { return AtMost(Be32(p + 4) + 8u, 8999999); }

}  // namespace

ULONG32 CFATFileSystem::Check_Wmf(_ULARGE_INTEGER start) {
    kvval::Sector s;
    ReadHitSector(start, 0, s);
    ULONG32 length;
    if (Matches(s.bytes, KV_BYTES("\xD7\xCD\xC6\x9A\x00\x00")))
        length = 22 + 2 * Le32(s.bytes + 28);  // placeable header, then the size in words
    else if (Matches(s.bytes, KV_BYTES("\x01\x00\x09\x00")))
        length = 2 * Le32(s.bytes + 6);
    else
        return 0;
    return AtMost(length, 1048576);
}

ULONG32 CFATFileSystem::Check_Cab(_ULARGE_INTEGER start) {
    kvval::Sector s;
    ReadHitSector(start, 0, s);
    return Matches(s.bytes, "MSCF") ? Le32(s.bytes + 8) : 0;
}

ULONG32 CFATFileSystem::Check_Dbx(_ULARGE_INTEGER start) {
    kvval::Sector s;
    ReadHitSector(start, 0, s);
    return Matches(s.bytes, KV_BYTES("\xCF\xAD\x12\xFE")) ? Le32(s.bytes + 124) : 0;
}

ULONG32 CFATFileSystem::Check_CDR(_ULARGE_INTEGER start) {
    SendCheckFile(166);
    kvval::Sector s;
    ReadHitSector(start, 0, s);
    if (!Matches(s.bytes, "RIF")) return 0;
    return HexTextValue(s.bytes + 4, 4) + 8;
}

ULONG32 CFATFileSystem::Check_SWF(_ULARGE_INTEGER start) {
    SendCheckFile(165);
    kvval::Sector s;
    ReadHitSector(start, 0, s);
    if (!Matches(s.bytes, "FWS")) return 0;
    return HexTextValue(s.bytes + 4, 3);
}

ULONG32 CFATFileSystem::Check_Mdx(_ULARGE_INTEGER start) {
    return SizeFromSector(*this, start, 148, 0, [](const unsigned char* p) { return AtMost(Le32(p + 32) * 512u, 249999); });
}

ULONG32 CFATFileSystem::Check_Vss(_ULARGE_INTEGER start) {
    return SizeFromSector(*this, start, 145, 1,
                          [](const unsigned char* p) { return AtMost(Le32(p + 4) * 512u + 1024u, 899999); });
}

ULONG32 CFATFileSystem::Check_Vst(_ULARGE_INTEGER start) {
    SendCheckFile(147, start.QuadPart);
    kvval::Sector s;
    ReadHitSector(start, 1, s);
    const uint32_t last = kvval::SectorBytes() - 7;
    for (uint32_t i = 4; i <= last; ++i) {
        if (Matches(s.bytes + i, KV_BYTES("\xFE\xFF\xFF\xFF\xFF\xFF")))
            return AtMost(Le32(s.bytes + i - 4) * 512u + 1024u, 249999);
    }
    return 0;
}

ULONG32 CFATFileSystem::Check_Dvf(_ULARGE_INTEGER start) {
    return SizeFromSector(*this, start, 133, 0,
                          [](const unsigned char* p) { return AtMost(Be32(p + 156) + 1024u, 8999999); });
}

ULONG32 CFATFileSystem::Check_Aiff(_ULARGE_INTEGER start) { return SizeFromSector(*this, start, 132, 0, AiffLength); }

ULONG32 CFATFileSystem::Check_Aif(_ULARGE_INTEGER start) { return SizeFromSector(*this, start, 131, 0, AiffLength); }

ULONG32 CFATFileSystem::Check_Wri(_ULARGE_INTEGER start) {
    return SizeFromSector(*this, start, 130, 0, [](const unsigned char* p) {
        const ULONG32 value = Be32(p + 94);
        return value <= 179999 ? value / 2 : 0;
    });
}

ULONG32 CFATFileSystem::Check_Rpt(_ULARGE_INTEGER start) {
    return SizeFromSector(*this, start, 129, 0, [](const unsigned char* p) {
        const ULONG32 value = Le32(p + 8);
        return value <= 89999 ? value + 12 : 0;
    });
}

ULONG32 CFATFileSystem::Check_Nsf(_ULARGE_INTEGER start) {
    return SizeFromSector(*this, start, 126, 0, [](const unsigned char* p) {
        return AtMost(p[90] != 0 ? Le24(p + 88) : Le24(p + 87), 4999999);
    });
}

ULONG32 CFATFileSystem::Check_DXF(_ULARGE_INTEGER) { return 0; }
ULONG32 CFATFileSystem::Check_EPX(_ULARGE_INTEGER) { return 0; }
ULONG32 CFATFileSystem::Check_Dbc(_ULARGE_INTEGER) { return 0; }
ULONG32 CFATFileSystem::Check_Xls(_ULARGE_INTEGER) { return 0; }
ULONG32 CFATFileSystem::check_OFFICE(ULONG32) { return 0; }
