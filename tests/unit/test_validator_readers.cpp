// The validators' shared readers: the sector file reader across sector
// seams and in both byte orders, the hex-text functions, the "CHECK_FILE"
// announcements, the sector stream, and the cache window in front of
// Nm_Sector.
#include "validator_harness.h"

namespace {

using kvtest::B;
using kvtest::Cat;
using kvtest::Bytes;
using kvtest::Sec;
using kvtest::T;
using kvtest::ValidatorEngine;
using kvtest::ValidatorMedium;

class SectorSizes : public ::testing::TestWithParam<uint32_t> {};

// Values at every offset near a seam come from both sectors, in the order
// Byteorder names, on any sector size.
TEST_P(SectorSizes, FileReaderAssemblesValuesAcrossSectorSeams) {
    const uint32_t s = GetParam();
    ValidatorMedium medium(s);
    Bytes data(3 * s);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    medium.PutSector(5, data);
    medium.Prime();
    initialsec = 5;
    for (uint32_t offset : {s - 4, s - 3, s - 2, s - 1, s, 2 * s - 1}) {
        SCOPED_TRACE(offset);
        const unsigned char* p = &data[offset];
        for (uint16_t order : {uint16_t{0x4949}, uint16_t{0x4D4D}}) {
            Byteorder = order;
            seekpt = static_cast<int32_t>(offset);
            EXPECT_EQ(order == 0x4949 ? kvval::Le16(p) : kvval::Be16(p), get2seek());
            EXPECT_EQ(static_cast<int32_t>(offset + 2), seekpt);
            seekpt = static_cast<int32_t>(offset);
            EXPECT_EQ(order == 0x4949 ? kvval::Le32(p) : kvval::Be32(p), get4seek());
            EXPECT_EQ(static_cast<int32_t>(offset + 4), seekpt);
        }
        seekpt = static_cast<int32_t>(offset);
        GetMaker();
        EXPECT_EQ(0, std::memcmp(make, p, 4));
        EXPECT_EQ('\0', make[4]);
        EXPECT_EQ(static_cast<int32_t>(offset), seekpt);
    }
}

TEST_P(SectorSizes, SectorStreamHoldsConsecutiveSectors) {
    const uint32_t s = GetParam();
    ValidatorMedium medium(s);
    Bytes data(4 * s);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i / s + 1);
    medium.PutSector(2, data);
    medium.Prime();
    ByteRead = 512;  // a caller that thinks in 512-byte sectors
    PresentSectorNo = 2;
    ASSERT_TRUE(kvval::StreamStart());
    EXPECT_EQ(s, ByteRead);
    ASSERT_TRUE(kvval::StreamAppend(3));
    EXPECT_EQ(4 * s, ByteRead);
    EXPECT_EQ(6u, PresentSectorNo);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), data.size()));
    FreeSectorStream();
    EXPECT_EQ(nullptr, buf);
}

// A reader copied while the engine's had a 512-byte buffer still reads
// whole sectors of the volume's size.
TEST(ValidatorReaders, ReaderWithASmallBufferReadsWholeSectors) {
    ValidatorMedium medium(4096);
    Bytes data(4096, 0x5A);
    data[4095] = 0xA5;
    medium.PutSector(1, data);
    medium.Prime();
    Nm_Sector.UpdateBufferSize(512);
    kvval::Sector sector;
    sector.Read(1);
    EXPECT_EQ(0, std::memcmp(sector.bytes, data.data(), 4096));
}

INSTANTIATE_TEST_SUITE_P(Validators, SectorSizes, ::testing::Values(512u, 1024u, 4096u));

TEST(ValidatorReaders, ByteOrderOfTwoByteValues) {
    ValidatorMedium medium;
    medium.Put(0, B({0x12, 0x34}));
    medium.Prime();
    initialsec = 0;
    Byteorder = 0x4D4D;
    seekpt = 0;
    EXPECT_EQ(0x1234, get2seek());
    Byteorder = 0x4949;
    seekpt = 0;
    EXPECT_EQ(0x3412, get2seek());
}

// An offset of 2^31 or more (negative seekpt) reads zeros, never bytes in
// front of a buffer.
TEST(ValidatorReaders, OffsetsOfTwoGigabytesOrMoreReadZeros) {
    ValidatorMedium medium;
    medium.Put(0, Bytes(512, 0xFF));
    medium.Prime();
    initialsec = 0;
    for (uint32_t offset : {0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        seekpt = static_cast<int32_t>(offset);
        EXPECT_EQ(0u, get4seek());
        EXPECT_EQ(static_cast<int32_t>(offset + 4), seekpt);
        seekpt = static_cast<int32_t>(offset);
        EXPECT_EQ(0, get2seek());
        EXPECT_EQ(0, get4Mov());
    }
}

TEST(ValidatorReaders, QuickTimeAtomTypes) {
    ValidatorMedium medium;
    medium.Put(0, T("moovfreeskipmdatpnotPICTwidePkipMOOV"));
    medium.Prime();
    initialsec = 0;
    seekpt = 0;
    const int expected[] = {1, 1, 1, 1, 1, 1, 0, 0, 0};
    for (int e : expected) EXPECT_EQ(e, get4Mov());
}

TEST(ValidatorReaders, HexText) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"0a0b", 2571}, {"0A0B", 2571}, {"0g", -1},  {"", 0}, {"7fffffff", 0x7FFFFFFF},
        // Computed in unsigned 32 bits: the top digits wrap, nothing overflows.
        {"ffffffff", -1}, {"80000000", static_cast<int>(0x80000000u)}, {"100000000", 0}, {"1ffffffff", -1},
        {"x1", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, HToI(c.text)) << c.text;
    EXPECT_EQ(static_cast<int>(0xF0000000u), HCharToI('f', 7));
    EXPECT_EQ(0, HCharToI('f', 8));
    EXPECT_EQ(-1, HCharToI('z', 0));
    EXPECT_EQ(10 * 256, HCharToI('A', 2));
}

