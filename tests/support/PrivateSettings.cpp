// Linked into every application test program: before main, the program gets
// a scratch folder of its own for everything the application and Qt keep per
// user (the user defaults file, whose stored save location is a folder in
// it, Qt's own settings such as the file dialog's history, caches), so that no test reads or writes the settings of the user
// who runs the tests, whatever the environment it was started with. A test
// that names its own settings file (setenv of KV_SETTINGS_FILE in its
// fixture) replaces the one given here. The folder is removed when the
// program ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

class PrivateSettings {
public:
    PrivateSettings() {
        // A program that a test program starts (a probe that aborts on
        // purpose, say) shares its parent's folder, which the parent removes.
        if (const char* inherited = std::getenv("KV_TEST_SETTINGS_FOLDER"); inherited && *inherited) {
            folder_ = inherited;
        } else {
            const char* base = std::getenv("TMPDIR");
            std::string pattern = std::string(base && *base ? base : "/tmp") + "/kv-test-settings-XXXXXX";
            if (!mkdtemp(&pattern[0])) std::abort();  // no test may fall back to the real settings
            folder_ = pattern;
            owner_ = getpid();
            Set("KV_TEST_SETTINGS_FOLDER", folder_);
            // The save location proposed to a test that stores none of its
            // own lies in the folder too, not in the user's home.
            std::ofstream(folder_ + "/Kestrelvault.conf") << "[General]\nsaveLocation=" << folder_ << "/RecoveredFiles\n";
        }
        Set("KV_SETTINGS_FILE", folder_ + "/Kestrelvault.conf");
        Set("XDG_CONFIG_HOME", folder_ + "/config");
        Set("XDG_CACHE_HOME", folder_ + "/cache");
        Set("XDG_DATA_HOME", folder_ + "/data");
        // Qt's runtime folder must be the user's own, mode 0700; without one
        // it makes /tmp/runtime-<user>.
        const std::string runtime = folder_ + "/runtime";
        if (mkdir(runtime.c_str(), 0700) == 0) Set("XDG_RUNTIME_DIR", runtime);
    }
    ~PrivateSettings() {
        if (getpid() != owner_) return;  // a child that ends leaves the folder to its parent
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

private:
    static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    std::string folder_;
    pid_t owner_ = 0;
};

const PrivateSettings gPrivateSettings;

}  // namespace
