// Framed bodies: round trips, the byte layout checked with Crypto++ directly,
// malformed frames, and reply decoding through a counting fake client.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include "DataClientCalls.h"
#include "DataServerAsk.h"
#include "DataServerRSA.h"

namespace {

// The offset need not be aligned for a uint32_t, so the bytes are copied out instead of being read
// through a cast pointer. Nothing checks the bounds: the caller must have at least offset + 4
// bytes.
uint32_t WordAt(const char* p, size_t offset)
{
    uint32_t v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// Overwrites four bytes in place and never grows the string, so offset + 4 must lie within it.
void PutWord(std::string& s, size_t offset, uint32_t v) { std::memcpy(s.data() + offset, &v, 4); }

// The pattern can be rebuilt from the length alone, and as 26 is not a multiple of 8, neighbouring
// cipher blocks differ and a lost or swapped block would show.
std::string Text(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

class Framing : public ::testing::Test {
protected:
    // One key pair serves the whole suite, so tests must leave s_holder unchanged; a test that
    // needs a bad key builds its own holder.
    static void SetUpTestSuite() { ASSERT_TRUE(GenerateKeyPair(s_holder)); }

    // EncryptPacket hands back a new[] buffer, which is copied and freed here. A refusal is
    // recorded as a failure and gives an empty string, so that -1 is never turned into a huge
    // size.
    static std::string Frame(const std::string& text)
    {
        char* out = nullptr;
        const int n = EncryptPacket(text.data(), static_cast<int>(text.size()), s_holder, out);
        EXPECT_GT(n, 0);
        std::string frame(out, n > 0 ? static_cast<size_t>(n) : 0);
        delete[] out;
        return frame;
    }
    static CDataServerRSA s_holder;
};
CDataServerRSA Framing::s_holder;

TEST_F(Framing, RoundTripsAndTheLayoutCheckedWithCryptoPP)
{
    // The lengths sit on both sides of the 8-byte block edge: 7 is padded to 8, but 8 grows to 16,
    // because padding adds at least one byte. 65539 no longer fits in 16 bits.
    for (size_t p : {1u, 5u, 7u, 8u, 16u, 17u, 4096u, 65536u + 3}) {
        SCOPED_TRACE(p);
        const std::string text = Text(p);
        const std::string frame = Frame(text);
        const size_t k = s_holder.m_strPrivateKey.size();
        const size_t b = (p / 8 + 1) * 8;  // 5 gives 8, 16 gives 24
        // The head is 13 words of 4 bytes, then come k, 128 and b bytes. This has to be an ASSERT,
        // since the substr calls below rely on these offsets.
        ASSERT_EQ(frame.size(), 52 + k + 128 + b);
        EXPECT_EQ(WordAt(frame.data(), 0), 0u);
        EXPECT_EQ(WordAt(frame.data(), 4), frame.size());
        EXPECT_EQ(WordAt(frame.data(), 8), k);
        EXPECT_EQ(WordAt(frame.data(), 12), 128u);
        EXPECT_EQ(WordAt(frame.data(), 16), b);
        EXPECT_EQ(WordAt(frame.data(), 20), p);
        for (size_t off = 24; off < 52; off += 4)
            EXPECT_EQ(WordAt(frame.data(), off), 0u);
        const std::string keyText = frame.substr(52, k);
        EXPECT_EQ(keyText, s_holder.m_strPrivateKey);
        EXPECT_EQ(keyText.find_first_not_of("0123456789ABCDEF"), std::string::npos);

        // Open it with Crypto++ alone: PKCS #8 key, OAEP-SHA1, Blowfish ECB with its default padding.
        CryptoPP::AutoSeededRandomPool rng;
        CryptoPP::ByteQueue der;
        // The source owns and deletes the filters attached with new, but a Redirector only refers
        // to its target, so der outlives the statement and can be loaded afterwards.
        CryptoPP::StringSource(keyText, true, new CryptoPP::HexDecoder(new CryptoPP::Redirector(der)));
        CryptoPP::RSAES_OAEP_SHA_Decryptor dec;
        dec.AccessKey().Load(der);
        std::string sessionKey;
        // OAEP with SHA-1 takes 42 of the 128 bytes, which leaves 86, enough for a 30-byte session
        // key.
        CryptoPP::StringSource(frame.substr(52 + k, 128), true,
                               new CryptoPP::PK_DecryptorFilter(rng, dec, new CryptoPP::StringSink(sessionKey)));
        ASSERT_EQ(sessionKey.size(), 30u);
        // isprint needs a value in the unsigned char range; a negative char passed directly would
        // be undefined behaviour.
        for (char c : sessionKey)
            EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c)) && c != ' ');
        // ECB takes no initialisation vector, so the session key is all that is needed to open the
        // body.
        CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Decryption bf(
            reinterpret_cast<const CryptoPP::byte*>(sessionKey.data()), sessionKey.size());
        std::string opened;
        CryptoPP::StringSource(frame.substr(52 + k + 128), true,
                               new CryptoPP::StreamTransformationFilter(bf, new CryptoPP::StringSink(opened)));
        EXPECT_EQ(opened, text);

        char* out = nullptr;
        // The result is the text length p, not the padded length b, and the caller frees the
        // buffer with delete[].
        ASSERT_EQ(DecryptPacket(frame.data(), static_cast<int>(frame.size()), out), static_cast<int>(p));
        EXPECT_EQ(std::string(out, p), text);
        delete[] out;
    }
}