// Which validators announce a hit, how often, with which code, and what
// number: the hit's future number ulFileCount + 1, rejected hits included.
TEST(ValidatorReaders, CheckFileAnnouncements) {
    ValidatorMedium medium;
    medium.Put(0, Bytes(512, 0x11));  // no validator accepts this sector
    medium.Prime();
    using V = ULONG32 (CFATFileSystem::*)(_ULARGE_INTEGER);
    struct Case {
        const char* name;
        V validator;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"Check_Png", &CFATFileSystem::Check_Png, {8}},
        {"Check_Mdx", &CFATFileSystem::Check_Mdx, {148}},
        {"Check_Hlp", &CFATFileSystem::Check_Hlp, {127}},
        {"Check_Url", &CFATFileSystem::Check_Url, {140}},
        {"Check_Mov", &CFATFileSystem::Check_Mov, {21}},
        {"Check_Mid", &CFATFileSystem::Check_Mid, {13}},
        {"Check_crw", &CFATFileSystem::Check_crw, {0}},
        {"Check_Raw", &CFATFileSystem::Check_Raw, {5}},
        {"Check_Jpg", &CFATFileSystem::Check_Jpg, {9}},
        {"Check_NefE5700", &CFATFileSystem::Check_NefE5700, {}},
        {"Check_mrw", &CFATFileSystem::Check_mrw, {}},
        {"Check_raf", &CFATFileSystem::Check_raf, {}},
        {"Check_Wmf", &CFATFileSystem::Check_Wmf, {}},
        {"Check_Cab", &CFATFileSystem::Check_Cab, {}},
        {"Check_Dbx", &CFATFileSystem::Check_Dbx, {}},
        {"Check_DXF", &CFATFileSystem::Check_DXF, {}},
        {"Check_Xls", &CFATFileSystem::Check_Xls, {}},
    };
    ulFileCount = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValidatorEngine fs;
        (fs.*c.validator)(Sec(0));
        const auto& messages = kvtest::CheckFileMessages();
        ASSERT_EQ(c.codes.size(), messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(c.codes[i], messages[i].code);
            EXPECT_EQ(42u, messages[i].number);
            EXPECT_EQ(1u, messages[i].a);
            EXPECT_EQ(1u, messages[i].c);
            EXPECT_EQ(1u, messages[i].e);
        }
    }
    ulFileCount = 0;
}

TEST(ValidatorReaders, CheckFileOfJpegAndVst) {
    ValidatorMedium medium;
    Bytes jpeg(512);
    kvtest::Put(jpeg, 0, Cat(B({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}), T("JFIF")));
    medium.PutSector(7, jpeg);
    medium.Prime();
    {
        ValidatorEngine fs;
        fs.Check_Jpg(Sec(7));
        ASSERT_EQ(2u, kvtest::CheckFileMessages().size());  // at the start, and after the header tests
        EXPECT_EQ(9u, kvtest::CheckFileMessages()[1].code);
    }
    {
        ValidatorEngine fs;
        fs.Check_Vst(Sec(7));
        ASSERT_EQ(1u, kvtest::CheckFileMessages().size());
        EXPECT_EQ(7u, kvtest::CheckFileMessages()[0].a);
        EXPECT_EQ(7u, kvtest::CheckFileMessages()[0].c);
        EXPECT_EQ(147u, kvtest::CheckFileMessages()[0].code);
    }
}

// The cache window hands out a new medium's bytes once the reader changes,
// and repeated reads of a sector go to the reader once.
TEST(ValidatorReaders, CacheWindowFollowsTheReader) {
    ValidatorMedium first, second;
    first.PutSector(3, Bytes(512, 0xAA));
    second.PutSector(3, Bytes(512, 0xBB));
    kvval::Sector sector;
    first.Prime();
    sector.Read(3);
    sector.Read(3);
    EXPECT_EQ(1u, kvval::ValidatorReaderCalls());
    EXPECT_EQ(0xAA, sector.bytes[100]);
    // The scan may assign the new reader itself, without priming the cache.
    CSector reader(const_cast<char*>(second.Path().c_str()));
    ASSERT_EQ(0, reader.m_Dio.Open());
    Nm_Sector = reader;
    sector.Read(3);
    EXPECT_EQ(0xBB, sector.bytes[100]);
    reader.m_Dio.Close();
    Nm_Sector.m_Dio.m_Handle = 0;
}

}  // namespace
