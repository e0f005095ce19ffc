/*
 * Runs a scan on a worker thread, shows its results as a list and a tree, previews the current
 * file and saves the checked ones on a second worker. switchIn starts the scan and updateControls
 * ends it; performSave starts a save and hideprogress ends it, both ends running on the main
 * thread while the worker waits. The application status is the gate between them: checks, previews
 * and saves are refused unless it is idle. List and tree keep separate selections over the same
 * entries, and the tab in front decides which one counts.
 */
#include "KVScanner.h"

#include <unistd.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>


#include "KVAppState.h"
#include "KVControls.h"
#include "KVDataHandler.h"
#include "KVMainThread.h"
#include "KVPageSaveHooks.h"
#include "KVPageShared.h"
#include "KVProgressBar.h"
#include "KVRecords.h"
#include "KVSaveJob.h"
#include "ResultTreeModel.h"

#include "KVLocalizedStrings.h"

namespace {

const char* const kNA = "NA";

// Sizes as people read them: bytes below 1 KB, else KB, MB or GB with two decimals.
std::string ByteFormat(uint64_t bytes) {
    // The unit changes at exact powers of 1024: 1023 gives "1023 Bytes", 1536 gives "1.50 KB" and
    // 1048576 gives "1.00 MB". Rounding comes after the unit is chosen, so 1048575 reads "1024.00
    // KB". GB is the largest unit, so bigger sizes just get more digits.
    char text[64];
    if (bytes < 1024) {
        snprintf(text, sizeof text, "%llu Bytes", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024ull * 1024) {
        snprintf(text, sizeof text, "%.2f KB", double(bytes) / 1024.0);
    } else if (bytes < 1024ull * 1024 * 1024) {
        snprintf(text, sizeof text, "%.2f MB", double(bytes) / (1024.0 * 1024.0));
    } else {
        snprintf(text, sizeof text, "%.2f GB", double(bytes) / (1024.0 * 1024.0 * 1024.0));
    }
    return text;
}

QPixmap DrawNotAvailable() {
    QPixmap pixmap(160, 120);
    pixmap.fill(QColor(236, 236, 236));
    QPainter p(&pixmap);
    p.setPen(QPen(QColor(150, 150, 150), 2));
    p.drawRect(1, 1, 157, 117);
    p.drawLine(20, 20, 140, 100);
    p.drawLine(140, 20, 20, 100);
    return pixmap;
}

QLabel* ValueLabel(const char* name) {
    auto* label = new QLabel(QStringLiteral(" "));
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(60);
    return label;
}

}  // namespace

KVScanner::KVScanner(KVDataHandler* handler, QWidget* parent)
    : QWidget(parent), m_handler(handler), m_entries(std::make_shared<RecoveredList>()) {
    setObjectName(QStringLiteral("mScanningView"));
    // Lower-cased once here; the preview worker gets a copy of this list and tries to decode only
    // files whose extension is of a type in it.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        mImageTypeArray.push_back(format.toLower().toStdString());
    buildWidgets();
    connectProgress();

    KVDataHandler* h = m_handler;
    // Built after the widgets and before the first resetPreview, which calls cancel on it. The
    // copier runs on the worker's thread and therefore captures the handler alone and touches no
    // widget.
    m_preview = std::make_unique<KVPreviewWorker>(
        [h](const void* record, uint32_t maxBytes, bool& copied) {
            const std::string path = h->saveTheFileInTempLocationWithData(record, maxBytes);
            // The handler answers only a path; success is read from the application-wide flag
            // straight after the call. Another save in between could change that flag, one reason
            // why the page waits for the preview to be idle before it uses the engine.
            copied = KVAppState::isFileSaved();
            return path;
        },
        mImageTypeArray);
    connect(m_preview.get(), &KVPreviewWorker::ready, this, &KVScanner::previewReady);
    resetPreview(QStringLiteral("Not Available."));
    enableControlsForSave(false);
    mSaveButton->setEnabled(false);
    mStopSaveBttn->setHidden(true);
}

KVScanner::~KVScanner() {
    // A worker still running hands over to the main thread: keep serving it.
    if (m_scanRunning.load()) m_handler->stopScan();
    // Clearing the flag asks a running save to end, as Stop Save does. The loop below pumps events
    // because both workers finish through a waiting hand-over to this thread; joining at once
    // would leave each side waiting for the other.
    mbSaveInProgress = false;
    while (m_scanRunning.load() || m_saveRunning.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Both running flags are down by now, so the threads have only their last statements left and
    // the joins are short.
    joinWorkers();
    m_preview.reset();
}

// ---- Widgets ---------------------------------------------------------------------------------

void KVScanner::buildWidgets() {
    auto* outer = new QVBoxLayout(this);

    // What the scan is at.
    auto* progressBox = new QGridLayout;
    auto* driveLabel = new QLabel(KVLocalized("KVScanner.driveType", "Drive Type:"));
    mDriveTypeField = ValueLabel("mDriveTypeField");
    mScannigOrClusterField = new QLabel;
    mScannigOrClusterField->setObjectName(QStringLiteral("mScannigOrClusterField"));
    mBootSectorField = ValueLabel("mBootSectorField");
    mFoundOrScanField = new QLabel;
    mFoundOrScanField->setObjectName(QStringLiteral("mFoundOrScanField"));
    mFileFound = ValueLabel("mFileFound");
    mTimeLeftOrFailedField = new QLabel(QStringLiteral("Time Left:"));
    mTimeLeftOrFailedField->setObjectName(QStringLiteral("mTimeLeftOrFailedField"));
    mTimeLeftField = ValueLabel("mTimeLeftField");
    mFileFoundLabel = new QLabel(KVLocalized("KVScanner.filesFound", "Files Found:"));
    mFileFoundField = ValueLabel("mFileFoundField");
    // These two show directories and file paths during a scan, and the save location during a
    // save.
    for (QLabel* value : {mBootSectorField, mFileFound}) {
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // long paths never widen the page
        value->setWordWrap(false);
    }
    progressBox->addWidget(driveLabel, 0, 0);
    progressBox->addWidget(mDriveTypeField, 0, 1);
    progressBox->addWidget(mFileFoundLabel, 0, 2);
    progressBox->addWidget(mFileFoundField, 0, 3);
    progressBox->addWidget(mScannigOrClusterField, 1, 0);
    progressBox->addWidget(mBootSectorField, 1, 1, 1, 3);
    progressBox->addWidget(mFoundOrScanField, 2, 0);
    progressBox->addWidget(mFileFound, 2, 1, 1, 3);
    progressBox->addWidget(mTimeLeftOrFailedField, 3, 0);
    progressBox->addWidget(mTimeLeftField, 3, 1);
    progressBox->setColumnStretch(1, 1);
    progressBox->setColumnStretch(3, 1);
    outer->addLayout(progressBox);

    auto* barRow = new QHBoxLayout;
    mProgressIndicator = new QProgressBar;
    mProgressIndicator->setObjectName(QStringLiteral("mProgressIndicator"));
    mProgressIndicator->setTextVisible(false);
    mPauseButton = KVNamedButton(QStringLiteral("Pause"), "mPauseButton");
    // The "tag" property holds the pause state: 0 while the scan runs and the button offers Pause,
    // 1 while it is paused and the button offers Resume. pauseOrResumeScan and performStopScan
    // read it, so it must change together with the text.
    mPauseButton->setProperty("tag", 0);
    mStopButton = KVNamedButton(KVLocalized("KVScanner.stop", "Stop"), "mStopButton");
    mStopSaveBttn = KVNamedButton(KVLocalized("KVScanner.stopSave", "Stop Save"), "mStopSaveBttn");
    barRow->addWidget(mProgressIndicator, 1);
    barRow->addWidget(mPauseButton);
    barRow->addWidget(mStopButton);
    barRow->addWidget(mStopSaveBttn);
    outer->addLayout(barRow);

    // The views and the preview, side by side.
    mSplitView = new QSplitter(Qt::Horizontal);
    mSplitView->setObjectName(QStringLiteral("mSplitView"));
    mSplitView->setChildrenCollapsible(false);

    mTreeOrListTabView = new QTabWidget;
    mTreeOrListTabView->setObjectName(QStringLiteral("mTreeOrListTabView"));
    // The results side is held between two widths, and the stretch factors set below give extra
    // room to the information side.
    mTreeOrListTabView->setMinimumWidth(kSplitMinimum);
    mTreeOrListTabView->setMaximumWidth(kSplitMaximum);
    m_listModel = new KVScannerListModel(this);
    m_treeModel = new ResultTreeModel(this);
    mListView = new QTableView;
    mListView->setObjectName(QStringLiteral("mListView"));
    mListView->setModel(m_listModel);
    // Single selection picks the row to preview; what gets saved is decided by the check column,
    // which is independent of it.
    mListView->setSelectionMode(QAbstractItemView::SingleSelection);
    mListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    mListView->setTextElideMode(Qt::ElideMiddle);
    mListView->setWordWrap(false);
    mListView->verticalHeader()->hide();
    mListView->verticalHeader()->setDefaultSectionSize(mListView->fontMetrics().height() + 6);
    mListView->horizontalHeader()->setSectionResizeMode(KVScannerListModel::FilesColumn, QHeaderView::Stretch);
    mListView->horizontalHeader()->setSectionResizeMode(KVScannerListModel::CheckColumn, QHeaderView::Fixed);
    mListView->horizontalHeader()->resizeSection(KVScannerListModel::CheckColumn, 28);
    mTreeView = new QTreeView;
    mTreeView->setObjectName(QStringLiteral("mTreeView"));
    mTreeView->setModel(m_treeModel);
    mTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
    mTreeView->setTextElideMode(Qt::ElideMiddle);
    // Lets the view take one row's height for all instead of measuring each item, which matters
    // with a large result tree.
    mTreeView->setUniformRowHeights(true);
    mTreeView->header()->setStretchLastSection(false);
    mTreeView->header()->setSectionResizeMode(ResultTreeModel::NameColumn, QHeaderView::Stretch);
    mTreeView->header()->setSectionResizeMode(ResultTreeModel::CheckColumn, QHeaderView::Fixed);
    mTreeView->header()->resizeSection(ResultTreeModel::CheckColumn, 28);
    // The List tab must stay at index 0: listInFront tests for that index, and through it the
    // choice of selection, preview and Select All state.
    mTreeOrListTabView->addTab(mListView, KVLocalized("KVScanner.listTab", "List"));
    mTreeOrListTabView->addTab(mTreeView, KVLocalized("KVScanner.treeTab", "Tree"));

    mInformationTab = new QTabWidget;
    mInformationTab->setObjectName(QStringLiteral("mInformationTab"));
    auto* imagePage = new QWidget;
    auto* imageLayout = new QVBoxLayout(imagePage);
    mImagePreview = new QLabel;
    mImagePreview->setObjectName(QStringLiteral("mImagePreview"));
    mImagePreview->setAlignment(Qt::AlignCenter);
    mImagePreview->setMinimumSize(160, 120);
    // With an ignored size hint a large picture cannot push the splitter or the window wider;
    // previewReady scales the image to the label instead.
    mImagePreview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    mImageNameField = new QLabel;
    mImageNameField->setObjectName(QStringLiteral("mImageNameField"));
    mImageNameField->setAlignment(Qt::AlignCenter);
    mImageNameField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    imageLayout->addWidget(mImagePreview, 1);
    imageLayout->addWidget(mImageNameField);
    mAsciiTextField = new QPlainTextEdit;
    mAsciiTextField->setObjectName(QStringLiteral("mAsciiTextField"));
    mAsciiTextField->setReadOnly(true);
    auto* detailsPage = new QWidget;
    auto* details = new QFormLayout(detailsPage);
    // Adds one row to the details form and returns its value label. The ignored width keeps long
    // locations from widening the page; the full text is put in the tooltip when a file is shown.
    const auto detail = [&](const char* name, const char* key, const char* label) {
        QLabel* value = ValueLabel(name);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        details->addRow(KVLocalized(key, label), value);
        return value;
    };
    mFileNameField = detail("mFileNameField", "KVScanner.detailName", "Name:");
    mFileSizeField = detail("mFileSizeField", "KVScanner.detailSize", "Size:");
    mDescriptionField = detail("mDescriptionField", "KVScanner.detailType", "Type:");
    mLocationField = detail("mLocationField", "KVScanner.detailLocation", "Location:");
    mCreatedTimeField = detail("mCreatedTimeField", "KVScanner.detailCreated", "Created:");
    mModifiedTimeField = detail("mModifiedTimeField", "KVScanner.detailModified", "Modified:");
    mRecoverableField = detail("mRecoverableField", "KVScanner.detailRecoverable", "Recoverable:");
    mInformationTab->addTab(imagePage, KVLocalized("KVScanner.previewTab", "Preview"));
    mInformationTab->addTab(mAsciiTextField, KVLocalized("KVScanner.textTab", "Text"));
    mInformationTab->addTab(detailsPage, KVLocalized("KVScanner.detailsTab", "Details"));

    mSplitView->addWidget(mTreeOrListTabView);
    mSplitView->addWidget(mInformationTab);
    mSplitView->setStretchFactor(0, 0);
    mSplitView->setStretchFactor(1, 1);
    mSplitView->setSizes({300, 400});
    outer->addWidget(mSplitView, 1);

    auto* buttons = new QHBoxLayout;
    mSelectAllButton = new QCheckBox(KVLocalized("KVScanner.selectAll", "Select All"));
    mSelectAllButton->setObjectName(QStringLiteral("mSelectAllButton"));
    mHomeButton = KVNamedButton(KVLocalized("KVScanner.home", "Home"), "mHomeButton");
    mBackButton = KVNamedButton(KVLocalized("KVScanner.back", "Back"), "mBackButton");
    mSearchButton = KVNamedButton(KVLocalized("KVScanner.search", "Search"), "mSearchButton");
    mBrowseButton = KVNamedButton(KVLocalized("KVScanner.browse", "Browse"), "mBrowseButton");
    mSaveButton = KVNamedButton(KVLocalized("KVScanner.save", "Save"), "mSaveButton");
    buttons->addWidget(mSelectAllButton);
    buttons->addStretch(1);
    buttons->addWidget(mHomeButton);
    buttons->addWidget(mBackButton);
    buttons->addWidget(mSearchButton);
    buttons->addWidget(mBrowseButton);
    buttons->addWidget(mSaveButton);
    outer->addLayout(buttons);

    // The image shown for no preview.
    QImage notAvailable;
    KVPreviewWorker::LoadBoundedImage(QString::fromStdString(kvplatform::PathForResource("NotAvailable.tif")),
                                      notAvailable);
    // A null image means that the resource was missing, unreadable or beyond the decoder's bounds;
    // the drawn picture then takes its place, so m_notAvailable is always usable.
    m_notAvailable = notAvailable.isNull() ? DrawNotAvailable() : QPixmap::fromImage(notAvailable);

    // The models pass a click on a check box to the page, which may refuse it by answering false,
    // as it does while a scan or save runs.
    m_listModel->setCheckHandler([this](size_t row, bool on) { return listCheck(row, on); });
    m_treeModel->setCheckHandler([this](ResultTreeNode* node, bool on) { return treeCheck(node, on); });
    connect(m_listModel, &QAbstractItemModel::modelReset, this, &KVScanner::listRowsReloaded);
    // Both views keep a current row of their own, and a change in the hidden one must not replace
    // the preview of the one in front.
    connect(mListView->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (listInFront()) previewFollowFront();
    });
    connect(mTreeView->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        if (!listInFront()) previewFollowFront();
    });
    connect(mTreeOrListTabView, &QTabWidget::currentChanged, this, &KVScanner::frontChanged);
    connect(mPauseButton, &QPushButton::clicked, this, &KVScanner::pauseOrResumeScan);
    connect(mStopButton, &QPushButton::clicked, this, &KVScanner::performStopScan);
    connect(mStopSaveBttn, &QPushButton::clicked, this, &KVScanner::performStopSave);
    connect(mSaveButton, &QPushButton::clicked, this, &KVScanner::performSave);
    connect(mBrowseButton, &QPushButton::clicked, this, &KVScanner::performBrowse);
    // Connected to clicked, not toggled: the page often calls setChecked itself to mirror a view's
    // state, and with toggled that would check or uncheck every file.
    connect(mSelectAllButton, &QCheckBox::clicked, this, [this](bool on) { selectAllRecoverdFiles(on); });
    connect(mHomeButton, &QPushButton::clicked, this, [this] {
        // Whichever page comes next may use the engine, so a preview copy still running is allowed
        // to finish before this page asks to be left.
        m_preview->waitIdle();
        emit homeRequested();
    });
    connect(mBackButton, &QPushButton::clicked, this, [this] {
        m_preview->waitIdle();
        emit backRequested();
    });
    connect(mSearchButton, &QPushButton::clicked, this, [this] {
        m_preview->waitIdle();
        emit searchRequested();
    });
}

