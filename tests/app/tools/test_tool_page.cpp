// The tools page offscreen against the fake bridge: the volume pop-up, the
// confirmation, the erase's progress and time left on the erase thread, and
// what follows a complete, a failed and a lost erase.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "KVAppState.h"
#include "KVController.h"
#include "KVDataHandler.h"
#include "KVToolHandler.h"
#include "PageTestSupport.h"

using namespace kvpagetest;

namespace {

// An erase the test plays step by step: the range, `before` steps, then it
// waits for the test's release, then `after` steps, an optional
// "disconnected", and the status.
struct EraseScript {
    int steps = 10;
    // The script waits once this many steps are out. A value equal to or above `steps` is never
    // met by the loop, so such an erase runs to its end without visiting the gate.
    int before = 3;
    bool disconnect = false;
    bool disconnectAtHold = false;  // "disconnected" before waiting for the release
    // What KV_WipeDrive returns. Zero leads to the format offer; a nonzero value leads to "Erase
    // Failed", or to the disconnect notice alone if "disconnected" was sent as well.
    int status = 0;
};

// A two-way handshake between the test and the erase thread: Reached() tells the test that the
// erase has arrived at its hold, Open() lets it go on. The gate starts open, so Close() has to
// come before the erase is started, or the worker passes straight through.
class Gate {
public:
    void Close() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = false;
        // The gate outlives a single test, and Open() leaves this flag alone. Without the reset,
        // Reached() could report the arrival of an earlier erase.
        m_reached = false;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // Worker: note the arrival and wait for the gate.
    void Pass() {
        std::unique_lock<std::mutex> guard(m_lock);
        // Set before the wait, which gives up the lock while it sleeps, so Reached() can see the
        // arrival while the worker is still held.
        m_reached = true;
        // The condition is tested first, so an open gate costs no wait and a release that came
        // early is not missed. After 20 seconds the erase goes on even without a release, so a
        // test that broke off can't hold the thread forever.
        m_changed.wait_for(guard, std::chrono::seconds(20), [this] { return m_open; });
    }
    bool Reached() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reached;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = true;
    bool m_reached = false;
};

}  // namespace

class ToolPageTest : public QObject {
    Q_OBJECT

    KVToolHandler* page = nullptr;
    // Read without a lock by the handler while an erase runs, so a test fills it in before
    // startErase().
    EraseScript script;
    Gate gate;

