// The item models of the results page: the tree of found files (columns
// "name" and "checkbox") and the flat list (columns "files" and
// "checkboxtable"). Both show the page's selections; a check-box click is
// handed to the page, which applies the check rules and tells the model what
// changed.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>

#include <functional>

#include "RecoveredFileEntry.h"
#include "ResultTreeNode.h"

class ResultTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, CheckColumn = 1 };
    explicit ResultTreeModel(QObject* parent = nullptr);

    // The tree shown (not owned; null: an empty outline).
    void setRoot(ResultTreeNode* root);
    ResultTreeNode* root() const { return m_root; }
    // A check-box click: the node and its new state; answers whether it was taken.
    void setCheckHandler(std::function<bool(ResultTreeNode*, bool)> handler) { m_onCheck = std::move(handler); }

    ResultTreeNode* nodeAt(const QModelIndex& index) const;
    QModelIndex indexOf(ResultTreeNode* node, int column = NameColumn) const;
    // The check column of `node`'s subtree and of its ancestors changed.
    void checksChanged(ResultTreeNode* node);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ResultTreeNode* m_root = nullptr;
    std::function<bool(ResultTreeNode*, bool)> m_onCheck;
};

class KVScannerListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { FilesColumn = 0, CheckColumn = 1 };
    explicit KVScannerListModel(QObject* parent = nullptr);

    // The entries shown and the selection that gives their check boxes.
    void setEntries(RecoveredListPtr entries, const ResultSelection* selection);
    const RecoveredList& entries() const { return *m_entries; }
    void setCheckHandler(std::function<bool(size_t, bool)> handler) { m_onCheck = std::move(handler); }
    // Every check box may have changed.
    void checksChanged();
    void checkChanged(size_t row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    RecoveredListPtr m_entries;
    const ResultSelection* m_selection = nullptr;
    std::function<bool(size_t, bool)> m_onCheck;
};
