// Framing of data-server bodies with Crypto++ (see DataServerRSA.h).
#include "DataServerRSA.h"

#include <cstring>
#include <memory>

#include <cryptopp/blowfish.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include "QuoteDataManager.h"
#include "vekutil/ByteReader.h"

namespace {

// Wraps a text into a self-contained frame and opens it again, by hybrid encryption. EncryptPacket
// draws a session key, wraps it with RSA under the holder's public key, encrypts the text with
// Blowfish under the same key and copies the private-key text into the frame. DecryptPacket runs
// the steps backwards and needs nothing but the frame. The holder must carry a key pair from
// GenerateKeyPair before EncryptPacket is called. Failures come back as -1, or false for the key
// pair, and Crypto++ exceptions are logged here.
constexpr const char* kLogFile = "Channel\\DataServerRSA.cpp";
// 1024 bits make a wrapped key of 128 bytes, and OAEP with SHA-1 leaves 128 - 42 = 86 of them for
// the plain text, enough for the 30 characters of a session key.
constexpr int kModulusBits = 1024;
constexpr int kBlock = 8;

// 72 printable characters.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&*+-=@";
// sizeof counts the terminating NUL. The check ties the alphabet to the index range 0 to 71 in
// MakeSessionKey; a change of one needs the other.
static_assert(sizeof(kAlphabet) - 1 == 72, "the session-key alphabet has 72 characters");

// OAEP and session keys: one pool per thread (a pool is not safe to share).
CryptoPP::AutoSeededRandomPool& ThreadPool()
{
    thread_local CryptoPP::AutoSeededRandomPool pool;
    return pool;
}

// The encoder owns the StringSink, so only the string outlives the call. MessageEnd pushes out
// what the encoder still buffers; the text is complete only after it.
std::string HexOf(const CryptoPP::ByteQueue& der)
{
    std::string out;
    CryptoPP::HexEncoder hex(new CryptoPP::StringSink(out), true);
    der.CopyTo(hex);
    hex.MessageEnd();
    return out;
}

// The Redirector keeps the decoder from taking ownership of der, a local that must not be deleted
// by the filter chain. Malformed text is not reported here: it shows up as an exception when the
// caller loads the key.
CryptoPP::ByteQueue DerOfHex(const std::string& text)
{
    CryptoPP::ByteQueue der;
    CryptoPP::StringSource(text, true, new CryptoPP::HexDecoder(new CryptoPP::Redirector(der)));
    return der;
}

// __LINE__ is the line of this call whatever the caller, so func is what tells the log entries
// apart.
void LogFailure(const char* func, const char* what)
{
    Util_WriteLOG(QuoteLogHandle(), 0, 3, kLogFile, func, __LINE__, "%s", what);
}

// memcpy because a word in a received buffer need not be aligned. The caller must have checked
// that offset + 4 bytes are there.
uint32_t Word(const char* data, int offset)
{
    uint32_t v = 0;
    std::memcpy(&v, data + offset, 4);
    return v;
}

}  // namespace

CDataServerRSA::~CDataServerRSA()
{
    // The texts are not secret (the private key travels in the frame), but they are not kept either.
    m_strPrivateKey.assign(m_strPrivateKey.size(), '\0');
}

// The public key is derived from the private one, so the two texts match. Generation and both DER
// encodings come before the first assignment, so an exception from them leaves the holder as it
// was.
bool GenerateKeyPair(CDataServerRSA& holder)
{
    try {
        CryptoPP::AutoSeededRandomPool rng;
        CryptoPP::RSAES_OAEP_SHA_Decryptor priv(rng, kModulusBits);
        CryptoPP::RSAES_OAEP_SHA_Encryptor pub(priv);
        CryptoPP::ByteQueue privDer, pubDer;
        priv.AccessKey().Save(privDer);  // PKCS #8 private-key information
        pub.AccessKey().Save(pubDer);    // X.509 subject public-key information
        holder.m_strPrivateKey = HexOf(privDer);
        holder.m_strPublicKey = HexOf(pubDer);
        return true;
    } catch (const CryptoPP::Exception& e) {
        LogFailure("GenerateKeyPair", e.what());
        return false;
    }
}

void MakeSessionKey(char* buffer)
{
    CryptoPP::AutoSeededRandomPool& rng = ThreadPool();
    // Both bounds of GenerateWord32 are inclusive. No character of the alphabet is NUL, so strlen
    // finds all 30 when the key is used later.
    for (int i = 0; i < kSessionKeyLength; ++i)
        buffer[i] = kAlphabet[rng.GenerateWord32(0, 71)];
    buffer[kSessionKeyLength] = '\0';
}

