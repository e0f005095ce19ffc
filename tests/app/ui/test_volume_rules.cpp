// The volume step's rules without widgets: byte formats, details, the two
// selection rules, the outline's tree and what leaving the step hands over.
#include <gtest/gtest.h>

#include "KVVolumeRules.h"
#include "RowFixtures.h"

using namespace kvrules;

using kvuitest::DriveRow;
using kvuitest::VolumeRow;

// The unit is picked from the whole byte count before any rounding, each step being a factor of
// 1024. 1073741823 is one below 2^30, so it stays in MB although its quotient prints as 1024.00;
// picking the unit after conversion to float would round it up to 2^30 and give GB. Plain byte
// counts carry no decimals, the other units carry two.
TEST(ByteFormat, BoundariesInSinglePrecision) {
    const struct {
        uint64_t n;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},          {1023, "1023 Bytes"},      {1024, "1.00 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},      {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"}, {512000000, "488.28 MB"},
        // 2^40 + 1 is not a float: the single-precision quotient is exactly 1024
        {(1ull << 40) + 1, "1024.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(convertToByteFormat(c.n), c.text) << c.n;
}

TEST(Details, VolumeAndDriveForms) {
    // A null row is a valid argument and stands for no selection: each field becomes a dash and
    // the volume labels are used.
    const Details none = VolumeDetails(nullptr);
    for (const auto& f : none.fields) EXPECT_EQ(f, "-");
    EXPECT_TRUE(none.volumeForm);
    EXPECT_EQ(none.sectorLabel(), "Sectors per block:");

    const KVVolumeRow v = VolumeRow("/media/user/CARD", "FAT16");
    const Details vd = VolumeDetails(&v);
    // The fields are compared as one array, so these values must stay in the order of the detail
    // field indexes. A reordering of those indexes fails here even when each value is right.
    const std::array<std::string, DetailFieldCount> expected = {
        "Ready", "CARD", "FAT16", "-", "8", "4096", "1234", "1.00 MB", "1.00 GB"};
    EXPECT_EQ(vd.fields, expected);

    // The third argument is a sector count: 1000000 * 512 = 512000000 bytes, which the formatter
    // shows as 488.28 MB.
    const KVDriveRow d = DriveRow("disk2", "/tmp/card.img", 1000000);
    const Details dd = DriveDetails(&d);
    EXPECT_FALSE(dd.volumeForm);
    EXPECT_EQ(dd.sectorLabel(), "Capacity:");
    // The drive form has no slot of its own for the capacity. It reuses the sectors-per-block
    // slot, so the label and the value must switch together.
    EXPECT_EQ(dd.fields[SectorsPerBlock], "488.28 MB");
    EXPECT_EQ(dd.fields[BytesPerBlock], "512");
    EXPECT_EQ(dd.fields[VolumeName], "/tmp/card.img");
    EXPECT_EQ(dd.fields[DriveType], "USB");
    EXPECT_EQ(dd.fields[FreeBlocks], "-");

    // Drive form without a row: all "-", the labels as they were.
    EXPECT_FALSE(DriveDetails(nullptr).labelsChanged);
}

// The bridge gives the sector count as an unsigned 32-bit number: a drive of
// 2^31 sectors or more must not show a negative or wrapped capacity.
TEST(Details, LargeDriveCapacityIsUnsigned) {
    // 0x80000000 is the first count that turns negative in a signed 32-bit integer. The product
    // needs 64 bits as well: 2^31 * 512 is 2^40 bytes.
    EXPECT_EQ(DriveCapacityBytes(DriveRow("disk0", "big", 0x80000000ll)), 0x80000000ull * 512);
    EXPECT_EQ(DriveCapacityBytes(DriveRow("disk0", "big", 0xFFFFFFFFll)), 0xFFFFFFFFull * 512);
    const KVDriveRow big = DriveRow("disk0", "big", 0xFFFFFFFFll);
    // 0xFFFFFFFF sectors are 512 bytes short of 2048 GB, and two decimals round that up to
    // 2048.00.
    EXPECT_EQ(DriveDetails(&big).fields[SectorsPerBlock], "2048.00 GB");
}

// The type is matched with its case, so "fat16" is turned down while FAT32 and FAT12 pass. Next
// and the sheet exclude each other, and with no usable row both stay off.
TEST(SelectionRules, SimpleView) {
    std::vector<KVVolumeRow> volumes = {VolumeRow("/media/a", "FAT32"), VolumeRow("/media/b", "fat16"),
                                        VolumeRow("/", "ext4"), VolumeRow("/media/c", "FAT12"),
                                        VolumeRow("/home/u/card", "FAT32")};
    // This row is FAT32 on purpose: by type alone it would pass, so only the owner field can turn
    // it down.
    volumes[4].untrustedOwner = 0xFFFFFFFFu;  // another user's FUSE mount, whatever name it is listed with
    const struct {
        int row;
        bool next;
        bool sheet;
    } cases[] = {{-1, false, false}, {0, true, false}, {1, false, true}, {2, false, true}, {3, true, false},
                 {4, false, true}, {5, false, false} /* a row past a shrunken list: as no row */};
    for (const auto& c : cases) {
        const SimpleAnswer a = SimpleSelection(volumes, c.row);
        EXPECT_EQ(a.nextEnabled, c.next) << c.row;
        // The flag is also set for the FUSE row, whose type is FAT32. It means that a sheet has to
        // be shown, and the title and message tell which reason applies.
        EXPECT_EQ(a.notFAT, c.sheet) << c.row;
    }
    const SimpleAnswer lower = SimpleSelection(volumes, 1);
    EXPECT_EQ(lower.details.fields[MediaReady], "Not Ready");
    EXPECT_EQ(lower.sheetTitle, "Select Advanced scan");
    EXPECT_EQ(lower.sheetMessage,
              "The selected volume is of type fat16. Please select Advanced scan option to recover this volume.");
    EXPECT_EQ(SimpleSelection(volumes, -1).details.fields[VolumeName], "-");
    const SimpleAnswer fuse = SimpleSelection(volumes, 4);
    EXPECT_EQ(fuse.details.fields[MediaReady], "Not Ready");
    EXPECT_EQ(fuse.sheetTitle, "Volume not available");
    // The sheet takes its text from the same function that decides availability; an empty reason
    // means that the volume can be used.
    EXPECT_EQ(fuse.sheetMessage, UnavailableReason(volumes[4]));
    EXPECT_NE(fuse.sheetMessage.find("mounted through FUSE by another user"), std::string::npos) << fuse.sheetMessage;
    EXPECT_EQ(UnavailableReason(volumes[0]), "");
}

// The answer depends on the kind of node first, then on the row behind it. Cell 0 means that the
// current cell choice is left alone, 1 selects quick and 2 selects sector. A drive turns both
// cells off yet selects cell 2 and allows Next, because sector scanning is its only choice.
TEST(SelectionRules, AdvancedView) {
    std::vector<KVVolumeRow> volumes = {VolumeRow("/media/a", "FAT16"), VolumeRow("/media/mac", "HFS+"),
                                        VolumeRow("/", "ext4"), VolumeRow("/media/old", "HFS"),
                                        VolumeRow("/home/u/card", "FAT16")};
    volumes[4].untrustedOwner = 4242;  // another user's FUSE mount
    const std::vector<KVDriveRow> drives = {DriveRow("disk0", "Disk A", 100), DriveRow("disk1", "Disk B", 200),
                                            DriveRow("disk2", "Disk C", 300)};
    // Children keep the order of the lists, so child i of a group belongs to row i of its list.
    // The cases below rely on this.
    const auto tree = BuildDriveTree(volumes, drives);
    const KVDriveNode* logical = tree->childAtIndex(0);
    const KVDriveNode* physical = tree->childAtIndex(1);
    const struct {
        const KVDriveNode* node;
        bool quick, sector;
        int cell;
        bool next;
        bool volumeForm;
    } cases[] = {
        {nullptr, false, false, 0, false, true},
        {logical, false, false, 0, false, true},
        {physical, false, false, 0, false, true},
        {logical->childAtIndex(0), true, true, 1, true, true},    // FAT: quick or sector
        {logical->childAtIndex(1), false, true, 2, true, true},   // HFS+: sector only
        {logical->childAtIndex(3), false, true, 2, true, true},   // HFS likewise
        {logical->childAtIndex(2), false, false, 0, false, true}, // other: nothing, cells stay
        {logical->childAtIndex(4), false, false, 0, false, true}, // another user's FUSE mount: nothing
        // every drive can go on, however many volumes there are
        {physical->childAtIndex(0), false, false, 2, true, false},
        {physical->childAtIndex(1), false, false, 2, true, false},
        {physical->childAtIndex(2), false, false, 2, true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const AdvancedAnswer a = AdvancedSelection(volumes, drives, cases[i].node);
        EXPECT_EQ(a.quickEnabled, cases[i].quick) << i;
        EXPECT_EQ(a.sectorEnabled, cases[i].sector) << i;
        EXPECT_EQ(a.selectCell, cases[i].cell) << i;
        EXPECT_EQ(a.nextEnabled, cases[i].next) << i;
        EXPECT_EQ(a.details.volumeForm, cases[i].volumeForm) << i;
    }
    // A node whose row has gone (the lists shrank): as no selection.
    const std::vector<KVVolumeRow> shrunk = {volumes[0]};
    // The node still carries row 1, but the list now holds one entry. With the full list the same
    // HFS+ node allowed Next, so the row must be checked against the current list on each call.
    EXPECT_FALSE(AdvancedSelection(shrunk, {}, logical->childAtIndex(1)).nextEnabled);
}

TEST(DriveTree, GroupsNodesAndLeaves) {
    const auto tree = BuildDriveTree({VolumeRow("/media/a", "FAT16"), VolumeRow("/media/b", "FAT32")}, {});
    EXPECT_EQ(tree->itemName(), "Root");
    ASSERT_EQ(tree->childrenCount(), 2);
    const KVDriveNode* logical = tree->childAtIndex(0);
    const KVDriveNode* physical = tree->childAtIndex(1);
    EXPECT_EQ(logical->itemName(), "Logical Drives");
    EXPECT_EQ(physical->itemName(), "Physical Drives");
    // A group has no row behind it, and -1 keeps it from being taken for row 0.
    EXPECT_EQ(logical->itemDataIndex(), -1);
    ASSERT_EQ(logical->childrenCount(), 2);
    EXPECT_EQ(logical->childAtIndex(1)->itemName(), "/media/b");
    EXPECT_EQ(logical->childAtIndex(1)->itemType(), KVDriveNode::LogicalVolume);
    EXPECT_EQ(logical->childAtIndex(1)->itemDataIndex(), 1);
    EXPECT_EQ(logical->childAtIndex(1)->row(), 1);
    EXPECT_TRUE(logical->expandable());
    // an empty "Physical Drives" is a leaf
    EXPECT_FALSE(physical->expandable());
    // An index outside the children gives null, so callers can probe an empty group without
    // checking its count first.
    EXPECT_EQ(physical->childAtIndex(0), nullptr);
    EXPECT_EQ(physical->childAtIndex(-1), nullptr);
}

// Both functions look the index up again in the lists they are given, and an index without a row
// makes the result invalid. A simple handover always has scan type 0.
TEST(Handover, WhatLeavingTheStepGives) {
    const std::vector<KVVolumeRow> volumes = {VolumeRow("/media/a", "FAT16"), VolumeRow("/media/b", "FAT32")};
    const std::vector<KVDriveRow> drives = {DriveRow("disk3", "Card reader", 4096)};

    Handover h = SimpleHandover(volumes, 1);
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.selectedVolume, "/media/b");
    EXPECT_EQ(h.volumeIndex, 1);
    EXPECT_EQ(h.scanType, 0);
    EXPECT_FALSE(SimpleHandover(volumes, 2).valid);  // shrunken list: NO
    EXPECT_FALSE(SimpleHandover(volumes, -1).valid);

    h = AdvancedHandover(volumes, drives, KVDriveNode::LogicalVolume, 0, 2);
    EXPECT_TRUE(h.valid);
    EXPECT_EQ(h.selectedVolume, "/media/a");
    EXPECT_EQ(h.scanType, 2);  // the tag of the cell selected at Next
    h = AdvancedHandover(volumes, drives, KVDriveNode::PhysicalDrive, 0, 1);
    EXPECT_TRUE(h.valid);
    // For a drive the selected volume field holds the disk identifier, not a mount path; the
    // readable name goes into the model field.
    EXPECT_EQ(h.selectedVolume, "disk3");
    EXPECT_EQ(h.driveModel, "Card reader");
    EXPECT_EQ(h.scanType, 3);  // a drive is always sector-scanned, whatever the cells say
    EXPECT_EQ(h.driveIndex, 0);
    EXPECT_FALSE(AdvancedHandover(volumes, drives, KVDriveNode::PhysicalDrive, 1, 1).valid);
    // A group is refused by its kind, so even a valid cell tag such as 1 does not make the
    // handover valid.
    EXPECT_FALSE(AdvancedHandover(volumes, drives, KVDriveNode::Group, -1, 1).valid);
}

// A trailing slash is dropped before the last part is taken, so "/media/x/" gives "x", but a lone
// "/" stays as it is. Text without a slash comes back whole, which lets group titles pass through
// unchanged. Tabs and newlines are ordinary characters of a name.
TEST(Names, LastPathComponent) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/media/user/CARD", "CARD"}, {"/", "/"}, {"/media/x/", "x"}, {"Physical Drives", "Physical Drives"},
                 {"/media/with space\tand\nnewline", "with space\tand\nnewline"}};
    for (const auto& c : cases) EXPECT_EQ(LastPathComponent(c.path), c.name);
}
