// KVToolHandler: the tools page. It lists the mounted volumes in a pop-up,
// erases a FAT volume through the bridge after a confirmation (on an erase
// thread, with progress and time left), and afterwards offers formatting,
// which the system's disk utility does, started as the invoking user.
//
// An erase's end is read from the status the bridge returns: only a complete
// erase leads to the format offer; a refused or failed one shows a sheet
// saying that the volume was not erased, or not completely; a lost device
// ("disconnected") shows "Device Disconnected." and lists the volumes again.
// The erase has no cancel: a hung write keeps the page disabled until the
// bridge reports the device lost (application status 5, looked at every
// 200 ms) or the erase returns.
//
// Widgets carry the outlet names as their objectName: mToolsView,
// mFormatButton, mWipeButton, mHomeButton, mRefreshButton, mVolumeList,
// mProgressIndicator, mTimeleft, mTimeleftLabel, mVolumeNote. Only the main thread
// touches them.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <thread>
#include <vector>

#include "KVDataHandler.h"
#include "KVStepProtocol.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class KVProgressIndicator;
class KVTextField;

class KVToolHandler : public QObject, public KVToolPage {
    Q_OBJECT
public:
    explicit KVToolHandler(QObject* parent = nullptr);
    ~KVToolHandler() override;

    // The data handler; by default the shared controller's.
    void setDataHandler(KVDataHandler* handler) { mDataHandlerObj = handler; }

    // KVToolPage.
    void controlTheToolOperation() override;
    void KillWipeThread() override;

    QWidget* toolsView() const { return mToolsView; }

    // Actions of the page.
    void wipeDrive();
    void formatDrive();
    void selectVolume();
    void refreshVolumes() { InitializeToolPage(); }
    void goHome();

    void InitializeToolPage();
    // An erase confirmation is pending.
    bool proceedPending() const { return bProceed; }
    // The erase thread has not reported its end yet.
    bool eraseRunning() const { return mWipeThread.joinable(); }

private:
    KVDataHandler* dataHandler() const;
    void pathAlertPanel(const QString& title, const QString& message, bool withCancel);
    void sheetDidEnd(int button);
    void setControlsEnabled(bool enabled);
    void performWipeInThread(std::string volumePath);
    void watchForLostDevice();
    void wipeThreadEnded(int status);
    // `status`: what the bridge's erase returned; kNoStatus when the erase
    // thread has not ended (the watchdog's report).
    void completeWipe(int status);

    static constexpr int kNoStatus = -0x7fffffff;

    QPointer<QWidget> mToolsView;
    QPushButton* mFormatButton = nullptr;
    QPushButton* mWipeButton = nullptr;
    QPushButton* mHomeButton = nullptr;
    QPushButton* mRefreshButton = nullptr;
    QComboBox* mVolumeList = nullptr;
    QProgressBar* mProgressIndicator = nullptr;
    QLabel* mTimeleft = nullptr;
    QLabel* mTimeleftLabel = nullptr;
    QLabel* mVolumeNote = nullptr;             // why the selected volume cannot be erased
    KVProgressIndicator* mProgress = nullptr;  // the erase's progress, as the engine callback sets it
    KVTextField* mTimeLeftText = nullptr;      // the erase's time left
    KVDataHandler* mDataHandlerObj = nullptr;
    std::vector<KVVolumeRow> mVolumeArray;     // item i of the pop-up is row i
    bool bProceed = false;
    bool mLostReported = false;                // this erase's lost device was reported
    QTimer* mLostWatch = nullptr;              // looks for status 5 while erasing
    std::thread mWipeThread;
};
