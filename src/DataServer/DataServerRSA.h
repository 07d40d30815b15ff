// The framed body of data-server requests and replies (encryption type 1).
//
// The frame is what the data server speaks; it gives wire compatibility, not
// secrecy: the RSA private key travels in the frame beside the session key it
// wraps, so anyone who reads the frame can open it. Do not rely on it to keep
// anything secret.
//
// Layout (every integer u32 little-endian):
//   0   reserved 0
//   4   total = 52 + K + W + B
//   8   K   length of the private-key text
//   12  W   length of the wrapped session key (128 for the 1024-bit modulus)
//   16  B   length of the encrypted text
//   20  P   length of the plain text
//   24  seven reserved words 0
//   52        K bytes: upper-case hexadecimal of the DER private key (PKCS #8)
//   52+K      W bytes: the 30 session-key characters, RSAES-OAEP-SHA1 under the pair's public key
//   52+K+W    B bytes: the text, Blowfish ECB keyed with the 30 characters, PKCS #5 padding
//             (B = P rounded up to the next multiple of 8, plus 8 when P is one)
//
// Randomness (key pairs, OAEP, session keys) comes from Crypto++'s
// AutoSeededRandomPool (one per thread for OAEP and session keys, one per call
// for a key pair); no phrase or seed is fixed in the code.
//
// DecryptPacket checks, before anything is allocated: length >= 52, the total
// word equal to the length, every size computed in 64 bits, K <= 8192 and
// W <= 1054 bytes, 52 + K + W + B within the length, P >= 1, B a non-zero
// multiple of 8 with P <= B <= P + 8, and the decrypted length equal to P.
// Every Crypto++ call is wrapped: an exception gives -1 and frees what was made.
#pragma once

#include <cstdint>
#include <string>

class CDataServerRSA {
public:
    CDataServerRSA() = default;
    virtual ~CDataServerRSA();

    std::string m_strPrivateKey;  // upper-case hex of the DER private key
    std::string m_strPublicKey;   // upper-case hex of the DER public key (X.509)
};

inline constexpr int kDataServerFrameHead = 52;
inline constexpr int kSessionKeyLength = 30;
inline constexpr int kRsaBufferSize = 1054;
inline constexpr int kMaxPrivateKeyText = 8192;

// A new 1024-bit key pair into the holder; false (holder unchanged) on failure.
bool GenerateKeyPair(CDataServerRSA& holder);
// The framed length (out: a new[] buffer the caller delete[]s), or -1.
int EncryptPacket(const char* text, int length, const CDataServerRSA& holder, char*& out);
// The plain length (out: a new[] buffer of that length), or -1 (out null).
int DecryptPacket(const char* data, int length, char*& out);
// 30 random characters of the 72-character alphabet and a NUL (buffer >= 31).
void MakeSessionKey(char* buffer);

// capacity: in the buffer's size, out the written length (also returned); -1 on failure.
int RsaEncryptString(int& capacity, const std::string& publicKey, const char* sessionKey, char* out);
int RsaDecryptString(int wrappedLength, int& capacity, const std::string& privateKey, const char* wrapped,
                     char* out);
int BlowfishEncrypt(const char* text, int length, const char* sessionKey, char* out, int& capacity);
int BlowfishDecrypt(const char* data, int length, const char* sessionKey, char* out, int& capacity);
