/*
 * Works out what a preview shows for a file and its record. KVReadPreviewText loads a bounded part
 * of the file and lets IsUtf8Text decide whether it is text; KVPreviewDetailsForRecord starts from
 * all "NA" and fills in what the record and the scan type allow, using KVFileExtension and
 * KVFormatRecordDate. Data that cannot be shown ends as "NA" or false, not as an exception of its
 * own.
 */
#include "KVPreviewRules.h"

#include "KVBridgeInterface.h"

#include "KVPaths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// month0 indexes the table directly, so the caller must have checked that it is 0 to 11. The
// century rule matters within the accepted years: 2000 is a leap year, 2100 is not.
int DaysInMonth(int month0, int year) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return kDays[month0] + (month0 == 1 && leap ? 1 : 0);
}

// Whether the bytes are UTF-8 text without NUL bytes; `length` is cut back
// to the last whole sequence when the end of the data cut one.
bool IsUtf8Text(const std::string& bytes, size_t& length, bool truncated) {
    // Unsigned bytes are needed because plain char may be signed, and bytes from 0x80 up would
    // then compare as negative.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c == 0) return false;
        size_t extra;
        // The lead byte tells how many bytes follow. 0x80 to 0xC1 fall through to the refusal:
        // they are continuation bytes or could only start an overlong form.
        if (c < 0x80) extra = 0;
        else if (c >= 0xC2 && c <= 0xDF) extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) extra = 2;
        else if (c >= 0xF0 && c <= 0xF4) extra = 3;
        else return false;
        // With n = 10, a three-byte sequence at i = 8 needs byte 10, and 8 + 2 >= 10 detects that;
        // length then becomes 8.
        if (extra && i + extra >= n) {
            // The sequence runs past the data: acceptable only where the cap cut it.
            if (!truncated) return false;
            length = i;
            return true;
        }
        for (size_t k = 1; k <= extra; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        if (extra == 2) {
            const unsigned char d = p[i + 1];
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return false;  // overlong, surrogates
        } else if (extra == 3) {
            const unsigned char d = p[i + 1];
            // After 0xF0 a smaller second byte would be overlong; after 0xF4 a larger one would
            // exceed U+10FFFF.
            if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return false;
        }
        i += extra + 1;
    }
    length = n;
    return true;
}

}  // namespace

std::string KVFileExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, so "/a.b/file" has no extension, while
    // ".profile" gives "profile".
    if (dot == std::string::npos || dot < start) return std::string();
    return path.substr(dot + 1);
}

bool KVIsImageType(const std::string& extension, const std::vector<std::string>& imageTypes) {
    if (extension.empty()) return false;
    const auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    const std::string wanted = lower(extension);
    for (const std::string& type : imageTypes)
        if (lower(type) == wanted) return true;
    return false;
}

bool KVReadPreviewText(const std::string& path, size_t cap, std::string& text) {
    text.clear();
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // The extra byte tells a file of exactly cap bytes from a longer one: with cap 4, a 4-byte
    // file gives got = 4 and a longer one gives 5, which marks it truncated.
    std::string bytes(cap + 1, '\0');
    size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
        // read may deliver less than asked or be interrupted by a signal, so the loop goes on
        // until the buffer is full or the file ends.
        const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (failed) return false;
    const bool truncated = got > cap;
    bytes.resize(std::min(got, cap));
    size_t length = 0;
    if (!IsUtf8Text(bytes, length, truncated)) return false;
    bytes.resize(length);
    text.swap(bytes);
    return true;
}

std::string KVFormatRecordDate(const struct tm& time) {
    const long long year = static_cast<long long>(time.tm_year) + 1900;
    // The month is tested before DaysInMonth uses it as an index, so the order matters. The years
    // 1980 to 2107 are those a FAT date can hold.
    if (time.tm_isdst == KV_TM_DATE_REFUSED || time.tm_mon < 0 || time.tm_mon > 11 || year < 1980 || year > 2107 || time.tm_hour < 0 || time.tm_hour > 23 ||
        time.tm_min < 0 || time.tm_min > 59 || time.tm_mday < 1 ||
        time.tm_mday > DaysInMonth(time.tm_mon, static_cast<int>(year)))
        return "NA";
    // A fresh struct carries over only the checked fields, so the caller's seconds and tm_isdst do
    // not reach the formatter.
    struct tm shown {};
    shown.tm_year = time.tm_year;
    shown.tm_mon = time.tm_mon;
    shown.tm_mday = time.tm_mday;
    shown.tm_hour = time.tm_hour;
    shown.tm_min = time.tm_min;
    shown.tm_sec = 0;
    const std::string text = kvpath::FormatTimeInCLocale("%d/%m/%Y %I:%M %p", shown);
    return text.empty() ? std::string("NA") : text;
}

KVPreviewDetails KVEmptyPreviewDetails() {
    KVPreviewDetails d;
    d.name = d.size = d.type = d.location = d.created = d.modified = d.recoverable = "NA";
    return d;
}

KVPreviewDetails KVPreviewDetailsForRecord(int scanType, const KVRecordView& record, const std::string& volumePath,
                                           const std::string& driveModel,
                                           const std::function<std::string(uint64_t)>& formatSize) {
    KVPreviewDetails d = KVEmptyPreviewDetails();
    if (!record.valid) return d;
    d.name = record.name;
    d.size = formatSize ? formatSize(record.size) : std::to_string(record.size);
    d.type = KVFileExtension(d.name);
    d.location = scanType == ScanTypePhysical ? driveModel : volumePath;
    // Both dates must be present; if either pointer is null, both fields stay "NA".
    if (scanType == ScanTypeNormal && record.created && record.modified) {
        d.created = KVFormatRecordDate(record.created->m_time);
        d.modified = KVFormatRecordDate(record.modified->m_time);
    }
    return d;
}
