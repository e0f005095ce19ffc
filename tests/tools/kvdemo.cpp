// The main job until the desktop application exists: loads both plug-ins
// the way the bridge does and drives them on a FAT image or device node
// (read-only): the plug-in that accepts it runs the normal scan and prints the
// deleted files it finds. Without an argument it makes a small sample image
// (one file kept, one deleted) first.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KVInterface.h"

namespace {

void* LoadPlugin(const std::string& pluginsDir, const char* name) {
    std::string path = pluginsDir + "/" + name + ".bundle/Contents/MacOS/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return handle;
}

// The progress messages of a scan are many; only these are printed.
bool Printed(const CStringA& message, const CStringA& code) {
    return message == KV_MSG_DISCONNECTED || (message == KV_MSG_PROGRESS && code != KV_PROGRESS_SPD);
}

void PrintRecords(const _FindFileStructs* records, ULONG32 count) {
    std::printf("  finished scan: %u record(s)\n", count);
    for (ULONG32 i = 0; i < count; ++i) {
        const _FindFileStructs& r = records[i];
        const struct tm& t = r.modified.Tm();
        std::printf("    %s%s  size %u  first cluster %llu  modified %04d-%02d-%02d %02d:%02d:%02d\n",
                    r.parentPath.c_str(), r.name.c_str(), r.size, static_cast<unsigned long long>(r.firstCluster),
                    t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    }
}

void PrintMessage(CStringA message, CStringA code, CStringA text, unsigned long long, unsigned char, CGoodTime,
                  _ULARGE_INTEGER, ULONG32 value, CStringA, CGoodTime, ULONG32, char*, CStringA, wchar_t*,
                  wchar_t*, wchar_t*, _FindFileStructs* records) {
    if (message == KV_MSG_FINISHED_SCAN) {
        PrintRecords(records, value);
        delete[] records;  // the receiver owns the array
        return;
    }
    if (Printed(message, code))
        std::printf("  message \"%s\" \"%s\" \"%s\" %u\n", message.c_str(), code.c_str(), text.c_str(), value);
}

// Makes the sample image in a new scratch folder; "" when it cannot.
std::string MakeSampleImage(std::string& folder) {
    char pattern[] = "/tmp/kestrelvault-sample.XXXXXX";
    if (!mkdtemp(pattern)) return std::string();
    folder = pattern;
    const std::string path = folder + "/sample.img";
    // Two texts written here (any text does), one of them then deleted.
    std::string command = "cd " + folder + " && mkfs.fat -F 16 -n SAMPLE -i 4b565331 -C sample.img 32768 >/dev/null"
                          " && export MTOOLS_SKIP_CHECK=1 && yes 'A line of the kept text.' | head -c 35149 >kept.txt"
                          " && yes 'A line of the deleted text.' | head -c 1499 >gone.txt"
                          " && mcopy -i sample.img kept.txt ::/GPL-3.TXT && mcopy -i sample.img gone.txt ::/BSD.TXT"
                          " && mdel -i sample.img ::/BSD.TXT";
    if (std::system(command.c_str()) != 0) return std::string();
    return path;
}

// Removes the sample's scratch folder when the demo made one.
void RemoveSample(const std::string& folder) {
    if (folder.empty()) return;
    for (const char* name : {"/sample.img", "/kept.txt", "/gone.txt"}) unlink((folder + name).c_str());
    rmdir(folder.c_str());
}

int RunDemo(std::string source);

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string source = argc > 1 ? argv[1] : MakeSampleImage(folder);
    if (source.empty()) {
        std::fprintf(stderr, "could not make the sample image (needs mkfs.fat and mcopy)\n");
        RemoveSample(folder);
        return 1;
    }
    const int status = RunDemo(source);
    RemoveSample(folder);
    return status;
}

namespace {

int RunDemo(std::string source) {
    std::string pluginsDir = KV_PLUGINS_DIR;
    std::printf("source: %s\n", source.c_str());
    int accepted = 0;
    for (const char* name : {"Fat32Plugin", "Fat16Plugin"}) {
        void* plugin = LoadPlugin(pluginsDir, name);
        if (!plugin) return 1;
        auto init = reinterpret_cast<InitialisePlugInDEntry*>(dlsym(plugin, "InitialisePlugInD"));
        auto deinit = reinterpret_cast<DeInitializePlugInEntry*>(dlsym(plugin, "DeInitializePlugIn"));
        auto scan = reinterpret_cast<ScanDriveEntry*>(dlsym(plugin, "ScanDrive"));
        std::printf("%s:\n", name);
        int result = init(&source[0], PrintMessage);
        std::printf("  InitialisePlugInD -> %d%s\n", result,
                    result == 0 ? " (accepted)" : result == 4 ? " (not this FAT kind)" : "");
        if (result == 0) {
            // The normal scan: the deleted files it finds, with "finished scan".
            int scanned = scan();
            std::printf("  ScanDrive -> %d\n", scanned);
        }
        deinit();
        if (result == 0) ++accepted;
    }
    return accepted > 0 ? 0 : 1;
}

}  // namespace
