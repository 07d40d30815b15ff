// The stock file's records walked eight bytes at a time: the code keys, the
// lower-case flags, the stock set-up and the index must be exactly what
// CStockImpl::PackCode, CMarketImpl::SetupStock and BuildStockIndex give, for
// every code the market tests use and for a random sample.
#include <random>

#include "MarketTestKit.h"
#include "StockFileLoad.h"

namespace {

// The codes the market tests use, and a few edges of the eight-byte reads.
const char* const kTestCodes[] = {
    "0",        "00",        "00000",     "000001",    "0000010",  "000001000", "000002",   "00700",    "09988",
    "1",        "10",        "100",       "1000",      "11",       "110001",    "110002",   "110009",   "112233",
    "160000",   "160105",    "160106",    "160107",    "1A",       "2",         "3",        "300750",   "50ETF",
    "510050",   "600000",    "600001",    "600002",    "600003",   "600004",    "600005",   "688001",   "688981",
    "7",        "801010",    "801020",    "83",        "830001",   "830002",    "830003",   "830004",   "830005",
    "830799",   "900901",    "A",         "A1",        "A2",       "AB",        "ABCDEFGH", "ABCDEFGHI", "AG2406",
    "AG2412",   "AU2406",    "B",         "CF405",     "CSI300",   "CSI500",    "CU",       "CU2501",   "Cu2501",
    "D",        "EURCNY",    "F",         "IF",        "IF2406",   "JM2409",    "JPYCNY",   "L",        "LF",
    "M2409",    "N34",       "Q2406",     "RU",        "T",        "USDCNY",    "X",        "XX2406",   "Y",
    "Z9",       "ZZ0000001", "\xC9\xCF",  "aB",        "ab",       "ag2412",    "b2",       "c",        "c3",
    "cu2501",   "e",         "f",         "ff",        "g2",       "h2",        "hs",       "if2406",   "l2",
    "u",        "x",         "zz0000001", "`{@[",      "az",       "AZ",        "zzzzzzzz", "aaaaaaa",  "\x7F",
    "a\xB0",    "\x81z",     "\xFE\xFEq", "12345678",  "1234567",  "123456789",
};

// Random codes of 1 to 9 bytes: digits, letters of both cases, the bytes
// around them, other ASCII and bytes above 0x7F (lone or in pairs).
std::vector<std::string> RandomCodes(std::mt19937& rng, int n)
{
    // The alphabet holds no zero byte, and the high bytes added below start at 0x80, so a code's
    // size() is also its length as a C string.
    const std::string ascii = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz`{@[.-_ ~\x01\x7F";
    std::vector<std::string> codes;
    for (int i = 0; i < n; ++i) {
        const int len = std::uniform_int_distribution<int>(1, 9)(rng);
        // About one code in eight may take high bytes, and then about one byte in four is one.
        // Such a code can still come out as pure ASCII, so the tests ask IsPlain about the result.
        const bool high = std::uniform_int_distribution<int>(0, 7)(rng) == 0;
        std::string code;
        while (static_cast<int>(code.size()) < len) {
            if (high && std::uniform_int_distribution<int>(0, 3)(rng) == 0)
                code += static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(rng));
            else
                code += ascii[std::uniform_int_distribution<size_t>(0, ascii.size() - 1)(rng)];
        }
        codes.push_back(code);
    }
    return codes;
}

// Ascending byte by byte, without repeats: what the stock file holds.
std::vector<std::string> FileOrder(std::vector<std::string> codes)
{
    // Bytes compare as unsigned: "6000\xC9\xCF" goes after "600003" because 0xC9 is above '0'. As
    // a signed char 0xC9 would be -55 and the two would change places.
    const auto bytewise = [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    };
    std::sort(codes.begin(), codes.end(), bytewise);
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

// The answer expected of PackPlainCode: one to eight bytes, none above 0x7F. An empty code,
// "123456789" and "a\xB0" are not plain; "\x7F" is.
bool IsPlain(const std::string& code)
{
    if (code.empty() || code.size() > 8)
        return false;
    for (char c : code)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

// Builds (the reference: SetupStock and BuildStockIndex), saves, fills the
// bytes after every code's terminator with noise, loads, and compares.
void ExpectLoadMatchesBuild(const std::vector<std::string>& codes, std::mt19937& rng)
{
    // The codes must come in file order without repeats, since record i, codes[i] and stock i are
    // matched by position from here on.
    MarketPtr built = BuildMarket(0, codes);
    ASSERT_TRUE(built);
    built->m_TradeTime.AddPeriodTime(TMarketPeriodTime(930, 1500));
    ASSERT_TRUE(built->SaveMarketToLocalFile());
    const std::string path = NativePath(built->GetStockFilePath());
    auto bytes = ReadBytes(path);
    const size_t size = static_cast<size_t>(built->GetRecordSize());
    // Record i starts at 16 + i * size and its code field one byte later. For "600000" the
    // terminator at b = 6 stays and noise runs from b = 7 to the field's end; its values are 1 to
    // 255, so it cannot look like a second terminator.
    for (size_t i = 0; i < codes.size(); ++i)
        for (size_t b = codes[i].size() + 1; b < TStockDataRecord::kCodeSize; ++b)
            bytes[16 + i * size + 1 + b] = static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng));
    WriteBytes(path, bytes);

    // A second market reads the changed file. An ASSERT that fails leaves this helper alone, so
    // the caller goes on with its next case.
    MarketPtr loaded = NewMarket(0);
    ASSERT_TRUE(loaded->LoadMarketFromLocalFile());
    ASSERT_TRUE(loaded->LoadMarketDataFromLocalFile());
    ASSERT_EQ(loaded->m_nStockCount, static_cast<int>(codes.size()));
    EXPECT_EQ(loaded->m_bPackedKey, built->m_bPackedKey);
    for (int i = 0; i < loaded->m_nStockCount; ++i) {
        SCOPED_TRACE(codes[static_cast<size_t>(i)]);
        const CStockImpl* l = loaded->GetStock(i);
        const CStockImpl* b = built->GetStock(i);
        EXPECT_EQ(l->m_nCodeKey, b->m_nCodeKey);
        EXPECT_EQ(l->m_bLowerCode, b->m_bLowerCode);
        EXPECT_EQ(l->m_nIndex, i);
        EXPECT_EQ(l->m_cMarketID, 0);
        EXPECT_EQ(l->m_pMarket, loaded.get());
    }
    // The two indexes point at stocks of different markets, so record numbers are compared and not
    // pointers. Equal sizes come first because k walks both vectors.
    ASSERT_EQ(loaded->m_vecStockIndex.size(), built->m_vecStockIndex.size());
    for (size_t k = 0; k < loaded->m_vecStockIndex.size(); ++k)
        EXPECT_EQ(loaded->m_vecStockIndex[k]->m_nIndex, built->m_vecStockIndex[k]->m_nIndex) << k;
}

}  // namespace

TEST(StockFileCodes, PlainCodesPackAsPackCodeDoesWhateverFollowsTheTerminator)
{
    std::mt19937 rng(20240105);
    std::vector<std::string> codes(std::begin(kTestCodes), std::end(kTestCodes));
    const auto random = RandomCodes(rng, 20000);
    codes.insert(codes.end(), random.begin(), random.end());
    int plain = 0;
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        char field[TStockDataRecord::kCodeSize + 1];
        // Noise of 0 to 255 fills the buffer before the code and its terminator are copied over
        // its start, so a stray zero may follow here as well. The first zero must decide the
        // length.
        for (char& c : field)
            c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        std::memcpy(field, code.c_str(), code.size() + 1);
        const stock_file::TCodeField f = stock_file::ReadCodeField(field);
        ASSERT_EQ(f.nLen, static_cast<int>(code.size()));
        CStockImpl reference;
        reference.PackCode(code.c_str());
        uint64_t key = 0;
        uint8_t lower = 0;
        const bool packed = stock_file::PackPlainCode(f, key, lower);
        ASSERT_EQ(packed, IsPlain(code));
        if (packed) {
            ++plain;
            EXPECT_EQ(key, reference.m_nCodeKey);
            EXPECT_EQ(lower, reference.m_bLowerCode);
        }
    }
    // Guards against a sample in which the comparison hardly ran. Lengths 1 to 8 are 8/9 of the
    // random codes and 7/8 of those cannot take a high byte, so about 15500 of the 20000 should be
    // plain.
    EXPECT_GT(plain, 10000);
}

TEST(StockFileCodes, ACodeFieldWithoutTerminatorHasLengthTen)
{
    EXPECT_EQ(stock_file::ReadCodeField("6000000000").nLen, 10);
    EXPECT_EQ(stock_file::ReadCodeField("600000000\0").nLen, 9);
    EXPECT_EQ(stock_file::ReadCodeField("60000000\0\x31").nLen, 8);
    // The literal is split after \0 because an octal escape takes up to three digits and would
    // swallow two of the zeros that follow.
    EXPECT_EQ(stock_file::ReadCodeField("\0" "00000000\x31").nLen, 0);
}

TEST_F(MarketTest, LoadedStocksAndIndexEqualTheBuiltOnes)
{
    std::mt19937 rng(7);
    struct Case {
        const char* what;
        std::vector<std::string> codes;
    };
    std::vector<std::string> plain;
    for (const std::string& c : RandomCodes(rng, 6000))
        if (IsPlain(c))
            plain.push_back(c);
    std::vector<std::string> sameLength;  // keys in record order: no sort
    for (int i = 0; i < 3000; ++i)
        sameLength.push_back(std::to_string(600000 + 7 * i));
    // In the two "one code" cases a code that is not plain sits between plain ones. The last case
    // holds codes that differ by letter case alone, such as "AB", "Ab", "aB" and "ab".
    const Case cases[] = {
        {"the market tests' codes", std::vector<std::string>(std::begin(kTestCodes), std::end(kTestCodes))},
        {"plain codes of mixed lengths and cases", plain},
        {"random codes", RandomCodes(rng, 3000)},
        {"codes of one length", sameLength},
        {"one code of nine characters", {"600000", "600001", "600002000", "600003"}},
        {"one code with a double-byte character", {"600000", "6000\xC9\xCF", "600003"}},
        {"lower-case codes", {"AB", "Ab", "a", "aB", "ab", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectLoadMatchesBuild(FileOrder(c.codes), rng);
    }
}
