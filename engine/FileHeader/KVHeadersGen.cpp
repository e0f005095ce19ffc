// Build-time tool: writes the known-header data file KVHeaders.dat from its
// readable source (KVHeaders.txt).
//
//   KVHeadersGen <source.txt> <output.dat>
//
// Every field is checked against the record lengths that the engine's reader
// has built in; a source that does not fit them is refused, so the build
// never installs a file that the reader would take apart differently.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KnownHeaderLayout.h"

namespace {

// Holds one source line as text and bytes, before any length is known to fit. ParseLine fills it,
// and main compares it with the row of kKnownHeaderLengths at the same position.
struct SourceRecord {
    int number = 0;
    std::string extension;
    std::string description;
    std::vector<unsigned char> signature;
};

// The result is false in every case, so that ParseLine can report and refuse in one return
// statement.
bool Fail(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "KVHeadersGen: %s: %s\n", where.c_str(), what.c_str());
    return false;
}

// The same for main: the exit status of a refused source.
int Error(const std::string& where, const std::string& what) {
    Fail(where, what);
    return 1;
}

// Checks syntax only; lengths and numbering are left to main. The line `1 jpg "JPEG image" FF D8`
// gives number 1, extension jpg, description JPEG image and the signature bytes 0xFF, 0xD8.
// Signature bytes are appended, so `out` must arrive empty.
bool ParseLine(const std::string& line, const std::string& where, SourceRecord& out) {
    std::istringstream in(line);
    if (!(in >> out.number >> out.extension)) return Fail(where, "expected a number and an extension");
    in >> std::ws;
    // get() does not skip white space, so the blanks before the quote have to be consumed first.
    if (in.get() != '"') return Fail(where, "expected a quoted description");
    if (!std::getline(in, out.description, '"')) return Fail(where, "unterminated description");
    std::string hex;
    // Extraction splits at white space, which also drops the carriage return of a CRLF line. A
    // line without bytes leaves an empty signature for main to judge.
    while (in >> hex) {
        // Checked before std::stoul, which would accept a sign or stop quietly at a bad second
        // character. The casts keep negative char values away from isxdigit.
        if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1])))
            return Fail(where, "signature byte '" + hex + "' is not two hex digits");
        out.signature.push_back(static_cast<unsigned char>(std::stoul(hex, nullptr, 16)));
    }
    return true;
}

// Low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void PutLe16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void PutLe32(std::string& out, unsigned value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

// Appends `text` zero-padded to `length` bytes.
void PutText(std::string& out, const std::string& text, size_t length) {
    // `text` must not be longer than `length`, or the unsigned subtraction wraps; main checks both
    // text fields before anything is built.
    out += text;
    out.append(length - text.size(), '\0');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: KVHeadersGen <source.txt> <output.dat>\n");
        return 2;
    }
    std::ifstream source(argv[1]);
    if (!source) return Error(argv[1], "cannot be read");

    std::vector<SourceRecord> records;
    std::string line;
    // Skipped lines count too, so that messages name the line as an editor shows it.
    for (int lineNumber = 1; std::getline(source, line); ++lineNumber) {
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string where = std::string(argv[1]) + ":" + std::to_string(lineNumber);
        SourceRecord record;
        if (!ParseLine(line, where, record)) return 1;
        // The records accepted so far give the table row, so the bound has to be tested before the
        // row is fetched.
        const size_t index = records.size();
        if (index >= static_cast<size_t>(kKnownHeaderRecords)) return Error(where, "more than nine records");
        const KVKnownHeaderLengths& lengths = kKnownHeaderLengths[index];
        if (record.number != static_cast<int>(index) + 1)
            return Error(where, "records must be numbered 1 to 9 in order");
        if (record.extension.size() > static_cast<size_t>(lengths.extension))
            return Error(where, "extension longer than " + std::to_string(lengths.extension) + " bytes");
        if (record.description.size() > static_cast<size_t>(lengths.description))
            return Error(where, "description longer than " + std::to_string(lengths.description) + " bytes");
        // Exact, unlike the two texts, because the signature is written without padding.
        if (record.signature.size() != static_cast<size_t>(lengths.signature))
            return Error(where, "signature must have exactly " + std::to_string(lengths.signature) + " bytes");
        records.push_back(record);
    }
    // The loop has already refused a surplus, so this catches too few records, an empty source
    // included.
    if (records.size() != static_cast<size_t>(kKnownHeaderRecords))
        return Error(argv[1], "nine records are needed");

    std::string out(kKnownHeaderMagic, kKnownHeaderMagicSize);
    // One byte more for the NUL that snprintf adds; only the digits are appended, 0009 for nine
    // records.
    char count[kKnownHeaderCountSize + 1];
    std::snprintf(count, sizeof count, "%04d", kKnownHeaderRecords);
    out.append(count, kKnownHeaderCountSize);
    for (size_t i = 0; i < records.size(); ++i) {
        const KVKnownHeaderLengths& lengths = kKnownHeaderLengths[i];
        PutLe32(out, static_cast<unsigned>(records[i].number));
        // The table's length is stored, not the text's: with a length of 5, jpg is followed by two
        // NULs.
        PutLe16(out, static_cast<unsigned>(lengths.extension));
        PutText(out, records[i].extension, static_cast<size_t>(lengths.extension));
        PutLe16(out, static_cast<unsigned>(lengths.description));
        PutText(out, records[i].description, static_cast<size_t>(lengths.description));
        PutLe16(out, 0);  // signature offset within the sector
        PutLe16(out, static_cast<unsigned>(lengths.signature));
        out.append(records[i].signature.begin(), records[i].signature.end());
        out += '\0';  // flag
    }
    if (out.size() != KnownHeaderFileSize()) return Error(argv[2], "internal size mismatch");

    // Written beside the target and renamed at the end, so a failed write leaves an existing
    // output as it was.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    // Closing flushes buffered data, so the stream is tested again after it; a full disk may show
    // only then.
    if (!file.write(out.data(), static_cast<std::streamsize>(out.size())) || !(file.close(), file))
        return Error(temporary, "cannot be written");
    if (std::rename(temporary.c_str(), argv[2]) != 0) return Error(argv[2], "cannot be replaced");
    return 0;
}