// The scan and save workers write to the model fields, not to widgets. These connections carry
// each change to its label, and a save reuses the same fields for its own counts.
void KVScanner::connectProgress() {
    KVBindProgressBar(&m_indicator, mProgressIndicator, kBarSteps);
    mProgressIndicator->setRange(0, kBarSteps);  // not busy before the first scan
    connect(&m_foundCount, &KVTextField::textChanged, mFileFoundField, &QLabel::setText);
    connect(&m_position, &KVTextField::textChanged, mBootSectorField, &QLabel::setText);
    connect(&m_item, &KVTextField::textChanged, mFileFound, &QLabel::setText);
    connect(&m_timeLeft, &KVTextField::textChanged, mTimeLeftField, &QLabel::setText);
}

// ---- Helpers --------------------------------------------------------------------------------

bool KVScanner::idle() const { return KVAppState::applicationStatus() == AppStatusIdle; }
bool KVScanner::listInFront() const { return mTreeOrListTabView->currentIndex() == 0; }

// Sum of the checked files' sizes in the view in front. performSave compares this total with the
// free space, and a total other than zero is what enables the Save button.
uint64_t KVScanner::selectedTotalOfFront() const {
    return listInFront() ? mTableSavingArray.total() : mTreeSavingArray.total();
}

void KVScanner::enableOrDisableSave() { mSaveButton->setEnabled(selectedTotalOfFront() != 0); }

