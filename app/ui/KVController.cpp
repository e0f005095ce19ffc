/*
 * Builds the main window with its home page, About panel and two wizards, swaps pages in one
 * stacked widget, queues message sheets per window and decides on quit requests. The loaded
 * instance creates these objects and, in awakeFromNib, lends the shared instance pointers to the
 * carrier view, home page, data handler and tool page; its destructor takes them back. Application
 * status and the saved flag live in KVAppState, so both instances read the same values. The Quit
 * menu item, the Exit button and the window's close box all pass through
 * applicationShouldTerminate before terminate runs.
 */
#include "KVController.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

#include "KVAppState.h"
#include "KVControls.h"
#include "KVDataHandler.h"
#include "KVHomePage.h"
#include "KVLauncher.h"
#include "KVLocalizedStrings.h"
#include "KVPageHooks.h"
#include "KVScanController.h"
#include "KVStepProtocol.h"
#include "KVSystemLog.h"

namespace {

// Set on first use by sharedController and cleared by the destructor, so a deleted controller is
// not handed out again.
KVController* sKVController = nullptr;

// The web addresses of the product (ours, for this Linux version).
const char* const kHomePageURL = "https://kestrelvault.example.org/support/kestrelvault/";
const char* const kWebSiteURL = "https://kestrelvault.example.org/";
const char* const kContactURL = "mailto:support@kestrelvault.example.org";

// The main window: closing it is a quit request.
class KVMainWindow : public QMainWindow {
public:
    explicit KVMainWindow(KVController* controller) : mController(controller) {}

protected:
    // windowShouldClose has already called terminate when it answers true, so accepting only lets
    // the window go. Ignoring keeps the window open as the parent of the sheet that explains the
    // refusal.
    void closeEvent(QCloseEvent* event) override {
        if (mController->windowShouldClose())
            event->accept();
        else
            event->ignore();
    }

private:
    KVController* mController;
};

// One sheet waiting for its window.
struct PendingSheet {
    QString title, message;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    std::function<void(int)> onEnd;
};

// Sheets not yet opened, keyed by top-level window and kept in the order asked. A key stays after
// its list runs empty; showSheet takes its presence as the sign that the window's cleanup is
// connected.
QHash<QWidget*, QList<PendingSheet>>& Queues() {
    static QHash<QWidget*, QList<PendingSheet>> queues;
    return queues;
}

// The sheet now open on each window. The QPointer turns null if a box is destroyed without
// finishing, so a dead box does not block the sheets behind it.
QHash<QWidget*, QPointer<QMessageBox>>& Shown() {
    static QHash<QWidget*, QPointer<QMessageBox>> shown;
    return shown;
}

// Called after each append and again when a sheet finishes. If A and B are asked for in a row, A
// opens at once, B's call returns because A is shown, and A's finish opens B.
void OpenNextSheet(QWidget* window) {
    QList<PendingSheet>& queue = Queues()[window];
    if (queue.isEmpty() || Shown().value(window)) return;
    PendingSheet sheet = queue.takeFirst();
    auto* box = new QMessageBox(sheet.icon, QStringLiteral("Kestrelvault"), sheet.title, sheet.buttons, window);
    box->setObjectName(QStringLiteral("kvSheet"));
    box->setInformativeText(sheet.message);
    // A frame of its own: without a window manager the sheet would blend
    // into the page behind it.
    box->setStyleSheet(QStringLiteral("QMessageBox { border: 1px solid palette(dark); }"
                                      "QLabel#qt_msgbox_label, QLabel#qt_msgbox_informativelabel { min-width: 340px; }"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A sheet that asks (it offers Cancel) never goes ahead on Return alone.
    if (sheet.buttons.testFlag(QMessageBox::Cancel)) box->setDefaultButton(QMessageBox::Cancel);
    // Recorded before the box opens, so a sheet asked for from now on waits in the queue.
    Shown()[window] = box;
    // The callback is captured by copy because `sheet` is a local and is gone long before the user
    // answers.
    QObject::connect(box, &QMessageBox::finished, box, [box, window, onEnd = sheet.onEnd](int) {
        // The answer comes from the clicked button, not from the result code. A box closed by
        // done() without a click, as withdrawLocalizedSheet does, therefore reports NoButton (0).
        const int button = box->standardButton(box->clickedButton());
        // Removed before the callback, so a sheet that onEnd asks for can open straight away. The
        // OpenNextSheet below then finds a box shown and leaves the rest queued.
        Shown().remove(window);
        if (onEnd) onEnd(button);
        OpenNextSheet(window);
    });
    // Returns at once; whatever depends on the answer has to run from the finished handler.
    box->open();
}

}  // namespace

KVController::KVController(Role role, QObject* parent) : QObject(parent), mRole(role) {}

// Only the loaded controller tears down pages and clears the pointers it lent. The order is pages,
// then windows, then the data handler the pages use.
KVController::~KVController() {
    if (sKVController == this) sKVController = nullptr;
    // The page shown belongs to its step (or is the home page): take it out
    // of the window before the window goes.
    if (mRole == Loaded) {
        removeCurrentView();
        // The home page has no parent once it is off the carrier view, so nothing else would
        // delete it.
        delete mHomePage;
        // The wizards' pages and the tools page use the data handler: they go
        // before it.
        delete mScanControllerObj;
        mScanControllerObj = nullptr;
        delete mAdvScanControllerObj;
        mAdvScanControllerObj = nullptr;
        // The shared controller holds a plain pointer to the tool page, so it is cleared before
        // the page is deleted.
        if (sKVController) sKVController->setToolHandlrObj(nullptr);
        delete mToolHandlerObj;
        mToolHandlerObj = nullptr;
    }
    delete mAboutWindow;
    delete mMainWindow;
    // A data handler passed in to awakeFromNib belongs to the caller and is left alone.
    if (mOwnsDataHandler) delete mDataHandlerObj;
    if (mRole == Loaded) {
        if (sKVController) {
            sKVController->setCarrierView(nullptr);
            sKVController->setHomeView(nullptr);
            sKVController->setDataHandlrObj(nullptr);
            sKVController->setToolHandlrObj(nullptr);
        }
        // The handler goes through sharedController(), which would create a fresh controller if it
        // ran after the old one was gone.
        KVAppState::setWipeCompletionHandler({});
    }
}

// Needs the QApplication to exist, since qApp becomes the parent and deletes the controller with
// itself. The unlocked check relies on main-thread use.
KVController* KVController::sharedController() {
    if (!sKVController) sKVController = new KVController(Shared, qApp);
    return sKVController;
}

QMainWindow* KVController::mainWindow() const { return mMainWindow; }

// Creates and connects but shows nothing. It runs before the data handler exists and before the
// shared controller has its views.
void KVController::buildWindows() {
    mMainWindow = new KVMainWindow(this);
    mMainWindow->setObjectName(QStringLiteral("mMainWindow"));
    mMainWindow->setWindowTitle(QStringLiteral("Kestrelvault"));
    mMainWindow->setWindowIcon(KVBundleIcon(QStringLiteral("Kestrelvault.png")));
    mMainWindow->resize(860, 580);
    mMainWindow->setMinimumSize(760, 520);
    mCarrierView = new QStackedWidget(mMainWindow);
    mCarrierView->setObjectName(QStringLiteral("mCarrierView"));
    mMainWindow->setCentralWidget(mCarrierView);

    QMenu* appMenu = mMainWindow->menuBar()->addMenu(QStringLiteral("&Kestrelvault"));
    QAction* about = appMenu->addAction(QStringLiteral("About Kestrelvault"));
    connect(about, &QAction::triggered, this, &KVController::lauchAboutPanel);
    appMenu->addSeparator();
    QAction* quit = appMenu->addAction(QStringLiteral("Quit Kestrelvault"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setObjectName(QStringLiteral("mQuitAction"));
    connect(quit, &QAction::triggered, this, [this] {
        if (applicationShouldTerminate()) terminate();
    });

    // Created without a parent: showPage gives it to the carrier view and removeCurrentView takes
    // it back.
    mHomePage = new KVHomePage;
    mHomePageView = mHomePage;
    mScanButton = mHomePage->button(0);
    mHelpBttn = mHomePage->helpButton();
    connect(mHomePage->button(0), &QToolButton::clicked, this, [this] { performScan(mHomePage->button(0)); });
    connect(mHomePage->button(1), &QToolButton::clicked, this, [this] { performAdvanceScan(mHomePage->button(1)); });
    connect(mHomePage->button(2), &QToolButton::clicked, this, [this] { goToTool(mHomePage->button(2)); });
    connect(mHomePage->button(3), &QToolButton::clicked, this, [this] { launchHelp(mHomePage->button(3)); });
    // Exit is a quit request under the quit rules.
    connect(mHomePage->button(4), &QToolButton::clicked, this, [this] {
        if (applicationShouldTerminate()) terminate();
    });

    mAboutWindow = new KVAboutPanel(mMainWindow);
    mScanControllerObj = new KVScanController(this);
    mAdvScanControllerObj = new KVAdvaceScanController(this);
}

void KVController::buildHelpMenu() {
    auto* menu = new QMenu(mHelpBttn);
    menu->setObjectName(QStringLiteral("mHelpMenu"));
    struct Item {
        const char* title;
        // Holds only actions without parameters. launchHelp takes a sender, so its row has a null
        // action and is connected through a lambda instead.
        void (KVController::*action)();
        const char* image;
    };
    const Item items[] = {
        {"Home Page", &KVController::launchHomePage, "home.tif"},
        {"Kestrelvault Help", nullptr, "help.tif"},
        {"About Kestrelvault", &KVController::lauchAboutPanel, "AboutKV.tif"},
    };
    for (const Item& item : items) {
        const QIcon icon(KVBundleIcon(QString::fromLatin1(item.image)).pixmap(18, 16));
        QAction* a = menu->addAction(icon, QString::fromLatin1(item.title));
        if (item.action)
            connect(a, &QAction::triggered, this, item.action);
        else
            connect(a, &QAction::triggered, this, [this] { launchHelp(); });
    }
    menu->setStyleSheet(QString());
    mHelpBttn->setIconSize(QSize(18, 16));
    mHelpBttn->setMenu(menu);
}

// Meant for one call on the loaded controller. The shared controller is handed its pointers only
// after the objects behind them exist, and the help menu needs the button that buildWindows found.
void KVController::awakeFromNib(KVDataHandler* dataHandler) {
    buildWindows();
    // 1. to the front (done when the window is shown); 2. idle, nothing saved
    setApplicationStatusTo(0);
    setFileSavedOrNot(false);
    // 3. the main window centred and shown
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mMainWindow->frameGeometry();
        // On a 1920 by 1040 available area starting at 0,0, a frame of 860 by 580 lands with its
        // top left corner at 530,230.
        frame.moveCenter(screen->availableGeometry().center());
        mMainWindow->move(frame.topLeft());
    }
    mMainWindow->show();
    mMainWindow->raise();
    mMainWindow->activateWindow();
    // 4. the data handler
    if (dataHandler) {
        mDataHandlerObj = dataHandler;
    } else {
        mDataHandlerObj = new KVDataHandler;
        mOwnsDataHandler = true;
    }
    // 5. the home page
    showPage(mHomePageView);
    // 6. help pop-up without arrow (its style), scan button enabled
    mScanButton->setEnabled(true);
    // 7. the shared controller gets the views, the data handler and the tool handler
    mToolHandlerObj = KVMakeToolHandler();
    KVController* shared = sharedController();
    shared->setCarrierView(mCarrierView);
    shared->setHomeView(mHomePageView);
    shared->setDataHandlrObj(mDataHandlerObj);
    shared->setToolHandlrObj(mToolHandlerObj);
    KVAppState::setWipeCompletionHandler([] { KVController::sharedController()->performWipeCompletion(); });
    // 8. the help pop-up's three items
    buildHelpMenu();
    // 10. the shared controller starts idle
    shared->setApplicationStatusTo(0);
    shared->setFileSavedOrNot(false);
}

void KVController::setApplicationStatusTo(int status) { KVAppState::setApplicationStatusTo(status); }

int KVController::applicationStatus() const { return KVAppState::applicationStatus(); }

void KVController::setFileSavedOrNot(bool saved) { KVAppState::setFileSavedOrNot(saved); }

bool KVController::isFileSaved() const { return KVAppState::isFileSaved(); }

// The carrier view holds one page at a time, so index 0 is the page shown. Does nothing when the
// view is gone or empty.
void KVController::removeCurrentView() {
    if (!mCarrierView || mCarrierView->count() == 0) return;
    QWidget* page = mCarrierView->widget(0);
    mCarrierView->removeWidget(page);
    page->hide();
    // removeWidget leaves the carrier view as the page's parent. Without this, deleting the window
    // would delete a page that its owner still holds.
    page->setParent(nullptr);
}

// Call removeCurrentView first: a page left in place would stay at index 0, and the next removal
// would take it instead of the visible one.
void KVController::showPage(QWidget* page) {
    if (!mCarrierView || !page) return;
    mCarrierView->addWidget(page);
    mCarrierView->setCurrentWidget(page);
    // removeCurrentView hid the page explicitly, so it must be shown again when it returns.
    page->show();
}

void KVController::advanceToHome() {
    setApplicationStatusTo(0);
    removeCurrentView();
    showPage(mHomePageView);
}

void KVController::showSheet(QWidget* anchor, const QString& title, const QString& message, QMessageBox::Icon icon,
                             QMessageBox::StandardButtons buttons, std::function<void(int)> onEnd) {
    // Any widget of a window leads to the same top-level window, so its sheets share one queue.
    QWidget* window = anchor ? anchor->window() : nullptr;
    if (!window) {
        kvplatform::SystemLog("Kestrelvault: " + title.toStdString() + " " + message.toStdString());
        // With no window to carry the sheet, the text goes to the log and the callback gets Ok at
        // once, so the caller's next step still runs.
        if (onEnd) onEnd(QMessageBox::Ok);
        return;
    }
    // Connected once per window, because the append below creates the key. The cleanup also stops
    // a later window at the same address from inheriting old sheets.
    if (!Queues().contains(window))
        QObject::connect(window, &QObject::destroyed, [window] {
            Queues().remove(window);
            Shown().remove(window);
        });
    Queues()[window].append(PendingSheet{title, message, icon, buttons, std::move(onEnd)});
    OpenNextSheet(window);
}

void KVController::showLocalizedSheet(QWidget* anchor, const char* titleKey, const char* messageKey) {
    showSheet(anchor, KVLocalized(titleKey), KVLocalized(messageKey));
}

void KVController::withdrawLocalizedSheet(const char* titleKey) {
    const QString title = KVLocalized(titleKey);
    // Waiting sheets are dropped first: closing the shown one opens the next in line, which could
    // carry the same title. The callbacks of dropped sheets are not called.
    for (auto it = Queues().begin(); it != Queues().end(); ++it)
        it.value().removeIf([&title](const PendingSheet& sheet) { return sheet.title == title; });
    // Works on a copy because done() runs the finished handler, which changes the Shown table
    // during the loop.
    const QList<QPointer<QMessageBox>> shown = Shown().values();
    for (const QPointer<QMessageBox>& box : shown)
        if (box && box->text() == title) box->done(QMessageBox::Ok);
}

void KVController::performScan(TrackButton* sender) {
    // Set before the hand-over, so code reached from that call already sees the new wizard in
    // currentWizard().
    mCurrentWizard = mScanControllerObj;
    mScanControllerObj->handlingOverToScan();
    if (sender) sender->mouseExited();
}

void KVController::performAdvanceScan(TrackButton* sender) {
    mCurrentWizard = mAdvScanControllerObj;
    mAdvScanControllerObj->handlingOverToAdvScan();
    if (sender) sender->mouseExited();
}

// Works through the shared controller, whose carrier view is the same widget, and empties it
// before the tool page takes over.
void KVController::goToTool(TrackButton* sender) {
    KVController* shared = sharedController();
    shared->removeCurrentView();
    if (KVToolPage* tools = shared->toolHandlrObj()) tools->controlTheToolOperation();
    if (sender) sender->mouseExited();
}

void KVController::launchHelp(TrackButton* sender) {
    const QString path = QString::fromStdString(kvplatform::PathForResource("HELP_KV/main_help.htm"));
    // One viewer at a time. Closing it deletes it and nulls this pointer, so the next call builds
    // a new one; while it is open, a call only reloads the start page and raises it.
    static QPointer<QTextBrowser> viewer;
    if (!viewer) {
        viewer = new QTextBrowser;
        viewer->setObjectName(QStringLiteral("mHelpViewer"));
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setWindowTitle(QStringLiteral("Kestrelvault Help"));
        viewer->setOpenExternalLinks(false);
        // The browser must not follow links itself, so that the anchorClicked handler below
        // decides where each one opens.
        viewer->setOpenLinks(false);
        QObject::connect(viewer, &QTextBrowser::anchorClicked, viewer, [](const QUrl& url) {
            // Help pages stay in the viewer: a link "a.htm" on HELP_KV/main_help.htm resolves to
            // HELP_KV/a.htm. Other addresses go to LaunchURL.
            if (url.isRelative() || url.isLocalFile())
                viewer->setSource(viewer->source().resolved(url));
            else
                kvplatform::LaunchURL(url.toString().toStdString());
        });
        viewer->resize(720, 560);
        // The viewer has no parent window, so it is closed explicitly when the application quits.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, viewer, &QWidget::close);
    }
    viewer->setSource(QUrl::fromLocalFile(path));
    viewer->show();
    viewer->raise();
    if (sender) sender->mouseExited();
}

void KVController::launchHomePage() { kvplatform::LaunchURL(kHomePageURL); }

void KVController::launchWebSite(int tag) { kvplatform::LaunchURL(tag == 0 ? kWebSiteURL : kContactURL); }

void KVController::lauchAboutPanel() {
    // The shared controller builds no panel, so the call does nothing there.
    if (!mAboutWindow) return;
    mAboutWindow->show();
    mAboutWindow->raise();
    mAboutWindow->activateWindow();
    if (QWidget* w = mAboutWindow->parentWidget()) {
        QRect frame = mAboutWindow->frameGeometry();
        frame.moveCenter(w->frameGeometry().center());
        mAboutWindow->move(frame.topLeft());
    }
}

void KVController::aboutPanelOrderOut() {
    if (mAboutWindow) mAboutWindow->hide();
}

void KVController::quitApplication() {
    // Indexed by status, with row 0 as filler: status 3 picks the KV_SEARCH_IN_PROGRESS pair. The
    // range test below keeps the index inside the table.
    static const char* const kKeys[5][2] = {
        {nullptr, nullptr},
        {"KV_SCAN_IN_PROGRESS", "KV_SCAN_IN_PROGRESS_DETAIL"},
        {"KV_SAVE_IN_PROGRESS", "KV_SAVE_IN_PROGRESS_DETAIL"},
        {"KV_SEARCH_IN_PROGRESS", "KV_SEARCH_IN_PROGRESS_DETAIL"},
        {"KV_WIPE_IN_PROGRESS", "KV_WIPE_IN_PROGRESS_DETAIL"},
    };
    const int status = applicationStatus();
    if (status >= 1 && status <= 4) {
        // The shared controller has no main window of its own and finds it through the carrier
        // view it was lent.
        QWidget* window = mMainWindow ? mMainWindow : (mCarrierView ? mCarrierView->window() : nullptr);
        showLocalizedSheet(window, kKeys[status][0], kKeys[status][1]);
        return;
    }
    terminate();
}

// Only answers; on true the caller must call terminate itself. Status 5 is reset to 0 and gives
// true, while status 2 shows the save sheet and gives false.
bool KVController::applicationShouldTerminate() {
    if (applicationStatus() == 5) setApplicationStatusTo(0);
    if (applicationStatus() == 0) return true;
    quitApplication();
    return false;
}

bool KVController::windowShouldClose() {
    if (!applicationShouldTerminate()) return false;
    // Quits explicitly instead of waiting for the last window to close, so an open help viewer
    // does not keep the program running.
    terminate();
    return true;
}

// Reached through the shared controller, which has a tool page only between awakeFromNib and the
// loaded controller's destruction; outside that time it does nothing.
void KVController::performWipeCompletion() {
    if (KVToolPage* tools = toolHandlrObj()) tools->KillWipeThread();
}

void KVController::terminate() {
    // A handler that was set replaces the quit entirely, so the event loop keeps running unless
    // the handler ends it.
    if (mTerminate) {
        mTerminate();
        return;
    }
    QCoreApplication::quit();
}