    template <typename T>
    T* child(const char* name) {
        T* widget = page->toolsView()->findChild<T*>(QString::fromLatin1(name));
        if (!widget) qFatal("no widget %s", name);
        return widget;
    }
    QComboBox* popup() { return child<QComboBox>("mVolumeList"); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QStringList titles() {
        QStringList items;
        for (int i = 0; i < popup()->count(); ++i) items << popup()->itemText(i);
        return items;
    }
    void select(int index) {
        popup()->setCurrentIndex(index);
        QApplication::processEvents();
    }
    bool controlsEnabled() {
        return button("mWipeButton")->isEnabled() && button("mHomeButton")->isEnabled() &&
               button("mRefreshButton")->isEnabled() && popup()->isEnabled();
    }
    // After an erase, whatever its end: the page usable, no volume selected,
    // nothing to erase or format until the user picks one.
    bool idleWithNothingSelected() {
        return button("mHomeButton")->isEnabled() && button("mRefreshButton")->isEnabled() && popup()->isEnabled() &&
               popup()->currentIndex() == -1 && !button("mWipeButton")->isEnabled() &&
               !button("mFormatButton")->isEnabled();
    }
    // Erase button, then OK in the confirmation.
    void startErase() {
        button("mWipeButton")->click();
        QVERIFY(WaitForSheet());
        QVERIFY(CloseSheet(QMessageBox::Ok));
    }

private slots:
    void cleanupTestCase() { TearDownApplication(); }

    void initTestCase() { SetUpApplication(); }

    void init() {
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        // Tests pick volumes by row: 0 to 2 are FAT, 3 and 4 are not. Two names occur twice, which
        // gives the pop-up duplicates to number, and the two volumes named B differ in file
        // system.
        SetVolumes({{"/media/u/NO NAME", "FAT32"},
                    {"/media/u/X/NO NAME", "FAT16"},
                    {"/media/u/B", "FAT12"},
                    {"/mnt/B", "HFS+"},
                    {"/media/u/MAC", "HFS"}});
        script = EraseScript();
        gate.Open();
        SetHandler([this](const FakeCall& call) -> intptr_t {
            if (call.entry != "KV_WipeDrive") return 0;
            // The range is counted in the same unit as the steps of 256 below: 10 steps announce
            // 2560, and 3 steps sent make 768, three tenths of it.
            Send(call.callback, KV_MSG_SECTOR_SCAN_SET_RANGE, script.steps * 256);
            for (int i = 0; i < script.steps; ++i) {
                // Tested before the step is sent, so with `before` at 3 the steps 0, 1 and 2 are
                // out when the erase stops here.
                if (i == script.before) {
                    if (script.disconnectAtHold) Send(call.callback, KV_MSG_DISCONNECTED, 0);
                    gate.Pass();
                }
                Send(call.callback, KV_MSG_BAD_SECTOR_SET_STEP, 256);
            }
            if (script.disconnect) Send(call.callback, KV_MSG_DISCONNECTED, 0);
            return script.status;
        });
        page = new KVToolHandler;
        KVController::sharedController()->removeCurrentView();
        page->controlTheToolOperation();
        QApplication::processEvents();
    }

    void cleanup() {
        // Comes first because a test that failed midway may have left the erase waiting at the
        // gate while its page is about to be deleted.
        gate.Open();
        CloseAllSheets();
        delete page;
        page = nullptr;
        KVController::sharedController()->removeCurrentView();
    }

    void popupTitlesShareOneCounter() {
        QCOMPARE(titles(), (QStringList{"NO NAME", "NO NAME 1", "B", "B 2", "MAC"}));
        QVERIFY(idleWithNothingSelected());  // the page picks no volume itself
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QVERIFY(page->toolsView()->isVisible());
        // Refresh fills it again from a new listing, the counter from 0
        SetVolumes({{"/a/B", "FAT32"}, {"/b/B", "FAT32"}});
        button("mRefreshButton")->click();
        QCOMPARE(titles(), (QStringList{"B", "B 1"}));
    }

    void onlyFatVolumesCanBeErased() {
        const struct {
            int index;
            bool erasable;
        } cases[] = {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}};
        for (const auto& c : cases) {
            // Rows 2 and 3 are both volumes named B, one FAT12 and one HFS+, so the file system
            // and not the name must decide.
            select(c.index);
            QCOMPARE(button("mWipeButton")->isEnabled(), c.erasable);
            QCOMPARE(button("mFormatButton")->isEnabled(), c.erasable);
        }
    }

