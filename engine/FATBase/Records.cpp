// Construction of the result records; they copy member by member (the
// implicit copy operations: the strings share their blocks).
#include <cstring>

#include "KVInterface.h"

// The plain members would otherwise hold indeterminate values. wideParentPath points to text the
// record does not own, so it starts as null.
_ScanResult::_ScanResult()
    : wideParentPath(nullptr),
      entrySector(MakeULarge(0)),
      entryOffset(0),
      firstClusterHigh(0),
      firstClusterLow(0),
      attribute(0),
      creationTime(0),
      writeTime(0),
      writeDate(0),
      creationDate(0),
      shortName{},
      size(0) {}

// The empty braces zero the whole arrays, so both wide texts read as empty until they are filled.
_FindFileStructs::_FindFileStructs()
    : firstCluster(0),
      entrySector(MakeULarge(0)),
      entryOffset(0),
      size(0),
      reserved2(0),
      devicePath(nullptr),
      sizeInSectors(0),
      wideName{},
      widePath{},
      recoverState(0) {}

_FindFileStruct::_FindFileStruct()
    : firstCluster(0),
      attribute(0),
      entrySector(MakeULarge(0)),
      entryOffset(0),
      size(0),
      reserved2(0),
      devicePath(nullptr),
      sizeInSectors(0),
      wideName{},
      widePath{} {}

// Only head is cleared byte by byte; the file member's own constructor has already run before this
// body.
_tagFindAdvScanFileStruct::_tagFindAdvScanFileStruct() { std::memset(&head, 0, sizeof head); }
