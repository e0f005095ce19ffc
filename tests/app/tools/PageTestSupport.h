// Support of the search and tools pages' QtTest suites: a main bundle whose
// bridge is the fake bridge (its control block reached through dlopen), the
// shared controller with a data handler and a window to hold the pages, the
// fake's volume listings and quick-scan records, and the sheets the pages
// open.
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeBridgeControl.h"

class QMainWindow;
class QStackedWidget;
class QWidget;
class KVDataHandler;

namespace kvpagetest {

// Sets up, once per process: the bundle at a scratch folder (the fake
// bridge, the application's Localizable.strings), KV_MAIN_BUNDLE, and the
// shared controller's carrier view in a shown main window with a data
// handler. Call after the QApplication exists.
void SetUpApplication();
// Deletes the window and the home view (call from cleanupTestCase).
void TearDownApplication();
FakeBridgeControl& Fake();
KVDataHandler* DataHandler();
QStackedWidget* Carrier();
// A scratch folder of this process, removed at exit.
const std::string& Scratch();

// One volume of the fake's listing.
struct Volume {
    std::string mountPath;
    std::string fileSystemName;
    uint64_t availableBytes = uint64_t(1) << 40;
    uint32_t untrustedOwner = 0;  // the listing's `reserved`: another user's FUSE mount
};
// The VolumeList the fake answers RefreshVolume with from now on (count -1
// with `fails`). Kept alive until the next call.
void SetVolumes(const std::vector<Volume>& volumes, bool fails = false);

// The fake's answers: RefreshVolume gets the listing above, every other call
// goes to `handler` (none: 0). Calls recorded so far are forgotten.
void SetHandler(std::function<intptr_t(const FakeCall&)> handler = {});
// The recorded calls of one entry.
std::vector<FakeCall> CallsOf(const std::string& entry);

// One found file of a quick scan: the display path is the selected volume,
// the directory path and the name, joined as they are.
struct Found {
    std::string name;
    std::string directory;  // with its separators: "/DCIM/"
    uint32_t size = 0;
};
// Fills the data handler's recovered list through the fake's QuickScan:
// volume `volume` selected, scan type 1, "Quick Fat16" with the records,
// played on the fake's worker thread. The records live until the next call.
void LoadQuickResults(const std::string& volume, const std::vector<Found>& found);

// The sheet now open on any window (a visible QMessageBox), waiting up to
// `timeoutMs` for one; null when none opened.
QMessageBox* WaitForSheet(int timeoutMs = 5000);
// Presses `button` of the sheet open now and waits until it has closed.
// Returns false when no such sheet or button exists.
bool CloseSheet(QMessageBox::StandardButton button = QMessageBox::Ok);
// Closes every sheet still open (end of a test).
void CloseAllSheets();
// The title and message of the sheet open now, as "title | message".
QString SheetText();

// Runs `work` on a thread of its own while this thread runs its events.
bool RunOnWorker(const std::function<void()>& work, int timeoutMs = 20000);

// A message to the application's callback.
void Send(CallUserInterfaceCallback callback, const char* identifier, int32_t value, const char* text = "");

}  // namespace kvpagetest
