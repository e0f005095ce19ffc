/*
 * Turns a flat list of recovered paths into a folder tree and keeps the checks of two views in
 * step with their selections. BuildResultTree hands each path to AddResultPath, which walks or
 * creates folders and hangs a leaf numbered entry + 1, so that 0 stays free to mark a folder. A
 * tree check writes states downwards, turning each leaf's number back into an entry for the
 * ResultSelection, and then recomputes the ancestors upwards. A ResultSelection must be sized by
 * reset first, because add ignores entries beyond the sizes it holds.
 */
#include "ResultTreeNode.h"

#include <utility>

ResultTreeNode::ResultTreeNode(std::string name, int32_t index, ResultTreeNode* parent)
    : m_name(std::move(name)), m_index(index), m_parent(parent) {}

ResultTreeNode* ResultTreeNode::directoryChild(const std::string& name) const {
    if (!m_folders) return nullptr;
    const auto it = m_folders->find(name);
    return it == m_folders->end() ? nullptr : it->second;
}

ResultTreeNode* ResultTreeNode::append(const std::string& name, int32_t index) {
    // Each child is a separate heap object, so the raw pointers kept in m_parent and m_folders
    // stay valid when this vector grows.
    m_children.push_back(std::make_unique<ResultTreeNode>(name, index, this));
    ResultTreeNode* node = m_children.back().get();
    node->m_row = m_children.size() - 1;
    return node;
}

ResultTreeNode* ResultTreeNode::appendDirectory(const std::string& name) {
    ResultTreeNode* node = append(name, 0);
    if (!m_folders) m_folders = std::make_unique<std::unordered_map<std::string, ResultTreeNode*>>();
    m_folders->emplace(name, node);  // keeps the first folder of that name
    return node;
}

ResultTreeNode* ResultTreeNode::appendFile(const std::string& name, int32_t index) { return append(name, index); }

void AddResultPath(ResultTreeNode& root, const std::string& relativePath, size_t index) {
    ResultTreeNode* node = &root;
    size_t start = 0;
    for (;;) {
        const size_t slash = relativePath.find('/', start);
        if (slash == std::string::npos) break;
        const std::string component = relativePath.substr(start, slash - start);
        ResultTreeNode* folder = node->directoryChild(component);
        node = folder ? folder : node->appendDirectory(component);
        start = slash + 1;
    }
    // "a//b.txt" with index 4 passes through the folders "a" and "" and ends as the file "b.txt"
    // numbered 5. A path ending in "/" gives a file with an empty name.
    node->appendFile(relativePath.substr(start), static_cast<int32_t>(index + 1));
}

std::unique_ptr<ResultTreeNode> BuildResultTree(const std::string& rootName,
                                                const std::vector<std::string>& displayPaths) {
    auto root = std::make_unique<ResultTreeNode>(rootName, 0, nullptr);
    // The prefix is counted, not compared: the root "Disk" gives 5, so "Disk/a/b.txt" becomes
    // "a/b.txt". A path no longer than the prefix still gets a nameless file under the root, so no
    // entry loses its leaf.
    const size_t skip = rootName.size() + 1;
    for (size_t i = 0; i < displayPaths.size(); ++i) {
        const std::string& path = displayPaths[i];
        AddResultPath(*root, path.size() > skip ? path.substr(skip) : std::string(), i);
    }
    return root;
}

// ---- Selections ---------------------------------------------------------------

void ResultSelection::reset(std::vector<uint32_t> sizes) {
    m_sizes = std::move(sizes);
    clear();
}

void ResultSelection::clear() {
    m_position.assign(m_sizes.size(), kNone);
    m_order.clear();
    m_stale = 0;
    m_total = 0;
}

void ResultSelection::add(size_t entry) {
    // The range test is needed beside contains, which answers false for an entry out of range as
    // well as for an absent one.
    if (entry >= m_sizes.size() || contains(entry)) return;
    m_position[entry] = m_order.size();
    m_order.push_back(entry);
    m_total += m_sizes[entry];
}

