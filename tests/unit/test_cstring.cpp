// CStringA: shared empty string, reference counting and copy on write,
// capacity reuse, the text operations, and buffers that belong to another
// module's empty string (locked: never written, never freed).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CString.h"

namespace {

// Checks each string through its text and through its public buffer pointer and header, because
// sharing, copying and reuse don't show in the characters alone. The small helpers here read
// reference count, capacity and identity for the tests that follow. Most tests run a table of
// cases in a loop, with a trace naming the failing row. A fixture then repeats the operations on
// strings pointed at a read-only empty header, and the last tests expect the process to stop on
// broken preconditions.
int Refs(const CStringA& s) { return s.GetData()->nRefs; }
int Capacity(const CStringA& s) { return s.GetData()->nAllocLength; }
// Compares addresses, not lengths: a string that keeps its own block after being emptied has
// length 0 but is not the shared empty string.
bool IsSharedEmpty(const CStringA& s) { return s.m_pchData == _atltmpPchNilA; }
// Takes the length from the header, so embedded NULs survive; building from the pointer alone
// would stop at the first one.
std::string Bytes(const CStringA& s) { return std::string(s.m_pchData, static_cast<size_t>(s.GetLength())); }

// Sets the characters and length of `s` through GetBuffer, embedded NULs
// included.
void SetBytes(CStringA& s, const std::string& bytes, int capacity) {
    // `capacity` must be at least bytes.size(). The terminator goes one past the text, so 5 bytes
    // at capacity 5 put the NUL at p[5], the extra byte that capacity doesn't count.
    char* p = s.GetBuffer(capacity);
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = '\0';
    // GetBuffer leaves the stored length as it was, so it is set by hand. The header is fetched
    // after GetBuffer, because that call may have moved the string to another block.
    s.GetData()->nDataLength = static_cast<int>(bytes.size());
}

// The count of -1 marks the header as locked. All empty strings here point at this one header, so
// a stray write by one operation would stay visible to this check afterwards.
void ExpectOwnEmptyHeaderIntact() {
    EXPECT_EQ(_atltmpDataNilA->nRefs, -1);
    EXPECT_EQ(_atltmpDataNilA->nDataLength, 0);
    EXPECT_EQ(_atltmpDataNilA->nAllocLength, 0);
    EXPECT_EQ(_atltmpPchNilA[0], '\0');
}

TEST(CStringTest, EmptyStringsUseTheSharedEmptyHeader) {
    const CStringA abcdef("abcdef");
    const std::vector<std::pair<const char*, std::function<CStringA()>>> cases = {
        {"default", [] { return CStringA(); }},
        {"null text", [] { return CStringA(static_cast<const char*>(nullptr)); }},
        {"empty text", [] { return CStringA(""); }},
        {"copy of empty", [] { CStringA e; return CStringA(e); }},
        {"assign empty text", [] { CStringA s; s = ""; return s; }},
        {"assign null", [] { CStringA s; s = static_cast<const char*>(nullptr); return s; }},
        {"assign empty string", [] { CStringA e, s; s = e; return s; }},
        {"append empty and null", [] { CStringA s; s += ""; s += static_cast<const char*>(nullptr); return s; }},
        {"Mid past the end", [&] { return abcdef.Mid(10, 2); }},
        {"Mid of zero characters", [&] { return abcdef.Mid(3, 0); }},
        {"Mid from the end", [&] { return abcdef.Mid(6); }},
        {"Format of nothing", [] { CStringA s; s.Format("%s", ""); return s; }},
        {"GetBuffer(0)", [] { CStringA s; s.GetBuffer(0); return s; }},
        {"case and trim of empty", [] { CStringA s; s.MakeUpper(); s.MakeLower(); s.TrimRight(" "); return s; }},
        {"Replace in empty", [] { CStringA s; EXPECT_EQ(s.Replace("a", "b"), 0); return s; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CStringA s = c.second();
        // Address identity is the real check: a freshly allocated block of length 0 would pass the
        // two checks below but not this one.
        EXPECT_TRUE(IsSharedEmpty(s));
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_STREQ(s.c_str(), "");
    }
    ExpectOwnEmptyHeaderIntact();
}

TEST(CStringTest, ConstructionAllocatesExactlyTheTextLength) {
    CStringA s("abc");
    EXPECT_EQ(s.GetLength(), 3);
    // Capacity counts characters without the terminator, so "abc" has capacity 3 and its NUL sits
    // at index 3.
    EXPECT_EQ(Capacity(s), 3);
    EXPECT_EQ(Refs(s), 1);
    EXPECT_EQ(s.m_pchData[3], '\0');
}

TEST(CStringTest, CopiesShareTheBlockUntilReleased) {
    CStringA a("shared");
    {
        CStringA b(a);
        CStringA c;
        c = a;
        EXPECT_EQ(b.m_pchData, a.m_pchData);
        EXPECT_EQ(c.m_pchData, a.m_pchData);
        // One reference each for a, b and c. The two copies end with the inner scope, which takes
        // the count from 3 back to 1.
        EXPECT_EQ(Refs(a), 3);
        c = c;  // same characters: nothing changes
        EXPECT_EQ(Refs(a), 3);
    }
    EXPECT_EQ(Refs(a), 1);
    EXPECT_EQ(a, "shared");
}

TEST(CStringTest, AssigningAnotherStringReleasesTheOldBlock) {
    CStringA a("first");
    // The second owner keeps the first block alive after `a` moves on, so its count can still be
    // read: it goes from 2 to 1.
    CStringA keep(a);
    CStringA b("second");
    a = b;
    EXPECT_EQ(a.m_pchData, b.m_pchData);
    EXPECT_EQ(Refs(b), 2);
    EXPECT_EQ(Refs(keep), 1);
    EXPECT_EQ(keep, "first");
    // Assigning an empty CStringA drops the reference to b's block, 2 to 1, and moves `a` to the
    // shared empty string. Assigning the literal "" to a string with an unshared block keeps that
    // block instead.
    a = CStringA();
    EXPECT_TRUE(IsSharedEmpty(a));
    EXPECT_EQ(Refs(b), 1);
}

// Every operation that writes characters unshares first: the copy it was
// made from keeps its text and becomes the block's only owner.
TEST(CStringTest, WritingOneCopyLeavesTheOtherUnchanged) {
    // The rows cover results that grow, shrink and keep their size. GetBuffer(0) asks for no extra
    // room, yet must still unshare, because the caller may write through the pointer it returns.
    const std::vector<std::pair<std::function<void(CStringA&)>, const char*>> cases = {
        {[](CStringA& s) { s += "!"; }, "Hello, Worldxx!"},
        {[](CStringA& s) { s = "new"; }, "new"},
        {[](CStringA& s) { s.Format("%d", 42); }, "42"},
        {[](CStringA& s) { s.MakeUpper(); }, "HELLO, WORLDXX"},
        {[](CStringA& s) { s.MakeLower(); }, "hello, worldxx"},
        {[](CStringA& s) { s.TrimRight("x"); }, "Hello, World"},
        {[](CStringA& s) { s.Replace("l", "L"); }, "HeLLo, WorLdxx"},
        {[](CStringA& s) { s.Replace("Hello", "Hi"); }, "Hi, Worldxx"},
        {[](CStringA& s) { s.GetBuffer(0)[0] = 'J'; }, "Jello, Worldxx"},
        {[](CStringA& s) { s.GetBuffer(40)[0] = 'Y'; }, "Yello, Worldxx"},
        {[](CStringA& s) {
             s.CopyBeforeWrite();
             s.m_pchData[1] = 'a';
         },
         "Hallo, Worldxx"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        CStringA original("Hello, Worldxx");
        CStringA copy(original);
        // Without a shared block at the start, the pointer and count checks below would prove
        // nothing about copy on write.
        ASSERT_EQ(Refs(original), 2);
        cases[i].first(copy);
        EXPECT_EQ(original, "Hello, Worldxx");
        EXPECT_EQ(copy, cases[i].second);
        EXPECT_NE(copy.m_pchData, original.m_pchData);
        // The writer has to give up its reference to the old block, 2 to 1; a count left at 2
        // would mean that block is never freed.
        EXPECT_EQ(Refs(original), 1);
        EXPECT_EQ(Refs(copy), 1);
    }
}

TEST(CStringTest, ReplaceWithoutMatchKeepsTheBlockShared) {
    CStringA a("abc");
    CStringA b(a);
    // With no match there is nothing to write, so Replace must not unshare: the count stays 2 and
    // no block is allocated.
    EXPECT_EQ(b.Replace("x", "y"), 0);
    EXPECT_EQ(b.m_pchData, a.m_pchData);
    EXPECT_EQ(Refs(a), 2);
}

TEST(CStringTest, AssignmentAndAppendReuseAnUnsharedBlock) {
    CStringA s("0123456789");
    char* block = s.m_pchData;
    s = "abc";
    EXPECT_EQ(s.m_pchData, block);
    // Capacity stays at the 10 characters of the first text although the length is now 3. That
    // leaves room for the 7 characters appended next, since 3 + 7 = 10.
    EXPECT_EQ(Capacity(s), 10);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(s.GetLength(), 3);

    s += "defghij";  // exactly fills the capacity: still in place
    EXPECT_EQ(s.m_pchData, block);
    EXPECT_EQ(s, "abcdefghij");

    s += "k";  // grows to exactly the new length
    EXPECT_EQ(s, "abcdefghijk");
    EXPECT_EQ(Capacity(s), 11);

    s = "";  // an unshared block is kept, emptied
    EXPECT_FALSE(IsSharedEmpty(s));
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_STREQ(s.c_str(), "");
}

TEST(CStringTest, AppendAndAssignFromOwnCharacters) {
    CStringA s("abc");
    s += s.c_str();  // grows: the old block stays alive until copied
    EXPECT_EQ(s, "abcabc");
    // Raises the capacity to 20 and keeps "abcabc", so the next append (6 + 6 = 12) fits in place.
    // Source and destination are then one buffer, and the first appended character overwrites the
    // source's terminator, so the source length must be known before copying.
    s.GetBuffer(20);
    s += s.c_str();  // in place
    EXPECT_EQ(s, "abcabcabcabc");
    // Nine characters move three places towards the front of the same buffer. Source and
    // destination overlap by six, so the copy must tolerate overlap.
    s = s.c_str() + 3;  // overlapping, shorter
    EXPECT_EQ(s, "abcabcabc");
    s += CStringA("!");
    EXPECT_EQ(s, "abcabcabc!");
}

TEST(CStringTest, Mid) {
    struct Case {
        int first, count;
        const char* expected;
    };
    const CStringA s("abcdef");
    // A negative start becomes 0 without shortening the count: {-3, 2} gives "ab", not "". A
    // negative count gives "". With {1, 2147483647}, first + count would overflow an int, so the
    // count has to be limited by the 5 characters that remain.
    for (const Case& c : std::vector<Case>{{2, 100, "cdef"},
                                           {10, 2, ""},
                                           {-3, 2, "ab"},
                                           {0, 6, "abcdef"},
                                           {1, 3, "bcd"},
                                           {5, 1, "f"},
                                           {6, 1, ""},
                                           {2, -1, ""},
                                           {1, 2147483647, "bcdef"}}) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.count);
        CStringA m = s.Mid(c.first, c.count);
        EXPECT_EQ(m, c.expected);
        EXPECT_EQ(m.GetLength(), static_cast<int>(std::strlen(c.expected)));
        if (m.GetLength() > 0) {
            // Even {0, 6}, which selects the whole text, gets a block of its own rather than a
            // share of the source's.
            EXPECT_NE(m.m_pchData, s.m_pchData);
        }
    }
    EXPECT_EQ(s.Mid(2), "cdef");
    EXPECT_EQ(s.Mid(-2), "abcdef");
    EXPECT_EQ(s.Mid(7), "");
    EXPECT_EQ(s, "abcdef");
}

TEST(CStringTest, Find) {
    struct Case {
        const char* text;
        const char* sub;
        int start, expected;
    };
    // The start position is inclusive and the result counts from the beginning of the text: "bc"
    // searched from 2 in "abcabc" is found at 4. An empty substring matches at the start position
    // itself, and a start at or past the end finds no "cd".
    for (const Case& c : std::vector<Case>{{"abcdef", "cd", 0, 2},
                                           {"abcdef", "cd", 2, 2},
                                           {"abcdef", "cd", 3, -1},
                                           {"abcdef", "cd", 6, -1},
                                           {"abcdef", "cd", 7, -1},
                                           {"abcabc", "bc", 2, 4},
                                           {"abcdef", "", 4, 4},
                                           {"abcdef", "xyz", 0, -1},
                                           {"", "a", 0, -1}}) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.sub << " @" << c.start);
        EXPECT_EQ(CStringA(c.text).Find(c.sub, c.start), c.expected);
    }
}

