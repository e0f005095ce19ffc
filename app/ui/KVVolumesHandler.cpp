#include "KVVolumesHandler.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "KVControls.h"
#include "KVController.h"
#include "KVMountWatcher.h"
#include "KVPageShared.h"
#include "KVScanController.h"
#include "KVWizardPage.h"

namespace {

// The icon the desktop gives a path, or none (a path that does not exist).
QIcon WorkspaceIcon(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (path.empty() || !info.exists()) return QIcon();
    // Built on first use and kept, so the many icon requests of a repaint share one provider.
    static QFileIconProvider provider;
    return provider.icon(info);
}

// An icon object can be non-null and still have nothing to draw. One that lists sizes is accepted;
// one that lists none is tried by rendering 16 by 16 pixels, since scalable icons may report no
// sizes. Only then does the bundled drive icon step in, loaded once.
QIcon IconOrHardDrive(const QIcon& icon) {
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
    if (!icon.isNull() && !icon.pixmap(16, 16).isNull()) return icon;
    static const QIcon hardDrive = KVBundleIcon(QStringLiteral("HardDrive.tiff"));
    return hardDrive;
}

QString Name(const std::string& pathOrName) {
    return QString::fromStdString(kvrules::LastPathComponent(pathOrName));
}

// A volume's tool tip: its mount path, and why it cannot be chosen.
QString VolumeToolTip(const std::string& mountPath, const std::string& unavailable) {
    QString tip = QString::fromStdString(mountPath);
    if (!unavailable.empty()) tip += QStringLiteral("\n") + QString::fromStdString(unavailable);
    return tip;
}

}  // namespace

// The simple view's table: the icon column and the name column "volume".
class KVVolumeTableModel : public QAbstractTableModel {
public:
    explicit KVVolumeTableModel(const std::vector<KVVolumeRow>* rows, QObject* parent)
        : QAbstractTableModel(parent), mRows(rows) {}
    void reload() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(mRows->size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == 0 ? QString() : QStringLiteral("Volume");
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(mRows->size())) return {};
        const KVVolumeRow& row = (*mRows)[static_cast<size_t>(index.row())];
        if (index.column() == 0) {
            if (role == Qt::DecorationRole) return IconOrHardDrive(WorkspaceIcon(row.mountPath));
            return {};
        }
        const std::string unavailable = kvrules::UnavailableReason(row);
        switch (role) {
        case Qt::DisplayRole: return Name(row.mountPath);
        case Qt::ToolTipRole: return VolumeToolTip(row.mountPath, unavailable);
        case Qt::ForegroundRole:
            return kvrules::IsFATName(row.fileSystemName) && unavailable.empty()
                       ? QColor(Qt::black)
                       : QApplication::palette().color(QPalette::Dark);
        default: return {};
        }
    }

private:
    const std::vector<KVVolumeRow>* mRows;
};

