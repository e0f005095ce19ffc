// The chain cursor that every chain walk of the engine uses: which link it
// follows, where it stops and why, on a FAT held in memory.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "ChainCursor.h"
#include "FatTraits.h"

namespace {

struct Walked {
    std::vector<uint64_t> clusters;  // every cluster the cursor stood on
    KVChainStop reason;
};

Walked Walk(const std::map<uint64_t, uint32_t>& fat, uint64_t first, uint64_t clusterCount,
            const KVFatTraits& traits) {
    KVChainCursor cursor(first, clusterCount, traits.marks);
    Walked walked{{}, cursor.Reason()};
    while (cursor.Running()) {
        walked.clusters.push_back(cursor.Cluster());
        const auto at = fat.find(cursor.Cluster());
        cursor.Follow(at == fat.end() ? 0 : at->second);
    }
    walked.reason = cursor.Reason();
    return walked;
}

TEST(ChainCursor, StopsAtEveryEndOfAChainWithItsReason) {
    struct Case {
        const char* name;
        const KVFatTraits& traits;
        std::map<uint64_t, uint32_t> fat;
        uint64_t first;
        std::vector<uint64_t> clusters;
        KVChainStop reason;
    } cases[] = {
        {"FAT16 end mark", kKVFat16Traits, {{2, 3}, {3, 0xFFFF}}, 2, {2, 3}, KVChainStop::End},
        {"FAT16 lowest end mark", kKVFat16Traits, {{2, 0xFFF8}}, 2, {2}, KVChainStop::End},
        {"FAT16 bad mark", kKVFat16Traits, {{2, 4}, {4, 0xFFF7}}, 2, {2, 4}, KVChainStop::Bad},
        {"free entry", kKVFat16Traits, {{5, 6}}, 5, {5, 6}, KVChainStop::Free},
        {"FAT32 end mark", kKVFat32Traits, {{2, 0x0FFFFFF8}}, 2, {2}, KVChainStop::End},
        {"FAT32 bad mark", kKVFat32Traits, {{2, 0x0FFFFFF7}}, 2, {2}, KVChainStop::Bad},
        {"a link past the last cluster", kKVFat32Traits, {{2, 3}, {3, 102}}, 2, {2, 3}, KVChainStop::OutOfVolume},
        {"a link to cluster 1", kKVFat32Traits, {{2, 1}}, 2, {2}, KVChainStop::OutOfVolume},
        {"a loop to the first cluster", kKVFat16Traits, {{2, 3}, {3, 2}}, 2, {2, 3}, KVChainStop::Loop},
        {"a loop into the middle", kKVFat16Traits, {{2, 3}, {3, 4}, {4, 3}}, 2, {2, 3, 4}, KVChainStop::Loop},
        {"a cluster linked to itself", kKVFat16Traits, {{7, 7}}, 7, {7}, KVChainStop::Loop},
        {"a first cluster of 0", kKVFat16Traits, {}, 0, {}, KVChainStop::NotInVolume},
        {"a first cluster past the volume", kKVFat16Traits, {}, 102, {}, KVChainStop::NotInVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Walked walked = Walk(c.fat, c.first, 100, c.traits);
        EXPECT_EQ(walked.clusters, c.clusters);
        EXPECT_EQ(walked.reason, c.reason);
    }
}

// A FAT32 boot sector can claim so many clusters that the marks' values
// fall inside the volume: they still end the chain as marks, never as
// links to follow.
TEST(ChainCursor, MarksEndAChainEvenWhereTheVolumeWouldHoldTheirValues) {
    const uint64_t hugeCount = 0x0FFFFFFE;  // clusters 2 .. 0x0FFFFFFF
    const Walked bad = Walk({{2, 0x0FFFFFF7}}, 2, hugeCount, kKVFat32Traits);
    EXPECT_EQ(bad.clusters, std::vector<uint64_t>{2});
    EXPECT_EQ(bad.reason, KVChainStop::Bad);
    const Walked end = Walk({{2, 3}, {3, 0x0FFFFFF8}}, 2, hugeCount, kKVFat32Traits);
    EXPECT_EQ(end.clusters, (std::vector<uint64_t>{2, 3}));
    EXPECT_EQ(end.reason, KVChainStop::End);
}

// A chain through every cluster of the volume ends after each was visited
// once, however the links are ordered.
TEST(ChainCursor, VisitsEachClusterOnceOnAFullVolume) {
    constexpr uint64_t kClusters = 1000;
    std::map<uint64_t, uint32_t> fat;
    for (uint64_t c = 2; c < kClusters + 2; ++c) fat[c] = static_cast<uint32_t>(2 + (c - 2 + 7) % kClusters);
    const Walked walked = Walk(fat, 2, kClusters, kKVFat32Traits);
    EXPECT_EQ(walked.clusters.size(), kClusters);
    EXPECT_EQ(walked.reason, KVChainStop::Loop);
}

}  // namespace
