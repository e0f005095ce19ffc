// The results tree and the two views' check rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResultTreeNode.h"

namespace {

// Names of a node's children, in order, with "/" after a folder.
std::vector<std::string> Children(const ResultTreeNode& node) {
    std::vector<std::string> names;
    for (size_t i = 0; i < node.childCount(); ++i)
        names.push_back(node.child(i)->name() + (node.child(i)->isDirectory() ? "/" : ""));
    return names;
}

TEST(ResultTree, BuildsFoldersOncePerNameAndKeepsFilesBesideFoldersOfTheirName) {
    const std::vector<std::string> paths = {
        "/mnt/card/top.txt",          // directly under the volume
        "/mnt/card/DCIM/a.jpg",
        "/mnt/card/DCIM",             // a file named like the folder beside it
        "/mnt/card/DCIM/b.jpg",       // the folder is reused, not the file
        "/mnt/card/x//y.txt",         // an empty component is a folder named ""
        "/mnt/card/DCIM/DCIM/c.jpg",
    };
    const auto root = BuildResultTree("/mnt/card", paths);
    EXPECT_EQ(root->name(), "/mnt/card");
    EXPECT_EQ(root->index(), 0);
    EXPECT_EQ(Children(*root), (std::vector<std::string>{"top.txt", "DCIM/", "DCIM", "x/"}));
    EXPECT_EQ(root->child(0)->index(), 1);
    EXPECT_EQ(root->child(2)->index(), 3);
    const ResultTreeNode* dcim = root->child(1);
    EXPECT_EQ(Children(*dcim), (std::vector<std::string>{"a.jpg", "b.jpg", "DCIM/"}));
    EXPECT_EQ(dcim->child(1)->index(), 4);
    EXPECT_EQ(dcim->child(2)->child(0)->index(), 6);
    EXPECT_EQ(Children(*root->child(3)), (std::vector<std::string>{"/"}));
    EXPECT_EQ(Children(*root->child(3)->child(0)), (std::vector<std::string>{"y.txt"}));
    for (size_t i = 0; i < root->childCount(); ++i) {
        EXPECT_EQ(root->child(i)->row(), i);
        EXPECT_EQ(root->child(i)->parent(), root.get());
    }
}

TEST(ResultTree, EmptyListAndShortPathsStillBuild) {
    EXPECT_EQ(BuildResultTree("/v", {})->childCount(), 0u);
    const auto root = BuildResultTree("/v", {"/v", ""});  // nothing after the root's name: an empty file name
    ASSERT_EQ(root->childCount(), 2u);
    EXPECT_EQ(root->child(0)->name(), "");
    EXPECT_FALSE(root->child(1)->isDirectory());
}

// root/A/{x(10), y(20), B/{z(30)}}, root/c(40)
class TreeChecks : public ::testing::Test {
protected:
    void SetUp() override {
        root = BuildResultTree("/v", {"/v/A/x", "/v/A/y", "/v/A/B/z", "/v/c"});
        tree.reset({10, 20, 30, 40});
        A = root->child(0);
        x = A->child(0);
        y = A->child(1);
        B = A->child(2);
        z = B->child(0);
        c = root->child(1);
    }
    std::unique_ptr<ResultTreeNode> root;
    ResultSelection tree;
    ResultTreeNode *A, *x, *y, *B, *z, *c;
};

TEST_F(TreeChecks, FolderCheckFillsItsSubtreeAndMixesTheAncestors) {
    EXPECT_FALSE(SetTreeCheck(tree, false, *A, true));
    for (auto* n : {A, x, y, B, z}) EXPECT_EQ(n->state(), kCheckOn) << n->name();
    EXPECT_EQ(c->state(), kCheckOff);
    EXPECT_EQ(root->state(), kCheckMixed);
    EXPECT_EQ(tree.entries(), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(tree.total(), 60u);

    // The last remaining file checked: the root is on and Select All follows.
    EXPECT_TRUE(SetTreeCheck(tree, false, *c, true));
    EXPECT_EQ(root->state(), kCheckOn);
    EXPECT_EQ(tree.total(), 100u);

    // Unchecking a deep file mixes every ancestor and clears Select All.
    EXPECT_FALSE(SetTreeCheck(tree, true, *z, false));
    EXPECT_EQ(B->state(), kCheckOff);
    EXPECT_EQ(A->state(), kCheckMixed);
    EXPECT_EQ(root->state(), kCheckMixed);
    EXPECT_EQ(tree.total(), 70u);
}

TEST_F(TreeChecks, UncheckingTheLastFileOfAFolderClearsTheFolder) {
    SetTreeCheck(tree, false, *z, true);
    EXPECT_EQ(B->state(), kCheckOn);
    EXPECT_EQ(A->state(), kCheckMixed);
    SetTreeCheck(tree, false, *z, false);
    EXPECT_EQ(B->state(), kCheckOff);
    EXPECT_EQ(A->state(), kCheckOff);  // parent 0: nothing else was checked
    EXPECT_EQ(root->state(), kCheckOff);

    SetTreeCheck(tree, false, *c, true);
    SetTreeCheck(tree, false, *z, true);
    SetTreeCheck(tree, false, *z, false);
    EXPECT_EQ(B->state(), kCheckOff);
    EXPECT_EQ(root->state(), kCheckMixed);  // parent -1: c is still on
    EXPECT_EQ(tree.entries(), (std::vector<size_t>{3}));
}

TEST_F(TreeChecks, SelectAllFollowsSingleChecksAndRootCheckUnchecksAll) {
    bool all = false;
    for (auto* n : {x, y, z}) {
        all = SetTreeCheck(tree, all, *n, true);
        EXPECT_FALSE(all);
    }
    all = SetTreeCheck(tree, all, *c, true);
    EXPECT_TRUE(all);
    // Checking a folder again adds nothing twice.
    SetTreeCheck(tree, all, *A, true);
    EXPECT_EQ(tree.count(), 4u);
    EXPECT_EQ(tree.total(), 100u);

    EXPECT_FALSE(SetTreeCheck(tree, all, *root, false));
    EXPECT_EQ(tree.count(), 0u);
    EXPECT_EQ(tree.total(), 0u);
    for (auto* n : {A, x, y, B, z, c}) EXPECT_EQ(n->state(), kCheckOff);

    SelectAllTree(tree, *root, true);
    EXPECT_EQ(tree.entries(), (std::vector<size_t>{0, 1, 2, 3}));  // in tree order
    for (auto* n : {root.get(), A, x, y, B, z, c}) EXPECT_EQ(n->state(), kCheckOn);
    SelectAllTree(tree, *root, false);
    EXPECT_EQ(tree.total(), 0u);
    EXPECT_EQ(x->state(), kCheckOff);
}

TEST(ListChecks, SelectAllFollowsSingleChecksAndSelectionsStaySeparate) {
    ResultSelection list, tree;
    list.reset({1, 2, 3});
    tree.reset({1, 2, 3});
    bool all = false;
    all = SetListCheck(list, all, 2, true);
    all = SetListCheck(list, all, 0, true);
    EXPECT_FALSE(all);
    all = SetListCheck(list, all, 1, true);
    EXPECT_TRUE(all);
    EXPECT_EQ(list.entries(), (std::vector<size_t>{2, 0, 1}));  // check order: the save order
    EXPECT_EQ(tree.count(), 0u);
    all = SetListCheck(list, all, 0, false);
    EXPECT_FALSE(all);
    EXPECT_EQ(list.entries(), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(list.total(), 5u);
    SetListCheck(list, all, 0, true);  // checked again: it goes to the end, once
    EXPECT_EQ(list.entries(), (std::vector<size_t>{2, 1, 0}));
    EXPECT_EQ(list.total(), 6u);

    SelectAllList(list, true);
    EXPECT_EQ(list.entries(), (std::vector<size_t>{0, 1, 2}));
    EXPECT_EQ(list.total(), 6u);
    SelectAllList(list, false);
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.total(), 0u);
}

TEST(ListChecks, TotalsAreSixtyFourBitsAndZeroSizesCountNothing) {
    ResultSelection s;
    s.reset({0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0xFFFFFFFFu});
    SetListCheck(s, false, 2, true);
    EXPECT_EQ(s.count(), 1u);
    EXPECT_EQ(s.total(), 0u);  // a lone empty file: Save stays off
    SelectAllList(s, true);
    EXPECT_EQ(s.total(), 3ull * 0xFFFFFFFFull);
    s.remove(0);
    s.remove(0);  // twice: subtracted once
    EXPECT_EQ(s.total(), 2ull * 0xFFFFFFFFull);
    s.add(99);  // beyond the list: ignored
    EXPECT_EQ(s.count(), 3u);
}

}  // namespace
