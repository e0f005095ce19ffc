// The volume step and the save-location step with the real bridge and a
// real FAT image: attached read-only to a loop device and mounted read-only
// with fusefat. Skipped (with the reason) where the machine cannot attach
// or mount an image.
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "KVController.h"
#include "KVControls.h"
#include "KVDataHandler.h"
#include "KVLocalizedStrings.h"
#include "KVScanController.h"
#include "UiTestSupport.h"

using namespace kvuitest;

namespace {

std::string MediaFile(const char* name) {
    const char* dir = std::getenv("KV_UI_MEDIA");
    return dir ? std::string(dir) + "/" + name : std::string();
}
std::string CardImage() { return MediaFile("card.img"); }
// Twenty deleted copies of a 35 KiB text, a short text and an empty file.
std::string SaveCardImage() { return MediaFile("save.img"); }

// The regular files below `dir` with their sizes and modes, "name size mode"
// sorted, the preview folder left out.
std::string FilesBelow(const std::string& dir) {
    const std::string lines =
        Run("cd " + ShellQuote(dir) + " && find . -path ./.temp -prune -o -type f -printf '%P %s %m\\n' | sort");
    return lines.empty() ? lines : lines + "\n";
}

// The row of the table (or -1) whose tool tip, the full mount path, is `path`.
int RowOf(QAbstractItemModel* model, const std::string& path) {
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->data(model->index(r, 1), Qt::ToolTipRole).toString().toStdString() == path) return r;
    return -1;
}

}  // namespace

class MountTest : public QObject {
    Q_OBJECT
private:
    KVController* mController = nullptr;
    ScratchDir mScratch;

    QWidget* shown() const { return KVController::sharedController()->carrierView()->currentWidget(); }

    // Refused (true) or accepted, as the location step answers Next.
    bool refused(const std::string& location, QString* message = nullptr) {
        Find<QLineEdit>(shown(), "mChooseLocationField")->setText(QString::fromStdString(location));
        Find<QPushButton>(shown(), "mNextButton")->click();
        const int state = mController->currentWizard()->currentState();
        QMessageBox* sheet = VisibleSheet();
        if (message && sheet) *message = sheet->informativeText();
        CloseSheets();
        if (state == 2) Find<QPushButton>(shown(), "mBackButton")->click();
        return state == 1;
    }

private slots:
    void initTestCase() {
        if (CardImage().empty()) QSKIP("KV_UI_MEDIA is not set: run through ctest");
        setenv("KV_SETTINGS_FILE", (mScratch / "settings.conf").c_str(), 1);
        mController = new KVController(KVController::Loaded);
        mController->setTerminateHandler([] {});
        mController->awakeFromNib();
    }
    void cleanupTestCase() { delete mController; }
    void cleanup() {
        CloseSheets();
        if (mController) KVController::sharedController()->advanceToHome();
    }

    // A mount appears in the open volume step and goes when unmounted, with
    // no refresh pressed: the step follows the mount table. A name with a
    // space, a tab and a newline is shown whole.
    void liveMountsInTheVolumeStep() {
        Find<TrackButton>(shown(), "mScanButton")->click();
        auto* table = Find<QTableView>(shown(), "mScanVolumeListTable");
        {
            CardMount card(CardImage(), "CARD with space\tand\nnewline");
            if (!card.reason().empty()) QSKIP(card.reason().c_str());
            QTRY_VERIFY_WITH_TIMEOUT(RowOf(table->model(), card.mountPath()) >= 0, 5000);
            const int row = RowOf(table->model(), card.mountPath());
            QCOMPARE(table->model()->data(table->model()->index(row, 1)).toString(),
                     QStringLiteral("CARD with space\tand\nnewline"));
            table->selectRow(row);
            QCOMPARE(Find<QLabel>(shown(), "mDriveTypeField")->text(), QStringLiteral("FAT16"));
            QVERIFY(Find<QPushButton>(shown(), "mNextButton")->isEnabled());
            card.unmount();
            QTRY_VERIFY_WITH_TIMEOUT(RowOf(table->model(), card.mountPath()) < 0, 5000);
            // the volume has gone: its details and Next go with it, Next
            // answers NO and the step stays
            QVERIFY(!Find<QPushButton>(shown(), "mNextButton")->isEnabled());
            QVERIFY(Find<QLabel>(shown(), "mMediaReadyField")->text() != QStringLiteral("Ready"));
            QVERIFY(Find<QLabel>(shown(), "mDriveTypeField")->text() != QStringLiteral("FAT16"));
            Find<QPushButton>(shown(), "mNextButton")->click();
            QCOMPARE(mController->currentWizard()->currentState(), 0);
        }
    }

