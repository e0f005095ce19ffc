// The scans' members of CFATFileSystemOf, over the walk and the quick scan
// that KVScansOf<Leaf> names. A file system's quick-scan source includes
// this, names its two classes in KVScansOf and instantiates its
// CFATFileSystemOf there, once.
#pragma once

#include "FATFileSystemOf.h"
#include "NormalScan.h"
#include "QuickScan.h"

template <class Leaf, const KVFatTraits& Traits>
int CFATFileSystemOf<Leaf, Traits>::ScanDrive() {
    return KVNormalScanOf<Leaf, typename KVScansOf<Leaf>::Walk>::ScanDrive(AsLeaf(), Traits);
}

template <class Leaf, const KVFatTraits& Traits>
int CFATFileSystemOf<Leaf, Traits>::ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath,
                                                       CStringA status, _ULARGE_INTEGER cluster) {
    return KVNormalScanOf<Leaf, typename KVScansOf<Leaf>::Walk>::ScanDirectoryTable(AsLeaf(), Traits, sector, path,
                                                                                    widePath, status, cluster);
}

template <class Leaf, const KVFatTraits& Traits>
int CFATFileSystemOf<Leaf, Traits>::ConvertVector() {
    return KVNormalScanOf<Leaf, typename KVScansOf<Leaf>::Walk>::ConvertVector(AsLeaf(), Traits);
}

template <class Leaf, const KVFatTraits& Traits>
int CFATFileSystemOf<Leaf, Traits>::QuickScan(char* devicePath, QuickScanCallback callback) {
    typename KVScansOf<Leaf>::QuickScanner scan(AsLeaf());
    return scan.Run(devicePath, callback);
}

template <class Leaf, const KVFatTraits& Traits>
int CFATFileSystemOf<Leaf, Traits>::ScanDirectoryTable1(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath,
                                                        CStringA status, _ULARGE_INTEGER cluster) {
    typename KVScansOf<Leaf>::QuickScanner scan(AsLeaf());
    return scan.WalkFolder(sector, path, widePath, status, static_cast<uint32_t>(cluster.QuadPart));
}
