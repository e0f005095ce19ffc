// The real window under Xvfb (run through run_under_xvfb.sh) with the real
// bridge and plug-ins and the sample card attached read-only: the home page
// with a hover, the simple volume step with the card selected, the advanced
// outline with the card's loop drive, the location step with its proposal
// accepted, a folder on the card refused, and, as a real second user, the
// folders that user cannot write refused. Each step is kept as a PNG in
// KV_UI_SCREENSHOTS.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "KVController.h"
#include "KVControls.h"
#include "KVDataHandler.h"
#include "KVLocalizedStrings.h"
#include "KVScanController.h"
#include "KVUserDefaults.h"
#include "SecondUser.h"
#include "UiTestSupport.h"

using namespace kvuitest;

// Drives the real main window through the wizard as a user would, finding widgets by object name
// on the page shown and checking labels, wizard state and sheets. Qt Test runs the private slots
// in the order declared, and they share one controller, one mounted card and one scratch folder
// set up in initTestCase. The slots depend on where the one before left the window: the volume and
// outline steps go back to the home page themselves, while the location step ends on the location
// page. selectTheCard leads into the volume step for three of them, and shot checks and stores the
// screen along the way.
class WindowTest : public QObject {
    Q_OBJECT
private:
    KVController* mController = nullptr;
    ScratchDir mScratch;
    std::unique_ptr<CardMount> mCard;

    // Looked up afresh at each call, so a Find after a click searches the page that click led to.
    QWidget* shown() const { return KVController::sharedController()->carrierView()->currentWidget(); }

    // The whole screen (sheets are windows of their own), kept as a PNG; a
    // screen of one colour is an empty window.
    void shot(const char* name) {
        // Gives pending painting and page changes time to reach the screen before it is grabbed.
        QTest::qWait(400);
        QApplication::processEvents();
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QVERIFY(!image.isNull());
        const QRect window = mController->mainWindow()->frameGeometry();
        const QImage part = image.copy(window);
        // Every seventh pixel in both directions is enough: a 700 x 490 window gives 100 x 70 =
        // 7000 samples.
        QSet<QRgb> colours;
        for (int y = 0; y < part.height(); y += 7)
            for (int x = 0; x < part.width(); x += 7) colours.insert(part.pixel(x, y));
        // A failure here returns from shot only; the calling slot carries on, though the test is
        // marked failed.
        QVERIFY2(colours.size() > 20, name);
        const QString dir = QString::fromLocal8Bit(qgetenv("KV_UI_SCREENSHOTS"));
        // Without a folder the colour check above has still been made; only the file is left out.
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        QVERIFY(image.save(dir + "/" + name + ".png"));
    }

    // Finds the card by the mount path in the tool tip of column 1, as its position depends on the
    // machine's other volumes; -1 while it is not listed.
    int cardRow(QTableView* table) {
        QAbstractItemModel* m = table->model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->data(m->index(r, 1), Qt::ToolTipRole).toString().toStdString() == mCard->mountPath()) return r;
        return -1;
    }
    // Scan from the home page, the card selected in the volume step.
    void selectTheCard() {
        Find<TrackButton>(shown(), "mScanButton")->click();
        auto* table = Find<QTableView>(shown(), "mScanVolumeListTable");
        // On a timeout this leaves the helper, not the slot, so callers must test
        // currentTestFailed() before relying on the selection.
        QTRY_VERIFY_WITH_TIMEOUT(cardRow(table) >= 0, 5000);
        table->selectRow(cardRow(table));
    }

