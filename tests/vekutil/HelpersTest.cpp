/*
 * Tests for GBK conversion, tick arithmetic, reference counting, checked path joining and
 * formatted console output. Expected GBK text is written as uppercase hex, and the helpers turn
 * converter output into the same form. Object lifetime is observed from outside: counters and
 * flags belong to the test body and outlive the objects that write to them. The path test swaps in
 * a recording hook and puts the previous one back as its last step.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vekutil/PathJoin.h"
#include "vekutil/vekutil.h"

namespace {

std::string Hex(const char* p, int n) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < n; ++i) {
        // Plain char may be signed, so 0xC9 could shift to a negative index. As unsigned it splits
        // into 12 and 9, giving "C9".
        unsigned char c = static_cast<unsigned char>(p[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string ToGbkHex(const char* utf8, int len = -1) {
    // Should n stay at -1, the loop in Hex runs zero times and out is not read.
    int n = -1;
    const char* out = CCodeConversion::UTF8ToGB2312(utf8, len, &n);
    return Hex(out, n);
}

// The counter is borrowed and must outlive the object. It is atomic because the last Release may
// happen on another thread.
class Counted : public CReferenceBase {
public:
    explicit Counted(std::atomic<int>* deletions) : deletions_(deletions) {}
    ~Counted() override { ++*deletions_; }

private:
    std::atomic<int>* deletions_;
};

// Setting a flag in place of deletion lets an instance live on the stack, where a real delete
// would be undefined behavior.
class Recycled : public CReferenceBase {
public:
    bool* recycled;
    explicit Recycled(bool* r) : recycled(r) {}

protected:
    void DeleteThis() override { *recycled = true; } // kept alive by the test
};

}  // namespace

TEST(CCodeConversion, Utf8ToGbkOfKnownTexts) {
    // Bad input costs one '?' (3F) per unit, not per byte: the four-byte sequence becomes a single
    // 3F between 61 and 62. The literal is split before "b" because b is a hex digit and would
    // otherwise join the \x80 escape.
    struct Case {
        const char* utf8;
        std::string gbkHex;
    } cases[] = {
        {"上海", "C9CFBAA3"},
        {"深圳A股", "C9EEDBDA41B9C9"},
        {"ABC 123", "41424320313233"},
        {"", ""},
        {"\xFF", "3F"},               // not UTF-8
        {"a\xF0\x9F\x98\x80" "b", "613F62"}, // no GBK form
        {"\xE4\xB8", "3F"},           // cut inside a character
    };
    for (const Case& c : cases) EXPECT_EQ(ToGbkHex(c.utf8), c.gbkHex) << c.utf8;
    // The first character takes three bytes in UTF-8, so a length of 3 stops exactly after it.
    EXPECT_EQ(ToGbkHex("上海", 3), "C9CF"); // only the given length
    EXPECT_EQ(ToGbkHex(nullptr, 5), "");
}

// ToGbkHex reads the returned pointer after the conversion has ended, so a result buffer shared
// between threads could be overwritten in between. Texts of different lengths, 4 and 6 GBK bytes,
// make such a mix-up visible.
TEST(CCodeConversion, ThreadsEachGetTheirOwnResult) {
    std::atomic<int> wrong{0};
    auto worker = [&](const char* utf8, const char* want) {
        for (int i = 0; i < 2000; ++i) {
            if (ToGbkHex(utf8) != want) ++wrong;
        }
    };
    std::thread a(worker, "上海", "C9CFBAA3");
    std::thread b(worker, "人民币", "C8CBC3F1B1D2");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(Helpers, GetTimeIntervalAcrossTheWrap) {
    // Unsigned subtraction carries over the wrap: 0x100 ticks up to it plus 0x100 after it make
    // 0x200.
    EXPECT_EQ(GetTimeInterval(0xFFFFFF00u, 0x100u), 0x200u);
    EXPECT_EQ(GetTimeInterval(100u, 350u), 250u);
    ScopedManualClock clock(0xFFFFFFF0u);
    const DWORD start = GetTickCount();
    // 0xFFFFFFF0 plus 0x30 wraps to 0x20, yet the interval from start must still be 0x30.
    ManualClock::Advance(0x30);
    EXPECT_LT(GetTickCount(), start); // wrapped
    EXPECT_EQ(GetTimeInterval(start), 0x30u);
}

TEST(Helpers, MakeUpperWithoutAsciiKeepsGbkCharacters) {
    // "乤" is 0x81 0x61: its trail byte is the letter 'a'.
    CString code("sh\x81\x61x\xC9\xCF");
    // Uppercasing byte by byte would turn the trail byte 0x61 into 0x41, which is a different
    // character.
    MakeUpperWithoutAscii(code);
    EXPECT_EQ(code, "SH\x81\x61X\xC9\xCF");
}

TEST(Helpers, IsAllDigit) {
    struct Case {
        const char* text;
        bool want;
    } cases[] = {{"600000", true}, {"0", true}, {"", false}, {nullptr, false},
                 {"60000A", false}, {" 1", false}, {"-1", false}};
    for (const Case& c : cases) EXPECT_EQ(isAllDigit(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(CReferenceBase, LastReleaseDeletes) {
    std::atomic<int> deletions{0};
    Counted* p = new Counted(&deletions);
    // A new object already holds one reference for its creator. Both calls return the updated
    // count, so 0 from Release means p must not be used again.
    EXPECT_EQ(p->GetReferenceCount(), 1);
    EXPECT_EQ(p->AddReference(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(deletions.load(), 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(deletions.load(), 1);

    bool recycled = false;
    Recycled r(&recycled);
    r.Release();
    EXPECT_TRUE(recycled); // the virtual DeleteThis decides
}

TEST(CReferenceBase, ConcurrentReferencesDeleteOnce) {
    std::atomic<int> deletions{0};
    Counted* p = new Counted(&deletions);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        p->AddReference(); // one reference per thread, taken before it starts
        threads.emplace_back([p] {
            for (int i = 0; i < 10000; ++i) {
                p->AddReference();
                // This pair cannot bring the count to zero, because the thread still holds the
                // reference taken for it.
                p->Release();
            }
            p->Release();
        });
    }
    // The workers may still be running here. Whichever of the five final releases comes last
    // deletes the object.
    p->Release(); // the creator's
    for (auto& t : threads) t.join();
    EXPECT_EQ(deletions.load(), 1);
}

TEST(PathJoin, RefusesUnsafeNames) {
    // Static, so the captureless lambda can reach it and still convert to a plain function
    // pointer. It is cleared first because its contents survive a repeated run.
    static std::vector<std::string> refused;
    refused.clear();
    PathRefusedHook old = SetPathRefusedHook([](const char*, const char* name) { refused.push_back(name); });
    const CString root("/data/SysData");
    struct Case {
        const char* name;
        const char* want; // null: refused
    } cases[] = {
        {"600000", "/data/SysData\\600000"},
        {"\xC9\xCF\xBA\xA3", "/data/SysData\\\xC9\xCF\xBA\xA3"},
        {"a.b..c", "/data/SysData\\a.b..c"},
        {"", nullptr},
        {nullptr, nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"../x", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"/etc", nullptr},
        {"\\etc", nullptr},
        {"C:", nullptr},
        {"C:x", nullptr},
        {"a\nb", nullptr},
        {"a\x7F", nullptr},
        {"\x95\x5C", nullptr}, // a GBK character whose trail byte is '\\'
    };
    int refusals = 0;
    for (const Case& c : cases) {
        // The preset text shows that a refusal leaves the output argument unchanged.
        CString out("untouched");
        bool ok = JoinChecked(root, c.name, out);
        const char* shown = c.name ? c.name : "(null)";
        EXPECT_EQ(ok, c.want != nullptr) << shown;
        EXPECT_EQ(out, c.want ? c.want : "untouched") << shown;
        if (!ok) ++refusals;
    }
    // Equal totals tie the hook calls to the refusals, with accepted names adding none.
    EXPECT_EQ(static_cast<int>(refused.size()), refusals);

    CString out;
    EXPECT_FALSE(JoinChecked(CString(), "x", out)); // no root
    // A root that already ends in a slash gets no second separator.
    EXPECT_TRUE(JoinChecked(CString("/data/"), "x", out));
    EXPECT_EQ(out, "/data/x");
    SetPathRefusedHook(old);
}

// Both slash kinds separate components, and the result is joined with backslashes. A leading,
// doubled or trailing separator leaves an empty component, which is refused just like "." and
// "..".
TEST(PathJoin, RelativePathChecksEveryComponent) {
    const CString root("/data/DataServer");
    struct Case {
        const char* rel;
        const char* want;
    } cases[] = {
        {"OldInfo\\SECUCIRYINFO1", "/data/DataServer\\OldInfo\\SECUCIRYINFO1"},
        {"a/b", "/data/DataServer\\a\\b"},
        {"one", "/data/DataServer\\one"},
        {"a\\..\\b", nullptr},
        {"..\\b", nullptr},
        {"\\abs", nullptr},
        {"/abs", nullptr},
        {"a\\\\b", nullptr},
        {"a\\", nullptr},
        {"", nullptr},
        {"a\\.\\b", nullptr},
    };
    for (const Case& c : cases) {
        CString out("untouched");
        EXPECT_EQ(JoinCheckedRelative(root, c.rel, out), c.want != nullptr) << c.rel;
        EXPECT_EQ(out, c.want ? c.want : "untouched") << c.rel;
    }
}

TEST(Helpers, WriteConWritesOneFormattedLine) {
    testing::internal::CaptureStderr();
    // The leading 6 selects the form with an extra integer and does not appear in the output. Line
    // ends come from the format strings.
    WriteCon(6, "CQuoteDataManager::InitQuoteDataManager: time: %d\n", 12);
    WriteCon("[SaveFile]%s ,Market=%d\n", "a.xml", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "CQuoteDataManager::InitQuoteDataManager: time: 12\n[SaveFile]a.xml ,Market=1\n");
}
