/*
 * Two Qt models that hold no check state of their own: data() reads it from the tree's nodes or
 * from the list's selection each time a view asks. A click travels from setData() to the handler,
 * and the views repaint only once a checksChanged() or checkChanged() call announces the result.
 * Tree indexes carry raw node pointers, so the nodes must outlive their use; list indexes carry
 * only a row number, which must mean the same file in the entries and in the selection.
 */
#include "ResultTreeModel.h"

#include <vector>

#include "KVLocalizedStrings.h"

namespace {

// Any state other than on or mixed shows as unchecked.
Qt::CheckState ToCheckState(int state) {
    return state == kCheckOn ? Qt::Checked : state == kCheckMixed ? Qt::PartiallyChecked : Qt::Unchecked;
}

// Both views: rows selectable, the check column's cells checkable.
Qt::ItemFlags RowFlags(const QModelIndex& index, int checkColumn) {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without the tristate flag, Qt's standard delegate toggles between two states only: a click
    // on a mixed box asks for checked.
    if (index.column() == checkColumn) f |= Qt::ItemIsUserCheckable;
    return f;
}

}  // namespace

ResultTreeModel::ResultTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void ResultTreeModel::setRoot(ResultTreeNode* root) {
    // The reset makes views drop their indexes, which hold pointers into the old tree. The new
    // root must stay alive until it is replaced here.
    beginResetModel();
    m_root = root;
    endResetModel();
}

ResultTreeNode* ResultTreeModel::nodeAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<ResultTreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex ResultTreeModel::indexOf(ResultTreeNode* node, int column) const {
    if (!node) return QModelIndex();
    return createIndex(int(node->row()), column, node);
}

QModelIndex ResultTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (!m_root || row < 0 || column < 0 || column > CheckColumn) return QModelIndex();
    // The root is itself a visible row, the only one at the top level, so row 1 there gives an
    // invalid index.
    if (!parent.isValid()) return row == 0 ? createIndex(0, column, m_root) : QModelIndex();
    ResultTreeNode* node = nodeAt(parent);
    if (!node || size_t(row) >= node->childCount()) return QModelIndex();
    return createIndex(row, column, node->child(size_t(row)));
}

QModelIndex ResultTreeModel::parent(const QModelIndex& index) const {
    ResultTreeNode* node = nodeAt(index);
    // The root has no parent node, which an invalid index expresses. Other nodes get their parent
    // in column 0, the column that carries the children.
    if (!node || !node->parent()) return QModelIndex();
    return indexOf(node->parent());
}

int ResultTreeModel::rowCount(const QModelIndex& parent) const {
    if (!m_root) return 0;
    if (!parent.isValid()) return 1;
    // Only column 0 has children; otherwise each folder would show its subtree under the check
    // cell too.
    if (parent.column() != 0) return 0;
    ResultTreeNode* node = nodeAt(parent);
    return node ? int(node->childCount()) : 0;
}

int ResultTreeModel::columnCount(const QModelIndex&) const { return 2; }

bool ResultTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return m_root != nullptr;
    if (parent.column() != 0) return false;
    ResultTreeNode* node = nodeAt(parent);
    // This may be true while rowCount() is 0.
    return node && node->isDirectory();  // a folder is expandable even when empty
}

QVariant ResultTreeModel::data(const QModelIndex& index, int role) const {
    ResultTreeNode* node = nodeAt(index);
    if (!node) return QVariant();
    if (index.column() == NameColumn && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return QString::fromStdString(node->name());
    if (index.column() == CheckColumn && role == Qt::CheckStateRole) return ToCheckState(node->state());
    return QVariant();
}

// Changes nothing itself and emits no signal: the handler's answer is returned as it is, and
// without a handler the click is refused. Only Qt::Checked counts as switching on; a partial value
// is passed as off.
bool ResultTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    ResultTreeNode* node = nodeAt(index);
    if (!node || index.column() != CheckColumn || role != Qt::CheckStateRole || !m_onCheck) return false;
    return m_onCheck(node, value.toInt() == Qt::Checked);
}

