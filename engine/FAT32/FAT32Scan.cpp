// The FAT32 normal scan: the shared walk and scan from the root cluster.
#include "FAT32DirectoryWalk.h"
#include "NormalScan.h"

int CFAT32FileSystem::ScanDrive() {
    CFAT32DirectoryWalk walk(*this);
    CNormalScan scan(*this, m_vScanResults, m_ulFileCount);
    return scan.Run(walk, {m_uliFirstRootDirSector, m_Geometry.boot.rootCluster, false, 0}, false);
}

int CFAT32FileSystem::ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                                         _ULARGE_INTEGER cluster) {
    CFAT32DirectoryWalk walk(*this);
    CNormalScan scan(*this, m_vScanResults, m_ulFileCount);
    return walk.Walk(sector, path, widePath, status, static_cast<uint32_t>(cluster.QuadPart), false, 0, scan);
}

int CFAT32FileSystem::ConvertVector() { return CNormalScan::ConvertVector(*this, m_vScanResults, false); }
