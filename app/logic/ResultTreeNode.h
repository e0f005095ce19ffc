// The results tree: the found files arranged by their folders, with a
// three-state check on every node, and the selections of the list and of the
// tree (the entries checked in each view, in check order, with the sum of
// their sizes). Widget-free; the results page shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Check states of a node.
enum : int { kCheckOff = 0, kCheckOn = 1, kCheckMixed = -1 };

class ResultTreeNode {
public:
    // index 0: the root or a folder; n >= 1: a file, entry n - 1 of the recovered list.
    ResultTreeNode(std::string name, int32_t index, ResultTreeNode* parent);

    const std::string& name() const { return m_name; }
    int32_t index() const { return m_index; }
    bool isDirectory() const { return m_index <= 0; }  // expandable
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }

    ResultTreeNode* parent() const { return m_parent; }
    size_t childCount() const { return m_children.size(); }
    ResultTreeNode* child(size_t i) const { return m_children[i].get(); }
    // This node's position among its parent's children (0 for the root).
    size_t row() const { return m_row; }

    // The first folder child with exactly this name, or none (a file of that
    // name is never taken for a folder).
    ResultTreeNode* directoryChild(const std::string& name) const;
    ResultTreeNode* appendDirectory(const std::string& name);
    ResultTreeNode* appendFile(const std::string& name, int32_t index);

private:
    ResultTreeNode* append(const std::string& name, int32_t index);

    std::string m_name;
    int32_t m_index;
    int m_state = kCheckOff;
    ResultTreeNode* m_parent;
    size_t m_row = 0;
    std::vector<std::unique_ptr<ResultTreeNode>> m_children;
    // Folder children by name (the first of each name), made for folders only.
    std::unique_ptr<std::unordered_map<std::string, ResultTreeNode*>> m_folders;
};

// Adds the file of entry `index` (0-based) at `relativePath`, split at every
// "/" (empty components included): folders are reused by name, the last
// component becomes a file node with index + 1.
void AddResultPath(ResultTreeNode& root, const std::string& relativePath, size_t index);

// The tree of the recovered list: the root named `rootName`, then each entry's
// display path without its first rootName.size() + 1 characters.
std::unique_ptr<ResultTreeNode> BuildResultTree(const std::string& rootName,
                                                const std::vector<std::string>& displayPaths);

// One view's selection: recovered-list entries in the order they were
// checked, each at most once, and the 64-bit sum of their 32-bit sizes.
class ResultSelection {
public:
    // Empties the selection for a recovered list of sizes.size() entries.
    void reset(std::vector<uint32_t> sizes);
    void clear();
    bool contains(size_t entry) const { return entry < m_position.size() && m_position[entry] != kNone; }
    void add(size_t entry);     // size added; nothing when present or out of range
    void remove(size_t entry);  // size subtracted; nothing when absent
    void addAll();              // every entry in list order
    // The entries in check order.
    const std::vector<size_t>& entries() const;
    size_t count() const { return m_order.size() - m_stale; }
    size_t entryCount() const { return m_sizes.size(); }
    uint64_t total() const { return m_total; }
    bool isFull() const { return !m_sizes.empty() && count() == m_sizes.size(); }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    void compact() const;

    std::vector<uint32_t> m_sizes;
    // Removal is O(1): an entry's slot in m_order is left stale and m_order is
    // compacted when read or when half of it is stale.
    mutable std::vector<size_t> m_position;  // slot in m_order of each entry, kNone when absent
    mutable std::vector<size_t> m_order;
    mutable size_t m_stale = 0;
    uint64_t m_total = 0;
};

// The check rules of the two views. Each returns the Select All state that
// the view shows afterwards.

// The list's check box of entry i := on.
bool SetListCheck(ResultSelection& list, bool selectAll, size_t entry, bool on);
// Select All of the list.
void SelectAllList(ResultSelection& list, bool on);

// The tree's check box of `node` := on: the subtree follows, every file below
// entering or leaving the tree selection, then the ancestors are recomputed.
bool SetTreeCheck(ResultSelection& tree, bool selectAll, ResultTreeNode& node, bool on);
// Select All of the tree: the root and every node below := on.
void SelectAllTree(ResultSelection& tree, ResultTreeNode& root, bool on);

// Every child's state := on, folders recursively (without recursion), every
// file below entering or leaving the selection.
void SetSubtreeState(ResultTreeNode& node, bool on, ResultSelection& tree);
// The parent rule from node's parent up to the root: any -1 child gives -1,
// some 1 and some 0 give -1, all 1 give 1, all 0 give 0.
void UpdateAncestorStates(ResultTreeNode& node);