TEST(CStringTest, Replace) {
    struct Case {
        const char *text, *old, *replacement;
        int count;
        const char* expected;
    };
    // Matches are taken left to right without overlap, so "aaa" has one "aa" and keeps its last
    // "a". Inserted text is not searched again: "xx" with "x" to "xx" stops at 2 replacements. A
    // null or empty search text replaces nothing, while a null replacement deletes the matches.
    for (const Case& c : std::vector<Case>{{"aaaa", "aa", "b", 2, "bb"},
                                           {"aaa", "aa", "b", 1, "ba"},
                                           {"axbxc", "x", "yz", 2, "ayzbyzc"},
                                           {"abc", "", "z", 0, "abc"},
                                           {"abc", nullptr, "z", 0, "abc"},
                                           {"a.b.c", ".", nullptr, 2, "abc"},
                                           {"a.b.c", ".", "", 2, "abc"},
                                           {"xx", "x", "xx", 2, "xxxx"},
                                           {"abab", "ab", "", 2, ""},
                                           {"path/to/file", "/", "\\", 2, "path\\to\\file"},
                                           {"abc", "abcd", "z", 0, "abc"}}) {
        SCOPED_TRACE(testing::Message() << c.text << " " << (c.old ? c.old : "(null)"));
        CStringA s(c.text);
        EXPECT_EQ(s.Replace(c.old, c.replacement), c.count);
        EXPECT_EQ(s, c.expected);
        // Compares the stored length with the real one, which catches a Replace that edits the
        // characters but leaves the header stale.
        EXPECT_EQ(s.GetLength(), static_cast<int>(std::strlen(c.expected)));
    }
}

