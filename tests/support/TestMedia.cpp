/*
 * Turns text that describes the test media into values that tests can compare, and writes small
 * image files byte by byte. Records come from tab-separated lines, while fsstat and istat text is
 * cut into lines and searched by label. ParseFsStat has to run first: ExpectedFatEntries and
 * SectorsToClusters use the geometry it stores to turn sectors into clusters. File, number and
 * scratch-image errors add a test failure and return a fallback value, so the calling test keeps
 * running; ParseFsStat returns false with a text instead, and RunCommand leaves a command's exit
 * status to its caller.
 */
#include "TestMedia.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kvtest {

std::string MediaDir() {
    const char* dir = std::getenv("KV_TEST_MEDIA");
    // getenv gives null for an unset variable, which a std::string cannot be built from. Unset and
    // set-but-empty look the same to callers.
    return dir ? std::string(dir) : std::string();
}

// ---- Records ---------------------------------------------------------------------

std::string Record::Get(const std::string& key) const {
    // The lookup uses find because operator[] would insert the missing key and is not available on
    // a const map.
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

uint64_t Record::Number(const std::string& key) const {
    const std::string text = Get(key);
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so a value
    // left by an earlier call would be taken for an error.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // The empty text needs its own test: strtoull then stops at the terminating zero, just as it
    // does after a complete number. "12x" fails because the end pointer stops at 'x'.
    if (text.empty() || *end != '\0' || errno != 0) {
        ADD_FAILURE() << "field " << key << " is not a number: \"" << text << "\"";
        return 0;
    }
    return value;
}

std::string Record::MediaPath(const std::string& key) const { return MediaDir() + "/" + Get(key); }

std::vector<Record> ReadRecords(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return records;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        Record record;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) {
            // The split is at the first '=', so a value may hold more of them: "opts=a=b" gives
            // key "opts" and value "a=b".
            const size_t eq = field.find('=');
            if (eq == std::string::npos) {
                ADD_FAILURE() << path << ": field without '=': \"" << field << "\"";
                // Only the malformed field is dropped; the other fields of the line still make a
                // record. A key given twice keeps its last value.
                continue;
            }
            record.fields[field.substr(0, eq)] = field.substr(eq + 1);
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Record> ReadManifest(const std::string& set) {
    std::vector<Record> records;
    for (Record& record : ReadRecords(MediaDir() + "/manifest.txt"))
        if (set.empty() || record.Get("set") == set) records.push_back(std::move(record));
    return records;
}

// ---- Commands and files --------------------------------------------------------------

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run: " << command;
        return result;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code: a command ending with "exit 3" gives 3, one
    // killed by a signal gives -1.
    result.exitStatus = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

// Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string FileSha256(const std::string& path) {
    // sha256sum prints 64 hex digits before the file name. When it fails its standard output is
    // empty, and substr(0, 64) of that is "".
    return RunCommand("sha256sum " + ShellQuote(path)).output.substr(0, 64);
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* item = readdir(dir)) count += item->d_name[0] != '.';
        closedir(dir);
    }
    return count - 1;  // the folder's own descriptor
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return std::string();
    }
    std::ostringstream content;
    // For an empty file this sets the fail bit of `content`, as no character was inserted; str()
    // still returns "", so the state is not checked.
    content << in.rdbuf();
    return content.str();
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    const std::string text = ReadFileText(path);
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string HostFileOfMedia(const std::string& media, const std::string& name) {
    std::string dir = media;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // With the trailing slashes gone, the last slash separates the parent: "/a/media/" gives
    // "/a/host-files/<name>", "media" gives "./host-files/<name>" and "/media" gives
    // "/host-files/<name>".
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "" : dir.substr(0, slash);
    return dir + "/host-files/" + name;
}

// ---- fsstat -----------------------------------------------------------------------------

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The line's text after "<label>: " once leading '*' and spaces are dropped,
// or null when the line has another label.
const char* ValueOf(const std::string& line, const std::string& label) {
    const size_t start = line.find_first_not_of("* ");
    if (start == std::string::npos || line.compare(start, label.size(), label) != 0) return nullptr;
    const size_t colon = start + label.size();
    // Requiring ": " right after the label keeps "FAT 1" from matching a line of "FAT 10". The
    // returned pointer lies inside `line`, so it is valid only while that string lives unchanged.
    if (line.compare(colon, 2, ": ") != 0) return nullptr;
    return line.c_str() + colon + 2;
}