// The advanced view's outline over the KVDriveNode tree: the icon column
// "image" and the name column; the root is not shown.
class KVDriveTreeModel : public QAbstractItemModel {
public:
    KVDriveTreeModel(const std::vector<KVVolumeRow>* volumes, QObject* parent)
        : QAbstractItemModel(parent), mVolumes(volumes) {}
    void setRoot(const KVDriveNode* root) {
        beginResetModel();
        mRoot = root;
        endResetModel();
    }
    const KVDriveNode* node(const QModelIndex& index) const {
        return index.isValid() ? static_cast<const KVDriveNode*>(index.internalPointer()) : mRoot;
    }
    QModelIndex indexOf(const KVDriveNode* n) const {
        if (!n || n == mRoot) return {};
        return createIndex(n->row(), 0, const_cast<KVDriveNode*>(n));
    }
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        const KVDriveNode* p = node(parent);
        if (!p) return {};
        KVDriveNode* child = p->childAtIndex(row);
        return child ? createIndex(row, column, child) : QModelIndex();
    }
    QModelIndex parent(const QModelIndex& index) const override {
        const KVDriveNode* n = node(index);
        if (!index.isValid() || !n || !n->parent() || n->parent() == mRoot) return {};
        return createIndex(n->parent()->row(), 0, n->parent());
    }
    int rowCount(const QModelIndex& parent) const override {
        if (parent.column() > 0) return 0;
        const KVDriveNode* p = node(parent);
        return p ? p->childrenCount() : 0;
    }
    int columnCount(const QModelIndex&) const override { return 2; }
    bool hasChildren(const QModelIndex& parent) const override {
        const KVDriveNode* p = node(parent);
        return p && (!parent.isValid() ? p->childrenCount() > 0 : p->expandable());
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return section == 0 ? QString() : QStringLiteral("Volumes and drives");
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const KVDriveNode* n = index.isValid() ? node(index) : nullptr;
        if (!n) return {};
        if (index.column() == 0) {
            if (role != Qt::DecorationRole) return {};
            if (n->expandable() || n->itemType() == KVDriveNode::PhysicalDrive) return IconOrHardDrive(QIcon());
            return IconOrHardDrive(WorkspaceIcon(n->itemName()));
        }
        std::string unavailable;
        const int i = n->itemDataIndex();
        if (n->itemType() == KVDriveNode::LogicalVolume && i >= 0 && i < static_cast<int>(mVolumes->size()))
            unavailable = kvrules::UnavailableReason((*mVolumes)[static_cast<size_t>(i)]);
        switch (role) {
        case Qt::DisplayRole: return Name(n->itemName());
        case Qt::ToolTipRole: return VolumeToolTip(n->itemName(), unavailable);
        case Qt::ForegroundRole:
            if (!unavailable.empty()) return QApplication::palette().color(QPalette::Dark);
            return {};
        default: return {};
        }
    }

private:
    const std::vector<KVVolumeRow>* mVolumes;
    const KVDriveNode* mRoot = nullptr;
};

