// One entry of the data handler's recovered list: what the end-of-scan
// message of a scan reported for one found file.
//
// The list is built on the reporting thread and published whole (see
// KVDataHandler::recoveredArray); the entries are shared, so a page's
// selection keeps its entries alive when a later scan publishes a new list.
// Pages change only `checked`, and only on the main thread.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RecoveredFileEntry {
    // The display path as the scan's texts give it (bytes of the medium's
    // names: UTF-8 for long names, the 8.3 bytes otherwise).
    std::string displayPath;
    uint32_t size = 0;          // bytes
    bool checked = false;       // off when created
    // The result record the bridge handed over (kept whole): a
    // _FindFileStructs (normal scan), QuickScanFileRecord (quick scan) or
    // _AdvanvedScan (sector scans), by the scan type of the list. Valid until
    // the next scan's results replace it; the application frees none.
    const void* record = nullptr;

    // The display path for widgets (invalid UTF-8 shows U+FFFD).
    QString displayText() const { return QString::fromUtf8(displayPath.data(), int(displayPath.size())); }
};

using RecoveredEntryPtr = std::shared_ptr<RecoveredFileEntry>;
using RecoveredList = std::vector<RecoveredEntryPtr>;
using RecoveredListPtr = std::shared_ptr<const RecoveredList>;
