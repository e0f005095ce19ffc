// The directory walk that the FAT16 and FAT32 scans share.
//
// CDirectoryWalk reads a directory sector by sector, unpacks its entries,
// assembles long names, and enters subdirectories, following every
// directory as a cluster chain (or, for the FAT16 root, as a fixed region
// of sectors). How an entry names its first cluster, how a FAT entry is
// read and which entries end a chain follow from the file system's traits;
// its own rules on subdirectories and on recording are supplied by its
// subclass. What a scan does with the entries it meets (record them, send
// messages) is supplied by a CWalkVisitor, so that the normal scan and the
// lost-directory searches walk with the same steps.
//
// A medium's bytes are outside input, so the walk is bounded: a cluster is
// checked against the volume before it is followed or entered, a chain
// ends where it links back to one of its own clusters (so it takes no more
// steps than the volume has clusters), a directory that is
// already on the current path is not entered again, the depth is limited,
// and one walk object reads no more directory sectors than the volume has
// sectors (which a sound volume never comes near).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FATFileSystem.h"

class CDirectoryWalk;

// One directory as the walk sees it.
struct WalkDirectory {
    _ULARGE_INTEGER firstSector;
    uint32_t firstCluster;    // 0 for a fixed region
    bool fixedRegion;         // the FAT16 root: a run of sectors, not a chain
    uint32_t fixedSectors;    // length of the fixed region (at least one sector is read)
    CStringA path;            // narrow path, ending in "/"
    wchar_t* widePath;        // wide path, at most kWidePathChars - 1 characters
    CStringA status;          // directory status string
    int depth;                // 0 for the directory the walk started at

    // The status "1" marks the directory the walk started at (the root of a
    // normal scan, a found folder of a lost-directory search).
    bool IsTop() const { return status == "1"; }
};

// One short entry (a file or a subdirectory) as the walk met it: its
// fields, the long name assembled from the long-name entries in front of
// it, and its place. The walk builds it from its own parse of the entry, so
// a visitor reads everything it needs about the entry here; the engine's
// own entry state (m_DirEntry and the running long name) still holds the
// same entry during the hook, for the engine's messages that read it.
struct WalkEntry {
    DirEntryRecord fields;
    CStringA longName;         // UTF-8; empty when the entry has no long name
    std::wstring wideLongName; // the long name's UTF-16 units, one per wchar_t
    _ULARGE_INTEGER sector;    // the sector that holds the entry
    uint32_t offset;           // its byte offset in that sector

    bool HasLongName() const { return !longName.IsEmpty(); }
    bool IsDeleted() const { return static_cast<unsigned char>(fields.DIR_Name[0]) == 0xE5; }
};

// A subdirectory entry met by the walk (not "." or "..").
struct WalkSubdirectory {
    const WalkEntry& entry;
    uint32_t firstCluster;    // as the file system forms it
    bool deleted;             // first name byte 0xE5
    bool hasLongName;
    CStringA name;            // the long name, or the trimmed 8.3 name with "~" for 0xE5
    size_t nameLength;        // in UTF-16 units for a long name, in bytes for an 8.3 name
    signed char secondByte;   // the name's second byte (the low byte of its second unit); 0 when shorter
};

// How a directory's walk ended without an error.
enum class WalkEnd {
    EndMark,     // an entry whose first byte is 0
    RegionEnd,   // the last sector of a fixed region
    ChainEnd,    // the end of its cluster chain
};

// What a scan does with the entries the walk meets. Every hook has the
// behaviour of the normal scan's walk as its default, where it has one;
// hooks that return an int return 0 to let the walk go on, anything else
// ends the walk (at every level) with that value.
class CWalkVisitor {
public:
    virtual ~CWalkVisitor();

    // At the start of every directory walked.
    virtual void DirectoryStarted(CDirectoryWalk& walk, const WalkDirectory& dir);
    // The code a failed sector read ends the walk with: 2, 6 and 1006 (a
    // device that may have gone) unchanged, any other 3.
    virtual int SectorReadFailed(int code);
    // Before each entry of a sector.
    virtual int BeforeEntry(CDirectoryWalk& walk, const WalkDirectory& dir);
    // After each entry the walk handled (long-name, file or subdirectory).
    virtual void EntryHandled(CDirectoryWalk& walk, const WalkDirectory& dir);
    // When a directory ends without an error.
    virtual void DirectoryEnded(CDirectoryWalk& walk, const WalkDirectory& dir, WalkEnd how);
    // A short entry that is not a subdirectory.
    virtual void FileEntry(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkEntry& entry) = 0;
    // A subdirectory entry that the file system's rules do not pass over.
    virtual void SubdirectoryMet(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkSubdirectory& sub);
    // The status string of a subdirectory: the parent's and "0" when the
    // subdirectory is deleted or the parent's ends in "0", else "1".
    virtual CStringA ChildStatus(const WalkDirectory& dir, const WalkSubdirectory& sub);
    // Whether to enter a subdirectory that the file system's rules allow and
    // the walk's bounds let it enter (a data cluster, not on the current
    // path, not too deep); when it says no, a non-zero `result` ends the walk
    // with it.
    virtual bool EnterSubdirectory(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkSubdirectory& sub,
                                   int& result);
    // After a subdirectory entry that was not passed over, entered or not.
    virtual int SubdirectoryDone(CDirectoryWalk& walk, const WalkDirectory& dir, const WalkSubdirectory& sub);
    // Whether a directory's walk ends after its first cluster.
    virtual bool FirstClusterOnly(const WalkDirectory& dir);
};

