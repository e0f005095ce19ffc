// The raw-photo preview of the FAT32 plug-in and its preview library
// Thumbrix, on DNG files written from scratch and stored on a FAT32 volume
// (tests/scripts/make_raw_samples.sh), checked against LibRaw's sample
// programs (dcraw_emu for decoded pictures, simple_dcraw -e for embedded
// previews).
//
// Each preview test loads its own copy of the plug-in from a scratch bundle
// folder, so that the folder can hold the real library, a stand-in, or none.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KVInterface.h"
#include "ScratchFiles.h"
#include "TestMedia.h"

namespace {

const std::string kSamples = KV_RAW_SAMPLES_DIR;
const std::string kPluginFolder = std::string(KV_PLUGINS_DIR) + "/Fat32Plugin.bundle/Contents/MacOS";
const std::string kThumbrix = kPluginFolder + "/Thumbrix.dll";

typedef int (*SampleFunctionFn)(const char*, unsigned char*);

// The pixels of an 8-bit portable map: what follows its three header lines.
std::vector<unsigned char> MapPixels(const std::vector<unsigned char>& file) {
    size_t lines = 0, at = 0;
    while (at < file.size() && lines < 3)
        if (file[at++] == '\n') ++lines;
    return std::vector<unsigned char>(file.begin() + static_cast<long>(at), file.end());
}

// What the last thumbnail callback saw.
struct Seen {
    int calls = 0;
    bool tempExisted = false;
    uint32_t value1 = 0, value2 = 0, resultCode = 0;
    std::string text1, text2, text3;
};
Seen g_seen;
std::string g_tempPath;

void RecordThumbnail(ThumbInformation* info) {
    ++g_seen.calls;
    g_seen.tempExisted = kvtest::PathExists(g_tempPath);
    g_seen.value1 = info->value1;
    g_seen.value2 = info->value2;
    g_seen.resultCode = info->resultCode;
    g_seen.text1 = info->text1.c_str();
    g_seen.text2 = info->text2.c_str();
    g_seen.text3 = info->text3.c_str();
}

class RawPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kvtest::PathExists(kSamples + "/manifest.txt"))
            GTEST_SKIP() << "no raw samples: run tests/scripts/make_raw_samples.sh " << kSamples;
        for (kvtest::Record& r : kvtest::ReadRecords(kSamples + "/manifest.txt")) samples_[r.Get("name")] = r;
        for (kvtest::Record& r : kvtest::ReadRecords(kSamples + "/volume/files.txt")) files_[r.Get("name")] = r;
        char tmpl[] = "/tmp/kvpreview.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        volume_ = kSamples + "/volume/fat32.img";
        g_seen = Seen();
        unsetenv("KV_STUB_ANSWER");
        unsetenv("KV_STUB_COPY");
        unsetenv("KV_STUB_FILL");
    }
    void TearDown() override {
        if (!dir_.empty()) kvtest::RunCommand("rm -rf " + kvtest::ShellQuote(dir_));
    }

    // A copy of Fat32Plugin in a bundle folder of its own, with `library`
    // copied beside it as Thumbrix.dll ("" for none); returns its preview.
    RawFilePreviewEntry* LoadPlugin(const std::string& library) {
        const std::string folder = dir_ + "/bundle" + std::to_string(++bundles_) + "/Fat32Plugin.bundle/Contents/MacOS";
        std::string command = "mkdir -p " + folder + " && cp " + kPluginFolder + "/Fat32Plugin " + folder;
        if (!library.empty()) command += " && cp " + kvtest::ShellQuote(library) + " " + folder + "/Thumbrix.dll";
        EXPECT_EQ(0, kvtest::RunCommand(command).exitStatus);
        void* handle = dlopen((folder + "/Fat32Plugin").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(nullptr, handle) << dlerror();
        void* entry = handle ? dlsym(handle, "RawFilePreview") : nullptr;
        EXPECT_NE(nullptr, entry);
        return reinterpret_cast<RawFilePreviewEntry*>(entry);
    }

    // The preview of the volume's file `name` into `temp` (inside the
    // scratch folder): by cluster, or by sector with `byCluster` false.
    int Preview(RawFilePreviewEntry* preview, const std::string& name, const std::string& temp, bool byCluster = true,
                uint32_t size = 0) {
        const kvtest::Record& file = files_[name];
        EXPECT_TRUE(file.Has("size")) << name;
        g_tempPath = dir_ + "/" + temp;
        kvtest::RunCommand("mkdir -p " + kvtest::ShellQuote(g_tempPath.substr(0, g_tempPath.rfind('/'))));
        std::vector<char> device(volume_.begin(), volume_.end());
        device.push_back('\0');
        const uint64_t location = byCluster ? file.Number("cluster") : file.Number("first_sector");
        return preview(MakeULarge(location), g_tempPath.c_str(), 0, byCluster ? 1 : 2, device.data(), "",
                       size ? size : static_cast<uint32_t>(file.Number("size")), 0, RecordThumbnail);
    }

    std::string SampleFile(const std::string& name, const char* key) {
        const std::string value = samples_[name].Get(key);
        EXPECT_NE("-", value) << name << " " << key;
        return kSamples + "/" + value;
    }

    std::map<std::string, kvtest::Record> samples_, files_;
    std::string dir_, volume_;
    int bundles_ = 0;
};

