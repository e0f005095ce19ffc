// The search page offscreen, over results that the fake bridge's quick scan
// delivered through the real engine callback, and saves through the fake's
// recover entry.
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "KVAppState.h"
#include "KVController.h"
#include "KVDataHandler.h"
#include "KVSearchHandler.h"
#include "PageTestSupport.h"

using namespace kvpagetest;

namespace {

const char* const kVolume = "/media/kv/CARD";

// Names and sizes of the found files; their display paths are the volume,
// the folder and the name.
std::vector<Found> CardFiles() {
    return {
        {"X.JPG", "/DCIM/", 4000},         {"readme", "/jpg/", 10},
        {"photo.jpg", "/jpg/", 102401},    {"empty.txt", "/", 0},
        {"exact.bin", "/", 102400},        {"big.iso", "/iso/", 0xFFFFFFFFu},
        {"notes.txt", "/docs/", 1},
    };
}

// Files written by the fake recover entry, below `folder`, as relative paths.
void Collect(const std::string& folder, const std::string& prefix, std::set<std::string>& out) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            Collect(path, prefix + name + "/", out);
        else
            out.insert(prefix + name);
    }
    closedir(dir);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

class SearchPageTest : public QObject {
    Q_OBJECT

    KVSearchHandler* page = nullptr;
    std::string saveRoot;
    std::atomic<int> markerSeen{0};
    std::vector<int> recoverResults;  // per call; missing: 0 (saved)
    int recoverErrno = 0;             // errno left with a failure
    std::atomic<int> recoverCalls{0};
    std::atomic<bool> holdFirstCopy{false};  // the first copy waits until released
    std::atomic<bool> releaseCopy{false};

    template <typename T>
    T* child(const char* name) {
        T* widget = page->selfView()->findChild<T*>(QString::fromLatin1(name));
        if (!widget) qFatal("no widget %s", name);
        return widget;
    }
    QButtonGroup* group(const char* name) { return child<QButtonGroup>(name); }
    QLineEdit* nameField() { return child<QLineEdit>("mFileNameField"); }
    QLineEdit* sizeField() { return child<QLineEdit>("mFileSizeField"); }
    QPushButton* button(const char* name) { return child<QPushButton>(name); }
    QCheckBox* checkAll() { return child<QCheckBox>("mCheckAllFilesBttn"); }
    QProgressBar* bar() { return child<QProgressBar>("mSavingProgressIndctr"); }
    QTableView* table() { return child<QTableView>("mSearchedFileTable"); }

    // The field that has the focus in the page's window.
    bool focused(QWidget* field) { return page->selfView()->window()->focusWidget() == field; }
    void enter() {
        page->switchIn(true);
        QApplication::processEvents();
    }
    void chooseCriterion(int row) { group("mNameOrSize")->button(row)->click(); }
    // Types `text` into a field as a person does.
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    // Runs a search and answers the number of matches the closing sheet gives.
    int search() {
        button("mSearchBttn")->click();
        QMessageBox* box = WaitForSheet();
        if (!box || box->text() != QLatin1String("Search Completed")) return -1;
        const QString message = box->informativeText();
        CloseSheet();
        int count = -1;
        std::sscanf(message.toUtf8().constData(), "%d file(s) found.", &count);
        return count == int(page->matchCount()) ? count : -2;
    }
    QStringList matchPaths() {
        QStringList paths;
        for (int row = 0; row < table()->model()->rowCount(); ++row)
            paths << table()->model()->index(row, KVSearchHandler::ColumnFiles).data().toString();
        return paths;
    }
    void check(int row, bool on) {
        QAbstractItemModel* model = table()->model();
        model->setData(model->index(row, KVSearchHandler::ColumnCheck), on ? Qt::Checked : Qt::Unchecked,
                       Qt::CheckStateRole);
    }
    bool checked(int row) {
        return table()->model()->index(row, KVSearchHandler::ColumnCheck).data(Qt::CheckStateRole).toInt() ==
               Qt::Checked;
    }

private slots:
    void cleanupTestCase() { TearDownApplication(); }

    void initTestCase() {
        SetUpApplication();
        saveRoot = Scratch() + "/saves";
    }