// A NUL inside the text ends one search run; the next run starts behind it,
// also when the result grows inside the existing capacity.
TEST(CStringTest, ReplaceAcrossEmbeddedNuls) {
    struct Case {
        int capacity;
        std::string bytes;
        const char *old, *replacement;
        int count;
        std::string expected;
    };
    // The std::string values are given explicit sizes, because a literal alone would end at its
    // first NUL. The first two rows differ only in capacity: growing from 5 to 7 characters needs
    // a new block at capacity 5 but fits at 20. In the last row two adjacent NULs leave an empty
    // run between them, which must not end the search.
    for (const Case& c : std::vector<Case>{{5, std::string("ab\0ab", 5), "ab", "xyz", 2, std::string("xyz\0xyz", 7)},
                                           {20, std::string("ab\0ab", 5), "ab", "xyz", 2, std::string("xyz\0xyz", 7)},
                                           {20, std::string("X\0X", 3), "X", "YYY", 2, std::string("YYY\0YYY", 7)},
                                           {20, std::string("aXa\0aXa", 7), "X", "", 2, std::string("aa\0aa", 5)},
                                           {8, std::string("a\0\0a", 4), "a", "bb", 2, std::string("bb\0\0bb", 6)}}) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        CStringA s;
        SetBytes(s, c.bytes, c.capacity);
        EXPECT_EQ(s.Replace(c.old, c.replacement), c.count);
        // Compared through Bytes because a comparison of C strings would stop at the first NUL and
        // miss the later runs.
        EXPECT_EQ(Bytes(s), c.expected);
        EXPECT_EQ(s.m_pchData[s.GetLength()], '\0');
        EXPECT_LE(s.GetLength(), Capacity(s));
    }
}

