// Loading the plug-ins, the bridge's shared helpers (diagnostics, kept texts,
// test seams) and the choice of plug-in for a volume.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <map>
#include <set>
#include <string>

#include "BridgeInternal.h"
#include "KVPlatform.h"

namespace kvbridge {

void Diagnostic(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("Enginebridge: ", stdout);
    std::vfprintf(stdout, format, args);
    std::fputc('\n', stdout);
    // Standard output to a pipe or file is fully buffered, so without the flush a diagnostic could
    // stay unseen until much later, or be lost in a crash.
    std::fflush(stdout);
    va_end(args);
}

namespace {

std::mutex g_internLock;

std::set<std::string>& InternPool() {
    // Never destroyed: pointers into it may be read while the process exits.
    static std::set<std::string>* pool = new std::set<std::string>();
    return *pool;
}

}  // namespace

// A std::set never moves its elements, and inserting an equal text yields the element already
// there, so the pointer stays valid however many texts follow. The lock covers the insertion,
// which may come from several threads.
const char* Intern(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_internLock);
    return InternPool().insert(text).first->c_str();
}

// The engine takes device paths as char* but never writes through them.
char* InternMutable(const std::string& text) { return const_cast<char*>(Intern(text)); }

// Looks the symbol up on each call and returns a copy. Both a missing symbol and a null answer
// give the four null members.
KVBridgeSeams TestSeams() {
    KVBridgeSeams none = {nullptr, nullptr, nullptr, nullptr};
    void* symbol = dlsym(RTLD_DEFAULT, KV_BRIDGE_TEST_SEAMS_SYMBOL);
    if (!symbol) return none;
    KVBridgeSeams* seams = reinterpret_cast<KVBridgeTestSeamsFn>(symbol)();
    return seams ? *seams : none;
}

// Kept on the heap and never deleted, so code still running during process exit can take it.
std::mutex& EngineLock() {
    static std::mutex* lock = new std::mutex();
    return *lock;
}

const char* PluginName(PluginId id) { return id == PluginId::Fat16 ? "Fat16Plugin" : "Fat32Plugin"; }

namespace {

// The bridge's own file: .../PlugIns/Enginebridge.bundle/Contents/MacOS/Enginebridge.
std::string OwnPlugInsFolder() {
    Dl_info info;
    // Asks for the file that contains this very function, which is the bridge's library and not
    // the host executable.
    if (dladdr(reinterpret_cast<void*>(&OwnPlugInsFolder), &info) == 0 || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    // Four cuts take off the file name, MacOS, Contents and Enginebridge.bundle in turn, leaving
    // ".../PlugIns". A path with too few slashes gives "", which LoadPlugin skips.
    for (int level = 0; level < 4; ++level) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return "";
        path.erase(slash);
    }
    return path;
}

std::string BundleExecutable(const std::string& plugInsFolder, const char* name) {
    return plugInsFolder + "/" + name + ".bundle/Contents/MacOS/" + name;
}

// The enum value indexes both arrays, so a further PluginId needs them enlarged.
void* LoadPlugin(PluginId id) {
    static std::mutex lock;
    static void* handles[2] = {nullptr, nullptr};
    static bool tried[2] = {false, false};
    std::lock_guard<std::mutex> guard(lock);
    int index = static_cast<int>(id);
    if (tried[index]) return handles[index];
    // Set before the attempt, so a failure is final too: later calls return null without searching
    // again or repeating the diagnostic.
    tried[index] = true;
    const char* name = PluginName(id);
    // Beside the bridge first; then in the main bundle.
    std::string candidates[2] = {OwnPlugInsFolder(), kvplatform::MainBundlePath() + "/Contents/PlugIns"};
    std::string errors;
    for (const std::string& folder : candidates) {
        if (folder.empty() || folder == "/Contents/PlugIns") continue;
        std::string path = BundleExecutable(folder, name);
        // RTLD_NOW makes an unresolved function fail here instead of in the middle of an
        // operation. RTLD_LOCAL keeps the symbols of one plug-in from being used to resolve those
        // of the other, as both export the same entry names.
        handles[index] = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handles[index]) return handles[index];
        const char* error = dlerror();
        errors += std::string(" [") + path + ": " + (error ? error : "not loadable") + "]";
    }
    Diagnostic("cannot load %s:%s", name, errors.c_str());
    return nullptr;
}

}  // namespace

