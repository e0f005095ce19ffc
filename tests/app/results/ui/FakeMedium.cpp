/*
 * Plays a recovery engine and its medium from a test's list of files, answering the calls that
 * arrive at the fake bridge. After install, answer picks the reply by entry name: volume and drive
 * lists, a scan, a pause action or a recovery. A scan gives file i the key 2 + i, and a recovery
 * call brings that key back to find the file again. Callers receive raw pointers into this
 * object's members, so volume records last until the next refresh, scan records until the next
 * scan, and none outlive the object.
 */
#include "FakeMedium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "FakeBridgeOfBundle.h"

namespace kvresultstest {

FakeBridgeControl& Fake() { return FakeBridgeOfMainBundle(); }

std::string PictureBytes(const char* format) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    // The painter is a temporary, so painting has ended by the time the image is encoded.
    QPainter(&image).fillRect(8, 8, 20, 20, Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

FakeMedium::FakeMedium() = default;

// The handler holds this object's address, so it is taken out under the bridge's lock before the
// members go.
FakeMedium::~FakeMedium() {
    std::lock_guard<std::mutex> guard(Fake().lock);
    Fake().handler = nullptr;
}

void FakeMedium::install() {
    Fake().Reset();
    std::lock_guard<std::mutex> guard(Fake().lock);
    Fake().handler = [this](const FakeCall& call) { return answer(call); };
}

// Hands out a copy made under the lock, so a test can read it while another thread is still
// recovering files.
std::vector<std::pair<std::string, uint32_t>> FakeMedium::recovers() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_recovers;
}

void FakeMedium::clearRecovers() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_recovers.clear();
}

// Lists go back as pointers cast to intptr_t, scans and recoveries as status numbers. An entry
// that is not named here gets 0.
intptr_t FakeMedium::answer(const FakeCall& call) {
    const std::string& e = call.entry;
    if (e == "RefreshVolume") {
        m_volumes.clear();
        const auto add = [this](const std::string& path, const char* fs, uint64_t available) {
            _driveInfo info{};
            info.deviceNode = "/dev/fake";
            m_texts.push_back(path);  // the listing's texts live as long as the medium
            info.mountPath = m_texts.back().c_str();
            info.fileSystemName = fs;
            info.availableBytes = available;
            info.capacity = available;
            m_volumes.push_back(info);
        };
        if (volumeListed) add(volume, "FAT16", 0);
        if (!saveVolume.empty()) add(saveVolume, "ext4", freeBytes);
        m_volumePointers.clear();
        // Addresses are taken only once the list is complete, so no further push_back can move a
        // record already pointed to.
        for (auto& v : m_volumes) m_volumePointers.push_back(&v);
        m_volumeList = VolumeList{int32_t(m_volumes.size()), m_volumePointers.data()};
        return reinterpret_cast<intptr_t>(&m_volumeList);
    }
    if (e == "KV_PysicalRefreshVolume") {
        m_drive = PysicalDrive{driveName.c_str(), "FAT32", "/dev/fakedrive", 1u << 20, driveModel.c_str()};
        m_drivePointer = &m_drive;
        // With the volume unlisted the count is 0, though the pointer still leads to a filled
        // record.
        m_driveList = DriveList{volumeListed ? 1 : 0, &m_drivePointer};
        return reinterpret_cast<intptr_t>(&m_driveList);
    }
    if (e == "ScanDrive") return playScan(0, call.callback);
    if (e == "QuickScan") return playScan(1, call.callback);
    if (e == "SectorScan") return playScan(2, call.callback);
    if (e == "PhysicalSectorScan") return playScan(3, call.callback);
    if (e == "KV_PauseEvent" || e == "KV_PausePhysicalEvent") {
        // The action is the last argument of both pause calls: 2 stops, 1 pauses, 0 resumes. A
        // stop also lets a held scan go on.
        const int action = std::atoi(call.args.back().c_str());
        if (action == 2) ++stops;
        if (action == 1) ++pauses;
        if (action == 0) ++resumes;
        return 0;
    }
    // The three recovery calls carry the same values in different places. Key, destination and
    // size are arguments 0, 1 and 6 here, 4, 1 and 6 for the sector call, and 7, 4 and 9 for the
    // physical one.
    if (e == "KV_RecoverDeletedFiles")
        return recover(std::strtoull(call.args[0].c_str(), nullptr, 10), call.args[1],
                       uint32_t(std::strtoul(call.args[6].c_str(), nullptr, 10)));
    if (e == "KV_RecoverFileFromSector")
        return recover(std::strtoull(call.args[4].c_str(), nullptr, 10), call.args[1],
                       uint32_t(std::strtoul(call.args[6].c_str(), nullptr, 10)));
    if (e == "KV_RecoverDeletedPhysicalFiles")
        return recover(std::strtoull(call.args[7].c_str(), nullptr, 10), call.args[4],
                       uint32_t(std::strtoul(call.args[9].c_str(), nullptr, 10)));
    return 0;
}

