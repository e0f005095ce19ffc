/*
 * Turns a raw result record into one common view, with the scan type alone deciding which struct
 * the pointer is cast to. A wrong type would read the wrong layout unnoticed, so the caller must
 * pass the type of the scan that made the record.
 */
#include "KVRecords.h"

namespace {
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }
}  // namespace

KVRecordView KVReadRecord(const void* record, int scanType) {
    KVRecordView view;
    if (record == nullptr) return view;
    switch (scanType) {
    case ScanTypeNormal: {
        const auto* r = static_cast<const _FindFileStructs*>(record);
        view.name = Text(r->name);
        view.hasDirectoryPath = true;
        view.directoryPath = Text(r->parentPath);
        view.firstCluster = r->firstCluster;
        view.size = r->size;
        view.extra = r->sizeInSectors;
        // These point into the record itself, unlike the copied names, so they last no longer than
        // the record does.
        view.created = &r->created;
        view.modified = &r->modified;
        break;
    }
    case ScanTypeQuick: {
        const auto* r = static_cast<const QuickScanFileRecord*>(record);
        view.name = Text(r->name);
        view.hasDirectoryPath = true;
        view.directoryPath = Text(r->directoryPath);
        view.firstCluster = r->firstCluster;
        view.size = r->size;
        view.extra = r->extra;
        break;
    }
    case ScanTypeSector:
    case ScanTypePhysical: {
        const auto* r = static_cast<const _AdvanvedScan*>(record);
        view.name = Text(r->name);
        view.firstSector = r->firstSector.QuadPart;
        view.size = r->length;
        break;
    }
    default:
        // Leaves `valid` false, which callers test before using the fields.
        return view;
    }
    view.valid = true;
    return view;
}
