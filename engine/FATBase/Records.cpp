// Construction and copying of the result records.
#include <cstring>

#include "KVInterface.h"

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

// The strings are copied as values (sharing their blocks), every other field
// as it stands.
_FindFileStruct::_FindFileStruct(const _FindFileStruct& other)
    : name(other.name),
      status(other.status),
      parentPath(other.parentPath),
      firstCluster(other.firstCluster),
      attribute(other.attribute),
      created(other.created),
      entrySector(other.entrySector),
      entryOffset(other.entryOffset),
      longName(other.longName),
      modified(other.modified),
      size(other.size),
      reserved1(other.reserved1),
      reserved2(other.reserved2),
      reserved3(other.reserved3),
      devicePath(other.devicePath),
      imagePath(other.imagePath),
      sizeInSectors(other.sizeInSectors) {
    std::memcpy(wideName, other.wideName, sizeof wideName);
    std::memcpy(widePath, other.widePath, sizeof widePath);
}

_FindFileStruct& _FindFileStruct::operator=(const _FindFileStruct& other) {
    if (this != &other) {
        name = other.name;
        status = other.status;
        parentPath = other.parentPath;
        firstCluster = other.firstCluster;
        attribute = other.attribute;
        created = other.created;
        entrySector = other.entrySector;
        entryOffset = other.entryOffset;
        longName = other.longName;
        modified = other.modified;
        size = other.size;
        reserved1 = other.reserved1;
        reserved2 = other.reserved2;
        reserved3 = other.reserved3;
        devicePath = other.devicePath;
        imagePath = other.imagePath;
        sizeInSectors = other.sizeInSectors;
        std::memcpy(wideName, other.wideName, sizeof wideName);
        std::memcpy(widePath, other.widePath, sizeof widePath);
    }
    return *this;
}

_tagFindAdvScanFileStruct::_tagFindAdvScanFileStruct() { std::memset(&head, 0, sizeof head); }

_tagFindAdvScanFileStruct::_tagFindAdvScanFileStruct(const _tagFindAdvScanFileStruct& other)
    : file(other.file) {
    std::memcpy(&head, &other.head, sizeof head);
}

_tagFindAdvScanFileStruct& _tagFindAdvScanFileStruct::operator=(const _tagFindAdvScanFileStruct& other) {
    if (this != &other) {
        std::memcpy(&head, &other.head, sizeof head);
        file = other.file;
    }
    return *this;
}
