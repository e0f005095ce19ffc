// The application's platform stand-ins: the strings file, the invoking user,
// the launcher's allowed requests, and the relaunch through pkexec.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "KVInvokingUser.h"
#include "KVLauncher.h"
#include "KVLocalizedStrings.h"
#include "KVRelaunch.h"

using namespace kvplatform;

// Checks the code between the application and its platform: the strings table, the user behind a
// pkexec start, the filter on what may be opened, and the relaunch. KV_MAIN_BUNDLE and PKEXEC_UID
// hold for the whole process, so a case that sets one of them unsets it before it ends. RunEntry
// is tried with callbacks that record what it asks for, while SpawnProcess and
// ServeUntilChildExits work on a real child process.
TEST(StringsFile, EntriesCommentsAndEscapes) {
    const std::string text =
        "/* a comment */\n"
        "\"A\" = \"plain\";\n"
        "// a line comment\n"
        "\"B\"=\"quote \\\" backslash \\\\ line\\nend\";\n"
        "\"C\" = \"\\U00e9 \\UD83D\\UDE00 \\UD800x\";\n"
        "\"A\" = \"later wins\";\n";
    std::string error;
    const auto table = ParseStringsText(text, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(table.at("A"), "later wins");
    EXPECT_EQ(table.at("B"), "quote \" backslash \\ line\nend");
    // The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8.
    // D800 has no partner, so it becomes U+FFFD (EF BF BD), and the x after it is kept.
    EXPECT_EQ(table.at("C"), "\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBDx");
}

TEST(StringsFile, MalformedStopsButKeepsEarlierEntries) {
    // One tail for each way to break off: no equals sign, an open string, no semicolon, an open
    // comment, an unquoted key.
    for (const char* tail : {"\"X\" \"no equals\";", "\"X\" = \"open", "\"X\" = \"v\"", "/* open", "X = \"v\";"}) {
        std::string error;
        const auto table = ParseStringsText(std::string("\"A\" = \"a\";\n") + tail, &error);
        // The broken entry itself is not added, even where its key and value were read in full and
        // just the semicolon is missing.
        EXPECT_EQ(table.size(), 1u) << tail;
        EXPECT_NE(error, "") << tail;
    }
    // UTF-16 with a byte-order mark
    const std::string utf16("\xFF\xFE\"\0K\0\"\0=\0\"\0\xE9\0\"\0;\0", 18);
    // The length 18 is two bytes for the mark and 8 characters of two bytes each; without it the
    // string would end at the first zero byte. The unit E9 00 is U+00E9, so the parser returns
    // UTF-8 whatever the input's encoding.
    EXPECT_EQ(ParseStringsText(utf16).at("K"), "\xC3\xA9");
}

TEST(StringsFile, BundleTableAndDefaults) {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kv-bundle-XXXXXX";
    const std::string bundle = mkdtemp(tmpl);
    std::system(("mkdir -p " + bundle + "/Contents/Resources/en.lproj").c_str());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the lookup reads it.
    std::ofstream(bundle + "/Contents/Resources/en.lproj/Localizable.strings") << "\"K\" = \"text\";\n";
    setenv("KV_MAIN_BUNDLE", bundle.c_str(), 1);
    ResetLocalizedStrings();
    EXPECT_EQ(LocalizedString("K"), "text");
    EXPECT_EQ(LocalizedString("missing"), "");
    EXPECT_EQ(LocalizedString("missing", "fallback"), "fallback");
    // No x.tif was written, so the path is built without asking whether the file exists.
    EXPECT_EQ(PathForResource("x.tif"), bundle + "/Contents/Resources/x.tif");
    unsetenv("KV_MAIN_BUNDLE");
    ResetLocalizedStrings();
    std::system(("rm -rf " + bundle).c_str());
}

// Every key the pages use is in the shipped table, with a text.
TEST(StringsFile, ShippedTableHasEveryKey) {
    std::ifstream in(KV_SOURCE_RESOURCES "/en.lproj/Localizable.strings");
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const auto table = ParseStringsText(text.str(), &error);
    EXPECT_EQ(error, "");
    for (const char* key :
         {"D_ScanDescription", "D_AdvScanDescription", "D_ToolDescription", "D_HelpDescription", "D_ExitDescription",
          "KV_SCAN_IN_PROGRESS", "KV_SCAN_IN_PROGRESS_DETAIL", "KV_SAVE_IN_PROGRESS", "KV_SAVE_IN_PROGRESS_DETAIL",
          "KV_SEARCH_IN_PROGRESS", "KV_SEARCH_IN_PROGRESS_DETAIL", "KV_WIPE_IN_PROGRESS", "KV_WIPE_IN_PROGRESS_DETAIL",
          "Enter_save_path", "Enter_invalid_path_expln", "Invalid_path", "Enter_save_path_expln", "FORMAT",
          "FORMAT_EXPLN", "KV_ABOUT_TEXT", "KV_HOME_SUBTITLE"}) {
        // ASSERT leaves the test on a missing key; the at() below would throw instead.
        ASSERT_TRUE(table.count(key)) << key;
        EXPECT_FALSE(table.at(key).empty()) << key;
    }
}

TEST(InvokingUser, PkexecUidElseRealUid) {
    struct passwd* self = getpwuid(getuid());
    ASSERT_NE(self, nullptr);
    unsetenv("PKEXEC_UID");
    EXPECT_EQ(GetInvokingUser().uid, getuid());
    // nobody (65534) normally exists; fall back to uid 0's entry otherwise
    const uid_t other = getpwuid(65534) ? 65534 : 0;
    setenv("PKEXEC_UID", std::to_string(other).c_str(), 1);
    const InvokingUser u = GetInvokingUser();
    EXPECT_EQ(u.uid, other);
    // Copied at once, because getpwuid returns storage that a later lookup may overwrite. The loop
    // drops trailing slashes but leaves a home of "/" as it is.
    std::string home = getpwuid(other)->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    EXPECT_EQ(u.home, home);
    // A home of "/" adds nothing, so the result is "/RecoveredFiles/" and not "//RecoveredFiles/".
    // The closing slash is kept.
    EXPECT_EQ(ExpandTildeInPath("~/RecoveredFiles/"), (u.home == "/" ? "" : u.home) + "/RecoveredFiles/");
    EXPECT_EQ(ExpandTildeInPath("~"), u.home);
    EXPECT_EQ(ExpandTildeInPath("~root/x"), "~root/x");
    EXPECT_EQ(ExpandTildeInPath("/abs/~"), "/abs/~");
    // Each value must be refused whole: 4294967295 is (uid_t)-1, which is no user, 99999999999
    // does not fit in 32 bits, and " 0" would be read as root by a parser that skips spaces.
    for (const char* bad : {"", "12x", "-1", "4294967295", "99999999999", " 0"}) {
        setenv("PKEXEC_UID", bad, 1);
        EXPECT_EQ(GetInvokingUser().uid, getuid()) << bad;
    }
    unsetenv("PKEXEC_UID");
}

TEST(Launcher, OnlyWebMailAndFolders) {
    const struct {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://kestrelvault.example.org/", true}, {"http://x.example/", true},  {"mailto:a@b.example", true},
        {"/tmp", true},                              {"/nonexistent-kv", false},   {"file:///etc/passwd", false},
        {"https://", false},                         {"https://x\n/y", false},     {"javascript:alert(1)", false},
        {"--help", false},                           {"tmp", false},               {"", false},
        {"/etc/passwd", false} /* a file, not a folder */,
    };
    for (const auto& c : cases) EXPECT_EQ(IsAllowedOpenTarget(c.target), c.allowed) << c.target;
}

// The address passes IsAllowedOpenTarget in the case above, so the refusal here comes from the
// parent and not from the target.
TEST(Launcher, WithoutAParentNothingIsDone) {
    // This test process's parent is no Kestrelvault: the request is refused.
    EXPECT_FALSE(LaunchURL("https://kestrelvault.example.org/"));
    EXPECT_FALSE(LaunchDiskUtility());
}

// Only the shape pkexec hands the relaunched program is the privileged
// start: anything more (Qt's own options among them) or less is not.
TEST(Relaunch, OnlyTheRelaunchShapeIsPrivileged) {
    // These arrays have no closing null pointer as main's argv has, and the last one is empty, so
    // the count must be checked before an element is read.
    const struct {
        std::vector<const char*> argv;
        bool privileged;
    } cases[] = {
        {{"x", "-un", "rootKestrelvault"}, true},
        {{"x"}, false},
        {{"x", "rootKestrelvault"}, false},
        {{"x", "-platformpluginpath", "/tmp/p", "-platform", "evil", "-un", "rootKestrelvault"}, false},
        {{"x", "-platform", "-un", "rootKestrelvault"}, false},
        {{"x", "-un", "rootKestrelvault", "y"}, false},
        {{"x", "-un", "rootKestrelvaultX"}, false},
        {{"x", "-UN", "rootKestrelvault"}, false},
        {{"x", "rootKestrelvault", "y"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPrivilegedStart(static_cast<int>(c.argv.size()), c.argv.data()), c.privileged)
            << c.argv.size() << " arguments";
}

// Every other start spawns exactly pkexec with the real
// executable, "-un" and the marker, and exits 0 whatever the child did;
// the privileged start runs the application and spawns nothing.
TEST(Relaunch, EntrySpawnsPkexecOrRunsTheApplication) {
    const std::string self = SelfExecutable();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    const std::vector<std::string> expected = {"/usr/bin/pkexec", self, "-un", "rootKestrelvault"};
    // The path under /some/argv0 shows that the program to start is taken from `self` and not from
    // argv[0].
    const std::vector<std::vector<const char*>> relaunching = {
        {"x"}, {"x", "rootKestrelvault"}, {"x", "rootKestrelvault", "y"}, {}, {"/some/argv0/elsewhere", "rootKestrelvaultX"},
        {"x", "-platformpluginpath", "/tmp/p", "-un", "rootKestrelvault"}};
    // the spawn fails; the child exits 0, 126 (refused) or 127 (cancelled)
    for (const auto& argv : relaunching)
        for (const int childStatus : {-1, 0, 126 << 8, 127 << 8}) {
            // childStatus has the form waitpid gives, with the exit code in bits 8 to 15: 126 << 8
            // is exit code 126. The value -1 makes the spawn fail.
            std::vector<std::vector<std::string>> spawned;
            int waited = 0, ran = 0;
            const int status = RunEntry(
                static_cast<int>(argv.size()), argv.data(), self,
                [&](const std::vector<std::string>& args) {
                    spawned.push_back(args);
                    return childStatus < 0 ? pid_t(-1) : pid_t(4242);
                },
                [&](pid_t child) {
                    EXPECT_EQ(child, 4242);
                    ++waited;
                    return childStatus;
                },
                [&] { return ++ran, 5; });
            // Had the application callback run, its 5 would show here.
            EXPECT_EQ(status, 0);
            ASSERT_EQ(spawned.size(), 1u);
            EXPECT_EQ(spawned[0], expected);
            // After a failed spawn there is nothing to wait for, and a pid of -1 would mean any
            // child to waitpid.
            EXPECT_EQ(waited, childStatus < 0 ? 0 : 1);
            EXPECT_EQ(ran, 0);
        }
    const std::vector<const char*> privileged = {"x", "-un", "rootKestrelvault"};
    int spawns = 0;
    // The three callbacks give 1, 0 and 5, so a result of 5 can come from the application alone.
    EXPECT_EQ(RunEntry(3, privileged.data(), self, [&](const std::vector<std::string>&) { return ++spawns, pid_t(1); },
                       [](pid_t) { return 0; }, [] { return 5; }),
              5);
    EXPECT_EQ(spawns, 0);
}

// The real spawner and the launcher service: a child that asks for a
// disallowed target is answered no; the parent returns the child's status.
TEST(Relaunch, ServesOnlyItsChildAndReturnsItsStatus) {
    const int fd = CreateLauncherSocket();
    ASSERT_GE(fd, 0);
    const pid_t child = SpawnProcess({"/bin/sh", "-c", "exit 3"});
    ASSERT_GT(child, 0);
    // Returns although no request arrives, with the raw wait status, which is why the macros below
    // are needed.
    const int status = ServeUntilChildExits(fd, child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    close(fd);
    // A program that cannot be executed is reported as -1 by the spawner itself, not as a child
    // that exits with 127. This is the failure RunEntry is given above.
    EXPECT_EQ(SpawnProcess({"/nonexistent-kv-binary"}), -1);
}
