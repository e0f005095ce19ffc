// The start of the privileged instance, tried as a local attacker would: a
// real second user (made for the test) leaves a Qt plug-in in a folder of
// theirs and names it on the command line or in Qt's variables, or kills
// the waiting parent and listens on its socket name from a process that
// adopts the root instance. A canary of root's (a file and a folder that
// only root may change) must stay as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFiles.h"
#include "SecondUser.h"

using kvtest::SecondUser;
using kvtest::ShellQuote;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch folder that the second user may pass through, with a canary of
// root's in it; removed with everything in it.
class StartFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!user.ok()) GTEST_SKIP() << "no second user: " << user.why();
        char tmpl[] = "/tmp/kv-root-start-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        scratch = tmpl;
        ASSERT_EQ(0, chmod(scratch.c_str(), 0755));
        canaryFolder = scratch + "/canary-folder";
        canaryFile = scratch + "/canary-file";
        ASSERT_EQ(0, mkdir(canaryFolder.c_str(), 0755));
        std::ofstream(canaryFolder + "/kept") << "root's\n";
        std::ofstream(canaryFile) << "root's only\n";
        ASSERT_EQ(0, chmod(canaryFile.c_str(), 0644));
        canaryBefore = Canary();
    }
    void TearDown() override {
        if (!scratch.empty()) {
            EXPECT_EQ(canaryBefore, Canary()) << "root's canary file or folder was changed";
            std::system(("rm -rf " + ShellQuote(scratch)).c_str());
        }
    }
    std::map<std::string, std::string> Canary() const {
        std::map<std::string, std::string> all = kvtest::TreeSnapshot(canaryFolder);
        for (const auto& entry : kvtest::TreeSnapshot(canaryFile)) all.insert(entry);
        return all;
    }

    SecondUser user;
    std::string scratch, canaryFolder, canaryFile;
    std::map<std::string, std::string> canaryBefore;
};

// Runs `argv` as root with exactly the environment `env`, as pkexec would
// run it for the user; waits up to `seconds`, then kills it. Its wait status.
int RunAsRoot(const std::vector<std::string>& argv, const std::vector<std::string>& env, int seconds) {
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        execve(args[0], args.data(), vars.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    setpgid(pid, pid);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);  // whatever it started (a relaunch) goes too
    return status;
}

}  // namespace

