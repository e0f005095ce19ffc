// The raw-photo thumbnail step on DNG files written from scratch, checked
// against what LibRaw's sample program dcraw_emu makes of the same files
// with its defaults (the samples and references come from
// tests/scripts/make_raw_samples.sh).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "ScratchFiles.h"
#include "TestMedia.h"
#include "Thumbnail.h"

namespace {

// The folder is fixed at build time by a macro. It holds manifest.txt and, beside it, both the
// sample files and their reference pictures, so every sample path in this file is built from it.
const std::string kSamples = KV_RAW_SAMPLES_DIR;

// Keys the manifest's records by their "name" field. If two records share a name, the later one
// replaces the earlier.
std::map<std::string, kvtest::Record> ReadSamples() {
    std::map<std::string, kvtest::Record> samples;
    for (kvtest::Record& record : kvtest::ReadRecords(kSamples + "/manifest.txt"))
        samples[record.Get("name")] = record;
    return samples;
}

// Linux keeps one entry per live thread of the process in /proc/self/task, so the number of names
// there is the number of threads at that moment.
int ThreadCount() { return static_cast<int>(kvtest::NamesIn("/proc/self/task").size()); }

// Gives each test its own scratch folder. Samples are copied there before decoding because the
// step writes its picture beside its input, so the sample folder stays as it was and a test can
// compare the scratch folder's contents name by name.
class ThumbnailStepTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here at once, so on a machine without samples dir_ stays empty and
    // no folder is made.
    void SetUp() override {
        if (!kvtest::PathExists(kSamples + "/manifest.txt"))
            GTEST_SKIP() << "no raw samples: run tests/scripts/make_raw_samples.sh " << kSamples;
        samples_ = ReadSamples();
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/kvthumb.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed SetUp; an empty dir_ then means there is no
        // folder to remove.
        if (!dir_.empty()) kvtest::RunCommand("rm -rf " + kvtest::ShellQuote(dir_));
    }

    // Copies sample `name` to `relative` inside the scratch folder (folders
    // made as needed); returns the copy's path.
    std::string Place(const std::string& name, const std::string& relative) {
        // dir_ is absolute, so the path holds at least one slash for rfind to find, and a name
        // such as "-q.dng" reaches cp as "/tmp/.../-q.dng", not as an option.
        const std::string path = dir_ + "/" + relative;
        EXPECT_EQ(0, kvtest::RunCommand("mkdir -p " + kvtest::ShellQuote(path.substr(0, path.rfind('/'))) +
                                        " && cp " + kvtest::ShellQuote(kSamples + "/" + Sample(name).Get("file")) +
                                        " " + kvtest::ShellQuote(path))
                         .exitStatus);
        return path;
    }
    // An unknown name fails the expectation, and operator[] then inserts an empty record so that
    // there is something to return. The reference stays valid while further records are inserted,
    // as std::map does not move its elements.
    const kvtest::Record& Sample(const std::string& name) {
        EXPECT_TRUE(samples_.count(name)) << name;
        return samples_[name];
    }
    // The manifest writes "-" in the "decoded" field of a sample that has no reference picture.
    std::string Reference(const std::string& name) {
        const std::string decoded = Sample(name).Get("decoded");
        EXPECT_NE("-", decoded) << name << " has no reference picture";
        return kSamples + "/" + decoded;
    }

    std::map<std::string, kvtest::Record> samples_;
    std::string dir_;
};