// Reports the number of files, waits if held, then either disconnects or builds the records and
// sends them with the end message. Type 0 is ScanDrive, 1 QuickScan, 2 SectorScan and 3
// PhysicalSectorScan; the last two share one kind of record.
int FakeMedium::playScan(int type, CallUserInterfaceCallback callback) {
    ++scans;
    callback(_Message1{KV_MSG_NO_OF_FILES, int32_t(files.size()), ""}, nullptr);
    // A stop ends the wait but not the scan, which still delivers its results. The count of stops
    // is not cleared here, so an earlier stop keeps a later scan from waiting.
    if (holdScan) {
        while (!released && stops == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Leaves before the records are cleared, without an end message.
    if (disconnect) {
        callback(_Message1{KV_MSG_DISCONNECTED, 0, ""}, nullptr);
        return 6;
    }
    if (stepsBeforeEnd > 0) {
        callback(_Message1{KV_MSG_SECTOR_SCAN_SET_RANGE, 100000, ""}, nullptr);
        callback(_Message1{KV_MSG_SECTOR_SCAN_SET_STEP, stepsBeforeEnd, ""}, nullptr);
    }
    m_normal.clear();
    m_quick.clear();
    m_quickTexts.clear();
    m_hits.clear();
    m_data.clear();
    m_quickTexts.reserve(files.size() * 2);
    for (size_t i = 0; i < files.size(); ++i) {
        const FakeFile& f = files[i];
        // A set size wins over the real length: with size 100 and 5 bytes the scan reports 100,
        // while a recovery writes only 5.
        const uint32_t size = f.size ? f.size : uint32_t(f.bytes.size());
        if (type == 0) {
            auto r = std::make_unique<_FindFileStructs>();
            // The record points into the test's own file list, which must not change while results
            // are in use.
            r->name = f.name.c_str();
            r->parentPath = f.directory.c_str();
            r->firstCluster = 2 + i;  // the key of the file
            r->size = size;
            r->created.m_time = f.created;
            r->modified.m_time = f.modified;
            m_normal.push_back(std::move(r));
        } else if (type == 1) {
            m_quickTexts.push_back(f.name);
            m_quickTexts.push_back(f.directory);
            // The two texts stay null until the second loop, when m_quickTexts has stopped growing
            // and its strings keep their addresses.
            m_quick.push_back(QuickScanFileRecord{nullptr, nullptr, 2 + i, {}, size, 1});
        } else {
            _AdvanvedScan hit;
            hit.name = f.name.c_str();
            hit.firstSector.QuadPart = 2 + i;
            hit.length = size;
            m_hits.push_back(hit);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (type == 0) m_data.push_back(_DataRecoverd{m_normal[i].get()});
        if (type == 1) {
            m_quick[i].name = m_quickTexts[2 * i].c_str();
            m_quick[i].directoryPath = m_quickTexts[2 * i + 1].c_str();
            m_data.push_back(_DataRecoverd{&m_quick[i]});
        }
        if (type >= 2) m_data.push_back(_DataRecoverd{&m_hits[i]});
    }
    // A quick scan ends with the FAT16 message, in line with the file system that RefreshVolume
    // names for the scanned volume.
    const char* end = type == 0 ? KV_MSG_FINISHED_SCAN : type == 1 ? KV_MSG_QUICK_FAT16 : KV_MSG_FINISHED_ADV_SCAN;
    callback(_Message1{end, int32_t(m_data.size()), ""}, m_data.empty() ? nullptr : m_data.data());
    if (disconnectAfterResults) callback(_Message1{KV_MSG_DISCONNECTED, 0, ""}, nullptr);
    return endResult;
}

int FakeMedium::recover(uint64_t key, const std::string& destination, uint32_t size) {
    // Key 2 is file 0. A key below 2 wraps round to a huge index, which the range check turns into
    // status 4.
    const size_t index = size_t(key - 2);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Noted before any check, so refused calls are listed too. The lock ends with this block,
        // which lets onRecover call recovers without a deadlock.
        m_recovers.emplace_back(destination, size);
    }
    if (index >= files.size()) return 4;
    // Runs before the file is created, so a test can still change the destination, for example by
    // putting a file in the way.
    if (onRecover) onRecover(index, destination, size);
    const FakeFile& f = files[index];
    // As the engine does: a new file, 0444, never replacing one.
    const int fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return 30;
    // The mode given to open is cut by the umask; this sets it exactly. Writing goes on, since the
    // descriptor was opened for it.
    fchmod(fd, 0444);
    // Writes as the engine does: partial transfers go on; a failed write
    // ends the copy with 7, its reason left in errno.
    const size_t n = std::min<size_t>(size, f.bytes.size());
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, f.bytes.data() + done, n - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    // Kept aside because close may change errno.
    const int error = errno;
    close(fd);
    if (done < n) {
        errno = error;
        return 7;
    }
    // Reached with the bytes fully written, so a file can report a failure, with its reason, after
    // a complete copy.
    errno = f.recoverErrno;
    return f.recoverStatus;
}

}  // namespace kvresultstest