// OAEP is randomised, so the wrapped keys would differ even around the same session key. The
// bodies are the real evidence: ECB without a vector gives equal output for equal key and text, so
// differing bodies mean differing session keys.
TEST_F(Framing, TwoFramesOfOneTextDiffer)
{
    const std::string a = Frame("code=600000;"), b = Frame("code=600000;");
    const size_t k = s_holder.m_strPrivateKey.size();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a.substr(52 + k, 128), b.substr(52 + k, 128));  // wrapped session keys
    EXPECT_NE(a.substr(52 + k + 128), b.substr(52 + k + 128));  // bodies
    // 30 characters and the terminating zero.
    char k1[31], k2[31];
    MakeSessionKey(k1);
    MakeSessionKey(k2);
    EXPECT_EQ(std::strlen(k1), 30u);
    EXPECT_STRNE(k1, k2);
}

TEST_F(Framing, RefusedToFrame)
{
    // A non-null start value shows that the call itself clears out when it refuses; the pointer is
    // never dereferenced.
    char* out = reinterpret_cast<char*>(1);
    EXPECT_EQ(EncryptPacket("abc", 0, s_holder, out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(EncryptPacket(nullptr, 3, s_holder, out), -1);
    EXPECT_EQ(EncryptPacket("abc", 3, CDataServerRSA(), out), -1);
    CDataServerRSA bad;
    // Not hexadecimal digits, so no key can be decoded from it.
    bad.m_strPublicKey = "ZZ";
    EXPECT_EQ(EncryptPacket("abc", 3, bad, out), -1);
}

TEST_F(Framing, MalformedFramesAreRefused)
{
    const std::string good = Frame(Text(20));  // P 20, B 24
    const size_t k = s_holder.m_strPrivateKey.size();
    struct Row {
        const char* what;
        std::string frame;
    };
    std::vector<Row> rows;
    // Each row edits its own copy of the good frame, so a refusal can be traced to that one edit.
    auto with = [&](const char* what, auto edit) {
        std::string f = good;
        edit(f);
        rows.push_back({what, f});
    };
    with("total one more than the length", [](std::string& f) { PutWord(f, 4, WordAt(f.data(), 4) + 1); });
    with("one byte short", [](std::string& f) { f.pop_back(); });
    with("one byte more", [](std::string& f) { f.push_back('x'); });
    // The total is set to 51 as well, so the frame agrees with its length and only its size is at
    // fault.
    with("shorter than the head", [](std::string& f) { f.resize(51); PutWord(f, 4, 51); });
    // Added to 52 in 32 bits this would wrap round to 36 and look small.
    with("key length beyond the frame", [](std::string& f) { PutWord(f, 8, 0xFFFFFFF0u); });
    // The two halves add up to 2^32, which is 0 in 32 bits, so a narrow sum would see only 52 + k
    // bytes.
    with("sizes that wrap in 32 bits", [](std::string& f) {
        PutWord(f, 12, 0x80000000u);
        PutWord(f, 16, 0x80000000u);
    });
    with("no wrapped key", [](std::string& f) { PutWord(f, 12, 0); });
    with("text length 0", [](std::string& f) { PutWord(f, 20, 0); });
    with("encrypted length not a multiple of 8", [&](std::string& f) { PutWord(f, 16, 23); });
    with("encrypted shorter than the text", [](std::string& f) { PutWord(f, 20, 25); });
    // 24 - 15 is 9, one more than padding can add.
    with("encrypted more than 8 beyond the text", [](std::string& f) { PutWord(f, 20, 15); });
    // 19 and 21 would mean 5 or 3 bytes of padding, both plausible, so the head alone cannot show
    // the error; it takes a comparison with the 20 bytes actually decrypted.
    with("text length one less than decrypted", [](std::string& f) { PutWord(f, 20, 19); });
    with("text length one more than decrypted", [](std::string& f) { PutWord(f, 20, 21); });
    with("wrapped key changed", [&](std::string& f) { f[52 + k + 5] ^= 0x40; });
    with("private key text changed", [&](std::string& f) { f[52 + 10] = 'Z'; });
    with("private key cut", [&](std::string& f) { PutWord(f, 8, static_cast<uint32_t>(k - 2)); });
    // One flipped bit scrambles the whole last block on decryption, padding included.
    with("last block changed (padding)", [](std::string& f) { f[f.size() - 1] ^= 0x01; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(DecryptPacket(row.frame.data(), static_cast<int>(row.frame.size()), out), -1);
        EXPECT_EQ(out, nullptr);
    }
    char* out = nullptr;
    EXPECT_EQ(DecryptPacket(nullptr, 100, out), -1);
}

// ---------------------------------------------------------------------------
// DecodeRspData through a fake client that counts, around the real unit queries.
// ---------------------------------------------------------------------------
struct Counts {
    int crypt = 0, compress = 0, uncompress = 0, release = 0;
} g_counts;

// Starts from the real table and wraps four entries. The lambdas capture nothing, so they count in
// the global g_counts.
TDataClientCalls CountingCalls()
{
    TDataClientCalls c = RealDataClientCalls();
    c.GetEnCryptInfoByHeadEx = [](const TPacketHeadExUnit* u, unsigned n, uint16_t& t) {
        ++g_counts.crypt;
        return DataClientApi_GetEnCryptInfoByHeadEx(u, n, t);
    };
    c.GetCompressInfoByHeadEx = [](const TPacketHeadExUnit* u, unsigned n, uint16_t& f, uint32_t& a, uint32_t& b) {
        ++g_counts.compress;
        return DataClientApi_GetCompressInfoByHeadEx(u, n, f, a, b);
    };
    c.Uncompress = [](const char* body, unsigned len, uint32_t a, uint32_t b, char*& out, unsigned& outLen) {
        const int rc = DataClientApi_Uncompress(body, len, a, b, out, outLen);
        // Only successes count, because a failed call leaves no buffer to give back and the test
        // demands equal numbers of both.
        g_counts.uncompress += rc == 0;
        return rc;
    };
    c.ReleaseUncompress = [](char* p) {
        ++g_counts.release;
        DataClientApi_ReleaseUncompress(p);
    };
    return c;
}

TEST_F(Framing, DecodeReplies)
{
    // Static, so the installed table stays valid even if an ASSERT leaves the test before the
    // reset at its end.
    static const TDataClientCalls calls = CountingCalls();
    SetDataClientCallsForTest(&calls);
    const std::string raw = Text(3000);
    std::string zipped;
    dataclient::WireUnit zipUnit;
    ASSERT_TRUE(dataclient::CompressReply(raw, zipped, zipUnit));
    // Compression comes first and framing second, so decoding has to open the frame before it
    // inflates.
    std::string zippedFramed = Frame(zipped);
    const std::string framed = Frame(raw);
    const uint16_t one = 1, zero = 0, two = 2;
    // A unit only points to its value, so zipUnit and the numbers above must live as long as the
    // rows. Type 11 carries the encryption kind, type 5 the compression data.
    const TPacketHeadExUnit zipU{5, static_cast<uint16_t>(zipUnit.value.size()), zipUnit.value.data()};
    const TPacketHeadExUnit frameU{11, 2, &one}, plainU{11, 2, &zero}, badTypeU{11, 2, &two}, shortU{11, 1, &one},
        otherU{4, 2, &one};
    std::string lyingZip = zipUnit.value;
    // The word at offset 2 is the uncompressed length; it now claims 3001 for 3000 bytes.
    PutWord(lyingZip, 2, static_cast<uint32_t>(raw.size() + 1));
    const TPacketHeadExUnit lyingZipU{5, 6, lyingZip.data()};

    struct Row {
        const char* what;
        std::vector<TPacketHeadExUnit> units;
        std::string body;
        int rc;
        // A bit set: 1 for an opened frame, 2 for an uncompressed buffer, 3 for both, 0 when
        // nothing was allocated.
        int freeKind;
        bool passThrough;  // out is the received body itself
        std::string expected;
    } rows[] = {
        {"no units", {}, raw, 0, 0, true, raw},
        {"type 0, not compressed", {plainU, otherU}, raw, 0, 0, true, raw},
        {"framed", {frameU}, framed, 0, 1, false, raw},
        {"compressed", {zipU}, zipped, 0, 2, false, raw},
        {"framed and compressed", {frameU, zipU}, zippedFramed, 0, 3, false, raw},
        {"units, empty body", {frameU}, "", 0, 0, true, ""},
        {"encryption type 2", {badTypeU}, raw, 6, 0, false, ""},
        {"encryption unit of 1 byte", {shortU}, raw, 6, 0, false, ""},
        {"frame fails its checks", {frameU}, framed.substr(1), 6, 0, false, ""},
        {"not zlib data", {zipU}, raw, 6, 0, false, ""},
        {"inflates to another length", {lyingZipU}, zipped, 6, 0, false, ""},
        {"framed, then not zlib data", {frameU, zipU}, framed, 6, 0, false, ""},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_counts = Counts();
        char* out = nullptr;
        unsigned outLength = 0;
        int freeKind = -1;
        const int rc = CDataServerDataBaseAsk::DecodeRspData(
            0x120, row.units.empty() ? nullptr : row.units.data(), static_cast<unsigned>(row.units.size()),
            row.body.data(), static_cast<unsigned>(row.body.size()), out, outLength, freeKind);
        ASSERT_EQ(rc, row.rc);
        if (rc != 0) {
            EXPECT_EQ(out, nullptr);
            // No refused row may have obtained an uncompressed buffer, as nothing is released on
            // this path.
            EXPECT_EQ(g_counts.uncompress, 0);
            continue;
        }
        EXPECT_EQ(freeKind, row.freeKind);
        EXPECT_EQ(out == row.body.data(), row.passThrough);
        EXPECT_EQ(std::string(out, outLength), row.expected);
        CDataServerDataBaseAsk::FreeDecodeRspData(out, outLength, freeKind);
        // Freeing clears out only if there was something to free; a passed-through body still
        // belongs to the caller.
        EXPECT_EQ(out == nullptr, freeKind != 0);
        EXPECT_EQ(g_counts.release, g_counts.uncompress);  // what was uncompressed went back
        EXPECT_EQ(g_counts.uncompress, (freeKind & 2) ? 1 : 0);
    }
    SetDataClientCallsForTest(nullptr);
}

}  // namespace
