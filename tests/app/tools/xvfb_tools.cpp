// The search and tools pages in the real application window under Xvfb,
// with the real bridge and plug-ins of the built application folder, driven
// with QTest (run by xvfb_tools.sh, which makes the media and checks them
// afterwards).
//
// Started without the marker, this program is the waiting parent of the
// application, as the program entry is: it listens for the user-side
// requests and starts itself with the marker, directly instead of through
// pkexec. The instance with the marker builds the windows as the program
// entry does (KVController, awakeFromNib) and runs the steps:
//
//   1. a normal scan of volume A (a read-only fusefat mount), a name search
//      of its results and a save of the matches (the script compares them);
//   2. an erase of volume B with a mount table in which B's device holds "/"
//      (the bridge's seams record writes): refused, the failure sheet shown;
//   3. the whole flow of a person recovering a card, from the home page:
//      the advanced scan of A with the sector scan, results, preview, save,
//      search, save again, the tools page and the erase of volume B (a
//      loop-attached image file), the format sheet, whose OK starts the
//      stand-in disk utility first on PATH; then a second erase of B from
//      the stale pop-up, refused without a write.
//
// Environment: KV_XVFB_MOUNT_A, KV_XVFB_MOUNT_B, KV_XVFB_DEVICE_B, KV_XVFB_OUT
// (screenshots and the save folder), KV_XVFB_STANDIN_MARK (the file the
// stand-in utility creates), KV_MAIN_BUNDLE (the application folder).
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "KVAppState.h"
#include "KVBridgeInterface.h"
#include "KVController.h"
#include "KVDataHandler.h"
#include "KVLauncher.h"
#include "KVPlatform.h"
#include "KVRelaunch.h"
#include "KVSearchHandler.h"
#include "KVToolHandler.h"
#include "BridgeSeams.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The bridge's seams: a mount table of the test's, and writes recorded
// instead of done. Off unless a step turns them on.
std::string gMountTable;
std::atomic<int> gWrites{0};
std::atomic<int> gUnmounts{0};
KVBridgeSeams gSeams = {};

int RecordUnmount(const char*) {
    ++gUnmounts;
    return 0;
}
ssize_t RecordWrite(int, const void*, size_t bytes, off_t) {
    ++gWrites;
    return ssize_t(bytes);
}

// A real write, slowed down so that the erase's progress can be seen.
ssize_t SlowWrite(int fd, const void* buffer, size_t bytes, off_t offset) {
    usleep(40000);
    return pwrite(fd, buffer, bytes, offset);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) KVBridgeSeams* KVBridgeTestSeams() { return &gSeams; }

class XvfbToolsRun : public QObject {
    Q_OBJECT

    KVController* loaded = nullptr;
    KVSearchHandler* search = nullptr;
    int shot = 0;

    KVController* shared() { return KVController::sharedController(); }
    KVDataHandler* handler() { return shared()->dataHandlrObj(); }
    QMainWindow* window() { return loaded->mainWindow(); }