KVVolumesHandler::KVVolumesHandler(KVScanController* wizard) : QObject(wizard), mWizard(wizard) {
    mVolumeListView = std::make_unique<KVWizardPage>(
        QStringLiteral("Choose what to scan"),
        QStringLiteral("Select the volume or drive that held the lost files. Files are only read from it."));
    mVolumeListView->setObjectName(QStringLiteral("mVolumeListView"));
    auto* row = new QHBoxLayout;
    mVolumeListView->body()->addLayout(row, 1);

    mToggleTabView = new QTabWidget(mVolumeListView.get());
    mToggleTabView->setObjectName(QStringLiteral("mToggleTabView"));
    mToggleTabView->tabBar()->hide();
    mToggleTabView->setDocumentMode(true);

    mScanVolumeListTable = new QTableView;
    mScanVolumeListTable->setObjectName(QStringLiteral("mScanVolumeListTable"));
    mTableModel = new KVVolumeTableModel(&mVolumeArray, this);
    mScanVolumeListTable->setModel(mTableModel);
    mScanVolumeListTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mScanVolumeListTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mScanVolumeListTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mScanVolumeListTable->setTextElideMode(Qt::ElideMiddle);
    mScanVolumeListTable->verticalHeader()->hide();
    mScanVolumeListTable->setShowGrid(false);
    mScanVolumeListTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    mScanVolumeListTable->horizontalHeader()->resizeSection(0, 32);
    mScanVolumeListTable->horizontalHeader()->setStretchLastSection(true);
    mScanVolumeListTable->setIconSize(QSize(20, 20));
    mToggleTabView->addTab(mScanVolumeListTable, QStringLiteral("Volumes"));

    auto* advanced = new QWidget;
    auto* advLayout = new QVBoxLayout(advanced);
    advLayout->setContentsMargins(0, 0, 0, 0);
    mAdvVolumeListTable = new QTreeView;
    mAdvVolumeListTable->setObjectName(QStringLiteral("mAdvVolumeListTable"));
    mTreeModel = new KVDriveTreeModel(&mVolumeArray, this);
    mAdvVolumeListTable->setModel(mTreeModel);
    mAdvVolumeListTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mAdvVolumeListTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mAdvVolumeListTable->setTextElideMode(Qt::ElideMiddle);
    mAdvVolumeListTable->setIconSize(QSize(20, 20));
    mAdvVolumeListTable->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    mAdvVolumeListTable->header()->resizeSection(0, 64);
    mAdvVolumeListTable->header()->setStretchLastSection(true);
    advLayout->addWidget(mAdvVolumeListTable, 1);
    auto* cells = new QGroupBox(QStringLiteral("Scan type"), advanced);
    auto* cellsLayout = new QHBoxLayout(cells);
    mQuickCell = new QRadioButton(QStringLiteral("Quick scan"), cells);
    mQuickCell->setObjectName(QStringLiteral("mQuickScanCell"));
    mSectorCell = new QRadioButton(QStringLiteral("Sector scan"), cells);
    mSectorCell->setObjectName(QStringLiteral("mSectorScanCell"));
    mQuickOrDeepScanMatrix = new QButtonGroup(this);
    mQuickOrDeepScanMatrix->setObjectName(QStringLiteral("mQuickOrDeepScanMatrix"));
    mQuickOrDeepScanMatrix->addButton(mQuickCell, 1);
    mQuickOrDeepScanMatrix->addButton(mSectorCell, 2);
    mQuickCell->setChecked(true);
    cellsLayout->addWidget(mQuickCell);
    cellsLayout->addWidget(mSectorCell);
    cellsLayout->addStretch(1);
    advLayout->addWidget(cells);
    mToggleTabView->addTab(advanced, QStringLiteral("Advanced"));
    row->addWidget(mToggleTabView, 3);

    auto* details = new QGroupBox(QStringLiteral("Details"), mVolumeListView.get());
    details->setObjectName(QStringLiteral("mDetailsBox"));
    auto* form = new QFormLayout(details);
    form->setLabelAlignment(Qt::AlignRight);
    static const char* const kNames[kvrules::DetailFieldCount] = {
        "mMediaReadyField", "mVolumeNameField", "mDriveTypeField", "mSerialNoField", "mSectorsPerBlockField",
        "mBytesPerBlockField", "mFreeBlocksField", "mAvailableSpaceField", "mCapacityField"};
    static const char* const kLabels[kvrules::DetailFieldCount] = {
        "Status:", "Name:", "Type:", "Serial number:", "Sectors per block:", "Bytes per block:",
        "Free blocks:", "Available space:", "Capacity:"};
    for (int i = 0; i < kvrules::DetailFieldCount; ++i) {
        mDetail[i] = new KVElidedLabel(QStringLiteral("-"), details);
        mDetail[i]->setObjectName(QString::fromLatin1(kNames[i]));
        mDetail[i]->setMinimumWidth(150);
        auto* label = new QLabel(QString::fromLatin1(kLabels[i]), details);
        form->addRow(label, mDetail[i]);
        if (i == kvrules::SectorsPerBlock) mSectorOrCapacityField = label;
        if (i == kvrules::FreeBlocks) mNoOfFreeField = label;
        if (i == kvrules::AvailableSpace) mAvaleSpaceField = label;
        if (i == kvrules::Capacity) mCapacityLabelField = label;
    }
    mSectorOrCapacityField->setObjectName(QStringLiteral("mSectorOrCapacityField"));
    mNoOfFreeField->setObjectName(QStringLiteral("mNoOfFreeField"));
    mAvaleSpaceField->setObjectName(QStringLiteral("mAvaleSpaceField"));
    mCapacityLabelField->setObjectName(QStringLiteral("mCapacityLabelField"));
    row->addWidget(details, 2, Qt::AlignTop);

    QPushButton* home = mVolumeListView->addButton(QStringLiteral("mHomeButton"), QStringLiteral("Home"), false);
    mRefreshButton = mVolumeListView->addButton(QStringLiteral("mRefreshButton"), QStringLiteral("Refresh"), false);
    mNextButton = mVolumeListView->addButton(QStringLiteral("mNextButton"), QStringLiteral("Next"), true);
    mNextButton->setDefault(true);
    mNextButton->setEnabled(false);
    connect(home, &QPushButton::clicked, this, [this] { mWizard->goHome(); });
    // The refresh button ignores the extra clicks of a double click.
    connect(mRefreshButton, &QPushButton::clicked, this, [this] {
        if (mLastRefreshClick.isValid() && mLastRefreshClick.elapsed() < QApplication::doubleClickInterval()) return;
        mLastRefreshClick.start();
        refreshVolumeDetails();
    });
    connect(mNextButton, &QPushButton::clicked, this, [this] { mWizard->goNext(); });
    connect(mScanVolumeListTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KVVolumesHandler::tableViewSelectionDidChange);
    connect(mAdvVolumeListTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &KVVolumesHandler::outlineViewSelectionDidChange);
}