void KVScanner::enableControls(bool on) {
    mHomeButton->setEnabled(on);
    mBackButton->setEnabled(on);
}

// Adds the controls that need results to Home and Back. Save is left out on purpose of both
// helpers, since it depends on the selection and is set by enableOrDisableSave.
void KVScanner::enableControlsForSave(bool on) {
    enableControls(on);
    mBrowseButton->setEnabled(on);
    mSelectAllButton->setEnabled(on);
    mSearchButton->setEnabled(on);
}

void KVScanner::pathAlertPanelWithString(const QString& title, const QString& message) {
    // An installed sheet handler takes the message in place of the message box.
    if (m_sheet) {
        m_sheet(this, title, message);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok, window());
    box->setInformativeText(message);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open returns at once, unlike exec. This matters at the end of a scan or save, when the
    // worker is blocked until the main-thread call that shows this sheet returns. The box deletes
    // itself when closed.
    box->open();
}

// Call it only once a worker has handed over its end: a worker still waiting for the main thread
// could not finish while the main thread waits here. A thread that was never started, or is
// already joined, is skipped.
void KVScanner::joinWorkers() {
    if (m_scanThread.joinable()) m_scanThread.join();
    if (m_saveThread.joinable()) m_saveThread.join();
}

// Empties the handler's list and the page's list, both selections and both models together, so
// that no index of one outlives the entries of another.
void KVScanner::clearResults() {
    m_handler->RefillRecoveredList(0, nullptr);
    m_entries = std::make_shared<RecoveredList>();
    mTableSavingArray.reset({});
    mTreeSavingArray.reset({});
    // The model holds a plain pointer into the tree that m_TreeArray owns, so it must let go of
    // the root before the tree is destroyed.
    m_treeModel->setRoot(nullptr);
    m_TreeArray.reset();
    m_listModel->setEntries(m_entries, &mTableSavingArray);
}