TEST(CStringTest, ReplaceKeepsOrReplacesTheBlockAsNeeded) {
    CStringA shrink("a-b-c");
    char* block = shrink.m_pchData;
    shrink.Replace("-", "");
    EXPECT_EQ(shrink.m_pchData, block);
    // The text shrinks from 5 to 3 characters, but the block and its capacity of 5 are kept.
    EXPECT_EQ(Capacity(shrink), 5);

    CStringA roomy;
    SetBytes(roomy, "a-b", 16);
    // Read again after SetBytes, since GetBuffer(16) moved the string from the shared empty string
    // to a block of its own. Growth from 3 to 5 then stays within 16.
    block = roomy.m_pchData;
    roomy.Replace("-", "+++");
    EXPECT_EQ(roomy.m_pchData, block);
    EXPECT_EQ(roomy, "a+++b");

    CStringA tight("a-b");
    tight.Replace("-", "+++");
    EXPECT_EQ(tight, "a+++b");
    // Capacity 3 can't hold the 5-character result, so a new block is allocated at exactly the new
    // length.
    EXPECT_EQ(Capacity(tight), 5);
}

TEST(CStringTest, TrimRight) {
    struct Case {
        const char *text, *set, *expected;
    };
    // The argument is a set of characters, not a suffix. "x y x" with "x " loses 'x', then the
    // space, and stops at 'y', leaving "x y". If every character is in the set the result is
    // empty; a null set leaves the text alone.
    for (const Case& c : std::vector<Case>{{"NAME   ", " ", "NAME"},
                                           {"A B", " ", "A B"},
                                           {"   ", " ", ""},
                                           {"file.txt\r\n", "\r\n", "file.txt"},
                                           {"x y x", "x ", "x y"},
                                           {"x x ", "x ", ""},
                                           {"ab ba", "a", "ab b"},
                                           {"abc", nullptr, "abc"},
                                           {"", " ", ""}}) {
        SCOPED_TRACE(c.text);
        CStringA s(c.text);
        s.TrimRight(c.set);
        EXPECT_EQ(s, c.expected);
        EXPECT_EQ(s.GetLength(), static_cast<int>(std::strlen(c.expected)));
    }
}