KVVolumesHandler::~KVVolumesHandler() = default;

QWidget* KVVolumesHandler::selfView() { return mVolumeListView.get(); }

// A lister takes the place of the data handler as the source of its list. A volume lister also
// rules out mount watching, so a watch already running is ended here and startObserving refuses a
// new one.
void KVVolumesHandler::setListers(VolumeLister volumes, DriveLister drives) {
    mVolumeLister = std::move(volumes);
    mDriveLister = std::move(drives);
    if (mVolumeLister && mObserving) stopObserving();
}

KVDataHandler* KVVolumesHandler::dataHandler() const {
    return KVPageDataHandler(mDataHandler);
}

// A missing handler, a null list and a lister without an answer all end as an empty list. After
// this call the table and the tree still describe the old rows, so a reload must follow before
// their indexes are used.
void KVVolumesHandler::readVolumes() {
    std::optional<std::vector<KVVolumeRow>> rows;
    if (mVolumeLister) {
        rows = mVolumeLister();
    } else if (KVDataHandler* h = dataHandler()) {
        if (const auto* r = h->getRefreshedVolumeLists()) rows = *r;
    }
    mVolumeArray = rows ? std::move(*rows) : std::vector<KVVolumeRow>();
}

// Works like readVolumes. It is called only for the advanced view, as the table shows no drives.
void KVVolumesHandler::readDrives() {
    std::optional<std::vector<KVDriveRow>> rows;
    if (mDriveLister) {
        rows = mDriveLister();
    } else if (KVDataHandler* h = dataHandler()) {
        if (const auto* r = h->getAllDriveLists()) rows = *r;
    }
    mDriveArray = rows ? std::move(*rows) : std::vector<KVDriveRow>();
}

// Only turns the page over: tag 1 shows the tree, any other tag the table. Nothing is loaded,
// because switchIn and the refresh read the lists for the view then showing.
void KVVolumesHandler::changeViewOnTag(int tag) { mToggleTabView->setCurrentIndex(tag == 1 ? 1 : 0); }

// The watcher is created on first use and reused after that. Qt::UniqueConnection keeps repeated
// starts from running the refresh several times per mount change; it needs a member function as
// the slot, not a lambda.
void KVVolumesHandler::startObserving() {
    if (mObserving || mVolumeLister) return;
    mObserving = true;
    if (!mWatcher) mWatcher = new KVMountWatcher(this);
    connect(mWatcher, &KVMountWatcher::changed, this, &KVVolumesHandler::refreshVolumes, Qt::UniqueConnection);
}

// Cuts only the connection. The watcher object stays for the next startObserving.
void KVVolumesHandler::stopObserving() {
    mObserving = false;
    if (mWatcher) disconnect(mWatcher, &KVMountWatcher::changed, this, &KVVolumesHandler::refreshVolumes);
}