    void init() {
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        SetVolumes({{kVolume, "FAT16"}, {Scratch(), "ext4"}});
        recoverResults.clear();
        recoverErrno = 0;
        recoverCalls = 0;
        markerSeen = 0;
        holdFirstCopy = false;
        releaseCopy = false;
        // The fake writes each file it is asked for, its bytes naming it, and
        // notes a marker file in the dated folder while it saves.
        SetHandler([this](const FakeCall& call) -> intptr_t {
            if (call.entry != "KV_RecoverDeletedFiles") return 0;
            const int n = recoverCalls++;
            if (n == 0 && holdFirstCopy)
                for (int i = 0; i < 2000 && !releaseCopy; ++i) usleep(5000);
            const std::string destination = call.args[1];
            const size_t dated = destination.find("_Recovered/");
            if (dated != std::string::npos &&
                access((destination.substr(0, dated) + "_Recovered/.00").c_str(), F_OK) == 0)
                ++markerSeen;
            const int result = size_t(n) < recoverResults.size() ? recoverResults[size_t(n)] : 0;
            if (result != 0) {
                errno = recoverErrno;
                return result;
            }
            const int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
            if (fd < 0) return 101;
            const std::string bytes = "cluster " + call.args[0] + " size " + call.args[6];
            const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
            close(fd);
            return written ? 0 : 7;
        });
        LoadQuickResults(kVolume, CardFiles());
        DataHandler()->setSavingLocationPath(saveRoot);
        page = new KVSearchHandler;
        Carrier()->addWidget(page->selfView());
        Carrier()->setCurrentWidget(page->selfView());
        enter();
    }

    void cleanup() {
        CloseAllSheets();
        delete page;
        page = nullptr;
        std::system(("chmod -R u+w '" + saveRoot + "' 2>/dev/null; rm -rf '" + saveRoot + "'").c_str());
    }

    // "jpg" finds the files whose own name holds it in any letter case, not
    // the files of a folder named jpg.
    void nameSearchLooksAtTheOwnName() {
        type(nameField(), QStringLiteral("jpg"));
        QVERIFY(button("mSearchBttn")->isEnabled());
        QCOMPARE(search(), 2);
        QCOMPARE(matchPaths(), (QStringList{QStringLiteral("/media/kv/CARD/DCIM/X.JPG"),
                                            QStringLiteral("/media/kv/CARD/jpg/photo.jpg")}));
        // the tool tip is the full path
        QCOMPARE(table()->model()->index(1, KVSearchHandler::ColumnFiles).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("/media/kv/CARD/jpg/photo.jpg"));
        QCOMPARE(table()->currentIndex().row(), 0);
        QVERIFY(checkAll()->isEnabled());
        QVERIFY(!button("mSaveBttn")->isEnabled());
    }

    // The bar stays visible until the sheet is closed with its button.
    void progressBarStaysUntilTheSheetCloses() {
        type(nameField(), QStringLiteral("txt"));
        button("mSearchBttn")->click();
        QVERIFY(WaitForSheet());
        QVERIFY(bar()->isVisible());
        QCOMPARE(bar()->value(), int(CardFiles().size()));
        QVERIFY(CloseSheet());
        QVERIFY(!bar()->isVisible());
    }

