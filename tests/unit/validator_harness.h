// The validator tests' medium: a scratch file read as a raw source in
// sectors of a chosen size, with the validators' readers primed the way the
// sector scan primes them (the engine's reader opened on the source, then
// copied into Nm_Sector with NmBytesPerSec set). The engine object records
// the "CHECK_FILE" messages its validators send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FATFileSystem.h"
#include "PluginGlobals.h"
#include "TestMedia.h"
#include "ValidatorReaders.h"

namespace kvtest {

using Bytes = std::vector<unsigned char>;

inline Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}
inline Bytes T(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutBe16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}
inline void PutLe16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void Put(Bytes& b, size_t at, const Bytes& what) {
    if (b.size() < at + what.size()) b.resize(at + what.size());
    std::copy(what.begin(), what.end(), b.begin() + static_cast<long>(at));
}

// One "CHECK_FILE" message as the scan callback received it.
struct CheckFileMessage {
    uint64_t a;
    uint32_t number;
    uint64_t c;
    uint32_t code;
    uint32_t e;
};

inline std::vector<CheckFileMessage>& CheckFileMessages() {
    static std::vector<CheckFileMessage> messages;
    return messages;
}

inline void RecordScanMessage(CStringA message, _ULARGE_INTEGER a, ULONG32 b, _ULARGE_INTEGER c, ULONG32 d,
                              ULONG32 e, std::vector<_AdvanvedScan>* results) {
    EXPECT_EQ(nullptr, results);
    if (std::string(message.c_str()) == KV_MSG_CHECK_FILE)
        CheckFileMessages().push_back({a.QuadPart, b, c.QuadPart, d, e});
}

// A raw medium in a scratch file. Bytes are put at byte offsets; everything
// else reads as zeros.
class ValidatorMedium {
public:
    explicit ValidatorMedium(uint32_t sectorSize = 512) : sectorSize_(sectorSize) {}
    ~ValidatorMedium() { Close(); }

    uint32_t SectorSize() const { return sectorSize_; }
    const std::string& Path() const { return image_.Path(); }
    void Put(uint64_t offset, const Bytes& bytes) {
        if (!bytes.empty()) image_.Write(offset, bytes.data(), bytes.size());
    }
    void PutSector(uint64_t sector, const Bytes& bytes) { Put(sector * sectorSize_, bytes); }
    void Extend(uint64_t size) { image_.Extend(size); }

    // Opens the medium and primes the validators' readers on it.
    void Prime() {
        Close();
        path_ = image_.Path();
        // The engine's reader on the source, as the scan opens it.
        reader_ = std::make_unique<CSector>(const_cast<char*>(path_.c_str()));
        ASSERT_EQ(0, reader_->m_Dio.Open());
        reader_->UpdateSectorSize(sectorSize_);
        PrimeValidatorReaders(*reader_, static_cast<uint16_t>(sectorSize_));
    }
    void Close() {
        if (reader_ && reader_->m_Dio.m_Handle > 0) reader_->m_Dio.Close();
        reader_.reset();
        Nm_Sector.m_Dio.m_Handle = 0;
        SetSectorSize(512);
    }

private:
    uint32_t sectorSize_;
    ScratchImage image_;
    std::string path_;
    std::unique_ptr<CSector> reader_;
};

// The engine object whose validators the tests call, with a recording scan
// callback.
class ValidatorEngine : public CFATFileSystem {
public:
    ValidatorEngine() {
        m_ScanCallback = RecordScanMessage;
        CheckFileMessages().clear();
    }
};

inline _ULARGE_INTEGER Sec(uint64_t n) { return MakeULarge(n); }

// The stream set-up that hit sizing does before a stream validator.
inline void PositionStream(uint64_t sector, uint32_t sectorSize) {
    ByteRead = sectorSize;
    PresentSectorNo = sector;
}

// A validator by name, called as hit sizing calls it (with the stream
// positioned at `sector` for the stream validators). `bound` is the byte
// bound of check_GIF.
using Validator = ULONG32 (CFATFileSystem::*)(_ULARGE_INTEGER);
inline ULONG32 CallValidator(CFATFileSystem& fs, const std::string& name, uint64_t sector, uint32_t sectorSize,
                             uint32_t bound = 0xFFFFFFFFu) {
    struct Named {
        const char* name;
        Validator validator;
    };
    static const Named kValidators[] = {
        {"Check_Png", &CFATFileSystem::Check_Png},   {"Check_Jar", &CFATFileSystem::Check_Jar},
        {"Check_Zip", &CFATFileSystem::Check_Zip},   {"check_Pdfs", &CFATFileSystem::check_Pdfs},
        {"Check_Html", &CFATFileSystem::Check_Html}, {"Check_Gz", &CFATFileSystem::Check_Gz},
        {"Check_Gzip", &CFATFileSystem::Check_Gzip}, {"Check_Jpg", &CFATFileSystem::Check_Jpg},
        {"Check_NefE5700", &CFATFileSystem::Check_NefE5700},
        {"Check_Mid", &CFATFileSystem::Check_Mid},   {"Check_Midi", &CFATFileSystem::Check_Midi},
        {"Check_Mov", &CFATFileSystem::Check_Mov},
    };
    PositionStream(sector, sectorSize);
    if (name == "check_GIF") {
        ULONG32 r = fs.check_GIF(bound);
        FreeSectorStream();
        return r;
    }
    if (name == "check_EXE") return fs.check_EXE();
    for (const Named& n : kValidators)
        if (name == n.name) return (fs.*n.validator)(Sec(sector));
    ADD_FAILURE() << "no validator " << name;
    return 0;
}

}  // namespace kvtest
