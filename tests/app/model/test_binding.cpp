// The binding of the bridge: complete and incomplete bundles, a bundle that
// is missing or no shared object (each in a probe process, since a failed
// binding ends it), and the argument handling of the physical wrappers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "KVBridgeBinding.h"
#include "ModelTestSupport.h"

using namespace kvmodeltest;

namespace {

struct ProbeResult {
    std::string out;  // standard output: only the binding's lines
    std::string err;
    bool aborted = false;
    int exitCode = -1;
};

// Runs the probe with a main bundle holding `bridge` ("" none; "text" a file
// that is no shared object).
ProbeResult Probe(const std::string& bridge, const std::string& actions) {
    ScratchDir dir;
    const std::string app = dir.Path() + "/Kestrelvault.app";
    EXPECT_TRUE(MakeBundle(app, bridge == "text" ? "" : bridge));
    if (bridge == "text")
        WriteFile(app + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS/Enginebridge", "not an object\n");
    if (bridge.empty()) Run("rm -rf '" + app + "/Contents/PlugIns/Enginebridge.bundle'");
    ProbeResult result;
    const std::string errFile = dir.Path() + "/stderr";
    int status = 0;
    result.out = Run("KV_MAIN_BUNDLE='" + app + "' '" KV_BINDING_PROBE "' " + actions + " 2>'" + errFile +
                         "'; echo \" $?\"",
                     &status);
    // The shell reports the probe's status after the output.
    const size_t blank = result.out.rfind(' ');
    const int code = std::stoi(result.out.substr(blank + 1));
    result.out.erase(blank);
    result.aborted = code == 128 + SIGABRT;
    result.exitCode = code;
    result.err = ReadFile(errFile);
    return result;
}

TEST(Binding, ACompleteBundleBindsAndRuns) {
    const ProbeResult r = Probe(KV_FAKE_BRIDGE, "list drives quick normal sector pause bindtwice");
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("normal 0\n")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("bindtwice same\n")) << r.err;
}

TEST(Binding, ANeverCalledEntryMissingChangesNothing) {
    const ProbeResult r = Probe(KV_FAKE_BRIDGE_NOCANCEL, "list quick normal sector pause");
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_NE(std::string::npos, r.err.find("done\n"));
}

TEST(Binding, AMissingScanDriveStopsTheFirstNormalScanOnly) {
    const ProbeResult r = Probe(KV_FAKE_BRIDGE_NOSCANDRIVE, "list quick sector normal list");
    EXPECT_EQ("No definition for NormalScan", r.out);  // flushed before the abort, no line end
    EXPECT_TRUE(r.aborted) << r.exitCode;
    // (The shell may add its own "Aborted" line.)
    EXPECT_EQ(0u, r.err.rfind("list 0\nquick 0\nsector 0\n", 0)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("normal")) << r.err;
}

TEST(Binding, ABundleThatCannotBeLoadedStopsTheFirstCall) {
    for (const std::string bridge : {"", "text"}) {
        SCOPED_TRACE(bridge.empty() ? "no bundle" : "not a shared object");
        const ProbeResult r = Probe(bridge, "list");
        EXPECT_EQ("No definition for Enginebridge.bundle", r.out);
        EXPECT_TRUE(r.aborted) << r.exitCode;
        EXPECT_EQ(std::string::npos, r.err.find("list")) << r.err;
    }
}

TEST(Binding, ABundleWithoutTheEntriesStopsAtTheFirstWrapper) {
    const ProbeResult r = Probe(KV_EMPTY_BRIDGE, "drives");
    EXPECT_EQ("No definition for KV_PysicalRefreshVolume", r.out);
    EXPECT_TRUE(r.aborted);
}

TEST(Binding, DriveNumberFollowsTheFirstFourCharacters) {
    const struct {
        const char* name;
        int number;
    } cases[] = {{"disk0", 0}, {"disk2", 2}, {"disk10", 10}, {"disk", 0}, {"diskx", 0}, {"", 0},
                 {nullptr, 0}, {"disk7s1", 7}, {"disk99999999999999", 0}, {"sdb3", 0}};
    for (const auto& c : cases) EXPECT_EQ(c.number, DriveNumberFromBsdName(c.name)) << (c.name ? c.name : "null");
}

TEST(Binding, PhysicalWrappersPassTheNumberAndTheDevicePath) {
    Fake().Reset();
    PhysicalSectorScan("disk10", 512, 40000, nullptr, CStringA("Disk Image"), 0, 0);
    KV_RecoverDeletedPhysicalFiles("disk10", 1, 0, 512, CStringA("/save/1.jpg"), 0, 0, 77, 0, 4096);
    const std::string longName = "disk3" + std::string(300, '7');
    KV_RecoverDeletedPhysicalFiles(longName.c_str(), 1, 0, 512, CStringA("/save/2.jpg"), 0, 0, 1, 0, 1);
    const std::vector<FakeCall> calls = Fake().Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"10", "512", "40000", "Disk Image", "0", "0"}), calls[0].args);
    EXPECT_EQ((std::vector<std::string>{"/dev/disk10", "1", "10", "512", "/save/1.jpg", "0", "0", "77", "0", "4096"}),
              calls[1].args);
    EXPECT_EQ("/dev/" + longName, calls[2].args[0]);
}

}  // namespace