    void criterionSwitching() {
        QVERIFY(!button("mSearchBttn")->isEnabled());
        type(nameField(), QStringLiteral("abc"));
        chooseCriterion(1);
        QVERIFY(nameField()->text().isEmpty() && !nameField()->isEnabled());
        QVERIFY(sizeField()->isEnabled() && focused(sizeField()));
        QCOMPARE(group("mSmallOrEqualOrBig")->checkedId(), 2);
        for (QAbstractButton* b : group("mSmallOrEqualOrBig")->buttons()) QVERIFY(b->isEnabled());
        QVERIFY(!button("mSearchBttn")->isEnabled());  // the size field is empty
        type(sizeField(), QStringLiteral("12"));
        QVERIFY(button("mSearchBttn")->isEnabled());
        group("mSmallOrEqualOrBig")->button(0)->click();
        chooseCriterion(1);  // size again: its text stays, bigger is selected again
        QCOMPARE(sizeField()->text(), QStringLiteral("12"));
        QCOMPARE(group("mSmallOrEqualOrBig")->checkedId(), 2);
        QVERIFY(button("mSearchBttn")->isEnabled());
        chooseCriterion(0);  // name: both fields emptied, Search off until typing
        QVERIFY(sizeField()->text().isEmpty() && !sizeField()->isEnabled());
        QVERIFY(nameField()->isEnabled() && focused(nameField()));
        for (QAbstractButton* b : group("mSmallOrEqualOrBig")->buttons()) QVERIFY(!b->isEnabled());
        QVERIFY(!button("mSearchBttn")->isEnabled());
        type(nameField(), QStringLiteral("a"));
        QVERIFY(button("mSearchBttn")->isEnabled());
        QTest::keyClick(nameField(), Qt::Key_Backspace);
        QVERIFY(!button("mSearchBttn")->isEnabled());
    }