// ---- Entering the page -----------------------------------------------------------------------

void KVScanner::switchIn(bool forward) {
    // Coming back from the search page keeps the results, checks and preview as they were. Only
    // when the device was lost in the meantime are they cleared, leaving Home and Back as the ways
    // on; the cleared selection then also keeps Save disabled.
    if (!forward) {
        if (KVAppState::applicationStatus() == AppStatusDeviceLost) {
            enableControls(true);
            mBrowseButton->setEnabled(false);
            mSelectAllButton->setChecked(false);
            mSelectAllButton->setEnabled(false);
            mSearchButton->setEnabled(false);
            mSaveButton->setEnabled(false);
            clearResults();
            showEmptyPreview();
        }
        enableOrDisableSave();
        return;
    }

    // Waiting comes first, so that no copy uses the engine beside the new scan; cancel then makes
    // stale a result that is already posted but not yet delivered.
    m_preview->waitIdle();
    m_preview->cancel();
    // A std::thread that is still joinable must not be assigned to, as that ends the program. The
    // last scan's thread is therefore joined before m_scanThread gets a new one.
    joinWorkers();
    mbSaveInProgress = true;
    mInformationTab->setCurrentIndex(0);
    resetPreview(QStringLiteral("Not Available."));

    for (KVTextField* field : {&m_position, &m_item, &m_timeLeft, &m_foundCount}) field->setText(QStringLiteral(" "));
    mTimeLeftField->setHidden(false);
    mSelectAllList = mSelectAllTree = false;
    mTimeLeftOrFailedField->setText(QStringLiteral("Time Left:"));
    mPauseButton->setText(QStringLiteral("Pause"));
    mPauseButton->setProperty("tag", 0);

    // The same rows show different things for each kind of scan. A normal scan shows only the
    // directory, so the second row and the time left are hidden; a quick scan shows cluster and
    // directory; the others show the sector and what was found. Rows hidden for one kind are shown
    // again for the next, since the page is reused.
    const int type = m_handler->typeOfScan();
    switch (type) {
    case ScanTypeNormal:
        mScannigOrClusterField->setText(QStringLiteral("Scanning in Directory:"));
        mFoundOrScanField->setHidden(true);
        mFileFound->setHidden(true);
        mTimeLeftOrFailedField->setHidden(true);
        break;
    case ScanTypeQuick:
        mScannigOrClusterField->setText(QStringLiteral("Scan Cluster No:"));
        mFoundOrScanField->setText(QStringLiteral("Scanning in Directory:"));
        mFoundOrScanField->setHidden(false);
        mFileFound->setHidden(false);
        mTimeLeftOrFailedField->setHidden(false);
        break;
    default:
        mScannigOrClusterField->setText(QStringLiteral("Scan Sector No:"));
        mFoundOrScanField->setText(QStringLiteral("Found:"));
        mFoundOrScanField->setHidden(false);
        mFileFound->setHidden(false);
        mTimeLeftOrFailedField->setHidden(false);
        break;
    }
    mDriveTypeField->setText(QString::fromStdString(m_handler->driveType()));
    m_foundCount.setText(QStringLiteral("0"));

    mSaveButton->setEnabled(false);
    mBrowseButton->setEnabled(false);
    mSelectAllButton->setEnabled(false);
    mSearchButton->setEnabled(false);
    mSelectAllButton->setChecked(false);

    // Done before the device test, so a refused scan also leaves an empty page and not the results
    // of an earlier one.
    clearResults();
    mTreeOrListTabView->setCurrentIndex(0);

    const std::string volume = m_handler->selectedVoumePath();
    // With no device the status is left alone and no thread starts; the user gets the sheet and
    // can go Home or Back.
    if (!KVSelectedDeviceAvailable(m_handler)) {
        mStopButton->setHidden(true);
        mPauseButton->setHidden(true);
        mProgressIndicator->setHidden(true);
        pathAlertPanelWithString(KVDeviceNotFoundTitle(), KVDeviceNotFoundMessage());
        enableControls(true);
    } else {
        enableControls(false);
        // Set before the worker starts: from here idle() is false, and updateControls makes it
        // idle again unless the device was lost.
        KVAppState::setApplicationStatusTo(AppStatusScanning);
        mStopButton->setHidden(false);
        mPauseButton->setHidden(false);
        // An empty model range would show the bar as busy, so the widget's own range is set after
        // it, and the bar starts empty until the scan reports its range.
        if (mProgressIndicator->isHidden()) m_indicator.setRange(0.0);
        mProgressIndicator->setRange(0, kBarSteps);
        mProgressIndicator->setValue(0);
        mProgressIndicator->setHidden(false);
        // A physical scan covers a whole drive, so its tree is named after the drive model; the
        // others use the volume path. The name is copied into the thread, which must not read the
        // handler's selection later.
        const std::string rootName = type == ScanTypePhysical ? m_handler->selectedDriveModel() : volume;
        m_scanRunning = true;
        m_scanThread = std::thread([this, rootName] { performScanThread(rootName); });
    }
    // The selections were cleared above, so this leaves Save disabled until files are found.
    enableOrDisableSave();
}