// capacity changes only on success; after -1 it still holds the buffer's size.
int RsaEncryptString(int& capacity, const std::string& publicKey, const char* sessionKey, char* out)
{
    if (!sessionKey || !out || capacity <= 0)
        return -1;
    try {
        CryptoPP::ByteQueue der = DerOfHex(publicKey);
        CryptoPP::RSAES_OAEP_SHA_Encryptor enc;
        enc.AccessKey().Load(der);
        const size_t plainLen = std::strlen(sessionKey);
        if (plainLen > enc.FixedMaxPlaintextLength())
            return -1;
        const size_t need = enc.CiphertextLength(plainLen);
        // Encrypt takes no buffer size, so the room is checked before it writes.
        if (need == 0 || need > static_cast<size_t>(capacity))
            return -1;
        enc.Encrypt(ThreadPool(), reinterpret_cast<const CryptoPP::byte*>(sessionKey), plainLen,
                    reinterpret_cast<CryptoPP::byte*>(out));
        capacity = static_cast<int>(need);
        return capacity;
    } catch (const CryptoPP::Exception& e) {
        LogFailure("RsaEncryptString", e.what());
        return -1;
    }
}

int RsaDecryptString(int wrappedLength, int& capacity, const std::string& privateKey, const char* wrapped,
                     char* out)
{
    if (!wrapped || !out || wrappedLength <= 0 || capacity <= 0)
        return -1;
    try {
        CryptoPP::ByteQueue der = DerOfHex(privateKey);
        CryptoPP::RSAES_OAEP_SHA_Decryptor dec;
        dec.AccessKey().Load(der);
        // Decrypt may write up to the longest plain text of the key, so out must hold that much
        // even when the message is shorter: 86 bytes for a 1024-bit key, whatever the 30
        // characters need.
        if (static_cast<size_t>(wrappedLength) != dec.FixedCiphertextLength() ||
            dec.FixedMaxPlaintextLength() > static_cast<size_t>(capacity))
            return -1;
        CryptoPP::DecodingResult r = dec.Decrypt(ThreadPool(), reinterpret_cast<const CryptoPP::byte*>(wrapped),
                                                 static_cast<size_t>(wrappedLength),
                                                 reinterpret_cast<CryptoPP::byte*>(out));
        // A wrong key or damaged bytes show up as an invalid coding, not as an exception.
        if (!r.isValidCoding || r.messageLength > static_cast<size_t>(capacity))
            return -1;
        capacity = static_cast<int>(r.messageLength);
        return capacity;
    } catch (const CryptoPP::Exception& e) {
        LogFailure("RsaDecryptString", e.what());
        return -1;
    }
}

// ECB over whole blocks with Crypto++'s Blowfish; the PKCS #5 padding is added
// and checked here so that every length is known and checked before a byte is
// written.
int BlowfishEncrypt(const char* text, int length, const char* sessionKey, char* out, int& capacity)
{
    if (!text || !sessionKey || !out || length < 0)
        return -1;
    // A full block is added when the length is already a multiple of 8, so there is padding to
    // remove in every case: 10 gives (1 + 1) * 8 = 16, 16 gives 24. The 64-bit sum cannot overflow
    // near the largest int.
    const int64_t padded = (static_cast<int64_t>(length) / kBlock + 1) * kBlock;
    if (padded > capacity)
        return -1;
    try {
        CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption enc(
            reinterpret_cast<const CryptoPP::byte*>(sessionKey), std::strlen(sessionKey));
        std::memcpy(out, text, static_cast<size_t>(length));
        // Each padding byte holds the number of padding bytes: 10 characters are followed by six
        // bytes of value 6.
        const int pad = static_cast<int>(padded - length);
        std::memset(out + length, pad, static_cast<size_t>(pad));
        auto* p = reinterpret_cast<CryptoPP::byte*>(out);
        enc.ProcessData(p, p, static_cast<size_t>(padded));
        capacity = static_cast<int>(padded);
        return capacity;
    } catch (const CryptoPP::Exception& e) {
        LogFailure("BlowfishEncrypt", e.what());
        return -1;
    }
}

int BlowfishDecrypt(const char* data, int length, const char* sessionKey, char* out, int& capacity)
{
    // The last block may be padding alone, so out needs room only for the blocks before it at this
    // point: 24 bytes pass with a capacity of 16. The exact length is checked once the padding is
    // known.
    if (!data || !sessionKey || !out || length < kBlock || length % kBlock != 0 || length - kBlock > capacity)
        return -1;
    try {
        CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Decryption dec(
            reinterpret_cast<const CryptoPP::byte*>(sessionKey), std::strlen(sessionKey));
        const size_t head = static_cast<size_t>(length - kBlock);
        dec.ProcessData(reinterpret_cast<CryptoPP::byte*>(out), reinterpret_cast<const CryptoPP::byte*>(data), head);
        // The last block is decrypted into a local, so padding bytes never reach out, which may
        // have no room for them.
        CryptoPP::byte last[kBlock];
        dec.ProcessData(last, reinterpret_cast<const CryptoPP::byte*>(data) + head, kBlock);
        const int pad = last[kBlock - 1];
        if (pad < 1 || pad > kBlock)
            return -1;
        for (int i = kBlock - pad; i < kBlock; ++i)
            if (last[i] != pad)
                return -1;
        // With length 16 and pad 6 the plain length is 10: 8 bytes are already in out and the copy
        // below adds 2. A pad of 8 adds none.
        const int plain = length - pad;
        if (plain > capacity)
            return -1;
        std::memcpy(out + head, last, static_cast<size_t>(kBlock - pad));
        capacity = plain;
        return plain;
    } catch (const CryptoPP::Exception& e) {
        LogFailure("BlowfishDecrypt", e.what());
        return -1;
    }
}

