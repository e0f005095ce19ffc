// The results page in the real application under Xvfb, with the real bridge
// and plug-ins: FAT16 and FAT32 images on read-only loop devices mounted with
// fusefat, and a partitioned image behind a drive link. For each scan type:
// scan, check all, save; every saved file is compared with its original, its
// mode, folder and owner checked; the previews of a JPEG, a PNG and a text;
// the images are unchanged afterwards; a save into a 600 KiB tmpfs, refused
// before it starts, then ending with its failed count and reason. Under
// openbox when it is installed. Each step leaves a screenshot (PNG) in the
// build folder.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KVAppState.h"
#include "KVController.h"
#include "KVDataHandler.h"
#include "KVScanController.h"
#include "KVScanner.h"
#include "KVStepProtocol.h"
#include "UiTestSupport.h"

namespace {

// A command's output with its errors (they explain a failed check).
std::string Run(const std::string& command, int* status = nullptr) {
    // The redirect belongs to the last command of a list: in "cp a b; echo $?" it covers the echo
    // alone. Callers compare the answer with "0" or use it as a device path, so they rely on
    // kvuitest::Run leaving no newline at its end.
    return kvuitest::Run(command + " 2>&1", status);
}

const auto& Quote = kvuitest::ShellQuote;

// One line of a media list: the path inside the image, the original file it was made from, and
// whether it was deleted there (1) or not (0).
struct MediaFile {
    std::string path, source;
    int deleted = 0;
};

// Reads lines of three fields separated by tabs: path, source, deleted. A missing third field
// counts as 0, and a list that can't be opened gives an empty vector.
std::vector<MediaFile> ReadList(const std::string& file) {
    std::vector<MediaFile> files;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        MediaFile f;
        std::string deleted;
        std::getline(fields, f.path, '\t');
        std::getline(fields, f.source, '\t');
        std::getline(fields, deleted, '\t');
        f.deleted = std::atoi(deleted.c_str());
        files.push_back(f);
    }
    return files;
}

// Without a slash rfind answers npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
// Answers -1 for a path that can't be read. A symbolic link gives its own size, not its target's.
off_t SizeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

class KVResultsEndToEnd : public QObject {
    Q_OBJECT

    std::string scratch, media, shots;
    std::string saveRoot;  // where the saves go: a folder of the invoking user
    std::map<std::string, std::string> loops, mounts, sums;
    std::unique_ptr<KVController> controller;
    int shot = 0;
    uid_t ownerUid = uid_t(-1);
    gid_t ownerGid = gid_t(-1);
    std::string why;
    QProcess windowManager;
    std::unique_ptr<kvuitest::SmallTmpfs> small;