    void locationOnTheVolumeIsRefusedWhateverThePath() {
        CardMount card(CardImage());
        if (!card.reason().empty()) QSKIP(card.reason().c_str());
        Find<TrackButton>(shown(), "mScanButton")->click();
        auto* table = Find<QTableView>(shown(), "mScanVolumeListTable");
        QTRY_VERIFY_WITH_TIMEOUT(RowOf(table->model(), card.mountPath()) >= 0, 5000);
        table->selectRow(RowOf(table->model(), card.mountPath()));
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(mController->currentWizard()->currentState(), 1);
        KVDataHandler* handler = KVController::sharedController()->dataHandlrObj();
        QCOMPARE(QString::fromStdString(handler->driveType()), QStringLiteral("FAT16"));

        const std::string link = card.parent() + "/link";
        QVERIFY(symlink(card.mountPath().c_str(), link.c_str()) == 0);
        const std::string bind = card.parent() + "/bind";
        mkdir(bind.c_str(), 0755);
        int status = 0;
        Run("mount --bind " + ShellQuote(card.mountPath()) + " " + ShellQuote(bind) + " 2>&1", &status);
        const bool bound = status == 0 && IsMountPoint(bind);
        struct Unmount {  // also when a check below fails
            std::string path;
            bool mounted;
            ~Unmount() {
                if (mounted) Run("umount " + ShellQuote(path));
            }
        } unmountBind{bind, bound};
        const QString onMedium = QString::fromStdString(kvplatform::LocalizedString("Enter_save_path_expln"));
        QString message;
        QVERIFY(refused(card.mountPath(), &message));
        QCOMPARE(message, onMedium);
        QVERIFY(refused(card.mountPath() + "/Documents"));
        QVERIFY(refused(card.mountPath() + "/new-folder"));
        QVERIFY(refused(link, &message));
        QCOMPARE(message, onMedium);
        QVERIFY(refused(link + "/new-folder"));
        QVERIFY(refused(card.mountPath() + "2"));  // a plain text prefix of the mount path
        if (bound) {
            QVERIFY(refused(bind, &message));
            QCOMPARE(message, onMedium);
            QVERIFY(refused(bind + "/new-folder"));
        } else {
            qWarning("bind mount not possible here: that case is not checked");
        }
        // a second mount of the card's device, by another name of its node
        const std::string second = card.parent() + "/second", alias = card.parent() + "/card-node";
        mkdir(second.c_str(), 0755);
        struct stat node;
        QVERIFY(stat(card.loopNode().c_str(), &node) == 0);
        QVERIFY(mknod(alias.c_str(), S_IFBLK | 0600, node.st_rdev) == 0);
        Run("fusefat -o ro,fsname=" + alias + " " + ShellQuote(card.loopNode()) + " " + ShellQuote(second) + " 2>&1",
            &status);
        for (int i = 0; i < 50 && !IsMountPoint(second); ++i) QTest::qWait(100);
        QVERIFY2(IsMountPoint(second), "fusefat could not mount the card a second time");
        QVERIFY(refused(second, &message));
        QCOMPARE(message, onMedium);
        QVERIFY(refused(second + "/new-folder"));
        Run("fusermount -u " + ShellQuote(second));
        struct stat st;
        QVERIFY(stat((card.mountPath() + "/new-folder").c_str(), &st) != 0);
        // a sibling folder under the mount's parent is accepted
        QVERIFY(!refused(card.parent() + "/saved"));
        QCOMPARE(QString::fromStdString(handler->savingLocationPath()), QString::fromStdString(card.parent() + "/saved"));
        unlink(link.c_str());
    }

