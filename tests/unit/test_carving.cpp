// The sector scan on volumes whose files were deleted and whose FATs and
// root directory were wiped (tests/scripts/make_carve_media.sh): every file
// of the manifest is found at its first sector, named by its type, sized as
// the rules of its type say, and saved; every other hit lies inside some
// file. The Sleuth Kit's sigfind confirms the positions independently.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FAT16FileSystem.h"
#include "FAT32FileSystem.h"
#include "TestMedia.h"

using namespace kvtest;

namespace {

// The media folder: KV_CARVE_MEDIA, or the build's (made by its fixture).
std::string CarveDir() {
    const char* dir = std::getenv("KV_CARVE_MEDIA");
    if (dir && *dir) return dir;
    const std::string built = KV_CARVE_MEDIA_DIR;
    struct stat st;
    return stat((built + "/manifest.txt").c_str(), &st) == 0 ? built : "";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}
uint32_t Be32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}
uint32_t Le16(const std::string& s, size_t at) {
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}
uint32_t RoundUp(uint64_t n, uint32_t unit) { return static_cast<uint32_t>((n + unit - 1) / unit * unit); }

// The size that the sizing rules give a file of type `type` whose first
// sector starts at byte `start` of the volume `v`; `file` is the file's
// own bytes. Written from the rules of each type, not from the engine.
// 0: the rule accepts nothing; -1: no size is predicted here.
int64_t ExpectedSize(const std::string& type, const std::string& v, size_t start, uint32_t bps,
                     const std::string& file) {
    auto find = [&](const std::string& marker, size_t from, size_t limit) -> int64_t {
        const size_t at = v.find(marker, start + from);
        if (at == std::string::npos || at - start >= limit) return -1;
        return static_cast<int64_t>(at - start);
    };
    if (type == "PNG") {  // the end chunk, searched from byte 7
        const int64_t at = find("IEND\xAE\x42\x60\x82", 7, bps * 20481ull);
        return at < 0 ? 0 : at + 8;
    }
    if (type == "GIF") return RoundUp(file.size(), bps);  // past the trailer, in whole sectors
    if (type == "BMP") return Le32(file, 2);
    if (type == "WAV") return Le32(file, 4) + 8;
    if (type == "AIF" || type == "AIFF") return Be32(file, 4) + 8;
    if (type == "JAR") {
        const int64_t at = find(std::string("PK\x05\x06\0\0\0\0", 8), 0, 20971520);
        return at < 0 ? 0 : at + 22;
    }
    if (type == "ZIP") {
        const int64_t at = find(std::string("PK\x05\x06\0", 5), 5, bps * 20481ull);
        return at < 0 ? 0 : at + 22;
    }
    if (type == "PDF") {  // from the second sector on
        const int64_t at = find("%%EOF", bps, bps * 102401ull);
        return at < 0 ? int64_t(bps) * 102401 : at + 5;
    }
    if (type == "HTML") {
        // In the first sector only where the tag lies wholly inside it; from
        // the second sector on in either case.
        int64_t at = find("</html>", 5, bps - 6);
        if (at < 0) {
            const int64_t small = find("</html>", bps, bps * 20481ull);
            const int64_t capital = find("</HTML>", bps, bps * 20481ull);
            at = small < 0 ? capital : capital < 0 ? small : std::min(small, capital);
        }
        return at < 0 ? 0 : at + 7;
    }
    if (type == "GZ") {  // the sixth pair of zero bytes, overlapping pairs counted
        int pairs = 0;
        for (size_t i = start; i + 1 < v.size() && i - start < 4000000 + bps; ++i)
            if (v[i] == 0 && v[i + 1] == 0 && ++pairs == 6) return static_cast<int64_t>(i - start);
        return 0;
    }
    if (type == "JPEG") {
        // The first end-of-image marker in a sector that starts 51,200 bytes
        // or more into the file.
        const size_t from = RoundUp(51200, bps);
        for (size_t i = start + from; i + 1 < v.size() && i - start < bps * 20481ull; ++i)
            if (static_cast<unsigned char>(v[i]) == 0xFF && static_cast<unsigned char>(v[i + 1]) == 0xD9)
                return static_cast<int64_t>(i - start + 2);
        return int64_t(bps) * 20481;
    }
    if (type == "EXE") {  // the end of the last section's raw data
        const uint32_t pe = Le32(file, 60);
        const uint32_t sections = Le16(file, pe + 6);
        const uint32_t table = pe + 24 + Le16(file, pe + 20);
        const uint32_t last = table + 40 * (sections - 1);
        return RoundUp(uint64_t(Le32(file, last + 16)) + Le32(file, last + 20), bps);
    }
    return -1;
}

struct Hit {
    std::string name;
    uint64_t sector;
    uint32_t length;
};

std::vector<uint64_t> SigfindBlocks(const std::string& image, uint32_t bps, const std::string& file) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", static_cast<unsigned char>(file[0]),
                  static_cast<unsigned char>(file[1]), static_cast<unsigned char>(file[2]),
                  static_cast<unsigned char>(file[3]));
    const CommandResult r =
        RunCommand("sigfind -b " + std::to_string(bps) + " " + hex + " " + ShellQuote(image) + " 2>&1");
    // sigfind reads on to the end of the image and reports that read as an
    // error; the blocks it listed before stand.
    EXPECT_NE(std::string::npos, r.output.find("Block size")) << r.output;
    std::vector<uint64_t> blocks;
    std::istringstream in(r.output);
    std::string word;
    while (in >> word)
        if (word == "Block:" && in >> word) blocks.push_back(std::stoull(word));
    return blocks;
}