void ResultSelection::remove(size_t entry) {
    if (!contains(entry)) return;
    m_position[entry] = kNone;
    ++m_stale;
    m_total -= m_sizes[entry];
    // Of four slots, the third removal triggers the sweep (6 > 4). A sweep is thus paid for by
    // removals numbering over half its slots, which keeps the average cost constant.
    if (m_stale * 2 > m_order.size()) compact();
}

void ResultSelection::compact() const {
    if (m_stale == 0) return;
    size_t kept = 0;
    for (size_t k = 0; k < m_order.size(); ++k) {
        const size_t entry = m_order[k];
        // A slot is live only when its entry points back at it. Removing 7 from [7, 3] and adding
        // it again leaves [7, 3, 7] with position 2 for 7, so slot 0 is dropped and [3, 7]
        // remains.
        if (m_position[entry] != k) continue;  // left there by a removal
        m_position[entry] = kept;
        m_order[kept++] = entry;
    }
    m_order.resize(kept);
    m_stale = 0;
}

const std::vector<size_t>& ResultSelection::entries() const {
    // Even this const read may rewrite the order and the positions, so it needs the same exclusion
    // between threads as a write.
    compact();
    return m_order;
}

void ResultSelection::addAll() {
    clear();
    m_order.reserve(m_sizes.size());
    for (size_t i = 0; i < m_sizes.size(); ++i) add(i);
}

// ---- Check rules ----------------------------------------------------------------

bool SetListCheck(ResultSelection& list, bool selectAll, size_t entry, bool on) {
    if (on) {
        list.add(entry);
        return selectAll || list.isFull();
    }
    list.remove(entry);
    return false;
}

void SelectAllList(ResultSelection& list, bool on) {
    if (on)
        list.addAll();
    else
        list.clear();
}

void SetSubtreeState(ResultTreeNode& node, bool on, ResultSelection& tree) {
    // Depth first in tree order, without recursion: (folder, next child) pairs.
    std::vector<std::pair<ResultTreeNode*, size_t>> pending{{&node, 0}};
    while (!pending.empty()) {
        auto& [folder, next] = pending.back();
        if (next == folder->childCount()) {
            pending.pop_back();
            continue;
        }
        // The increment goes through the reference into the stored pair, which records where to
        // resume once this child's own subtree is finished.
        ResultTreeNode* child = folder->child(next++);
        child->setState(on ? kCheckOn : kCheckOff);
        if (child->isDirectory()) {
            pending.emplace_back(child, 0);  // invalidates folder and next: nothing uses them after this
        } else if (on) {
            tree.add(static_cast<size_t>(child->index() - 1));
        } else {
            tree.remove(static_cast<size_t>(child->index() - 1));
        }
    }
}

void UpdateAncestorStates(ResultTreeNode& node) {
    // Going from the bottom up matters, since each level reads the state just written one level
    // below.
    for (ResultTreeNode* p = node.parent(); p; p = p->parent()) {
        bool anyOn = false, anyOff = false, anyMixed = false;
        for (size_t i = 0; i < p->childCount() && !anyMixed; ++i) {
            const int s = p->child(i)->state();
            anyMixed = s == kCheckMixed;
            anyOn = anyOn || s == kCheckOn;
            anyOff = anyOff || s == kCheckOff;
        }
        p->setState(anyMixed || (anyOn && anyOff) ? kCheckMixed : anyOn ? kCheckOn : kCheckOff);
    }
}

bool SetTreeCheck(ResultSelection& tree, bool selectAll, ResultTreeNode& node, bool on) {
    node.setState(on ? kCheckOn : kCheckOff);
    if (node.isDirectory()) {
        SetSubtreeState(node, on, tree);
    } else if (on) {
        tree.add(static_cast<size_t>(node.index() - 1));
    } else {
        tree.remove(static_cast<size_t>(node.index() - 1));
    }
    if (node.parent()) UpdateAncestorStates(node);
    if (on) return selectAll || tree.isFull();
    return false;
}

void SelectAllTree(ResultSelection& tree, ResultTreeNode& root, bool on) {
    // Starting from empty makes the check order equal the tree order, even for files that were
    // checked earlier in another order.
    tree.clear();
    root.setState(on ? kCheckOn : kCheckOff);
    SetSubtreeState(root, on, tree);
}
