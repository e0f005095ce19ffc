// The cluster-chain and undelete exports of both plug-ins, loaded as the
// bridge loads them, on the chain media (tests/scripts/make_chain_media.sh).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChainMedia.h"
#include "KVInterface.h"
#include "PluginPath.h"
#include "TestMedia.h"

namespace {

using namespace kvchain;

const std::string kChainMedia = KV_CHAIN_MEDIA_DIR;

// Returns the address of one export of a plug-in. A failed load or lookup is only recorded and
// comes back as null, so each caller asserts on the pointer before calling through it. Loading the
// same library again yields the same instance, which is why state set by one export is still there
// for the next.
void* Symbol(const char* plugin, const char* name) {
    void* handle = dlopen(kvtest::PluginPath(plugin).c_str(), RTLD_NOW | RTLD_LOCAL);  // stays loaded
    EXPECT_NE(nullptr, handle) << dlerror();
    void* symbol = handle ? dlsym(handle, name) : nullptr;
    EXPECT_NE(nullptr, symbol) << plugin << " " << name;
    return symbol;
}

TEST(ChainAndUndeleteExports, AnswerOnEachPluginsOwnVolume) {
    KV_REQUIRE_CHAIN_MEDIA(kChainMedia);
    const std::vector<Volume> volumes = LoadVolumes(kChainMedia, "");
    struct Case {
        const char* plugin;
        const char* volume;
        // The text CheckCrossLinks is expected to hand back through its string argument, trailing
        // blank included.
        const char* kind;
    } cases[] = {{"Fat16Plugin", "fat16", "2 "}, {"Fat32Plugin", "fat32", "3 "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        const Volume* v = Find(volumes, c.volume);
        ASSERT_NE(nullptr, v);
        // The exports take a mutable char pointer, so the path is copied into a buffer, and the
        // terminator that the iterators leave out is added by hand.
        std::vector<char> device(v->image.begin(), v->image.end());
        device.push_back('\0');
        const std::string before = kvtest::FileSha256(v->image);

        // The chain of a file in a folder with a long name.
        auto chainQuery = reinterpret_cast<GetClusterChainEntry*>(Symbol(c.plugin, "GetClusterChain"));
        ASSERT_NE(nullptr, chainQuery);
        const Record* file = FileOf(*v, "/Holiday Photos/Summer 2023/Beach Day.txt");
        ASSERT_NE(nullptr, file);
        _ULARGE_INTEGER sector = MakeULarge(0);
        ULONG32 offset = 0;
        CStringA chain;
        // The export wants the path with backslashes and no leading separator, while the records
        // name the same file from the root with slashes.
        EXPECT_EQ(0, chainQuery(device.data(), CStringA("Holiday Photos\\Summer 2023\\Beach Day.txt"), sector, offset,
                                chain));
        const Location where = EntryOf(v->fs, file->Number("inode"));
        EXPECT_EQ(where.sector, sector.QuadPart);
        EXPECT_EQ(where.offset, offset);
        EXPECT_EQ(ChainOf(v->fs, file->Get("istat")), std::string(chain.c_str()));

        auto crossLinks = reinterpret_cast<CheckCrossLinksEntry*>(Symbol(c.plugin, "CheckCrossLinks"));
        ASSERT_NE(nullptr, crossLinks);
        short percent = 0;
        // The count starts at 9 so that the check below can tell an argument left alone from one
        // set to zero.
        ULONG32 count = 9;
        EXPECT_EQ(0, crossLinks(MakeULarge(5), CStringA(), 1000, 1, percent, chain, count));
        EXPECT_EQ(101, percent);
        EXPECT_STREQ(c.kind, chain.c_str());
        EXPECT_EQ(9u, count);

        // The undelete of a deleted file with a long name, on the source of
        // the last initialise: refused at its first write.
        ASSERT_EQ(0, reinterpret_cast<InitialisePlugInDEntry*>(Symbol(c.plugin, "InitialisePlugInD"))(device.data(), nullptr));
        auto recover = reinterpret_cast<RecoverFileEntry*>(Symbol(c.plugin, "RecoverFile"));
        ASSERT_NE(nullptr, recover);
        const Record* deleted = FileOf(*v, "/Deleted Report.txt", true);
        ASSERT_NE(nullptr, deleted);
        const Location entry = EntryOf(v->fs, deleted->Number("inode"));
        const auto clusters = kvtest::SectorsToClusters(
            kvtest::ParseIstatSectors(kvtest::ReadFileText(deleted->Get("istat"))), v->fs);
        // An empty list would make clusters[0] below an invalid access, so the test stops here.
        ASSERT_FALSE(clusters.empty());
        const int64_t size = kvtest::ParseIstatSize(kvtest::ReadFileText(deleted->Get("istat")));
        // The length is passed in whole sectors, rounded up: 512 bytes give 1 and 513 give 2. The
        // write error is the expected answer, and the hash taken before the first call then proves
        // that nothing reached the image.
        EXPECT_EQ(KV_ERR_WRITE_FAT,
                  recover(CStringA("d"), CStringA("Deleted Report.txt"), 0, 0, 0, CStringA(), CStringA(),
                          MakeULarge(entry.sector), entry.offset, static_cast<ULONG32>((size + 511) / 512),
                          MakeULarge(clusters[0]), device.data()));
        EXPECT_EQ(before, kvtest::FileSha256(v->image)) << "the medium is unchanged";
    }
}

}  // namespace
