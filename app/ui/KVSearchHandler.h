// KVSearchHandler: the search page, step 3 of the scan wizard. It searches
// the data handler's recovered list by file name or by size on the main
// thread, lists the matches with check boxes and Check All, and saves the
// checked matches into a new dated folder under the save location on a save
// thread (no marker file, no per-file counts; only the closing sheet gives the
// count).
//
// Widgets carry the outlet names as their objectName: mSearchView (the
// page), mNameOrSize (the criterion group; its buttons mNameOrSize0 and
// mNameOrSize1), mFileNameField, mFileSizeField, mSmallOrEqualOrBig (the
// comparison group; mSmallOrEqualOrBig0 to 2), mSearchedFileTable,
// mCheckAllFilesBttn, mSaveBttn, mCloseBttn, mSearchBttn, mStopSrchBttn,
// mSavingProgressIndctr.
//
// The page never changes the results page's selections: its matches and
// checks are its own. Only the main thread touches it.
#pragma once

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "KVProgress.h"
#include "KVStepProtocol.h"
#include "RecoveredFileEntry.h"
#include "ResultTreeNode.h"

struct KVSaveJobResult;

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QWidget;
class KVDataHandler;
class KVSearchHandler;

// The table of matches: column 0 "checkboxtable" (the match's check box),
// column 1 "files" (the display path, truncated in the middle by the view,
// its full text as the tool tip).
class KVSearchTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit KVSearchTableModel(KVSearchHandler* page);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void reload();

private:
    KVSearchHandler* mPage;
};

class KVSearchHandler : public QObject, public KVWizardStep {
    Q_OBJECT
public:
    enum Column { ColumnCheck = 0, ColumnFiles = 1 };

    explicit KVSearchHandler(QObject* parent = nullptr);
    ~KVSearchHandler() override;

    // What Close does (the wizard's Back to the results page).
    void setCloseAction(std::function<void()> close) { mClose = std::move(close); }
    // The data handler; by default the shared controller's.
    void setDataHandler(KVDataHandler* handler) { mDataHandler = handler; }

    // KVWizardStep.
    QWidget* selfView() override;
    void switchIn(bool forward) override;
    bool switchOut(bool forward) override;

    void handleError();
    void enableOrDisableOnSelectedRow();
    void controlTextDidChange();
    void performSearch();
    void selectAll();
    void performSave();
    void performStopSave() { mbSaveInProgress.store(false); }
    void enableControls(bool enable);

    // The matches, their check flags and the checked matches (read by the
    // table model and by tests).
    size_t matchCount() const { return mActiveSet.size(); }
    const RecoveredEntryPtr& match(size_t row) const { return mActiveSet[row]; }
    bool matchChecked(size_t row) const { return mSelection.contains(row); }
    bool hasMatches() const { return mHasMatches; }
    // The check box of a match, as the table sets it (only while idle).
    void setMatchChecked(size_t row, bool on);
    uint64_t totalSelectedListFileSize() const { return mSelection.total(); }
    // The checked matches, in the order they were checked.
    std::vector<RecoveredEntryPtr> savingArray() const;
    bool saveRunning() const { return !mSaveFinished.load(); }

private:
    KVDataHandler* dataHandler() const;
    int criterionRow() const;
    void clearMatches();
    void afterReload();
    void disableCriterion();
    void sheet(const QString& title, const QString& message);
    void performSaveInThread(std::vector<RecoveredEntryPtr> entries, std::string base);
    void doControl(const KVSaveJobResult& result);
    void joinSaveThread();

    QPointer<QWidget> mSearchView;
    QButtonGroup* mNameOrSize = nullptr;
    QLineEdit* mFileNameField = nullptr;
    QLineEdit* mFileSizeField = nullptr;
    QButtonGroup* mSmallOrEqualOrBig = nullptr;
    QTableView* mSearchedFileTable = nullptr;
    KVSearchTableModel* mModel = nullptr;
    QCheckBox* mCheckAllFilesBttn = nullptr;
    QPushButton* mSaveBttn = nullptr;
    QPushButton* mCloseBttn = nullptr;
    QPushButton* mSearchBttn = nullptr;
    QPushButton* mStopSrchBttn = nullptr;
    QProgressBar* mSavingProgressIndctr = nullptr;
    KVProgressIndicator* mSaveProgress = nullptr;  // the save thread's bar

    KVDataHandler* mDataHandler = nullptr;
    std::function<void()> mClose;

    bool mHasMatches = false;                      // activeSet exists (a search ran)
    std::vector<RecoveredEntryPtr> mActiveSet;     // the matches, in list order
    ResultSelection mSelection;                    // the checked matches (rows of mActiveSet)
    bool mCheckAll = false;
    std::atomic<bool> mbSaveInProgress{true};
    std::atomic<bool> mSaveFinished{true};         // the save thread has reported its end
    std::thread mSaveThread;
};