bool KVScanner::switchOut(bool) {
    m_preview->waitIdle();
    return true;
}

// ---- The scan ----------------------------------------------------------------------------------

void KVScanner::performScanThread(std::string rootName) {
    // Runs on the scan thread and blocks until the scan completes, is stopped or fails. The result
    // tree is also built here, since a long list of paths would otherwise freeze the window.
    const int result = m_handler->performScan(&m_indicator, &m_foundCount, &m_position, &m_item, &m_timeLeft);
    const RecoveredListPtr list = m_handler->recoveredArray();
    std::vector<std::string> paths;
    paths.reserve(list->size());
    for (const RecoveredEntryPtr& entry : *list) paths.push_back(entry->displayPath);
    std::unique_ptr<ResultTreeNode> tree = BuildResultTree(rootName, paths);
    // Ended as the controls come back, on the main thread (what they start
    // next must not find this scan running); and again after, for a hand-over
    // dropped unrun at the end of the application.
    kvplatform::RunOnMainThreadWaiting([this, &tree, result] {
        m_scanRunning = false;
        updateControls(std::move(tree), result);
    });
    m_scanRunning = false;
}

// Puts the scan's results on the page, on the main thread. The status is settled first because the
// model reset and the row selection below call slots that do nothing unless it is idle.
void KVScanner::updateControls(std::unique_ptr<ResultTreeNode> tree, int result) {
    const bool lost = KVAppState::applicationStatus() == AppStatusDeviceLost;
    if (lost)
        m_handler->setTheSelectedVolume(std::string());
    else
        KVAppState::setApplicationStatusTo(AppStatusIdle);

    m_entries = m_handler->recoveredArray();
    // Sizes stand in the order of the entries, so one index addresses an entry, its list row and
    // its place in either selection. Each selection gets its own copy and its own checks.
    std::vector<uint32_t> sizes;
    sizes.reserve(m_entries->size());
    for (const RecoveredEntryPtr& entry : *m_entries) sizes.push_back(entry->size);
    mTableSavingArray.reset(sizes);
    mTreeSavingArray.reset(std::move(sizes));
    m_TreeArray = std::move(tree);

    mListView->setFocus();
    m_treeModel->setRoot(m_TreeArray.get());
    // The reset this causes runs listRowsReloaded, which enables Browse, Select All and Search if
    // files were found and the device is still there.
    m_listModel->setEntries(m_entries, &mTableSavingArray);
    // Making the first row current also starts its preview through currentRowChanged.
    if (!m_entries->empty()) mListView->selectRow(0);
    mTreeView->expand(m_treeModel->index(0, 0));

    enableControls(true);
    mStopButton->setHidden(true);
    mPauseButton->setHidden(true);
    mTimeLeftField->setHidden(true);
    for (KVTextField* field : {&m_item, &m_position, &m_timeLeft}) field->setText(QStringLiteral(" "));
    mProgressIndicator->setHidden(true);

    const QString count = QString::asprintf("%d file(s) found.", int(m_entries->size()));
    // A lost device is tested before the read failure, so a scan that ended with both is reported
    // as a disconnection.
    if (lost) {
        pathAlertPanelWithString(QStringLiteral("Device Disconnected."), count);
    } else if (KVScanEndedByReadFailure(result)) {
        // The files found before the failure stay listed and can be saved.
        const int type = m_handler->typeOfScan();
        // Stays empty for scan types that have no position to name. A sector scan that ended at
        // 2048 gives " at sector 2048"; for a quick scan the same counter is reported as a
        // cluster.
        QString where;
        if (type == ScanTypeSector || type == ScanTypePhysical)
            where = QString::asprintf(" at sector %d", m_handler->currentSector());
        else if (type == ScanTypeQuick)
            where = QString::asprintf(" at cluster %d", m_handler->currentSector());
        pathAlertPanelWithString(QStringLiteral("Read Error"),
                                 QStringLiteral("The medium could not be read%1; the scan ended there. %2")
                                     .arg(where, count));
    } else {
        pathAlertPanelWithString(QStringLiteral("Scan Completed"), count);
    }
    // A device that has gone cannot be read for a save.
    if (!m_entries->empty() && !lost) mSaveButton->setEnabled(mTableSavingArray.total() != 0);
    emit scanEnded();
}