TEST(ThumbrixLibrary, LiesInTheFat32PluginsFolderAndExportsOnlyItsEntry) {
    const kvtest::CommandResult nm = kvtest::RunCommand("nm -D --defined-only " + kvtest::ShellQuote(kThumbrix));
    ASSERT_EQ(0, nm.exitStatus) << kThumbrix;
    std::istringstream lines(nm.output);
    std::set<std::string> names;
    std::string address, type, name;
    while (lines >> address >> type >> name) names.insert(name);
    EXPECT_EQ(std::set<std::string>{"SampleFunction"}, names);
}

TEST_F(RawPreviewTest, ThumbrixAnswersForEachKindOfFile) {
    // Stays loaded: unloading it alone would unload the OpenMP runtime that
    // LibRaw brings, whose start-up allocation then counts as a leak (the
    // plug-in, which links LibRaw itself, keeps that runtime loaded).
    void* library = dlopen(kThumbrix.c_str(), RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    auto sample = reinterpret_cast<SampleFunctionFn>(dlsym(library, "SampleFunction"));
    ASSERT_NE(nullptr, sample);
    struct Case {
        const char* name;
        int answer;
        const char* picture;  // the picture it writes beside the file, "" for none
    } cases[] = {
        {"colour.dng", 5555, ""},
        {"mono.dng", 5555, ""},
        {"colour-jpeg.dng", 1111, "colour-jpeg.thumb.jpg"},
        {"mono-jpeg.dng", 1111, "mono-jpeg.thumb.jpg"},
        {"colour-bitmap.dng", 4444, "colour-bitmap.thumb.ppm"},
        {"mono-bitmap.dng", 3333, "mono-bitmap.thumb.pgm"},
        // The preview lies whole before the cut; cut itself, it is not used.
        {"colour-jpeg-truncated.dng", 1111, "colour-jpeg-truncated.thumb.jpg"},
        {"colour-jpeg-cut-preview.dng", 5555, ""},
        {"damaged-offset.dng", 5555, ""},
        {"not-raw.dng", 0, ""},
        // A raw file under the name of a picture this system writes.
        {"picture.thumb.ppm", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.name;
        ASSERT_EQ(0, kvtest::RunCommand("cp " + SampleFile(c.name, "file") + " " + path).exitStatus);
        unsigned char answer[260];
        std::memset(answer, 0xAB, sizeof answer);
        EXPECT_EQ(c.answer, sample(path.c_str(), answer));
        std::set<std::string> expected{c.name};
        if (*c.picture) expected.insert(c.picture);
        EXPECT_EQ(expected, kvtest::NamesIn(dir_));
        if (c.answer == 0) {
            for (unsigned char byte : answer) ASSERT_EQ(0xAB, byte) << "the answer area is not written for 0";
        } else {
            uint32_t width, height;
            std::memcpy(&width, answer, 4);
            std::memcpy(&height, answer + 4, 4);
            EXPECT_EQ(samples_[c.name].Get("raw_size"), std::to_string(width) + " x " + std::to_string(height));
            for (size_t end : {82u, 157u, 259u}) EXPECT_EQ(0, answer[end]) << "each text ends inside its field";
            const std::string make(reinterpret_cast<char*>(answer + 8));
            const std::string model(reinterpret_cast<char*>(answer + 83));
            EXPECT_EQ(samples_[c.name].Get("camera"), make + " " + model);
            EXPECT_EQ(c.picture, std::string(reinterpret_cast<char*>(answer + 158)));
        }
        if (*c.picture) {
            const auto written = kvtest::ReadFileBytes(dir_ + "/" + c.picture);
            const auto reference = kvtest::ReadFileBytes(SampleFile(c.name, "preview"));
            // LibRaw's sample program labels a grey preview as a pixmap; the
            // pixels are the same.
            if (c.answer == 3333)
                EXPECT_EQ(MapPixels(reference), MapPixels(written));
            else
                EXPECT_EQ(reference, written);
        }
        kvtest::RunCommand("rm -f " + kvtest::ShellQuote(dir_) + "/*");
    }
}

TEST_F(RawPreviewTest, PreviewsFoundRawFiles) {
    RawFilePreviewEntry* preview = LoadPlugin(kThumbrix);
    ASSERT_NE(nullptr, preview);
    struct Case {
        const char* name;
        std::string temp;     // inside the scratch folder
        bool byCluster;
        int result;
        uint32_t infoCode;    // ThumbInfo's result code afterwards
        std::string picture;  // the picture left in the temporary folder, "" for none
        const char* reference;
    } cases[] = {
        {"colour.dng", ".temp/colour.dng", true, 4444, 5555, ".temp/colour.thumb.ppm", "decoded"},
        {"colour.dng", ".temp/colour.dng", false, 4444, 5555, ".temp/colour.thumb.ppm", "decoded"},
        // A temporary name without a dot: the picture stays in .temp.
        {"mono.dng", ".temp/0001", true, 3333, 5555, ".temp/0001.thumb.pgm", "decoded"},
        {"colour-jpeg.dng", ".temp/photo.dng", true, 1111, 1111, ".temp/photo.thumb.jpg", "preview"},
        {"colour-bitmap.dng", ".temp/photo.dng", true, 4444, 4444, ".temp/photo.thumb.ppm", "preview"},
        {"colour-truncated.dng", ".temp/photo.dng", true, 0, 5555, "", ""},
        {"damaged-width.dng", ".temp/photo.dng", true, 0, 5555, "", ""},
        // No answer: ThumbInfo keeps what the preview before left.
        {"not-raw.dng", ".temp/photo.dng", true, 0, 5555, "", ""},
    };
    std::string size, camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.byCluster ? " by cluster" : " by sector"));
        g_seen = Seen();
        EXPECT_EQ(c.result, Preview(preview, c.name, c.temp, c.byCluster));
        EXPECT_EQ(1, g_seen.calls);
        EXPECT_FALSE(g_seen.tempExisted) << "the temporary file is removed before the callback";
        EXPECT_FALSE(kvtest::PathExists(g_tempPath));
        EXPECT_EQ(c.infoCode, g_seen.resultCode);
        // A file the library does not answer for leaves the last answer's values.
        if (samples_[c.name].Get("raw_size") != "-") {
            size = samples_[c.name].Get("raw_size");
            camera = samples_[c.name].Get("camera");
        }
        EXPECT_EQ(size, std::to_string(g_seen.value1) + " x " + std::to_string(g_seen.value2));
        EXPECT_EQ(camera, g_seen.text1 + " " + g_seen.text2);
        std::set<std::string> left = kvtest::NamesIn(dir_ + "/.temp");
        if (c.picture.empty()) {
            EXPECT_TRUE(left.empty());
        } else {
            EXPECT_EQ(std::set<std::string>{c.picture.substr(6)}, left);
            EXPECT_EQ(kvtest::ReadFileBytes(SampleFile(c.name, c.reference)),
                      kvtest::ReadFileBytes(dir_ + "/" + c.picture));
        }
        kvtest::RunCommand("rm -rf " + kvtest::ShellQuote(dir_ + "/.temp"));
    }
}

