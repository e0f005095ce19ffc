// The preview's rules without widgets: the size cap of the preview copy,
// image-type matching, the text view's contents, the date fields and the
// detail fields by scan type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "KVRecords.h"

// A preview copies at most this many bytes of a file: enough for a whole
// photo or the head of a document, never a whole large file (the copy is
// made on the save volume and deleted right after).
constexpr uint32_t kKVPreviewCopyCap = 16u * 1024u * 1024u;
// At most this many bytes of the copy are shown as text.
constexpr size_t kKVPreviewTextCap = 256u * 1024u;
// Images whose declared size exceeds this many pixels are not decoded, and
// the decoder may allocate at most kKVPreviewImageAllocMB megabytes.
constexpr uint64_t kKVPreviewMaxPixels = 40ull * 1000 * 1000;
constexpr int kKVPreviewImageAllocMB = 256;

// The text after the last "." of the last path component; "" when none.
std::string KVFileExtension(const std::string& path);

// Whether `extension` is one of `imageTypes`, ASCII letters compared without
// regard to case ("JPG" matches "jpg").
bool KVIsImageType(const std::string& extension, const std::vector<std::string>& imageTypes);

// The text view's contents: the first `cap` bytes of the file at `path`, when
// they are text (UTF-8 without NUL bytes; a sequence cut by the cap is
// dropped). False when the file cannot be read or holds no text.
bool KVReadPreviewText(const std::string& path, size_t cap, std::string& text);

// A record's broken-down time (month 0-11, years since 1900) as
// "%d/%m/%Y %I:%M %p" in the C locale, seconds 0; "NA" for a time no FAT entry
// can hold as a date (month, day, hour or minute out of range).
std::string KVFormatRecordDate(const struct tm& time);

// The seven detail fields of the preview.
struct KVPreviewDetails {
    std::string name, size, type, location, created, modified, recoverable;
};

// Every field "NA": the preview of no file.
KVPreviewDetails KVEmptyPreviewDetails();

// The details of a record (read in the layout of scanType) by scan type: name and size from the record, the
// type the extension of that name, the location the volume path (the drive
// model for scan type 3), the dates of a normal-scan record (created: its
// creation time, modified: its last-write time), "NA" for the other types.
// `formatSize` turns a byte count into the text people read; recoverable is
// left "NA".
KVPreviewDetails KVPreviewDetailsForRecord(int scanType, const KVRecordView& record, const std::string& volumePath,
                                           const std::string& driveModel,
                                           const std::function<std::string(uint64_t)>& formatSize);
