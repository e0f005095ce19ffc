// KVController: the application controller. It shows the main window (one
// page at a time in its carrier view), creates the data handler, holds the
// application status and the saved flag for every page (forwarded to
// KVAppState), switches pages, answers the home page's buttons and the help
// pop-up, shows help and the About panel, and decides whether the
// application may quit or close its window.
//
// Two controllers exist, as in the application's original design: the one
// main() creates (`KVController(KVController::Loaded)`), which builds and owns
// the windows and receives the actions, and the shared one
// (`sharedController()`, created on first use), which every page uses. At
// wake the first hands the second its carrier view, home view, data handler
// and tool handler.
//
// How a page is shown: a page's owner calls
//     KVController* c = KVController::sharedController();
//     c->removeCurrentView();
//     c->showPage(myView);            // adds it to carrierView() and shows it
// A page widget stays alive after removeCurrentView (the carrier view no
// longer shows it, its owner keeps it). advanceToHome() sets status 0 and
// shows the home page again.
//
// Sheets: showSheet() opens a window-modal QMessageBox with open() (never
// exec()) on the window of `anchor`: the title as its text, the message as
// its informative text, `onEnd` called with the pressed button's role on
// `finished`. One sheet at a time per window: a sheet asked for while another
// is shown on the same window opens after it, in the order asked.
//
// All of it runs on the main thread.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMainWindow;
#include <QStackedWidget>
class QToolButton;
class QWidget;
class KVDataHandler;
class KVToolPage;
class KVScanController;
class KVAdvaceScanController;
class KVHomePage;
class KVAboutPanel;
class TrackButton;

class KVController : public QObject {
    Q_OBJECT
public:
    enum Role { Shared, Loaded };
    explicit KVController(Role role = Shared, QObject* parent = nullptr);
    ~KVController() override;

    // The shared controller, created on first use (the loaded one sets itself
    // as the shared one's source of views at wake).
    static KVController* sharedController();

    // ---- Loaded controller: the windows --------------------------------------------------------
    // Builds the main window, the home page, the About panel and the wizards,
    // then runs the wake steps in order (status 0, window centred and shown,
    // data handler created, home page shown, help pop-up filled, the shared
    // controller handed its views). `dataHandler` null: one is created.
    void awakeFromNib(KVDataHandler* dataHandler = nullptr);
    QMainWindow* mainWindow() const;

    // ---- Accessors (shared controller) ---------------------------------------------------------
    QStackedWidget* carrierView() const { return mCarrierView; }
    KVDataHandler* dataHandlrObj() const { return mDataHandlerObj; }
    KVToolPage* toolHandlrObj() const { return mToolHandlerObj; }
    void setCarrierView(QStackedWidget* view) { mCarrierView = view; }
    void setHomeView(QWidget* view) { mHomePageView = view; }
    void setDataHandlrObj(KVDataHandler* handler) { mDataHandlerObj = handler; }
    void setToolHandlrObj(KVToolPage* handler) { mToolHandlerObj = handler; }
    void setApplicationStatusTo(int status);
    int applicationStatus() const;
    void setFileSavedOrNot(bool saved);
    bool isFileSaved() const;

    // ---- Page switching -------------------------------------------------------------------------
    // Takes the page shown out of the carrier view (the page stays alive).
    void removeCurrentView();
    // Adds `page` to the carrier view and shows it.
    void showPage(QWidget* page);
    // Status 0, current page removed, home page shown.
    void advanceToHome();

    // ---- Sheets -------------------------------------------------------------------------------------
    // `buttons` as QMessageBox::StandardButtons; `onEnd` gets the pressed
    // button (QMessageBox::StandardButton), may be empty.
    static void showSheet(QWidget* anchor, const QString& title, const QString& message,
                          QMessageBox::Icon icon = QMessageBox::Critical,
                          QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                          std::function<void(int)> onEnd = {});
    // A localized sheet: title and message are Localizable.strings keys.
    static void showLocalizedSheet(QWidget* anchor, const char* titleKey, const char* messageKey);
    // Closes the sheet of that localized title where one is shown, and drops
    // the ones waiting, on every window (a sheet about work that has ended).
    static void withdrawLocalizedSheet(const char* titleKey);

    // ---- Actions (loaded controller) ------------------------------------------------------------
    void performScan(TrackButton* sender = nullptr);
    void performAdvanceScan(TrackButton* sender = nullptr);
    void goToTool(TrackButton* sender = nullptr);
    void launchHelp(TrackButton* sender = nullptr);
    void launchHomePage();
    // Tag 0: the web site; any other tag: a new mail to the contact address.
    void launchWebSite(int tag);
    void lauchAboutPanel();
    void aboutPanelOrderOut();
    // Status 0 or 5: terminate. 1 to 4: the sheet of that work; nothing stops.
    void quitApplication();

    // ---- Delegate answers -------------------------------------------------------------------------
    // Status 5 becomes 0 first; status 0: true (terminate now). Any other:
    // quitApplication() (its sheet) and false.
    bool applicationShouldTerminate();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // The main window's close: applicationShouldTerminate().
    bool windowShouldClose();

    // The erase watchdog's completion: the tool handler's KillWipeThread.
    void performWipeCompletion();

    // The two wizards (loaded controller).
    KVScanController* scanController() const { return mScanControllerObj; }
    KVAdvaceScanController* advScanController() const { return mAdvScanControllerObj; }
    // The wizard the home page entered last (null before the first scan).
    KVScanController* currentWizard() const { return mCurrentWizard; }

    // What terminating does: QApplication::quit by default; tests replace it.
    void setTerminateHandler(std::function<void()> handler) { mTerminate = std::move(handler); }

private:
    void terminate();
    void buildWindows();
    void buildHelpMenu();

    Role mRole;
    QPointer<QStackedWidget> mCarrierView;
    QPointer<QWidget> mHomePageView;
    KVHomePage* mHomePage = nullptr;
    QMainWindow* mMainWindow = nullptr;
    KVAboutPanel* mAboutWindow = nullptr;
    QToolButton* mHelpBttn = nullptr;
    TrackButton* mScanButton = nullptr;
    KVScanController* mScanControllerObj = nullptr;
    KVAdvaceScanController* mAdvScanControllerObj = nullptr;
    KVScanController* mCurrentWizard = nullptr;
    KVToolPage* mToolHandlerObj = nullptr;
    KVDataHandler* mDataHandlerObj = nullptr;
    bool mOwnsDataHandler = false;
    std::function<void()> mTerminate;
};
