// The FAT16 normal scan: the shared walk and scan from the fixed root.
#include "FAT16DirectoryWalk.h"
#include "NormalScan.h"

int CFAT16FileSystem::ScanDrive() {
    CFAT16DirectoryWalk walk(*this);
    CNormalScan scan(*this, m_vScanResults, m_ulFileCount);
    return scan.Run(walk, {MakeULarge(m_ulFirstRootDirSector), 0, true, m_ulRootDirSectors}, true);
}

int CFAT16FileSystem::ScanDirectoryTable(_ULARGE_INTEGER sector, CStringA path, wchar_t* widePath, CStringA status,
                                         _ULARGE_INTEGER cluster) {
    CFAT16DirectoryWalk walk(*this);
    CNormalScan scan(*this, m_vScanResults, m_ulFileCount);
    const bool root = cluster.QuadPart == 0;
    return walk.Walk(sector, path, widePath, status, static_cast<uint32_t>(cluster.QuadPart), root,
                     root ? m_ulRootDirSectors : 0, scan);
}

int CFAT16FileSystem::ConvertVector() { return CNormalScan::ConvertVector(*this, m_vScanResults, true); }
