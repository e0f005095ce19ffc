// The main job until the desktop application exists: loads both plug-ins
// the way the bridge does and drives them on a FAT image or device node
// (read-only). Without an argument it makes a small sample image first.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KVInterface.h"

namespace {

typedef int (*InitD)(char*, FileFoundCallback);
typedef int (*DeInit)();

void* LoadPlugin(const std::string& pluginsDir, const char* name) {
    std::string path = pluginsDir + "/" + name + ".bundle/Contents/MacOS/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return handle;
}

void PrintMessage(CStringA message, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
                  _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*,
                  wchar_t*, wchar_t*, _FindFileStructs*) {
    std::printf("  message \"%s\" \"%s\" \"%s\" %u\n", message.c_str(), code.c_str(), text.c_str(), value);
}

std::string MakeSampleImage() {
    std::string path = "/tmp/kestrelvault-sample.img";
    std::string command = "rm -f " + path + " && mkfs.fat -F 16 -n SAMPLE -i 4b565331 -C " + path +
                          " 32768 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + path +
                          " /usr/share/common-licenses/GPL-3 ::/GPL-3.TXT";
    if (std::system(command.c_str()) != 0) return std::string();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source = argc > 1 ? argv[1] : MakeSampleImage();
    if (source.empty()) {
        std::fprintf(stderr, "could not make the sample image (needs mkfs.fat and mcopy)\n");
        return 1;
    }
    std::string pluginsDir = KV_PLUGINS_DIR;
    std::printf("source: %s\n", source.c_str());
    int accepted = 0;
    for (const char* name : {"Fat32Plugin", "Fat16Plugin"}) {
        void* plugin = LoadPlugin(pluginsDir, name);
        if (!plugin) return 1;
        auto init = reinterpret_cast<InitD>(dlsym(plugin, "InitialisePlugInD"));
        auto deinit = reinterpret_cast<DeInit>(dlsym(plugin, "DeInitializePlugIn"));
        std::printf("%s:\n", name);
        int result = init(&source[0], PrintMessage);
        std::printf("  InitialisePlugInD -> %d%s\n", result,
                    result == 0 ? " (accepted)" : result == 4 ? " (not this FAT kind)" : "");
        deinit();
        if (result == 0) ++accepted;
    }
    return accepted > 0 ? 0 : 1;
}