    // Another user's FUSE mount is listed greyed with its reason and cannot
    // be erased, whatever file-system name the listing gives it.
    void anotherUsersFuseVolumeIsGreyedWithItsReason() {
        SetVolumes({{"/media/u/CARD", "FAT32"}, {"/home/u/mnt", "FAT32", uint64_t(1) << 40, 4242}});
        button("mRefreshButton")->click();
        auto* items = qobject_cast<QStandardItemModel*>(popup()->model());
        QVERIFY(items);
        QVERIFY(items->item(0)->isEnabled());
        QVERIFY(!items->item(1)->isEnabled());
        QVERIFY(items->item(1)->toolTip().contains(QStringLiteral("mounted through FUSE by user")));
        QLabel* note = child<QLabel>("mVolumeNote");
        select(1);
        QVERIFY(!button("mWipeButton")->isEnabled());
        QVERIFY(!button("mFormatButton")->isEnabled());
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), items->item(1)->toolTip());
        select(0);
        QVERIFY(button("mWipeButton")->isEnabled());
        QVERIFY(!note->isVisible());
    }

    void failedListingLeavesAnEmptyPopup() {
        // The pop-up still holds the five rows from init(), so a count of 0 shows that a failed
        // listing clears them instead of keeping the old ones.
        SetVolumes({}, true);
        button("mRefreshButton")->click();
        QCOMPARE(popup()->count(), 0);
        QVERIFY(!button("mWipeButton")->isEnabled() && !button("mFormatButton")->isEnabled());
    }

    // The confirmation names the volume chosen (its title, device and mount
    // path) and answers Return with Cancel.
    void cancelLeavesNothingPending() {
        select(2);
        button("mWipeButton")->click();
        QVERIFY(WaitForSheet());
        QCOMPARE(SheetText(),
                 QStringLiteral("Erase Volume  | Erasing a volume will destroy all information on the volume.\n\n"
                                "Are you sure you wish to erase the volume \u201cB\u201d?\n\nDevice: /dev/fake\n"
                                "Mounted at: /media/u/B"));
        QMessageBox* box = WaitForSheet(0);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
        QVERIFY(page->proceedPending());
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!WaitForSheet(0));
        QVERIFY(!page->proceedPending());
        QVERIFY(CallsOf("KV_WipeDrive").empty());
        // and with the Cancel button
        button("mWipeButton")->click();
        QVERIFY(WaitForSheet());
        QVERIFY(page->proceedPending());
        QVERIFY(CloseSheet(QMessageBox::Cancel));
        QVERIFY(!page->proceedPending());
        QVERIFY(CallsOf("KV_WipeDrive").empty());
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QVERIFY(controlsEnabled());
        QVERIFY(!child<QProgressBar>("mProgressIndicator")->isVisible());
        // the data handler's selection is the row chosen
        QCOMPARE(DataHandler()->selectedVoumePath(), std::string("/media/u/B"));
    }

    void lostDeviceStatusRefusesTheErase() {
        select(0);
        KVAppState::setApplicationStatusTo(AppStatusDeviceLost);
        button("mWipeButton")->click();
        QVERIFY(WaitForSheet());
        QCOMPARE(SheetText(), QStringLiteral("Device not found or not selected for Scan.  | Please select a volume for scan."));
        QVERIFY(!WaitForSheet(0)->button(QMessageBox::Cancel));
        QVERIFY(CloseSheet());
        QVERIFY(CallsOf("KV_WipeDrive").empty());
        KVAppState::setApplicationStatusTo(AppStatusIdle);
    }

    // The range and the steps move the bar and the time left while the
    // controls are off; a complete erase offers formatting.
    void completeEraseShowsProgressThenTheFormatOffer() {
        select(2);
        gate.Close();
        script.steps = 10;
        script.before = 3;
        startErase();
        QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), 5000);
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusWiping));
        QVERIFY(page->eraseRunning());
        QVERIFY(!controlsEnabled() && !button("mFormatButton")->isEnabled());
        auto* bar = child<QProgressBar>("mProgressIndicator");
        QVERIFY(bar->isVisible() && child<QLabel>("mTimeleft")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum() * 3 / 10, 3000);
        // one tick of the estimate with progress: 7 steps to go at 3 per tick
        const QRegularExpression hms(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(hms.match(child<QLabel>("mTimeleft")->text()).hasMatch(), 4000);
        gate.Open();

        QVERIFY(WaitForSheet(10000));
        QCOMPARE(WaitForSheet(0)->text(), QStringLiteral("Format the Volume"));
        QVERIFY(!WaitForSheet(0)->informativeText().isEmpty());
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QVERIFY(idleWithNothingSelected());
        QVERIFY(!bar->isVisible() && !child<QLabel>("mTimeleft")->isVisible());
        const auto calls = CallsOf("KV_WipeDrive");
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0].args[0], std::string("/media/u/B"));
        // OK starts the disk utility; in a test there is no parent to run it,
        // which the page reports with the utilities it looks for
        QVERIFY(CloseSheet(QMessageBox::Ok));
        QVERIFY(WaitForSheet());
        QVERIFY(SheetText().contains(QStringLiteral("gnome-disks, partitionmanager, gparted")));
    }

    void failedEraseShowsNoFormatOffer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("steps");
        QTest::newRow("refused") << 1 << 0;
        QTest::newRow("busy") << 16 << 0;
        QTest::newRow("write error halfway") << 5 << 4;
    }
    void failedEraseShowsNoFormatOffer() {
        QFETCH(int, status);
        QFETCH(int, steps);
        script.status = status;
        script.steps = steps;
        script.before = steps + 1;
        select(0);
        const size_t listings = CallsOf("RefreshVolume").size();
        startErase();
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(WaitForSheet(0)->text(), QStringLiteral("Erase Failed"));
        QVERIFY(WaitForSheet(0)->informativeText().contains(QStringLiteral("not erased, or not completely")));
        QVERIFY(CloseSheet());
        QVERIFY(!WaitForSheet(300));  // no format offer follows
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QVERIFY(idleWithNothingSelected());
        QCOMPARE(CallsOf("RefreshVolume").size(), listings + 1);  // listed again
    }

    void lostDeviceReportsAndListsAgain() {
        script.steps = 4;
        script.before = 9;
        script.disconnect = true;
        script.status = 6;
        SetVolumes({{"/media/u/B", "FAT12"}});
        select(0);
        startErase();
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(SheetText(), QStringLiteral("Device Disconnected. | "));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QCOMPARE(titles(), QStringList{"B"});
        QVERIFY(idleWithNothingSelected());
        QVERIFY(CloseSheet());
        QVERIFY(!WaitForSheet(300));
    }

    // After an erase, complete or failed, the list is read again with
    // nothing selected: the volume erased (unmounted by then) is gone from
    // it, a second Erase (Return on the page) starts nothing, and Erase
    // comes back only when the user picks a volume.
    void afterAnEraseNothingIsSelected_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("complete") << 0;
        QTest::newRow("failed") << 5;
    }
    void afterAnEraseNothingIsSelected() {
        QFETCH(int, status);
        script.status = status;
        select(1);
        startErase();
        // the erased volume is unmounted: the next listing lacks it
        SetVolumes({{"/media/u/NO NAME", "FAT32"}, {"/media/u/B", "FAT12"}});
        QVERIFY(WaitForSheet(10000));
        QVERIFY(CloseSheet());  // the format offer, or the failure
        if (status == 0) {      // no disk utility to start here: a sheet says so
            QVERIFY(WaitForSheet());
            QVERIFY(CloseSheet());
        }
        QVERIFY(!WaitForSheet(300));
        QCOMPARE(titles(), (QStringList{"NO NAME", "B"}));
        QVERIFY(idleWithNothingSelected());
        button("mWipeButton")->click();
        QTest::keyClick(page->toolsView(), Qt::Key_Return);
        QVERIFY(!WaitForSheet(300));
        QCOMPARE(CallsOf("KV_WipeDrive").size(), size_t(1));
        select(1);
        QVERIFY(controlsEnabled());
        button("mWipeButton")->click();
        QVERIFY(WaitForSheet());
        QVERIFY(SheetText().contains(QStringLiteral("Mounted at: /media/u/B")));
        QVERIFY(CloseSheet(QMessageBox::Cancel));
    }

    // The watchdog's report while the erase is still writing: "Device
    // Disconnected.", and the erase's own end follows when it returns.
    void watchdogReportThenTheEraseEnds() {
        gate.Close();
        select(0);
        startErase();
        QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), 5000);
        KVAppState::setApplicationStatusTo(AppStatusDeviceLost);
        // The test plays the watchdog here: it sets the lost status, then makes the call. The
        // worker isn't stopped by it; it stays at the gate until Open().
        page->KillWipeThread();
        QVERIFY(WaitForSheet());
        QCOMPARE(SheetText(), QStringLiteral("Device Disconnected. | "));
        QVERIFY(CloseSheet());
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        gate.Open();
        QVERIFY(WaitForSheet(10000));
        // The script's status is still 0, so the erase counts as complete and makes its usual
        // offer, even after the disconnect notice.
        QCOMPARE(WaitForSheet(0)->text(), QStringLiteral("Format the Volume"));
        QTRY_VERIFY(!page->eraseRunning());
    }

    // The bridge reports the device lost while its erase is stuck in a
    // write: the page ends the erase at once; the erase's late end adds
    // nothing.
    void lostDeviceReportEndsAHungErase() {
        gate.Close();
        script.steps = 6;
        script.before = 2;
        script.disconnectAtHold = true;
        script.status = 6;
        select(0);
        startErase();
        // The gate is still closed, so this sheet can only come from the "disconnected" message
        // sent at the hold, not from the erase's return.
        QVERIFY(WaitForSheet(5000));
        QCOMPARE(SheetText(), QStringLiteral("Device Disconnected. | "));
        QVERIFY(page->eraseRunning());  // still stuck
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QVERIFY(button("mHomeButton")->isEnabled() && button("mRefreshButton")->isEnabled());
        QVERIFY(CloseSheet());
        gate.Open();
        // Waits for the late end before looking for a sheet; otherwise the 300 ms could pass
        // before the remaining four steps and status 6 have come in.
        QTRY_VERIFY(!page->eraseRunning());
        QVERIFY(!WaitForSheet(300));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
    }

    void homeGoesHome() {
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        button("mHomeButton")->click();
        QVERIFY(!page->toolsView()->isVisible());
    }
};

// Supplies main() with the application object and runs the private slots in the order they are
// declared.
QTEST_MAIN(ToolPageTest)
#include "test_tool_page.moc"
