/*
 * Decides which files a search accepts and which controls each criterion enables. A KVSearchQuery
 * is built once from the typed text, which becomes either an upper-case string or a byte limit,
 * and matches then tests one entry at a time against it. The size text passes through
 * KVTextIntValue and KVSizeLimitBytes, so malformed input ends as a number and not as an error.
 */
#include "KVSearchRules.h"

#include <limits>

#include "KVPaths.h"

KVCriterionState KVCriterionRule(int criterionRow, const QString& sizeText) {
    KVCriterionState state;
    if (criterionRow == KVSearchByName) {
        state.nameFieldEnabled = true;
        state.clearNameField = true;
        state.clearSizeField = true;
        state.focusNameField = true;
        // This is the answer KVSearchEnabled gives for the name field once it has been emptied.
        state.searchEnabled = false;
    } else {
        state.sizeFieldEnabled = true;
        state.comparisonEnabled = true;
        state.clearNameField = true;
        state.selectComparison = KVSizeBigger;
        state.searchEnabled = !sizeText.isEmpty();
    }
    return state;
}

bool KVSearchEnabled(int criterionRow, const QString& nameText, const QString& sizeText) {
    return criterionRow == KVSearchByName ? !nameText.isEmpty() : !sizeText.isEmpty();
}

int32_t KVTextIntValue(const QString& text) {
    int i = 0;
    const int length = int(text.size());
    while (i < length && text.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < length && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulated as a magnitude up to one past the 32-bit range, then clamped.
    const int64_t cap = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    for (; i < length; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9') break;
        magnitude = magnitude * 10 + (c - '0');
        // Clamping after each digit keeps the next step at or below 21474836489, so a text of any
        // length cannot overflow 64 bits.
        if (magnitude > cap) magnitude = cap;
    }
    if (negative) return int32_t(-magnitude);  // -cap is the 32-bit minimum
    // The cap is one past the maximum: "2147483648" reaches it and gives 2147483647, while
    // "2147483647" is returned as it is.
    return magnitude >= cap ? std::numeric_limits<int32_t>::max() : int32_t(magnitude);
}

// Widening comes before the multiplication: "2097152" gives 2147483648, which a 32-bit product
// could not hold.
int64_t KVSizeLimitBytes(const QString& sizeText) { return int64_t(KVTextIntValue(sizeText)) * 1024; }

QString KVLastPathComponent(const QString& path) {
    const std::pair<size_t, size_t> bounds = kvpath::LastComponentBounds(path, QLatin1Char('/'));
    // The bounds are start and end offsets, while mid takes a start and a length.
    return path.mid(qsizetype(bounds.first), qsizetype(bounds.second - bounds.first));
}

QString KVLastPathComponentOfUtf8(const std::string& path) {
    // Only the last component is converted: the search converts one name per
    // entry, not the whole path.
    const std::pair<size_t, size_t> bounds = kvpath::LastComponentBounds(path, '/');
    return QString::fromUtf8(path.data() + bounds.first, qsizetype(bounds.second - bounds.first));
}

KVSearchQuery KVSearchQuery::byName(const QString& text) {
    KVSearchQuery query;
    query.m_byName = true;
    query.m_upperText = text.toUpper();
    return query;
}

KVSearchQuery KVSearchQuery::bySize(const QString& sizeText, int comparison) {
    KVSearchQuery query;
    query.m_byName = false;
    query.m_limit = KVSizeLimitBytes(sizeText);
    // Other columns are folded into KVSizeBigger here, so the default case in matches stands for
    // that value alone.
    query.m_comparison =
        (comparison == KVSizeSmaller || comparison == KVSizeEqual) ? comparison : int(KVSizeBigger);
    return query;
}

bool KVSearchQuery::matches(const std::string& displayPath, uint32_t size) const {
    // "report" finds "/a/Report.txt" but not "/report/a.txt". An empty search text is contained in
    // every name and so matches every entry.
    if (m_byName) return KVLastPathComponentOfUtf8(displayPath).toUpper().contains(m_upperText);
    // Signed 64 bits let a negative limit compare correctly: size 0 is bigger than -1024.
    const int64_t bytes = int64_t(size);
    switch (m_comparison) {
        case KVSizeSmaller: return bytes < m_limit;
        case KVSizeEqual: return bytes == m_limit;
        default: return bytes > m_limit;
    }
}