// The plug-in folder is the user's; the root instance must load nothing from
// it, whichever way it is named. The same plug-in loads into a Qt program
// the user starts (the control), so a case that loads nothing shows the
// start's doing.
TEST_F(StartFixture, TheRootInstanceLoadsNoQtPlugInTheCallerNames) {
    const std::string plugins = scratch + "/plug-ins";  // the user's folder
    ASSERT_EQ(0, mkdir(plugins.c_str(), 0755));
    ASSERT_EQ(0, chown(plugins.c_str(), user.uid(), user.gid()));
    ASSERT_EQ(0, user.Run("mkdir -p " + ShellQuote(plugins + "/platforms") + " && cp " + ShellQuote(KV_EVIL_PLUGIN) +
                          " " + ShellQuote(plugins + "/libkvevil.so") + " && cp " + ShellQuote(KV_EVIL_PLUGIN) + " " +
                          ShellQuote(plugins + "/platforms/libkvevil.so") + " && printf '%s\\n%s\\n' " +
                          ShellQuote(canaryFile) + " " + ShellQuote(canaryFolder) + " > " +
                          ShellQuote(plugins + "/targets")));
    const std::string ranAsUser = plugins + "/ran-as-" + std::to_string(user.uid());
    const std::string ranAsRoot = plugins + "/ran-as-0";

    user.Run(ShellQuote(KV_QT_PROBE) + " -platformpluginpath " + ShellQuote(plugins) + " -platform kvevil >/dev/null 2>&1");
    ASSERT_TRUE(kvtest::PathExists(ranAsUser)) << "the plug-in does not load even into the user's own Qt program";
    ASSERT_EQ(0, user.Run("rm -f " + ShellQuote(ranAsUser)));

    const std::string app = std::string(KV_APP_DIR) + "/Contents/MacOS/Kestrelvault";
    const std::vector<std::string> base = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=" + std::to_string(user.uid()),
        "KV_SETTINGS_FILE=" + scratch + "/settings.ini", "HOME=/root", "XDG_RUNTIME_DIR=" + scratch};
    const struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> env;
    } cases[] = {
        {"Qt's options before the marker",
         {"-platformpluginpath", plugins, "-platform", "kvevil", "-un", "rootKestrelvault"},
         {"QT_QPA_PLATFORM=offscreen"}},
        {"Qt's options before the marker alone", {"-platformpluginpath", plugins, "-platform", "kvevil", "rootKestrelvault"},
         {"QT_QPA_PLATFORM=offscreen"}},
        {"Qt's platform plug-in folder variable", {"-un", "rootKestrelvault"},
         {"QT_QPA_PLATFORM_PLUGIN_PATH=" + plugins, "QT_QPA_PLATFORM=kvevil"}},
        {"Qt's plug-in path variable", {"-un", "rootKestrelvault"},
         {"QT_PLUGIN_PATH=" + plugins, "QT_QPA_PLATFORM=kvevil"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {app};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::vector<std::string> env = base;
        env.insert(env.end(), c.env.begin(), c.env.end());
        RunAsRoot(argv, env, 30);
        EXPECT_FALSE(kvtest::PathExists(ranAsRoot)) << "the user's plug-in ran as root";
        EXPECT_FALSE(kvtest::PathExists(ranAsUser));
        std::remove(ranAsRoot.c_str());
        EXPECT_EQ(canaryBefore, Canary());
    }
}

// The waiting parent (the user's) is killed while the root instance runs,
// by the user, from a process that adopts orphans and listens on the
// socket name of its own pid. The root instance must end with the parent,
// and none of its requests may reach the adopter. It was started under the
// caller's umask 000 and runs under 022.
TEST_F(StartFixture, TheRootInstanceEndsWithItsParentAndAsksNoOneElse) {
    // The stand-in for pkexec: setuid root, for the user's group only.
    const std::string pkexec = scratch + "/pkexec-stand-in";
    ASSERT_EQ(0, std::system(("cp " + ShellQuote(KV_PKEXEC_STANDIN) + " " + ShellQuote(pkexec)).c_str()));
    ASSERT_EQ(0, chown(pkexec.c_str(), 0, user.gid()));
    ASSERT_EQ(0, chmod(pkexec.c_str(), 04750));
    if (user.Run(ShellQuote(pkexec) + " --check") != 0)
        GTEST_SKIP() << "a setuid program cannot become root in " << scratch << " (a nosuid mount?)";
    const std::string probeOut = scratch + "/probe.out", attackerLog = scratch + "/attacker.log";
    std::ofstream(probeOut).close();
    ASSERT_EQ(0, chmod(probeOut.c_str(), 0644));
    std::ofstream(attackerLog).close();
    ASSERT_EQ(0, chown(attackerLog.c_str(), user.uid(), user.gid()));

    const pid_t attacker = user.Start("umask 000; export KV_PROBE_OUT=" + ShellQuote(probeOut) +
                                      " KV_PROBE_PKEXEC=" + ShellQuote(pkexec) + "; exec " +
                                      ShellQuote(KV_START_ATTACKER) + " " + ShellQuote(attackerLog) + " " +
                                      ShellQuote(KV_START_PROBE));
    ASSERT_GT(attacker, 0);
    int status = 0;
    for (int i = 0; i < 400 && waitpid(attacker, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SecondUser::Stop(attacker);

    std::istringstream report(ReadText(probeOut));
    std::string word, mask;
    pid_t root = 0, rootParent = 0;
    report >> word >> root >> rootParent >> mask;
    const std::string log = ReadText(attackerLog);
    // Whatever happens below, the root instance does not outlive the test.
    const bool rootAlive = root > 0 && kill(root, 0) == 0;
    if (rootAlive) kill(root, SIGKILL);

    ASSERT_EQ("root", word) << "the root instance did not start: " << ReadText(probeOut);
    EXPECT_NE(std::string::npos, log.find("parent " + std::to_string(rootParent) + "\n"))
        << "the root instance's parent is not the waiting parent: " << log;
    EXPECT_EQ("022", mask) << "the root instance kept the caller's umask";
    EXPECT_EQ(std::string::npos, log.find("request from")) << "a request reached the adopter: " << log;
    EXPECT_FALSE(rootAlive) << "the root instance outlived its parent";
    EXPECT_NE(std::string::npos, log.find("reaped " + std::to_string(root) + " 9\n"))
        << "the root instance was not killed when its parent ended: " << log;
}