class CDirectoryWalk {
public:
    // Directories deeper than this below the one the walk starts at are not
    // entered.
    static constexpr int kMaxDepth = 128;
    // Wide characters of a wide path buffer, the NUL included; a deeper
    // wide path is cut.
    static constexpr size_t kWidePathChars = 128;

    CDirectoryWalk(CFATFileSystem& fs, const KVFatTraits& traits);
    virtual ~CDirectoryWalk();
    CDirectoryWalk(const CDirectoryWalk&) = delete;
    CDirectoryWalk& operator=(const CDirectoryWalk&) = delete;

    // Walks the directory whose first sector is `sector` (first cluster
    // `cluster`, or a fixed region of `fixedSectors` sectors) and every
    // subdirectory it enters. Returns 0, or the code that ended the walk.
    int Walk(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status, uint32_t cluster,
             bool fixedRegion, uint32_t fixedSectors, CWalkVisitor& visitor);

    // Sets how many directory sectors this walk object may still read, over
    // all its walks (at construction: the volume's sectors, or the medium's
    // when it holds fewer). A search that
    // walks many directories with one object bounds them all together.
    void SetSectorBudget(uint64_t sectors) { m_sectorBudget = sectors; }

    // ---- What follows from the traits ------------------------------------------
    // The first cluster an entry names.
    uint32_t FirstCluster(const DirEntryRecord& entry) const {
        return KVFirstCluster(m_traits, entry.DIR_FstClusHI, entry.DIR_FstClusLO);
    }
    // The FAT entry of a data cluster (0 when the read fails): 0, or the
    // read's own code (so that a device that has gone during a FAT read is
    // told apart, as during a directory sector's read).
    int ReadFatEntry(uint32_t cluster, uint32_t& entry) {
        entry = 0;
        return m_fs.ReadFatEntryAs(m_traits, MakeULarge(cluster), entry);
    }
    // The FAT entry values that end a directory's chain (a free entry too).
    KVChainMarks ChainMarks() const { return m_traits.marks; }

    // ---- What the file system supplies ---------------------------------------
    // Whether a subdirectory entry is passed over before anything else
    // (no report, not entered).
    virtual bool PassesOver(const WalkDirectory& dir, const WalkSubdirectory& sub) const;
    // Whether the rules of the file system let the walk enter a subdirectory.
    virtual bool MayEnter(const WalkSubdirectory& sub) const;
    // Whether a subdirectory's wide name is its 8.3 name, also when it has a
    // long name (else its wide long name, when it has one).
    virtual bool WideNameIsShortName() const = 0;
    // Whether the normal scan records candidates in a source mode.
    virtual bool RecordsInSourceMode(uint16_t sourceMode) const = 0;
    // Whether the normal scan reports file entries that are not candidates
    // to the physical callback (source mode 2).
    virtual bool ReportsFileEntries() const = 0;

    // ---- Helpers for the visitors ----------------------------------------------
    // Whether the first cluster of `entry` is free in the FAT. A cluster
    // outside the volume, or a failed read, counts as in use.
    bool FirstClusterIsFree(const WalkEntry& entry);

    CFATFileSystem& m_fs;

private:
    int WalkDirectoryTable(const WalkDirectory& dir, CWalkVisitor& visitor);
    int WalkDirectoryEntries(const WalkDirectory& dir, CWalkVisitor& visitor);
    // The entry just parsed, at `offset` of `sector`, with the running long
    // name.
    const WalkEntry& ParsedEntry(uint64_t sector, uint32_t offset);
    int HandleSubdirectory(const WalkDirectory& dir, CWalkVisitor& visitor, const WalkEntry& entry);
    bool CanEnter(uint32_t cluster, int depth) const;

    const KVFatTraits& m_traits;
    std::vector<uint32_t> m_path;  // first clusters of the directories on the current path
    uint64_t m_sectorBudget;       // directory sectors this walk object may still read
    WalkEntry m_entry;             // the entry handed to the visitor's file hook
};

// The 11 name bytes of an entry with trailing spaces removed.
CStringA KVTrimmedShortName(const char* name11);