// The two numbers of the first line "<label>: A - B".
bool FindRange(const std::vector<std::string>& lines, const std::string& label, uint64_t& first,
               uint64_t& last) {
    for (const std::string& line : lines) {
        const char* value = ValueOf(line, label);
        unsigned long long a, b;
        char extra;
        // The trailing %c catches text after the second number: "0 - 99" converts two items and
        // matches, "0 - 99 x" converts three and is passed over. The outputs stay untouched until
        // a line matches.
        if (value && std::sscanf(value, "%llu - %llu%c", &a, &b, &extra) == 2) {
            first = a;
            last = b;
            return true;
        }
    }
    return false;
}

// The number of the first line "<label>: N".
bool FindNumber(const std::vector<std::string>& lines, const std::string& label, uint64_t& number) {
    for (const std::string& line : lines) {
        const char* value = ValueOf(line, label);
        unsigned long long n;
        char extra;
        if (value && std::sscanf(value, "%llu%c", &n, &extra) == 1) {
            number = n;
            return true;
        }
    }
    return false;
}

}  // namespace

bool ParseFsStat(const std::string& text, FsStat& out, std::string& error) {
    // Starting from a fresh FsStat keeps FAT starts and runs of an earlier parse from being
    // appended to.
    out = FsStat();
    const std::vector<std::string> lines = SplitLines(text);
    for (const std::string& line : lines)
        if (const char* value = ValueOf(line, "File System Type")) {
            out.type = value;
            break;
        }

    uint64_t first = 0, last = 0, value = 0;
    // Zero is refused because the sector size is a divisor below. The comma expression stores the
    // message and then returns false.
    if (!FindNumber(lines, "Sector Size", value) || value == 0) return error = "no Sector Size", false;
    out.bytesPerSector = static_cast<uint32_t>(value);
    if (!FindNumber(lines, "Cluster Size", value) || value == 0 || value % out.bytesPerSector != 0)
        return error = "no Cluster Size", false;
    out.sectorsPerCluster = static_cast<uint32_t>(value / out.bytesPerSector);
    if (!FindRange(lines, "Total Range", first, last)) return error = "no Total Range", false;
    out.totalSectors = last + 1;
    if (!FindRange(lines, "Reserved", first, last)) return error = "no Reserved range", false;
    out.reservedSectors = static_cast<uint32_t>(last + 1);
    // The FATs are looked up by number until one is missing, so they must be numbered from 0
    // without a gap. "FAT 0: 4 - 131" gives a start of 4 and a length of 128 sectors.
    for (uint32_t n = 0; FindRange(lines, "FAT " + std::to_string(n), first, last); ++n) {
        out.fatStarts.push_back(first);
        if (n == 0) out.fatSectors = static_cast<uint32_t>(last - first + 1);
    }
    out.fatCount = static_cast<uint32_t>(out.fatStarts.size());
    if (out.fatCount == 0) return error = "no FAT ranges", false;
    if (!FindRange(lines, "Root Directory", out.firstRootDirSector, out.lastRootDirSector))
        return error = "no Root Directory range", false;
    if (!FindRange(lines, "Cluster Area", out.firstClusterSector, last)) return error = "no Cluster Area", false;
    // ClusterOfSector counts from cluster 2, so another first number is refused. A range of 2 - 5
    // holds clusters 2, 3, 4 and 5, hence last - 1 = 4.
    if (!FindRange(lines, "Total Cluster Range", first, last) || first != 2)
        return error = "no Total Cluster Range", false;
    out.clusterCount = last - 1;

    // FAT CONTENTS: "a-b (n) -> EOF|BAD|sector", one line per run.
    size_t i = 0;
    while (i < lines.size() && lines[i] != "FAT CONTENTS (in sectors)") ++i;
    if (i == lines.size()) return error = "no FAT CONTENTS", false;
    for (++i; i < lines.size(); ++i) {
        unsigned long long a, b, n;
        char end[32];
        // Lines of another shape, such as separators, are skipped rather than treated as errors,
        // so a table without runs still parses. %31s leaves room for the terminating zero in
        // `end`.
        if (std::sscanf(lines[i].c_str(), "%llu-%llu (%llu) -> %31s", &a, &b, &n, end) != 4) continue;
        FatRun run;
        run.firstSector = a;
        run.lastSector = b;
        if (std::strcmp(end, "EOF") == 0) {
            run.end = FatRun::End::EndOfChain;
        } else if (std::strcmp(end, "BAD") == 0) {
            run.end = FatRun::End::Bad;
        } else {
            run.end = FatRun::End::Next;
            run.nextSector = std::strtoull(end, nullptr, 10);
        }
        out.fatRuns.push_back(run);
    }
    return true;
}