// Button text, tag and handler change together: a press at tag 0 sets it to 1, shows Resume and
// passes 1 to the handler, and the next press undoes all three.
void KVScanner::pauseOrResumeScan() {
    if (mPauseButton->property("tag").toInt() == 0) {
        mPauseButton->setProperty("tag", 1);
        mPauseButton->setText(QStringLiteral("Resume"));
        m_handler->pauseOrResumeOnValue(1);
    } else {
        mPauseButton->setProperty("tag", 0);
        mPauseButton->setText(QStringLiteral("Pause"));
        m_handler->pauseOrResumeOnValue(0);
    }
}

void KVScanner::performStopScan() {
    if (mPauseButton->property("tag").toInt() == 1) {
        mPauseButton->setProperty("tag", 0);
        mPauseButton->setText(QStringLiteral("Pause"));
    }
    // This only asks the scan to end. Files found so far are still delivered: the worker returns
    // from performScan and updateControls fills the page and enables the controls.
    m_handler->stopScan();
    mStopButton->setHidden(true);
    mPauseButton->setHidden(true);
    mProgressIndicator->setHidden(true);
}

// ---- Views and checks ------------------------------------------------------------------------

void KVScanner::listRowsReloaded() {
    // Runs on each reset of the list model, including the one from clearResults, where the empty
    // list must not enable anything. While scanning or after a lost device the status is not idle
    // and the buttons stay as they are.
    if (m_entries->empty() || !idle()) return;
    mBrowseButton->setEnabled(true);
    mSelectAllButton->setEnabled(true);
    mSearchButton->setEnabled(true);
    mSaveButton->setEnabled(mTableSavingArray.total() != 0);
}

// Answers whether the check was accepted. The entry's own mark, the selection and the Select All
// state are updated together, since the list shows the first, a save reads the second and the
// check box mirrors the third.
bool KVScanner::listCheck(size_t row, bool on) {
    if (!idle() || row >= m_entries->size()) return false;
    (*m_entries)[row]->checked = on;
    mSelectAllList = SetListCheck(mTableSavingArray, mSelectAllList, row, on);
    if (listInFront()) mSelectAllButton->setChecked(mSelectAllList);
    m_listModel->checkChanged(row);
    mSaveButton->setEnabled(mTableSavingArray.total() != 0);
    return true;
}

bool KVScanner::treeCheck(ResultTreeNode* node, bool on) {
    if (!idle() || !node) return false;
    // A directory node stands for the files below it, so one click may change many entries. Only
    // the tree's selection is touched; the list keeps its own checks.
    mSelectAllTree = SetTreeCheck(mTreeSavingArray, mSelectAllTree, *node, on);
    if (!listInFront()) mSelectAllButton->setChecked(mSelectAllTree);
    m_treeModel->checksChanged(node);
    mSaveButton->setEnabled(mTreeSavingArray.total() != 0);
    return true;
}