int KVVolumesHandler::selectedTableRow() const {
    const QModelIndexList rows = mScanVolumeListTable->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

const KVDriveNode* KVVolumesHandler::selectedNode() const {
    const QModelIndexList rows = mAdvVolumeListTable->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : mTreeModel->node(rows.first());
}

// Stores what identifies the selection and not its row, since rows shift when a volume comes or
// goes: the mount path for a volume, the BSD name for a drive, the item name otherwise. It has to
// run before the lists are read again, because the row and data index belong to the old vectors.
// Type -1 means that nothing was selected.
void KVVolumesHandler::rememberSelection() {
    mSelectedKey.clear();
    mSelectedType = -1;
    if (mToggleTabView->currentIndex() == 0) {
        const int r = selectedTableRow();
        if (r >= 0 && r < static_cast<int>(mVolumeArray.size())) {
            mSelectedKey = mVolumeArray[static_cast<size_t>(r)].mountPath;
            mSelectedType = KVDriveNode::LogicalVolume;
        }
        return;
    }
    const KVDriveNode* n = selectedNode();
    if (!n) return;
    mSelectedType = n->itemType();
    const int i = n->itemDataIndex();
    if (n->itemType() == KVDriveNode::PhysicalDrive && i >= 0 && i < static_cast<int>(mDriveArray.size()))
        mSelectedKey = mDriveArray[static_cast<size_t>(i)].bsdName;
    else if (n->itemType() == KVDriveNode::LogicalVolume && i >= 0 && i < static_cast<int>(mVolumeArray.size()))
        mSelectedKey = mVolumeArray[static_cast<size_t>(i)].mountPath;
    else
        mSelectedKey = n->itemName();
}

// After a reload the same volume or drive is selected again, silently (no
// rule runs); when it has gone, nothing is selected, and the details and
// Next follow the empty selection.
void KVVolumesHandler::restoreSelection() {
    if (mSelectedType < 0) return;
    if (mToggleTabView->currentIndex() == 0) {
        {
            QSignalBlocker block(mScanVolumeListTable->selectionModel());
            for (size_t r = 0; r < mVolumeArray.size(); ++r)
                if (mVolumeArray[r].mountPath == mSelectedKey) {
                    mScanVolumeListTable->selectRow(static_cast<int>(r));
                    return;
                }
        }
        tableViewSelectionDidChange();
        return;
    }
    const KVDriveNode* found = nullptr;
    for (int g = 0; mRootNode && g < mRootNode->childrenCount() && !found; ++g) {
        const KVDriveNode* group = mRootNode->childAtIndex(g);
        if (mSelectedType == KVDriveNode::Group && group->itemName() == mSelectedKey) found = group;
        for (int c = 0; c < group->childrenCount() && !found; ++c) {
            const KVDriveNode* n = group->childAtIndex(c);
            const int i = n->itemDataIndex();
            if (n->itemType() != mSelectedType) continue;
            if (n->itemType() == KVDriveNode::PhysicalDrive && mDriveArray[static_cast<size_t>(i)].bsdName == mSelectedKey)
                found = n;
            if (n->itemType() == KVDriveNode::LogicalVolume &&
                mVolumeArray[static_cast<size_t>(i)].mountPath == mSelectedKey)
                found = n;
        }
    }
    if (!found) {
        outlineViewSelectionDidChange();
        return;
    }
    QSignalBlocker block(mAdvVolumeListTable->selectionModel());
    const QModelIndex index = mTreeModel->indexOf(found);
    mAdvVolumeListTable->selectionModel()->select(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mAdvVolumeListTable->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

// The reset also clears the view's selection. Blocking the signals keeps that from running the
// selection rule during a reload.
void KVVolumesHandler::reloadTable() {
    QSignalBlocker block(mScanVolumeListTable->selectionModel());
    mTableModel->reload();
}

void KVVolumesHandler::loadOutlineViewItems() {
    {
        QSignalBlocker block(mAdvVolumeListTable->selectionModel());
        // The old root is taken out of the model before the assignment below destroys its nodes;
        // otherwise the view could still follow indexes into freed memory.
        mTreeModel->setRoot(nullptr);
        mRootNode = kvrules::BuildDriveTree(mVolumeArray, mDriveArray);
        mTreeModel->setRoot(mRootNode.get());
    }
    // A model reset forgets which branches were open, so the groups are opened again each time.
    mAdvVolumeListTable->expandAll();
}

// Going forward starts with a fresh choice, coming back restores the former one. For the latter
// the selection is remembered before readVolumes replaces the rows it refers to.
void KVVolumesHandler::switchIn(bool forward) {
    startObserving();
    if (!forward) rememberSelection();
    readVolumes();
    if (mToggleTabView->currentIndex() == 0) {
        mScanVolumeListTable->setFocus();
        reloadTable();
        if (forward) {
            mScanVolumeListTable->clearSelection();
            // Called by hand because the reload has already emptied the selection, and clearing an
            // empty one sends no signal. Without it the details and the Next button would keep
            // their former state.
            tableViewSelectionDidChange();
        }
    } else {
        readDrives();
        mAdvVolumeListTable->setFocus();
        loadOutlineViewItems();
        if (forward) {
            const QModelIndex first = mTreeModel->index(0, 0, QModelIndex());
            mAdvVolumeListTable->selectionModel()->select(
                first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            // Covers the empty tree too: there the first index is invalid, no selection signal
            // comes, and the rule still has to set the details and buttons.
            outlineViewSelectionDidChange();
        }
    }
    if (!forward) restoreSelection();
}

void KVVolumesHandler::refreshVolumes() { refreshVolumeDetails(); }

// Shared by the Refresh button and the mount watcher; the double-click test sits in the button's
// handler, so mount changes are not held back by it.
void KVVolumesHandler::refreshVolumeDetails() {
    rememberSelection();
    readVolumes();
    if (mToggleTabView->currentIndex() == 0) {
        reloadTable();
    } else {
        readDrives();
        loadOutlineViewItems();
    }
    restoreSelection();
}

// When labelsChanged is false the labels and the visibility of the fields stay as the previous
// selection left them, and only the values are replaced.
void KVVolumesHandler::applyDetails(const kvrules::Details& d) {
    for (int i = 0; i < kvrules::DetailFieldCount; ++i) mDetail[i]->setText(QString::fromStdString(d.fields[i]));
    if (!d.labelsChanged) return;
    // Outside the volume form, free blocks, available space and capacity are hidden together with
    // their labels, while the sectors row stays and gets another label text.
    for (QWidget* w : {static_cast<QWidget*>(mDetail[kvrules::FreeBlocks]), static_cast<QWidget*>(mDetail[kvrules::AvailableSpace]),
                       static_cast<QWidget*>(mDetail[kvrules::Capacity]), static_cast<QWidget*>(mNoOfFreeField),
                       static_cast<QWidget*>(mAvaleSpaceField), static_cast<QWidget*>(mCapacityLabelField)})
        w->setVisible(d.volumeForm);
    mSectorOrCapacityField->setText(QString::fromStdString(d.sectorLabel()));
}

void KVVolumesHandler::showVolumesDetail(const KVVolumeRow* row) { applyDetails(kvrules::VolumeDetails(row)); }

void KVVolumesHandler::showDrivesDetail(const KVDriveRow* row) { applyDetails(kvrules::DriveDetails(row)); }

// With no row selected the rule is asked with -1. The sheet for a volume that is not FAT comes
// last, when the details and Next already match the selection.
void KVVolumesHandler::tableViewSelectionDidChange() {
    const kvrules::SimpleAnswer a = kvrules::SimpleSelection(mVolumeArray, selectedTableRow());
    applyDetails(a.details);
    mNextButton->setEnabled(a.nextEnabled);
    if (a.notFAT)
        KVController::showSheet(mVolumeListView.get(), QString::fromStdString(a.sheetTitle),
                                QString::fromStdString(a.sheetMessage));
}

void KVVolumesHandler::outlineViewSelectionDidChange() {
    const kvrules::AdvancedAnswer a = kvrules::AdvancedSelection(mVolumeArray, mDriveArray, selectedNode());
    applyDetails(a.details);
    // Any selectCell other than 1 or 2 leaves the user's scan type alone. The buttons are
    // exclusive, so checking one clears the other.
    if (a.selectCell == 1) mQuickCell->setChecked(true);
    if (a.selectCell == 2) mSectorCell->setChecked(true);
    mQuickCell->setEnabled(a.quickEnabled);
    mSectorCell->setEnabled(a.sectorEnabled);
    mNextButton->setEnabled(a.nextEnabled);
}

// The handover is worked out first and applied only when valid; answering false leaves the data
// handler and the application status untouched.
bool KVVolumesHandler::switchOut(bool /*forward*/) {
    kvrules::Handover h;
    const bool simple = mToggleTabView->currentIndex() == 0;
    if (simple) {
        h = kvrules::SimpleHandover(mVolumeArray, selectedTableRow());
    } else if (const KVDriveNode* n = selectedNode()) {
        // The node gives its type and data index, the button group the scan type: 1 for quick, 2
        // for sector.
        h = kvrules::AdvancedHandover(mVolumeArray, mDriveArray, n->itemType(), n->itemDataIndex(),
                                      mQuickOrDeepScanMatrix->checkedId());
    }
    // The selected row no longer exists (the lists shrank in a refresh):
    // nothing changes and the wizard stays.
    if (!h.valid) return false;
    // Placed after the validity test, so a page that stays open keeps following mount changes.
    stopObserving();
    if (KVDataHandler* handler = dataHandler()) kvrules::ApplyHandover(h, *handler);
    KVController::sharedController()->setApplicationStatusTo(0);
    return true;
}