Qt::ItemFlags ResultTreeModel::flags(const QModelIndex& index) const { return RowFlags(index, CheckColumn); }

QVariant ResultTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    return section == NameColumn ? QString::fromStdString(kvplatform::LocalizedString("KVScanner.nameColumn", "Name"))
                                  : QString();
}

// Call this after the states have changed. The upward walk covers the node and its ancestors, one
// cell each; the loop below covers everything beneath the node.
void ResultTreeModel::checksChanged(ResultTreeNode* node) {
    if (!node) return;
    for (ResultTreeNode* p = node; p; p = p->parent()) {
        const QModelIndex i = indexOf(p, CheckColumn);
        emit dataChanged(i, i, {Qt::CheckStateRole});
    }
    // Each folder of the subtree: one range for all its children.
    std::vector<ResultTreeNode*> folders{node};
    // dataChanged() needs both corners under the same parent, hence one signal per folder. For a
    // folder with two files and a subfolder of five files, the ranges are rows 0 to 2, then rows 0
    // to 4 in the subfolder.
    while (!folders.empty()) {
        ResultTreeNode* f = folders.back();
        folders.pop_back();
        // An empty folder has no first and last child to span.
        if (f->childCount() == 0) continue;
        emit dataChanged(indexOf(f->child(0), CheckColumn), indexOf(f->child(f->childCount() - 1), CheckColumn),
                         {Qt::CheckStateRole});
        for (size_t i = 0; i < f->childCount(); ++i)
            if (f->child(i)->isDirectory()) folders.push_back(f->child(i));
    }
}

// ---- The list ----------------------------------------------------------------------

KVScannerListModel::KVScannerListModel(QObject* parent)
    : QAbstractTableModel(parent), m_entries(std::make_shared<RecoveredList>()) {}

void KVScannerListModel::setEntries(RecoveredListPtr entries, const ResultSelection* selection) {
    beginResetModel();
    // A null list becomes an empty one, as in the constructor, so m_entries can be dereferenced
    // everywhere without a check.
    m_entries = entries ? std::move(entries) : std::make_shared<RecoveredList>();
    // Borrowed, not owned, and looked up by row number. With null, all boxes show unchecked.
    m_selection = selection;
    endResetModel();
}

void KVScannerListModel::checksChanged() {
    // With no entries the last row would be -1; with five the range is rows 0 to 4.
    if (m_entries->empty()) return;
    emit dataChanged(index(0, CheckColumn), index(int(m_entries->size()) - 1, CheckColumn), {Qt::CheckStateRole});
}

void KVScannerListModel::checkChanged(size_t row) {
    const QModelIndex i = index(int(row), CheckColumn);
    emit dataChanged(i, i, {Qt::CheckStateRole});
}

int KVScannerListModel::rowCount(const QModelIndex& parent) const {
    // Rows of a flat list have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_entries->size());
}

int KVScannerListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant KVScannerListModel::data(const QModelIndex& index, int role) const {
    // Guards the element access below against an index past the end of the current list.
    if (!index.isValid() || size_t(index.row()) >= m_entries->size()) return QVariant();
    const RecoveredFileEntry& entry = *(*m_entries)[size_t(index.row())];
    if (index.column() == FilesColumn && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
        return entry.displayText();
    if (index.column() == CheckColumn && role == Qt::CheckStateRole)
        return m_selection && m_selection->contains(size_t(index.row())) ? Qt::Checked : Qt::Unchecked;
    return QVariant();
}

bool KVScannerListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != CheckColumn || role != Qt::CheckStateRole || !m_onCheck) return false;
    // Passes the row number that data() uses to ask the selection, so a click and its display
    // refer to the same entry.
    return m_onCheck(size_t(index.row()), value.toInt() == Qt::Checked);
}

Qt::ItemFlags KVScannerListModel::flags(const QModelIndex& index) const { return RowFlags(index, CheckColumn); }

QVariant KVScannerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
    return section == FilesColumn ? QString::fromStdString(kvplatform::LocalizedString("KVScanner.filesColumn", "Files"))
                                   : QString();
}