TEST_F(ThumbnailStepTest, DecodesLikeTheReferenceDecoder) {
    struct Case {
        const char* sample;
        int result;
        const char* picture;  // written beside the copy "<stem>.dng"
    } cases[] = {
        {"colour.dng", KV_THUMB_PPM, "colour.thumb.ppm"},
        {"mono.dng", KV_THUMB_PGM, "mono.thumb.pgm"},
        {"colour-rotated.dng", KV_THUMB_PPM, "colour-rotated.thumb.ppm"},
        // The step decodes the raw image whatever preview the file carries.
        {"colour-jpeg.dng", KV_THUMB_PPM, "colour-jpeg.thumb.ppm"},
        {"mono-bitmap.dng", KV_THUMB_PGM, "mono-bitmap.thumb.pgm"},
        {"colour-large.dng", KV_THUMB_PPM, "colour-large.thumb.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const std::string input = Place(c.sample, c.sample);
        EXPECT_EQ(c.result, CreateThumb(input.c_str()));
        // The set has to match exactly, so a leftover temporary file or a second picture fails the
        // case as much as a missing one.
        EXPECT_EQ((std::set<std::string>{c.sample, c.picture}), kvtest::NamesIn(dir_));
        EXPECT_EQ(kvtest::ReadFileBytes(Reference(c.sample)), kvtest::ReadFileBytes(dir_ + "/" + c.picture));
        // Empties the folder for the next case's exact comparison. The asterisk stands outside the
        // quotes so that the shell expands it.
        kvtest::RunCommand("rm -f " + kvtest::ShellQuote(dir_) + "/*");
    }
}

TEST_F(ThumbnailStepTest, WhatItCannotDecodeGivesZeroAndNoPicture) {
    struct Case {
        // An empty sample selects the missing path, whose message is checked separately below. An
        // empty message leaves the error text of that case unchecked.
        const char* sample;   // "" for a path where nothing is
        const char* message;  // the start of the error stream, after the path where it begins so
    } cases[] = {
        {"not-raw.dng", "Cannot decode_RawPrew "},
        {"colour-truncated.dng", ""},
        {"colour-jpeg-truncated.dng", ""},
        {"damaged-offset.dng", ""},
        {"damaged-width.dng", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        const std::string input = *c.sample ? Place(c.sample, c.sample) : dir_ + "/missing.dng";
        testing::internal::CaptureStderr();
        EXPECT_EQ(KV_THUMB_NONE, CreateThumb(input.c_str()));
        const std::string messages = testing::internal::GetCapturedStderr();
        if (*c.message) {
            EXPECT_EQ(std::string(c.message) + input + "\n", messages);
        }
        if (!*c.sample) {
            EXPECT_EQ(input + ": No such file or directory\n", messages);
        }
        // The input, where there is one, has to be alone in the folder: a failed decode leaves no
        // partial picture behind.
        EXPECT_EQ(*c.sample ? std::set<std::string>{c.sample} : std::set<std::string>{}, kvtest::NamesIn(dir_));
        kvtest::RunCommand("rm -f " + kvtest::ShellQuote(dir_) + "/*");
    }
}

TEST_F(ThumbnailStepTest, PathThatBeginsWithADashIsAnOption) {
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"-colour.dng", "No files to process.\n"},            // -c takes no argument
        {"-q.dng", "Non-numeric argument to \"-q\"\n"},       // -q wants a number
        {"-Xcolour.dng", "Unknown option \"-X\".\n"},
        {"-ofile.dng", "No files to process.\n"},             // -o wants a text
    };
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // The name must be passed relative for its dash to come first, so the test works from inside
    // the scratch folder. The checks in the loop are non-fatal, which lets control reach the chdir
    // back before TearDown removes the folder.
    ASSERT_EQ(0, chdir(dir_.c_str()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Place("colour.dng", c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(KV_THUMB_NO_FILE, CreateThumb(c.name));
        EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
        EXPECT_EQ(std::set<std::string>{c.name}, kvtest::NamesIn(dir_)) << "nothing is written";
        unlink((dir_ + "/" + c.name).c_str());
    }
    ASSERT_EQ(0, chdir(cwd));
}

// The stem ends at the last dot of the last component. For ".temp/photo" a search over the whole
// path would find the folder's dot and put the picture outside it; for ".hidden" the dot comes
// first, so the stem is empty and ".thumb.ppm" remains.
TEST_F(ThumbnailStepTest, PictureIsNamedAfterTheLastComponentOnly) {
    // Each folder name stays below the usual limit of 255 bytes for one component, while two of
    // them make a path of more than 300 characters.
    const std::string longFolder(150, 'f');
    struct Case {
        std::string input;
        std::string picture;
    } cases[] = {
        {"photo.dng", "photo.thumb.ppm"},
        {"photo", "photo.thumb.ppm"},
        // A name without a dot in a dotted folder: the picture stays inside.
        {".temp/photo", ".temp/photo.thumb.ppm"},
        {"my.folder/photo.raw.dng", "my.folder/photo.raw.thumb.ppm"},
        {".hidden", ".thumb.ppm"},
        // A path far longer than 100 characters is the path decoded.
        {longFolder + "/" + longFolder + "/photo.dng", longFolder + "/" + longFolder + "/photo.thumb.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = Place("colour.dng", c.input);
        EXPECT_EQ(KV_THUMB_PPM, CreateThumb(input.c_str()));
        EXPECT_EQ(kvtest::ReadFileBytes(Reference("colour.dng")), kvtest::ReadFileBytes(dir_ + "/" + c.picture));
        // A plain asterisk skips names that begin with a dot. The second pattern takes ".temp",
        // ".hidden" and ".thumb.ppm" without matching "." or "..".
        kvtest::RunCommand("rm -rf " + kvtest::ShellQuote(dir_) + "/* " + kvtest::ShellQuote(dir_) + "/.[a-z]*");
        EXPECT_TRUE(kvtest::NamesIn(dir_).empty()) << "nothing was written outside the input's folder";
    }
}

TEST_F(ThumbnailStepTest, ReplacesAnEarlierPictureButNothingElse) {
    const std::string input = Place("colour.dng", "photo.dng");
    const std::string picture = dir_ + "/photo.thumb.ppm";
    const std::string outside = dir_ + "/outside.txt";

    // An earlier picture of that name is replaced.
    std::ofstream(picture) << "an earlier thumbnail, longer than nothing";
    EXPECT_EQ(KV_THUMB_PPM, CreateThumb(input.c_str()));
    EXPECT_EQ(kvtest::ReadFileBytes(Reference("colour.dng")), kvtest::ReadFileBytes(picture));

    struct Case {
        const char* what;
        std::string make;  // shell command that puts it at the picture's name
    } cases[] = {
        {"symbolic link", "ln -s " + outside + " " + picture},
        {"folder", "mkdir " + picture},
        {"fifo", "mkfifo " + picture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(outside) << "not to be touched";
        // Clears the name first, since the picture decoded above or the previous case's object
        // still occupies it. For a symbolic link, rm takes the link away and leaves its target.
        ASSERT_EQ(0, kvtest::RunCommand("rm -rf " + picture + " && " + c.make).exitStatus);
        testing::internal::CaptureStderr();
        // The call also has to return: a blocking open of a fifo for writing waits until a reader
        // appears, and here there is none.
        EXPECT_EQ(KV_THUMB_NONE, CreateThumb(input.c_str()));
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0u, messages.find(picture + ": ")) << messages;
        // Writing through the symbolic link would have changed this file.
        EXPECT_EQ("not to be touched", kvtest::ReadFileText(outside));
    }
}

// The picture gets the process's default permissions, and the step leaves
// the process environment as it found it: no time zone is put in (other
// threads read it), none is taken away.
TEST_F(ThumbnailStepTest, PictureHasTheDefaultPermissionsAndTheZoneIsUntouched) {
    const std::string input = Place("mono.dng", "photo.dng");
    const char* saved = std::getenv("TZ");
    // The value is copied because later setenv and unsetenv calls may invalidate the pointer from
    // getenv. From here on, saved just tells whether TZ was set at all.
    const std::string savedZone = saved ? saved : "";
    struct Case {
        mode_t mask;
        const char* zone;  // null: no TZ in the environment
    } cases[] = {{022, nullptr}, {077, "Pacific/Auckland"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        if (c.zone)
            setenv("TZ", c.zone, 1);
        else
            unsetenv("TZ");
        // The mask belongs to the whole process, so it is put back straight after the call.
        const mode_t old = umask(c.mask);
        EXPECT_EQ(KV_THUMB_PGM, CreateThumb(input.c_str()));
        umask(old);
        struct stat st;
        ASSERT_EQ(0, stat((dir_ + "/photo.thumb.pgm").c_str(), &st));
        // With mask 022 the picture gets 0666 & ~022 = 0644, with 077 it gets 0600.
        EXPECT_EQ(0666 & ~c.mask, st.st_mode & 0777);
        // The next case needs a newly created file, as rewriting an existing one would keep its
        // old permissions.
        unlink((dir_ + "/photo.thumb.pgm").c_str());
        if (c.zone) {
            ASSERT_NE(nullptr, std::getenv("TZ"));
            EXPECT_STREQ(c.zone, std::getenv("TZ"));
        } else {
            EXPECT_EQ(nullptr, std::getenv("TZ"));
        }
    }
    if (saved)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library read the restored TZ again, so that its own zone data agrees with the
    // environment for later tests.
    tzset();
}

TEST_F(ThumbnailStepTest, DecodesOnTheCallersThreadAlone) {
    const std::string input = Place("colour-large.dng", "large.dng");
    const int before = ThreadCount();
    EXPECT_EQ(KV_THUMB_PPM, CreateThumb(input.c_str()));
    // Threads still alive after the call, such as a pool of idle workers, would raise the count.
    EXPECT_EQ(before, ThreadCount()) << "the decoder started threads of its own";
}

}  // namespace