TEST(CStringTest, CaseConversionChangesAsciiLettersOnly) {
    CStringA s("Fichier-\xC3\xA9t\xC3\xA9_01.JPG");  // UTF-8 "é" stays as it is
    s.MakeUpper();
    EXPECT_EQ(s, "FICHIER-\xC3\xA9T\xC3\xA9_01.JPG");
    s.MakeLower();
    EXPECT_EQ(s, "fichier-\xC3\xA9t\xC3\xA9_01.jpg");
    // These are the direct neighbours of the letter ranges: '@' and '[' surround A-Z, '`' and '{'
    // surround a-z. An off-by-one in either range test would change one of them.
    CStringA edges("@AZ[`az{");
    edges.MakeLower();
    EXPECT_EQ(edges, "@az[`az{");
    edges.MakeUpper();
    EXPECT_EQ(edges, "@AZ[`AZ{");
}

TEST(CStringTest, Format) {
    CStringA s;
    EXPECT_EQ(s.Format("%u.%s", 12u, "JPEG"), 1);
    EXPECT_EQ(s, "12.JPEG");
    EXPECT_EQ(s.GetLength(), 7);

    // The arguments point into the block that receives the result, so the output must be complete
    // before that block is overwritten or released.
    s.Format("%s/%s", s.c_str(), s.c_str());  // arguments may be the string itself
    EXPECT_EQ(s, "12.JPEG/12.JPEG");

    // The %c writes a NUL between 'a' and 'b', so three characters are produced but the string's
    // length is 1.
    s.Format("a%cb", 0);  // the length is the text's up to its NUL
    EXPECT_EQ(s.GetLength(), 1);
}

// A result past the 1024-byte working buffer is kept whole (formatted a
// second time at its own size), at and around the buffer's edge.
TEST(CStringTest, FormatKeepsLongResultsWhole) {
    // The angle brackets add two characters, so the results are 1024, 1025, 1026, 1027 and 5002
    // long. Format returns 1 for each of them; the return value is not a character count.
    for (size_t length : {1022u, 1023u, 1024u, 1025u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'p');
        CStringA s;
        EXPECT_EQ(s.Format("<%s>", text.c_str()), 1);
        EXPECT_EQ(s.GetLength(), static_cast<int>(length + 2));
        EXPECT_EQ(Bytes(s), "<" + text + ">");
    }
}