// out is set only when the whole frame is done; on every failure it stays null. The caller owns
// the array.
int EncryptPacket(const char* text, int length, const CDataServerRSA& holder, char*& out)
{
    out = nullptr;
    if (holder.m_strPublicKey.empty() || !text || length <= 0 ||
        static_cast<int64_t>(length) + 1024 > INT32_MAX)
        return -1;
    char sessionKey[kSessionKeyLength + 1] = {};
    MakeSessionKey(sessionKey);
    char wrapped[kRsaBufferSize] = {};
    int wrappedLen = kRsaBufferSize;
    if (RsaEncryptString(wrappedLen, holder.m_strPublicKey, sessionKey, wrapped) < 0)
        return -1;
    const int64_t keyLen = static_cast<int64_t>(holder.m_strPrivateKey.size());
    // Must round exactly as BlowfishEncrypt does, since the body's place and size in the frame are
    // fixed before it runs; its result is compared with this value.
    const int64_t bodyLen = (static_cast<int64_t>(length) / kBlock + 1) * kBlock;
    const int64_t total = kDataServerFrameHead + keyLen + wrappedLen + bodyLen;
    if (total > INT32_MAX)
        return -1;
    // The frame belongs to the unique_ptr until release, so the early return below frees it.
    auto frame = std::make_unique<char[]>(static_cast<size_t>(total));
    // The text is encrypted in place, straight into its place in the frame.
    int cap = static_cast<int>(bodyLen);
    char* body = frame.get() + kDataServerFrameHead + keyLen + wrappedLen;
    if (BlowfishEncrypt(text, length, sessionKey, body, cap) != bodyLen)
        return -1;
    // Six words and 28 zero bytes fill the 52-byte head exactly: 6 * 4 + 28.
    FixedByteWriter w(frame.get(), kDataServerFrameHead);
    w.u32(0);
    w.u32(static_cast<uint32_t>(total));
    w.u32(static_cast<uint32_t>(keyLen));
    w.u32(static_cast<uint32_t>(wrappedLen));
    w.u32(static_cast<uint32_t>(bodyLen));
    w.u32(static_cast<uint32_t>(length));
    w.zeros(28);
    std::memcpy(frame.get() + kDataServerFrameHead, holder.m_strPrivateKey.data(), static_cast<size_t>(keyLen));
    std::memcpy(frame.get() + kDataServerFrameHead + keyLen, wrapped, static_cast<size_t>(wrappedLen));
    std::memset(sessionKey, 0, sizeof sessionKey);
    out = frame.release();
    return static_cast<int>(total);
}

int DecryptPacket(const char* data, int length, char*& out)
{
    out = nullptr;
    if (!data || length < kDataServerFrameHead)
        return -1;
    // Widened to 64 bits so that the sum of the lengths below cannot wrap around and pass the
    // check.
    const uint64_t total = Word(data, 4), k = Word(data, 8), w = Word(data, 12), b = Word(data, 16),
                   p = Word(data, 20);
    // These bounds also make the later casts to int valid and limit the allocation: p is at most
    // b, and b fits within the received length. For p = 10 the sender's b is 16.
    if (total != static_cast<uint64_t>(length) || k > kMaxPrivateKeyText || w == 0 || w > kRsaBufferSize ||
        kDataServerFrameHead + k + w + b > static_cast<uint64_t>(length) || p == 0 || b == 0 ||
        b % kBlock != 0 || b < p || b > p + kBlock)
        return -1;
    const std::string privateKey(data + kDataServerFrameHead, static_cast<size_t>(k));
    char sessionKey[kRsaBufferSize] = {};
    int keyCap = kRsaBufferSize - 1;  // room for the terminating NUL
    if (RsaDecryptString(static_cast<int>(w), keyCap, privateKey, data + kDataServerFrameHead + k, sessionKey) < 0)
        return -1;
    sessionKey[keyCap] = '\0';
    // BlowfishDecrypt takes the key up to its first NUL, so a leading NUL would mean a key of
    // length 0.
    if (sessionKey[0] == '\0')
        return -1;
    auto plain = std::make_unique<char[]>(static_cast<size_t>(p));
    int cap = static_cast<int>(p);
    const int got = BlowfishDecrypt(data + kDataServerFrameHead + k + w, static_cast<int>(b), sessionKey,
                                    plain.get(), cap);
    std::memset(sessionKey, 0, sizeof sessionKey);
    // The head's length must agree with the padding. With p = 16 and b = 16 the head passes, but
    // at least one byte is padding, so at most 15 come out and the frame is refused.
    if (got != static_cast<int>(p))
        return -1;
    out = plain.release();
    return got;
}
