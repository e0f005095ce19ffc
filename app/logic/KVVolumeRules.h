// The volume step's rules without widgets: what the detail fields show, which
// controls a selection enables, and what leaving the step hands to the data
// handler. The page (KVVolumesHandler) applies the answers to its widgets.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KVDataHandler.h"
#include "KVDriveNode.h"

namespace kvrules {

// "FAT12", "FAT16" and "FAT32", compared exactly (letter case included).
bool IsFATName(const std::string& fileSystemName);
bool IsHFSName(const std::string& fileSystemName);  // "HFS" or "HFS+"

// A byte count as people read it: "%d Bytes" up to 1023, then KB, MB and GB
// with two decimals. The quotient is computed in single precision (n as a
// float times the float 1/1024, 1/1048576 or 1/1073741824), as the results
// page shows sizes too.
std::string convertToByteFormat(uint64_t n);

// The last path component of a mount path ("/" for the root; a trailing "/"
// ignored).
std::string LastPathComponent(const std::string& path);

// Why a listed volume cannot be chosen or erased although it is listed:
// another user's FUSE mount (KVVolumeRow::untrustedOwner), whose source
// names no device that may be trusted. Empty for every other row.
std::string UnavailableReason(const KVVolumeRow& row);

// The nine detail fields, in order: media ready, volume name, drive type,
// serial number, sectors per block (drive form: the capacity), bytes per
// block, free blocks, available space, capacity.
enum DetailField {
    MediaReady, VolumeName, DriveType, SerialNo, SectorsPerBlock, BytesPerBlock, FreeBlocks, AvailableSpace,
    Capacity, DetailFieldCount
};
struct Details {
    std::array<std::string, DetailFieldCount> fields;
    // Volume form: the free-blocks, available-space and capacity fields and
    // their labels are shown, the label before the sectors-per-block field
    // reads "Sectors per block:". Drive form: those three are hidden and the
    // label reads "Capacity:".
    bool volumeForm = true;
    // Drive form without a row changes the fields only (labels as they were).
    bool labelsChanged = true;
    std::string sectorLabel() const { return volumeForm ? "Sectors per block:" : "Capacity:"; }
};
Details VolumeDetails(const KVVolumeRow* row);
Details DriveDetails(const KVDriveRow* row);
// The drive's capacity in bytes: its sector count read as the unsigned
// 32-bit count the bridge gives, times 512.
uint64_t DriveCapacityBytes(const KVDriveRow& row);

// The simple view's rule for a selected row (-1: none).
struct SimpleAnswer {
    Details details;
    bool nextEnabled = false;
    bool notFAT = false;      // media ready "Not Ready" and the "Select Advanced scan" sheet
    std::string sheetTitle, sheetMessage;
};
SimpleAnswer SimpleSelection(const std::vector<KVVolumeRow>& volumes, int row);

// The advanced view's rule for a selected node (null: none).
struct AdvancedAnswer {
    Details details;
    bool quickEnabled = false;   // cell tag 1
    bool sectorEnabled = false;  // cell tag 2
    int selectCell = 0;          // 1 or 2: that cell becomes selected; 0: the selection stays
    bool nextEnabled = false;
};
AdvancedAnswer AdvancedSelection(const std::vector<KVVolumeRow>& volumes, const std::vector<KVDriveRow>& drives,
                                 const KVDriveNode* node);

// The outline's tree: root "Root" with the groups "Logical Drives" (one node
// per volume row, named by its mount path) and "Physical Drives" (one per
// drive row, named by its model).
std::unique_ptr<KVDriveNode> BuildDriveTree(const std::vector<KVVolumeRow>& volumes,
                                            const std::vector<KVDriveRow>& drives);

// What leaving the step hands over. `valid` false: the selection no longer
// names a row of the lists (nothing is handed over; the step stays).
struct Handover {
    bool valid = false;
    std::string selectedVolume;
    std::string driveModel;      // drive only
    int scanType = 0;
    int volumeIndex = -1;        // setDriveTypeForIndex
    int driveIndex = -1;         // setSelectedIndex
};
Handover SimpleHandover(const std::vector<KVVolumeRow>& volumes, int row);
// `node`: type and index of the selected node; `selectedCell` the tag of
// the selected scan cell.
Handover AdvancedHandover(const std::vector<KVVolumeRow>& volumes, const std::vector<KVDriveRow>& drives,
                          int nodeType, int nodeIndex, int selectedCell);
// Applies a valid handover to the data handler.
void ApplyHandover(const Handover& h, KVDataHandler& handler);

}  // namespace kvrules