// Works on the view in front only: with 10 files checked in the list, Select All in the tree
// leaves those 10 as they are. The flag is remembered per view, so frontChanged can restore the
// check box.
void KVScanner::selectAllRecoverdFiles(bool on) {
    if (!idle()) return;
    if (listInFront()) {
        mSelectAllList = on;
        SelectAllList(mTableSavingArray, on);
        for (const RecoveredEntryPtr& entry : *m_entries) entry->checked = on;
        m_listModel->checksChanged();
        mSaveButton->setEnabled(mTableSavingArray.total() != 0);
    } else {
        mSelectAllTree = on;
        if (m_TreeArray) {
            SelectAllTree(mTreeSavingArray, *m_TreeArray, on);
            m_treeModel->checksChanged(m_TreeArray.get());
        }
        mSaveButton->setEnabled(mTreeSavingArray.total() != 0);
    }
    mSelectAllButton->setChecked(on);
}

void KVScanner::frontChanged(int) {
    // The total to judge by changes with the tab. During a scan or save the button is left alone,
    // as switching tabs must not bring Save back.
    if (idle()) enableOrDisableSave();
    if (m_entries->empty()) return;
    mSelectAllButton->setChecked(listInFront() ? mSelectAllList : mSelectAllTree);
    previewFollowFront();
}

// ---- Preview -----------------------------------------------------------------------------------

void KVScanner::resetPreview(const QString& caption) {
    // Cancelling first keeps a result still on its way from filling the fields that are blanked
    // here. Forgetting m_previewEntry has the same aim, as previewReady compares against it.
    m_preview->cancel();
    m_previewEntry.reset();
    mImagePreview->setPixmap(m_notAvailable);
    mImageNameField->setText(caption);
    mAsciiTextField->setPlainText(QString::fromLatin1(kNA));
    for (QLabel* field : {mFileNameField, mFileSizeField, mDescriptionField, mLocationField, mCreatedTimeField,
                          mModifiedTimeField, mRecoverableField}) {
        field->setText(QString::fromLatin1(kNA));
        field->setToolTip(QString());
    }
}

void KVScanner::showEmptyPreview() { resetPreview(QString::fromLatin1(kNA)); }

void KVScanner::previewFollowFront() {
    if (!idle()) return;
    RecoveredEntryPtr entry;
    // The list row is directly the entry's index. Tree file nodes count from 1, so node index 1 is
    // entry 0; a directory or no current node leaves the entry null, which shows the empty
    // preview.
    if (listInFront()) {
        const QModelIndex current = mListView->selectionModel()->currentIndex();
        if (current.isValid() && size_t(current.row()) < m_entries->size()) entry = (*m_entries)[size_t(current.row())];
    } else {
        ResultTreeNode* node = m_treeModel->nodeAt(mTreeView->selectionModel()->currentIndex());
        if (node && !node->isDirectory() && size_t(node->index() - 1) < m_entries->size())
            entry = (*m_entries)[size_t(node->index() - 1)];
    }
    displayInformationForFileObject(entry);
}

void KVScanner::displayInformationForFileObject(const RecoveredEntryPtr& entry) {
    if (!entry) {
        showEmptyPreview();
        return;
    }
    // Must come before m_previewEntry is set, because the reset clears it and also cancels the
    // preview of the file shown before.
    resetPreview(QString());
    m_previewEntry = entry;
    const std::string& path = entry->displayPath;
    const size_t slash = path.rfind('/');
    // The caption is the part after the last slash: "Photos/2020/a.jpg" gives "a.jpg", and a path
    // without a slash is used whole.
    const QString caption = QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
    mImageNameField->setText(caption);
    mImageNameField->setToolTip(caption);

    const int type = m_handler->typeOfScan();
    // These details come from the scan's record alone, so they appear at once, without waiting for
    // the copy. The scan type is passed along because it decides how the record is read.
    const KVPreviewDetails d = KVPreviewDetailsForRecord(type, KVReadRecord(entry->record, type),
                                                         m_handler->selectedVoumePath(),
                                                         m_handler->selectedDriveModel(), ByteFormat);
    const struct {
        QLabel* field;
        const std::string& text;
    } fields[] = {{mFileNameField, d.name},        {mFileSizeField, d.size},       {mDescriptionField, d.type},
                  {mLocationField, d.location},    {mCreatedTimeField, d.created}, {mModifiedTimeField, d.modified},
                  {mRecoverableField, d.recoverable}};
    for (const auto& f : fields) {
        f.field->setText(QString::fromStdString(f.text));
        f.field->setToolTip(QString::fromStdString(f.text));
    }
    // Returns immediately; the picture and text follow through previewReady. Moving quickly
    // through the rows replaces a waiting request, so not every row passed gets copied.
    m_preview->request(entry);
}

void KVScanner::previewReady(const KVPreviewResult& result) {
    // The worker has already dropped results of older requests. This also drops one that arrives
    // after a scan or save began, or whose entry is no longer the one shown.
    if (!idle() || result.entry != m_previewEntry) return;
    if (result.shownAsImage) {
        const QPixmap image = QPixmap::fromImage(result.image);
        // Images are only ever scaled down, keeping their proportions: 800 by 600 in a label of
        // 400 by 240 becomes 320 by 240, while a smaller one is shown as it is. The minimum covers
        // a label that has not been laid out yet.
        const QSize room = mImagePreview->size().expandedTo(QSize(160, 120));
        mImagePreview->setPixmap(image.width() > room.width() || image.height() > room.height()
                                     ? image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                     : image);
    }
    mAsciiTextField->setPlainText(result.hasText ? result.text : QString::fromLatin1(kNA));
    // Replaces the value taken from the record: only an image that really decoded is shown as
    // fully recoverable, and any other file gets NA.
    mRecoverableField->setText(result.shownAsImage ? QStringLiteral("100%") : QString::fromLatin1(kNA));
}

