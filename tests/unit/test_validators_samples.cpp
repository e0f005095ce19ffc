// Real files sized by their validators: each sample (from Debian packages, or
// made from them by Debian's tools; see tests/scripts/make_validator_samples.sh)
// is laid on a raw medium at a sector boundary, between lines of text, and
// sized from its start sector. Every expected length is the rule's value
// worked out here from the medium's bytes (GIF rounded up to a sector, PE
// ends at its last section's raw data, the footer searches at their first
// footer, the gzip rules, a JPEG under 51,200 bytes); only the structure
// walks that give the exact length (TIFF, JPEG, MIDI tracks) expect the
// file's own length.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "validator_harness.h"

namespace {

using kvtest::Bytes;

// The samples folder: KV_VALIDATOR_SAMPLES, else the build tree's; "" when
// it holds no samples (the tests were started outside CTest).
std::string SamplesDir() {
    const char* env = std::getenv("KV_VALIDATOR_SAMPLES");
    std::string dir = env && *env ? env : KV_VALIDATOR_SAMPLES_DIR;
    return access((dir + "/samples.txt").c_str(), R_OK) == 0 ? dir : "";
}

struct Sample {
    std::string name, file, validator;
};

std::vector<Sample> ReadSamples() {
    std::vector<Sample> out;
    for (const kvtest::Record& r : kvtest::ReadRecords(SamplesDir() + "/samples.txt"))
        out.push_back({r.Get("name"), r.Get("file"), r.Get("validator")});
    return out;
}

constexpr uint64_t kStartSector = 3;

// Offset of the first occurrence of `pattern` at or after `from`; npos when none.
size_t Find(const Bytes& data, const Bytes& pattern, size_t from) {
    if (from >= data.size()) return std::string::npos;
    auto it = std::search(data.begin() + static_cast<long>(from), data.end(), pattern.begin(), pattern.end());
    return it == data.end() ? std::string::npos : static_cast<size_t>(it - data.begin());
}

uint32_t RoundUp(uint64_t n, uint32_t s) { return static_cast<uint32_t>((n + s - 1) / s * s); }

// Where a look-ahead search ends the file: the first of `markers` that lies
// wholly in the first sector at `from` up to `margin` bytes before its end
// (margin 0: the first sector is not searched), else the first at or after
// the second sector's start; plus `add`.
uint32_t LookAheadEnd(const Bytes& after, const std::vector<Bytes>& markers, size_t from, size_t margin,
                      uint32_t s, uint32_t add) {
    size_t at = std::string::npos;
    for (const Bytes& m : markers) {
        size_t first = margin == 0 ? std::string::npos : Find(after, m, from);
        if (first != std::string::npos && (first > s - margin || first + m.size() > s)) first = std::string::npos;
        at = std::min(at, first != std::string::npos ? first : Find(after, m, s));
    }
    return static_cast<uint32_t>(at + add);
}

// The first `marker` at or after `from` that `notFollowedBy` does not follow.
size_t FindNotFollowedBy(const Bytes& data, const Bytes& marker, const Bytes& notFollowedBy, size_t from) {
    for (size_t at = Find(data, marker, from); at != std::string::npos; at = Find(data, marker, at + 1))
        if (Find(data, notFollowedBy, at + marker.size()) != at + marker.size()) return at;
    return std::string::npos;
}

// The length each rule gives for `file` laid at the hit's start, with
// `after` (the medium from the hit's start on) as the bytes that follow.
uint32_t ExpectedLength(const Sample& sample, const Bytes& file, const Bytes& after, uint32_t s) {
    const std::string& v = sample.validator;
    if (v == "check_GIF") return RoundUp(file.size(), s);
    if (v == "check_EXE") {
        // The end of the last section's raw data, from the section table.
        const uint32_t e = kvval::Le32(&file[60]);
        const uint32_t n = kvval::Le16(&file[e + 6]);
        const uint32_t table = e + 24 + kvval::Le16(&file[e + 20]);
        const unsigned char* last = &file[table + 40 * (n - 1)];
        return RoundUp(kvval::Le32(last + 16) + kvval::Le32(last + 20), s);
    }
    // Footer searches: the rule's first footer in the bytes the validator
    // sees, which may lie before the file's own end (a file that holds an
    // earlier footer, such as an archive with another one appended).
    if (v == "check_Pdfs") return static_cast<uint32_t>(Find(after, kvtest::T("%%EOF"), s) + 5);
    if (v == "Check_Html") return LookAheadEnd(after, {kvtest::T("</html>"), kvtest::T("</HTML>")}, 5, 7, s, 7);
    if (v == "Check_Zip") return LookAheadEnd(after, {kvtest::B({'P', 'K', 5, 6, 0})}, 5, 5, s, 22);
    if (v == "Check_Png") return LookAheadEnd(after, {kvtest::B({'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82})}, 7, 8, s, 8);
    if (v == "Check_Jar") return static_cast<uint32_t>(Find(after, kvtest::B({'P', 'K', 5, 6, 0, 0, 0, 0}), 0) + 22);
    if (v == "Check_Midi")
        return static_cast<uint32_t>(FindNotFollowedBy(after, kvtest::B({0, 0xFF, 0x2F, 0}), kvtest::T("MTrk"), 0) + 4);
    if (v == "Check_Gz") {
        size_t at = 0;
        for (int pair = 0; pair < 6; ++pair) at = Find(after, kvtest::B({0, 0}), pair == 0 ? 0 : at + 1);
        return static_cast<uint32_t>(at);
    }
    if (v == "Check_Gzip") return static_cast<uint32_t>(516 + Find(after, kvtest::B({0, 0}), s) - s);
    if (v == "Check_Jpg" && file.size() < 51200) {
        for (size_t at = Find(after, kvtest::B({0xFF, 0xD9}), s); at != std::string::npos;
             at = Find(after, kvtest::B({0xFF, 0xD9}), at + 1))
            if (at / s * s >= 51200) return static_cast<uint32_t>(at + 2);
        return 20481 * s;
    }
    return static_cast<uint32_t>(file.size());  // the rule gives the exact length
}

class ValidatorSamples : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        if (SamplesDir().empty())
            GTEST_SKIP() << "no validator samples: run through ctest, or run "
                            "tests/scripts/make_validator_samples.sh <dir> and set KV_VALIDATOR_SAMPLES=<dir>";
    }

    // Lays `file` at kStartSector between other real data; returns the
    // medium's bytes from the start sector on.
    Bytes Lay(kvtest::ValidatorMedium& medium, const Bytes& file) {
        const uint32_t s = medium.SectorSize();
        // Lines of text (any text does: every expected length is worked out
        // from the bytes laid).
        std::string text;
        for (int line = 0; text.size() < 40000; ++line)
            text += "Line " + std::to_string(line) + " of another file, which lies around the sample.\n";
        const Bytes before = kvtest::T(text);
        Bytes filler(before.begin(), before.begin() + kStartSector * s);
        medium.Put(0, filler);
        medium.PutSector(kStartSector, file);
        // Another file follows from the next sector on, as on a real medium.
        const uint64_t next = kStartSector + (file.size() + s - 1) / s;
        Bytes follow;
        while (follow.size() < 300000) follow = kvtest::Cat(follow, before);
        medium.PutSector(next, follow);
        Bytes after = file;
        after.resize((next - kStartSector) * s, 0);
        return kvtest::Cat(after, follow);
    }
};

TEST_P(ValidatorSamples, EachSampleIsSizedByItsRule) {
    const uint32_t s = GetParam();
    const std::vector<Sample> samples = ReadSamples();
    ASSERT_FALSE(samples.empty());
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name + " (" + sample.validator + ")");
        const Bytes file = kvtest::ReadFileBytes(SamplesDir() + "/" + sample.file);
        kvtest::ValidatorMedium medium(s);
        const Bytes after = Lay(medium, file);
        medium.Prime();
        kvtest::ValidatorEngine fs;
        const uint32_t bound = RoundUp(file.size(), s) + 4 * s;
        const ULONG32 length = kvtest::CallValidator(fs, sample.validator, kStartSector, s, bound);
        EXPECT_EQ(ExpectedLength(sample, file, after, s), length);
    }
}

// The same lengths with the cache window off, and fewer reads with it on.
TEST_P(ValidatorSamples, TheCacheWindowChangesNoResult) {
    const uint32_t s = GetParam();
    uint64_t cachedReads = 0, uncachedReads = 0;
    for (const Sample& sample : ReadSamples()) {
        SCOPED_TRACE(sample.name);
        const Bytes file = kvtest::ReadFileBytes(SamplesDir() + "/" + sample.file);
        kvtest::ValidatorMedium medium(s);
        Lay(medium, file);
        ULONG32 lengths[2];
        for (int cached = 0; cached < 2; ++cached) {
            medium.Prime();
            kvval::SetValidatorCacheEnabled(cached == 1);
            kvtest::ValidatorEngine fs;
            lengths[cached] = kvtest::CallValidator(fs, sample.validator, kStartSector, s, RoundUp(file.size(), s));
            (cached ? cachedReads : uncachedReads) += kvval::ValidatorReaderCalls();
        }
        kvval::SetValidatorCacheEnabled(true);
        EXPECT_EQ(lengths[0], lengths[1]);
    }
    EXPECT_LT(cachedReads, uncachedReads);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, ValidatorSamples, ::testing::Values(512u, 4096u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Sectors" + std::to_string(info.param);
                         });

}  // namespace
