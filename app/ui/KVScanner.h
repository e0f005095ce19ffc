// KVScanner: the results page, step 2 of the scan wizard. Reached forward it
// starts the scan of the selected volume or drive on a worker thread, shows
// its progress with Pause, Resume and Stop, and when the scan ends shows the
// found files as a flat list and as a folder tree, each with its own check
// boxes, selection, total and Select All. The file selected in the view in
// front is previewed (KVPreviewWorker); Save copies the checked files of the
// view in front into a new dated folder on a save thread (KVSaveJob), with
// its counters, Stop Save and a closing report; Browse opens the save
// location.
//
// Widgets carry their outlet names as objectName (mListView, mSaveButton,
// ...). Everything here runs on the main thread except the scan thread
// (performScanThread) and the save thread (performSaveInThread), which touch
// widgets only through waiting hand-overs to the main thread.
#pragma once

#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KVPreviewRules.h"
#include "KVPreviewWorker.h"
#include "KVProgress.h"
#include "RecoveredFileEntry.h"
#include "ResultTreeNode.h"

struct KVSaveJobResult;

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QTreeView;
class KVDataHandler;
class KVScannerListModel;
class ResultTreeModel;

class KVScanner : public QWidget {
    Q_OBJECT
public:
    explicit KVScanner(KVDataHandler* handler, QWidget* parent = nullptr);
    ~KVScanner() override;

    // ---- The wizard's step -------------------------------------------------------------------
    QWidget* selfView() { return this; }
    // Forward: reset, check the device, start the scan. Backward (from the
    // search page): a lost device clears the results.
    void switchIn(bool forward);
    bool switchOut(bool forward);

    // Where the page's sheets, Browse and its navigation go. By default a
    // sheet is a window-modal message box; Browse and the navigation emit
    // the signals below.
    using SheetHandler = std::function<void(QWidget* anchor, const QString& title, const QString& message)>;
    void setSheetHandler(SheetHandler handler) { m_sheet = std::move(handler); }
    void setBrowseHandler(std::function<void(const std::string& folder)> handler) { m_browse = std::move(handler); }

    // ---- Actions --------------------------------------------------------------------------------
    void pauseOrResumeScan();
    void performStopScan();
    void selectAllRecoverdFiles(bool on);
    void performSave();
    void performStopSave();
    void performBrowse();

    // ---- State the tests read ------------------------------------------------------------------
    const ResultSelection& listSelection() const { return mTableSavingArray; }
    const ResultSelection& treeSelection() const { return mTreeSavingArray; }
    ResultTreeNode* tree() const { return m_TreeArray.get(); }
    bool selectAllList() const { return mSelectAllList; }
    bool selectAllTree() const { return mSelectAllTree; }
    uint64_t selectedTotalOfFront() const;
    bool scanRunning() const { return m_scanRunning.load(); }
    bool saveRunning() const { return m_saveRunning.load(); }
    KVPreviewWorker* previewWorker() const { return m_preview.get(); }
    // The split view's pane limits.
    static constexpr int kSplitMinimum = 200;
    // The scan and save bar's steps.
    static constexpr int kBarSteps = 1000;
    static constexpr int kSplitMaximum = 400;

signals:
    void homeRequested();
    void backRequested();
    void searchRequested();
    // The scan or the save has ended and its report is shown.
    void scanEnded();
    void saveEnded(int saved);

private:
    void buildWidgets();
    void connectProgress();
    void resetPreview(const QString& caption);
    void showEmptyPreview();
    void displayInformationForFileObject(const RecoveredEntryPtr& entry);
    void previewReady(const KVPreviewResult& result);
    void previewFollowFront();

    void performScanThread(std::string rootName);
    void updateControls(std::unique_ptr<ResultTreeNode> tree, int result);
    void hideprogress(const KVSaveJobResult& result);
    void performSaveInThread(std::string base, std::vector<RecoveredEntryPtr> entries);

    bool listCheck(size_t row, bool on);
    bool treeCheck(ResultTreeNode* node, bool on);
    void frontChanged(int tab);
    void listRowsReloaded();
    void enableOrDisableSave();
    void enableControls(bool on);
    void enableControlsForSave(bool on);
    void pathAlertPanelWithString(const QString& title, const QString& message);
    void clearResults();
    void joinWorkers();
    bool idle() const;
    bool listInFront() const;

    KVDataHandler* m_handler;
    SheetHandler m_sheet;
    std::function<void(const std::string&)> m_browse;

    // Widgets (outlets).
    QTabWidget* mTreeOrListTabView = nullptr;
    QTabWidget* mInformationTab = nullptr;
    QTableView* mListView = nullptr;
    QTreeView* mTreeView = nullptr;
    QProgressBar* mProgressIndicator = nullptr;
    QCheckBox* mSelectAllButton = nullptr;
    QPushButton *mSearchButton = nullptr, *mSaveButton = nullptr, *mBrowseButton = nullptr, *mBackButton = nullptr,
                *mHomeButton = nullptr, *mPauseButton = nullptr, *mStopButton = nullptr, *mStopSaveBttn = nullptr;
    QLabel *mDriveTypeField = nullptr, *mScannigOrClusterField = nullptr, *mBootSectorField = nullptr,
           *mFoundOrScanField = nullptr, *mFileFound = nullptr, *mTimeLeftOrFailedField = nullptr,
           *mTimeLeftField = nullptr, *mFileFoundField = nullptr, *mFileFoundLabel = nullptr;
    QLabel *mImagePreview = nullptr, *mImageNameField = nullptr;
    QPlainTextEdit* mAsciiTextField = nullptr;
    QLabel *mFileNameField = nullptr, *mFileSizeField = nullptr, *mDescriptionField = nullptr,
           *mLocationField = nullptr, *mCreatedTimeField = nullptr, *mModifiedTimeField = nullptr,
           *mRecoverableField = nullptr;
    QSplitter* mSplitView = nullptr;

    KVScannerListModel* m_listModel = nullptr;
    ResultTreeModel* m_treeModel = nullptr;

    // The progress objects the data handler and the save thread write.
    KVProgressIndicator m_indicator;
    KVTextField m_foundCount, m_position, m_item, m_timeLeft;

    // Results and selections.
    RecoveredListPtr m_entries;
    std::unique_ptr<ResultTreeNode> m_TreeArray;
    ResultSelection mTableSavingArray, mTreeSavingArray;
    bool mSelectAllList = false, mSelectAllTree = false;
    std::vector<RecoveredEntryPtr> mSavingArray;
    std::atomic<bool> mbSaveInProgress{true};

    // Preview.
    std::vector<std::string> mImageTypeArray;
    QPixmap m_notAvailable;
    std::unique_ptr<KVPreviewWorker> m_preview;
    RecoveredEntryPtr m_previewEntry;

    std::thread m_scanThread, m_saveThread;
    std::atomic<bool> m_scanRunning{false}, m_saveRunning{false};
};