std::vector<ExpectedEntry> ExpectedFatEntries(const FsStat& fs) {
    // Entries start as Free, so clusters that no run names need no further step.
    std::vector<ExpectedEntry> entries(fs.clusterCount);
    for (const FatRun& run : fs.fatRuns) {
        const uint64_t firstCluster = fs.ClusterOfSector(run.firstSector);
        const uint64_t lastCluster = fs.ClusterOfSector(run.lastSector);
        // With the cluster area at sector 100 and 4 sectors per cluster, a run 100-111 that leads
        // to sector 120 covers clusters 2 to 4: 2 links to 3, 3 to 4, and 4 to (120 - 100) / 4 + 2
        // = 7. The second condition keeps a run that goes past the last cluster inside the vector.
        for (uint64_t c = firstCluster; c <= lastCluster && c - 2 < entries.size(); ++c) {
            ExpectedEntry& entry = entries[c - 2];
            if (c < lastCluster) {
                entry.kind = ExpectedEntry::Kind::Next;
                entry.next = c + 1;
            } else if (run.end == FatRun::End::Next) {
                entry.kind = ExpectedEntry::Kind::Next;
                entry.next = fs.ClusterOfSector(run.nextSector);
            } else {
                entry.kind = run.end == FatRun::End::Bad ? ExpectedEntry::Kind::Bad : ExpectedEntry::Kind::EndOfChain;
            }
        }
    }
    return entries;
}

// ---- istat ----------------------------------------------------------------------------------

std::vector<uint64_t> ParseIstatSectors(const std::string& text) {
    std::vector<uint64_t> sectors;
    const size_t start = text.find("\nSectors:\n");
    if (start == std::string::npos) return sectors;
    // 10 is the length of the heading with both its line breaks. The list then runs to the first
    // empty line.
    std::istringstream in(text.substr(start + 10));
    std::string line;
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream words(line);
        uint64_t sector;
        while (words >> sector)
            if (sector != 0) sectors.push_back(sector);
    }
    return sectors;
}

int64_t ParseIstatSize(const std::string& text) {
    uint64_t value = 0;
    // An empty file gives 0, which stays distinct from the -1 for a missing line.
    return FindNumber(SplitLines(text), "Size", value) ? static_cast<int64_t>(value) : -1;
}

std::vector<uint64_t> SectorsToClusters(const std::vector<uint64_t>& sectors, const FsStat& fs) {
    std::vector<uint64_t> clusters;
    // The starting 0 is never compared, as the empty list is tested first. With 2 sectors per
    // cluster from sector 100, the sectors 100, 101, 100, 101 give clusters 2, 2: the step back
    // marks a second visit, so a chain that loops onto itself stays visible.
    uint64_t previousSector = 0;
    for (uint64_t sector : sectors) {
        const uint64_t cluster = fs.ClusterOfSector(sector);
        // A new visit starts at a cluster's first sector or after a jump.
        if (clusters.empty() || cluster != clusters.back() || sector != previousSector + 1)
            clusters.push_back(cluster);
        previousSector = sector;
    }
    return clusters;
}

// ---- Scratch images -----------------------------------------------------------------------------

ScratchImage::ScratchImage() {
    std::string pattern = testing::TempDir() + "kvscratch.XXXXXX";
    // mkstemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        ADD_FAILURE() << "mkstemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    // The path is set only after success; an empty one tells the destructor that there is no file
    // to remove.
    path_ = name.data();
}

ScratchImage::~ScratchImage() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

void ScratchImage::Write(uint64_t offset, const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    // pwrite may write fewer bytes than asked, so the loop advances by what was written. An
    // interrupted call is repeated, and a result of 0 ends the loop as a failure instead of
    // spinning.
    while (count > 0) {
        const ssize_t n = pwrite(fd_, p, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "writing " << path_ << ": " << std::strerror(errno);
            return;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
}

void ScratchImage::PutLe16(uint64_t offset, uint16_t value) {
    // Shifting sets the byte order whatever the host's is: 0x1234 is stored as 34 12.
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    Write(offset, bytes, sizeof bytes);
}

void ScratchImage::PutLe32(uint64_t offset, uint32_t value) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    Write(offset, bytes, sizeof bytes);
}

void ScratchImage::Extend(uint64_t size) {
    struct stat st;
    // ftruncate would also shorten a file, so one that is already long enough is left alone:
    // Extend(1024) on 4096 bytes changes nothing.
    if (fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size) return;
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0)
        ADD_FAILURE() << "extending " << path_ << ": " << std::strerror(errno);
}

}  // namespace kvtest
