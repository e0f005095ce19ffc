// libFuzzer target: arbitrary sectors for every validator.
//
// An input is a medium whose sector 0 is the hit, behind a small head that
// picks what to run:
//   byte 0     the validator (index into the table below, modulo its size),
//              or 0xFF followed by a NUL-terminated validator name (seeds)
//   byte 1     the sector size: 512 << (byte & 3)
//   byte 2     the DWG version: 9, 12, 14 or 15 (byte & 3)
//   bytes 3-6  check_GIF's byte bound, little-endian
// The medium is served from memory through the raw layer's read seam, so a
// validator reads it exactly as it reads a device; past its end it reads
// zeros. Built with -fsanitize=fuzzer,address,undefined: any read or write
// outside a buffer, undefined behaviour, endless loop (timeout) or
// recursion (stack overflow) is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "FATFileSystem.h"
#include "PluginGlobals.h"
#include "ValidatorReaders.h"

namespace {

const uint8_t* g_medium = nullptr;
size_t g_mediumSize = 0;

ssize_t ReadMedium(int, void* buffer, size_t bytes, off_t offset) {
    if (offset < 0 || static_cast<uint64_t>(offset) >= g_mediumSize) return 0;
    size_t n = g_mediumSize - static_cast<size_t>(offset);
    if (n > bytes) n = bytes;
    std::memcpy(buffer, g_medium + offset, n);
    return static_cast<ssize_t>(n);
}

using Validator = ULONG32 (CFATFileSystem::*)(_ULARGE_INTEGER);
struct Named {
    const char* name;
    Validator validator;
};

#define KV_V(name) {#name, &CFATFileSystem::name}
const Named kValidators[] = {
    KV_V(Check_Wmf),   KV_V(Check_Cab),    KV_V(Check_Dbx),   KV_V(Check_CDR),      KV_V(Check_SWF),
    KV_V(Check_Mdx),   KV_V(Check_Vss),    KV_V(Check_Vst),   KV_V(Check_Dvf),      KV_V(Check_Aiff),
    KV_V(Check_Aif),   KV_V(Check_Wri),    KV_V(Check_Rpt),   KV_V(Check_Nsf),      KV_V(Check_XAR),
    KV_V(Check_FH8),   KV_V(Check_FH9),    KV_V(Check_FH11),  KV_V(Check_EMF),      KV_V(Check_JP2),
    KV_V(Check_Prm),   KV_V(Check_Mbx),    KV_V(Check_Midi),  KV_V(Check_M1v),      KV_V(Check_3gpp2),
    KV_V(Check_3gpp),  KV_V(Check_Ra),     KV_V(Check_Ai),    KV_V(Check_Rm),       KV_V(Check_Jar),
    KV_V(Check_Fbx),   KV_V(Check_Vsd),    KV_V(Check_M4b),   KV_V(Check_Lwp),      KV_V(Check_Gzip),
    KV_V(Check_Gz),    KV_V(Check_Bkf),    KV_V(Check_Asx),   KV_V(Check_Lso),      KV_V(Check_Eml),
    KV_V(Check_Hlp),   KV_V(Check_Mp1),    KV_V(Check_Arj),   KV_V(Check_DWG),      KV_V(Check_Url),
    KV_V(Check_MP3ID3), KV_V(check_Pdfs),  KV_V(Check_Rar),   KV_V(Check_Html),     KV_V(Check_Zip),
    KV_V(Check_Png),   KV_V(Check_Xmp),    KV_V(Check_Mov),   KV_V(Check_Mid),      KV_V(Check_NefE5700),
    KV_V(Check_Raw),   KV_V(Check_crw),    KV_V(Check_mrw),   KV_V(Check_raf),      KV_V(Check_Jpg),
    KV_V(Check_DXF),   KV_V(Check_EPX),    KV_V(Check_Dbc),   KV_V(Check_Xls),
};
#undef KV_V
constexpr size_t kCount = sizeof kValidators / sizeof kValidators[0];
// Two more indices: the stream validators.
constexpr size_t kGif = kCount, kExe = kCount + 1;

int g_handle = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t choice;
    if (size >= 1 && data[0] == 0xFF) {
        const void* end = std::memchr(data + 1, 0, size - 1);
        if (!end) return 0;
        const char* name = reinterpret_cast<const char*>(data + 1);
        choice = kCount + 2;
        if (std::strcmp(name, "check_GIF") == 0) choice = kGif;
        if (std::strcmp(name, "check_EXE") == 0) choice = kExe;
        for (size_t i = 0; i < kCount; ++i)
            if (std::strcmp(name, kValidators[i].name) == 0) choice = i;
        if (choice == kCount + 2) return 0;
        const size_t skip = static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
        data += skip;
        size -= skip;
    } else if (size >= 1) {
        choice = data[0] % (kCount + 2);
    } else {
        return 0;
    }
    if (size < 7) return 0;
    const uint32_t sectorSize = 512u << (data[1] & 3);
    static const uint32_t kVersions[] = {9, 12, 14, 15};
    g_uiDWGVer = kVersions[data[2] & 3];
    uint32_t bound;
    std::memcpy(&bound, data + 3, 4);
    g_medium = data + 7;
    g_mediumSize = size - 7;

    if (g_handle < 0) {
        g_handle = open("/dev/null", O_RDONLY);
        KVSetPreadFunction(ReadMedium);
    }
    CSector reader;
    reader.m_Dio.m_Handle = g_handle;
    reader.UpdateSectorSize(sectorSize);
    PrimeValidatorReaders(reader, static_cast<uint16_t>(sectorSize));

    static CFATFileSystem* fs = new CFATFileSystem();
    ByteRead = sectorSize;
    PresentSectorNo = 0;
    FileOverLimit = 0;
    if (choice == kGif) {
        fs->check_GIF(bound);
        FreeSectorStream();
    } else if (choice == kExe) {
        fs->check_EXE();
    } else {
        (fs->*kValidators[choice].validator)(MakeULarge(0));
    }
    if (buf) __builtin_trap();  // a validator left the stream allocated
    reader.m_Dio.m_Handle = 0;   // the descriptor is the fuzzer's, not the reader's
    return 0;
}
