// The chain media of the cluster-chain and undelete tests
// (tests/scripts/make_chain_media.sh) and the geometry set of the shared
// test media, read with The Sleuth Kit's references: where an entry lies and
// which clusters it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestMedia.h"

// Skips the current test when the chain media folder <dir> holds no build
// (the tests were started outside CTest, which builds it first).
#define KV_REQUIRE_CHAIN_MEDIA(dir)                                                                  \
    do {                                                                                             \
        if (::kvtest::RunCommand("test -f " + std::string(dir) + "/manifest.txt").exitStatus != 0)   \
            GTEST_SKIP() << "no chain media: run tests/scripts/make_chain_media.sh " << (dir);       \
    } while (0)

namespace kvchain {

using kvtest::FsStat;
using kvtest::Record;

struct Volume {
    std::string name;
    bool fat32 = false;
    std::string image;
    FsStat fs;
    std::vector<Record> files;
};

// The volumes of a manifest whose paths are relative to `root`.
inline std::vector<Volume> LoadVolumes(const std::string& root, const std::string& set) {
    std::vector<Volume> volumes;
    for (const Record& record : kvtest::ReadRecords(root + "/manifest.txt")) {
        if (!set.empty() && record.Get("set") != set) continue;
        Volume v;
        v.name = record.Get("name");
        v.fat32 = record.Get("fs") == "fat32";
        v.image = root + "/" + record.Get("image");
        std::string error;
        if (!kvtest::ParseFsStat(kvtest::ReadFileText(root + "/" + record.Get("fsstat")), v.fs, error)) {
            ADD_FAILURE() << v.name << ": " << error;
            continue;
        }
        for (Record& file : kvtest::ReadRecords(root + "/" + record.Get("files"))) {
            file.fields["istat"] = root + "/" + file.Get("istat");
            v.files.push_back(file);
        }
        volumes.push_back(std::move(v));
    }
    return volumes;
}

inline const Volume* Find(const std::vector<Volume>& volumes, const std::string& name) {
    for (const Volume& v : volumes)
        if (v.name == name) return &v;
    ADD_FAILURE() << "no volume " << name;
    return nullptr;
}

// The engine's path of an fls path: backslashes, no leading separator.
inline std::string EnginePath(std::string path) {
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Where The Sleuth Kit's entry number puts a directory entry: entry
// (inode - 3) of the data area, which begins with the root directory on
// FAT16 and with cluster 2 on FAT32.
struct Location {
    uint64_t sector;
    uint32_t offset;
};
inline Location EntryOf(const FsStat& fs, uint64_t inode) {
    const uint64_t start = fs.type == "FAT16" ? fs.firstRootDirSector : fs.firstClusterSector;
    const uint64_t perSector = fs.bytesPerSector / 32;
    return {start + (inode - 3) / perSector, static_cast<uint32_t>((inode - 3) % perSector * 32)};
}

inline std::string ChainOf(const FsStat& fs, const std::string& istat) {
    std::string text;
    for (uint64_t cluster : kvtest::SectorsToClusters(kvtest::ParseIstatSectors(kvtest::ReadFileText(istat)), fs))
        text += "- " + std::to_string(cluster) + " ";
    return text;
}

// The entry of `path` in a volume's file list: the live one, or with
// `deleted` the deleted one.
inline const Record* FileOf(const Volume& v, const std::string& path, bool deleted = false) {
    for (const Record& f : v.files)
        if (f.Get("path") == path && (f.Get("deleted") == "1") == deleted) return &f;
    ADD_FAILURE() << v.name << ": no " << (deleted ? "deleted " : "live ") << path;
    return nullptr;
}

}  // namespace kvchain