// ---- Saving -----------------------------------------------------------------------------------

void KVScanner::performSave() {
    if (!idle()) return;
    // The preview copy and the save use the same handler, so the copy must end before the save
    // begins.
    m_preview->waitIdle();
    // Refused before any label or status changes, so the page is left as it was once the sheet has
    // been shown.
    if (!KVSaveFitsOrSay(m_handler, selectedTotalOfFront(),
                         [this](const QString& t, const QString& m) { pathAlertPanelWithString(t, m); }))
        return;
    const ResultSelection& selection = listInFront() ? mTableSavingArray : mTreeSavingArray;
    if (selection.count() == 0) return;

    // The scan's rows are reused for the save: the position row shows the target folder, m_item
    // the failed count and m_timeLeft the completed count. switchIn sets the labels back for the
    // next scan.
    mFoundOrScanField->setText(QStringLiteral("Failed Save:"));
    mScannigOrClusterField->setText(QStringLiteral("Saving  Location:"));
    const std::string base = m_handler->savingLocationPath();
    m_position.setText(QString::fromStdString(base));
    mBootSectorField->setToolTip(QString::fromStdString(base));
    mTimeLeftOrFailedField->setText(QStringLiteral("Completed Save:"));
    for (QWidget* w : {static_cast<QWidget*>(mFileFound), static_cast<QWidget*>(mTimeLeftField),
                       static_cast<QWidget*>(mFoundOrScanField), static_cast<QWidget*>(mTimeLeftOrFailedField)})
        w->setHidden(false);
    m_item.setText(QStringLiteral("0"));
    m_timeLeft.setText(QStringLiteral("0"));

    // From here idle() is false, so checks cannot change, no preview starts and a second save is
    // refused until the end of this one.
    KVAppState::setApplicationStatusTo(AppStatusSaving);
    mSaveButton->setEnabled(false);
    mProgressIndicator->setHidden(false);
    mStopSaveBttn->setHidden(false);
    enableControlsForSave(false);

    // The checked entries are gathered now, in the selection's order, and copied into the thread.
    // The shared pointers keep the entries alive for the whole save, whatever happens to the
    // page's list.
    mSavingArray.clear();
    for (size_t i : selection.entries()) mSavingArray.push_back((*m_entries)[i]);
    joinWorkers();
    // A Stop Save pressed as the last save ended (its end still on its way
    // here) is for that save, not this one.
    mbSaveInProgress = true;
    m_saveRunning = true;
    m_saveThread = std::thread([this, base, entries = mSavingArray] { performSaveInThread(base, entries); });
}

void KVScanner::performSaveInThread(std::string base, std::vector<RecoveredEntryPtr> entries) {
    KVSaveJobHooks hooks = KVDataHandlerSaveHooks(m_handler, entries);
    const double n = double(entries.size());
    // The job reports 0 first, which sets the range to the number of files; later values move the
    // bar. With 40 files, a value of 10 fills a quarter of it.
    hooks.progress = [this, n](size_t value) {
        if (value == 0)
            m_indicator.setRange(n);
        else
            m_indicator.setDoubleValue(double(value));
    };
    // The counts are posted, not waited for: each field keeps its newest count
    // and the end of the save shows the final ones. A waiting hand-over per
    // file would cost a main-thread round trip for every file saved.
    hooks.savedCount = [this](int saved) { m_timeLeft.postText(std::to_string(saved)); };
    hooks.failedCount = [this](int failed) { m_item.postText(std::to_string(failed)); };
    KVSaveJobOptions options;
    options.holdMarker = true;
    // The stop flag is handed to the job along with the hooks; performStopSave clears it from the
    // main thread while the job runs.
    const KVSaveJobResult result = KVRunSaveJob(base, entries.size(), mbSaveInProgress, hooks, options);
    kvplatform::RunOnMainThreadWaiting([this, &result] {
        m_saveRunning = false;  // ended as the controls come back, as for the scan
        // The final counts, whatever posted update is still on its way.
        m_timeLeft.setText(QString::number(result.saved));
        m_item.setText(QString::number(result.failed));
        hideprogress(result);
    });
    // Repeated for the case where the hand-over was dropped unrun; the destructor's loop would
    // otherwise wait for ever.
    m_saveRunning = false;
}

// The order matters: the controls are first enabled as after any save, and only then does
// KVEndSaveAndSay tell whether the device was lost, in which case those that need the device are
// disabled again. Browse stays enabled, since the files already saved can still be looked at.
void KVScanner::hideprogress(const KVSaveJobResult& result) {
    enableControlsForSave(true);
    mStopSaveBttn->setHidden(true);
    mProgressIndicator->setHidden(true);
    enableOrDisableSave();
    if (KVEndSaveAndSay(m_handler, result,
                        [this](const QString& t, const QString& m) { pathAlertPanelWithString(t, m); })) {
        mSaveButton->setEnabled(false);
        mSelectAllButton->setEnabled(false);
        mSearchButton->setEnabled(false);
    }
    // Sent after every save, also a stopped or incomplete one, with the number of files that were
    // saved.
    emit saveEnded(result.saved);
}

// Only clears the flag. The controls change when the worker has ended and hideprogress runs.
void KVScanner::performStopSave() { mbSaveInProgress = false; }

void KVScanner::performBrowse() {
    const std::string folder = m_handler->savingLocationPath();
    // Opening the folder is left to the installed handler; without one the button does nothing.
    if (m_browse) m_browse(folder);
}
