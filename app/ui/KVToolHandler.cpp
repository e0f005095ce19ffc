/*
 * Runs the erase page: it lists volumes, confirms an erase, runs it on a second thread and reports
 * how it ended. An erase passes from wipeDrive through the confirmation sheet to sheetDidEnd,
 * which starts performWipeInThread; that thread queues its status back to the main thread, where
 * wipeThreadEnded joins it and completeWipe restores the page. While it runs, a timer looks for a
 * lost device and can end the erase on the page through KillWipeThread before the thread returns.
 * bProceed links a confirmation to its answer, mLostReported separates an early report from the
 * real end, and a joinable mWipeThread means an erase has not yet been collected.
 */
#include "KVToolHandler.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "KVAppState.h"
#include "KVController.h"
#include "KVControls.h"
#include "KVLauncher.h"
#include "KVMainThread.h"
#include "KVPageShared.h"
#include "KVProgress.h"
#include "KVProgressBar.h"
#include "KVSystemLog.h"
#include "KVToolRules.h"
#include "KVVolumeRules.h"

// The view has no parent here; the page holds it through a QPointer and deletes it in the
// destructor. The other widgets are created without a parent too and become children of the view
// when the finished layouts are attached to it.
KVToolHandler::KVToolHandler(QObject* parent) : QObject(parent) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("mToolsView"));
    mToolsView = view;

    mVolumeList = new QComboBox;
    mVolumeList->setObjectName(QStringLiteral("mVolumeList"));
    mVolumeList->setMinimumWidth(260);
    mVolumeList->setPlaceholderText(QStringLiteral("Choose a volume"));
    mRefreshButton = KVNamedButton(QStringLiteral("Refresh"), "mRefreshButton");
    mWipeButton = KVNamedButton(QStringLiteral("Erase"), "mWipeButton");
    mFormatButton = KVNamedButton(QStringLiteral("Format"), "mFormatButton");
    mHomeButton = KVNamedButton(QStringLiteral("Home"), "mHomeButton");
    mProgressIndicator = new QProgressBar;
    mProgressIndicator->setObjectName(QStringLiteral("mProgressIndicator"));
    mProgressIndicator->setTextVisible(false);
    mTimeleftLabel = new QLabel(QStringLiteral("Time left:"));
    mTimeleftLabel->setObjectName(QStringLiteral("mTimeleftLabel"));
    mTimeleft = new QLabel(QStringLiteral(" "));
    mTimeleft->setObjectName(QStringLiteral("mTimeleft"));

    auto* explanation = new QLabel(QStringLiteral(
        "Erasing writes zeros over the whole of a FAT volume. Afterwards the volume can be formatted with the "
        "system's disk utility."));
    explanation->setWordWrap(true);

    auto* volumes = new QHBoxLayout;
    volumes->addWidget(new QLabel(QStringLiteral("Volume:")));
    volumes->addWidget(mVolumeList, 1);
    volumes->addWidget(mRefreshButton);

    mVolumeNote = new QLabel;
    mVolumeNote->setObjectName(QStringLiteral("mVolumeNote"));
    mVolumeNote->setWordWrap(true);
    mVolumeNote->hide();

    auto* actions = new QHBoxLayout;
    actions->addWidget(mWipeButton);
    actions->addWidget(mFormatButton);
    actions->addStretch();

    auto* progress = new QHBoxLayout;
    progress->addWidget(mProgressIndicator, 1);
    progress->addWidget(mTimeleftLabel);
    progress->addWidget(mTimeleft);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(mHomeButton);

    auto* layout = new QVBoxLayout(view);
    layout->addWidget(new QLabel(QStringLiteral("<b>Tools</b>")));
    layout->addWidget(explanation);
    layout->addLayout(volumes);
    layout->addWidget(mVolumeNote);
    layout->addLayout(actions);
    layout->addLayout(progress);
    layout->addStretch(1);
    layout->addLayout(bottom);

    // The erase thread is given these two objects instead of the widgets. Their values reach the
    // progress bar and the label through the binding and the signal connection below.
    mProgress = new KVProgressIndicator(this);
    mTimeLeftText = new KVTextField(this);
    KVBindProgressBar(mProgress, mProgressIndicator);
    connect(mTimeLeftText, &KVTextField::textChanged, mTimeleft, &QLabel::setText);

    // The timer is only set up here. sheetDidEnd starts it with an erase and completeWipe stops
    // it, so it does not tick on an idle page.
    mLostWatch = new QTimer(this);
    mLostWatch->setInterval(200);
    connect(mLostWatch, &QTimer::timeout, this, [this] { watchForLostDevice(); });
    // activated fires on a user's choice even if the row stays the same, while currentIndexChanged
    // also covers changes made by code. One choice can therefore run selectVolume twice, which is
    // harmless because it only derives the buttons and the note from the current row.
    connect(mVolumeList, QOverload<int>::of(&QComboBox::activated), this, [this](int) { selectVolume(); });
    connect(mVolumeList, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int) { selectVolume(); });
    connect(mRefreshButton, &QPushButton::clicked, this, [this] { refreshVolumes(); });
    connect(mWipeButton, &QPushButton::clicked, this, [this] { wipeDrive(); });
    connect(mFormatButton, &QPushButton::clicked, this, [this] { formatDrive(); });
    connect(mHomeButton, &QPushButton::clicked, this, [this] { goHome(); });

    mProgressIndicator->hide();
    mTimeleft->hide();
    mTimeleftLabel->hide();
    mWipeButton->setEnabled(false);
    mFormatButton->setEnabled(false);
}

