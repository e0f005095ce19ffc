// The FAT16 normal scan: the shared walk and scan, from the fixed root.
#include "FAT16DirectoryWalk.h"
#include "NormalScan.h"

using Fat16NormalScan = KVNormalScanOf<CFAT16FileSystem, CFAT16DirectoryWalk>;

int CFAT16FileSystem::ScanDrive() { return Fat16NormalScan::ScanDrive(*this, kKVFat16Traits); }

int CFAT16FileSystem::ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                                         _ULARGE_INTEGER cluster) {
    return Fat16NormalScan::ScanDirectoryTable(*this, kKVFat16Traits, sector, path, widePath, status, cluster);
}

int CFAT16FileSystem::ConvertVector() { return Fat16NormalScan::ConvertVector(*this, kKVFat16Traits); }
