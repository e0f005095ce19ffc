// What the results page (KVScanner), the search page (KVSearchHandler) and
// the tools page (KVToolHandler) do alike: the data handler they work on,
// the test that the scanned device is still there, and the sheets of a save
// (its free-space refusal and its end).
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

class KVDataHandler;
struct KVSaveJobResult;

// Opens a page's sheet with a title and a message.
using KVPageSheet = std::function<void(const QString& title, const QString& message)>;

// The page's own data handler, else the shared controller's (also for the
// wizard's volume and save-location steps).
KVDataHandler* KVPageDataHandler(KVDataHandler* own);

// Whether the selected volume or drive can be read: one is selected and,
// except for a quick scan (its results are read again only when saved), the
// bridge still lists it.
bool KVSelectedDeviceAvailable(KVDataHandler* handler);

// The sheet for no device: "Device not found or not selected for Scan. "
// and "Please select a volume for scan.".
QString KVDeviceNotFoundTitle();
QString KVDeviceNotFoundMessage();

// Whether `total` bytes fit the free space of the save location; when they
// do not, the "Insufficient memory" sheet says so.
bool KVSaveFitsOrSay(KVDataHandler* handler, uint64_t total, const KVPageSheet& sheet);

// The end of a save: the "Files are being saved." sheet of a quit asked for
// meanwhile is closed, and the closing sheet says "N file(s) saved.", with
// the failed count, the first reason and the partial copies kept when any
// failed: "Save Completed" (none failed) or "Save Incomplete", the
// application idle again; after a lost device "Device Disconnected"
// instead, and the selected volume is forgotten. Answers whether the device
// was lost.
bool KVEndSaveAndSay(KVDataHandler* handler, const KVSaveJobResult& result, const KVPageSheet& sheet);
// The closing sheet's message of `result`.
QString KVSaveEndMessage(const KVSaveJobResult& result);
