// The FAT32 normal scan: the shared walk and scan, from the root cluster.
#include "FAT32DirectoryWalk.h"
#include "NormalScan.h"

using Fat32NormalScan = KVNormalScanOf<CFAT32FileSystem, CFAT32DirectoryWalk>;

int CFAT32FileSystem::ScanDrive() { return Fat32NormalScan::ScanDrive(*this, kKVFat32Traits); }

int CFAT32FileSystem::ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                                         _ULARGE_INTEGER cluster) {
    return Fat32NormalScan::ScanDirectoryTable(*this, kKVFat32Traits, sector, path, widePath, status, cluster);
}

int CFAT32FileSystem::ConvertVector() { return Fat32NormalScan::ConvertVector(*this, kKVFat32Traits); }