TEST(CStringTest, GetBufferGivesAPrivateBufferWithTheText) {
    CStringA s("abc");
    // The second owner forces GetBuffer to hand out a separate block; it also shows later that
    // writes through `p` don't reach the old text.
    CStringA copy(s);
    char* p = s.GetBuffer(10);
    EXPECT_NE(p, copy.m_pchData);
    EXPECT_STREQ(p, "abc");
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_EQ(Capacity(s), 10);
    EXPECT_EQ(Refs(s), 1);
    // Ten characters plus the NUL fill the requested capacity exactly. The string can't notice
    // writes made through the pointer, so its length has to be set afterwards.
    std::strcpy(p, "abcdefghij");
    s.GetData()->nDataLength = 10;
    EXPECT_EQ(s, "abcdefghij");
    EXPECT_EQ(copy, "abc");

    // Large enough and unshared: the same buffer.
    EXPECT_EQ(s.GetBuffer(4), p);
    EXPECT_EQ(Capacity(s), 10);
}

// ---- Another module's shared empty string ----------------------------------

// A header {-1, 0, 0} + NUL on a read-only page: any write into it faults,
// and freeing it would be reported (or abort), so every operation below
// proves it treats a locked buffer at a foreign address as empty.
class ForeignEmptyTest : public testing::Test {
protected:
    void SetUp() override {
        pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Uses a whole page of its own, because mprotect changes access by page and would
        // otherwise affect neighbouring data.
        void* page = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        header = static_cast<CStringDataA*>(page);
        *header = CStringDataA{-1, 0, 0};
        header->data()[0] = '\0';
        // Must come after the header and its NUL are written; from here on the page can only be
        // read.
        ASSERT_EQ(mprotect(page, pageSize, PROT_READ), 0);
    }
    void TearDown() override {
        // Runs after the test body's strings are destroyed, so their destructors have already met
        // the still mapped page. The fields have to be read before munmap.
        EXPECT_EQ(header->nRefs, -1);
        EXPECT_EQ(header->nDataLength, 0);
        EXPECT_EQ(header->nAllocLength, 0);
        EXPECT_EQ(header->data()[0], '\0');
        munmap(header, pageSize);
        ExpectOwnEmptyHeaderIntact();
    }
    // A string as it arrives by value from another module.
    void PointAtForeign(CStringA& s) {
        // The pointer is replaced without releasing the old one. That is only right for the shared
        // empty string, which owns nothing; an ordinary block would lose a reference and leak.
        ASSERT_TRUE(IsSharedEmpty(s));
        s.m_pchData = header->data();
    }

    // Kept from SetUp because munmap needs the same size again.
    size_t pageSize = 0;
    CStringDataA* header = nullptr;
};

