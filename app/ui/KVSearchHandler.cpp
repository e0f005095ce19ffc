/*
 * Searches the recovered files by part of a name or by size, lists the matches with check boxes,
 * and saves the checked ones on a worker thread. A search fills mActiveSet and mSelection in the
 * same row order; the table model keeps no rows of its own and reads both through the page, so a
 * change to them must be followed by reload(). A save hands the worker its own list of the checked
 * entries, and the worker comes back through a waiting hand-over to the main thread, where
 * doControl restores the page. Because of that wait, the main thread must not block on a worker
 * that has not finished.
 */
#include "KVSearchHandler.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include "KVAppState.h"
#include "KVController.h"
#include "KVControls.h"
#include "KVDataHandler.h"
#include "KVMainThread.h"
#include "KVPageSaveHooks.h"
#include "KVPageShared.h"
#include "KVProgressBar.h"
#include "KVSearchRules.h"

// ---- The table of matches ---------------------------------------------------------------------

KVSearchTableModel::KVSearchTableModel(KVSearchHandler* page) : QAbstractTableModel(page), mPage(page) {}

// The count is read live from the page, so the view learns of a new result only through reload().
// A valid parent gives 0 because the table is flat.
int KVSearchTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(mPage->matchCount());
}

int KVSearchTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

// The row is tested against the current match count, so an index left over from a longer result
// gives an empty value instead of reading past the matches. The check column answers only the
// check state role and shows no text.
QVariant KVSearchTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= mPage->matchCount()) return QVariant();
    const size_t row = size_t(index.row());
    if (index.column() == KVSearchHandler::ColumnCheck) {
        if (role == Qt::CheckStateRole) return mPage->matchChecked(row) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    }
    // The tool tip of a file cell is its full text (the cell shows it
    // truncated in the middle when the column is too narrow).
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return mPage->match(row)->displayText();
    return QVariant();
}

QVariant KVSearchTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    return section == KVSearchHandler::ColumnFiles ? QStringLiteral("Files") : QString();
}

