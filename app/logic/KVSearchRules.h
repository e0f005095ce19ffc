// The search page's rules, without widgets: which controls the criterion
// enables, when Search may be pressed, the integer value of the size field,
// and the name and size tests that pick the matches from the recovered list.
//
// The search text is matched literally (no pattern characters): a match is a
// file whose own name (the last component of its display path) contains the
// text, both upper-cased. The size limit is the size field's integer value
// times 1024, computed in 64 bits so that no value wraps around.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// The rows of the criterion matrix and the columns of the comparison matrix.
enum KVSearchCriterion : int { KVSearchByName = 0, KVSearchBySize = 1 };
enum KVSizeComparison : int { KVSizeSmaller = 0, KVSizeEqual = 1, KVSizeBigger = 2 };

// What the criterion rule does to the page's controls.
struct KVCriterionState {
    bool nameFieldEnabled = false;
    bool sizeFieldEnabled = false;
    bool comparisonEnabled = false;
    bool clearNameField = false;
    bool clearSizeField = false;
    int selectComparison = -1;   // the column to select, -1 to keep the selection
    bool focusNameField = false; // else the size field takes the focus
    bool searchEnabled = false;
};

// The rule for the selected criterion row. Name: the size field and the
// comparison disabled, both fields emptied, the name field enabled and
// focused, Search disabled. Size: the name field disabled and emptied, the
// comparison enabled with "bigger" selected, the size field enabled and
// focused with its text kept, Search enabled when that text is not empty.
// Any other row counts as size.
KVCriterionState KVCriterionRule(int criterionRow, const QString& sizeText);

// Search is enabled exactly when the field of the selected criterion holds at
// least one character.
bool KVSearchEnabled(int criterionRow, const QString& nameText, const QString& sizeText);

// The integer value of a text field: leading white space skipped, an optional
// "+" or "-", then the decimal digits up to the first other character; 0
// when there are none; clamped to the 32-bit signed range ("99999999999"
// gives 2147483647, "-99999999999" gives -2147483648). "12abc" gives 12,
// "abc" and "" give 0, " -3" gives -3.
int32_t KVTextIntValue(const QString& text);

// The size limit in bytes: KVTextIntValue(sizeText) x 1024, in 64 bits. A
// negative value gives a negative limit, below every file's size.
int64_t KVSizeLimitBytes(const QString& sizeText);

// The last path component: trailing "/" ignored, "/" itself stays "/", a
// text without "/" is its own last component, "" stays "".
QString KVLastPathComponent(const QString& path);
// The same on UTF-8 bytes (invalid sequences become U+FFFD).
QString KVLastPathComponentOfUtf8(const std::string& path);

// One search: either by name or by size.
class KVSearchQuery {
public:
    // A file matches when the upper-case form of its own name contains the
    // upper-case form of `text` as a substring.
    static KVSearchQuery byName(const QString& text);
    // A file matches when its size is smaller than, equal to or bigger than
    // KVSizeLimitBytes(sizeText), by `comparison` (any other column: bigger).
    static KVSearchQuery bySize(const QString& sizeText, int comparison);

    bool isName() const { return m_byName; }
    const QString& upperText() const { return m_upperText; }
    int64_t limit() const { return m_limit; }
    int comparison() const { return m_comparison; }

    // `displayPath`: UTF-8 bytes; `size`: bytes.
    bool matches(const std::string& displayPath, uint32_t size) const;

private:
    bool m_byName = true;
    QString m_upperText;
    int64_t m_limit = 0;
    int m_comparison = KVSizeBigger;
};

// The matches of `query` among `entries` (pointers to records with
// `displayPath` and `size`), in list order, as indices. `step(i)` is called
// before entry i is tested (the page's progress bar runs from 0 to N).
template <typename Entries, typename Step>
std::vector<size_t> KVSearchEntries(const KVSearchQuery& query, const Entries& entries, Step&& step) {
    std::vector<size_t> matches;
    size_t i = 0;
    for (const auto& entry : entries) {
        step(i);
        if (entry && query.matches(entry->displayPath, entry->size)) matches.push_back(i);
        ++i;
    }
    return matches;
}