// The thread becomes unjoinable only in wipeThreadEnded, which arrives as a queued event, so the
// loop must process events for the wait to end. Destroying a std::thread that is still joinable
// would terminate the program.
KVToolHandler::~KVToolHandler() {
    // An erase still running reports on the main thread: keep its events
    // going until the thread has ended.
    while (mWipeThread.joinable()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The QPointer is null if the view has already been destroyed elsewhere, and deleting null
    // does nothing.
    delete mToolsView.data();
}

KVDataHandler* KVToolHandler::dataHandler() const { return KVPageDataHandler(mDataHandlerObj); }

// A handler given through setDataHandler is kept; the controller's is taken only when none is set.
// Clearing bProceed drops a confirmation left from an earlier visit, so it cannot start an erase
// now.
void KVToolHandler::controlTheToolOperation() {
    KVController* controller = KVController::sharedController();
    controller->showPage(mToolsView);
    if (!mDataHandlerObj) mDataHandlerObj = controller->dataHandlrObj();
    bProceed = false;
    InitializeToolPage();
    mProgressIndicator->hide();
    selectVolume();
    controller->setApplicationStatusTo(AppStatusIdle);
}

void KVToolHandler::InitializeToolPage() {
    KVDataHandler* handler = dataHandler();
    const std::vector<KVVolumeRow>* rows = handler ? handler->getRefreshedVolumeLists() : nullptr;
    // The rows are copied, so the page indexes its own list until the next reload. Without a
    // handler or a list the array is empty and the pop-up has no entries.
    mVolumeArray = rows ? *rows : std::vector<KVVolumeRow>();
    QStringList mountPaths;
    for (const KVVolumeRow& row : mVolumeArray) mountPaths.append(QString::fromStdString(row.mountPath));
    // Clearing and filling the pop-up can move its current index. With its signals blocked,
    // selectVolume does not run against a half-filled list.
    const QSignalBlocker quiet(mVolumeList);
    mVolumeList->clear();
    mVolumeList->addItems(KVToolVolumeTitles(mountPaths));
    // Another user's FUSE mount is listed greyed, its reason as its tool tip.
    if (auto* items = qobject_cast<QStandardItemModel*>(mVolumeList->model()))
        for (size_t i = 0; i < mVolumeArray.size(); ++i) {
            const std::string unavailable = kvrules::UnavailableReason(mVolumeArray[i]);
            QStandardItem* item = items->item(int(i));
            if (unavailable.empty() || !item) continue;
            item->setEnabled(false);
            item->setToolTip(QString::fromStdString(unavailable));
        }
    // The page never picks a volume to erase: Erase and Format wait until
    // the user chooses one.
    mVolumeList->setCurrentIndex(-1);
    // The index change above was blocked too, so the buttons and the note have to be updated by
    // hand.
    selectVolume();
}

// Erase and Format follow the same test: a listed row, no reason against it, and an erasable file
// system. With index -1 nothing is listed, so both are disabled and the note is hidden. An
// available volume of another file system also disables both, but shows no note, because the note
// holds only the unavailable reason.
void KVToolHandler::selectVolume() {
    const int index = mVolumeList->currentIndex();
    const bool listed = index >= 0 && size_t(index) < mVolumeArray.size();
    const std::string unavailable = listed ? kvrules::UnavailableReason(mVolumeArray[size_t(index)]) : "";
    const bool fat = listed && unavailable.empty() &&
                     KVToolIsErasable(QString::fromStdString(mVolumeArray[size_t(index)].fileSystemName));
    mWipeButton->setEnabled(fat);
    mFormatButton->setEnabled(fat);
    mVolumeNote->setText(QString::fromStdString(unavailable));
    mVolumeNote->setVisible(!unavailable.empty());
}

// Questions and plain notices both end in sheetDidEnd, which tells them apart by bProceed and not
// by the button alone.
void KVToolHandler::pathAlertPanel(const QString& title, const QString& message, bool withCancel) {
    KVController::showSheet(mToolsView, title, message, QMessageBox::Warning,
                            withCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
                            [this](int button) { sheetDidEnd(button); });
}

void KVToolHandler::wipeDrive() {
    const int index = mVolumeList->currentIndex();
    KVDataHandler* handler = dataHandler();
    if (index < 0 || size_t(index) >= mVolumeArray.size() || !handler) return;
    handler->setTheSelectedVolume(mVolumeArray[size_t(index)].mountPath);
    if (KVController::sharedController()->applicationStatus() != AppStatusDeviceLost) {
        // Set before the sheet opens, so that its answer finds the confirmation pending.
        bProceed = true;
        const KVVolumeRow& row = mVolumeArray[size_t(index)];
        pathAlertPanel(QStringLiteral("Erase Volume "),
                       KVToolEraseQuestion(mVolumeList->itemText(index), QString::fromStdString(row.mountPath),
                                           QString::fromStdString(row.deviceNode)),
                       true);
    } else {
        pathAlertPanel(KVDeviceNotFoundTitle(), KVDeviceNotFoundMessage(), false);
    }
}

// This switches Erase and Format without looking at the selected volume. After enabling,
// selectVolume has to run again, as it does through InitializeToolPage in completeWipe.
void KVToolHandler::setControlsEnabled(bool enabled) {
    mWipeButton->setEnabled(enabled);
    mFormatButton->setEnabled(enabled);
    mHomeButton->setEnabled(enabled);
    mVolumeList->setEnabled(enabled);
    mRefreshButton->setEnabled(enabled);
}

void KVToolHandler::sheetDidEnd(int button) {
    // The flag is taken and cleared before any return, so one confirmation starts at most one
    // erase, and Cancel uses it up as well.
    const bool proceed = bProceed;
    bProceed = false;
    if (button != QMessageBox::Ok || !proceed) return;
    // The row is looked up again because the list may have been reloaded while the sheet was open.
    // A reload leaves the index at -1, and then nothing is erased.
    const int index = mVolumeList->currentIndex();
    if (index < 0 || size_t(index) >= mVolumeArray.size()) return;
    // Assigning a new thread to a std::thread that is still joinable would terminate the program.
    if (mWipeThread.joinable()) {  // an erase reported lost is still writing
        kvplatform::SystemLog("An erase is still running; no second erase is started");
        return;
    }
    mProgressIndicator->show();
    mTimeleft->show();
    mTimeleftLabel->show();
    mProgress->setMinValue(0);
    mProgress->setMaxValue(0);  // busy until the erase sends its range
    mProgress->setDoubleValue(0);
    mTimeLeftText->setText(QStringLiteral(" "));
    setControlsEnabled(false);
    // This replaces the status left from before, so the timer reacts only to a loss reported
    // during this erase.
    KVController::sharedController()->setApplicationStatusTo(AppStatusWiping);
    mLostReported = false;
    mLostWatch->start();
    // The erase thread gets the mount path of the row selected now.
    mWipeThread = std::thread(&KVToolHandler::performWipeInThread, this, mVolumeArray[size_t(index)].mountPath);
}

void KVToolHandler::watchForLostDevice() {
    // The bridge's "disconnected" sets status 5 while its erase may still be
    // stuck in a write: the report ends the erase on the page at once.
    if (mWipeThread.joinable() && !mLostReported &&
        KVController::sharedController()->applicationStatus() == AppStatusDeviceLost)
        KillWipeThread();
}

// Runs on the main thread. Queuing this call is the last thing the erase thread does, so the join
// is short, and it must come first because a new erase can start only once the thread is no longer
// joinable.
void KVToolHandler::wipeThreadEnded(int status) {
    if (mWipeThread.joinable()) mWipeThread.join();
    if (!mLostReported) {
        completeWipe(status);
        return;
    }
    // The lost device was reported already; only a complete erase (the
    // device came back in time) is worth a word: the format offer.
    mLostReported = false;
    // KillWipeThread has already gone through completeWipe, which set the application status to
    // idle, so the loss reported then does not by itself decide this outcome.
    if (KVToolEraseOutcome(status, KVController::sharedController()->applicationStatus()) == KVEraseOutcome::Complete)
        completeWipe(status);
    else
        InitializeToolPage();
}

// Runs on the erase thread and blocks until the bridge returns. The path is the thread's own copy,
// so reloading the volume list does not affect it. The page's state is left to the queued call,
// which runs on the main thread.
void KVToolHandler::performWipeInThread(std::string volumePath) {
    const int status = dataHandler()->wipeTheSelectedDriveWithName(volumePath, mProgress, mTimeLeftText);
    QMetaObject::invokeMethod(
        this,
        [this, status] { wipeThreadEnded(status); },
        Qt::QueuedConnection);
}

// Reached with a real status when the thread has ended, or with kNoStatus from KillWipeThread
// while it may still be writing.
void KVToolHandler::completeWipe(int status) {
    KVController* controller = KVController::sharedController();
    mLostWatch->stop();
    setControlsEnabled(true);
    // Whatever the end, the volume erased may be unmounted or another one
    // listed in its place: the list is read again and Erase waits until the
    // user picks a volume.
    InitializeToolPage();
    mTimeleft->hide();
    mTimeleftLabel->hide();
    mProgressIndicator->hide();
    // Without the erase's status (the watchdog's report) nothing says the
    // volume was erased: it counts as lost.
    const KVEraseOutcome outcome = status == kNoStatus ? KVEraseOutcome::DeviceLost
                                                       : KVToolEraseOutcome(status, controller->applicationStatus());
    if (outcome == KVEraseOutcome::DeviceLost) {
        KVController::showSheet(mToolsView, QStringLiteral("Device Disconnected."), QString(), QMessageBox::Warning,
                                QMessageBox::Ok);
    } else if (outcome == KVEraseOutcome::Failed) {
        KVController::showSheet(mToolsView, KVLocalized("WIPE_FAILED"),
                                KVLocalized("WIPE_FAILED_EXPLN") + QStringLiteral("\n\n") +
                                    KVToolEraseFailureReason(status),
                                QMessageBox::Critical, QMessageBox::Ok);
    } else {
        KVController::showSheet(mToolsView, KVLocalized("FORMAT"), KVLocalized("FORMAT_EXPLN"),
                                QMessageBox::Information, QMessageBox::Ok, [this](int button) {
                                    if (button == QMessageBox::Ok) formatDrive();
                                });
    }
    // Set to idle only after the outcome has been worked out, since that reads the application
    // status and would otherwise miss a lost device.
    controller->setApplicationStatusTo(AppStatusIdle);
}

void KVToolHandler::formatDrive() {
    // The parent that started this instance runs the utility as the invoking
    // user; it answers false when none of the utilities is installed (or
    // there is no such parent).
    if (kvplatform::LaunchDiskUtility()) return;
    QString message = KVLocalized("DISK_UTILITY_MISSING_EXPLN");
    message.replace(QStringLiteral("%@"), KVToolDiskUtilityNames());
    KVController::showSheet(mToolsView, KVLocalized("DISK_UTILITY_MISSING"), message, QMessageBox::Warning,
                            QMessageBox::Ok);
}

void KVToolHandler::goHome() { KVController::sharedController()->advanceToHome(); }

// The flag is set before completeWipe so that wipeThreadEnded later knows the loss was shown. The
// thread stays joinable until then, so the page is usable again but sheetDidEnd refuses another
// erase.
void KVToolHandler::KillWipeThread() {
    // The erase thread is not stopped (an erase has no cancel): when the
    // bridge's erase returns, its end is looked at once more.
    mLostReported = true;
    completeWipe(kNoStatus);
}