    // A location on a file system the volume list does not hold (a 600 KiB
    // tmpfs): a save of more than it holds is refused before it starts; a
    // save whose bytes fit though its files' pages do not ends with the
    // failed count and the reason, the empty file saved as an empty file.
    void saveIntoASmallTmpfs() {
        CardMount card(SaveCardImage(), "SAVECARD");
        if (!card.reason().empty()) QSKIP(card.reason().c_str());
        SmallTmpfs small(mScratch / "small", "600k");
        if (!small.reason().empty()) QSKIP(small.reason().c_str());
        Find<TrackButton>(shown(), "mScanButton")->click();
        auto* table = Find<QTableView>(shown(), "mScanVolumeListTable");
        QTRY_VERIFY_WITH_TIMEOUT(RowOf(table->model(), card.mountPath()) >= 0, 5000);
        table->selectRow(RowOf(table->model(), card.mountPath()));
        Find<QPushButton>(shown(), "mNextButton")->click();
        Find<QLineEdit>(shown(), "mChooseLocationField")->setText(QString::fromStdString(small.path()));
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(mController->currentWizard()->currentState(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(VisibleSheet(), 20000);
        QCOMPARE(VisibleSheet()->text(), QStringLiteral("Scan Completed"));
        QCOMPARE(VisibleSheet()->informativeText(), QStringLiteral("22 file(s) found."));
        CloseSheets();

        // All 22 (703 KB): refused, nothing made.
        auto* all = Find<QCheckBox>(shown(), "mSelectAllButton");
        all->click();
        Find<QPushButton>(shown(), "mSaveButton")->click();
        QTRY_VERIFY(VisibleSheet());
        QCOMPARE(VisibleSheet()->text(), QStringLiteral("Insufficient memory"));
        CloseSheets();
        QCOMPARE(FilesBelow(small.path()), std::string());
        QCOMPARE(Run("ls -A " + ShellQuote(small.path())), std::string(".temp"));

        // 17 of the copies and the two small files: 599032 bytes fit the
        // 614400 free, but each copy takes 9 pages of 4 KiB, and the 17th
        // does not find them.
        QAbstractItemModel* list = Find<QTableView>(shown(), "mListView")->model();
        for (int r = 0; r < list->rowCount(); ++r) {
            const QString path = list->index(r, 0).data(Qt::ToolTipRole).toString();
            if (path.endsWith(QStringLiteral("PL3-18.TXT")) || path.endsWith(QStringLiteral("PL3-19.TXT")) ||
                path.endsWith(QStringLiteral("PL3-20.TXT")))
                list->setData(list->index(r, 1), Qt::Unchecked, Qt::CheckStateRole);
        }
        Find<QPushButton>(shown(), "mSaveButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(VisibleSheet(), 20000);
        QCOMPARE(VisibleSheet()->text(), QStringLiteral("Save Incomplete"));
        QCOMPARE(VisibleSheet()->informativeText(),
                 QStringLiteral("18 file(s) saved.\n1 file(s) failed: No space left on device."));
        CloseSheets();
        // The saved copies are whole and read-only, the empty file too; the
        // one that failed left nothing.
        const std::string files = FilesBelow(small.path());
        QCOMPARE(int(std::count(files.begin(), files.end(), '\n')), 18);
        QVERIFY2(files.find("/~MPTY.DAT 0 444\n") != std::string::npos, files.c_str());
        QVERIFY2(files.find("/~OTE.TXT 1499 444\n") != std::string::npos, files.c_str());
        QCOMPARE(int(QString::fromStdString(files).count(QStringLiteral(".TXT 35149 444\n"))), 16);
        QCOMPARE(Run("cd " + ShellQuote(small.path()) + " && find . -type f -name '*.TXT' -size -35149c | wc -l"),
                 std::string("1"));  // the short text alone
    }

    // A physical drive: every mounted volume of it is refused.
    void locationOnAVolumeOfTheDriveIsRefused() {
        // A copy of its own: other tests attach the shared card image at the
        // same time, and the drive is found by its backing file.
        ScratchDir own;
        const std::string image = own / "card.img";
        QVERIFY(std::system(("cp " + ShellQuote(CardImage()) + " " + ShellQuote(image)).c_str()) == 0);
        CardMount card(image);
        if (!card.reason().empty()) QSKIP(card.reason().c_str());
        Find<TrackButton>(shown(), "mAdvScanButton")->click();
        auto* tree = Find<QTreeView>(shown(), "mAdvVolumeListTable");
        QAbstractItemModel* m = tree->model();
        const QModelIndex drives = m->index(1, 0);
        QModelIndex loop;
        for (int r = 0; r < m->rowCount(drives); ++r) {
            const QString tip = m->data(m->index(r, 1, drives), Qt::ToolTipRole).toString();
            if (tip == QString::fromStdString(image)) loop = m->index(r, 0, drives);
        }
        if (!loop.isValid()) QSKIP("the bridge lists no loop drive for the image");
        tree->selectionModel()->select(loop, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(mController->currentWizard()->currentState(), 1);
        QCOMPARE(KVController::sharedController()->dataHandlrObj()->typeOfScan(), 3);
        QVERIFY(refused(card.mountPath()));
        QVERIFY(refused(card.mountPath() + "/new-folder"));
        QVERIFY(!refused(card.parent() + "/saved-from-drive"));
    }
};

QTEST_MAIN(MountTest)
#include "test_mounts.moc"
