// KVChainCursor: the one bounded walk over a FAT cluster chain.
//
// A medium's bytes are outside input. The cursor stands on one cluster; the
// caller reads that cluster's FAT entry and hands it to Follow, which moves
// to the linked cluster only when the link is a data cluster of the volume
// that this chain has not passed yet. Every other link stops the cursor and
// says why, so a chain takes no more steps than the volume has clusters and
// each cluster is visited once. The walks differ only in what they do with
// a cluster and with the reason the chain stopped.
#pragma once

#include <cstdint>
#include <unordered_set>

// The FAT entry values that end a chain: a bad-cluster mark and the lowest
// end-of-chain mark (a free entry, 0, ends every chain).
struct KVChainMarks {
    uint32_t bad;
    uint32_t endMin;
};

// Why a chain walk stopped (Running while it has not).
enum class KVChainStop {
    Running,
    NotInVolume,  // the first cluster is no data cluster of the volume
    Free,         // a free entry (0)
    Bad,          // a bad-cluster mark
    End,          // an end-of-chain mark
    OutOfVolume,  // a link to a cluster outside the volume
    Loop,         // a link back to a cluster the chain has passed
    ReadFailed,   // the caller could not read a FAT entry
};

class KVChainCursor {
public:
    // A cursor on `first` of a volume of `clusterCount` data clusters
    // (clusters 2 to clusterCount + 1).
    KVChainCursor(uint64_t first, uint64_t clusterCount, KVChainMarks marks)
        : m_cluster(first), m_clusterCount(clusterCount), m_marks(marks) {
        m_stop = InVolume(first, clusterCount) ? KVChainStop::Running : KVChainStop::NotInVolume;
        m_passed.insert(first);
    }

    // Whether `cluster` is a data cluster of a volume of `clusterCount`.
    static bool InVolume(uint64_t cluster, uint64_t clusterCount) {
        return cluster >= 2 && cluster < clusterCount + 2;
    }

    // The cluster the cursor stands on (also after it stopped).
    uint64_t Cluster() const { return m_cluster; }
    bool Running() const { return m_stop == KVChainStop::Running; }
    KVChainStop Reason() const { return m_stop; }
    // Whether the chain ended at a free entry or a bad-cluster mark: the
    // cluster the cursor stands on holds no part of the chain.
    bool EndedBeforeCluster() const { return m_stop == KVChainStop::Free || m_stop == KVChainStop::Bad; }
    // Whether the chain ended at a mark (free, bad or end of chain) rather
    // than at a broken link.
    bool EndedAtMark() const { return EndedBeforeCluster() || m_stop == KVChainStop::End; }

    // Takes the FAT entry of the current cluster: moves to the cluster it
    // links to and returns true, or stops with the reason and returns false.
    bool Follow(uint32_t entry) {
        if (entry == 0) return Stop(KVChainStop::Free);
        if (entry == m_marks.bad) return Stop(KVChainStop::Bad);
        if (entry >= m_marks.endMin) return Stop(KVChainStop::End);
        if (!InVolume(entry, m_clusterCount)) return Stop(KVChainStop::OutOfVolume);
        if (!m_passed.insert(entry).second) return Stop(KVChainStop::Loop);
        m_cluster = entry;
        return true;
    }
    // A FAT entry could not be read: the walk stops.
    void Fail() { m_stop = KVChainStop::ReadFailed; }

private:
    bool Stop(KVChainStop why) {
        m_stop = why;
        return false;
    }

    uint64_t m_cluster;
    uint64_t m_clusterCount;
    KVChainMarks m_marks;
    KVChainStop m_stop;
    std::unordered_set<uint64_t> m_passed;
};