TEST_F(RawPreviewTest, PreviewsFromADiskGivenByNumber) {
    RawFilePreviewEntry* preview = LoadPlugin(kThumbrix);
    ASSERT_NE(nullptr, preview);
    ASSERT_EQ(0, symlink(volume_.c_str(), (dir_ + "/disk7").c_str()));
    setenv("KV_DRIVE_LINK_PREFIX", (dir_ + "/disk").c_str(), 1);
    const kvtest::Record& file = files_["colour.dng"];
    g_tempPath = dir_ + "/colour.dng";
    char star[] = "*";
    // The location is a sector of the disk, whatever the cluster flag says.
    EXPECT_EQ(4444, preview(MakeULarge(file.Number("first_sector")), g_tempPath.c_str(), 0, 1, star, "",
                            static_cast<uint32_t>(file.Number("size")), 7, RecordThumbnail));
    EXPECT_EQ(1, g_seen.calls);
    EXPECT_EQ(kvtest::ReadFileBytes(SampleFile("colour.dng", "decoded")),
              kvtest::ReadFileBytes(dir_ + "/colour.thumb.ppm"));
    // A disk whose link does not exist.
    g_seen = Seen();
    EXPECT_EQ(19, preview(MakeULarge(0), (dir_ + "/other.dng").c_str(), 0, 1, star, "", 100, 8, RecordThumbnail));
    EXPECT_EQ(0, g_seen.calls);
    unsetenv("KV_DRIVE_LINK_PREFIX");
}

