// The volume step and the save-location step with the real bridge and a
// real FAT image: attached read-only to a loop device and mounted read-only
// with fusefat. Skipped (with the reason) where the machine cannot attach
// or mount an image.
#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "KVController.h"
#include "KVControls.h"
#include "KVDataHandler.h"
#include "KVLocalizedStrings.h"
#include "KVScanController.h"
#include "UiTestSupport.h"

using namespace kvuitest;

namespace {

std::string CardImage() {
    const char* dir = std::getenv("KV_UI_MEDIA");
    return dir ? std::string(dir) + "/card.img" : std::string();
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
            Run("umount " + ShellQuote(bind));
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

    // A physical drive: every mounted volume of it is refused.
    void locationOnAVolumeOfTheDriveIsRefused() {
        CardMount card(CardImage());
        if (!card.reason().empty()) QSKIP(card.reason().c_str());
        Find<TrackButton>(shown(), "mAdvScanButton")->click();
        auto* tree = Find<QTreeView>(shown(), "mAdvVolumeListTable");
        QAbstractItemModel* m = tree->model();
        const QModelIndex drives = m->index(1, 0);
        QModelIndex loop;
        const std::string image = CardImage();
        for (int r = 0; r < m->rowCount(drives); ++r) {
            const QString tip = m->data(m->index(r, 1, drives), Qt::ToolTipRole).toString();
            if (tip.endsWith(QStringLiteral("card.img"))) loop = m->index(r, 0, drives);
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
