/*
 * Turns the bytes of a strings file into a table and answers lookups from it. ToUtf8 settles the
 * encoding first, so Parser works on UTF-8 bytes throughout, and ParseStringsText drives it entry
 * by entry. LocalizedString fills the shared table under g_mutex on its first call, and
 * ResetLocalizedStrings makes the next call load it again.
 */
#include "KVLocalizedStrings.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <QString>

#include "KVPlatform.h"

namespace kvplatform {

std::string ResourcePath() { return MainBundlePath() + "/Contents/Resources"; }

std::string PathForResource(const std::string& name) { return ResourcePath() + "/" + name; }

namespace {

// UTF-16 units as UTF-8 (a lone surrogate becomes U+FFFD).
std::string Utf16ToUtf8(std::u16string units) {
    for (size_t i = 0; i < units.size(); ++i) {
        const bool high = units[i] >= 0xD800 && units[i] < 0xDC00, low = units[i] >= 0xDC00 && units[i] < 0xE000;
        // D83D followed by DE00 is a valid pair: both units stay and the index skips the second,
        // which would otherwise be taken for a lone low half and replaced.
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            ++i;
        else if (high || low)
            units[i] = 0xFFFD;
    }
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

// UTF-16 with a byte-order mark becomes UTF-8; anything else is taken as
// UTF-8 (a UTF-8 byte-order mark dropped).
std::string ToUtf8(const std::string& raw) {
    if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
    if (raw.size() < 2) return raw;
    const auto b0 = static_cast<unsigned char>(raw[0]), b1 = static_cast<unsigned char>(raw[1]);
    const bool le = b0 == 0xFF && b1 == 0xFE, be = b0 == 0xFE && b1 == 0xFF;
    if (!le && !be) return raw;
    std::u16string units;
    // Starts after the two mark bytes; an odd last byte is ignored. The bytes FF FE 41 00 give lo
    // 0x41 and hi 0x00, the letter A, as do FE FF 00 41.
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(raw[le ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(raw[le ? i + 1 : i]);
        units.push_back(static_cast<char16_t>(hi << 8 | lo));
    }
    return Utf16ToUtf8(units);
}

class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    bool SkipSpaceAndComments() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++m_pos;
            } else if (m_text.compare(m_pos, 2, "//") == 0) {
                const size_t end = m_text.find('\n', m_pos);
                m_pos = end == std::string::npos ? m_text.size() : end + 1;
            } else if (m_text.compare(m_pos, 2, "/*") == 0) {
                // The search starts after both opening characters, so the star that opens a
                // comment cannot also close it. On failure the position stays at the comment's
                // start.
                const size_t end = m_text.find("*/", m_pos + 2);
                if (end == std::string::npos) return false;
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Leaves the position unchanged on a mismatch, so an error names the byte that was found in
    // place of c.
    bool Expect(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // A quoted string with its escapes; \U followed by four hex digits is a
    // UTF-16 unit (a surrogate pair joined, a lone half U+FFFD).
    bool QuotedString(std::string& out) {
        if (!Expect('"')) return false;
        out.clear();
        std::u16string units;  // a run of \U escapes, converted together
        auto flush = [&] {
            out += Utf16ToUtf8(units);
            units.clear();
        };
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') {
                flush();
                return true;
            }
            // An ordinary character ends the run of units, so two halves join only when their
            // escapes are adjacent: D83D, x, DE00 gives U+FFFD on both sides of the x.
            if (c != '\\') {
                flush();
                out += c;
                continue;
            }
            if (m_pos >= m_text.size()) return false;
            c = m_text[m_pos++];
            if (c != 'U' && c != 'u') {
                flush();
                out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;  // \" \\ stand for themselves
                continue;
            }
            if (m_pos + 4 > m_text.size()) return false;
            unsigned u = 0;
            for (int k = 0; k < 4; ++k) {
                const char h = m_text[m_pos++];
                u <<= 4;
                if (h >= '0' && h <= '9') u |= static_cast<unsigned>(h - '0');
                else if (h >= 'a' && h <= 'f') u |= static_cast<unsigned>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F') u |= static_cast<unsigned>(h - 'A' + 10);
                else return false;
            }
            units.push_back(static_cast<char16_t>(u));
        }
        return false;
    }

    size_t Position() const { return m_pos; }

private:
    // A reference, not a copy: the text must outlive the parser.
    const std::string& m_text;
    size_t m_pos = 0;
};

std::mutex g_mutex;
bool g_loaded = false;
std::map<std::string, std::string> g_table;

}  // namespace

std::map<std::string, std::string> ParseStringsText(const std::string& raw, std::string* error) {
    const std::string text = ToUtf8(raw);
    std::map<std::string, std::string> table;
    Parser p(text);
    // Returns a copy of the table as filled so far. The position counts bytes of the converted
    // UTF-8 text, not of the raw input, so a dropped UTF-8 mark shifts it by 3.
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + " at byte " + std::to_string(p.Position());
        return table;
    };
    if (error) error->clear();
    for (;;) {
        if (!p.SkipSpaceAndComments()) return fail("unterminated comment");
        if (p.AtEnd()) return table;
        std::string key, value;
        if (!p.QuotedString(key)) return fail("expected a quoted key");
        if (!p.SkipSpaceAndComments() || !p.Expect('=')) return fail("expected '='");
        if (!p.SkipSpaceAndComments() || !p.QuotedString(value)) return fail("expected a quoted value");
        if (!p.SkipSpaceAndComments() || !p.Expect(';')) return fail("expected ';'");
        // Stored only once the ';' is seen, so a broken entry adds nothing; a repeated key takes
        // the later text.
        table[key] = value;
    }
}

std::string LocalizedString(const std::string& key, const std::string& defaultValue) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_loaded) {
        // Set before the file is opened, so a missing file is tried once and not again on each
        // lookup until ResetLocalizedStrings.
        g_loaded = true;
        std::ifstream in(PathForResource("en.lproj/Localizable.strings"), std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            g_table = ParseStringsText(text.str());
        }
    }
    const auto it = g_table.find(key);
    // A key present with an empty text answers that empty text, not the default.
    return it == g_table.end() ? defaultValue : it->second;
}

void ResetLocalizedStrings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaded = false;
    g_table.clear();
}

}  // namespace kvplatform
