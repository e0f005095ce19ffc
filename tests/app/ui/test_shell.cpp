// The shell and the wizard offscreen: the quit rules, the custom controls,
// the sheets, the wizard's states, the volume step over fake rows and the
// save-location step's sheets. Widgets are found by objectName.
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "KVAppState.h"
#include "SecondUser.h"
#include "KVController.h"
#include "KVControls.h"
#include "KVDataHandler.h"
#include "KVLocalizedStrings.h"
#include "KVLocationRules.h"
#include "KVLocationSaver.h"
#include "KVScanController.h"
#include "KVInvokingUser.h"
#include "KVUserDefaults.h"
#include "KVVolumesHandler.h"
#include "UiTestSupport.h"

using namespace kvuitest;

namespace {

// Drives one KVController and its two wizards through their widgets, with the volume and drive
// listings replaced by rows that the cases set. A case clicks or hovers on the page that shown()
// returns, then checks the labels, the sheets and the shared data handler. Qt Test calls
// initTestCase first and then the cases in the order of their declaration, with cleanup after
// each, which returns to the home page. The controller, the fake rows and the settings file live
// through the whole run, so what a case leaves in them is there for the next one. The folder
// chooser is kept as well, which makes the order of its cases matter.
QString Localized(const char* key) { return QString::fromStdString(kvplatform::LocalizedString(key)); }

// Sends the event straight to the widget without moving the real pointer. sendEvent returns after
// the widget has handled it, so callers can check the effect on their next line.
void Hover(QWidget* w, bool enter) {
    if (enter) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
}

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT
private:
    KVController* mController = nullptr;
    // Counts the calls of the terminate handler, which takes the place of ending the process.
    int mTerminated = 0;
    // Holds the settings file, and also the CARD folder that plays the scanned volume in
    // locationRefusals.
    ScratchDir mSettings;
    // Read by the listers at each call, so a case sets the rows first and then opens the volume
    // step or clicks Refresh. Both wizards share these rows.
    std::vector<KVVolumeRow> mVolumes;
    std::vector<KVDriveRow> mDrives;
    // Makes both listers return nullopt, a failed listing, which is not the same as a listing
    // without rows.
    bool mListingFails = false;
    // Counts the calls of the volume lister, failed ones included, and so tells whether a click on
    // Refresh led to a listing.
    int mListings = 0;

    // The answer changes with each step, so call it again after a click. Widgets found on an
    // earlier page stay valid, because the pages are hidden and not destroyed: wizardStates goes
    // on using `next` and `table` after leaving their page.
    QWidget* shown() const { return KVController::sharedController()->carrierView()->currentWidget(); }

    // The listers keep `this` and run long after this call returns. That holds because
    // cleanupTestCase deletes the controller while the test object still exists.
    void useFakeRows(KVScanController* wizard) {
        wizard->volumesHandler()->setListers(
            [this]() -> std::optional<std::vector<KVVolumeRow>> {
                ++mListings;
                if (mListingFails) return std::nullopt;
                return mVolumes;
            },
            [this]() -> std::optional<std::vector<KVDriveRow>> {
                if (mListingFails) return std::nullopt;
                return mDrives;
            });
    }

    // Looks on the current page only, since the simple and the advanced volume step use the same
    // object names for their details.
    QString detail(const char* name) { return Find<QLabel>(shown(), name)->text(); }

private slots:
    void initTestCase() {
        // Set before the controller is made, so that the defaults it reads and stores are those of
        // the scratch file and not the user's own.
        setenv("KV_SETTINGS_FILE", (mSettings / "settings.conf").c_str(), 1);
        mController = new KVController(KVController::Loaded);
        // In place before the first case can ask to quit; a quit is then counted and the run goes
        // on.
        mController->setTerminateHandler([this] { ++mTerminated; });
        mController->awakeFromNib();
        // Both wizards need the fake rows before a case opens their volume step, or the step would
        // list the disks of the machine.
        useFakeRows(mController->scanController());
        useFakeRows(mController->advScanController());
    }

    void cleanupTestCase() { delete mController; }

    // Runs after each row of a data-driven case too, and also when a case fails or skips half-way,
    // so the next one does not inherit an open sheet or a wizard step.
    void cleanup() {
        CloseSheets();
        KVController::sharedController()->advanceToHome();
    }