    // The results page shown (each wizard has its own).
    KVScanner* page() {
        // Hidden pages of the other wizards are children of the same window, so visibility picks
        // the right one. It answers null while no results page is shown.
        for (KVScanner* p : controller->mainWindow()->findChildren<KVScanner*>())
            if (p->isVisible()) return p;
        return nullptr;
    }
    template <typename T>
    T* visible(const char* name) {
        // Wizards reuse object names such as mNextButton, so a plain findChild could return a
        // hidden button of another wizard.
        for (T* w : controller->mainWindow()->findChildren<T*>(QString::fromLatin1(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    template <typename T>
    T* inPage(const char* name) {
        // Needs a results page on show, since the answer of page() is used directly.
        return page()->findChild<T*>(QString::fromLatin1(name));
    }

    // The whole X screen, sheets included.
    void screenshot(const char* step) {
        QApplication::processEvents();
        // Gives the X server time to draw what was just painted; the picture is taken from the
        // screen, not from the widgets.
        QTest::qWait(150);
        const QString path = QString::fromStdString(shots) + QString::asprintf("/%02d-%s.png", ++shot, step);
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(path));
    }
    // Closes the sheet shown and answers its text and message.
    QString closeSheet(QString* message = nullptr) {
        QMessageBox* box = nullptr;
        // Polls up to 100 times with 20 ms between, about two seconds in all, and stops at the
        // first visible box. No box gives an empty title, which then fails the caller's
        // comparison.
        for (int i = 0; i < 100 && !box; ++i) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            if (!box) QTest::qWait(20);
            // A sheet may also be a child of the main window; one found there takes precedence
            // over a top-level box.
            for (QWidget* w : controller->mainWindow()->findChildren<QMessageBox*>())
                if (w->isVisible()) box = static_cast<QMessageBox*>(w);
        }
        if (!box) return QString();
        // The texts are read before the click, as closing may destroy the box.
        const QString title = box->text();
        if (message) *message = box->informativeText();
        // A box without an OK button is accepted directly, so that it can't stay open and block
        // the next step.
        box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
        QApplication::processEvents();
        return title;
    }
    QString sheetAfter(const char* step, QString* message = nullptr) {
        QTest::qWait(100);
        // The picture has to come before closeSheet, while the sheet is still on the screen.
        screenshot(step);
        return closeSheet(message);
    }

    void waitScan() {
        QSignalSpy ended(page(), &KVScanner::scanEnded);
        // A new spy knows nothing of a scan that ended before this call. A page that is no longer
        // scanning therefore counts as done, instead of waiting two minutes for a signal that has
        // already been sent.
        if (!page()->scanRunning() && ended.count() == 0) return;
        QVERIFY(ended.wait(120000));
    }

    // Checks everything, saves, and answers the dated folder.
    std::string saveAll(const std::string& saveDir, const char* step) {
        auto* all = inPage<QCheckBox>("mSelectAllButton");
        // Clicks near the left edge, where the box itself is drawn: the middle of a wide check box
        // can lie outside the area that reacts. If the mouse click has no effect, the next line
        // toggles it in code.
        if (!all->isChecked()) QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(8, all->height() / 2));
        if (!all->isChecked()) all->click();
        screenshot((std::string(step) + "-checked").c_str());
        // Connected before the click, because the save may end while the click is still being
        // handled.
        QSignalSpy ended(page(), &KVScanner::saveEnded);
        QTest::mouseClick(inPage<QPushButton>("mSaveButton"), Qt::LeftButton);
        // The count comes first: wait() looks only for a further signal and would time out if the
        // only one had already come. An empty answer means that the save did not end in time.
        if (ended.count() == 0 && !ended.wait(120000)) return std::string();
        QString message;
        const QString title = sheetAfter((std::string(step) + "-saved").c_str(), &message);
        // Another title is only logged; the callers judge the save by the folder and its files.
        if (title != "Save Completed") qWarning() << title << message;
        std::string folder;
        // The suffix "_Recovered" has 10 characters, so a name needs at least one more in front of
        // it. The set is sorted, so with several such folders the last by name wins.
        for (const std::string& n : Names(saveDir))
            if (n.size() > 10 && n.compare(n.size() - 10, 10, "_Recovered") == 0) folder = saveDir + "/" + n;
        return folder;
    }
    static std::set<std::string> Names(const std::string& dir) {
        std::set<std::string> names;
        // The -A option lists hidden names too, but leaves out "." and "..".
        const std::string out = Run("ls -A " + Quote(dir));
        std::istringstream in(out);
        std::string n;
        while (std::getline(in, n))
            if (!n.empty()) names.insert(n);
        return names;
    }
    std::vector<std::string> FilesBelow(const std::string& dir) {
        std::vector<std::string> files;
        std::istringstream in(Run("find " + Quote(dir) + " -type f"));
        std::string f;
        while (std::getline(in, f))
            if (!f.empty()) files.push_back(f);
        return files;
    }
    // Every saved file: mode 0444, owned as asked, its bytes its original's
    // (a hit up to the original's length). Answers the originals matched.
    std::set<std::string> checkSaved(const std::string& folder, const std::vector<MediaFile>& originals, bool hits) {
        // Holds paths inside the image, not paths of saved files, so that callers can ask for an
        // original by name.
        std::set<std::string> matched;
        struct stat st;
        if (ownerUid != uid_t(-1)) {
            lstat(folder.c_str(), &st);
            if (st.st_uid != ownerUid) qWarning() << "folder owner" << st.st_uid;
            // The QVERIFY macro returns without a value, which does not compile in a function that
            // answers a set. The direct call records the failure and lets the loop go on to the
            // remaining files.
            QTest::qVerify(st.st_uid == ownerUid, "folder owner", "", __FILE__, __LINE__);
        }
        for (const std::string& saved : FilesBelow(folder)) {
            lstat(saved.c_str(), &st);
            // The mask 07777 includes the setuid, setgid and sticky bits, so none of these may be
            // set either.
            QTest::qVerify((st.st_mode & 07777) == 0444, ("mode of " + saved).c_str(), "", __FILE__, __LINE__);
            if (ownerUid != uid_t(-1))
                QTest::qVerify(st.st_uid == ownerUid, ("owner of " + saved).c_str(), "", __FILE__, __LINE__);
            bool found = false;
            for (const MediaFile& f : originals) {
                // Deleted 8.3 names lose their first letter ("~PL-3"): files are
                // matched by their bytes, hits by their head.
                const off_t n = SizeOf(f.source);
                // A hit shorter than the original can't contain all of it. For an original of 1000
                // bytes, a hit of 800 is skipped, and of a hit of 1024 the first 1000 are
                // compared.
                if (hits && SizeOf(saved) < n) continue;
                int status = 0;
                Run("cmp -n " + std::to_string(n) + " " + Quote(saved) + " " + Quote(f.source), &status);
                // Without hits the lengths must agree too: cmp looks at the first n bytes only, so
                // a longer file with the same beginning would pass otherwise.
                if (status == 0 && (hits || SizeOf(saved) == n)) {
                    // The search stops at the first original that fits. Of two originals with
                    // equal bytes only the one listed first is ever reported, so the files a test
                    // asks for need contents of their own.
                    matched.insert(f.path);
                    found = true;
                    break;
                }
            }
            // A sector or drive scan may also turn up data that is none of the listed originals,
            // so an unmatched hit is no failure.
            if (!hits) QTest::qVerify(found, ("no original equals " + saved).c_str(), "", __FILE__, __LINE__);
        }
        return matched;
    }
    // Selects the first result whose name ends like the given one and waits for its preview. The
    // first character is dropped and case ignored: "PHOTO.JPG" is searched as "HOTO.JPG" and finds
    // "~HOTO.JPG", while ".JPEG" finds any name ending in "jpeg".
    void previewRow(const QString& name) {
        auto* list = inPage<QTableView>("mListView");
        auto* model = list->model();
        // A deleted 8.3 name shows "~" for its first letter.
        bool found = false;
        for (int r = 0; r < model->rowCount() && !found; ++r)
            if (model->index(r, 0).data().toString().endsWith(name.mid(1), Qt::CaseInsensitive)) {
                list->selectRow(r);
                found = true;
            }
        QVERIFY2(found, qPrintable("no result named like " + name));
        // Selecting the row starts the preview on the worker; fields read before it is idle could
        // still belong to the previous row. The short wait after it lets the page show the result.
        QTRY_VERIFY_WITH_TIMEOUT(page()->previewWorker()->idle(), 20000);
        QTest::qWait(100);
    }
    QString field(const char* name) { return inPage<QLabel>(name)->text(); }

    // Home's Scan, the volume mounted at `mount` in the volume step, the
    // location `saveDir`, and the scan until it has ended.
    void scanThroughTheWizard(const std::string& mount, const std::string& saveDir, const std::string& step) {
        controller->performScan();
        QTest::qWait(300);
        auto* table = visible<QTableView>("mScanVolumeListTable");
        QVERIFY(table);
        int row = -1;
        for (int r = 0; r < table->model()->rowCount() && row < 0; ++r)
            for (int c = 0; c < table->model()->columnCount(); ++c)
                if (table->model()->index(r, c).data().toString() == QString::fromStdString(Base(mount))) row = r;
        QVERIFY2(row >= 0, "the mounted volume is not in the volume step");
        table->selectRow(row);
        screenshot((step + "-volume-step").c_str());
        QTest::mouseClick(visible<QPushButton>("mNextButton"), Qt::LeftButton);
        QTest::qWait(200);
        auto* location = visible<QLineEdit>("mChooseLocationField");
        QVERIFY(location);
        location->setText(QString::fromStdString(saveDir));
        screenshot((step + "-location-step").c_str());
        QTest::mouseClick(visible<QPushButton>("mNextButton"), Qt::LeftButton);
        QVERIFY(page());
        waitScan();
    }

    // The wizard's step 2 for a scan chosen as the advanced volume step would.
    void enterPageDirectly(int type, const std::string& volume, const std::string& saveDir,
                           const std::string& driveModel = std::string()) {
        // Sets on the shared handler what the skipped steps would have set, then shows the page
        // and starts the scan. For a drive, driveModel picks the entry and volume is unused; for
        // the other types it is the other way round.
        KVDataHandler* h = controller->dataHandlrObj();
        h->setSavingLocationPath(saveDir);
        if (type == ScanTypePhysical) {
            const auto* drives = h->getAllDriveLists();
            QVERIFY(drives);
            int index = -1;
            for (size_t i = 0; i < drives->size(); ++i)
                if ((*drives)[i].model == driveModel) index = int(i);
            QVERIFY2(index >= 0, "the drive image is not listed");
            // A drive is selected by its device name, a volume by its mount path.
            h->setTheSelectedVolume((*drives)[size_t(index)].bsdName);
            h->setTheSelectedDriveModel(driveModel);
            h->setTypeOfScanTo(3);
            h->setSelectedIndex(index);
        } else {
            const auto* volumes = h->getRefreshedVolumeLists();
            QVERIFY(volumes);
            int index = -1;
            for (size_t i = 0; i < volumes->size(); ++i)
                if ((*volumes)[i].mountPath == volume) index = int(i);
            QVERIFY2(index >= 0, "the volume is not listed");
            h->setTheSelectedVolume(volume);
            h->setDriveTypeForIndex(index);
            h->setTypeOfScanTo(type);
        }
        KVWizardStep* step = controller->advScanController()->retrieveObjectFromValue(2);
        KVController* shared = KVController::sharedController();
        shared->removeCurrentView();
        // The page has to be in the window before switchIn starts the scan, because page() and
        // waitScan find it by its visibility.
        shared->showPage(step->selfView());
        step->switchIn(true);
    }

private slots:
    void initTestCase() {
        if (geteuid() != 0) QSKIP("needs root (loop devices, FUSE mounts)");
        if (Run("losetup -f >/dev/null 2>&1; echo $?") != "0") QSKIP("no free loop device");
        if (access("/dev/fuse", R_OK | W_OK) != 0 || Run("command -v fusefat").empty()) QSKIP("no fusefat or /dev/fuse");
        char tmpl[] = "/tmp/kv-results-e2e-XXXXXX";
        QVERIFY(mkdtemp(tmpl));
        scratch = tmpl;
        shots = KV_E2E_SHOTS_DIR;
        Run("rm -rf " + Quote(shots) + " && mkdir -p " + Quote(shots));
        media = KV_E2E_MEDIA_DIR;
        for (const char* name : {"fat16", "fat32", "drive", "save"}) {
            const std::string image = scratch + "/" + name + ".img";
            QCOMPARE(Run("cp " + Quote(media + "/" + name + ".img") + " " + Quote(image) + "; echo $?"),
                     std::string("0"));
            sums[name] = Run("sha256sum " + Quote(image));
            int status = 0;
            loops[name] = Run("losetup -r -f --show " + Quote(image), &status);
            QVERIFY2(status == 0, loops[name].c_str());
        }
        for (const char* name : {"fat16", "fat32", "save"}) {
            // Named after the scratch folder: the volume step shows the last component.
            const std::string mount = scratch + "/" + Base(scratch) + "-" + name;
            mkdir(mount.c_str(), 0755);
            int status = 0;
            const std::string out =
                Run("fusefat -o ro,fsname=" + loops[name] + " " + loops[name] + " " + Quote(mount), &status);
            QVERIFY2(status == 0, out.c_str());
            mounts[name] = mount;
        }
        QTest::qWait(300);
        setenv("KV_MAIN_BUNDLE", KV_APP_DIR, 1);
        const std::string links = scratch + "/links";
        mkdir(links.c_str(), 0755);
        setenv("KV_DRIVE_LINK_PREFIX", (links + "/disk").c_str(), 1);
        // The saves and the settings are the invoking user's work, done as
        // that user: they go to a folder of theirs in the scratch folder.
        chmod(scratch.c_str(), 0755);
        saveRoot = scratch + "/user";
        mkdir(saveRoot.c_str(), 0755);
        if (const passwd* nobody = getpwnam("nobody")) {
            ownerUid = nobody->pw_uid;
            ownerGid = nobody->pw_gid;
            QCOMPARE(chown(saveRoot.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            setenv("PKEXEC_UID", std::to_string(ownerUid).c_str(), 1);
        }
        // The window as a person sees it: framed by a window manager.
        if (!Run("command -v openbox").empty()) {
            windowManager.start(QStringLiteral("openbox"), {});
            if (windowManager.waitForStarted(5000)) QTest::qWait(500);
        }
        setenv("KV_SETTINGS_FILE", (saveRoot + "/settings.conf").c_str(), 1);
        controller = std::make_unique<KVController>(KVController::Loaded);
        controller->awakeFromNib();
        controller->mainWindow()->resize(1000, 700);
        QVERIFY(QTest::qWaitForWindowExposed(controller->mainWindow()));
        screenshot("home");
    }

    void cleanupTestCase() {
        controller.reset();
        small.reset();
        if (windowManager.state() != QProcess::NotRunning) {
            windowManager.terminate();
            if (!windowManager.waitForFinished(5000)) windowManager.kill();
            windowManager.waitForFinished(5000);
        }
        for (auto& [name, mount] : mounts) Run("fusermount -u " + Quote(mount) + " || umount " + Quote(mount));
        QTest::qWait(300);
        for (auto& [name, loop] : loops) Run("losetup -d " + loop);
        // The images are compared before the scratch folder goes, and the
        // folder goes whatever the comparison says.
        std::map<std::string, std::string> after;
        for (auto& [name, sum] : sums) after[name] = Run("sha256sum " + Quote(scratch + "/" + name + ".img"));
        if (!scratch.empty()) Run("rm -rf " + Quote(scratch));
        for (auto& [name, sum] : sums) QCOMPARE(after[name], sum);
    }

    void normalScanOfFat16ThroughTheWizard() {
        const std::string saveDir = saveRoot + "/save-normal";
        scanThroughTheWizard(mounts["fat16"], saveDir, "normal");
        if (QTest::currentTestFailed()) return;
        QString message;
        QCOMPARE(sheetAfter("normal-scan-completed", &message), QString("Scan Completed"));

        previewRow("PHOTO.JPG");
        screenshot("normal-preview-jpeg");
        QCOMPARE(field("mRecoverableField"), QString("100%"));
        previewRow("image.png");
        QCOMPARE(field("mRecoverableField"), QString("100%"));
        screenshot("normal-preview-png");
        previewRow("notes.txt");
        // The text view shows the file's text: its first line, from the
        // file the list says was copied.
        std::string firstLine;
        for (const MediaFile& f : ReadList(media + "/fat16.files")) {
            std::ifstream text(f.source);
            if (f.path == "/notes.txt") std::getline(text, firstLine);
        }
        QVERIFY(!firstLine.empty());
        QVERIFY(inPage<QPlainTextEdit>("mAsciiTextField")->toPlainText().contains(QString::fromStdString(firstLine)));
        inPage<QTabWidget>("mInformationTab")->setCurrentIndex(1);
        screenshot("normal-preview-text");
        inPage<QTabWidget>("mInformationTab")->setCurrentIndex(2);
        screenshot("normal-preview-details");
        inPage<QTabWidget>("mInformationTab")->setCurrentIndex(0);
        inPage<QTabWidget>("mTreeOrListTabView")->setCurrentIndex(1);
        inPage<QTreeView>("mTreeView")->expandAll();
        screenshot("normal-tree");
        inPage<QTabWidget>("mTreeOrListTabView")->setCurrentIndex(0);

        const std::string folder = saveAll(saveDir, "normal");
        QVERIFY(!folder.empty());
        const auto originals = ReadList(media + "/fat16.files");
        const auto matched = checkSaved(folder, originals, false);
        for (const MediaFile& f : originals)
            if (f.deleted == 1) QVERIFY2(matched.count(f.path), ("not saved: " + f.path).c_str());
        QVERIFY(!QFileInfo::exists(QString::fromStdString(folder + "/.00")));
    }

    // A location on a 600 KiB tmpfs, which the volume list does not hold:
    // the save of all 703 KB is refused before anything is made; 17 of the
    // 20 texts of 35149 bytes and the two small files fit by their bytes but
    // not by the tmpfs's pages of 4 KiB: the last text that does not fit
    // fails, and the sheet says so and why. The empty file is saved empty.
    void saveIntoASmallTmpfs() {
        small = std::make_unique<kvuitest::SmallTmpfs>(saveRoot + "/small", "600k", ownerUid, ownerGid);
        if (!small->reason().empty()) QSKIP(small->reason().c_str());
        scanThroughTheWizard(mounts["save"], small->path(), "tmpfs");
        if (QTest::currentTestFailed()) return;
        QString message;
        QCOMPARE(sheetAfter("tmpfs-scan-completed", &message), QString("Scan Completed"));
        QCOMPARE(message, QString("22 file(s) found."));

        auto* all = inPage<QCheckBox>("mSelectAllButton");
        if (!all->isChecked()) all->click();
        QTest::mouseClick(inPage<QPushButton>("mSaveButton"), Qt::LeftButton);
        QCOMPARE(sheetAfter("tmpfs-insufficient-memory", &message), QString("Insufficient memory"));
        QVERIFY(!page()->saveRunning());
        QCOMPARE(Run("ls -A " + Quote(small->path())), std::string(".temp"));  // the preview folder alone

        QAbstractItemModel* list = inPage<QTableView>("mListView")->model();
        for (int r = 0; r < list->rowCount(); ++r)
            for (const char* name : {"PL3-18.TXT", "PL3-19.TXT", "PL3-20.TXT"})
                if (list->index(r, 0).data(Qt::ToolTipRole).toString().endsWith(QLatin1String(name)))
                    list->setData(list->index(r, 1), Qt::Unchecked, Qt::CheckStateRole);
        screenshot("tmpfs-fewer-checked");
        QSignalSpy ended(page(), &KVScanner::saveEnded);
        QTest::mouseClick(inPage<QPushButton>("mSaveButton"), Qt::LeftButton);
        QVERIFY(ended.count() == 1 || ended.wait(120000));
        QCOMPARE(sheetAfter("tmpfs-save-incomplete", &message), QString("Save Incomplete"));
        QCOMPARE(message, QString("18 file(s) saved.\n1 file(s) failed: No space left on device."));
        QCOMPARE(field("mTimeLeftField"), QString("18"));
        QCOMPARE(field("mFileFound"), QString("1"));
        std::string folder;
        for (const std::string& n : Names(small->path()))
            if (n.size() > 10 && n.compare(n.size() - 10, 10, "_Recovered") == 0) folder = small->path() + "/" + n;
        QVERIFY(!folder.empty());
        QCOMPARE(int(FilesBelow(folder).size()), 18);
        QCOMPARE(Run("find " + Quote(folder) + " -type f -size 0 -perm 0444 -name '~MPTY.DAT' | wc -l"),
                 std::string("1"));
        QCOMPARE(Run("cd " + Quote(folder) + "/DOCS && for f in *; do cmp -s \"$f\" /usr/share/common-licenses/GPL-3 "
                     "&& echo same; done | wc -l"),
                 std::string("16"));
    }

    void quickScanOfFat32() {
        const std::string saveDir = saveRoot + "/save-quick";
        enterPageDirectly(ScanTypeQuick, mounts["fat32"], saveDir);
        waitScan();
        QString message;
        QCOMPARE(sheetAfter("quick-scan-completed", &message), QString("Scan Completed"));
        const std::string folder = saveAll(saveDir, "quick");
        QVERIFY(!folder.empty());
        const auto matched = checkSaved(folder, ReadList(media + "/fat32.files"), false);
        QVERIFY2(matched.count("/gone/Apache-2.0"), "the file of the removed folder is not saved");
    }

    void sectorScanOfFat16() {
        const std::string saveDir = saveRoot + "/save-sector";
        enterPageDirectly(ScanTypeSector, mounts["fat16"], saveDir);
        waitScan();
        QCOMPARE(sheetAfter("sector-scan-completed"), QString("Scan Completed"));
        previewRow(".JPEG");
        screenshot("sector-preview");
        const std::string folder = saveAll(saveDir, "sector");
        QVERIFY(!folder.empty());
        const auto matched = checkSaved(folder, ReadList(media + "/fat16.files"), true);
        QVERIFY2(matched.count("/PHOTO.JPG"), "no hit equals the JPEG");
        QVERIFY2(matched.count("/image.png"), "no hit equals the PNG");
    }

    void driveScanOfThePartitionedImage() {
        const std::string saveDir = saveRoot + "/save-drive";
        enterPageDirectly(ScanTypePhysical, std::string(), saveDir, scratch + "/drive.img");
        waitScan();
        QCOMPARE(sheetAfter("drive-scan-completed"), QString("Scan Completed"));
        previewRow(".png");
        QCOMPARE(field("mLocationField"), QString::fromStdString(scratch + "/drive.img"));
        screenshot("drive-preview");
        const std::string folder = saveAll(saveDir, "drive");
        QVERIFY(!folder.empty());
        const auto matched = checkSaved(folder, ReadList(media + "/drive.files"), true);
        QVERIFY2(matched.count("/PHOTO.JPG"), "no hit equals the JPEG");
    }

    // A medium cut during a scan: the sector scan of a volume of its own
    // (large enough to be paused on its way) is paused, the image file cut to
    // its first 2 MiB, and the scan resumed. With the loop device detached as
    // well (fusefat and the scan still hold it, so the kernel clears it only
    // when they let go) the scan ends with "Device Disconnected."; with the
    // device still attached, with a read-error sheet naming the sector, and
    // what it found can be chosen for a save. Never "Scan Completed"; what
    // the scan found before the cut stays listed (the hit still being sized
    // when the read failed is not among it).
    void sectorScanOfAMediumCutOnItsWay() {
        const char* const pictures[] = {"/usr/lib/python3.11/test/imghdrdata/python.jpg",
                                        "/usr/lib/python3.11/test/imghdrdata/python.png"};
        const struct {
            const char* name;
            bool detach;
            QString title;
        } cases[] = {{"going", true, "Device Disconnected."}, {"cut", false, "Read Error"}};
        for (const auto& c : cases) {
            const std::string image = scratch + "/" + c.name + ".img";
            const std::string mount = scratch + "/" + Base(scratch) + "-" + c.name;
            int status = 0;
            std::string out =
                Run("mkfs.fat -C -F 16 -s 8 -i 4b56c003 -n CUT " + Quote(image) + " 262144", &status);
            QVERIFY2(status == 0, out.c_str());
            for (const char* picture : pictures) {
                out = Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image) + " " + Quote(picture) + " ::/", &status);
                QVERIFY2(status == 0, out.c_str());
            }
            const std::string loop = Run("losetup -r -f --show " + Quote(image), &status);
            QVERIFY2(status == 0, loop.c_str());
            loops[c.name] = loop;
            mkdir(mount.c_str(), 0755);
            out = Run("fusefat -o ro,fsname=" + loop + " " + loop + " " + Quote(mount), &status);
            QVERIFY2(status == 0, out.c_str());
            mounts[c.name] = mount;
            QTest::qWait(300);

            const std::string saveDir = scratch + "/save-" + c.name;
            enterPageDirectly(ScanTypeSector, mount, saveDir);
            // Paused as soon as its bar moves.
            auto* bar = inPage<QProgressBar>("mProgressIndicator");
            QElapsedTimer waited;
            waited.start();
            while (bar->value() <= 0 && page()->scanRunning() && waited.elapsed() < 20000) {
                QApplication::processEvents();
                usleep(200);
            }
            QVERIFY2(page()->scanRunning(), "the scan ended before it could be paused");
            QTest::mouseClick(inPage<QPushButton>("mPauseButton"), Qt::LeftButton);
            QTest::qWait(1200);  // the sector scan looks at its state twice a second
            screenshot((std::string(c.name) + "-paused").c_str());
            QVERIFY(page()->scanRunning());
            std::string cut = "truncate -s 2M " + Quote(image);
            if (c.detach) cut += " && losetup -d " + loop;
            out = Run(cut + " && blockdev --flushbufs " + loop, &status);
            QVERIFY2(status == 0, out.c_str());
            if (c.detach) loops.erase(c.name);  // the kernel clears it when the last holder closes it
            QTest::mouseClick(inPage<QPushButton>("mPauseButton"), Qt::LeftButton);
            waitScan();
            QString message;
            QCOMPARE(sheetAfter((std::string(c.name) + "-scan-ended").c_str(), &message), c.title);
            const int listed = inPage<QTableView>("mListView")->model()->rowCount();
            QVERIFY2(listed >= 1, qPrintable(message));
            const QString found = QString::asprintf("%d file(s) found.", listed);
            if (c.detach) {
                QCOMPARE(message, found);
                QVERIFY(!inPage<QPushButton>("mSaveButton")->isEnabled());
                screenshot("going-results-kept");
                KVAppState::setApplicationStatusTo(AppStatusIdle);
                continue;
            }
            QVERIFY2(QRegularExpression(QStringLiteral("^The medium could not be read at sector \\d+; the scan "
                                                       "ended there\\. "))
                         .match(message)
                         .hasMatch(),
                     qPrintable(message));
            QVERIFY2(message.endsWith(found), qPrintable(message));
            // The device is still there: what was found can be checked and
            // saved (Save itself is the save tests' matter).
            auto* all = inPage<QCheckBox>("mSelectAllButton");
            QVERIFY(all->isEnabled());
            if (!all->isChecked()) all->click();
            QVERIFY(inPage<QPushButton>("mSaveButton")->isEnabled());
            QCOMPARE(KVAppState::applicationStatus(), int(AppStatusIdle));
            screenshot("cut-results-kept");
        }
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    KVResultsEndToEnd test;
    // The exit status is 0 when no check failed, which includes a run where everything was
    // skipped.
    return QTest::qExec(&test, argc, argv);
}

#include "KVResultsEndToEnd.moc"