class SectorScanCarving : public ::testing::TestWithParam<std::string> {};

TEST_P(SectorScanCarving, EveryFileIsFoundNamedSizedAndSaved) {
    if (CarveDir().empty())
        GTEST_SKIP() << "no carving media: run the tests through ctest, or run tests/scripts/make_carve_media.sh "
                        "<dir> and set KV_CARVE_MEDIA=<dir>";
    const std::string dir = CarveDir();
    Record volume;
    for (const Record& r : ReadRecords(dir + "/manifest.txt"))
        if (r.Get("name") == GetParam()) volume = r;
    ASSERT_EQ(GetParam(), volume.Get("name"));
    const std::string image = dir + "/" + volume.Get("image");
    const uint32_t bps = static_cast<uint32_t>(volume.Number("bytes_per_sector"));
    std::unique_ptr<CFATFileSystem> fs;
    if (volume.Get("fs") == "fat16") {
        fs = std::make_unique<CFAT16FileSystem>();
    } else {
        fs = std::make_unique<CFAT32FileSystem>();
    }

    setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1);
    std::vector<char> path(image.begin(), image.end());
    path.push_back('\0');
    ASSERT_EQ(0, fs->SectorScan(path.data(), nullptr));
    std::vector<Hit> hits;
    for (const _AdvanvedScan& r : fs->m_AdvScanResults) hits.push_back({r.name.c_str(), r.firstSector.QuadPart, r.length});
    std::ostringstream all;
    for (const Hit& h : hits) all << h.name << "@" << h.sector << "+" << h.length << " ";
    SCOPED_TRACE("hits: " + all.str());

    // Numbers run 1, 2, 3 ... in the order of the first sectors.
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(std::to_string(i + 1), hits[i].name.substr(0, hits[i].name.find('.')));
        if (i > 0) {
            EXPECT_LT(hits[i - 1].sector, hits[i].sector);
        }
    }

    const std::string bytes = ReadAll(image);
    const std::vector<Record> files = ReadRecords(dir + "/" + volume.Get("files"));
    ASSERT_FALSE(files.empty());
    // One folder per process: the plain and the sanitizer trees may run at once.
    const std::string out = testing::TempDir() + "kvcarve-" + std::to_string(getpid()) + "-" + GetParam();
    std::system(("chmod -R u+w " + ShellQuote(out) + " 2>/dev/null; rm -rf " + ShellQuote(out)).c_str());
    ASSERT_EQ(0, std::system(("mkdir -p " + ShellQuote(out)).c_str()));
    ASSERT_EQ(0, fs->Initialize(CStringA(image.c_str()), nullptr));

    for (const Record& f : files) {
        SCOPED_TRACE(f.Get("name") + " (" + f.Get("source") + ")");
        const uint64_t first = f.Number("first_sector");
        const std::string expect = f.Get("expect");
        const std::string source = f.Get("source")[0] == '/' ? f.Get("source") : dir + "/" + f.Get("source");
        const std::string original = ReadAll(source);
        ASSERT_EQ(f.Number("size"), original.size());
        ASSERT_EQ(0, bytes.compare(first * bps, original.size(), original)) << "the file lies where the manifest says";
        const std::vector<uint64_t> found = SigfindBlocks(image, bps, original);
        EXPECT_NE(found.end(), std::find(found.begin(), found.end(), first)) << "sigfind";

        auto hit = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) { return h.sector == first; });
        if (expect == "none") {
            EXPECT_EQ(hits.end(), hit) << f.Get("note");
            continue;
        }
        ASSERT_NE(hits.end(), hit);
        const std::string type = hit->name.substr(hit->name.find('.') + 1);
        EXPECT_EQ(expect, type);
        const int64_t size = ExpectedSize(expect, bytes, first * bps, bps, original);
        if (size >= 0) {
            EXPECT_EQ(size, hit->length);
        }

        const std::string saved = out + "/" + hit->name;
        ASSERT_EQ(0, fs->RecoverFromKnownCluster(CStringA(saved.c_str()), MakeULarge(0), 0, MakeULarge(hit->sector),
                                                 0, hit->length));
        const std::string copy = ReadAll(saved);
        EXPECT_EQ(hit->length, copy.size());
        const size_t common = std::min(copy.size(), original.size());
        EXPECT_EQ(0, copy.compare(0, common, original, 0, common)) << "the saved hit is the file";
        struct stat st;
        ASSERT_EQ(0, stat(saved.c_str(), &st));
        EXPECT_EQ(0444u, st.st_mode & 07777);
    }
    fs->DeInitialize();

    // Every other hit lies inside a file (a frame of a sound, a member of an
    // archive): the data area holds nothing else.
    for (const Hit& h : hits) {
        bool inside = false;
        for (const Record& f : files)
            inside = inside || (h.sector >= f.Number("first_sector") && h.sector <= f.Number("last_sector"));
        EXPECT_TRUE(inside) << h.name << " at " << h.sector;
    }
    std::system(("chmod -R u+w " + ShellQuote(out) + "; rm -rf " + ShellQuote(out)).c_str());
}

INSTANTIATE_TEST_SUITE_P(Volumes, SectorScanCarving, ::testing::Values("fat16-b512", "fat16-b4096", "fat32-b512"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
