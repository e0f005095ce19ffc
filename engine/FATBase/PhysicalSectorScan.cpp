// The sector scan of a whole drive. It opens the drive's link ("/dev/disk"
// and the drive number), takes the sector size and the range from its
// caller instead of from a boot sector, and runs the volume scan's loop
// (ScanSectorRange: the same header test, pending-hit rule, sizing and
// naming) over that range with a built-in table of its own order, whatever
// the drive's partitions or file systems hold.
#include "PhysicalSectorScan.h"

#include <vector>

#include "Dio.h"
#include "FATFileSystem.h"
#include "KVAssert.h"

namespace {

// The rows of this scan only.
constexpr uint8_t kCdrRow = 63;
constexpr uint8_t kNsfRow = 59;
const KVBuiltInSignature kDriveCdr = {
    "CDR", kCdrRow, 3, {{0, 4, "RIFF"}, {8, 3, "CDR"}, {12, 4, "vrsn"}}, 0, false};
const KVBuiltInSignature kDriveNsf = {
    "NSF", kNsfRow, 1, {{0, 4, "\x1A\x00\x00\x03"}, {0, 0, nullptr}, {0, 0, nullptr}}, 0, false};

// The order of the whole-drive table by the volume table's row numbers
// (every alternative of a row, in its order there); kCdrRow and kNsfRow
// stand for the two rows above.
const uint8_t kDriveOrder[] = {
    1,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,      13, 14, 15, 16, 17, 2,  19, 21, 20, 22,
    18, 24, 23, 25, 26, 27, 28, 29, 30, 31, 32,      kCdrRow, 34, 33, 35, 38, 37, 36, 39, 41, 40,
    43, 42, 44, 45, 46, 47, 51, 52, 57, 48, 49,      55, 50, 58, kNsfRow, 60, 61, 62, 53, 54, 56};
static_assert(sizeof kDriveOrder == 63, "the whole-drive scan has 63 tests");

std::vector<KVBuiltInSignature> BuildDriveTable() {
    size_t volumeCount = 0;
    const KVBuiltInSignature* volume = KVVolumeBuiltInSignatures(volumeCount);
    std::vector<KVBuiltInSignature> table;
    for (const uint8_t row : kDriveOrder) {
        if (row == kCdrRow) {
            table.push_back(kDriveCdr);
        } else if (row == kNsfRow) {
            table.push_back(kDriveNsf);
        } else {
            const size_t before = table.size();
            for (size_t i = 0; i < volumeCount; ++i)
                if (volume[i].row == row) table.push_back(volume[i]);
            KV_ASSERT(table.size() > before);
        }
    }
    return table;
}

}  // namespace

const KVBuiltInSignature* KVDriveBuiltInSignatures(size_t& count) {
    static const std::vector<KVBuiltInSignature> table = BuildDriveTable();
    count = table.size();
    return table.data();
}

int KVDriveReadResult(int code) {
    return code == 0 || code == KV_ERR_PHYS_READ || KVIsDeviceCode(code) ? code : KV_ERR_READ;
}

int CFATFileSystem::PhysicalSectorScan(int diskNumber, int bytesPerSector, ULONG32 sectorCount, CStringA driveType,
                                       ULONG32 firstSector, ScanCallback callback) {
    // The loop and the validators read sectors of this size into buffers of
    // it: a size the engine does not read is refused before anything is
    // opened, read or sent.
    if (bytesPerSector <= 0 || !KVIsValidSectorSize(static_cast<uint32_t>(bytesPerSector))) return KV_ERR_READ;
    m_PhysSectorCount = sectorCount;
    m_PhysBytesPerSector = static_cast<uint32_t>(bytesPerSector);
    m_PhysFirstSector = firstSector;
    m_PhysDriveType = driveType;
    m_ScanCallback = callback;

    // The engine keeps its own copy of the path, so that it stays valid for
    // the disconnect probe after the scan.
    m_PhysDevicePath = KVDriveLinkPath(diskNumber).c_str();
    m_DevicePath = &m_PhysDevicePath[0];
    CSector reader(m_DevicePath);
    if (OpenSource(reader) != 0) return KV_ERR_READ;

    SendScanMessage(CStringA(KV_MSG_SECTOR_SCAN_SET_RANGE), sectorCount, sectorCount, sectorCount, sectorCount,
                    sectorCount);
    return FinishSectorScan(&CFATFileSystem::ReadAndScanPhysicalClusters, KVIsDriveLossCode, m_DevicePath);
}

int CFATFileSystem::ReadAndScanPhysicalClusters() {
    const uint32_t bytesPerSector = m_PhysBytesPerSector;
    if (!KVIsValidSectorSize(bytesPerSector)) return KV_ERR_READ;
    // The drive is addressed in sectors of the caller's size; the loop makes
    // the validators' reader from m_Sector, so it reads that size as well.
    UseSectorSize(bytesPerSector);

    size_t builtInCount = 0;
    const KVBuiltInSignature* builtIns = KVDriveBuiltInSignatures(builtInCount);
    // The end of the range is a 64-bit sum: a range that reaches past sector
    // 2^32 - 1 ends where the caller asked, never wrapped round below its
    // start.
    const uint64_t first = m_PhysFirstSector;
    const KVScanRange range = {first,    first + m_PhysSectorCount, kDriveScanChunkSectors,
                               builtIns, builtInCount,              KVDriveReadResult};
    return ScanSectorRange(range);
}