    void sizeSearch_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("0 equal") << "0" << 1 << QStringList{"empty.txt"};
        QTest::newRow("0 smaller") << "0" << 0 << QStringList{};
        QTest::newRow("100 bigger") << "100" << 2 << QStringList{"photo.jpg", "big.iso"};
        QTest::newRow("100 equal") << "100" << 1 << QStringList{"exact.bin"};
        QTest::newRow("4194304 bigger") << "4194304" << 2 << QStringList{};
        QTest::newRow("4194303 bigger") << "4194303" << 2 << QStringList{"big.iso"};
        QTest::newRow("20 digits smaller") << "12345678901234567890" << 0
                                           << QStringList{"X.JPG", "readme", "photo.jpg", "empty.txt", "exact.bin",
                                                          "big.iso", "notes.txt"};
        QTest::newRow("letters are 0") << "abc" << 1 << QStringList{"empty.txt"};
        QTest::newRow("minus: below every size") << "-5" << 0 << QStringList{};
    }
    void sizeSearch() {
        QFETCH(QString, field);
        QFETCH(int, column);
        QFETCH(QStringList, names);
        chooseCriterion(1);
        type(sizeField(), field);
        group("mSmallOrEqualOrBig")->button(column)->click();
        QCOMPARE(search(), int(names.size()));
        QStringList found;
        for (const QString& path : matchPaths()) found << path.section(QLatin1Char('/'), -1);
        QCOMPARE(found, names);
        QCOMPARE(checkAll()->isEnabled(), !names.isEmpty());
    }

    // Pattern characters, a NUL and a very long text are searched as they are.
    void oddSearchTexts() {
        for (const QString& text : {QStringLiteral("*.*"), QStringLiteral(".*"), QStringLiteral("[a-z]"),
                                    QString(QChar(0)), QString(10000, QLatin1Char('x'))}) {
            nameField()->setText(text);
            QCOMPARE(search(), 0);
        }
        nameField()->setText(QStringLiteral("."));
        QCOMPARE(search(), 6);  // every name with a dot: readme has none
    }

    // An empty name search drops the matches without a sheet.
    void emptyNameDropsTheMatches() {
        type(nameField(), QStringLiteral("jpg"));
        QCOMPARE(search(), 2);
        nameField()->clear();
        page->performSearch();
        QVERIFY(!WaitForSheet(200));
        QCOMPARE(table()->model()->rowCount(), 0);
        QVERIFY(!page->hasMatches());
    }

    void checkAllAndSingleChecks() {
        type(nameField(), QStringLiteral("t"));  // readme, empty.txt, notes.txt, exact? no: "t" in EXACT.BIN
        const int count = search();
        QVERIFY(count >= 3);
        for (int row = 0; row < count; ++row) {
            QVERIFY(!checkAll()->isChecked());
            check(row, true);
            QVERIFY(button("mSaveBttn")->isEnabled() || page->totalSelectedListFileSize() == 0);
        }
        QVERIFY(checkAll()->isChecked());  // the last one checked every match
        check(1, false);
        QVERIFY(!checkAll()->isChecked());
        QVERIFY(!checked(1) && checked(0));
        // the checked matches keep their order; the one unchecked left it
        QCOMPARE(page->savingArray().size(), size_t(count - 1));
        QCOMPARE(page->savingArray().front(), page->match(0));

        checkAll()->click();  // on: every match, in order
        QVERIFY(checkAll()->isChecked());
        uint64_t total = 0;
        for (int row = 0; row < count; ++row) {
            QVERIFY(checked(row));
            total += page->match(size_t(row))->size;
            QCOMPARE(page->savingArray()[size_t(row)], page->match(size_t(row)));
        }
        QCOMPARE(page->totalSelectedListFileSize(), total);
        checkAll()->click();  // off: nothing
        QCOMPARE(page->savingArray().size(), size_t(0));
        QCOMPARE(page->totalSelectedListFileSize(), uint64_t(0));
        QVERIFY(!button("mSaveBttn")->isEnabled());
        // the results page's own checks are not touched
        for (const RecoveredEntryPtr& entry : *DataHandler()->recoveredArray()) QVERIFY(!entry->checked);
    }

    // Only one match checked with size 0: the total is 0 and Save stays off.
    void checkOfAnEmptyFileLeavesSaveOff() {
        type(nameField(), QStringLiteral("empty"));
        QCOMPARE(search(), 1);
        check(0, true);
        QVERIFY(checkAll()->isChecked());
        QVERIFY(!button("mSaveBttn")->isEnabled());
    }

    // Check boxes change only while the application is idle.
    void checksIgnoredWhileBusy() {
        type(nameField(), QStringLiteral("jpg"));
        QCOMPARE(search(), 2);
        KVAppState::setApplicationStatusTo(AppStatusScanning);
        check(0, true);
        QVERIFY(!checked(0));
        KVAppState::setApplicationStatusTo(AppStatusIdle);
    }

    void savesTheCheckedMatchesWithoutMarker() {
        type(nameField(), QStringLiteral("jpg"));
        QCOMPARE(search(), 2);
        check(1, true);
        check(0, true);
        QVERIFY(button("mSaveBttn")->isEnabled());
        button("mSaveBttn")->click();
        // Before the save thread has done anything visible, the status is
        // "saving" and the controls are off (a quit now meets the sheet).
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusSaving));
        for (const char* name : {"mSaveBttn", "mCloseBttn", "mSearchBttn"}) QVERIFY(!button(name)->isEnabled());
        QVERIFY(!checkAll()->isEnabled() && !nameField()->isEnabled());
        QVERIFY(!group("mNameOrSize")->button(0)->isEnabled());
        QVERIFY(button("mStopSrchBttn")->isVisible());

        QMessageBox* box = WaitForSheet(10000);
        QVERIFY(box);
        QCOMPARE(SheetText(), QStringLiteral("Save Completed | 2 file(s) saved."));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QCOMPARE(markerSeen.load(), 0);
        QCOMPARE(recoverCalls.load(), 2);
        // the files are in one dated folder, at their folders, in check order
        std::set<std::string> files;
        Collect(saveRoot, "", files);
        QCOMPARE(files.size(), size_t(2));
        const std::string first = *files.begin();
        const std::string dated = first.substr(0, first.find('/'));
        QVERIFY(dated.size() > 10 && dated.compare(dated.size() - 10, 10, "_Recovered") == 0);
        QVERIFY(files.count(dated + "/DCIM/X.JPG") == 1 && files.count(dated + "/jpg/photo.jpg") == 1);
        QCOMPARE(ReadAll(saveRoot + "/" + dated + "/DCIM/X.JPG"), std::string("cluster 100 size 4000"));
        const auto calls = CallsOf("KV_RecoverDeletedFiles");
        QCOMPARE(calls.size(), size_t(2));
        // checked first (the engine gets the name through its held folder)
        QVERIFY(calls[0].args[1].find("/photo.jpg") != std::string::npos);
        // afterwards the save location is the base again, and the controls are back
        QCOMPARE(DataHandler()->savingLocationPath(), saveRoot);
        QVERIFY(CloseSheet());
        for (const char* name : {"mSaveBttn", "mCloseBttn", "mSearchBttn"}) QVERIFY(button(name)->isEnabled());
        QVERIFY(nameField()->isEnabled() && !sizeField()->isEnabled());
        QVERIFY(!bar()->isVisible() && !button("mStopSrchBttn")->isVisible());
    }

    // Stop Save during the first file: that file is still saved, no other.
    void stopSaveAfterTheCurrentFile() {
        holdFirstCopy = true;
        chooseCriterion(1);
        type(sizeField(), QStringLiteral("-1"));
        QCOMPARE(search(), 7);
        checkAll()->click();
        button("mSaveBttn")->click();
        QTRY_COMPARE(recoverCalls.load(), 1);
        QVERIFY(button("mStopSrchBttn")->isVisible() && button("mStopSrchBttn")->isEnabled());
        button("mStopSrchBttn")->click();
        releaseCopy = true;
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(SheetText(), QStringLiteral("Save Completed | 1 file(s) saved."));
        QCOMPARE(recoverCalls.load(), 1);
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        // a second save runs to its end again
        QVERIFY(CloseSheet());
        button("mSaveBttn")->click();
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(SheetText(), QStringLiteral("Save Completed | 7 file(s) saved."));
    }

    // Stop Save pressed after the save's last file, while its end waits for
    // the main thread (the button is still shown), stops no later save.
    void stopSaveAsTheSaveEndsLeavesTheNextSaveWhole() {
        type(nameField(), QStringLiteral("jpg"));
        QCOMPARE(search(), 2);
        checkAll()->click();
        button("mSaveBttn")->click();
        // The main thread runs no event meanwhile: the save's end is held.
        for (int i = 0; i < 5000 && recoverCalls.load() < 2; ++i) usleep(2000);
        QCOMPARE(recoverCalls.load(), 2);
        usleep(200000);
        QVERIFY(button("mStopSrchBttn")->isVisible());
        button("mStopSrchBttn")->click();
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(SheetText(), QStringLiteral("Save Completed | 2 file(s) saved."));
        QVERIFY(CloseSheet());
        sleep(1);  // the next save's dated folder is a new one
        button("mSaveBttn")->click();
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(SheetText(), QStringLiteral("Save Completed | 2 file(s) saved."));
        QCOMPARE(recoverCalls.load(), 4);
    }

    // A lost device ends the save before the next file.
    void deviceLostDuringSave() {
        recoverResults = {0, 6};
        chooseCriterion(1);
        type(sizeField(), QStringLiteral("0"));
        group("mSmallOrEqualOrBig")->button(2)->click();
        QCOMPARE(search(), 6);
        checkAll()->click();
        button("mSaveBttn")->click();
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(SheetText(), QStringLiteral("Device Disconnected | 1 file(s) saved.\n"
                                             "1 file(s) failed: The device is no longer connected."));
        QCOMPARE(recoverCalls.load(), 2);
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusDeviceLost));
        QVERIFY(DataHandler()->selectedVoumePath().empty());
        QVERIFY(button("mCloseBttn")->isEnabled());
        for (const char* name : {"mSaveBttn", "mSearchBttn"}) QVERIFY(!button(name)->isEnabled());
        QVERIFY(!checkAll()->isEnabled() && !sizeField()->isEnabled());
        QVERIFY(!bar()->isVisible());
        KVAppState::setApplicationStatusTo(AppStatusIdle);
    }

    // A save that ends with failures says so, with the first one's reason
    // (the system's text of a write error's errno).
    void failedFilesAndTheirReasonAreShown() {
        recoverResults = {0, 7, 7};
        recoverErrno = ENOSPC;
        chooseCriterion(1);
        type(sizeField(), QStringLiteral("-1"));
        QCOMPARE(search(), 7);
        checkAll()->click();
        button("mSaveBttn")->click();
        QVERIFY(WaitForSheet(10000));
        QCOMPARE(SheetText(), QStringLiteral("Save Incomplete | 5 file(s) saved.\n"
                                             "2 file(s) failed: No space left on device."));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
    }

    // A quit asked for during a save meets "Files are being saved."; that
    // sheet goes when the save ends, and the closing sheet is the one left.
    void savingSheetClosesWhenTheSaveEnds() {
        holdFirstCopy = true;
        type(nameField(), QStringLiteral("jpg"));
        QCOMPARE(search(), 2);
        checkAll()->click();
        button("mSaveBttn")->click();
        QTRY_COMPARE(recoverCalls.load(), 1);
        KVController::sharedController()->quitApplication();
        QVERIFY(WaitForSheet());
        QVERIFY(SheetText().startsWith(QStringLiteral("Files are being saved. | ")));
        releaseCopy = true;
        QTRY_COMPARE(SheetText(), QStringLiteral("Save Completed | 2 file(s) saved."));
        QVERIFY(CloseSheet());
        QVERIFY(!WaitForSheet(200));
    }

    // The free space is the location's own file system's: a 100 KiB tmpfs
    // that the listing does not know (it claims 1 TiB for the folder that
    // holds it) refuses a save of more before anything is made.
    void insufficientSpaceCreatesNothing() {
        if (geteuid() != 0) QSKIP("needs root to mount a small tmpfs");
        const std::string small = Scratch() + "/small";
        mkdir(small.c_str(), 0755);
        std::system(("mount -t tmpfs -o size=100k kvsearch '" + small + "'").c_str());
        if (std::system(("mountpoint -q '" + small + "'").c_str()) != 0) QSKIP("cannot mount a tmpfs");
        struct Unmount {
            std::string path;
            ~Unmount() { std::system(("umount '" + path + "' && rmdir '" + path + "'").c_str()); }
        } unmount{small};
        DataHandler()->setSavingLocationPath(small + "/saves");
        type(nameField(), QStringLiteral("jpg"));
        QCOMPARE(search(), 2);
        checkAll()->click();  // 106401 bytes
        button("mSaveBttn")->click();
        QVERIFY(WaitForSheet());
        QVERIFY(SheetText().startsWith(QStringLiteral("Insufficient memory | Cannot save the files")));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QVERIFY(access((small + "/saves").c_str(), F_OK) != 0);
        QCOMPARE(recoverCalls.load(), 0);
    }

    // Entering again clears the matches, the checks and both fields.
    void enteringAgainClears() {
        type(nameField(), QStringLiteral("jpg"));
        QCOMPARE(search(), 2);
        checkAll()->click();
        QVERIFY(page->switchOut(false));
        enter();
        QCOMPARE(table()->model()->rowCount(), 0);
        QVERIFY(nameField()->text().isEmpty() && sizeField()->text().isEmpty());
        QVERIFY(!checkAll()->isChecked() && !checkAll()->isEnabled());
        QCOMPARE(page->totalSelectedListFileSize(), uint64_t(0));
        QCOMPARE(group("mNameOrSize")->checkedId(), 0);
        QVERIFY(!button("mSaveBttn")->isEnabled() && !button("mSearchBttn")->isEnabled());
    }

    // A normal scan's volume that is no longer listed: only Close is left.
    void missingDeviceLeavesOnlyClose() {
        DataHandler()->setTypeOfScanTo(ScanTypeNormal);
        SetVolumes({{Scratch(), "ext4"}});
        enter();
        QVERIFY(WaitForSheet());
        QCOMPARE(SheetText(), QStringLiteral("Device not found or not selected for Scan.  | Please select a volume for scan."));
        QVERIFY(button("mCloseBttn")->isEnabled());
        for (const char* name : {"mSaveBttn", "mSearchBttn"}) QVERIFY(!button(name)->isEnabled());
        QVERIFY(!nameField()->isEnabled() && !sizeField()->isEnabled() && !checkAll()->isEnabled());
        QVERIFY(!group("mNameOrSize")->button(1)->isEnabled());
        QVERIFY(!bar()->isVisible() && !button("mStopSrchBttn")->isVisible());
        // a quick scan's results skip the test
        CloseSheet();
        DataHandler()->setTypeOfScanTo(ScanTypeQuick);
        enter();
        QVERIFY(!WaitForSheet(200));
        QVERIFY(nameField()->isEnabled());
    }
};

QTEST_MAIN(SearchPageTest)
#include "test_search_page.moc"
