/*
 * Turns volume and drive rows into detail texts, control states and the values handed to the data
 * handler. A selection function checks the row or node, fills the details and decides what is
 * enabled; a handover function later checks the index again and collects the values, which
 * ApplyHandover writes to the handler. Nothing is stored between calls: tree nodes refer to rows
 * by index alone, so the lists passed later must keep the order that BuildDriveTree saw.
 */
#include "KVVolumeRules.h"

#include <pwd.h>

#include <cstdio>

#include "KVPaths.h"

namespace kvrules {

bool IsFATName(const std::string& name) { return name == "FAT12" || name == "FAT16" || name == "FAT32"; }

bool IsHFSName(const std::string& name) { return name == "HFS" || name == "HFS+"; }

std::string convertToByteFormat(uint64_t n) {
    char text[64];
    // A float holds 24 significant bits, so larger counts may be rounded here, before the scaling.
    const float f = static_cast<float>(n);
    if (n <= 1023) {
        std::snprintf(text, sizeof text, "%d Bytes", static_cast<int>(n));
    } else if (n <= 0xFFFFF) {
        // The unit is chosen from the integer, not from the rounded text: 1536 gives "1.50 KB",
        // but 1048575 is still in this range and prints "1024.00 KB".
        std::snprintf(text, sizeof text, "%0.2f KB", static_cast<double>(f * (1.0f / 1024.0f)));
    } else if (n <= 0x3FFFFFFF) {
        std::snprintf(text, sizeof text, "%0.2f MB", static_cast<double>(f * (1.0f / 1048576.0f)));
    } else {
        // The largest unit, with no upper limit: 2199023255552 bytes print as "2048.00 GB".
        std::snprintf(text, sizeof text, "%0.2f GB", static_cast<double>(f * (1.0f / 1073741824.0f)));
    }
    return text;
}

std::string LastPathComponent(const std::string& path) { return kvpath::LastComponent(path); }

std::string UnavailableReason(const KVVolumeRow& row) {
    if (row.untrustedOwner == 0) return {};
    std::string who = "another user";
    // The all-ones owner has no number to show or look up, so the general wording stays.
    if (row.untrustedOwner != 0xFFFFFFFFu) {
        struct passwd entry;
        struct passwd* found = nullptr;
        char buffer[4096];
        who = "user " + std::to_string(row.untrustedOwner);
        // getpwuid_r also returns 0 when no such user exists and then leaves `found` null, hence
        // both tests. On a missing entry, or an error such as a buffer too small, the number set
        // above stays.
        if (getpwuid_r(row.untrustedOwner, &entry, buffer, sizeof buffer, &found) == 0 && found)
            who = "user " + std::string(found->pw_name);
    }
    return "This volume was mounted through FUSE by " + who +
           ", not by the system: the device it names cannot be trusted. Only a volume that the system "
           "or an administrator mounted can be scanned or erased.";
}

Details VolumeDetails(const KVVolumeRow* row) {
    Details d;
    // The dash marks a field without a value; with a null row all nine keep it.
    d.fields.fill("-");
    if (!row) return d;
    d.fields[MediaReady] = row->status;
    d.fields[VolumeName] = LastPathComponent(row->mountPath);
    d.fields[DriveType] = row->fileSystemName;
    d.fields[SerialNo] = row->dash;
    d.fields[SectorsPerBlock] = std::to_string(row->sectorsPerBlock);
    d.fields[BytesPerBlock] = std::to_string(row->bytesPerBlock);
    d.fields[FreeBlocks] = std::to_string(row->freeBlocks);
    d.fields[AvailableSpace] = convertToByteFormat(row->availableBytes);
    d.fields[Capacity] = convertToByteFormat(row->capacity);
    return d;
}

uint64_t DriveCapacityBytes(const KVDriveRow& row) {
    // Read as unsigned first, then widened before the product: a count of -1 becomes 4294967295
    // and gives 2199023255040 bytes, where a 32-bit product would wrap.
    return static_cast<uint64_t>(static_cast<uint32_t>(row.sectorCount)) * 512u;
}

Details DriveDetails(const KVDriveRow* row) {
    Details d;
    d.fields.fill("-");
    if (!row) {
        d.labelsChanged = false;
        return d;
    }
    d.volumeForm = false;
    d.fields[MediaReady] = row->status;
    d.fields[VolumeName] = row->model;
    d.fields[DriveType] = row->driveType;
    d.fields[SerialNo] = row->dash;
    d.fields[BytesPerBlock] = "512";
    // The capacity goes into this slot because the drive form relabels it; the Capacity field
    // itself keeps its dash, like the free blocks and available space.
    d.fields[SectorsPerBlock] = convertToByteFormat(DriveCapacityBytes(*row));
    return d;
}

SimpleAnswer SimpleSelection(const std::vector<KVVolumeRow>& volumes, int row) {
    SimpleAnswer a;
    if (row < 0 || row >= static_cast<int>(volumes.size())) {
        a.details = VolumeDetails(nullptr);
        return a;
    }
    const KVVolumeRow& v = volumes[static_cast<size_t>(row)];
    a.details = VolumeDetails(&v);
    const std::string unavailable = UnavailableReason(v);
    // Must come before the FAT test, or a FAT volume mounted by another user would enable Next.
    // notFAT is set here whatever the file system is.
    if (!unavailable.empty()) {
        a.notFAT = true;
        a.details.fields[MediaReady] = "Not Ready";
        a.sheetTitle = "Volume not available";
        a.sheetMessage = unavailable;
        return a;
    }
    if (IsFATName(v.fileSystemName)) {
        a.nextEnabled = true;
        return a;
    }
    a.notFAT = true;
    a.details.fields[MediaReady] = "Not Ready";
    a.sheetTitle = "Select Advanced scan";
    a.sheetMessage = "The selected volume is of type " + v.fileSystemName +
                     ". Please select Advanced scan option to recover this volume.";
    return a;
}

AdvancedAnswer AdvancedSelection(const std::vector<KVVolumeRow>& volumes, const std::vector<KVDriveRow>& drives,
                                 const KVDriveNode* node) {
    AdvancedAnswer a;
    a.details = VolumeDetails(nullptr);
    if (!node) return a;
    // Group nodes carry index -1 and match neither branch below, so they show dashes and enable
    // nothing.
    const int i = node->itemDataIndex();
    if (node->itemType() == KVDriveNode::LogicalVolume && i >= 0 && i < static_cast<int>(volumes.size())) {
        const KVVolumeRow& v = volumes[static_cast<size_t>(i)];
        a.details = VolumeDetails(&v);
        // Unlike the simple view, no sheet is prepared: the cells and Next just stay disabled. A
        // file system that is neither HFS nor FAT also enables nothing, but keeps its own status
        // text.
        if (!UnavailableReason(v).empty()) {
            a.details.fields[MediaReady] = "Not Ready";
        } else if (IsHFSName(v.fileSystemName)) {
            a.selectCell = 2;
            a.sectorEnabled = true;
            a.nextEnabled = true;
        } else if (IsFATName(v.fileSystemName)) {
            // FAT allows both scans and starts on the quick one; HFS above allows the sector scan
            // only.
            a.selectCell = 1;
            a.quickEnabled = a.sectorEnabled = true;
            a.nextEnabled = true;
        }
        return a;
    }
    if (node->itemType() == KVDriveNode::PhysicalDrive && i >= 0 && i < static_cast<int>(drives.size())) {
        a.details = DriveDetails(&drives[static_cast<size_t>(i)]);
        // A drive is always scanned whole by a sector scan: the sector-scan
        // cell shows it, both cells are disabled (they are not read).
        a.selectCell = 2;
        a.nextEnabled = true;
    }
    return a;
}

std::unique_ptr<KVDriveNode> BuildDriveTree(const std::vector<KVVolumeRow>& volumes,
                                            const std::vector<KVDriveRow>& drives) {
    auto root = std::make_unique<KVDriveNode>();
    root->setItemName("Root");
    KVDriveNode* logical = root->addChild("Logical Drives", KVDriveNode::Group, -1);
    // The stored index is the row's position in `volumes`, which AdvancedSelection and
    // AdvancedHandover use to find the row again.
    for (size_t i = 0; i < volumes.size(); ++i)
        logical->addChild(volumes[i].mountPath, KVDriveNode::LogicalVolume, static_cast<int>(i));
    KVDriveNode* physical = root->addChild("Physical Drives", KVDriveNode::Group, -1);
    for (size_t i = 0; i < drives.size(); ++i)
        physical->addChild(drives[i].model, KVDriveNode::PhysicalDrive, static_cast<int>(i));
    return root;
}

Handover SimpleHandover(const std::vector<KVVolumeRow>& volumes, int row) {
    Handover h;
    // Only the range is checked; whether the volume may be chosen at all is SimpleSelection's
    // answer.
    if (row < 0 || row >= static_cast<int>(volumes.size())) return h;
    h.valid = true;
    h.selectedVolume = volumes[static_cast<size_t>(row)].mountPath;
    h.volumeIndex = row;
    h.scanType = 0;
    return h;
}

Handover AdvancedHandover(const std::vector<KVVolumeRow>& volumes, const std::vector<KVDriveRow>& drives,
                          int nodeType, int nodeIndex, int selectedCell) {
    Handover h;
    if (nodeType == KVDriveNode::PhysicalDrive && nodeIndex >= 0 && nodeIndex < static_cast<int>(drives.size())) {
        const KVDriveRow& d = drives[static_cast<size_t>(nodeIndex)];
        h.valid = true;
        // For a drive this field carries the bsdName, not a mount path, and `selectedCell` is
        // ignored in favour of scan type 3.
        h.selectedVolume = d.bsdName;
        h.driveModel = d.model;
        h.scanType = 3;
        h.driveIndex = nodeIndex;
    } else if (nodeType == KVDriveNode::LogicalVolume && nodeIndex >= 0 &&
               nodeIndex < static_cast<int>(volumes.size())) {
        h.valid = true;
        h.selectedVolume = volumes[static_cast<size_t>(nodeIndex)].mountPath;
        h.volumeIndex = nodeIndex;
        // The cell's tag is the scan type itself: 1 quick, 2 sector.
        h.scanType = selectedCell;
    }
    return h;
}

void ApplyHandover(const Handover& h, KVDataHandler& handler) {
    if (!h.valid) return;
    handler.setTheSelectedVolume(h.selectedVolume);
    // Scan type 3 alone marks a drive and decides which index is valid; the other one is still -1.
    // The volume branch leaves the handler's drive model untouched.
    if (h.scanType == 3) {
        handler.setTheSelectedDriveModel(h.driveModel);
        handler.setTypeOfScanTo(3);
        handler.setSelectedIndex(h.driveIndex);
    } else {
        handler.setDriveTypeForIndex(h.volumeIndex);
        handler.setTypeOfScanTo(h.scanType);
    }
}

}  // namespace kvrules