TEST_F(RawPreviewTest, CopiesExactlyTheFilesBytes) {
    RawFilePreviewEntry* preview = LoadPlugin(KV_THUMBRIX_STUB);
    ASSERT_NE(nullptr, preview);
    const std::string copy = dir_ + "/copy";
    setenv("KV_STUB_COPY", copy.c_str(), 1);
    const std::vector<unsigned char> bash = kvtest::ReadFileBytes(kvtest::HostFileOfMedia(kSamples, "bash"));
    for (uint32_t size : {1u, 1048576u, 1048577u, static_cast<uint32_t>(bash.size())}) {
        for (bool byCluster : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (byCluster ? " by cluster" : " by sector"));
            g_seen = Seen();
            EXPECT_EQ(0, Preview(preview, "BASH.BIN", "bash.bin", byCluster, size));
            EXPECT_EQ(1, g_seen.calls);
            EXPECT_FALSE(kvtest::PathExists(g_tempPath));
            const std::vector<unsigned char> copied = kvtest::ReadFileBytes(copy);
            ASSERT_EQ(size, copied.size());
            EXPECT_TRUE(std::equal(copied.begin(), copied.end(), bash.begin()));
            unlink(copy.c_str());
        }
    }
}

TEST_F(RawPreviewTest, HandsTheLibrarysAnswerOn) {
    RawFilePreviewEntry* preview = LoadPlugin(KV_THUMBRIX_STUB);
    ASSERT_NE(nullptr, preview);
    // Texts that fill their fields without a zero byte end with the field.
    setenv("KV_STUB_ANSWER", "1111", 1);
    setenv("KV_STUB_FILL", "1", 1);
    EXPECT_EQ(1111, Preview(preview, "colour.dng", "a.dng"));
    EXPECT_EQ(0x01020304u, g_seen.value1);
    EXPECT_EQ(0x0A0B0C0Du, g_seen.value2);
    EXPECT_EQ(1111u, g_seen.resultCode);
    EXPECT_EQ(std::string(75, 'M'), g_seen.text1);
    EXPECT_EQ(std::string(75, 'N'), g_seen.text2);
    EXPECT_EQ(std::string(102, 'P'), g_seen.text3);
    EXPECT_TRUE(kvtest::NamesIn(dir_).count("a.thumb.ppm") == 0) << "no thumbnail step for 1111";
    // 5555 runs the thumbnail step, whose code is returned; ThumbInfo keeps 5555.
    setenv("KV_STUB_ANSWER", "5555", 1);
    EXPECT_EQ(4444, Preview(preview, "colour.dng", "b.dng"));
    EXPECT_EQ(5555u, g_seen.resultCode);
    EXPECT_EQ(kvtest::ReadFileBytes(SampleFile("colour.dng", "decoded")), kvtest::ReadFileBytes(dir_ + "/b.thumb.ppm"));
}

