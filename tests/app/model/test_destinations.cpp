// Destinations built from a medium's names: sanitising, confinement,
// symbolic links on the way (planted before, or swapped in after the folder
// was reached), unique names and the preview folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KVDestinations.h"
#include "ModelTestSupport.h"

using namespace kvmodeltest;
using kvdest::BuildDestination;

namespace {

TEST(Destinations, SanitisesEachComponent) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"PHOTO.JPG", "PHOTO.JPG"}, {"", "_"},          {".", "_."},
        {"..", "_.."},              {"...", "..."},     {"a/b", "a_b"},
        {std::string("a\0b", 3), "a_b"}, {"\x01x\x1f\x7f", "_x__"}, {"a\\b", "a\\b"},
        {"\xD0\xAE\xD0\xAE\xD0\xAFx", "\xD0\xAE\xD0\xAE\xD0\xAFx"},  // a Cyrillic name stays one name
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, kvdest::SanitizeComponent(c.in)) << c.in;
}

TEST(Destinations, SplitsAMediumPathIntoSafeComponents) {
    using V = std::vector<std::string>;
    EXPECT_EQ((V{"DCIM", "100"}), kvdest::SanitizedComponents("/DCIM/100/"));
    EXPECT_EQ((V{"_..", "x"}), kvdest::SanitizedComponents("../x"));
    EXPECT_EQ((V{"a", "_..", "_..", "b"}), kvdest::SanitizedComponents("a/../../b"));
    EXPECT_EQ((V{"_.", "c"}), kvdest::SanitizedComponents("/./c"));
    EXPECT_EQ(V{}, kvdest::SanitizedComponents(""));
    EXPECT_EQ(V{}, kvdest::SanitizedComponents("//"));
}

TEST(Destinations, InsideMeansWholeComponentsBelow) {
    EXPECT_TRUE(kvdest::IsInsideFolder("/save", "/save"));
    EXPECT_TRUE(kvdest::IsInsideFolder("/save/", "/save/a/b"));
    EXPECT_TRUE(kvdest::IsInsideFolder("/", "/a"));
    EXPECT_FALSE(kvdest::IsInsideFolder("/save", "/save2/a"));
    EXPECT_FALSE(kvdest::IsInsideFolder("/save", "/save/../etc"));
    EXPECT_FALSE(kvdest::IsInsideFolder("/save", "/"));
    EXPECT_FALSE(kvdest::IsInsideFolder("", "/a"));
}

