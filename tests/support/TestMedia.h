// Helpers shared by the tests that work on the generated test media: where
// the media are, the manifest, running a command, counting open descriptors,
// The Sleuth Kit's output (fsstat, istat), reading files, and small scratch
// image files for the hand-made byte fixtures.
//
// The media are built by tests/scripts/make_test_media.sh into the folder
// named by the environment variable KV_TEST_MEDIA (CTest sets it). This file
// depends on nothing but the standard library and GoogleTest, so that every
// test executable can use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvtest {

// The test-media folder (KV_TEST_MEDIA), or "" when the variable is unset.
std::string MediaDir();

// Skips the current test when KV_TEST_MEDIA is unset (the tests were started
// outside CTest, which builds the media first).
#define KV_REQUIRE_TEST_MEDIA()                                                                      \
    do {                                                                                             \
        if (::kvtest::MediaDir().empty())                                                            \
            GTEST_SKIP() << "KV_TEST_MEDIA is not set: run the tests through ctest, or run "         \
                            "tests/scripts/make_test_media.sh <dir> and set KV_TEST_MEDIA=<dir>";   \
    } while (0)

// One line of a TAB-separated key=value file (the manifest, files.txt).
struct Record {
    std::map<std::string, std::string> fields;

    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    // The value of `key`; "" when absent.
    std::string Get(const std::string& key) const;
    // The value of `key` as a number; adds a test failure when it is absent
    // or not a number, and returns 0.
    uint64_t Number(const std::string& key) const;
    // The value of `key` as a path inside the media folder.
    std::string MediaPath(const std::string& key) const;
};

// Reads a key=value file; '#' lines and empty lines are skipped. Adds a test
// failure when the file cannot be read or a field has no '='.
std::vector<Record> ReadRecords(const std::string& path);

// The manifest's records of one set ("geometry", ...); all when `set` is "".
std::vector<Record> ReadManifest(const std::string& set = "");

// Runs `command` through /bin/sh and captures its standard output.
struct CommandResult {
    int exitStatus = -1;  // the command's exit status, -1 when it did not exit normally
    std::string output;
};
CommandResult RunCommand(const std::string& command);

// Quotes `text` for /bin/sh.
std::string ShellQuote(const std::string& text);

// The SHA-256 of a file in hex (sha256sum); "" when it cannot be read.
std::string FileSha256(const std::string& path);

// The number of file descriptors the process has open (the entries of
// /proc/self/fd, less the one that lists them). Tests compare two counts to
// find a descriptor left open.
int OpenDescriptorCount();

// The whole content of a file; adds a test failure when it cannot be read.
std::string ReadFileText(const std::string& path);
std::vector<unsigned char> ReadFileBytes(const std::string& path);

// What the media scripts copied for the host file named `name` (a license,
// ls, bash) onto the volumes of the media folder `media`: host-files/<name>
// beside that folder (host_files in tests/scripts/media_common.sh), the
// host file itself or the sample that stands in for it.
std::string HostFileOfMedia(const std::string& media, const std::string& name);

// ---- The Sleuth Kit's fsstat of a FAT volume ---------------------------------

// A run of the "FAT CONTENTS" table: clusters whose sectors are firstSector
// to lastSector, each linked to the next, the last one linked to the cluster
// at nextSector, or marked end of chain or bad.
struct FatRun {
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;
    enum class End { Next, EndOfChain, Bad } end = End::EndOfChain;
    uint64_t nextSector = 0;  // End::Next only
};

struct FsStat {
    std::string type;                 // "FAT16", "FAT32"
    uint32_t bytesPerSector = 0;      // "Sector Size"
    uint32_t sectorsPerCluster = 0;   // "Cluster Size" / "Sector Size"
    uint64_t totalSectors = 0;        // "Total Range: 0 - N" gives N + 1
    uint32_t reservedSectors = 0;     // "* Reserved: 0 - N" gives N + 1
    uint32_t fatCount = 0;            // number of "* FAT n:" lines
    uint32_t fatSectors = 0;          // length of "* FAT 0"
    std::vector<uint64_t> fatStarts;  // first sector of each FAT
    uint64_t firstRootDirSector = 0;  // first sector of "Root Directory"
    uint64_t lastRootDirSector = 0;
    uint64_t firstClusterSector = 0;  // first sector of "Cluster Area" (cluster 2)
    uint64_t clusterCount = 0;        // "Total Cluster Range: 2 - N" gives N - 1
    std::vector<FatRun> fatRuns;

    // The cluster that holds `sector` of the cluster area.
    uint64_t ClusterOfSector(uint64_t sector) const {
        return (sector - firstClusterSector) / sectorsPerCluster + 2;
    }
    uint64_t FirstSectorOfCluster(uint64_t cluster) const {
        return (cluster - 2) * sectorsPerCluster + firstClusterSector;
    }
};

// Parses fsstat's output; false with `error` set when a field is missing.
bool ParseFsStat(const std::string& text, FsStat& out, std::string& error);

// What fsstat's FAT CONTENTS says of each cluster's entry.
struct ExpectedEntry {
    enum class Kind { Free, Next, EndOfChain, Bad } kind = Kind::Free;
    uint64_t next = 0;  // Kind::Next only
};
// The expected FAT entries of clusters 2 to clusterCount + 1 (index 0 is
// cluster 2); clusters in no run are free.
std::vector<ExpectedEntry> ExpectedFatEntries(const FsStat& fs);

// ---- The Sleuth Kit's istat of a FAT file -------------------------------------

// The sectors listed under "Sectors:". TSK lists the sectors that the file's
// size covers and pads the last line with 0, which is never a data sector;
// the padding is dropped.
std::vector<uint64_t> ParseIstatSectors(const std::string& text);
// The "Size:" of istat's output; -1 when absent.
int64_t ParseIstatSize(const std::string& text);

// The clusters that hold `sectors`, in order, each cluster once per visit.
std::vector<uint64_t> SectorsToClusters(const std::vector<uint64_t>& sectors, const FsStat& fs);

// ---- Scratch images for hand-made fixtures --------------------------------------

// A temporary file that is removed when the object goes. Bytes are written
// at given offsets; the rest reads as zeros (the file is sparse).
class ScratchImage {
public:
    ScratchImage();
    ~ScratchImage();
    ScratchImage(const ScratchImage&) = delete;
    ScratchImage& operator=(const ScratchImage&) = delete;

    const std::string& Path() const { return path_; }
    void Write(uint64_t offset, const void* bytes, size_t count);
    void Write(uint64_t offset, const std::vector<unsigned char>& bytes) {
        Write(offset, bytes.data(), bytes.size());
    }
    void PutLe16(uint64_t offset, uint16_t value);
    void PutLe32(uint64_t offset, uint32_t value);
    // Makes the file at least `size` bytes long.
    void Extend(uint64_t size);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace kvtest
