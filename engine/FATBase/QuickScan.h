// The lost-directory search (quick scan) that the FAT16 and FAT32 plug-ins
// share. It opens the volume itself, reads its data area 100 clusters at a
// time, and looks at the start of every cluster: one that the file system's
// test takes for (a piece of) a directory table, and that no earlier walk of
// this scan has entered, is walked with the shared directory walk as a
// numbered folder ("Folder" and a number; on FAT16 also "Extra/Folder" and a
// number). The walks record every file entry they meet, deleted or not, and
// enter subdirectories that have not been walked yet. At the end the list of
// recorded entries is lent to the caller with "Quick Fat16" or "Quick Fat32".
//
// What the two file systems do differently (the cluster test, the folder
// paths, which walk results start the disconnect probe, the pause points of
// a walk, which entries are recorded) is supplied by a subclass.
//
// A medium's bytes are outside input. The chunk loop stops at the end of the
// medium when the boot sector claims more sectors than it has, and tests
// only clusters that were read from it (no stale bytes of an earlier chunk
// are ever tested again); only data clusters of the volume are tested. All
// the walks of one scan share one sector budget: twice the volume's sectors,
// which a sound volume never reaches (each directory cluster is read at most
// twice: in its directory's chain, and as a folder of its own), so a volume
// whose directories loop through each other still ends. The lookup of the
// visited clusters is a hash set beside the engine's list.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "DirectoryWalk.h"

class CQuickScan : public CWalkVisitor {
public:
    // What the first bytes of a cluster make of it.
    enum class FolderKind {
        None,    // no directory table
        Folder,  // the first cluster of a directory ("." and, on FAT16, "..")
        Extra,   // a piece of a table without its "." and ".." entries (FAT16)
    };

    // What a walk ends with when the pause byte asks it to skip (2).
    static constexpr int kWalkSkipped = 102;
    // Clusters per chunk: each chunk is read with one read.
    static constexpr uint32_t kChunkClusters = 100;
    // While the pause byte holds the scan (1), the byte is looked at again
    // after this wait, rather than in a loop that keeps a core busy.
    static constexpr useconds_t kHoldPollMicros = 100000;

    // `results`, `fileCount` and `folderCount` are the file system's
    // m_vScanResults, m_ulFileCount and m_ulFolderCount.
    CQuickScan(CFATFileSystem& fs, std::vector<_ScanResult>& results, uint32_t& fileCount,
               uint32_t& folderCount);
    ~CQuickScan() override;

    // The whole scan of the volume at `devicePath`, reporting through
    // `callback`. 0 after the end message; the open's code (as
    // OpenFailed maps it); 3 or 4 when the boot sector is unreadable or of
    // another kind; 3 when a chunk cannot be read; the read's or walk's code
    // after "disconnected".
    int Run(char* devicePath, QuickScanCallback callback);

    // Walks one folder (status "1") or subdirectory, and every subdirectory
    // it enters: 0, 3, a device code, or 102 when the pause byte asks to skip.
    int WalkFolder(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status, uint32_t cluster);

    // Whether the 11 name bytes of a 32-byte entry are `name11`.
    static bool EntryNameIs(const unsigned char* entry, const char* name11);

    // Sends a message through the quick-scan callback, when one is set: the
    // identifier, the code, the text, parameter 4, the value (parameter 8)
    // and the result list; every other parameter empty, 0 or null.
    static void SendQuickScanMessage(CFATFileSystem& fs, const char* message, const char* code, const char* text,
                                     uint64_t parameter4, ULONG32 value, std::vector<_ScanResult>* results);

    // ---- Walk hooks shared by both file systems --------------------------------
    // "Progress_Message" with "SPD" and the directory's path.
    void DirectoryStarted(CDirectoryWalk& walk, const WalkDirectory& dir) override;
    // Records the entry (device-path sources only, and as the file system
    // allows) and sends "No of Files".
    void FileEntry(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkEntry& entry) override;
    // The parent's status and "0" when it ends in "0", else "1": the
    // subdirectory's own deletion plays no part.
    CStringA ChildStatus(const WalkDirectory& dir, const WalkSubdirectory& sub) override;
    // Enters a subdirectory whose first cluster no walk of this scan has
    // entered yet, and marks it as visited.
    bool EnterSubdirectory(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkSubdirectory& sub,
                           int& result) override;

protected:
    // ---- What each file system supplies -------------------------------------------
    virtual CDirectoryWalk& Walker() = 0;
    // First sector of cluster 2.
    virtual uint64_t FirstDataSector() const = 0;
    // The end (exclusive) of the chunk loop as the boot sector gives it.
    virtual uint64_t ClaimedEndSector() const = 0;
    // The test of one cluster's first bytes: at most its first 64, which lie
    // in its first sector (the only one of it that the chunk loop is sure to have read).
    virtual FolderKind TestCluster(const unsigned char* cluster) const = 0;
    // The result of a scan whose source cannot be opened (`code` from the open).
    virtual int OpenFailed(int code) const = 0;
    // Whether a folder walk that ended with `result` starts the disconnect probe.
    virtual bool ProbesAfterWalk(FolderKind kind, int result) const = 0;
    virtual const char* EndMessage() const = 0;
    // The narrow path of a found folder named `name`: "/" and the name.
    virtual CStringA FolderPath(FolderKind kind, const CStringA& name) const;
    // A folder of `kind` is about to be walked.
    virtual void FolderFound(FolderKind) {}
    // Before every walk that WalkFolder starts.
    virtual void WalkStarting() {}
    // Whether a short entry is recorded (source mode 0 assumed).
    virtual bool MayRecord(const WalkEntry&) const { return true; }
    // A subdirectory that is not entered because it was walked already:
    // non-zero ends the walk with it.
    virtual int VisitedSubdirectory(CDirectoryWalk&, const WalkSubdirectory&) { return 0; }

    // The pause byte, read anew: while it holds the scan (1) it is read
    // again after a wait; returns the value that ended the wait.
    uint8_t QuickPauseByte() const;

    CFATFileSystem& m_fs;

private:
    // Marks `cluster` as walked; false when it already was.
    bool MarkVisited(uint32_t cluster);
    // Ends the scan because the device at `devicePath` has gone.
    int Disconnected(int code);

    std::vector<_ScanResult>& m_results;
    uint32_t& m_fileCount;
    uint32_t& m_folderCount;
    std::unordered_set<uint32_t> m_visited;  // the clusters of m_VisitedClusters
};

// The quick scan of an engine object `FS` (its m_vScanResults,
// m_ulFileCount and m_ulFolderCount hold what it records) whose walk is
// `Walk`: the walk the chunk loop lends its folders, and where the data
// area starts. The file system's own tests and rules are its subclass's.
template <class FS, class Walk>
class CFatQuickScan : public CQuickScan {
public:
    explicit CFatQuickScan(FS& fs)
        : CQuickScan(fs, fs.m_vScanResults, fs.m_ulFileCount, fs.m_ulFolderCount), m_walk(fs) {}

protected:
    CDirectoryWalk& Walker() override { return m_walk; }
    uint64_t FirstDataSector() const override { return m_fs.m_Geometry.firstDataSector; }

private:
    Walk m_walk;
};