// Without ItemIsUserCheckable the view would not turn a click on the box into a setData call. The
// check column is not selectable; only the file column is.
Qt::ItemFlags KVSearchTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.column() == KVSearchHandler::ColumnCheck) return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool KVSearchTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != KVSearchHandler::ColumnCheck || role != Qt::CheckStateRole ||
        size_t(index.row()) >= mPage->matchCount())
        return false;
    // Check boxes change only while the application is idle.
    if (KVController::sharedController()->applicationStatus() != AppStatusIdle) return false;
    // The page owns the check state: this call also brings Check All and the Save button up to
    // date. The signal that follows covers just this cell, as no other row changes.
    mPage->setMatchChecked(size_t(index.row()), value.toInt() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// Nothing happens between begin and end because the page has already changed its data. The reset
// makes the view read everything again and drops its selected row, so a row has to be selected
// after this call, not before.
void KVSearchTableModel::reload() {
    beginResetModel();
    endResetModel();
}

// ---- The page -----------------------------------------------------------------------------------

namespace {

// The id is what checkedId() later returns and what button(id) looks up, so it must match the
// constant that the search rules use. The button starts without a parent and gets one from the
// layout it is added to.
QRadioButton* Radio(const QString& title, const QString& name, QButtonGroup* group, int id) {
    auto* button = new QRadioButton(title);
    button->setObjectName(name);
    group->addButton(button, id);
    return button;
}

void SetGroupEnabled(QButtonGroup* group, bool enabled) {
    for (QAbstractButton* button : group->buttons()) button->setEnabled(enabled);
}

}  // namespace

// The view is created without a parent, and the destructor deletes it through a guarded pointer,
// which is null if something else has deleted the view first. Both button groups belong to the
// view.
KVSearchHandler::KVSearchHandler(QObject* parent) : QObject(parent) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("mSearchView"));
    mSearchView = view;

    mNameOrSize = new QButtonGroup(view);
    mNameOrSize->setObjectName(QStringLiteral("mNameOrSize"));
    mSmallOrEqualOrBig = new QButtonGroup(view);
    mSmallOrEqualOrBig->setObjectName(QStringLiteral("mSmallOrEqualOrBig"));

    mFileNameField = new QLineEdit;
    mFileNameField->setObjectName(QStringLiteral("mFileNameField"));
    mFileNameField->setPlaceholderText(QStringLiteral("Part of a file name"));
    mFileSizeField = new QLineEdit;
    mFileSizeField->setObjectName(QStringLiteral("mFileSizeField"));
    mFileSizeField->setPlaceholderText(QStringLiteral("Size in KB"));

    auto* criteria = new QGridLayout;
    criteria->addWidget(Radio(QStringLiteral("File name:"), QStringLiteral("mNameOrSize0"), mNameOrSize, 0), 0, 0);
    criteria->addWidget(mFileNameField, 0, 1, 1, 4);
    criteria->addWidget(Radio(QStringLiteral("File size (KB):"), QStringLiteral("mNameOrSize1"), mNameOrSize, 1), 1,
                        0);
    criteria->addWidget(mFileSizeField, 1, 1);
    criteria->addWidget(
        Radio(QStringLiteral("Smaller"), QStringLiteral("mSmallOrEqualOrBig0"), mSmallOrEqualOrBig, KVSizeSmaller), 1,
        2);
    criteria->addWidget(
        Radio(QStringLiteral("Equal"), QStringLiteral("mSmallOrEqualOrBig1"), mSmallOrEqualOrBig, KVSizeEqual), 1, 3);
    criteria->addWidget(
        Radio(QStringLiteral("Bigger"), QStringLiteral("mSmallOrEqualOrBig2"), mSmallOrEqualOrBig, KVSizeBigger), 1,
        4);
    mSearchBttn = KVNamedButton(QStringLiteral("Search"), "mSearchBttn");
    criteria->addWidget(mSearchBttn, 0, 5, 2, 1);

    // The model is a child of the page, not of the view, so it outlives the table that shows it.
    // It must be set before the header calls below, since a column can be given its own resize
    // mode only once it exists.
    mModel = new KVSearchTableModel(this);
    mSearchedFileTable = new QTableView;
    mSearchedFileTable->setObjectName(QStringLiteral("mSearchedFileTable"));
    mSearchedFileTable->setModel(mModel);
    mSearchedFileTable->setTextElideMode(Qt::ElideMiddle);
    mSearchedFileTable->setWordWrap(false);
    mSearchedFileTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mSearchedFileTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mSearchedFileTable->verticalHeader()->hide();
    mSearchedFileTable->verticalHeader()->setDefaultSectionSize(22);
    mSearchedFileTable->horizontalHeader()->setSectionResizeMode(ColumnCheck, QHeaderView::Fixed);
    mSearchedFileTable->horizontalHeader()->resizeSection(ColumnCheck, 28);
    mSearchedFileTable->horizontalHeader()->setStretchLastSection(true);

    mCheckAllFilesBttn = new QCheckBox(QStringLiteral("Check All"));
    mCheckAllFilesBttn->setObjectName(QStringLiteral("mCheckAllFilesBttn"));
    mSavingProgressIndctr = new QProgressBar;
    mSavingProgressIndctr->setObjectName(QStringLiteral("mSavingProgressIndctr"));
    mSavingProgressIndctr->setTextVisible(false);
    mStopSrchBttn = KVNamedButton(QStringLiteral("Stop Save"), "mStopSrchBttn");
    mSaveBttn = KVNamedButton(QStringLiteral("Save"), "mSaveBttn");
    mCloseBttn = KVNamedButton(QStringLiteral("Close"), "mCloseBttn");

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(mCheckAllFilesBttn);
    bottom->addWidget(mSavingProgressIndctr, 1);
    bottom->addWidget(mStopSrchBttn);
    bottom->addStretch();
    bottom->addWidget(mSaveBttn);
    bottom->addWidget(mCloseBttn);

    auto* title = new QLabel(QStringLiteral("<b>Search the results</b>"));
    auto* layout = new QVBoxLayout(view);
    layout->addWidget(title);
    layout->addLayout(criteria);
    layout->addWidget(mSearchedFileTable, 1);
    layout->addLayout(bottom);

    mSaveProgress = new KVProgressIndicator(this);
    KVBindProgressBar(mSaveProgress, mSavingProgressIndctr);

    // idClicked comes from user clicks only. Code that selects a radio button with setChecked must
    // call enableOrDisableOnSelectedRow itself, as switchIn does.
    connect(mNameOrSize, &QButtonGroup::idClicked, this, [this](int) { enableOrDisableOnSelectedRow(); });
    connect(mFileNameField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    connect(mFileSizeField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    // Return in a field does not pass through the button, so the button's enabled state is tested
    // here to keep both ways of searching under the same rule.
    connect(mFileNameField, &QLineEdit::returnPressed, this, [this] {
        if (mSearchBttn->isEnabled()) performSearch();
    });
    connect(mFileSizeField, &QLineEdit::returnPressed, this, [this] {
        if (mSearchBttn->isEnabled()) performSearch();
    });
    connect(mSearchBttn, &QPushButton::clicked, this, [this] { performSearch(); });
    // This uses clicked and not toggled because setMatchChecked also sets this box from code. With
    // toggled, unchecking one row could clear the box, run selectAll and uncheck all the other
    // rows too.
    connect(mCheckAllFilesBttn, &QCheckBox::clicked, this, [this] { selectAll(); });
    connect(mSaveBttn, &QPushButton::clicked, this, [this] { performSave(); });
    connect(mStopSrchBttn, &QPushButton::clicked, this, [this] { performStopSave(); });
    connect(mCloseBttn, &QPushButton::clicked, this, [this] {
        if (mClose) mClose();
    });

    mNameOrSize->button(KVSearchByName)->setChecked(true);
    mSmallOrEqualOrBig->button(KVSizeBigger)->setChecked(true);
    mStopSrchBttn->hide();
    mSavingProgressIndctr->hide();
}

KVSearchHandler::~KVSearchHandler() {
    // A save still running finishes its current file and reports on the
    // main thread, which must keep running its events until then.
    mbSaveInProgress.store(false);
    while (mSaveThread.joinable() && !mSaveFinished.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    joinSaveThread();
    delete mSearchView.data();
}

KVDataHandler* KVSearchHandler::dataHandler() const { return KVPageDataHandler(mDataHandler); }

QWidget* KVSearchHandler::selfView() { return mSearchView; }

// If neither button is checked, checkedId() is -1 and the page counts as searching by name.
int KVSearchHandler::criterionRow() const { return mNameOrSize->checkedId() == KVSearchBySize ? 1 : 0; }

// performSearch relies on this: it shows the bar and leaves it visible until its closing sheet is
// dismissed.
void KVSearchHandler::sheet(const QString& title, const QString& message) {
    // Closing any sheet of this page with its default button hides the bar.
    QPointer<QProgressBar> bar = mSavingProgressIndctr;
    // The callback holds a guarded pointer to the bar and not the page itself, so a sheet closed
    // after the page is gone finds null and does nothing.
    KVController::showSheet(mSearchView, title, message, QMessageBox::Information, QMessageBox::Ok, [bar](int button) {
        if (button == QMessageBox::Ok && bar) bar->hide();
    });
}

// Clearing mHasMatches marks "no search made", which differs from a search that found nothing:
// afterReload then leaves the Save button alone. The caller must reload the model afterwards and
// set the Check All box itself.
void KVSearchHandler::clearMatches() {
    mHasMatches = false;
    mActiveSet.clear();
    mSelection.reset({});
    mCheckAll = false;
}

void KVSearchHandler::afterReload() {
    // What runs each time the table has been reloaded with matches.
    if (mHasMatches) mSaveBttn->setEnabled(mSelection.total() != 0);
}

// The Search button is not touched here; callers switch it off through enableControls(false).
void KVSearchHandler::disableCriterion() {
    mFileSizeField->setEnabled(false);
    SetGroupEnabled(mSmallOrEqualOrBig, false);
    mFileNameField->setEnabled(false);
    SetGroupEnabled(mNameOrSize, false);
}

bool KVSearchHandler::switchOut(bool) { return true; }

void KVSearchHandler::switchIn(bool) {
    if (!KVSelectedDeviceAvailable(dataHandler())) {
        handleError();
        return;
    }
    mCheckAllFilesBttn->setChecked(false);
    clearMatches();
    mModel->reload();
    afterReload();
    mStopSrchBttn->hide();
    mSavingProgressIndctr->hide();
    SetGroupEnabled(mNameOrSize, true);
    mCheckAllFilesBttn->setEnabled(false);
    // Selecting the button from code sends no idClicked, so the criterion rule is applied by hand
    // on the next line. Save and Search are disabled after it because the rule sets the Search
    // button too.
    mNameOrSize->button(KVSearchByName)->setChecked(true);
    enableOrDisableOnSelectedRow();
    mSaveBttn->setEnabled(false);
    mSearchBttn->setEnabled(false);
    // True lets a save go on and false asks it to stop.
    mbSaveInProgress.store(true);
}

// enableControls(false) is shaped for a running save: it also disables Close and shows the bar and
// Stop Save. The last three lines undo exactly that, so they must stay after it, or the user could
// not close the page.
void KVSearchHandler::handleError() {
    mCheckAllFilesBttn->setEnabled(false);
    mSaveBttn->setEnabled(false);
    mSearchBttn->setEnabled(false);
    enableControls(false);
    disableCriterion();
    clearMatches();
    mModel->reload();
    sheet(KVDeviceNotFoundTitle(), KVDeviceNotFoundMessage());
    mCloseBttn->setEnabled(true);
    mStopSrchBttn->hide();
    mSavingProgressIndctr->hide();
}

// Clearing a field fires textChanged, which runs controlTextDidChange and sets the Search button.
// The button is therefore set last, so that the rule's answer stands. A negative selectComparison
// keeps the current comparison.
void KVSearchHandler::enableOrDisableOnSelectedRow() {
    const KVCriterionState state = KVCriterionRule(criterionRow(), mFileSizeField->text());
    if (state.clearNameField) mFileNameField->clear();
    if (state.clearSizeField) mFileSizeField->clear();
    mFileNameField->setEnabled(state.nameFieldEnabled);
    mFileSizeField->setEnabled(state.sizeFieldEnabled);
    SetGroupEnabled(mSmallOrEqualOrBig, state.comparisonEnabled);
    if (state.selectComparison >= 0) mSmallOrEqualOrBig->button(state.selectComparison)->setChecked(true);
    (state.focusNameField ? mFileNameField : mFileSizeField)->setFocus();
    mSearchBttn->setEnabled(state.searchEnabled);
}

void KVSearchHandler::controlTextDidChange() {
    mSearchBttn->setEnabled(KVSearchEnabled(criterionRow(), mFileNameField->text(), mFileSizeField->text()));
}

// Runs entirely on the main thread. With no data handler or no list the count is 0, and the search
// ends normally with no matches.
void KVSearchHandler::performSearch() {
    mSaveBttn->setEnabled(false);
    mCheckAllFilesBttn->setEnabled(false);
    mCheckAllFilesBttn->setChecked(false);
    KVDataHandler* handler = dataHandler();
    const RecoveredListPtr list = handler ? handler->recoveredArray() : RecoveredListPtr();
    const size_t count = list ? list->size() : 0;

    const bool byName = criterionRow() == KVSearchByName;
    if (byName && mFileNameField->text().isEmpty()) {
        clearMatches();
        mModel->reload();
        afterReload();
        return;
    }
    const KVSearchQuery query = byName ? KVSearchQuery::byName(mFileNameField->text())
                                       : KVSearchQuery::bySize(mFileSizeField->text(), mSmallOrEqualOrBig->checkedId());

    // The bar runs from 0 to N, one step per entry tested.
    mSavingProgressIndctr->show();
    // The bar takes an int, so its range is capped at INT32_MAX, and the callback below skips
    // steps beyond that.
    mSavingProgressIndctr->setRange(0, int(std::min<size_t>(count, size_t(INT32_MAX))));
    mSavingProgressIndctr->setValue(0);
    // The bar is set at every 1/256 of the way (and at the end): each setting
    // may repaint it, and the search holds the main thread until it ends.
    const size_t stride = std::max<size_t>(1, count / 256);
    std::vector<size_t> rows;
    if (list)
        rows = KVSearchEntries(query, *list, [this, stride, count](size_t i) {
            const size_t done = i + 1;
            // With 10000 entries the stride is 39, so the bar moves at 39, 78 and so on up to
            // 9984, and once more at 10000. With 100 entries, 100 / 256 is 0 and is raised to 1,
            // which gives a step for each entry and keeps the remainder from dividing by zero.
            if ((done % stride == 0 || done == count) && done <= size_t(INT32_MAX))
                mSavingProgressIndctr->setValue(int(done));
        });

    mActiveSet.clear();
    mActiveSet.reserve(rows.size());
    std::vector<uint32_t> sizes;
    sizes.reserve(rows.size());
    // Entries and sizes are added in step, so an index in mSelection is also a table row and an
    // index in mActiveSet. If rows is {4, 9}, table row 1 stands for list entry 9, and checking it
    // counts that entry's size.
    for (size_t row : rows) {
        mActiveSet.push_back((*list)[row]);
        sizes.push_back((*list)[row]->size);
    }
    mHasMatches = true;
    mSelection.reset(std::move(sizes));
    mCheckAll = false;

    // The reload comes after the matches, the selection and mHasMatches are all set, since the
    // model and afterReload read them at once. selectRow follows because the reset drops the
    // selected row.
    mModel->reload();
    afterReload();
    mSearchedFileTable->setFocus();
    if (!mActiveSet.empty()) mSearchedFileTable->selectRow(0);
    if (mActiveSet.empty()) {
        mSaveBttn->setEnabled(false);
        mCheckAllFilesBttn->setEnabled(false);
    } else {
        mSaveBttn->setEnabled(false);
        mCheckAllFilesBttn->setEnabled(true);
    }
    sheet(QStringLiteral("Search Completed"), QString::asprintf("%d file(s) found.", int(mActiveSet.size())));
}

// SetListCheck takes the old Check All state and returns the new one, which is copied to the box
// so that the two agree.
void KVSearchHandler::setMatchChecked(size_t row, bool on) {
    if (row >= mActiveSet.size()) return;
    mCheckAll = SetListCheck(mSelection, mCheckAll, row, on);
    mCheckAllFilesBttn->setChecked(mCheckAll);
    mSaveBttn->setEnabled(mSelection.total() != 0);
}

// The rows change directly in mSelection, without setData and its idle test; during a save it is
// the disabled box that prevents this. The reload redraws every check box.
void KVSearchHandler::selectAll() {
    const bool on = mCheckAllFilesBttn->isChecked();
    SelectAllList(mSelection, on);
    mCheckAll = on;
    mModel->reload();
    afterReload();
    mSaveBttn->setEnabled(mSelection.total() != 0);
}

// The selection yields row numbers, which are turned into entries here on the main thread, so the
// worker needs neither mSelection nor mActiveSet.
std::vector<RecoveredEntryPtr> KVSearchHandler::savingArray() const {
    std::vector<RecoveredEntryPtr> entries;
    entries.reserve(mSelection.count());
    for (size_t row : mSelection.entries()) entries.push_back(mActiveSet[row]);
    return entries;
}

// One flag switches between two page states: true enables the buttons and hides the bar and Stop
// Save, false does the reverse.
void KVSearchHandler::enableControls(bool enable) {
    mCheckAllFilesBttn->setEnabled(enable);
    mSaveBttn->setEnabled(enable);
    mCloseBttn->setEnabled(enable);
    mSearchBttn->setEnabled(enable);
    mSavingProgressIndctr->setHidden(enable);
    mStopSrchBttn->setHidden(enable);
}

void KVSearchHandler::performSave() {
    KVDataHandler* handler = dataHandler();
    if (!handler) return;
    if (!KVSaveFitsOrSay(handler, mSelection.total(), [this](const QString& t, const QString& m) { sheet(t, m); }))
        return;
    if (mSelection.count() == 0) return;
    // Without this test the join below could wait for a worker that is itself waiting for the main
    // thread.
    if (mSaveThread.joinable() && !mSaveFinished.load()) return;  // one save at a time
    // The finished thread must be joined before mSaveThread is assigned again, because assigning
    // to a joinable std::thread ends the program.
    joinSaveThread();

    // The status and the controls change here, before the thread starts: a
    // quit asked for from now on meets the save-in-progress sheet, and the
    // worker touches no widget.
    KVController::sharedController()->setApplicationStatusTo(AppStatusSaving);
    // With the status no longer idle, setData refuses check changes as well, so the marks in the
    // table stay as they were when the save began.
    enableControls(false);
    disableCriterion();
    std::vector<RecoveredEntryPtr> entries = savingArray();
    // Progress is counted in files, not bytes: 12 checked files give a range of 12.
    mSaveProgress->setRange(double(entries.size()));
    // A Stop Save pressed as the last save ended (its end still on its way
    // here) is for that save, not this one.
    mbSaveInProgress.store(true);
    // This must come before the thread starts. Set afterwards, it could overwrite the true of a
    // very quick save, and then later saves would be refused and the destructor would wait
    // forever.
    mSaveFinished.store(false);
    mSaveThread = std::thread(&KVSearchHandler::performSaveInThread, this, std::move(entries),
                              handler->savingLocationPath());
}

// Runs on the worker thread. The entries stay alive in this frame until the job and the closing
// hand-over are over.
void KVSearchHandler::performSaveInThread(std::vector<RecoveredEntryPtr> entries, std::string base) {
    KVSaveJobHooks hooks = KVDataHandlerSaveHooks(dataHandler(), entries);
    // The value goes to the progress object and not to the bar, which is a widget and belongs to
    // the main thread.
    hooks.progress = [this](size_t value) { mSaveProgress->setDoubleValue(double(value)); };
    KVSaveJobOptions options;
    options.holdMarker = false;
    // The result stays on the worker's stack, and the hand-over below may borrow it by reference
    // because the worker waits there until doControl has returned.
    const KVSaveJobResult result = KVRunSaveJob(base, entries.size(), mbSaveInProgress, hooks, options);
    // Finished as the controls come back, on the main thread: a Save pressed
    // right after the closing sheet must not find the save still running.
    kvplatform::RunOnMainThreadWaiting([this, &result] {
        mSaveFinished.store(true);
        doControl(result);
    });
    // This second store cannot disturb a later save: performSave joins this thread before it sets
    // the flag back to false.
    mSaveFinished.store(true);  // also when the hand-over was dropped unrun
}

// When KVEndSaveAndSay returns true, just Close is given back; the criteria and the other buttons
// stay disabled as performSave left them.
void KVSearchHandler::doControl(const KVSaveJobResult& result) {
    if (!KVEndSaveAndSay(dataHandler(), result, [this](const QString& t, const QString& m) { sheet(t, m); })) {
        // Only the fields of the chosen criterion come back. enableOrDisableOnSelectedRow is not
        // used here because its rule may clear the typed text.
        SetGroupEnabled(mNameOrSize, true);
        if (criterionRow() == KVSearchByName) {
            mFileNameField->setEnabled(true);
        } else {
            mFileSizeField->setEnabled(true);
            SetGroupEnabled(mSmallOrEqualOrBig, true);
        }
        enableControls(true);
        mSearchBttn->setEnabled(true);
    } else {
        mCloseBttn->setEnabled(true);
        mSavingProgressIndctr->hide();
        mStopSrchBttn->hide();
    }
}

// Blocks until the thread ends, so on the main thread call it only when mSaveFinished is true or
// no thread was started; both callers make sure of that first.
void KVSearchHandler::joinSaveThread() {
    if (mSaveThread.joinable()) mSaveThread.join();
}