TEST(Destinations, BuildsFoldersBelowTheSaveFolderOnly) {
    ScratchDir dir;
    const std::string save = dir.Path() + "/save";
    const kvdest::Destination d = BuildDestination(save, "/DCIM/100/", "IMG.JPG", true);
    EXPECT_EQ(save + "/DCIM/100/IMG.JPG", d.path);
    struct stat st;
    ASSERT_EQ(0, stat((save + "/DCIM/100").c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Root files land directly in the save folder.
    EXPECT_EQ(save + "/A.TXT", BuildDestination(save, "/", "A.TXT", true).path);
    EXPECT_EQ(save + "/A.TXT", BuildDestination(save, "", "A.TXT", false).path);
    // Without creating, nothing is made.
    EXPECT_EQ(save + "/missing/A.TXT", BuildDestination(save, "/missing/", "A.TXT", false).path);
    EXPECT_FALSE(Exists(save + "/missing"));
    // A folder outside the root, or a path climbing out, is refused.
    EXPECT_FALSE(kvdest::CreateFolderInside(save, dir.Path() + "/elsewhere"));
    EXPECT_FALSE(kvdest::CreateFolderInside(save, save + "/../elsewhere"));
    EXPECT_FALSE(Exists(dir.Path() + "/elsewhere"));
}

TEST(Destinations, RefusesSymbolicLinksOnTheWay) {
    ScratchDir dir;
    const std::string save = dir.Path() + "/save";
    const std::string outside = dir.Path() + "/outside";
    ASSERT_EQ(0, mkdir(save.c_str(), 0755));
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    ASSERT_EQ(0, symlink(outside.c_str(), (save + "/DCIM").c_str()));
    EXPECT_EQ("", BuildDestination(save, "/DCIM/100/", "x", true).path);
    EXPECT_EQ("", BuildDestination(save, "/DCIM/", "x", true).path);
    EXPECT_FALSE(Exists(outside + "/100"));
    // A link at the file's own name counts as taken: the name moves on.
    ASSERT_EQ(0, symlink((outside + "/target").c_str(), (save + "/x").c_str()));
    EXPECT_EQ(save + "/x (2)", BuildDestination(save, "", "x", false).path);
}

TEST(Destinations, AFileInAFoldersPlaceKeepsItAndTheFolderMovesOn) {
    ScratchDir dir;
    const std::string save = dir.Path() + "/save";
    // A found file named "docs" was saved first; then files of the folder /docs/.
    const std::string file = BuildDestination(save, "/", "docs", true).path;
    ASSERT_TRUE(WriteFile(file, "file"));
    EXPECT_EQ(save + "/docs (2)/a", BuildDestination(save, "/docs/", "a", true).path);
    EXPECT_EQ(save + "/docs (2)/deep/b", BuildDestination(save, "/docs/deep/", "b", true).path);
    EXPECT_EQ("file", ReadFile(file));
}

TEST(Destinations, AnExistingNameGetsANumberBeforeTheExtension) {
    ScratchDir dir;
    const std::string f = dir.Path();
    const struct {
        const char* name;
        const char* second;
    } cases[] = {{"a.txt", "a (2).txt"}, {"noext", "noext (2)"}, {".profile", ".profile (2)"},
                 {"a.tar.gz", "a.tar (2).gz"}, {"~EADME.TXT", "~EADME (2).TXT"}};
    for (const auto& c : cases) {
        EXPECT_EQ(f + "/" + c.name, kvdest::UniqueDestination(f, c.name));
        ASSERT_TRUE(WriteFile(f + "/" + c.name, "1"));
        EXPECT_EQ(f + "/" + c.second, kvdest::UniqueDestination(f, c.name));
    }
    ASSERT_TRUE(WriteFile(f + "/a (2).txt", "2"));
    EXPECT_EQ(f + "/a (3).txt", kvdest::UniqueDestination(f, "a.txt"));
}

const std::string kZhe = "\xD0\x96";      // Cyrillic capital Zhe, 2 bytes
const std::string kHan = "\xE6\xBC\xA2";  // a CJK ideograph, 3 bytes

// Names from the medium longer than the 255 bytes a Linux name holds are
// shortened on a character boundary, keep a short extension and still take
// their numbers; each file can then be made, and holds its own bytes.
TEST(Destinations, ALongNameIsShortenedToFitAndKeepsItsExtensionAndNumber) {
    ScratchDir dir;
    const std::string f = dir.Path();
    ASSERT_EQ(255u, kvdest::NameLimit(f)) << "the scratch folder's file system has another limit";
    const struct {
        std::string name, first, second;
    } cases[] = {
        // 300 bytes of Cyrillic: 255 would split a character, 254 remain.
        {Repeat(kZhe, 150), Repeat(kZhe, 127), Repeat(kZhe, 125) + " (2)"},
        // 765 bytes (255 ideographs, the longest FAT name): 85 of them.
        {Repeat(kHan, 255), Repeat(kHan, 85), Repeat(kHan, 83) + " (2)"},
        // The longest FAT name with an extension (757 bytes): the stem gives way.
        {Repeat(kHan, 251) + ".txt", Repeat(kHan, 83) + ".txt", Repeat(kHan, 82) + " (2).txt"},
        // Exactly 255 bytes: unchanged; its number makes the stem give way.
        {Repeat(kZhe, 125) + "A.txt", Repeat(kZhe, 125) + "A.txt", Repeat(kZhe, 123) + " (2).txt"},
        // An extension longer than 16 bytes is cut with the rest of the name.
        {"a." + Repeat("x", 300), "a." + Repeat("x", 253), "a." + Repeat("x", 249) + " (2)"},
        {Repeat("y", 250) + "." + Repeat("e", 17), Repeat("y", 250) + ".eeee", Repeat("y", 250) + ". (2)"},
        // Bytes that are no UTF-8 are cut where they are.
        {Repeat("\xFF", 300), Repeat("\xFF", 255), Repeat("\xFF", 251) + " (2)"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string folder = f + "/" + std::to_string(index++);
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        const std::string first = kvdest::UniqueDestination(folder, c.name);
        EXPECT_EQ(folder + "/" + c.first, first);
        ASSERT_TRUE(WriteFile(first, "first"));
        const std::string second = kvdest::UniqueDestination(folder, c.name);
        EXPECT_EQ(folder + "/" + c.second, second);
        ASSERT_TRUE(WriteFile(second, "second"));
        EXPECT_EQ("first", ReadFile(first));
        EXPECT_EQ("second", ReadFile(second));
    }
}

// Two long names that differ only past the cut are both saved, each with its
// own bytes, through the destination a found file gets.
TEST(Destinations, TwoLongNamesThatShortenAlikeAreBothKept) {
    ScratchDir dir;
    const std::string save = dir.Path() + "/save";
    const std::string a = Repeat(kZhe, 140) + "1.txt", b = Repeat(kZhe, 140) + "2.txt";
    const std::string first = BuildDestination(save, "/", a, true).path;
    ASSERT_TRUE(WriteFile(first, "one"));
    const std::string second = BuildDestination(save, "/", b, true).path;
    ASSERT_TRUE(WriteFile(second, "two"));
    EXPECT_EQ(save + "/" + Repeat(kZhe, 125) + ".txt", first);
    EXPECT_EQ(save + "/" + Repeat(kZhe, 123) + " (2).txt", second);
    EXPECT_EQ("one", ReadFile(first));
    EXPECT_EQ("two", ReadFile(second));
}

// A folder component from the medium is fitted like a name (no extension:
// its number goes last), also when a found file holds its shortened place.
TEST(Destinations, ALongFolderComponentIsShortenedToFit) {
    ScratchDir dir;
    const std::string save = dir.Path() + "/save";
    const std::string folder = Repeat(kZhe, 150) + ".d";
    const kvdest::Destination d = BuildDestination(save, "/" + folder + "/", "a.txt", true);
    EXPECT_EQ(save + "/" + Repeat(kZhe, 127), d.folder);
    EXPECT_EQ(d.folder + "/a.txt", d.path);
    ASSERT_TRUE(WriteFile(d.path, "a"));
    // Without creating, the same shortened path is named.
    EXPECT_EQ(d.folder + "/b", BuildDestination(save, "/" + folder + "/", "b", false).path);
    // A found file in the shortened folder's place keeps it.
    const std::string other = dir.Path() + "/other";
    ASSERT_TRUE(WriteFile(BuildDestination(other, "/", Repeat(kZhe, 127), true).path, "file"));
    EXPECT_EQ(other + "/" + Repeat(kZhe, 125) + " (2)/c",
              BuildDestination(other, "/" + Repeat(kZhe, 200) + "/", "c", true).path);
}

// The limit is the folder's file system's; names that fit are never touched.
TEST(Destinations, NumberedNamesStayWithinTheGivenLimit) {
    EXPECT_EQ("abcdefgh.txt", kvdest::NumberedName("abcdefgh.txt", 1, true, 12));
    EXPECT_EQ("abcd (2).txt", kvdest::NumberedName("abcdefgh.txt", 2, true, 12));
    EXPECT_EQ("abcdefgh (2)", kvdest::NumberedName("abcdefgh.txt", 2, false, 12));
    EXPECT_EQ("", kvdest::NumberedName(".profile", 1, true, 1));
    EXPECT_EQ("", kvdest::NumberedName("abcdefgh.txt", 100, true, 6));
}

// A folder on the way swapped for a link after the destination was built
// (and after the preview folder was reached): the file is still made in the
// folder that was reached, never where the link points.
TEST(Destinations, AFolderSwappedForALinkAfterwardsLeadsNowhere) {
    ScratchDir dir;
    const std::string save = dir.Path() + "/save";
    const std::string elsewhere = dir.Path() + "/elsewhere";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
    const kvdest::Destination saved = BuildDestination(save, "/DCIM/100/", "IMG.JPG", true);
    const kvdest::Destination previewed = kvdest::PreviewDestination(save, "NOTE.TXT");
    ASSERT_EQ(save + "/DCIM/100/IMG.JPG", saved.path);
    ASSERT_EQ(save + "/.temp/NOTE.TXT", previewed.path);
    for (const std::string& folder : {save + "/DCIM", save + "/.temp"}) {
        ASSERT_EQ(0, rename(folder.c_str(), (folder + ".moved").c_str()));
        ASSERT_EQ(0, symlink(elsewhere.c_str(), folder.c_str()));
    }
    ASSERT_EQ(0, mkdir((elsewhere + "/100").c_str(), 0755));
    for (const kvdest::Destination* d : {&saved, &previewed}) {
        const int fd = open(d->CreatePath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
        ASSERT_GE(fd, 0) << d->CreatePath();
        close(fd);
    }
    EXPECT_TRUE(Exists(save + "/DCIM.moved/100/IMG.JPG"));
    EXPECT_TRUE(Exists(save + "/.temp.moved/NOTE.TXT"));
    EXPECT_FALSE(Exists(elsewhere + "/100/IMG.JPG"));
    EXPECT_FALSE(Exists(elsewhere + "/NOTE.TXT"));
}

TEST(Destinations, ThePreviewFolderIsPrivate) {
    ScratchDir dir;
    const std::string save = dir.Path() + "/save";
    EXPECT_EQ(save + "/.temp", kvdest::PreviewFolder(save));
    struct stat st;
    ASSERT_EQ(0, lstat((save + "/.temp").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, chmod((save + "/.temp").c_str(), 0777));
    EXPECT_EQ(save + "/.temp", kvdest::PreviewFolder(save));
    ASSERT_EQ(0, lstat((save + "/.temp").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // A link in its place is refused.
    const std::string other = dir.Path() + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    ASSERT_EQ(0, symlink(other.c_str(), (other + "/.temp").c_str()));
    EXPECT_EQ("", kvdest::PreviewFolder(other));
}

}  // namespace
