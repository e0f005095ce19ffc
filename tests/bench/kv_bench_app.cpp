// Benchmark driver of the application model (run by app_bench.sh, not by
// CTest).
//
//   kv_bench_app flood <fake bridge> [steps]
//       a fake bridge's sector scan sends `steps` (10^7) step messages from
//       its worker while the main thread runs its event loop; prints the
//       seconds, the final indicator value and position text, the most
//       updates queued per field at any moment, the updates delivered, and
//       the peak memory above idle (KiB)
//   kv_bench_app plugin <plug-in file> <device>
//       the plug-in's own sector scan of <device> with a callback that only
//       counts; prints: seconds steps hits
//   kv_bench_app bridge <mount path>
//       the bridge's sector scan of the mounted volume with a callback that
//       only counts; prints: seconds steps - (with KV_BENCH_KINDS set, the
//       number of messages of each identifier follows on standard error)
//   kv_bench_app app <mount path>
//       the sector scan of the mounted volume through the data handler, the
//       bridge and the plug-in, the messages shown on a running main loop;
//       prints: seconds steps hits
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "FakeBridgeControl.h"
#include "KVDataHandler.h"
#include "KVInterface.h"

namespace {

// VmHWM or VmRSS of this process, in KiB.
long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Runs `work` on a worker while this thread runs its event loop (sleeping
// when it has nothing to do, as the application's does).
double RunWithLoop(const std::function<void()>& work) {
    QEventLoop loop;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The coalesced updates deliver the last state within their interval.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return seconds;
}

struct Page {
    KVProgressIndicator indicator;
    KVTextField found, position, item, timeLeft;
    long delivered = 0;
    Page() {
        QObject::connect(&indicator, &KVProgressIndicator::changed, [this] { ++delivered; });
        for (KVTextField* f : {&found, &position, &item, &timeLeft})
            QObject::connect(f, &KVTextField::textChanged, [this] { ++delivered; });
    }
};

int Flood(const char* fakeBridge, long steps) {
    char tmpl[] = "/tmp/kvbenchapp.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string app = std::string(tmpl) + "/Kestrelvault.app";
    const std::string folder = app + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS";
    if (std::system(("mkdir -p '" + folder + "' && cp '" + fakeBridge + "' '" + folder + "/Enginebridge'").c_str()) != 0)
        return 1;
    setenv("KV_MAIN_BUNDLE", app.c_str(), 1);
    void* handle = dlopen((folder + "/Enginebridge").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto control = handle ? reinterpret_cast<FakeBridgeControlFn>(dlsym(handle, FAKE_BRIDGE_CONTROL_SYMBOL)) : nullptr;
    if (!control) return 1;

    KVDataHandler handler;
    Page page;
    handler.setTheSelectedVolume("/media/FLOOD");
    handler.setTypeOfScanTo(ScanTypeSector);
    std::atomic<int> mostQueued{0};
    control()->handler = [&](const FakeCall& call) -> intptr_t {
        call.callback({KV_MSG_SECTOR_SCAN_SET_RANGE, int32_t(steps), ""}, nullptr);
        int most = 0;
        for (long i = 0; i < steps; ++i) {
            call.callback({KV_MSG_SECTOR_SCAN_SET_STEP, 1, ""}, nullptr);
            const int queued = std::max(page.indicator.queuedUpdates(), page.position.queuedUpdates());
            if (queued > most) most = queued;
        }
        mostQueued = most;
        call.callback({KV_MSG_FINISHED_ADV_SCAN, 0, ""}, nullptr);
        return 0;
    };
    // Idle: everything set up, the event loop warm.
    QCoreApplication::processEvents();
    const long idle = StatusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the present size
    const double seconds = RunWithLoop([&] { handler.performScan(&page.indicator, &page.found, &page.position,
                                                                 &page.item, &page.timeLeft); });
    const long peak = StatusKiB("VmHWM");
    handler.invalidatetimer();
    std::printf("seconds %.3f\nfinal value %.0f (of %ld)\nposition text %s\ncurrent %d\n"
                "most queued per field %d\nupdates delivered %ld\npeak above idle %ld KiB\n",
                seconds, page.indicator.doubleValue(), steps, page.position.text().toUtf8().constData(),
                handler.currentSector(), mostQueued.load(), page.delivered, peak - idle);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    const bool exact = page.indicator.doubleValue() == double(steps) &&
                       page.position.text() == QString::number(steps) && handler.currentSector() == steps;
    return exact && mostQueued.load() <= 1 && peak - idle <= 10 * 1024 ? 0 : 3;
}

uint64_t gSteps = 0;
size_t gHits = 0;

void Count(CStringA message, _ULARGE_INTEGER, ULONG32 b, _ULARGE_INTEGER, ULONG32, ULONG32,
           std::vector<_AdvanvedScan>* results) {
    if (message == KV_MSG_SECTOR_SCAN_SET_STEP) gSteps += b;
    else if (results) gHits = results->size();
}

int PluginScan(const char* plugin, const char* device) {
    void* handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    typedef int (*SectorScanFn)(char*, ScanCallback);
    auto scan = handle ? reinterpret_cast<SectorScanFn>(dlsym(handle, "SectorScan")) : nullptr;
    if (!scan) return 1;
    std::string path = device;
    const auto start = std::chrono::steady_clock::now();
    const int result = scan(&path[0], Count);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %llu %zu\n", seconds, (unsigned long long)gSteps, gHits);
    return result == 0 ? 0 : 1;
}

std::atomic<uint64_t> gBridgeSteps{0};
std::map<std::string, long>* gKinds = nullptr;  // messages by identifier, when asked for
void CountMessage(_Message1 message, _DataRecoverd*) {
    if (message.identifier[0] == 'Z' && message.identifier[24] == 'S') gBridgeSteps += uint64_t(message.value);
    if (gKinds) ++(*gKinds)[message.identifier];
}

// The bridge's own cost: its sector scan with a callback that only counts.
int BridgeScan(const char* mountPath) {
    const std::string path = std::string(std::getenv("KV_MAIN_BUNDLE")) +
                             "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS/Enginebridge";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto scan = handle ? reinterpret_cast<KVBridgeVolumeScanFn>(dlsym(handle, "SectorScan")) : nullptr;
    if (!scan) return 1;
    std::string volume = mountPath;
    std::map<std::string, long> kinds;
    if (std::getenv("KV_BENCH_KINDS")) gKinds = &kinds;
    const auto start = std::chrono::steady_clock::now();
    scan(&volume[0], CountMessage, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %llu -\n", seconds, (unsigned long long)gBridgeSteps.load());
    for (const auto& kind : kinds) std::fprintf(stderr, "%8ld  %s\n", kind.second, kind.first.c_str());
    return 0;
}

int AppScan(const char* mountPath) {
    KVDataHandler handler;
    const std::vector<KVVolumeRow>* rows = handler.getRefreshedVolumeLists();
    int index = -1;
    for (size_t i = 0; rows && i < rows->size(); ++i)
        if ((*rows)[i].mountPath == mountPath) index = int(i);
    if (index < 0) {
        std::fprintf(stderr, "%s is not listed\n", mountPath);
        return 1;
    }
    handler.setDriveTypeForIndex(index);
    handler.setTheSelectedVolume(mountPath);
    handler.setTypeOfScanTo(ScanTypeSector);
    Page page;
    const double seconds = RunWithLoop(
        [&] { handler.performScan(&page.indicator, &page.found, &page.position, &page.item, &page.timeLeft); });
    handler.invalidatetimer();
    std::printf("%.3f %.0f %d\n", seconds, page.indicator.doubleValue(), handler.totoalRecoveredFiles());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood" && argc >= 3) return Flood(argv[2], argc > 3 ? std::atol(argv[3]) : 10000000L);
    if (mode == "plugin" && argc == 4) return PluginScan(argv[2], argv[3]);
    if (mode == "app" && argc == 3) return AppScan(argv[2]);
    if (mode == "bridge" && argc == 3) return BridgeScan(argv[2]);
    std::fprintf(stderr, "usage: kv_bench_app flood <fake bridge> [steps] | plugin <plug-in> <device> | app <mount>\n");
    return 2;
}
