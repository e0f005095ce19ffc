// The results page offscreen, on a scripted fake bridge: labels per scan
// type, the device check, the tree and its three-state checks, the list,
// Select All, Stop, the split view, the preview, and saving with its counts,
// marker, Stop Save and lost devices.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QMouseEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "FakeMedium.h"
#include "KVAppState.h"
#include "KVDataHandler.h"
#include "KVSaveJob.h"
#include "KVScanner.h"
#include "ResultTreeModel.h"
#include "UiTestSupport.h"

using kvresultstest::FakeFile;
using kvresultstest::FakeMedium;
using kvuitest::Run;
using kvuitest::SmallTmpfs;

namespace {

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// gone. A failed lstat of whatever kind reads as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The names in `dir`, without "." and ".." (and without the preview's folder ".temp").
std::set<std::string> NamesIn(const std::string& dir, bool withTemp = false) {
    std::set<std::string> names;
    // A folder that cannot be opened gives the same empty set as an empty one. A test that expects
    // nothing inside must prove separately that the folder is there, as
    // previewShowsImagesTextAndDetails does with lstat on ".temp".
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." &&
                (withTemp || std::string(e->d_name) != ".temp"))
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Every regular file below `dir`, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& dir) {
    std::set<std::string> files;
    // -print0 ends each path with a NUL, the one byte a path cannot hold, so names with control
    // characters or line breaks still come out as one entry each. The folder stands between single
    // quotes in the shell command and so must not contain one itself.
    const std::string out = Run("cd '" + dir + "' && find . -type f -print0");
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\0', start);
        // find prints each path with a leading "./", which the offset of 2 drops: "./d/one.txt"
        // has 11 characters, and the 9 from position 2 give "d/one.txt".
        files.insert(out.substr(start + 2, end - start - 2));
        start = end + 1;
    }
    return files;
}

// Leaves `size` at 0, so the record takes the length of `bytes`, the recover status at 0 and both
// times zeroed. A test that needs a failure, a false size or a date sets that field afterwards.
FakeFile File(const std::string& directory, const std::string& name, const std::string& bytes) {
    FakeFile f;
    f.directory = directory;
    f.name = name;
    f.bytes = bytes;
    return f;
}

// One message the page would have shown, as caught by the handler that init() sets. Tests mostly
// read the last one, since a scan or a save closes with its result.
struct Sheet {
    QString title, message;
};

}  // namespace

// Drives the real page and data handler against the scripted medium. Most tests fill
// medium->files, call scan(), work the widgets or models, call save() if files are to be written,
// and then compare labels, sheets, application status and the disk. Qt Test calls init() and
// cleanup() around every test function and every data row, so each starts with a new page, medium
// and scratch folder.
class KVScannerTest : public QObject {
    Q_OBJECT

private:
    std::string scratch, saveLocation;
    std::unique_ptr<KVDataHandler> handler;
    std::unique_ptr<FakeMedium> medium;
    std::unique_ptr<KVScanner> page;
    std::vector<Sheet> sheets;

    // Looks a widget up by its object name at any depth below the page. A wrong name and a wrong
    // type both end in qFatal, which aborts the whole run, so callers use the result without a
    // null check.
    template <typename T>
    T* find(const char* name) {
        T* w = page->findChild<T*>(QString::fromLatin1(name));
        if (!w) qFatal("no widget %s", name);
        return w;
    }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    // isHidden() tells whether the widget itself was hidden, while isVisible() would also be false
    // for a widget on a tab that is not in front. The answer therefore does not depend on the
    // current tab.
    bool shown(const char* name) { return !find<QWidget>(name)->isHidden(); }
    bool enabled(const char* name) { return find<QWidget>(name)->isEnabled(); }

    // Selects the volume (or drive) and the scan type as the wizard does.
    void select(int type) {
        handler->setTypeOfScanTo(type);
        handler->getRefreshedVolumeLists();
        handler->setDriveTypeForIndex(0);
        // A drive is chosen by name and model, a volume by its path alone. The model matters
        // later: after a drive scan it is the text of the tree's root and of the preview's
        // location.
        if (type == ScanTypePhysical) {
            handler->getAllDriveLists();
            handler->setSelectedIndex(0);
            handler->setTheSelectedVolume(medium->driveName);
            handler->setTheSelectedDriveModel(medium->driveModel);
        } else {
            handler->setTheSelectedVolume(medium->volume);
        }
        handler->setSavingLocationPath(saveLocation);
    }

    // Enters the page forward and waits for the scan's report.
    void scan(int type) {
        select(type);
        // The spy must exist before the page is entered, because it records only signals emitted
        // after its construction. A failed QVERIFY in this helper by default leaves only the
        // helper, so the calling test goes on to its own checks with the failure already recorded.
        QSignalSpy ended(page.get(), &KVScanner::scanEnded);
        page->switchIn(true);
        QVERIFY(page->scanRunning());
        QVERIFY(ended.wait(10000));
        // The first result's preview has been made and deleted.
        QTRY_VERIFY(page->previewWorker()->idle());
        QApplication::processEvents();
        // The preview of the first result also went through the recover entry. Dropping its record
        // lets a test count only the copies it causes itself:
        // lostDeviceDuringASaveKeepsWhatWasSaved expects exactly 2.
        medium->clearRecovers();
    }

    // Saves and waits for the report.
    void save() {
        QSignalSpy ended(page.get(), &KVScanner::saveEnded);
        QTest::mouseClick(find<QPushButton>("mSaveButton"), Qt::LeftButton);
        // The save may have ended before the click returns. wait() sees only signals that arrive
        // while it waits, so waiting after the report has come would time out; the count decides
        // whether to wait at all.
        QVERIFY(page->saveRunning() || ended.count() == 1);
        if (ended.count() == 0) QVERIFY(ended.wait(10000));
    }