TEST_F(RawPreviewTest, WithoutTheLibraryNoThumbnailIsMade) {
    struct Case {
        const char* what;
        std::string library;
    } cases[] = {{"no library", ""}, {"a library without the entry", std::string(KV_PLUGINS_DIR) +
                                                                        "/Fat16Plugin.bundle/Contents/MacOS/Fat16Plugin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawFilePreviewEntry* preview = LoadPlugin(c.library);
        ASSERT_NE(nullptr, preview);
        g_seen = Seen();
        EXPECT_EQ(0, Preview(preview, "colour.dng", "photo.dng"));
        EXPECT_EQ(1, g_seen.calls) << "the callback runs after every completed copy";
        EXPECT_EQ(0u, g_seen.resultCode) << "ThumbInfo is unchanged";
        EXPECT_FALSE(kvtest::PathExists(g_tempPath));
        EXPECT_FALSE(kvtest::PathExists(dir_ + "/photo.thumb.ppm"));
    }
}

TEST_F(RawPreviewTest, FailuresBeforeTheCopyEndItWithoutACallback) {
    RawFilePreviewEntry* preview = LoadPlugin(kThumbrix);
    ASSERT_NE(nullptr, preview);
    const std::string fat16 = kSamples + "/volume/fat16.img";
    const std::string missing = dir_ + "/no-such-device";
    struct Case {
        const char* what;
        std::string device;
        uint64_t location;
        unsigned short byCluster;
        uint32_t size;
        bool tempThere;  // a file at the temporary path before the call
        int result;
        bool tempAfter;  // a file at the temporary path afterwards: only one the preview did not make
    } cases[] = {
        {"size 0", volume_, 1336, 1, 0, false, 0, false},
        {"the temporary path is taken", volume_, 1336, 1, 100, true, 0, true},
        {"no such device", missing, 1336, 1, 100, false, 2, false},
        {"a FAT16 volume", fat16, 1336, 1, 100, false, 4, false},
        {"cluster 0", volume_, 0, 1, 100, false, 3, false},
        {"a cluster beyond the volume", volume_, 0xFFFFFFF, 1, 100, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_seen = Seen();
        g_tempPath = dir_ + "/temp.dng";
        if (c.tempThere) std::ofstream(g_tempPath) << "someone else's";
        std::vector<char> device(c.device.begin(), c.device.end());
        device.push_back('\0');
        EXPECT_EQ(c.result, preview(MakeULarge(c.location), g_tempPath.c_str(), 0, c.byCluster, device.data(), "",
                                    c.size, 0, RecordThumbnail));
        EXPECT_EQ(0, g_seen.calls);
        EXPECT_EQ(c.tempAfter, kvtest::PathExists(g_tempPath));
        if (c.tempThere) {
            EXPECT_EQ("someone else's", kvtest::ReadFileText(g_tempPath));
        }
        unlink(g_tempPath.c_str());
    }
}

}  // namespace