    // Comes first, so it sees the state as awakeFromNib left it, before another case has set a
    // status or saved a location.
    void wakeShowsTheHomePage() {
        QCOMPARE(shown()->objectName(), QStringLiteral("mHomePageView"));
        QVERIFY(mController->mainWindow()->isVisible());
        QCOMPARE(KVController::sharedController()->applicationStatus(), 0);
        QVERIFY(!KVController::sharedController()->isFileSaved());
        QVERIFY(KVController::sharedController()->dataHandlrObj() != nullptr);
        auto* help = Find<QToolButton>(shown(), "mHelpBttn");
        QVERIFY(help->menu());
        const QList<QAction*> items = help->menu()->actions();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->text(), QStringLiteral("Home Page"));
        QCOMPARE(items[1]->text(), QStringLiteral("Kestrelvault Help"));
        QCOMPARE(items[2]->text(), QStringLiteral("About Kestrelvault"));
        for (QAction* a : items) QVERIFY2(!a->icon().isNull(), qPrintable(a->text()));
        QCOMPARE(help->iconSize(), QSize(18, 16));
    }

    // Statuses 0 to 5, asked to quit (Exit) and to close the main window:
    // 0 and 5 end; 1 to 4 show their sheet, the work goes on.
    void quitRules_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("byClose");
        QTest::addColumn<QString>("sheetTitle");
        // Indexed by the status. A null entry means that the application ends without a sheet; it
        // becomes an empty title below, which quitRules takes as "must end".
        const char* const keys[] = {nullptr, "KV_SCAN_IN_PROGRESS", "KV_SAVE_IN_PROGRESS", "KV_SEARCH_IN_PROGRESS",
                                    "KV_WIPE_IN_PROGRESS", nullptr};
        for (int status = 0; status <= 5; ++status)
            for (bool byClose : {false, true}) {
                const QString title = keys[status] ? Localized(keys[status]) : QString();
                QTest::addRow("status %d %s", status, byClose ? "close" : "quit") << status << byClose << title;
            }
    }
    void quitRules() {
        QFETCH(int, status);
        QFETCH(bool, byClose);
        QFETCH(QString, sheetTitle);
        mTerminated = 0;
        // Just the number is set and no work is under way, so the rules are seen to depend on the
        // status alone.
        KVController::sharedController()->setApplicationStatusTo(status);
        if (byClose)
            mController->mainWindow()->close();
        else
            Find<TrackButton>(shown(), "mExitButton")->click();
        QTest::qWait(10);
        if (sheetTitle.isEmpty()) {
            QCOMPARE(mTerminated, 1);
            QVERIFY(!VisibleSheet());
            // Ending also clears the status, which shows in the rows that start from 5.
            QCOMPARE(KVController::sharedController()->applicationStatus(), 0);
        } else {
            QCOMPARE(mTerminated, 0);
            QMessageBox* sheet = VisibleSheet();
            QVERIFY(sheet);
            QCOMPARE(sheet->text(), sheetTitle);
            QVERIFY(!sheet->informativeText().isEmpty());
            QCOMPARE(sheet->windowModality(), Qt::WindowModal);
            // Dismissing the sheet is not a delayed yes: the count must still be 0 and the status
            // unchanged afterwards.
            CloseSheets();
            QCOMPARE(mTerminated, 0);
            QCOMPARE(KVController::sharedController()->applicationStatus(), status);
            QVERIFY(mController->mainWindow()->isVisible() || byClose == false);
        }
        // The rows that end by closing have hidden the window, and the rows after them need it on
        // the screen with status 0.
        mController->mainWindow()->show();
        KVController::sharedController()->setApplicationStatusTo(0);
    }

    void trackButtonHover() {
        auto* scan = Find<TrackButton>(shown(), "mScanButton");
        auto* tools = Find<TrackButton>(shown(), "mToolsButton");
        auto* field = Find<QLabel>(shown(), "mDescriptionField");
        // The cache key identifies the icon's contents. It differs while the hover image is shown,
        // and an equal key afterwards means that the very same icon was put back.
        const qint64 normal = scan->icon().cacheKey();
        Hover(scan, true);
        QVERIFY(scan->icon().cacheKey() != normal);
        QCOMPARE(field->text(), Localized("D_ScanDescription"));
        Hover(scan, false);
        QCOMPARE(scan->icon().cacheKey(), normal);
        QCOMPARE(field->text(), Localized("D_ScanDescription"));  // the field keeps its text

        // disabled: image and description stay
        tools->setEnabled(false);
        // Read after setEnabled(false), so that nothing but mouseEntered lies between the two keys
        // compared.
        const qint64 toolsNormal = tools->icon().cacheKey();
        // Called directly, which tests the button's own check of its enabled state and not the way
        // Qt delivers events to a disabled widget.
        tools->mouseEntered();
        QCOMPARE(tools->icon().cacheKey(), toolsNormal);
        QCOMPARE(field->text(), Localized("D_ScanDescription"));
        tools->setEnabled(true);

        // after a resize hover still works
        mController->mainWindow()->resize(1000, 700);
        QTest::qWait(10);
        Hover(tools, true);
        QCOMPARE(field->text(), Localized("D_ToolDescription"));
        Hover(tools, false);
        // Back to the earlier size, because a later case needs a table row to lie under the place
        // of the Scan button.
        mController->mainWindow()->resize(860, 580);

        // Tags 0 to 4 have a hover image. A tag outside them gives an empty text and a null image,
        // which callers can test for.
        QCOMPARE(TrackButton::getDescriptionStringForTag(7), QString());
        QVERIFY(TrackButton::getMouseOverImageForTag(7).isNull());
        for (int tag = 0; tag < 5; ++tag) QVERIFY(!TrackButton::getMouseOverImageForTag(tag).isNull());
    }

    void whiteBoxOverBlack() {
        QWidget black;
        black.resize(40, 40);
        black.setAutoFillBackground(true);
        QPalette p = black.palette();
        p.setColor(QPalette::Window, Qt::black);
        black.setPalette(p);
        auto* box = new KVWhiteBox(&black);
        box->setFrameShape(QFrame::NoFrame);
        box->setGeometry(0, 0, 40, 40);
        // Half of white over black is 255 * 0.5 = 127.5 in each channel, so 128 is expected, with
        // 2 either way for rounding. Equal channels show that no tint came in.
        box->setOpacity(0.5f);
        // grab() paints the widget and its children into a pixmap without showing them on the
        // screen.
        const QImage image = black.grab().toImage();
        const QColor c = image.pixelColor(20, 20);
        QVERIFY2(qAbs(c.red() - 128) <= 2 && c.red() == c.green() && c.green() == c.blue(),
                 qPrintable(c.name()));
        // At full opacity nothing of the black may come through, so the match is exact.
        box->setOpacity(1.0f);
        QCOMPARE(black.grab().toImage().pixelColor(20, 20), QColor(Qt::white));
    }

    void aboutPanelAndItsLinkButtons() {
        mController->lauchAboutPanel();
        // The panel is a child of the main window, so it is found from there and not from the
        // page.
        QDialog* about = mController->mainWindow()->findChild<QDialog*>("mAboutWindow");
        QVERIFY(about && about->isVisible());
        QVERIFY(!Find<QLabel>(about, "mAboutText")->text().isEmpty());
        // the link buttons show the pointing hand while the pointer is over them
        auto* web = Find<cursorButton>(about, "mWebSiteButton");
        Hover(web, true);
        // The override cursor applies to the whole application and not to the button. If leaving
        // did not take it back, the hand would stay over the other widgets too.
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
        Hover(web, false);
        QVERIFY(!QApplication::overrideCursor());
        mController->aboutPanelOrderOut();
        QVERIFY(!about->isVisible());
    }

    void sheetsOneAtATimeInOrder() {
        QWidget* anchor = shown();
        QStringList ended;
        // showSheet returns while its sheet is still open, and the outcome comes later through the
        // callback. The callbacks refer to the local `ended`, so both sheets have to be answered
        // before this case returns.
        KVController::showSheet(anchor, "first", "", QMessageBox::Critical, QMessageBox::Ok,
                                [&](int) { ended << "first"; });
        KVController::showSheet(anchor, "second", "", QMessageBox::Critical, QMessageBox::Ok,
                                [&](int) { ended << "second"; });
        QMessageBox* sheet = VisibleSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->text(), QStringLiteral("first"));
        sheet->button(QMessageBox::Ok)->click();
        // The second sheet follows through the event loop and not inside click(), hence the
        // polling.
        QTRY_VERIFY(VisibleSheet() && VisibleSheet()->text() == QStringLiteral("second"));
        VisibleSheet()->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!VisibleSheet());
        QCOMPARE(ended, QStringList({"first", "second"}));
    }

    void wizardStates() {
        ScratchDir dir;
        mVolumes = {VolumeRow("/media/kv-test/CARD", "FAT16")};
        mDrives = {};
        KVScanController* wizard = mController->scanController();
        Find<TrackButton>(shown(), "mScanButton")->click();
        QCOMPARE(wizard->currentState(), 0);
        QCOMPARE(shown()->objectName(), QStringLiteral("mVolumeListView"));
        // findChild is used here and not Find, as a missing button is the expected result.
        QVERIFY(!shown()->findChild<QPushButton*>("mBackButton"));  // no Back on step 0
        auto* table = Find<QTableView>(shown(), "mScanVolumeListTable");
        auto* next = Find<QPushButton>(shown(), "mNextButton");
        QVERIFY(!next->isEnabled());
        table->selectRow(0);
        QVERIFY(next->isEnabled());
        QCOMPARE(detail("mVolumeNameField"), QStringLiteral("CARD"));
        next->click();
        QCOMPARE(wizard->currentState(), 1);
        QCOMPARE(shown()->objectName(), QStringLiteral("mLocationSaveView"));
        KVDataHandler* handler = KVController::sharedController()->dataHandlrObj();
        QCOMPARE(QString::fromStdString(handler->selectedVoumePath()), QStringLiteral("/media/kv-test/CARD"));
        // The simple wizard stores 0. The advanced one stores 2 for a sector scan of a volume and
        // 3 for a drive, as advancedViewRules shows.
        QCOMPARE(handler->typeOfScan(), 0);

        // Back keeps the volume step's selection, details and Next
        auto* field = Find<QLineEdit>(shown(), "mChooseLocationField");
        // Typed but not accepted: the check after the second Next shows that this text is dropped.
        field->setText(QString::fromStdString(dir / "saved"));
        Find<QPushButton>(shown(), "mBackButton")->click();
        QCOMPARE(wizard->currentState(), 0);
        QVERIFY(next->isEnabled());
        QCOMPARE(detail("mVolumeNameField"), QStringLiteral("CARD"));
        next->click();
        QCOMPARE(wizard->currentState(), 1);
        // Going forward into the step fills the field anew from the stored location. The path
        // typed before Back was never accepted, so it was never stored either.
        QCOMPARE(field->text(), QString::fromStdString(kvrules::ProposedLocation(kvplatform::UserDefaultString("saveLocation"))));

        // a refused location keeps the wizard on the step
        field->setText(QString());
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(wizard->currentState(), 1);
        QVERIFY(VisibleSheet());
        QCOMPARE(VisibleSheet()->text(), Localized("Enter_save_path"));
        CloseSheets();
        field->setText(QString::fromStdString(dir / "saved"));
        // The folder "saved" does not exist yet, but its parent does, and that is enough. The row
        // "missing parent" in locationRefusals_data is the opposite case.
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(wizard->currentState(), 2);
        // An accepted location goes to two places: to the data handler for the present scan, and
        // to the defaults as the proposal for the next one.
        QCOMPARE(QString::fromStdString(handler->savingLocationPath()), QString::fromStdString(dir / "saved"));
        QCOMPARE(QString::fromStdString(*kvplatform::UserDefaultString("saveLocation")),
                 QString::fromStdString(dir / "saved"));
        // Back from the results page leaves the field as it was
        field->setText(QStringLiteral("/typed/by/hand"));
        // Unlike going forward, going back does not refill the field, so text set by hand
        // survives.
        Find<QPushButton>(shown(), "mBackButton")->click();
        QCOMPARE(wizard->currentState(), 1);
        QCOMPARE(field->text(), QStringLiteral("/typed/by/hand"));
        Find<QPushButton>(shown(), "mHomeButton")->click();
        // Home resets the wizard as well as the page. Otherwise the next Scan would resume in the
        // middle.
        QCOMPARE(wizard->currentState(), 0);
        QCOMPARE(shown()->objectName(), QStringLiteral("mHomePageView"));

        // entering forward again: the earlier selection is gone
        Find<TrackButton>(shown(), "mScanButton")->click();
        QVERIFY(!next->isEnabled());
        QCOMPARE(detail("mVolumeNameField"), QStringLiteral("-"));
        QVERIFY(table->selectionModel()->selectedRows().isEmpty());
        // An index on either side of the range gives null and is not used to read the table of
        // views.
        QCOMPARE(wizard->retrieveObjectFromValue(4), nullptr);
        QCOMPARE(wizard->retrieveObjectFromValue(-1), nullptr);
    }

    void simpleViewRules() {
        mVolumes = {VolumeRow("/media/kv-test/CARD", "FAT32"), VolumeRow("/media/kv-test/lower", "fat16"),
                    VolumeRow("/media/kv-test/a-very-long-volume-name-that-does-not-fit-in-the-column", "FAT12")};
        Find<TrackButton>(shown(), "mScanButton")->click();
        auto* table = Find<QTableView>(shown(), "mScanVolumeListTable");
        auto* next = Find<QPushButton>(shown(), "mNextButton");
        const QModelIndex name = table->model()->index(2, 1);
        QCOMPARE(table->model()->data(name, Qt::ToolTipRole).toString(),
                 QStringLiteral("/media/kv-test/a-very-long-volume-name-that-does-not-fit-in-the-column"));
        QCOMPARE(table->textElideMode(), Qt::ElideMiddle);
        QCOMPARE(table->model()->data(table->model()->index(0, 1), Qt::ForegroundRole).value<QColor>(),
                 QColor(Qt::black));
        // A volume that the simple scan cannot take is set apart by its colour. The type is
        // compared with regard to case, so "fat16" counts as such a volume.
        QVERIFY(table->model()->data(table->model()->index(1, 1), Qt::ForegroundRole).value<QColor>() !=
                QColor(Qt::black));
        // absent paths: the drawn drive icon
        QVERIFY(!table->model()->data(table->model()->index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());

        table->selectRow(1);  // "fat16" is not a FAT name
        QVERIFY(!next->isEnabled());
        QCOMPARE(detail("mMediaReadyField"), QStringLiteral("Not Ready"));
        QMessageBox* sheet = VisibleSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->text(), QStringLiteral("Select Advanced scan"));
        QCOMPARE(sheet->informativeText(),
                 QStringLiteral("The selected volume is of type fat16. Please select Advanced scan option to "
                                "recover this volume."));
        CloseSheets();

        // the list shrinks under a selection: the details and Next follow
        // the selection that has gone, and Next answers NO
        table->selectRow(2);
        QVERIFY(next->isEnabled());
        QCOMPARE(detail("mMediaReadyField"), QStringLiteral("Ready"));
        // The selected row 2 is now beyond the end of the list, while rows 0 and 1 stay the same.
        // The page must not go on showing details of the volume that went.
        mVolumes.resize(2);
        Find<QPushButton>(shown(), "mRefreshButton")->click();
        QVERIFY(table->selectionModel()->selectedRows().isEmpty());
        QVERIFY(!next->isEnabled());
        QVERIFY(detail("mMediaReadyField") != QStringLiteral("Ready"));
        QVERIFY(!detail("mVolumeNameField").contains(QStringLiteral("a-very-long")));
        QVERIFY(!VisibleSheet());
        // click() does nothing on a disabled button, so the wizard stays on step 0.
        next->click();
        QCOMPARE(mController->scanController()->currentState(), 0);
        // a failed listing: an empty table (after the double-click interval:
        // the button ignores the second click of a double click)
        mListingFails = true;
        // The Refresh click above was only a moment ago, so the next one counts as the second half
        // of a double click and must not cause a listing.
        const int before = mListings;
        Find<QPushButton>(shown(), "mRefreshButton")->click();
        QCOMPARE(mListings, before);
        // Waits out the interval with 50 ms to spare, after which the same click lists again.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        Find<QPushButton>(shown(), "mRefreshButton")->click();
        QCOMPARE(mListings, before + 1);
        // The rows of the last good listing are removed and not left on show as if they were
        // current.
        QCOMPARE(table->model()->rowCount(), 0);
        // The flag outlives this case, and the listers of both wizards read it.
        mListingFails = false;
    }

    // The second click of a double click on Scan lands on the volume step
    // under the pointer: it is ignored, as the Refresh button ignores its
    // own; a click at once elsewhere on the step is the user's own.
    void homePageIgnoresTheSecondClickOfADoubleClick() {
        mVolumes.clear();
        // With 60 rows the table is filled far enough down for a row to lie under the Scan button
        // and another one three rows below it.
        for (int i = 0; i < 60; ++i)
            mVolumes.push_back(VolumeRow("/media/kv-test/CARD" + std::to_string(i), "FAT32"));
        auto* scan = Find<TrackButton>(shown(), "mScanButton");
        // Taken before the click, while the button is still laid out on the visible page. Global
        // coordinates carry the point over to the page that replaces it.
        const QPoint global = scan->mapToGlobal(scan->rect().center());
        QTest::mouseClick(scan, Qt::LeftButton, {}, scan->rect().center());
        auto* table = Find<QTableView>(shown(), "mScanVolumeListTable");
        QWidget* viewport = table->viewport();
        const QPoint there = viewport->mapFromGlobal(global);
        // Without a row at this point the click below would select nothing anyway, and the case
        // would prove nothing.
        QVERIFY2(table->indexAt(there).isValid(), "no row of the volume step lies under the Scan button");
        QTest::mouseClick(viewport, Qt::LeftButton, {}, there);
        QVERIFY(table->selectionModel()->selectedRows().isEmpty());
        QVERIFY(!Find<QPushButton>(shown(), "mNextButton")->isEnabled());
        // Three row heights further down, well away from the first click. This one must select its
        // row, which shows that the step does not simply drop the first click it gets.
        const QPoint below = there + QPoint(0, 3 * table->rowHeight(table->indexAt(there).row()));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
        QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(table->selectionModel()->selectedRows().first().row(), table->indexAt(below).row());
        QTest::mouseMove(mController->mainWindow(), QPoint(5, 5));  // the pointer off the pages again
    }

    void advancedViewRules() {
        // One volume of each kind the rules tell apart: FAT, HFS+ and anything else.
        mVolumes = {VolumeRow("/media/kv-test/CARD", "FAT16"), VolumeRow("/media/kv-test/mac", "HFS+"),
                    VolumeRow("/", "ext4")};
        // The last number is the count of 512-byte sectors. 0x90000000 is above 2^31 and would
        // turn negative in a signed 32-bit integer.
        mDrives = {DriveRow("disk0", "Drive A", 1000000), DriveRow("disk1", "Drive B", 0x90000000ll)};
        KVScanController* wizard = mController->advScanController();
        Find<TrackButton>(shown(), "mAdvScanButton")->click();
        auto* tree = Find<QTreeView>(shown(), "mAdvVolumeListTable");
        auto* quick = Find<QRadioButton>(shown(), "mQuickScanCell");
        auto* sector = Find<QRadioButton>(shown(), "mSectorScanCell");
        auto* next = Find<QPushButton>(shown(), "mNextButton");
        // Group 0 holds the volumes and group 1 the drives; a negative child selects the heading
        // itself. ClearAndSelect replaces the selection, so exactly one row is selected after a
        // call.
        auto select = [&](int group, int child) {
            QAbstractItemModel* m = tree->model();
            QModelIndex g = m->index(group, 0);
            tree->selectionModel()->select(child < 0 ? g : m->index(child, 0, g),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        // forward entry: "Logical Drives" selected, details "-", nothing enabled
        QCOMPARE(tree->model()->data(tree->selectionModel()->selectedRows().value(0).siblingAtColumn(1)).toString(),
                 QStringLiteral("Logical Drives"));
        // A heading is selected but cannot be scanned, so a selection alone must not enable Next.
        QVERIFY(!quick->isEnabled() && !sector->isEnabled() && !next->isEnabled());
        QCOMPARE(detail("mVolumeNameField"), QStringLiteral("-"));

        select(0, 1);  // HFS+: sector scan only
        QVERIFY(sector->isChecked() && sector->isEnabled() && !quick->isEnabled() && next->isEnabled());
        select(0, 0);  // FAT: both, quick selected
        QVERIFY(quick->isChecked() && quick->isEnabled() && sector->isEnabled() && next->isEnabled());
        select(0, 2);  // other: nothing
        QVERIFY(!quick->isEnabled() && !sector->isEnabled() && !next->isEnabled());
        QVERIFY(quick->isChecked());  // the cell selection is left as it was

        select(1, 0);  // a drive: drive form
        QVERIFY(next->isEnabled());
        // 1000000 sectors * 512 bytes = 512000000 bytes, and divided by 1048576 that is 488.28 MB.
        // In the drive form this field shows the capacity, although its name speaks of sectors.
        QCOMPARE(detail("mSectorsPerBlockField"), QStringLiteral("488.28 MB"));
        QCOMPARE(detail("mBytesPerBlockField"), QStringLiteral("512"));
        QCOMPARE(Find<QLabel>(shown(), "mSectorOrCapacityField")->text(), QStringLiteral("Capacity:"));
        // isHidden() is true only for a widget that was hidden itself, so this does not depend on
        // the page being on the screen.
        QVERIFY(Find<QLabel>(shown(), "mCapacityField")->isHidden());
        QVERIFY(Find<QLabel>(shown(), "mNoOfFreeField")->isHidden());
        select(1, 1);  // 2^31 sectors and more: no negative capacity
        // 0x90000000 is 2415919104 sectors; times 512 and divided by 2^30 that is exactly 1152 GB.
        QCOMPARE(detail("mSectorsPerBlockField"), QStringLiteral("1152.00 GB"));
        next->click();
        QCOMPARE(wizard->currentState(), 1);
        KVDataHandler* handler = KVController::sharedController()->dataHandlrObj();
        // For a drive the path field of the handler holds the identifier of the drive, and
        // selectedIndex its row among the drives: disk1 is row 1.
        QCOMPARE(QString::fromStdString(handler->selectedVoumePath()), QStringLiteral("disk1"));
        QCOMPARE(QString::fromStdString(handler->selectedDriveModel()), QStringLiteral("Drive B"));
        QCOMPARE(handler->typeOfScan(), 3);
        QCOMPARE(handler->selectedIndex(), 1);

        // back: the drive stays selected; then a FAT volume with the sector cell
        Find<QPushButton>(shown(), "mBackButton")->click();
        QCOMPARE(wizard->currentState(), 0);
        QCOMPARE(detail("mVolumeNameField"), QStringLiteral("Drive B"));
        select(0, 0);
        // Must come after the selection, because selecting a FAT volume moves the check back to
        // the quick scan.
        sector->setChecked(true);
        next->click();
        // The 3 and the disk1 of the earlier round must both be replaced, or the scan would read
        // the wrong source.
        QCOMPARE(handler->typeOfScan(), 2);
        QCOMPARE(QString::fromStdString(handler->selectedVoumePath()), QStringLiteral("/media/kv-test/CARD"));
        Find<QPushButton>(shown(), "mHomeButton")->click();

        // a selected drive that goes: the details and Next follow
        Find<TrackButton>(shown(), "mAdvScanButton")->click();
        select(1, 1);
        QVERIFY(next->isEnabled());
        QCOMPARE(detail("mVolumeNameField"), QStringLiteral("Drive B"));
        // Drops disk1, the selected drive, from the next listing; disk0 stays, so the group is not
        // empty.
        mDrives.resize(1);
        Find<QPushButton>(shown(), "mRefreshButton")->click();
        QVERIFY(!next->isEnabled());
        QVERIFY(detail("mVolumeNameField") != QStringLiteral("Drive B"));
        Find<QPushButton>(shown(), "mHomeButton")->click();

        // an empty "Physical Drives" is a leaf
        mDrives.clear();
        Find<TrackButton>(shown(), "mAdvScanButton")->click();
        // The heading remains as a row without children, so the tree offers nothing to expand.
        QVERIFY(!tree->model()->hasChildren(tree->model()->index(1, 0)));
        QVERIFY(!tree->model()->data(tree->model()->index(1, 0), Qt::DecorationRole).value<QIcon>().isNull());
    }

    // The title and message columns hold keys of the strings table and not the texts, so the rows
    // stay right when the wording changes.
    void locationRefusals_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "Enter_save_path" << "Enter_invalid_path_expln";
        QTest::newRow("backslash") << "\\" << "Invalid_path" << "Enter_invalid_path_expln";
        // The location itself may be missing, but not the folder it is to be made in:
        // /nonexistent-kv/a does not exist.
        QTest::newRow("missing parent") << "/nonexistent-kv/a/b" << "Invalid_path" << "Enter_invalid_path_expln";
        const QString card = QString::fromStdString(mSettings / "CARD");
        QTest::newRow("the card") << card << "Invalid_path" << "Enter_save_path_expln";
        QTest::newRow("on the card") << card + "/x" << "Invalid_path" << "Enter_save_path_expln";
        // CARD2 lies beside the card and not on it; the two paths merely begin with the same text.
        // It is refused all the same, with the same message.
        QTest::newRow("plain prefix") << card + "2" << "Invalid_path" << "Enter_save_path_expln";
    }
    void locationRefusals() {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QFETCH(QString, message);
        // From the second row on the folder exists already and mkdir fails, which does no harm
        // here.
        mkdir((mSettings / "CARD").c_str(), 0755);
        mVolumes = {VolumeRow(mSettings / "CARD", "FAT16")};
        Find<TrackButton>(shown(), "mScanButton")->click();
        Find<QTableView>(shown(), "mScanVolumeListTable")->selectRow(0);
        Find<QPushButton>(shown(), "mNextButton")->click();
        KVDataHandler* handler = KVController::sharedController()->dataHandlrObj();
        // A marker value: if it is still there at the end, the refusal did not touch the location
        // stored before.
        handler->setSavingLocationPath("/before");
        Find<QLineEdit>(shown(), "mChooseLocationField")->setText(text);
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(mController->scanController()->currentState(), 1);
        QMessageBox* sheet = VisibleSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->text(), Localized(title.toLatin1().constData()));
        QCOMPARE(sheet->informativeText(), Localized(message.toLatin1().constData()));
        QCOMPARE(Find<QLineEdit>(shown(), "mChooseLocationField")->text(), text);  // kept for correcting
        QCOMPARE(QString::fromStdString(handler->savingLocationPath()), QStringLiteral("/before"));
        struct stat st;
        // A refused path must leave no trace on the disk. These three calls cover the missing
        // parent, the folder beside the card and the one on it.
        QVERIFY(stat("/nonexistent-kv", &st) != 0);
        QVERIFY(stat((mSettings / "CARD2").c_str(), &st) != 0);
        QVERIFY(stat((mSettings / "CARD/x").c_str(), &st) != 0);
    }

    // The chooser's first opening, as a real second user: it lists what that
    // user may see (not root's private folder) and offers no change to the
    // folders it shows. (First of the chooser's tests: the chooser is made
    // once, by the user it first opens for.)
    void chooserListsAsTheInvokingUser() {
        kvtest::SecondUser user;
        // When this case skips, the chooser has not been made yet, and folderChooser then opens it
        // first, as the user who runs the tests.
        if (!user.ok()) QSKIP(("no second user: " + user.why()).c_str());
        kvtest::OpenScratch scratch("kv-chooser");
        QVERIFY(!scratch.path().empty());
        const std::string open = scratch / "open", hidden = scratch / "private";
        // Each parent stands before its child, as mkdir makes one level at a time.
        for (const std::string& d : {open, open + "/visible", hidden, hidden + "/secret"}) mkdir(d.c_str(), 0755);
        // The folder belongs to the user who runs the test, so mode 0700 shuts the second user
        // out.
        chmod(hidden.c_str(), 0700);
        // Must be set before the Choose click, which makes the chooser for the user named here.
        // Once that is done the variable can go, and the chooser keeps its user.
        setenv("PKEXEC_UID", std::to_string(user.uid()).c_str(), 1);
        mVolumes = {VolumeRow("/media/kv-test/CARD", "FAT16")};
        Find<TrackButton>(shown(), "mScanButton")->click();
        Find<QTableView>(shown(), "mScanVolumeListTable")->selectRow(0);
        Find<QPushButton>(shown(), "mNextButton")->click();
        Find<QPushButton>(shown(), "mChooseButton")->click();
        unsetenv("PKEXEC_UID");
        QFileDialog* chooser = mController->scanController()->locationSaver()->chooser();
        QVERIFY(chooser && chooser->isVisible());
        QVERIFY(chooser->testOption(QFileDialog::ReadOnly));
        auto* model = chooser->findChild<QFileSystemModel*>();
        QVERIFY(model);
        // The option is set on the dialog but takes effect in its model, so both are checked: the
        // model is what would rename or delete.
        QVERIFY(model->isReadOnly());
        chooser->setDirectory(QString::fromStdString(open));
        // QFileSystemModel lists folders in the background, so the count is polled until "visible"
        // appears.
        QTRY_COMPARE(model->rowCount(model->index(QString::fromStdString(open))), 1);
        chooser->setDirectory(QString::fromStdString(hidden));
        // There is no signal to wait for when nothing is to appear. The pause gives a listing time
        // to arrive; if the folder could be read, "secret" would make the count 1.
        QTest::qWait(500);
        QCOMPARE(model->rowCount(model->index(QString::fromStdString(hidden))), 0);
        chooser->reject();
    }

    void folderChooser() {
        ScratchDir dir;
        // Open to every user: the chooser lists as the user it was first
        // opened for, who may be the second user of the case before.
        chmod(dir.path().c_str(), 0755);
        mkdir((dir / "chosen").c_str(), 0755);
        mVolumes = {VolumeRow("/media/kv-test/CARD", "FAT16")};
        Find<TrackButton>(shown(), "mScanButton")->click();
        Find<QTableView>(shown(), "mScanVolumeListTable")->selectRow(0);
        Find<QPushButton>(shown(), "mNextButton")->click();
        auto* field = Find<QLineEdit>(shown(), "mChooseLocationField");
        // A path that does not exist, so that a change of the field and the creation of a folder
        // would both show up.
        field->setText(QStringLiteral("/typed"));
        Find<QPushButton>(shown(), "mChooseButton")->click();
        QFileDialog* chooser = mController->scanController()->locationSaver()->chooser();
        QVERIFY(chooser && chooser->isVisible());
        QCOMPARE(chooser->windowTitle(), QStringLiteral("Choose Folder"));
        QCOMPARE(chooser->labelText(QFileDialog::Accept), QStringLiteral("Select"));
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);
        QVERIFY(chooser->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(chooser->testOption(QFileDialog::ReadOnly));
        QCOMPARE(chooser->windowModality(), Qt::WindowModal);
        // The start folder is the home of the invoking user and not the text in the field.
        // PKEXEC_UID is not set here, so that is the home of the real user.
        QCOMPARE(QDir(chooser->directory()).absolutePath(),
                 QDir(QString::fromStdString(kvplatform::ExpandTildeInPath("~/"))).absolutePath());
        chooser->reject();  // Cancel changes nothing
        QCOMPARE(field->text(), QStringLiteral("/typed"));
        // The pointer taken above is used again after this click: the same chooser is opened a
        // second time, not a new one.
        Find<QPushButton>(shown(), "mChooseButton")->click();
        chooser->selectFile(QString::fromStdString(dir / "chosen"));
        // accept() is protected in QFileDialog but public in QDialog. The cast makes the call
        // possible, and as the method is virtual, QFileDialog's own version runs.
        static_cast<QDialog*>(chooser)->accept();
        QCOMPARE(field->text(), QString::fromStdString(dir / "chosen"));
        struct stat st;
        QVERIFY(stat("/typed", &st) != 0);  // the chooser creates nothing

        // A folder typed into the chooser, its completion offered, and Return:
        // the chooser closes and its completion pop-up with it.
        mkdir((dir / "typed-folder").c_str(), 0755);
        Find<QPushButton>(shown(), "mChooseButton")->click();
        QVERIFY(chooser->isVisible());
        chooser->setDirectory(QString::fromStdString(dir.path()));
        // The name belongs to the line edit inside Qt's own dialog, which is there because native
        // dialogs are turned off.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name && name->completer());
        // The pop-up is a window of its own, so closing the chooser does not by itself prove that
        // the pop-up is gone.
        QWidget* popup = name->completer()->popup();
        name->setFocus();
        // The line edit needs the focus for the completion to open, and the window system may
        // grant it late.
        QTRY_VERIFY(name->hasFocus());
        QTest::keyClicks(name, QStringLiteral("typed-f"));
        // The names come from the same background listing, which is why the wait is long.
        // "typed-f" fits typed-folder but not "chosen", so one completion is right.
        QTRY_VERIFY_WITH_TIMEOUT(name->completer()->completionCount() == 1, 5000);
        // (a pop-up opened under a pointer left on the screen by an earlier
        // case may close at once: it is opened again)
        if (!popup->isVisible()) name->completer()->complete();
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 5000);
        // An open pop-up takes the keyboard, so the keys go to it: Down marks the entry and Return
        // takes it.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        // The Return in the pop-up may do no more than fill in the name; a second one on the line
        // edit then accepts the dialog.
        if (chooser->isVisible()) QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(!chooser->isVisible());
        // Lets events that are still queued run first, so a pop-up that opens again after the
        // chooser has closed would be caught.
        QApplication::processEvents();
        QVERIFY(!popup->isVisible());
        QCOMPARE(field->text(), QString::fromStdString(dir / "typed-folder"));
    }

    void storedLocationEqualToTheVolumeIsNotReplaced() {
        ScratchDir dir;
        mkdir((dir / "card").c_str(), 0755);
        // the stored value is the path of the volume now scanned
        kvplatform::SetUserDefaultString("saveLocation", dir / "card");
        mVolumes = {VolumeRow(dir / "card", "FAT16")};
        Find<TrackButton>(shown(), "mScanButton")->click();
        Find<QTableView>(shown(), "mScanVolumeListTable")->selectRow(0);
        Find<QPushButton>(shown(), "mNextButton")->click();
        auto* field = Find<QLineEdit>(shown(), "mChooseLocationField");
        // The stored path is proposed even though it is the volume itself; the refusal comes when
        // Next is clicked.
        QCOMPARE(field->text(), QString::fromStdString(dir / "card"));  // proposed, and refused:
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(mController->scanController()->currentState(), 1);
        CloseSheets();
        // /tmp is on the same file system as the plain folder "card": pick a
        // location elsewhere (the root folder's own file system when it differs)
        struct stat card;
        stat((dir / "card").c_str(), &card);
        QString elsewhere;
        // Places that are often separate mounts. The first one whose device number differs from
        // the card's is used.
        for (const char* candidate : {"/dev/shm", "/run", "/var/tmp", "/dev"}) {
            struct stat st;
            if (stat(candidate, &st) == 0 && st.st_dev != card.st_dev) {
                elsewhere = QString::fromLatin1(candidate);
                break;
            }
        }
        // With everything on one file system there is no location the step would accept, so the
        // rest cannot be tried.
        if (elsewhere.isEmpty()) QSKIP("no second file system for an accepted location");
        field->setText(elsewhere);
        Find<QPushButton>(shown(), "mNextButton")->click();
        QCOMPARE(mController->scanController()->currentState(), 2);
        // In wizardStates an accepted location replaces the stored one. Here the stored path
        // equals the scanned volume, so it stays and the new location holds for this scan only.
        QCOMPARE(QString::fromStdString(*kvplatform::UserDefaultString("saveLocation")),
                 QString::fromStdString(dir / "card"));
    }
};

// Supplies a main() that makes the QApplication the widgets need and runs the slots. The include
// after it brings in the meta-object code, as the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(ShellTest)
#include "test_shell.moc"