    // Flips the row's check through the model's setData, the way a check box delegate does. The
    // return value is ignored, so a refused change passes silently here and the caller has to look
    // at listSelection() to see what happened.
    void clickListCheck(int row) {
        auto* model = find<QTableView>("mListView")->model();
        const QModelIndex i = model->index(row, KVScannerListModel::CheckColumn);
        const bool on = model->data(i, Qt::CheckStateRole).toInt() == Qt::Checked;
        model->setData(i, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    // The check state sits in its own column, while tests hold indexes of the name column.
    // siblingAtColumn moves to the check cell of the same row under the same parent.
    void setTreeCheck(const QModelIndex& nameIndex, bool on) {
        auto* model = find<QTreeView>("mTreeView")->model();
        model->setData(nameIndex.siblingAtColumn(ResultTreeModel::CheckColumn), on ? Qt::Checked : Qt::Unchecked,
                       Qt::CheckStateRole);
    }
    // Returns the Qt::CheckState as a number: 0 unchecked, 1 partially checked, 2 checked. A
    // missing value converts to 0 as well and would pass for unchecked, so the indexes used should
    // first be tested with isValid().
    int treeState(const QModelIndex& nameIndex) {
        auto* model = find<QTreeView>("mTreeView")->model();
        return model->data(nameIndex.siblingAtColumn(ResultTreeModel::CheckColumn), Qt::CheckStateRole).toInt();
    }
    // Searches the direct children of `parent` only. The `folder` flag is needed because a file
    // and a folder may share a name, such as the file "DCIM" beside the folder "DCIM". With no
    // match the result is an invalid index. The cast requires that the view holds the
    // ResultTreeModel itself and not a proxy.
    QModelIndex treeChild(const QModelIndex& parent, const QString& name, bool folder) {
        auto* model = static_cast<ResultTreeModel*>(find<QTreeView>("mTreeView")->model());
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex i = model->index(r, 0, parent);
            if (i.data().toString() == name && model->nodeAt(i)->isDirectory() == folder) return i;
        }
        return QModelIndex();
    }
    QModelIndex treeRoot() { return find<QTreeView>("mTreeView")->model()->index(0, 0); }
    // Gives the full path of the one folder whose name ends in "_Recovered", which is 10
    // characters long; the size test demands something before that ending. With none or with
    // several the result is empty, so a test that saves more than once must call it before the
    // second save or remove the earlier folder.
    std::string datedFolderOnlyOne() {
        std::vector<std::string> folders;
        for (const std::string& n : NamesIn(saveLocation))
            if (n.size() > 10 && n.compare(n.size() - 10, 10, "_Recovered") == 0) folders.push_back(n);
        return folders.size() == 1 ? saveLocation + "/" + folders[0] : std::string();
    }

private slots:
    void init() {
        char tmpl[] = "/tmp/kv-results-page-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        scratch = tmpl;
        saveLocation = scratch + "/save";
        QCOMPARE(mkdir(saveLocation.c_str(), 0755), 0);
        // The application status is reached through static functions and outlives the page. A test
        // that ends with AppStatusDeviceLost would otherwise pass that status on to the next one,
        // where checks and saving would be refused.
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        medium = std::make_unique<FakeMedium>();
        // The medium names the folder above the save location as the volume that holds it, so its
        // claimed `freeBytes` belong to `scratch`, even when a test mounts a smaller file system
        // on the save location.
        medium->saveVolume = scratch;
        // The script has to be in place before the handler and the page are built, so that
        // whatever they ask of the bridge from the start is answered by this test's medium.
        medium->install();
        handler = std::make_unique<KVDataHandler>();
        page = std::make_unique<KVScanner>(handler.get());
        sheets.clear();
        // Sheets are recorded instead of displayed, so no test waits for somebody to close one.
        // The lambda captures `this`, and the vector it fills belongs to the test object, which
        // outlives the page.
        page->setSheetHandler([this](QWidget*, const QString& title, const QString& message) {
            sheets.push_back({title, message});
        });
        page->resize(900, 600);
        page->show();
    }
    void cleanup() {
        // The order matters. The page was given the handler as a raw pointer, so it has to go
        // first; the medium answers the bridge for both and goes last.
        page.reset();
        handler.reset();
        medium.reset();
        // Removing an entry needs write permission on the folder that holds it, so the permission
        // is given back to the whole tree before rm runs. Saved files themselves are left with
        // mode 0444.
        Run("chmod -R u+w '" + scratch + "'; rm -rf '" + scratch + "'");
    }

    void labelsFollowTheScanType_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("item");  // empty: the item pair is hidden
        QTest::addColumn<bool>("timeLabel");
        QTest::newRow("normal") << 0 << "Scanning in Directory:" << "" << false;
        QTest::newRow("quick") << 1 << "Scan Cluster No:" << "Scanning in Directory:" << true;
        QTest::newRow("sector") << 2 << "Scan Sector No:" << "Found:" << true;
        QTest::newRow("drive") << 3 << "Scan Sector No:" << "Found:" << true;
    }
    void labelsFollowTheScanType() {
        QFETCH(int, type);
        QFETCH(QString, position);
        QFETCH(QString, item);
        QFETCH(bool, timeLabel);
        medium->files = {File("/", "a.txt", "hello")};
        // Held at its first message, the scan cannot finish while the labels and buttons of a
        // running scan are examined. scan() cannot be used here because it waits for the end, so
        // its steps are written out.
        medium->holdScan = true;
        select(type);
        QSignalSpy ended(page.get(), &KVScanner::scanEnded);
        page->switchIn(true);
        // No event is processed between switchIn and these checks, so the status, the captions and
        // the disabled buttons have to be set before switchIn returns.
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusScanning));
        QCOMPARE(text("mScannigOrClusterField"), position);
        QCOMPARE(shown("mFoundOrScanField"), !item.isEmpty());
        QCOMPARE(shown("mFileFound"), !item.isEmpty());
        if (!item.isEmpty()) QCOMPARE(text("mFoundOrScanField"), item);
        QCOMPARE(shown("mTimeLeftOrFailedField"), timeLabel);
        QCOMPARE(text("mTimeLeftOrFailedField"), QString("Time Left:"));
        for (const char* name : {"mHomeButton", "mBackButton", "mSaveButton", "mBrowseButton", "mSelectAllButton",
                                 "mSearchButton"})
            QVERIFY2(!enabled(name), name);
        QVERIFY(shown("mStopButton") && shown("mPauseButton") && shown("mProgressIndicator"));

        // Pause and Resume while the scan holds.
        auto* pause = find<QPushButton>("mPauseButton");
        QTest::mouseClick(pause, Qt::LeftButton);
        QCOMPARE(pause->text(), QString("Resume"));
        // The property follows the caption: it is 1 while the button offers Resume. The counters
        // checked below show that the second click reached the resume entry and did not pause
        // again.
        QCOMPARE(pause->property("tag").toInt(), 1);
        QTest::mouseClick(pause, Qt::LeftButton);
        QCOMPARE(pause->text(), QString("Pause"));
        QCOMPARE(medium->pauses.load(), 1);
        QCOMPARE(medium->resumes.load(), 1);

        // Until this line the scan cannot end, so scanEnded cannot arrive before wait() starts to
        // listen for it.
        medium->released = true;
        QVERIFY(ended.wait(10000));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QCOMPARE(sheets.back().title, QString("Scan Completed"));
        QCOMPARE(sheets.back().message, QString("1 file(s) found."));
        QVERIFY(!shown("mStopButton") && !shown("mPauseButton") && !shown("mProgressIndicator"));
        QVERIFY(!shown("mTimeLeftField"));
        QVERIFY(enabled("mHomeButton") && enabled("mBackButton") && enabled("mSelectAllButton"));
        // The root shows the selection: the drive model for a drive scan.
        QCOMPARE(treeRoot().data().toString(),
                 QString::fromStdString(type == 3 ? medium->driveModel : medium->volume));
        QVERIFY(find<QTreeView>("mTreeView")->isExpanded(treeRoot()));
    }

    void onlyTheQuickScanStartsOnAnUnlistedVolume() {
        medium->volumeListed = false;
        medium->files = {File("/", "a.txt", "x")};
        // The three types run one after another on the same page, so each pass also shows that a
        // refusal leaves the page ready for another try. The sheets are cleared each time to prove
        // that one entry gives one sheet.
        for (int type : {0, 2, 3}) {
            select(type);
            sheets.clear();
            page->switchIn(true);
            QVERIFY(!page->scanRunning());
            QCOMPARE(int(sheets.size()), 1);
            QCOMPARE(sheets[0].title, QString("Device not found or not selected for Scan. "));
            QCOMPARE(sheets[0].message, QString("Please select a volume for scan."));
            QVERIFY(enabled("mHomeButton") && enabled("mBackButton"));
            QVERIFY(!shown("mStopButton") && !shown("mPauseButton") && !shown("mProgressIndicator"));
            QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        }
        // A count of 0 shows that the refusals came before the bridge was asked to scan, not as
        // the result of a scan that failed.
        QCOMPARE(medium->scans.load(), 0);
        scan(1);
        QCOMPARE(medium->scans.load(), 1);
        QCOMPARE(sheets.back().title, QString("Scan Completed"));
    }

    void treeChecksPropagateAndViewsKeepTheirOwnSelections() {
        // The files are 1, 2, 3 and 4 bytes long, so the totals below tell what was summed.
        // Checking the folder "DCIM" must give 2 + 4 = 6; the 3 bytes of the file also named
        // "DCIM" must stay out.
        medium->files = {File("/", "top.txt", "1"), File("/DCIM/", "a.jpg", "22"), File("/", "DCIM", "333"),
                         File("/DCIM/sub/", "b.txt", "4444")};
        scan(0);
        const QModelIndex root = treeRoot();
        const QModelIndex dcim = treeChild(root, "DCIM", true);
        QVERIFY(dcim.isValid());
        QVERIFY(treeChild(root, "DCIM", false).isValid());  // a file beside the folder of its name
        QVERIFY(treeChild(root, "top.txt", false).isValid());
        const QModelIndex sub = treeChild(dcim, "sub", true);
        const QModelIndex b = treeChild(sub, "b.txt", false);
        const QModelIndex a = treeChild(dcim, "a.jpg", false);
        QVERIFY(a.isValid() && b.isValid());

        // Tab 1 is the tree and tab 0 the list. Select All and Save reflect the selection of the
        // tab in front, so the tab is switched before either is checked.
        find<QTabWidget>("mTreeOrListTabView")->setCurrentIndex(1);
        setTreeCheck(dcim, true);
        QCOMPARE(treeState(a), int(Qt::Checked));
        QCOMPARE(treeState(sub), int(Qt::Checked));
        QCOMPARE(treeState(b), int(Qt::Checked));
        // "top.txt" and the file "DCIM" are still unchecked beside the checked folder, hence the
        // middle state at the root.
        QCOMPARE(treeState(root), int(Qt::PartiallyChecked));
        QCOMPARE(page->treeSelection().total(), 6u);
        QVERIFY(enabled("mSaveButton"));
        QVERIFY(!find<QCheckBox>("mSelectAllButton")->isChecked());

        // A folder's state is derived from what lies below it. With "b.txt" off, "sub" holds
        // nothing checked and turns off too, while "dcim" still has "a.jpg" and becomes partial.
        setTreeCheck(b, false);  // the last checked file of "sub"
        QCOMPARE(treeState(sub), int(Qt::Unchecked));
        QCOMPARE(treeState(dcim), int(Qt::PartiallyChecked));
        setTreeCheck(a, false);
        QCOMPARE(treeState(dcim), int(Qt::Unchecked));
        QCOMPARE(treeState(root), int(Qt::Unchecked));
        QVERIFY(!enabled("mSaveButton"));

        // Every file checked one by one: Select All follows.
        for (const QModelIndex& i : {treeChild(root, "top.txt", false), a, treeChild(root, "DCIM", false), b})
            setTreeCheck(i, true);
        // The tree's Select All is worked out from the files: it turns on once the last one is
        // checked, without having been clicked, and the root goes to fully checked with it.
        QVERIFY(find<QCheckBox>("mSelectAllButton")->isChecked());
        QCOMPARE(treeState(root), int(Qt::Checked));
        QCOMPARE(page->treeSelection().total(), 10u);

        // The list has its own selection and its own Select All.
        find<QTabWidget>("mTreeOrListTabView")->setCurrentIndex(0);
        QVERIFY(!find<QCheckBox>("mSelectAllButton")->isChecked());
        QCOMPARE(page->listSelection().count(), 0u);
        QVERIFY(!enabled("mSaveButton"));
        // Select All is examined before every click, so it must still be off with three of the
        // four rows checked and turn on only with the fourth.
        for (int r = 0; r < 4; ++r) {
            QVERIFY(!find<QCheckBox>("mSelectAllButton")->isChecked());
            clickListCheck(r);
        }
        QVERIFY(find<QCheckBox>("mSelectAllButton")->isChecked());
        // Row 2 is the file "DCIM" with 3 bytes, so the list's total falls from 10 to 7.
        clickListCheck(2);
        QVERIFY(!find<QCheckBox>("mSelectAllButton")->isChecked());
        QCOMPARE(page->listSelection().total(), 7u);
        // The list's checks are also written to the handler's records, which keep the order of the
        // scripted files. The tree's changes must leave these flags alone.
        QVERIFY(!handler->recoveredArray()->at(2)->checked);
        QVERIFY(handler->recoveredArray()->at(1)->checked);

        find<QTabWidget>("mTreeOrListTabView")->setCurrentIndex(1);
        QVERIFY(find<QCheckBox>("mSelectAllButton")->isChecked());
        QCOMPARE(page->treeSelection().count(), 4u);

        // Select All of the tree off, then on: every node follows.
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        QCOMPARE(treeState(root), int(Qt::Unchecked));
        QCOMPARE(page->treeSelection().total(), 0u);
        QCOMPARE(page->listSelection().total(), 7u);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        QCOMPARE(treeState(sub), int(Qt::Checked));
        QCOMPARE(page->treeSelection().total(), 10u);
    }

    void checksAreRefusedWhileNotIdle() {
        medium->files = {File("/", "a.txt", "x")};
        scan(0);
        // The status is set by hand after a good scan. The results are therefore still in both
        // models, and the status alone can be the reason that the checks are refused.
        KVAppState::setApplicationStatusTo(AppStatusDeviceLost);
        clickListCheck(0);
        QCOMPARE(page->listSelection().count(), 0u);
        setTreeCheck(treeRoot(), true);
        QCOMPARE(page->treeSelection().count(), 0u);
    }

    void stopShowsTheResultsSoFar() {
        medium->files = {File("/", "a.txt", "x"), File("/", "b.txt", "y")};
        medium->holdScan = true;
        select(2);
        QSignalSpy ended(page.get(), &KVScanner::scanEnded);
        page->switchIn(true);
        // Stop is pressed while the scan is paused. The caption must return to "Pause" at once,
        // before the scan has ended, or the next scan would begin with a button that offers
        // Resume.
        QTest::mouseClick(find<QPushButton>("mPauseButton"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>("mStopButton"), Qt::LeftButton);
        QCOMPARE(find<QPushButton>("mPauseButton")->text(), QString("Pause"));
        QVERIFY(!shown("mStopButton"));
        QVERIFY(ended.wait(10000));
        QCOMPARE(medium->stops.load(), 1);
        QCOMPARE(sheets.back().title, QString("Scan Completed"));
        // The medium reports its files even after a stop, and both must be counted: a stopped scan
        // closes like a completed one.
        QCOMPARE(sheets.back().message, QString("2 file(s) found."));
    }

    void lostDeviceDuringTheScanRefusesTheNextStart() {
        medium->files = {File("/", "a.txt", "x")};
        medium->disconnect = true;
        scan(0);
        // The loss must be announced once. The same sheet also carries the closing count, so a
        // second one would mean that loss and end of scan were each reported separately.
        QCOMPARE(int(std::count_if(sheets.begin(), sheets.end(),
                                   [](const Sheet& s) { return s.title == "Device Disconnected."; })),
                 1);
        QCOMPARE(sheets.back().message, QString("0 file(s) found."));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusDeviceLost));
        // The lost device also clears the chosen volume. That is what refuses the next start
        // below: by then the status is idle again and the medium still lists the volume.
        QVERIFY(handler->selectedVoumePath().empty());
        QVERIFY(!enabled("mSaveButton") && !enabled("mSelectAllButton"));
        // Back, then Next again without choosing a volume.
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        sheets.clear();
        page->switchIn(true);
        QVERIFY(!page->scanRunning());
        QCOMPARE(sheets.at(0).title, QString("Device not found or not selected for Scan. "));
    }

    // A scan that a read failure ended early never reports "Scan Completed":
    // with the device still there a read-error sheet names the sector (of a
    // sector scan) and the files found so far stay listed and can be saved;
    // with the device gone by the end (the bridge's "disconnected" after the
    // results) "Device Disconnected." and the files found stay listed.
    void readFailureEndsTheScanWithItsOwnSheet() {
        // The result code alone does not choose the sheet: 3 gives "Read Error" when the device is
        // there and "Device Disconnected." when the medium reports it gone afterwards. The sector
        // named is the count of steps made before the end, 37 here, and it appears only for the
        // sector and drive scans.
        const struct {
            int type;
            int result;
            bool gone;
            QString title, message;
        } cases[] = {
            {ScanTypeSector, 3, false, "Read Error",
             "The medium could not be read at sector 37; the scan ended there. 2 file(s) found."},
            {ScanTypePhysical, 55, false, "Read Error",
             "The medium could not be read at sector 37; the scan ended there. 2 file(s) found."},
            {ScanTypeNormal, 3, false, "Read Error",
             "The medium could not be read; the scan ended there. 2 file(s) found."},
            {ScanTypeSector, 3, true, "Device Disconnected.", "2 file(s) found."},
            {ScanTypeNormal, 6, true, "Device Disconnected.", "2 file(s) found."},
        };
        for (const auto& c : cases) {
            const QByteArray what = QByteArray::number(c.type) + (c.gone ? " gone" : " there");
            // All cases share one page. A case that ends with the device gone leaves the lost
            // status and no chosen volume; the status is reset here, and select() inside scan()
            // chooses the volume again.
            KVAppState::setApplicationStatusTo(AppStatusIdle);
            sheets.clear();
            medium->files = {File("/", "a.txt", "x"), File("/", "b.txt", "yy")};
            medium->stepsBeforeEnd = 37;
            medium->endResult = c.result;
            medium->disconnectAfterResults = c.gone;
            scan(c.type);
            QVERIFY2(!sheets.empty(), what.constData());
            QCOMPARE(sheets.back().title, c.title);
            QCOMPARE(sheets.back().message, c.message);
            QCOMPARE(find<QTableView>("mListView")->model()->rowCount(), 2);
            // With the device gone the two files stay listed and counted, but nothing can be read
            // from it any more, so Save stays off and the saving part below is skipped.
            if (c.gone) {
                QCOMPARE(KVAppState::applicationStatus(), int(AppStatusDeviceLost));
                QCOMPARE(text("mFileFoundField"), QString("2"));
                QVERIFY2(!enabled("mSaveButton"), what.constData());
                continue;
            }
            QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
            QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
            QVERIFY2(enabled("mSaveButton"), what.constData());
            save();
            QCOMPARE(FilesBelow(datedFolderOnlyOne()).size(), size_t(2));
            QCOMPARE(sheets.back().title, QString("Save Completed"));
            // Removes this case's folder so that datedFolderOnlyOne() finds a single one in the
            // next case. The pattern stands outside the quotes, as the shell would not expand it
            // within them.
            Run("rm -rf '" + saveLocation + "'/*_Recovered");
        }
    }

    void emptyResultsAndALoneEmptyFileLeaveSaveDisabled() {
        scan(0);
        QCOMPARE(sheets.back().message, QString("0 file(s) found."));
        QCOMPARE(find<QTreeView>("mTreeView")->model()->rowCount(), 1);  // the root alone
        QVERIFY(!enabled("mSaveButton"));

        // One file has no bytes. Checking it alone gives a selection of one file but a total of 0,
        // and Save stays off; the single byte of "b.txt" is enough to turn it on.
        medium->files = {File("/", "empty.txt", ""), File("/", "b.txt", "b")};
        scan(0);
        clickListCheck(0);
        QCOMPARE(page->listSelection().count(), 1u);
        QVERIFY(!enabled("mSaveButton"));
        clickListCheck(1);
        QVERIFY(enabled("mSaveButton"));
    }

    void splitViewIsHeldBetweenItsLimits() {
        auto* split = find<QSplitter>("mSplitView");
        // The page is made wide enough that even the furthest proposal, 900, lies within it.
        // Otherwise the window's edge and not the limit under test could hold the divider.
        page->resize(1200, 600);
        QApplication::processEvents();
        // Drag the divider as a user does, to each proposed position.
        QSplitterHandle* handle = split->handle(1);
        for (int proposed : {0, 50, 199, 250, 401, 900}) {
            const QPoint grip(handle->width() / 2, handle->height() / 2);
            const QPoint start = handle->mapToGlobal(grip);
            const QPoint target = split->mapToGlobal(QPoint(proposed, handle->y() + grip.y()));
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(grip), QPointF(start), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &press);
            const QPoint local = handle->mapFromGlobal(target);
            // A move event has no button of its own, but the left button must be listed as held,
            // because a splitter handle ignores moves without it. The local position is taken from
            // the global target with the handle's present place, since the handle moves in every
            // pass.
            QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(target), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), QPointF(target), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &release);
            QApplication::processEvents();
            const int divider = handle->x();
            // Clamps the proposal the way the page should: 0 is expected at the minimum and 900 at
            // the maximum, while a value between the two limits is kept.
            const int expected = std::min(std::max(proposed, KVScanner::kSplitMinimum), KVScanner::kSplitMaximum);
            // The handle is gripped at its middle, so its left edge can come to rest half a handle
            // width before the proposed position. The tolerance of 2 pixels allows for that.
            QVERIFY2(std::abs(divider - expected) <= 2, qPrintable(QString("%1 gave %2").arg(proposed).arg(divider)));
            QCOMPARE(split->widget(0)->width(), divider);
        }
    }

    // A read error of the medium keeps the part read as a partial file, a
    // write error leaves nothing (nor its folder); the closing sheet says
    // how many were saved, failed and partial, and the first reason.
    void saveCountsSavedAndFailedFiles() {
        medium->files = {File("/", "one.txt", "1111"), File("/", "two.txt", "22"), File("/full/", "three.txt", "3333"),
                         File("/", "four.txt", "4444")};
        medium->files[1].recoverStatus = 3;  // a read error; the device is still there
        medium->files[1].size = 4;           // two of its four bytes were read
        medium->files[2].recoverStatus = 7;  // a write error
        medium->files[2].recoverErrno = ENOSPC;
        scan(0);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        // Starts true and is combined with each copy's result, so one copy made without the marker
        // turns it false for good.
        bool markerWhileSaving = true;
        medium->onRecover = [&](size_t, const std::string& given, uint32_t) {
            // The engine is given the file through its held folder
            // ("/proc/self/fd/N/name"); the dated folder is the first
            // component of the real path below the save location.
            std::string destination = given;
            const std::string held = "/proc/self/fd/";
            if (given.rfind(held, 0) == 0) {
                // The search starts after the prefix to find the slash that ends the descriptor
                // number. In "/proc/self/fd/9/two.txt" the prefix takes 14 characters and the
                // slash is at 15, so the link is "/proc/self/fd/9" and the rest is "/two.txt".
                const size_t slash = given.find('/', held.size());
                char real[PATH_MAX];
                // "self" names the right process because the fake bridge is loaded into the test
                // itself. readlink writes no terminating NUL, so the string is built from the
                // returned length.
                const ssize_t n = readlink(given.substr(0, slash).c_str(), real, sizeof real);
                if (n > 0) destination = std::string(real, static_cast<size_t>(n)) + given.substr(slash);
            }
            // Cuts the path at the first slash after the save location's own:
            // "/t/save/X_Recovered/a/b.txt" with the location "/t/save" gives
            // "/t/save/X_Recovered".
            const std::string folder = destination.substr(0, destination.find('/', saveLocation.size() + 1));
            // Previews are copied through the same entry but into a folder that has no marker, so
            // counting them would turn the flag false without cause.
            if (folder == saveLocation + "/.temp") return;  // a preview
            markerWhileSaving = markerWhileSaving && Exists(folder + "/.00");
        };
        save();
        // The pairs of labels that served the scan are reused for the save: the time pair now
        // shows the files saved and the found pair those that failed.
        QCOMPARE(text("mTimeLeftOrFailedField"), QString("Completed Save:"));
        QCOMPARE(text("mTimeLeftField"), QString("2"));
        QCOMPARE(text("mFoundOrScanField"), QString("Failed Save:"));
        QCOMPARE(text("mFileFound"), QString("2"));
        QCOMPARE(text("mScannigOrClusterField"), QString("Saving  Location:"));
        QCOMPARE(sheets.back().title, QString("Save Incomplete"));
        // Of four files, "one.txt" and "four.txt" are saved, and "two.txt" and "three.txt" fail.
        // The reason shown is that of "two.txt", which failed first, although the later one ran
        // out of space. "two.txt" also counts as partial, which is why three files lie on the disk
        // for two saved.
        QCOMPARE(sheets.back().message,
                 QString("2 file(s) saved.\n2 file(s) failed: The medium could not be read to the end of the file.\n"
                         "1 of them could not be read to their end: the part read of each is kept as a partial "
                         "file."));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
        QVERIFY(markerWhileSaving);
        const std::string folder = datedFolderOnlyOne();
        QVERIFY(!folder.empty());
        QCOMPARE(FilesBelow(folder), (std::set<std::string>{"one.txt", "two.txt", "four.txt"}));
        QVERIFY(!Exists(folder + "/full"));  // the failed file's folder, left empty
        std::ifstream partial(folder + "/two.txt");
        std::string part;
        partial >> part;
        QCOMPARE(part, std::string("22"));
        QVERIFY(!Exists(folder + "/.00"));
        // The dated folder must not replace the chosen location, or the next save would make its
        // folder inside this one.
        QCOMPARE(handler->savingLocationPath(), saveLocation);
        QVERIFY(enabled("mSaveButton") && enabled("mHomeButton") && !shown("mStopSaveBttn"));
        struct stat st;
        QCOMPARE(lstat((folder + "/one.txt").c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries. Saved files are readable by
        // everyone and writable by nobody.
        QCOMPARE(int(st.st_mode & 07777), 0444);

        // The next save goes into a new dated folder.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        save();
        std::set<std::string> folders;
        // NamesIn leaves out the preview's folder, so the count of 2 is that of the dated folders
        // alone.
        for (const std::string& n : NamesIn(saveLocation)) folders.insert(n);
        QCOMPARE(int(folders.size()), 2);
    }

    // The first failure's reason is the one shown: the system's text of a
    // write error's errno.
    void firstFailuresReasonIsShown() {
        // The two kinds of failure come in the reverse order of saveCountsSavedAndFailedFiles:
        // here the write error is first and its text wins, while the later read error still adds
        // to the partial count.
        medium->files = {File("/", "one.txt", "1"), File("/", "two.txt", "2"), File("/", "three.txt", "3")};
        medium->files[0].recoverStatus = 7;
        medium->files[0].recoverErrno = ENOSPC;
        medium->files[2].recoverStatus = 3;
        scan(0);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        save();
        QCOMPARE(sheets.back().title, QString("Save Incomplete"));
        QCOMPARE(sheets.back().message,
                 QString("1 file(s) saved.\n2 file(s) failed: No space left on device.\n1 of them could not be read "
                         "to their end: the part read of each is kept as a partial file."));
    }

    void stopSaveDuringTheFirstFileSavesIt() {
        medium->files = {File("/", "one.txt", "1"), File("/", "two.txt", "2"), File("/", "three.txt", "3")};
        scan(2);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        std::atomic<bool> entered{false}, stopped{false};
        // Holds the first copy at its start until Stop Save has been pressed, so the stop surely
        // falls within a file. The callback is set after scan() has returned; set earlier, it
        // would also have held the first result's preview. Both flags are atomic because the
        // bridge's thread and the main thread share them.
        medium->onRecover = [&](size_t i, const std::string&, uint32_t) {
            if (i != 0) return;
            entered = true;
            while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        QSignalSpy ended(page.get(), &KVScanner::saveEnded);
        QTest::mouseClick(find<QPushButton>("mSaveButton"), Qt::LeftButton);
        QTRY_VERIFY(entered.load());
        QVERIFY(shown("mStopSaveBttn"));
        QVERIFY(!enabled("mHomeButton") && !enabled("mBackButton") && !enabled("mSelectAllButton") &&
                !enabled("mSearchButton") && !enabled("mBrowseButton") && !enabled("mSaveButton"));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusSaving));
        QTest::mouseClick(find<QPushButton>("mStopSaveBttn"), Qt::LeftButton);
        // The copy is released only after the click. The other way round, the save could already
        // have moved on to "two.txt" before the stop arrived.
        stopped = true;
        QVERIFY(ended.wait(10000));
        // The file being copied is finished and counted, and the two after it are not begun. They
        // count as neither saved nor failed, so the sheet speaks of one file only.
        QCOMPARE(sheets.back().message, QString("1 file(s) saved."));
        QCOMPARE(FilesBelow(datedFolderOnlyOne()), (std::set<std::string>{"one.txt"}));
        // Stop Save left the page ready to save again.
        medium->onRecover = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        save();
        QCOMPARE(sheets.back().message, QString("3 file(s) saved."));
    }

    // Stop Save pressed after the save's last file, while its end waits for
    // the main thread (the button is still shown), stops no later save.
    void stopSaveAsTheSaveEndsLeavesTheNextSaveWhole() {
        medium->files = {File("/", "one.txt", "1"), File("/", "two.txt", "2")};
        scan(0);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        std::atomic<int> copies{0};
        medium->onRecover = [&](size_t, const std::string& destination, uint32_t) {
            if (destination.find("/.temp/") == std::string::npos) ++copies;
        };
        QSignalSpy ended(page.get(), &KVScanner::saveEnded);
        QTest::mouseClick(find<QPushButton>("mSaveButton"), Qt::LeftButton);
        // The main thread runs no event meanwhile: the save's end is held.
        for (int i = 0; i < 5000 && copies.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        QCOMPARE(copies.load(), 2);
        // The second copy has only started when the counter reaches 2. The pause gives the saving
        // thread time to finish it and to post its end, which then waits for the main thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVERIFY(shown("mStopSaveBttn"));
        QTest::mouseClick(find<QPushButton>("mStopSaveBttn"), Qt::LeftButton);
        QVERIFY(ended.wait(10000));
        QCOMPARE(sheets.back().message, QString("2 file(s) saved."));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        save();
        QCOMPARE(sheets.back().message, QString("2 file(s) saved."));
        // Two copies from each save. A stop carried over into the second save would have left the
        // count below 4.
        QCOMPARE(copies.load(), 4);
    }

    // The free space is the location's own file system's: a 600 KiB tmpfs
    // that the listing does not know (the fake claims 1 TiB for the folder
    // that holds it) refuses a save of more before anything is made.
    void freeSpaceDecidesWhetherASaveStarts() {
        SmallTmpfs small(saveLocation, "600k");
        // reason() has text when the small file system could not be set up here. The test is then
        // skipped, because the ordinary folder's free space would prove nothing.
        if (!small.reason().empty()) QSKIP(small.reason().c_str());
        // Five files of 150000 bytes make 750000, more than the 614400 bytes of 600 KiB. With one
        // row unchecked below, 600000 remain and fit.
        for (char c : std::string("abcde")) medium->files.push_back(File("/", std::string(1, c) + ".bin",
                                                                          std::string(150000, c)));
        scan(0);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>("mSaveButton"), Qt::LeftButton);
        QCOMPARE(sheets.back().title, QString("Insufficient memory"));
        QCOMPARE(sheets.back().message,
                 QString("Cannot save the files due to insufficient memory in the selected saving volume. Please "
                         "deselect some of the files or select different volume to save the files. "));
        QVERIFY(!page->saveRunning());
        QVERIFY(NamesIn(saveLocation).empty());  // nothing created
        clickListCheck(4);  // 600000 bytes left: they fit
        save();
        QCOMPARE(sheets.back().title, QString("Save Completed"));
        QCOMPARE(sheets.back().message, QString("4 file(s) saved."));
    }

    void lostDeviceDuringASaveKeepsWhatWasSaved() {
        medium->files = {File("/d/", "one.txt", "1"), File("/d/", "two.txt", "2"), File("/d/", "three.txt", "3")};
        // Unlike a read or write error, this answer ends the whole save. "three.txt" is never
        // tried, so the sheet counts one saved and one failed out of three.
        medium->files[1].recoverStatus = 6;  // the device has gone
        scan(0);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        save();
        QCOMPARE(sheets.back().title, QString("Device Disconnected"));
        QCOMPARE(sheets.back().message, QString("1 file(s) saved.\n1 file(s) failed: The device is no longer connected."));
        QCOMPARE(KVAppState::applicationStatus(), int(AppStatusDeviceLost));
        QCOMPARE(int(medium->recovers().size()), 2);  // nothing tried after the loss
        QCOMPARE(FilesBelow(datedFolderOnlyOne()), (std::set<std::string>{"d/one.txt"}));
        QVERIFY(handler->selectedVoumePath().empty());
        QVERIFY(!enabled("mSaveButton") && !enabled("mSelectAllButton") && !enabled("mSearchButton"));

        // Back from the search page: the results are cleared.
        page->switchIn(false);
        QCOMPARE(find<QTableView>("mListView")->model()->rowCount(), 0);
        QVERIFY(!enabled("mBrowseButton"));
        sheets.clear();
        KVAppState::setApplicationStatusTo(AppStatusIdle);
        page->switchIn(true);
        QCOMPARE(sheets.at(0).title, QString("Device not found or not selected for Scan. "));
    }

    // A location that fills up though the bytes fit (each file takes whole
    // pages): the files that fit are whole, the one that did not leaves
    // neither a file nor its folder, and the sheet says why.
    void saveLocationThatFillsUpKeepsOnlyWholeFiles() {
        SmallTmpfs small(saveLocation, "64k");
        if (!small.reason().empty()) QSKIP(small.reason().c_str());
        // The bytes add up to 64000, below the 65536 of the file system, so the check before the
        // save lets it start. In pages of 4096 bytes the files need 8 + 8 + 1 = 17 of the 16 there
        // are, so at least one must fail.
        medium->files = {File("/a/", "a.bin", std::string(30000, 'a')), File("/b/", "b.bin", std::string(30000, 'b')),
                         File("/c/", "c.bin", std::string(4000, 'c'))};
        scan(0);
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        save();
        // Which file fails depends on what else takes up pages at that moment, so the numbers are
        // read from the labels and then held against the sheet and the disk.
        const int saved = text("mTimeLeftField").toInt(), failed = text("mFileFound").toInt();
        QCOMPARE(saved + failed, 3);
        QVERIFY(failed >= 1);
        QCOMPARE(sheets.back().title, QString("Save Incomplete"));
        QCOMPARE(sheets.back().message,
                 QString::asprintf("%d file(s) saved.\n%d file(s) failed: No space left on device.", saved, failed));
        // Every file left is whole, only the saved ones are left, and no
        // folder is left empty.
        const std::string folder = datedFolderOnlyOne();
        const std::set<std::string> left = FilesBelow(folder);
        QCOMPARE(int(left.size()), saved);
        // Each file has a top folder of its own, so the folders left must equal the files saved.
        // One left behind by a failed file would make the count too high.
        QCOMPARE(int(NamesIn(folder).size()), saved);
        for (const std::string& name : left) {
            struct stat st;
            QCOMPARE(lstat((folder + "/" + name).c_str(), &st), 0);
            QCOMPARE(size_t(st.st_size), name == "c/c.bin" ? size_t(4000) : size_t(30000));
        }
    }

    void hostilePictureIsNotDecoded() {
        // A PNG that declares 100000 x 100000 pixels: refused before decoding.
        const auto crc = [](const std::string& bytes) {
            uint32_t c = 0xFFFFFFFFu;
            for (unsigned char b : bytes) {
                c ^= b;
                // 0 minus the low bit is all ones when that bit is set and 0 otherwise, so the
                // polynomial is mixed in only for a set bit, without a branch.
                for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            }
            return c ^ 0xFFFFFFFFu;
        };
        const auto be32 = [](uint32_t v) {
            // PNG stores numbers with the highest byte first: 100000 is 0x000186A0 and becomes the
            // bytes 00 01 86 A0.
            return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        };
        // The length 5 must be given because the literal contains NUL bytes; without it the string
        // would end after its second byte.
        const std::string ihdr = "IHDR" + be32(100000) + be32(100000) + std::string("\x08\x06\x00\x00\x00", 5);
        // 13 is the length of the header's data: 4 bytes of width, 4 of height and 5 more. The
        // four letters of the type are not counted in it, though the checksum covers them.
        const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc(ihdr)) + be32(0) +
                                "IEND" + be32(crc("IEND"));
        const std::string path = scratch + "/huge.png";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(path, std::ios::binary) << png;
        QImage image;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!KVPreviewWorker::LoadBoundedImage(QString::fromStdString(path), image));
        QVERIFY(image.isNull());
        // At 10000000000 pixels, decoding could not finish in this time, so the bound supports
        // that the refusal came from the header alone.
        QVERIFY(clock.elapsed() < 1000);
        // A small real picture still loads.
        std::ofstream(scratch + "/small.png", std::ios::binary) << kvresultstest::PictureBytes("PNG");
        QVERIFY(KVPreviewWorker::LoadBoundedImage(QString::fromStdString(scratch + "/small.png"), image));
        QCOMPARE(image.size(), QSize(64, 48));
    }

    void hostileNamesAreShownAndSavedInsideTheDatedFolder() {
        const std::string canary = scratch + "/canary";
        std::ofstream(canary) << "canary";
        // 251 letters and the 4 of ".txt" make 255, the longest name that common Linux file
        // systems accept. Anything added to it would no longer fit.
        const std::string longName = std::string(251, 'L') + ".txt";  // 255 units
        // The names are empty, climb upward, hold a control byte, fill the whole length or contain
        // a slash. Each must still become a file of its own, so that six records give six files;
        // two names mapped to the same path would show as a lower count.
        medium->files = {File("/", "", "empty"), File("/", "..", "dots"), File("/../", "..", "up"),
                         File("/a/", "x\x01y", "ctl"), File("/", longName, "long"), File("/", "a/b", "slash")};
        scan(0);
        auto* list = find<QTableView>("mListView")->model();
        QCOMPARE(list->rowCount(), 6);
        QCOMPARE(list->index(4, 0).data(Qt::ToolTipRole).toString(),
                 QString::fromStdString(medium->volume + "/" + longName));
        QTest::mouseClick(find<QCheckBox>("mSelectAllButton"), Qt::LeftButton);
        save();
        QCOMPARE(sheets.back().message, QString("6 file(s) saved."));
        const std::string folder = datedFolderOnlyOne();
        QCOMPARE(int(FilesBelow(folder).size()), 6);
        QCOMPARE(NamesIn(saveLocation), (std::set<std::string>{folder.substr(folder.rfind('/') + 1)}));
        // Nothing may appear beside the save location, which is where a ".." followed literally
        // would lead. The canary's content is read back as well, since its name alone would not
        // show that it had been overwritten.
        QCOMPARE(NamesIn(scratch), (std::set<std::string>{"canary", "save"}));
        std::ifstream in(canary);
        std::string kept;
        in >> kept;
        QCOMPARE(kept, std::string("canary"));
    }

    void previewShowsImagesTextAndDetails() {
        FakeFile jpeg = File("/DCIM/", "PHOTO.JPG", kvresultstest::PictureBytes("JPG"));
        jpeg.created = tm{};
        // tm_year counts from 1900 and tm_mon from 0, so 107, 1 and 3 mean 3 February 2007. The
        // label puts the day first and uses a 12-hour clock: 14:05 becomes "03/02/2007 02:05 PM".
        jpeg.created.tm_year = 107;
        jpeg.created.tm_mon = 1;
        jpeg.created.tm_mday = 3;
        jpeg.created.tm_hour = 14;
        jpeg.created.tm_min = 5;
        jpeg.modified = jpeg.created;
        // Hours run from 0 to 23. A time out of range is shown as "NA" and is not carried over
        // into the next day.
        jpeg.modified.tm_hour = 24;  // no such hour
        // This local hides the member text(), which is why this test reads its labels through
        // text_of().
        FakeFile text = File("/", "notes.txt", "first line\nsecond line\n");
        text.created = text.modified = jpeg.created;
        // The name promises a picture but the content is plain text. The preview has to fall back
        // to the text field and show "NA" where a decoded picture gives "100%".
        FakeFile fake = File("/", "fake.png", "this is no picture");
        fake.created = fake.modified = jpeg.created;
        FakeFile big = File("/", "big.bin", "x");
        // The record claims 4026531840 bytes while the medium holds one. Only the size asked of
        // the recover entry matters here: it must be 16777216, or 16 MiB, and not the claimed
        // size.
        big.size = 0xF0000000u;
        big.created = big.modified = jpeg.created;
        medium->files = {jpeg, text, fake, big};
        scan(0);

        // Row 0 is selected at the end of the scan and previewed.
        QTRY_COMPARE(text_of("mRecoverableField"), QString("100%"));
        QCOMPARE(text_of("mImageNameField"), QString("PHOTO.JPG"));
        QCOMPARE(text_of("mFileNameField"), QString("PHOTO.JPG"));
        QCOMPARE(text_of("mDescriptionField"), QString("JPG"));
        QCOMPARE(text_of("mLocationField"), QString::fromStdString(medium->volume));
        QCOMPARE(text_of("mCreatedTimeField"), QString("03/02/2007 02:05 PM"));
        QCOMPARE(text_of("mModifiedTimeField"), QString("NA"));
        QVERIFY(!find<QLabel>("mImagePreview")->pixmap().isNull());

        auto* listView = find<QTableView>("mListView");
        listView->selectRow(1);
        QTRY_COMPARE(find<QPlainTextEdit>("mAsciiTextField")->toPlainText(), QString("first line\nsecond line\n"));
        QCOMPARE(text_of("mRecoverableField"), QString("NA"));

        listView->selectRow(2);
        QTRY_COMPARE(find<QPlainTextEdit>("mAsciiTextField")->toPlainText(), QString("this is no picture"));
        QCOMPARE(text_of("mRecoverableField"), QString("NA"));

        // A huge file: only the head is copied.
        medium->clearRecovers();
        listView->selectRow(3);
        // Both conditions are needed. The worker may still be idle before it takes up the new row,
        // and a recorded copy alone does not mean that it has finished.
        QTRY_VERIFY(page->previewWorker()->idle() && !medium->recovers().empty());
        QCOMPARE(medium->recovers().back().second, uint32_t(16u * 1024 * 1024));

        // The copies are gone; the preview folder holds nothing.
        QTRY_VERIFY(NamesIn(saveLocation + "/.temp", true).empty());
        struct stat st;
        // Confirms that the preview's folder exists, since the empty listing above would look the
        // same if it were missing.
        QCOMPARE(lstat((saveLocation + "/.temp").c_str(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));

        // A folder in the tree shows the empty preview.
        find<QTabWidget>("mTreeOrListTabView")->setCurrentIndex(1);
        find<QTreeView>("mTreeView")->setCurrentIndex(treeChild(treeRoot(), "DCIM", true));
        QCOMPARE(text_of("mFileNameField"), QString("NA"));
        QCOMPARE(text_of("mImageNameField"), QString("NA"));
        QCOMPARE(find<QPlainTextEdit>("mAsciiTextField")->toPlainText(), QString("NA"));
    }

    void previewOfSectorHitsAndDrives() {
        // Hits of a drive scan come without folder or times. Both time fields must show "NA", and
        // the location is the drive's model in place of a volume path.
        medium->files = {File("", "12.PNG", kvresultstest::PictureBytes("PNG"))};
        scan(3);
        QTRY_COMPARE(text_of("mRecoverableField"), QString("100%"));
        QCOMPARE(text_of("mLocationField"), QString::fromStdString(medium->driveModel));
        QCOMPARE(text_of("mCreatedTimeField"), QString("NA"));
        QCOMPARE(text_of("mModifiedTimeField"), QString("NA"));
    }

    void newerSelectionReplacesAPreviewBeingMade() {
        medium->files = {File("/", "a.txt", "aaa"), File("/", "b.txt", "bbb"), File("/", "c.txt", "ccc")};
        scan(0);
        QTRY_VERIFY(page->previewWorker()->idle());
        QTRY_COMPARE(find<QPlainTextEdit>("mAsciiTextField")->toPlainText(), QString("aaa"));
        std::atomic<bool> hold{true};
        // Holds only the copy of index 1, "b.txt", so the later previews run freely once it is
        // released. The callback is set after the first preview has been shown, so that one is not
        // touched.
        medium->onRecover = [&](size_t i, const std::string&, uint32_t) {
            while (i == 1 && hold) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        medium->clearRecovers();
        auto* listView = find<QTableView>("mListView");
        listView->selectRow(1);
        // Waits until the copy of "b.txt" has really begun. Without this the selection of row 1
        // could itself still be waiting and be replaced, and the count at the end would differ.
        QTRY_VERIFY(!medium->recovers().empty());  // b's copy is being made
        listView->selectRow(0);
        listView->selectRow(2);  // replaces a, which was waiting
        QVERIFY(!page->previewWorker()->idle());
        hold = false;
        QTRY_COMPARE(find<QPlainTextEdit>("mAsciiTextField")->toPlainText(), QString("ccc"));
        QTRY_VERIFY(page->previewWorker()->idle());
        QCOMPARE(int(medium->recovers().size()), 2);  // b, then c; never a
        QCOMPARE(text_of("mFileNameField"), QString("c.txt"));
    }

private:
    // Does the same as text(), under a name that stays usable where a local variable is called
    // `text`.
    QString text_of(const char* name) { return find<QLabel>(name)->text(); }
};

int main(int argc, char** argv) {
    // The fake bridge in a bundle of its own, found through KV_MAIN_BUNDLE.
    char tmpl[] = "/tmp/kv-results-bundle-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string app = std::string(tmpl) + "/Kestrelvault.app";
    const std::string folder = app + "/Contents/PlugIns/Enginebridge.bundle/Contents/MacOS";
    // KV_FAKE_BRIDGE must be defined by the build as a string literal, because it is joined to its
    // neighbours at compile time. Both paths are put in single quotes for the shell and so must
    // not contain one.
    if (std::system(("mkdir -p '" + folder + "' && cp '" KV_FAKE_BRIDGE "' '" + folder + "/Enginebridge'").c_str()) != 0)
        return 1;
    // Set before the application object and the tests exist, so that the first search for the
    // bridge already finds this bundle. The last argument replaces a value inherited from the
    // environment.
    setenv("KV_MAIN_BUNDLE", app.c_str(), 1);
    QApplication application(argc, argv);
    KVScannerTest test;
    // qExec returns a nonzero value when tests fail. It is kept across the cleanup and returned,
    // so the process's exit code reports the outcome; the bundle is removed only now because the
    // tests load the bridge from it.
    const int status = QTest::qExec(&test, argc, argv);
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    return status;
}

#include "KVScannerTest.moc"