    // Keeps a picture of the screen (the window and any sheet on it).
    void screenshot(const char* name) {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(60);
        }
        const QString path = QString::fromStdString(Env("KV_XVFB_OUT")) +
                             QString::asprintf("/tools-%02d-%s.png", ++shot, name);
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QVERIFY(screen->grabWindow(0).save(path));
        std::printf("screenshot %s\n", path.toUtf8().constData());
    }
    QMessageBox* waitForSheet(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        do {
            for (QMessageBox* box : window()->findChildren<QMessageBox*>())
                if (box->isVisible()) return box;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (clock.elapsed() < timeoutMs);
        return nullptr;
    }
    void press(QMessageBox* box, QMessageBox::StandardButton button) {
        QVERIFY(box && box->button(button));
        QTest::mouseClick(box->button(button), Qt::LeftButton);
        QTRY_VERIFY(!box->isVisible());
    }
    // The visible widget of that name in the main window (pages that are
    // not shown keep their widgets).
    template <typename T>
    T* visible(const char* name) {
        QElapsedTimer clock;
        clock.start();
        do {
            for (T* widget : window()->findChildren<T*>(QString::fromLatin1(name)))
                if (widget->isVisible()) return widget;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        } while (clock.elapsed() < 5000);
        return nullptr;
    }
    template <typename T>
    void click(const char* name) {
        T* widget = visible<T>(name);
        QVERIFY2(widget, name);
        QVERIFY2(widget->isEnabled(), name);
        QTest::mouseClick(widget, Qt::LeftButton);
        QApplication::processEvents();
    }
    // The first index below `parent` whose tool tip (the full path, any
    // column) is `text`.
    static QModelIndex findIndex(QAbstractItemModel* model, const QModelIndex& parent, const QString& text) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            for (int column = 0; column < model->columnCount(parent); ++column) {
                const QModelIndex index = model->index(row, column, parent);
                if (index.data(Qt::ToolTipRole).toString() == text) return model->index(row, 0, parent);
            }
            const QModelIndex below = findIndex(model, model->index(row, 0, parent), text);
            if (below.isValid()) return below;
        }
        return QModelIndex();
    }
    int rowOf(const std::string& mountPath) {
        const std::vector<KVVolumeRow>* rows = handler()->getRefreshedVolumeLists();
        if (!rows) return -1;
        for (size_t i = 0; i < rows->size(); ++i)
            if ((*rows)[i].mountPath == mountPath) return int(i);
        return -1;
    }
    KVToolHandler* tools() { return dynamic_cast<KVToolHandler*>(shared()->toolHandlrObj()); }
    template <typename T>
    T* toolWidget(const char* name) {
        return tools()->toolsView()->findChild<T*>(QString::fromLatin1(name));
    }
    // On the tools page: volume B chosen in a fresh listing; its row.
    int chooseVolumeB() {
        auto* popup = toolWidget<QComboBox>("mVolumeList");
        // item i of the pop-up is row i of the listing the page just read
        const int row = rowOf(Env("KV_XVFB_MOUNT_B"));
        tools()->refreshVolumes();
        if (!popup || row < 0 || row >= popup->count()) return -1;
        popup->setCurrentIndex(row);
        return toolWidget<QPushButton>("mWipeButton")->isEnabled() ? row : -1;
    }
    // The tools page as the home page's tools button opens it, volume B chosen.
    void openToolsOnB() {
        shared()->advanceToHome();
        loaded->goToTool();
        QApplication::processEvents();
        QVERIFY(tools() && tools()->toolsView()->isVisible());
        QVERIFY2(chooseVolumeB() >= 0, "volume B is not listed as FAT");
    }
    // Erase, then OK in the confirmation, which names volume B (its mount
    // path and its device) and would answer Return with Cancel.
    void eraseWithConfirmation() {
        QTest::mouseClick(toolWidget<QPushButton>("mWipeButton"), Qt::LeftButton);
        QMessageBox* confirm = waitForSheet(5000);
        QVERIFY(confirm);
        QCOMPARE(confirm->text(), QStringLiteral("Erase Volume "));
        const QString question = confirm->informativeText();
        QVERIFY2(question.contains(QString::fromStdString(Env("KV_XVFB_DEVICE_B"))), qPrintable(question));
        QVERIFY2(question.contains(QString::fromStdString(Env("KV_XVFB_MOUNT_B"))), qPrintable(question));
        QCOMPARE(confirm->defaultButton(), confirm->button(QMessageBox::Cancel));
        screenshot("erase-confirmation");
        press(confirm, QMessageBox::Ok);
    }

