// A stand-in for the preview library Thumbrix in the raw-preview tests,
// copied into a plug-in's folder as "Thumbrix.dll". It is steered by the
// environment of the test process:
//   KV_STUB_ANSWER   the code SampleFunction returns (0 when unset)
//   KV_STUB_COPY     a path to which it copies the file it is given, so that
//                    a test sees the preview's temporary file after its removal
//   KV_STUB_FILL     when set, the answer area is filled with the values
//                    0x01020304 and 0x0A0B0C0D and three texts that fill their
//                    fields without a zero byte ('M', 'N' and 'P')
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern "C" __attribute__((visibility("default"))) int SampleFunction(const char* path, unsigned char* answer) {
    if (const char* copy = std::getenv("KV_STUB_COPY")) {
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    if (std::getenv("KV_STUB_FILL")) {
        const uint32_t first = 0x01020304, second = 0x0A0B0C0D;
        std::memcpy(answer, &first, 4);
        std::memcpy(answer + 4, &second, 4);
        std::memset(answer + 8, 'M', 75);
        std::memset(answer + 83, 'N', 75);
        std::memset(answer + 158, 'P', 102);
    }
    const char* code = std::getenv("KV_STUB_ANSWER");
    return code ? std::atoi(code) : 0;
}