void* PluginEntry(PluginId id, const char* name) {
    void* handle = LoadPlugin(id);
    if (!handle) return nullptr;
    void* entry = dlsym(handle, name);
    if (!entry) Diagnostic("%s does not export %s", PluginName(id), name);
    return entry;
}

void CloseSource(PluginId id) {
    if (auto deinit = PLUGIN_ENTRY(id, DeInitializePlugIn)) deinit();
}

namespace {

// The plug-ins' last answer per device (its path and the node's identity).
struct Choices {
    std::mutex lock;
    std::map<std::string, std::pair<int, PluginId>> byDevice;
};

Choices& TheChoices() {
    static Choices* choices = new Choices();
    return *choices;
}

std::string DeviceKey(const char* node) {
    const kvplatform::ProcessFsIdentity asProcess;  // the medium's node, as root
    struct stat st;
    if (stat(node, &st) != 0) return "";
    // The device and inode numbers keep an answer from passing to a different node that later
    // appears under the same path.
    return std::string(node) + "|" + std::to_string(st.st_rdev) + "|" + std::to_string(st.st_dev) + "|" +
           std::to_string(st.st_ino);
}

int Remember(const char* node, int result, PluginId chosen) {
    std::string key = DeviceKey(node);
    if (key.empty()) return result;
    Choices& choices = TheChoices();
    std::lock_guard<std::mutex> guard(choices.lock);
    choices.byDevice[key] = {result, chosen};
    return result;
}

}  // namespace

// On false, neither output is written. With a result of KV_ERR_NOT_THIS_FAT, `chosen` names no
// accepting plug-in.
bool LastChoice(const char* deviceNode, int& result, PluginId& chosen) {
    std::string key = DeviceKey(deviceNode);
    Choices& choices = TheChoices();
    std::lock_guard<std::mutex> guard(choices.lock);
    auto found = choices.byDevice.find(key);
    if (key.empty() || found == choices.byDevice.end()) return false;
    result = found->second.first;
    chosen = found->second.second;
    return true;
}

// Only a verdict on the boot sector is remembered. An open error or a missing plug-in is returned
// but leaves any earlier answer in place.
int ChoosePlugin(char* deviceNode, PluginId& chosen) {
    int result = ChoosePluginNow(deviceNode, chosen);
    return result == 0 || result == KV_ERR_NOT_THIS_FAT ? Remember(deviceNode, result, chosen) : result;
}

// An error does not end the search: if Fat32 fails with 13 and Fat16 accepts, the result is 0; if
// Fat16 rejects, it is 13. `chosen` is set only on 0.
int ChoosePluginNow(char* deviceNode, PluginId& chosen) {
    int firstError = 0;
    for (PluginId id : {PluginId::Fat32, PluginId::Fat16}) {
        auto init = PLUGIN_ENTRY(id, InitialisePlugInD);
        if (!init) {
            if (firstError == 0) firstError = kErrNoPlugin;
            continue;
        }
        int result = init(deviceNode, nullptr);
        // Closes after a failed initialise as well, and before the other plug-in opens the same
        // device.
        CloseSource(id);
        if (result == 0) {
            chosen = id;
            return 0;
        }
        if (result != KV_ERR_NOT_THIS_FAT && firstError == 0) firstError = result;
    }
    return firstError != 0 ? firstError : KV_ERR_NOT_THIS_FAT;
}

}  // namespace kvbridge