private slots:
    void initTestCase() {
        const char* media = std::getenv("KV_UI_MEDIA");
        if (!media) QSKIP("KV_UI_MEDIA is not set: run through ctest");
        mCard = std::make_unique<CardMount>(std::string(media) + "/card.img", "SAMPLE");
        if (!mCard->reason().empty()) QSKIP(mCard->reason().c_str());
        // Must come before the first use of the user defaults, so that the proposal below and
        // whatever the controller stores go to the scratch folder.
        setenv("KV_SETTINGS_FILE", (mScratch / "settings.conf").c_str(), 1);
        // locationStep expects exactly this path as the proposal.
        kvplatform::SetUserDefaultString("saveLocation", mScratch / "RecoveredFiles");
        mController = new KVController(KVController::Loaded);
        mController->setTerminateHandler([] {});
        mController->awakeFromNib();
        QVERIFY(QTest::qWaitForWindowExposed(mController->mainWindow()));
        mController->mainWindow()->move(40, 40);
    }
    void cleanupTestCase() {
        // The controller goes before the card is unmounted. Both lines are harmless when
        // initTestCase skipped and nothing was created.
        delete mController;
        mCard.reset();
    }

    void homePageWithHover() {
        auto* scan = Find<TrackButton>(shown(), "mScanButton");
        QTest::mouseMove(scan, scan->rect().center());
        QTRY_COMPARE(Find<QLabel>(shown(), "mDescriptionField")->text(),
                     QString::fromStdString(kvplatform::LocalizedString("D_ScanDescription")));
        shot("01-home-hover");
        // Takes the pointer off the button so that the hover does not carry over into the next
        // step.
        QTest::mouseMove(mController->mainWindow(), QPoint(5, 5));
    }

    void simpleVolumeStep() {
        selectTheCard();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(Find<QLabel>(shown(), "mVolumeNameField")->text(), QStringLiteral("SAMPLE"));
        QCOMPARE(Find<QLabel>(shown(), "mDriveTypeField")->text(), QStringLiteral("FAT16"));
        shot("02-volume-step-simple");
        Find<QPushButton>(shown(), "mHomeButton")->click();
    }

    void advancedOutline() {
        Find<TrackButton>(shown(), "mAdvScanButton")->click();
        auto* tree = Find<QTreeView>(shown(), "mAdvVolumeListTable");
        QAbstractItemModel* m = tree->model();
        // The second top-level row holds the drives; its children are searched for the one backed
        // by card.img, since the loop device's number varies.
        const QModelIndex drives = m->index(1, 0);
        QModelIndex loop;
        for (int r = 0; r < m->rowCount(drives); ++r)
            if (m->data(m->index(r, 1, drives), Qt::ToolTipRole).toString().endsWith(QStringLiteral("card.img")))
                loop = m->index(r, 0, drives);
        QVERIFY(loop.isValid());
        tree->selectionModel()->select(loop, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // With a whole drive selected, these two fields show its capacity instead of sector
        // figures.
        QCOMPARE(Find<QLabel>(shown(), "mSectorOrCapacityField")->text(), QStringLiteral("Capacity:"));
        QCOMPARE(Find<QLabel>(shown(), "mSectorsPerBlockField")->text(), QStringLiteral("16.00 MB"));
        shot("03-volume-step-advanced-drive");
        Find<QPushButton>(shown(), "mHomeButton")->click();
    }

    void locationStep() {
        selectTheCard();
        if (QTest::currentTestFailed()) return;
        Find<QPushButton>(shown(), "mNextButton")->click();
        auto* field = Find<QLineEdit>(shown(), "mChooseLocationField");
        QCOMPARE(field->text(), QString::fromStdString(mScratch / "RecoveredFiles"));
        shot("04-location-step-proposed");
        Find<QPushButton>(shown(), "mNextButton")->click();
        // State 1 is the location step and 2 the page after it, so this shows that the proposal
        // was accepted.
        QCOMPARE(mController->currentWizard()->currentState(), 2);
        shot("05-location-accepted-next-page");
        // The scan's report is closed first, as a user must before Back: the
        // sheet looked at next is then the refusal, not that report.
        QTRY_VERIFY(VisibleSheet());
        QCOMPARE(VisibleSheet()->text(), QStringLiteral("Scan Completed"));
        CloseSheets();
        Find<QPushButton>(shown(), "mBackButton")->click();
        // The card is mounted read-only as well, yet the text expected is the one for a bad save
        // path, not Location_read_only_expln.
        field->setText(QString::fromStdString(mCard->mountPath() + "/Recovered"));
        Find<QPushButton>(shown(), "mNextButton")->click();
        QTRY_VERIFY(VisibleSheet());
        QCOMPARE(VisibleSheet()->informativeText(),
                 QString::fromStdString(kvplatform::LocalizedString("Enter_save_path_expln")));
        QCOMPARE(mController->currentWizard()->currentState(), 1);
        shot("06-location-on-the-card-refused");
        CloseSheets();
    }

    // As a real second user: the folders that user cannot write are refused,
    // each with its reason, and none is stored as the next proposal.
    void locationRefusalsForTheUser() {
        kvtest::SecondUser user;
        if (!user.ok()) QSKIP(("no second user: " + user.why()).c_str());
        kvtest::OpenScratch scratch("kv-refusals");
        QVERIFY(!scratch.path().empty());
        const std::string rootFolder = scratch / "root-owned", file = scratch / "a-file", ro = scratch / "read-only";
        mkdir(rootFolder.c_str(), 0755);
        std::ofstream(file) << "x";
        mkdir(ro.c_str(), 0755);
        // The user owns this folder, so only the read-only mount can be the reason for its
        // refusal.
        chown(ro.c_str(), user.uid(), user.gid());
        const bool haveReadOnly = scratch.MountReadOnly(ro);
        // The user's own settings file, with a proposal in it.
        const std::string settings = scratch / "settings";
        mkdir(settings.c_str(), 0755);
        chown(settings.c_str(), user.uid(), user.gid());
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned. initTestCase has set the variable, so it is not null.
        const std::string rootSettings = std::getenv("KV_SETTINGS_FILE");
        setenv("KV_SETTINGS_FILE", (settings + "/user.conf").c_str(), 1);
        // pkexec passes the calling user's id in this variable; setting it makes the application
        // act for the second user.
        setenv("PKEXEC_UID", std::to_string(user.uid()).c_str(), 1);
        kvplatform::SetUserDefaultString("saveLocation", settings);
        const std::optional<std::string> stored = kvplatform::UserDefaultString("saveLocation");
        // Shows that the proposal was really stored; otherwise the comparison after each refusal
        // could pass with two empty values.
        QCOMPARE(stored.value_or(""), settings);
        Find<QPushButton>(shown(), "mHomeButton")->click();
        selectTheCard();
        Find<QPushButton>(shown(), "mNextButton")->click();
        auto* field = Find<QLineEdit>(shown(), "mChooseLocationField");
        const struct {
            std::string path;
            const char* message;
            const char* name;
        } cases[] = {
            {rootFolder + "/Recovered", "Location_not_writable_expln", "07-location-root-folder-refused"},
            {file, "Location_is_file_expln", "08-location-file-refused"},
            {ro, "Location_read_only_expln", "09-location-read-only-refused"},
        };
        for (const auto& c : cases) {
            if (c.path == ro && !haveReadOnly) continue;
            field->setText(QString::fromStdString(c.path));
            Find<QPushButton>(shown(), "mNextButton")->click();
            QTRY_VERIFY(VisibleSheet());
            QCOMPARE(VisibleSheet()->informativeText(), QString::fromStdString(kvplatform::LocalizedString(c.message)));
            // A refusal stays on the location step, so the next case can reuse the same field and
            // button.
            QCOMPARE(mController->currentWizard()->currentState(), 1);
            shot(c.name);
            CloseSheets();
            QCOMPARE(kvplatform::UserDefaultString("saveLocation"), stored);
        }
        struct stat st;
        // The refused path must not have been created on the way.
        QVERIFY(stat((rootFolder + "/Recovered").c_str(), &st) != 0);
        unsetenv("PKEXEC_UID");
        setenv("KV_SETTINGS_FILE", rootSettings.c_str(), 1);
        Find<QPushButton>(shown(), "mHomeButton")->click();
        // Comes last, so the other refusals and the clean-up have already run when the slot is
        // reported as skipped.
        if (!haveReadOnly) QSKIP("no read-only bind mount here; the other refusals were shown");
    }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
