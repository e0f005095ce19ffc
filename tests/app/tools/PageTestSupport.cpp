/*
 * Builds a throwaway application bundle on disk, loads the fake bridge from it and hangs the
 * shared controller on a real window, so that page tests run against scripted answers. The globals
 * below hold the window, the bridge's control block and the storage behind the pointers that the
 * fake hands out. SetUpApplication has to run first, since the functions that script or read the
 * fake dereference the control block without a check. Scans run on a worker thread while the main
 * thread keeps serving events, and the sheet helpers poll the visible message boxes.
 */
#include "PageTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "KVController.h"
#include "KVDataHandler.h"
#include "KVLocalizedStrings.h"
#include "WorkerSupport.h"

namespace kvpagetest {

namespace {

std::string gScratch;
// Also the mark that setup has run: SetUpApplication returns at once when it is set. The library
// handle is never closed, so the pointer outlives TearDownApplication.
FakeBridgeControl* gControl = nullptr;
KVDataHandler* gHandler = nullptr;
QStackedWidget* gCarrier = nullptr;
QMainWindow* gWindow = nullptr;
QWidget* gHome = nullptr;

// Storage of the fake's answers.
std::vector<std::unique_ptr<_driveInfo>> gVolumeItems;
std::vector<_driveInfo*> gVolumePointers;
// Owns the characters that the volume items point at, so it must change only together with them.
std::vector<std::string> gVolumeTexts;
VolumeList gVolumeList = {0, nullptr};
std::vector<QuickScanFileRecord> gRecords;
std::vector<_DataRecoverd> gRecordPointers;
std::vector<std::string> gRecordTexts;

int Shell(const std::string& command) { return std::system(command.c_str()); }

// Write permission is restored first, because rm cannot empty a folder that a test left read-only.
void RemoveScratch() {
    if (!gScratch.empty()) Shell("chmod -R u+w '" + gScratch + "' 2>/dev/null; rm -rf '" + gScratch + "'");
}

}  // namespace

void SetUpApplication() {
    if (gControl) return;
    char pattern[] = "/tmp/kvpagetest.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    gScratch = pattern;
    std::atexit(RemoveScratch);
    const std::string app = gScratch + "/Kestrelvault.app";
    const std::string bridgeFolder = app + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS";
    const std::string strings = app + "/Contents/Resources/en.lproj";
    if (Shell("mkdir -p '" + bridgeFolder + "' '" + strings + "'") != 0 ||
        Shell("cp '" KV_FAKE_BRIDGE "' '" + bridgeFolder + "/Enginebridge'") != 0 ||
        Shell("cp '" KV_APP_STRINGS "' '" + strings + "/Localizable.strings'") != 0) {
        std::fprintf(stderr, "cannot make the test bundle\n");
        std::abort();
    }
    // Set before the strings are reset and the controller is first asked for, so code reading the
    // variable from then on finds the scratch bundle.
    setenv("KV_MAIN_BUNDLE", app.c_str(), 1);
    kvplatform::ResetLocalizedStrings();

    // Loading the bundle's own copy matters: another dlopen of the same file shares this image and
    // its globals, and so this control block.
    void* handle = dlopen((bridgeFolder + "/Enginebridge").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto control = handle ? reinterpret_cast<FakeBridgeControlFn>(dlsym(handle, FAKE_BRIDGE_CONTROL_SYMBOL)) : nullptr;
    if (!control) {
        std::fprintf(stderr, "the fake bridge does not load: %s\n", dlerror());
        std::abort();
    }
    gControl = control();
    // Both answers are in place before the controller and data handler exist, so an early
    // RefreshVolume gets an empty listing.
    SetVolumes({});
    SetHandler();

    gWindow = new QMainWindow;
    gCarrier = new QStackedWidget;
    gWindow->setCentralWidget(gCarrier);
    gWindow->resize(900, 600);
    gWindow->show();
    gHandler = new KVDataHandler(qApp);
    KVController* controller = KVController::sharedController();
    controller->setCarrierView(gCarrier);
    gHome = new QWidget;
    controller->setHomeView(gHome);
    controller->setDataHandlrObj(gHandler);
}

// The controller lets go of the page and both views before they are deleted, so it keeps no
// dangling pointers. The carrier is the window's central widget and goes with it.
void TearDownApplication() {
    KVController* controller = KVController::sharedController();
    controller->removeCurrentView();
    controller->setCarrierView(nullptr);
    controller->setHomeView(nullptr);
    delete gHome;
    gHome = nullptr;
    delete gWindow;
    gWindow = nullptr;
    gCarrier = nullptr;
}

FakeBridgeControl& Fake() { return *gControl; }
KVDataHandler* DataHandler() { return gHandler; }
QStackedWidget* Carrier() { return gCarrier; }
const std::string& Scratch() { return gScratch; }

// Takes no lock, so call it only while no worker is reading the listing. The address of
// gVolumeList stays the same, so an installed handler serves the new volumes at once.
void SetVolumes(const std::vector<Volume>& volumes, bool fails) {
    gVolumeItems.clear();
    gVolumePointers.clear();
    gVolumeTexts.clear();
    // Two texts per volume are reserved up front: a reallocation would move the strings and leave
    // earlier c_str() pointers dangling.
    gVolumeTexts.reserve(volumes.size() * 2);
    for (const Volume& volume : volumes) {
        auto item = std::make_unique<_driveInfo>();
        gVolumeTexts.push_back(volume.mountPath);
        item->mountPath = gVolumeTexts.back().c_str();
        gVolumeTexts.push_back(volume.fileSystemName);
        item->fileSystemName = gVolumeTexts.back().c_str();
        item->deviceNode = "/dev/fake";
        item->reserved = volume.untrustedOwner;
        item->sectorsPerBlock = 8;
        item->bytesPerBlock = 4096;
        // The default 2^40 bytes give 2^28 blocks; from 2^44 bytes on, the count no longer fits 32
        // bits and wraps.
        item->freeBlocks = uint32_t(volume.availableBytes / 4096);
        item->availableBytes = volume.availableBytes;
        item->capacity = volume.availableBytes;
        gVolumePointers.push_back(item.get());
        gVolumeItems.push_back(std::move(item));
    }
    gVolumeList.count = fails ? -1 : int32_t(gVolumePointers.size());
    gVolumeList.volumes = gVolumePointers.empty() ? nullptr : gVolumePointers.data();
}

// RefreshVolume is answered before the test's handler is asked, so that handler never sees it.
void SetHandler(std::function<intptr_t(const FakeCall&)> handler) {
    std::lock_guard<std::mutex> guard(gControl->lock);
    gControl->calls.clear();
    gControl->handler = [handler](const FakeCall& call) -> intptr_t {
        if (call.entry == "RefreshVolume") return reinterpret_cast<intptr_t>(&gVolumeList);
        return handler ? handler(call) : 0;
    };
}

std::vector<FakeCall> CallsOf(const std::string& entry) {
    std::vector<FakeCall> found;
    for (const FakeCall& call : gControl->Calls())
        if (call.entry == entry) found.push_back(call);
    return found;
}

// Records, texts and pointers get their full size before any address is taken, so the addresses
// hold until the next load.
void LoadQuickResults(const std::string& volume, const std::vector<Found>& found) {
    gRecords.assign(found.size(), QuickScanFileRecord{});
    gRecordTexts.clear();
    gRecordTexts.reserve(found.size() * 2);
    gRecordPointers.assign(found.size(), _DataRecoverd{nullptr});
    for (size_t i = 0; i < found.size(); ++i) {
        gRecordTexts.push_back(found[i].name);
        gRecords[i].name = gRecordTexts.back().c_str();
        gRecordTexts.push_back(found[i].directory);
        gRecords[i].directoryPath = gRecordTexts.back().c_str();
        gRecords[i].firstCluster = 100 + i;
        gRecords[i].size = found[i].size;
        // Size 0 gives 1, size 1000 gives 2 and size 1024 gives 3.
        gRecords[i].extra = uint32_t(found[i].size / 512 + 1);
        gRecordPointers[i].record = &gRecords[i];
    }
    KVDataHandler* handler = gHandler;
    handler->setTheSelectedVolume(volume);
    handler->setTypeOfScanTo(ScanTypeQuick);
    std::function<intptr_t(const FakeCall&)> previous;
    {
        std::lock_guard<std::mutex> guard(gControl->lock);
        previous = gControl->handler;
        // Set directly rather than through SetHandler, which would forget the recorded calls.
        // Entries other than QuickScan still reach the earlier handler.
        gControl->handler = [previous](const FakeCall& call) -> intptr_t {
            // The end message hands over the records' pointers.
            if (call.entry == "QuickScan") {
                Send(call.callback, KV_MSG_QUICK_FAT16, int32_t(gRecordPointers.size()), "");
                return 0;
            }
            return previous ? previous(call) : 0;
        };
    }
    // The lock is already released here; holding it while waiting would block a worker that needs
    // it.
    RunOnWorker([handler] { handler->performScan(nullptr, nullptr, nullptr, nullptr, nullptr); });
    std::lock_guard<std::mutex> guard(gControl->lock);
    gControl->handler = previous;
}

// Every message carries the loaded record pointers, whatever its identifier, or null when there
// are none. The message lives on this stack frame, so the callback must not keep its address.
void Send(CallUserInterfaceCallback callback, const char* identifier, int32_t value, const char* text) {
    _Message1 message{identifier, value, text};
    callback(message, gRecordPointers.empty() ? nullptr : gRecordPointers.data());
}

// Looks before it checks the clock, so a timeout of 0 still finds a sheet that is already open.
QMessageBox* WaitForSheet(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    do {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box && box->isVisible()) return box;
            for (QMessageBox* child : top->findChildren<QMessageBox*>())
                if (child->isVisible()) return child;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    } while (clock.elapsed() < timeoutMs);
    return nullptr;
}

QString SheetText() {
    QMessageBox* box = WaitForSheet(0);
    return box ? box->text() + QStringLiteral(" | ") + box->informativeText() : QString();
}

bool CloseSheet(QMessageBox::StandardButton button) {
    QMessageBox* box = WaitForSheet();
    if (!box || !box->button(button)) return false;
    // The box may be deleted as it closes; the guarded pointer then turns null, which counts as
    // closed.
    QPointer<QMessageBox> watched = box;
    box->button(button)->click();
    QElapsedTimer clock;
    clock.start();
    while (watched && watched->isVisible() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return !watched || !watched->isVisible();
}

void CloseAllSheets() {
    // The limit of 20 rounds ends the loop even if each closed sheet opens another.
    for (int i = 0; i < 20; ++i) {
        QMessageBox* box = WaitForSheet(100);
        if (!box) return;
        QAbstractButton* any = box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok) : box->buttons().value(0);
        if (!any) return;
        any->click();
        for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
    }
}

bool RunOnWorker(const std::function<void()>& work, int timeoutMs) {
    const bool ended = kvtestworker::ServeEventsWhileWorking(work, timeoutMs, 0);
    // Delivers events the work queued for this thread just before it ended, so callers see their
    // effects.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return ended;
}

}  // namespace kvpagetest
