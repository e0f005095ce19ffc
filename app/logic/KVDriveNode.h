// One node of the advanced volume outline: a group ("Logical Drives",
// "Physical Drives" and the hidden root), a logical volume or a physical
// drive. A node owns its children; destroying it destroys them.
#pragma once

#include <memory>
#include <string>
#include <vector>

class KVDriveNode {
public:
    enum Type { Group = 0, LogicalVolume = 1, PhysicalDrive = 2 };

    void setItemName(const std::string& name) { itemName_ = name; }
    const std::string& itemName() const { return itemName_; }
    void setItemType(int type) { type_ = type; }
    int itemType() const { return type_; }
    void setItemDataIndex(int index) { index_ = index; }
    int itemDataIndex() const { return index_; }

    // Appends `child` (owned from now on) and answers it.
    KVDriveNode* addChild(std::unique_ptr<KVDriveNode> child);
    KVDriveNode* addChild(const std::string& name, int type, int index);
    // Null for an index out of range.
    KVDriveNode* childAtIndex(int index) const;
    int childrenCount() const { return static_cast<int>(children_.size()); }
    // True exactly when the node has at least one child.
    bool expandable() const { return !children_.empty(); }
    // The node's parent (null for the root).
    KVDriveNode* parent() const { return parent_; }
    // Position among its parent's children (0 for the root).
    int row() const;

private:
    std::vector<std::unique_ptr<KVDriveNode>> children_;
    std::string itemName_;
    int type_ = Group;
    int index_ = -1;
    KVDriveNode* parent_ = nullptr;
};