private slots:
    void initTestCase() {
        loaded = new KVController(KVController::Loaded);
        loaded->setTerminateHandler([] {});
        loaded->awakeFromNib();
        window()->resize(1000, 680);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        screenshot("home");
    }

    void searchAndSaveOnTheMountedImage() {
        const std::string mount = Env("KV_XVFB_MOUNT_A");
        const int row = rowOf(mount);
        QVERIFY2(row >= 0, "volume A is not listed");
        handler()->setTheSelectedVolume(mount);
        handler()->setDriveTypeForIndex(row);
        handler()->setTypeOfScanTo(ScanTypeNormal);
        handler()->setSavingLocationPath(Env("KV_XVFB_OUT") + "/saves");
        std::atomic<bool> done{false};
        std::thread scan([&] {
            handler()->performScan(nullptr, nullptr, nullptr, nullptr, nullptr);
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        while (!done && clock.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        while (!done) QApplication::processEvents(QEventLoop::AllEvents, 20);
        scan.join();
        QVERIFY(handler()->totoalRecoveredFiles() > 0);

        search = new KVSearchHandler(this);
        search->setCloseAction([this] { shared()->advanceToHome(); });
        shared()->removeCurrentView();
        shared()->showPage(search->selfView());
        search->switchIn(true);
        auto* name = search->selfView()->findChild<QLineEdit*>(QStringLiteral("mFileNameField"));
        QTest::keyClicks(name, QStringLiteral("txt"));
        QTest::mouseClick(search->selfView()->findChild<QPushButton*>(QStringLiteral("mSearchBttn")), Qt::LeftButton);
        QMessageBox* found = waitForSheet(10000);
        QVERIFY(found);
        QCOMPARE(found->text(), QStringLiteral("Search Completed"));
        screenshot("search-completed");
        press(found, QMessageBox::Ok);
        QVERIFY(search->matchCount() > 0);
        QTest::mouseClick(search->selfView()->findChild<QCheckBox*>(QStringLiteral("mCheckAllFilesBttn")),
                          Qt::LeftButton);
        screenshot("search-checked");
        QTest::mouseClick(search->selfView()->findChild<QPushButton*>(QStringLiteral("mSaveBttn")), Qt::LeftButton);
        QMessageBox* saved = waitForSheet(60000);
        QVERIFY(saved);
        QCOMPARE(saved->text(), QStringLiteral("Save Completed"));
        QCOMPARE(saved->informativeText(), QString::asprintf("%d file(s) saved.", int(search->matchCount())));
        screenshot("search-saved");
        press(saved, QMessageBox::Ok);
        std::printf("saved %d matches\n", int(search->matchCount()));
    }

    // The device of B also holds "/" in the mount table the bridge reads:
    // the erase is refused before anything is unmounted or written.
    void eraseRefusedWhenTheDeviceHoldsTheRoot() {
        const std::string table = Env("KV_XVFB_OUT") + "/mountinfo-with-root";
        {
            std::ifstream in("/proc/self/mountinfo");
            std::ofstream out(table);
            out << in.rdbuf();
            out << "999999 1 7:250 / / rw,relatime - vfat " << Env("KV_XVFB_DEVICE_B") << " rw\n";
        }
        gMountTable = table;
        gSeams = {gMountTable.c_str(), RecordUnmount, RecordWrite, nullptr};
        openToolsOnB();
        eraseWithConfirmation();
        QMessageBox* failed = waitForSheet(20000);
        QVERIFY(failed);
        QCOMPARE(failed->text(), QStringLiteral("Erase Failed"));
        QVERIFY(failed->informativeText().contains(QStringLiteral("refused")));
        screenshot("erase-refused");
        press(failed, QMessageBox::Ok);
        QVERIFY(!waitForSheet(500));  // no format offer
        QCOMPARE(gWrites.load(), 0);
        QCOMPARE(gUnmounts.load(), 0);
        gSeams = {nullptr, nullptr, nullptr, nullptr};
    }

    // A person recovering a card, from the home page: the advanced scan of
    // volume A with the sector scan, its results, a preview, a save of every
    // hit, a search of the hits and a save of the matches, back home, the
    // tools page and the erase of volume B, the format offer and the
    // stand-in disk utility.
    void wholeFlowOfRecoveringACard() {
        shared()->advanceToHome();
        screenshot("flow-home");
        click<QAbstractButton>("mAdvScanButton");
        auto* tree = visible<QTreeView>("mAdvVolumeListTable");
        QVERIFY(tree);
        const QModelIndex volume = findIndex(tree->model(), QModelIndex(),
                                             QString::fromStdString(Env("KV_XVFB_MOUNT_A")));
        QVERIFY2(volume.isValid(), "volume A is not in the advanced list");
        tree->expandAll();
        tree->setCurrentIndex(volume);
        click<QAbstractButton>("mSectorScanCell");
        screenshot("flow-volume-step");
        click<QAbstractButton>("mNextButton");

        auto* location = visible<QLineEdit>("mChooseLocationField");
        QVERIFY(location);
        location->setText(QString::fromStdString(Env("KV_XVFB_OUT") + "/flow-saves"));
        screenshot("flow-location-step");
        click<QAbstractButton>("mNextButton");

        QMessageBox* scanned = waitForSheet(120000);
        QVERIFY(scanned);
        QCOMPARE(scanned->text(), QStringLiteral("Scan Completed"));
        screenshot("flow-scan-completed");
        press(scanned, QMessageBox::Ok);
        QVERIFY(handler()->totoalRecoveredFiles() > 0);

        auto* list = visible<QTableView>("mListView");
        QVERIFY(list && list->model()->rowCount() > 0);
        list->setCurrentIndex(list->model()->index(0, 1));
        list->selectRow(0);
        QTest::qWait(800);  // the preview is made on a worker
        screenshot("flow-preview");

        click<QAbstractButton>("mSelectAllButton");
        click<QAbstractButton>("mSaveButton");
        QMessageBox* saved = waitForSheet(60000);
        QVERIFY(saved);
        QCOMPARE(saved->text(), QStringLiteral("Save Completed"));
        screenshot("flow-results-saved");
        press(saved, QMessageBox::Ok);

        click<QAbstractButton>("mSearchButton");
        auto* name = visible<QLineEdit>("mFileNameField");
        QVERIFY(name);
        QTest::keyClicks(name, QStringLiteral("png"));
        click<QAbstractButton>("mSearchBttn");
        QMessageBox* found = waitForSheet(10000);
        QVERIFY(found && found->text() == QLatin1String("Search Completed"));
        screenshot("flow-search-completed");
        press(found, QMessageBox::Ok);
        click<QAbstractButton>("mCheckAllFilesBttn");
        click<QAbstractButton>("mSaveBttn");
        QMessageBox* searchSaved = waitForSheet(60000);
        QVERIFY(searchSaved && searchSaved->text() == QLatin1String("Save Completed"));
        screenshot("flow-search-saved");
        press(searchSaved, QMessageBox::Ok);
        click<QAbstractButton>("mCloseBttn");
        QVERIFY(visible<QTableView>("mListView"));
        click<QAbstractButton>("mHomeButton");
        QVERIFY(visible<QAbstractButton>("mToolsButton"));
        click<QAbstractButton>("mToolsButton");

        // The erase of volume B, its writes slowed so that the bar and the
        // time left can be seen moving.
        gSeams = {nullptr, nullptr, SlowWrite, nullptr};
        auto* popup = visible<QComboBox>("mVolumeList");
        QVERIFY(popup);
        const int row = chooseVolumeB();
        QVERIFY2(row >= 0, "volume B is not listed as FAT");
        screenshot("flow-tools");
        eraseWithConfirmation();
        auto* timeLeft = toolWidget<QLabel>("mTimeleft");
        const QRegularExpression hms(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
        QTRY_VERIFY_WITH_TIMEOUT(hms.match(timeLeft->text()).hasMatch(), 10000);
        QVERIFY(!toolWidget<QPushButton>("mHomeButton")->isEnabled());
        screenshot("flow-erasing");
        QMessageBox* format = waitForSheet(120000);
        QVERIFY(format);
        QCOMPARE(format->text(), QStringLiteral("Format the Volume"));
        screenshot("flow-format-offer");
        press(format, QMessageBox::Ok);
        // the waiting parent starts the first disk utility on its PATH
        const std::string mark = Env("KV_XVFB_STANDIN_MARK");
        QTRY_VERIFY_WITH_TIMEOUT(access(mark.c_str(), F_OK) == 0, 10000);
        QVERIFY(!waitForSheet(500));  // no "No Disk Utility Found"
        screenshot("flow-after-format-offer");

        // The list was read again after the erase: B, which the erase
        // unmounted, has gone from it, nothing is selected and Erase waits
        // for the user's choice; a click on it (and Return) starts nothing.
        gWrites = 0;
        gUnmounts = 0;
        gSeams = {nullptr, RecordUnmount, RecordWrite, nullptr};
        QCOMPARE(popup->currentIndex(), -1);
        QCOMPARE(rowOf(Env("KV_XVFB_MOUNT_B")), -1);
        for (int i = 0; i < popup->count(); ++i) QVERIFY(popup->itemText(i) != QStringLiteral("mnt-b"));
        QVERIFY(!toolWidget<QPushButton>("mWipeButton")->isEnabled());
        QTest::mouseClick(toolWidget<QPushButton>("mWipeButton"), Qt::LeftButton);
        QTest::keyClick(tools()->toolsView(), Qt::Key_Return);
        QVERIFY(!waitForSheet(500));
        screenshot("flow-after-erase-nothing-selected");
        QCOMPARE(gWrites.load(), 0);
        QCOMPARE(gUnmounts.load(), 0);
        gSeams = {nullptr, nullptr, nullptr, nullptr};
    }

    void cleanupTestCase() {
        delete search;
        search = nullptr;
    }
};

int main(int argc, char** argv) {
    kvplatform::EnsureStandardDescriptors();
    if (!kvplatform::IsPrivilegedStart(argc, argv)) {
        // The parent: as the program entry's relaunch, the child started
        // without pkexec; its status is this program's.
        static int childStatus = -1;
        const int listenFd = kvplatform::CreateLauncherSocket();
        kvplatform::Relaunch(
            kvplatform::SelfExecutable(),
            [](const std::vector<std::string>& args) {
                return kvplatform::SpawnProcess(std::vector<std::string>(args.begin() + 1, args.end()));
            },
            [listenFd](pid_t child) {
                childStatus = kvplatform::ServeUntilChildExits(listenFd, child);
                return childStatus;
            });
        return WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 1;
    }
    if (!kvplatform::EnterRootInstance()) return 1;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelvault"));
    XvfbToolsRun run;
    // QTest reads only the program name from the arguments.
    char* testArgs[] = {argv[0], nullptr};
    return QTest::qExec(&run, 1, testArgs);
}

#include "xvfb_tools.moc"