TEST_F(ForeignEmptyTest, EveryOperationLeavesTheForeignHeaderAlone) {
    struct Case {
        const char* name;
        std::function<void(CStringA&)> op;
        const char* expected;
    };
    // Each row gives the text expected after the operation. The first does nothing, so that the
    // destructor alone meets the locked header.
    const std::vector<Case> cases = {
        {"nothing (destruction only)", [](CStringA&) {}, ""},
        {"assign text", [](CStringA& s) { s = "text"; }, "text"},
        {"assign empty text", [](CStringA& s) { s = ""; }, ""},
        {"AssignCopy(0)", [](CStringA& s) { s.AssignCopy(0, ""); }, ""},
        {"append", [](CStringA& s) { s += "abc"; }, "abc"},
        {"append empty", [](CStringA& s) { s += ""; }, ""},
        {"Format", [](CStringA& s) { s.Format("%d", 5); }, "5"},
        {"Format empty", [](CStringA& s) { s.Format("%s", ""); }, ""},
        {"MakeUpper", [](CStringA& s) { s.MakeUpper(); }, ""},
        {"MakeLower", [](CStringA& s) { s.MakeLower(); }, ""},
        {"TrimRight", [](CStringA& s) { s.TrimRight(" "); }, ""},
        {"Replace", [](CStringA& s) { EXPECT_EQ(s.Replace("a", "b"), 0); }, ""},
        {"CopyBeforeWrite", [](CStringA& s) { s.CopyBeforeWrite(); }, ""},
        {"GetBuffer(0)", [](CStringA& s) { s.GetBuffer(0); }, ""},
        {"GetBuffer(8)", [](CStringA& s) { std::strcpy(s.GetBuffer(8), "12345678"); s.GetData()->nDataLength = 8; },
         "12345678"},
        {"assign a string", [](CStringA& s) { s = CStringA("other"); }, "other"},
        {"Mid and Find", [](CStringA& s) { EXPECT_TRUE(IsSharedEmpty(s.Mid(0, 5))); EXPECT_EQ(s.Find("a", 0), -1); }, ""},
        {"Release", [](CStringA& s) { s.Release(); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringA s;
        PointAtForeign(s);
        c.op(s);
        EXPECT_EQ(s, c.expected);
        // Changed strings live in a block of their own or in this module's
        // empty string; an untouched one may still point at the foreign one.
        if (s.m_pchData != header->data()) {
            // A string that left the foreign header must either own its block alone or use this
            // module's empty string; any other count would mean a wrongly set up header.
            EXPECT_TRUE(Refs(s) == 1 || IsSharedEmpty(s));
        }
    }
}

TEST_F(ForeignEmptyTest, CopiesTakeThisModulesEmptyString) {
    CStringA foreign;
    PointAtForeign(foreign);

    // Copying must not take over the foreign address: the copy would then depend on memory that
    // belongs to another module.
    CStringA copy(foreign);
    EXPECT_TRUE(IsSharedEmpty(copy));

    // Empty assignments move the string to this module's empty string.
    CStringA assigned;
    PointAtForeign(assigned);
    assigned.AssignCopy(0, "");
    EXPECT_TRUE(IsSharedEmpty(assigned));
    // PointAtForeign requires the shared empty string, which the AssignCopy just above has
    // restored.
    PointAtForeign(assigned);
    assigned = "";
    EXPECT_TRUE(IsSharedEmpty(assigned));

    CStringA target("was here");
    target = foreign;
    // `target` owns an unshared block, so both outcomes are accepted: the block kept and emptied,
    // or a move to the shared empty string.
    EXPECT_TRUE(IsSharedEmpty(target) || target.GetLength() == 0);
    EXPECT_EQ(target, "");

    // A string that holds the foreign header is assigned from, and shares,
    // an ordinary block.
    CStringA source("block");
    // The foreign header is left without a count change, which TearDown confirms by finding -1,
    // while the ordinary block gains its second reference.
    foreign = source;
    EXPECT_EQ(foreign.m_pchData, source.m_pchData);
    EXPECT_EQ(Refs(source), 2);
}

// ---- Consistency checks -------------------------------------------------------

TEST(CStringDeathTest, ConsistencyChecksStopTheProcess) {
    // EXPECT_DEATH runs the statement in a child process and matches the second argument as a
    // regular expression against its error output. This is why parentheses in the later patterns
    // are escaped.
    EXPECT_DEATH(CStringA().AllocBuffer(-1), "nLen >= 0");
    EXPECT_DEATH(CStringA().GetBuffer(-1), "nMinBufLength >= 0");
    EXPECT_DEATH(CStringA("abc").Find(nullptr, 0), "_IsValidString\\(lpszSub\\)");
    EXPECT_DEATH(CStringA("abc").Find("a", -1), "nStart >= 0");
}

TEST(CStringDeathTest, ReleasingAHeaderWithNoReferencesStops) {
    // A count of 0 is neither locked (-1) nor owned (1 or more), so releasing it must stop instead
    // of counting down to -1, which would look locked. The `nul` member supplies the empty text
    // that follows the header.
    static struct {
        CStringDataA header;
        char nul;
    } broken = {{0, 0, 0}, 0};
    // The string is created and pointed at the broken header inside the statement, so this happens
    // only in the child process and the test process never has to destroy it.
    EXPECT_DEATH(
        {
            CStringA s;
            s.m_pchData = broken.header.data();
            s.Release();
        },
        "GetData\\(\\)->nRefs != 0");
}

}  // namespace
