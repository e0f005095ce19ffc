/*
 * Builds the outline's tree and finds nodes in it: both addChild overloads end in the one that
 * sets the parent pointer, which row later follows to search the siblings.
 */
#include "KVDriveNode.h"

KVDriveNode* KVDriveNode::addChild(std::unique_ptr<KVDriveNode> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    // This pointer survives growth of the vector, which moves only the unique_ptrs.
    return children_.back().get();
}

KVDriveNode* KVDriveNode::addChild(const std::string& name, int type, int index) {
    auto node = std::make_unique<KVDriveNode>();
    node->setItemName(name);
    node->setItemType(type);
    node->setItemDataIndex(index);
    return addChild(std::move(node));
}

KVDriveNode* KVDriveNode::childAtIndex(int index) const {
    if (index < 0 || index >= childrenCount()) return nullptr;
    return children_[static_cast<size_t>(index)].get();
}

int KVDriveNode::row() const {
    if (!parent_) return 0;
    for (int i = 0; i < parent_->childrenCount(); ++i)
        if (parent_->childAtIndex(i) == this) return i;
    return 0;
}
