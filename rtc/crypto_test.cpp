/*
 * Tests of the cryptographic primitives: known-answer vectors for AES (NIST
 * SP 800-38A), GCM, digests (FIPS 180, RFC 1320, RFC 1321) and HMAC (RFC
 * 4231), big-number results checked against Python's integers, and the edge
 * cases of the cryptor, big-number and digest calls. Single-threaded except
 * the random-source test, which draws from several threads at once.
 */
#include "rtc/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace crypto_test
{

namespace
{

using Bytes = std::vector<unsigned char>;

Bytes Hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++)
    {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::string ToHex(const Bytes& data) { return ToHex(data.data(), data.size()); }

/* A number from hex digits of any length (padded on the left to whole
 * bytes, so the odd-length rule of the text reader does not apply). */
OruCCBigNum* Num(const std::string& hex)
{
    Bytes bytes = Hex(hex.size() % 2 ? "0" + hex : hex);
    OruCCStatus status = -1;
    OruCCBigNum* n = OruCCBigNumFromData(&status, bytes.data(), bytes.size());
    EXPECT_EQ(status, ORU_CC_SUCCESS);
    return n;
}

/* The magnitude of a number as lower-case hex without leading zeros. */
std::string NumHex(const OruCCBigNum* n)
{
    Bytes out(OruCCBigNumByteCount(n));
    OruCCStatus status = -1;
    size_t written = OruCCBigNumToData(&status, n, out.data());
    EXPECT_EQ(status, ORU_CC_SUCCESS);
    EXPECT_EQ(written, out.size());
    std::string hex = ToHex(out);
    size_t first = hex.find_first_not_of('0');
    return first == std::string::npos ? "" : hex.substr(first);
}

const char kPlain[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";

struct BlockVector
{
    uint32_t options;
    const char* key;
    const char* cipher;
};

/* NIST SP 800-38A F.1.1, F.1.5, F.2.1 and F.2.5. */
const BlockVector kBlockVectors[] = {
    {ORU_CC_OPTION_ECB, kKey128,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {ORU_CC_OPTION_ECB, kKey256,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {ORU_CC_OPTION_CBC, kKey128,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {ORU_CC_OPTION_CBC, kKey256,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

/* Runs OruCCCrypt over the whole input with an output of the same size. */
OruCCStatus Crypt(uint32_t op, uint32_t options, const Bytes& key, const unsigned char* iv,
                  const Bytes& in, Bytes* out, size_t* moved)
{
    out->assign(in.size(), 0);
    return OruCCCrypt(op, ORU_CC_ALGORITHM_AES, options, key.data(), key.size(), iv, in.data(),
                      in.size(), out->data(), out->size(), moved);
}

struct GcmVector
{
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
    const char* tag;
};

/* GCM with 16-byte IVs and no additional data. Computed with an independent
 * implementation (Python's cryptography package), since the published NIST
 * vectors use 12-byte IVs. */
const GcmVector kGcmVectors[] = {
    {kKey128, "cafebabefacedbaddecaf888feedface",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "3bf9ff8375623c2a16554bd704050ea514304bc9639cd28978ecddb81be3d92e"
     "aebaa52c59f3c549c4d0f415216a4ecec9a6047f4c909f694680f3cf",
     "ec46d33132341ec8cdd22694bc4209c5"},
    {kKey256, kIv,
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
     "30c81c46a35ce411",
     "954eab0d283b03997542e9940aa82649e77be3aa132ec5b3c4900333e0d68416"
     "073ea763195cee50",
     "38b4032055f24d3dd9222b1a5518adf9"},
    {kKey128, "00000000000000000000000000000000", "6bc1bee22e409f96e93d7e117393172a",
     "cf11b16db0f89f79ea53ce497177dd68", "b9b03bc5dc16c7995cc3d50373a23e2e"},
};

} // namespace

/* ---- Random source ---- */

/* Two draws fill the buffer and differ from each other. */
TEST(CryptoRandom, FillsAndDiffers)
{
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    ASSERT_TRUE(OruCrypto_RandomBytes(a, sizeof(a)));
    ASSERT_TRUE(OruCrypto_RandomBytes(b, sizeof(b)));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

/* Zero bytes succeed even without a buffer; a NULL buffer with a length fails. */
TEST(CryptoRandom, EdgeLengths)
{
    EXPECT_TRUE(OruCrypto_RandomBytes(nullptr, 0));
    EXPECT_FALSE(OruCrypto_RandomBytes(nullptr, 1));
}

/* A draw larger than one kernel request is filled completely. */
TEST(CryptoRandom, LargeDraw)
{
    Bytes buffer(4096, 0);
    ASSERT_TRUE(OruCrypto_RandomBytes(buffer.data(), buffer.size()));
    size_t zeros = 0;
    for (unsigned char c : buffer)
        zeros += c == 0;
    EXPECT_LT(zeros, 100u); /* about 16 expected; all-zero tails would show */
}

/* The callback form returns 0 and fills the buffer. */
TEST(CryptoRandom, CallbackFills)
{
    unsigned char a[16] = {};
    unsigned char zero[16] = {};
    EXPECT_EQ(mbedtls_f_rng(nullptr, a, sizeof(a)), 0);
    EXPECT_NE(memcmp(a, zero, sizeof(a)), 0);
}

/* Several threads draw at once without failure. */
TEST(CryptoRandom, ConcurrentDraws)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; t++)
    {
        threads.emplace_back(
            [&failures, t]
            {
                unsigned char buffer[64];
                for (int i = 0; i < 200; i++)
                    failures[t] += mbedtls_f_rng(nullptr, buffer, sizeof(buffer)) != 0;
            });
    }
    for (auto& thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

/* ---- Comparison and use counter ---- */

/* Equal buffers compare equal; a difference in the last byte is found. */
TEST(CryptoCompare, ConstantTimeEqual)
{
    unsigned char a[20] = {1, 2, 3};
    unsigned char b[20] = {1, 2, 3};
    EXPECT_TRUE(OruCrypto_ConstantTimeEqual(a, b, sizeof(a)));
    b[19] = 1;
    EXPECT_FALSE(OruCrypto_ConstantTimeEqual(a, b, sizeof(a)));
    EXPECT_TRUE(OruCrypto_ConstantTimeEqual(a, b, 19));
    EXPECT_TRUE(OruCrypto_ConstantTimeEqual(nullptr, nullptr, 0));
}

/* Clean-up never goes below zero; start-ups and clean-ups pair up. */
TEST(CryptoStartup, Counter)
{
    for (int i = 0; i < 100 && OruCrypto_Cleanup() > 0; i++)
    {
    }
    EXPECT_EQ(OruCrypto_Cleanup(), 0);
    EXPECT_TRUE(OruCrypto_Startup());
    EXPECT_TRUE(OruCrypto_Startup());
    EXPECT_EQ(OruCrypto_Cleanup(), 1);
    EXPECT_EQ(OruCrypto_Cleanup(), 0);
    EXPECT_EQ(OruCrypto_Cleanup(), 0);
}

/* ---- AES cryptor ---- */

/* SP 800-38A vectors encrypt and decrypt in one shot. */
TEST(CryptoCipher, BlockVectors)
{
    Bytes plain = Hex(kPlain);
    Bytes iv = Hex(kIv);
    for (const BlockVector& v : kBlockVectors)
    {
        Bytes key = Hex(v.key);
        Bytes out;
        size_t moved = 0;
        ASSERT_EQ(Crypt(ORU_CC_ENCRYPT, v.options, key, iv.data(), plain, &out, &moved),
                  ORU_CC_SUCCESS);
        EXPECT_EQ(moved, plain.size());
        EXPECT_EQ(ToHex(out), v.cipher);
        Bytes back;
        ASSERT_EQ(Crypt(ORU_CC_DECRYPT, v.options, key, iv.data(), Hex(v.cipher), &back, &moved),
                  ORU_CC_SUCCESS);
        EXPECT_EQ(ToHex(back), kPlain);
    }
}

/* Any non-zero operation decrypts. */
TEST(CryptoCipher, NonZeroOperationDecrypts)
{
    Bytes out;
    size_t moved = 0;
    ASSERT_EQ(Crypt(7, ORU_CC_OPTION_ECB, Hex(kKey128), nullptr, Hex(kBlockVectors[0].cipher), &out,
                    &moved),
              ORU_CC_SUCCESS);
    EXPECT_EQ(ToHex(out), kPlain);
}

/* Options 0x6 select ECB, 0xC select CBC, 0x1 alone is refused. */
TEST(CryptoCipher, ModeBitOrder)
{
    Bytes plain = Hex(kPlain);
    Bytes iv = Hex(kIv);
    Bytes out;
    size_t moved = 0;
    ASSERT_EQ(Crypt(ORU_CC_ENCRYPT, 0x6, Hex(kKey128), iv.data(), plain, &out, &moved), 0);
    EXPECT_EQ(ToHex(out), kBlockVectors[0].cipher);
    ASSERT_EQ(Crypt(ORU_CC_ENCRYPT, 0xC | 0x100, Hex(kKey128), iv.data(), plain, &out, &moved), 0);
    EXPECT_EQ(ToHex(out), kBlockVectors[2].cipher);

    OruCCCryptor* cryptor = reinterpret_cast<OruCCCryptor*>(1);
    Bytes key = Hex(kKey128);
    EXPECT_EQ(OruCCCryptorCreate(ORU_CC_ENCRYPT, 0, 0x1, key.data(), key.size(), nullptr, &cryptor),
              ORU_CC_FAILED);
    EXPECT_EQ(cryptor, nullptr);
}

/* Only 16- and 32-byte keys are accepted; 24 and other lengths fail. */
TEST(CryptoCipher, KeyLengths)
{
    const size_t lengths[] = {0, 8, 15, 17, 24, 31, 33, 64};
    unsigned char key[64] = {};
    for (size_t length : lengths)
    {
        OruCCCryptor* cryptor = nullptr;
        EXPECT_EQ(OruCCCryptorCreate(ORU_CC_ENCRYPT, 0, ORU_CC_OPTION_CBC, key, length, nullptr,
                                     &cryptor),
                  ORU_CC_FAILED)
            << length;
        EXPECT_EQ(cryptor, nullptr);
    }
    OruCCCryptor* cryptor = nullptr;
    EXPECT_EQ(
        OruCCCryptorCreate(ORU_CC_ENCRYPT, 0, ORU_CC_OPTION_CBC, nullptr, 16, nullptr, &cryptor),
        ORU_CC_FAILED);
}

/* A NULL IV is the all-zero block. */
TEST(CryptoCipher, NullIvIsZero)
{
    Bytes plain = Hex(kPlain);
    Bytes zero(16, 0);
    Bytes a;
    Bytes b;
    size_t moved = 0;
    ASSERT_EQ(Crypt(ORU_CC_ENCRYPT, ORU_CC_OPTION_CBC, Hex(kKey256), nullptr, plain, &a, &moved),
              0);
    ASSERT_EQ(
        Crypt(ORU_CC_ENCRYPT, ORU_CC_OPTION_CBC, Hex(kKey256), zero.data(), plain, &b, &moved), 0);
    EXPECT_EQ(a, b);
}

/* Two CBC updates of 16 bytes continue the chain of one 32-byte update. */
TEST(CryptoCipher, CbcChainsAcrossUpdates)
{
    Bytes key = Hex(kKey128);
    Bytes iv = Hex(kIv);
    Bytes plain = Hex(kPlain);
    OruCCCryptor* cryptor = nullptr;
    ASSERT_EQ(OruCCCryptorCreate(ORU_CC_ENCRYPT, 0, ORU_CC_OPTION_CBC, key.data(), key.size(),
                                 iv.data(), &cryptor),
              0);
    unsigned char out[32];
    size_t moved = 0;
    ASSERT_EQ(OruCCCryptorUpdate(cryptor, plain.data(), 16, out, 16, &moved), 0);
    EXPECT_EQ(moved, 16u);
    ASSERT_EQ(OruCCCryptorUpdate(cryptor, plain.data() + 16, 16, out + 16, 16, &moved), 0);
    EXPECT_EQ(ToHex(out, 32), std::string(kBlockVectors[2].cipher).substr(0, 64));
    EXPECT_EQ(OruCCCryptorFinal(cryptor, out, sizeof(out), &moved), 0);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(OruCCCryptorRelease(cryptor), 0);
}

/* CBC refuses a length that is not whole blocks and an output too small. */
TEST(CryptoCipher, CbcLengthChecks)
{
    Bytes key = Hex(kKey128);
    unsigned char in[48] = {};
    unsigned char out[48] = {};
    size_t moved = 99;
    EXPECT_EQ(OruCCCrypt(0, 0, ORU_CC_OPTION_CBC, key.data(), 16, nullptr, in, 17, out, 48, &moved),
              ORU_CC_FAILED);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(OruCCCrypt(0, 0, ORU_CC_OPTION_CBC, key.data(), 16, nullptr, in, 32, out, 31, &moved),
              ORU_CC_FAILED);
    EXPECT_EQ(
        OruCCCrypt(0, 0, ORU_CC_OPTION_CBC, key.data(), 16, nullptr, in, 0, nullptr, 0, &moved),
        ORU_CC_SUCCESS);
    EXPECT_EQ(moved, 0u);
}

/* ECB with 40 bytes of output processes two blocks and moves 32 bytes. */
TEST(CryptoCipher, EcbBlocksFromOutput)
{
    Bytes key = Hex(kKey128);
    Bytes plain = Hex(kPlain);
    unsigned char out[40] = {};
    size_t moved = 0;
    ASSERT_EQ(OruCCCrypt(0, 0, ORU_CC_OPTION_ECB, key.data(), 16, nullptr, plain.data(), 48, out,
                         40, &moved),
              ORU_CC_SUCCESS);
    EXPECT_EQ(moved, 32u);
    EXPECT_EQ(ToHex(out, 32), std::string(kBlockVectors[0].cipher).substr(0, 64));
    for (int i = 32; i < 40; i++)
        EXPECT_EQ(out[i], 0);
}

/* ECB fails, writing nothing, when the input is shorter than the output's blocks. */
TEST(CryptoCipher, EcbShortInputFails)
{
    Bytes key = Hex(kKey128);
    Bytes plain = Hex(kPlain);
    unsigned char out[40] = {};
    size_t moved = 5;
    EXPECT_EQ(OruCCCrypt(0, 0, ORU_CC_OPTION_ECB, key.data(), 16, nullptr, plain.data(), 16, out,
                         40, &moved),
              ORU_CC_FAILED);
    EXPECT_EQ(moved, 0u);
    for (unsigned char c : out)
        EXPECT_EQ(c, 0);
}

/* CBC decryption works in place. */
TEST(CryptoCipher, CbcInPlace)
{
    Bytes key = Hex(kKey256);
    Bytes iv = Hex(kIv);
    Bytes data = Hex(kBlockVectors[3].cipher);
    size_t moved = 0;
    ASSERT_EQ(OruCCCrypt(ORU_CC_DECRYPT, 0, ORU_CC_OPTION_CBC, key.data(), 32, iv.data(),
                         data.data(), data.size(), data.data(), data.size(), &moved),
              0);
    EXPECT_EQ(ToHex(data), kPlain);
}

/* The output length is the input length plus 15, whatever the flag. */
TEST(CryptoCipher, OutputLength)
{
    EXPECT_EQ(OruCCCryptorGetOutputLength(nullptr, 0, false), 15u);
    EXPECT_EQ(OruCCCryptorGetOutputLength(nullptr, 16, true), 31u);
}

/* Reset always fails; releasing NULL is harmless. */
TEST(CryptoCipher, ResetAndReleaseNull)
{
    Bytes key = Hex(kKey128);
    OruCCCryptor* cryptor = nullptr;
    ASSERT_EQ(OruCCCryptorCreate(0, 0, ORU_CC_OPTION_ECB, key.data(), 16, nullptr, &cryptor), 0);
    EXPECT_EQ(OruCCCryptorReset(cryptor, nullptr), ORU_CC_FAILED);
    EXPECT_EQ(OruCCCryptorRelease(cryptor), 0);
    EXPECT_EQ(OruCCCryptorRelease(nullptr), 0);
    EXPECT_EQ(OruCCCryptorUpdate(nullptr, nullptr, 0, nullptr, 0, nullptr), ORU_CC_FAILED);
}

/* Creation from data: ECB uses none, CBC and GCM accept only an empty buffer. */
TEST(CryptoCipher, CreateFromData)
{
    Bytes key = Hex(kKey128);
    unsigned char data[16] = {};
    OruCCCryptor* cryptor = nullptr;
    size_t used = 99;
    ASSERT_EQ(OruCCCryptorCreateFromData(0, 0, ORU_CC_OPTION_ECB, key.data(), 16, nullptr, data, 16,
                                         &cryptor, &used),
              0);
    EXPECT_EQ(used, 0u);
    OruCCCryptorRelease(cryptor);

    const uint32_t modes[] = {ORU_CC_OPTION_CBC, ORU_CC_OPTION_GCM};
    for (uint32_t mode : modes)
    {
        cryptor = nullptr;
        EXPECT_EQ(OruCCCryptorCreateFromData(0, 0, mode, key.data(), 16, nullptr, data, 0, &cryptor,
                                             &used),
                  0);
        EXPECT_EQ(used, 0u);
        ASSERT_NE(cryptor, nullptr);
        OruCCCryptorRelease(cryptor);

        cryptor = nullptr;
        EXPECT_EQ(OruCCCryptorCreateFromData(0, 0, mode, key.data(), 16, nullptr, data, 16,
                                             &cryptor, &used),
                  ORU_CC_FAILED);
        ASSERT_NE(cryptor, nullptr); /* left for the caller to release */
        OruCCCryptorRelease(cryptor);
    }
}

/* GCM vectors encrypt with their tag and decrypt with the tag checked. */
TEST(CryptoCipher, GcmVectors)
{
    for (const GcmVector& v : kGcmVectors)
    {
        Bytes key = Hex(v.key);
        Bytes iv = Hex(v.iv);
        Bytes plain = Hex(v.plain);
        Bytes out(plain.size());
        OruCCCryptor* cryptor = nullptr;
        ASSERT_EQ(OruCCCryptorCreate(ORU_CC_ENCRYPT, 0, ORU_CC_OPTION_GCM, key.data(), key.size(),
                                     iv.data(), &cryptor),
                  0);
        size_t moved = 0;
        ASSERT_EQ(
            OruCCCryptorUpdate(cryptor, plain.data(), plain.size(), out.data(), out.size(), &moved),
            0);
        EXPECT_EQ(moved, plain.size());
        EXPECT_EQ(ToHex(out), v.cipher);
        unsigned char tag[16];
        ASSERT_EQ(OruCCCryptorGCMFinal(cryptor, tag, sizeof(tag)), 0);
        EXPECT_EQ(ToHex(tag, 16), v.tag);
        OruCCCryptorRelease(cryptor);

        Bytes cipher = Hex(v.cipher);
        Bytes expectedTag = Hex(v.tag);
        ASSERT_EQ(OruCCCryptorCreate(ORU_CC_DECRYPT, 0, ORU_CC_OPTION_GCM, key.data(), key.size(),
                                     iv.data(), &cryptor),
                  0);
        ASSERT_EQ(OruCCCryptorUpdate(cryptor, cipher.data(), cipher.size(), out.data(), out.size(),
                                     &moved),
                  0);
        EXPECT_EQ(ToHex(out), v.plain);
        EXPECT_EQ(OruCCCryptorGCMFinal(cryptor, expectedTag.data(), expectedTag.size()), 0);
        OruCCCryptorRelease(cryptor);
    }
}

/* A NULL IV in GCM is the all-zero block. */
TEST(CryptoCipher, GcmNullIv)
{
    const GcmVector& v = kGcmVectors[2];
    Bytes out;
    size_t moved = 0;
    ASSERT_EQ(
        Crypt(ORU_CC_ENCRYPT, ORU_CC_OPTION_GCM, Hex(v.key), nullptr, Hex(v.plain), &out, &moved),
        0);
    EXPECT_EQ(ToHex(out), v.cipher);
}

/* GCM decryption with a wrong or short tag fails. */
TEST(CryptoCipher, GcmTagChecks)
{
    const GcmVector& v = kGcmVectors[0];
    Bytes key = Hex(v.key);
    Bytes iv = Hex(v.iv);
    Bytes cipher = Hex(v.cipher);
    Bytes tag = Hex(v.tag);
    tag[15] ^= 1;
    Bytes out(cipher.size());
    OruCCCryptor* cryptor = nullptr;
    ASSERT_EQ(OruCCCryptorCreate(ORU_CC_DECRYPT, 0, ORU_CC_OPTION_GCM, key.data(), 16, iv.data(),
                                 &cryptor),
              0);
    ASSERT_EQ(
        OruCCCryptorUpdate(cryptor, cipher.data(), cipher.size(), out.data(), out.size(), nullptr),
        0);
    EXPECT_EQ(OruCCCryptorGCMFinal(cryptor, tag.data(), 3), ORU_CC_FAILED);
    EXPECT_EQ(OruCCCryptorGCMFinal(cryptor, tag.data(), 16), ORU_CC_FAILED);
    /* The tag is taken once: a second try fails too. */
    tag[15] ^= 1;
    EXPECT_EQ(OruCCCryptorGCMFinal(cryptor, tag.data(), 16), ORU_CC_FAILED);
    OruCCCryptorRelease(cryptor);

    ASSERT_EQ(OruCCCryptorCreate(0, 0, ORU_CC_OPTION_CBC, key.data(), 16, nullptr, &cryptor), 0);
    EXPECT_EQ(OruCCCryptorGCMFinal(cryptor, tag.data(), 16), ORU_CC_FAILED);
    OruCCCryptorRelease(cryptor);
}

/* GCM takes whole blocks then one partial update; input after a partial update fails. */
TEST(CryptoCipher, GcmUpdateLengths)
{
    const GcmVector& v = kGcmVectors[0];
    Bytes key = Hex(v.key);
    Bytes iv = Hex(v.iv);
    Bytes plain = Hex(v.plain); /* 60 bytes */
    Bytes out(plain.size());
    OruCCCryptor* cryptor = nullptr;
    ASSERT_EQ(OruCCCryptorCreate(0, 0, ORU_CC_OPTION_GCM, key.data(), 16, iv.data(), &cryptor), 0);
    size_t moved = 0;
    ASSERT_EQ(OruCCCryptorUpdate(cryptor, plain.data(), 32, out.data(), 32, &moved), 0);
    ASSERT_EQ(OruCCCryptorUpdate(cryptor, plain.data() + 32, 20, out.data() + 32, 20, &moved), 0);
    EXPECT_EQ(moved, 20u);
    EXPECT_EQ(OruCCCryptorUpdate(cryptor, plain.data() + 52, 8, out.data() + 52, 8, &moved),
              ORU_CC_FAILED);
    EXPECT_EQ(ToHex(out.data(), 52), std::string(v.cipher).substr(0, 104));
    /* An output smaller than the input is refused. */
    EXPECT_EQ(OruCCCryptorUpdate(cryptor, plain.data(), 16, out.data(), 15, &moved), ORU_CC_FAILED);
    OruCCCryptorRelease(cryptor);
}

/* ---- Big numbers ---- */

/* A new number is zero and converts to no bytes. */
TEST(CryptoBigNum, CreateIsZero)
{
    OruCCStatus status = -1;
    OruCCBigNum* n = OruCCCreateBigNum(&status);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(OruCCBigNumIsZero(&status, n));
    EXPECT_EQ(OruCCBigNumByteCount(n), 0u);
    unsigned char out[1] = {0x55};
    EXPECT_EQ(OruCCBigNumToData(&status, n, out), 0u);
    EXPECT_EQ(out[0], 0x55);
    OruCCBigNumFree(n);
    OruCCBigNumFree(nullptr);
}

/* Hex text: "abc" is 0xAB 0x0C, empty and "zz" are 0, NULL gives NULL with status 0. */
TEST(CryptoBigNum, FromHexString)
{
    struct
    {
        const char* text;
        const char* hex;
    } const cases[] = {
        {"abc", "ab0c"}, {"", ""},     {"zz", ""}, {"ABCDEF", "abcdef"},
        {"0001", "1"},   {"1g", "10"}, {"f", "f"}, {"0123456789", "123456789"},
    };
    for (const auto& c : cases)
    {
        OruCCStatus status = -1;
        OruCCBigNum* n = CCBigNumFromHexString(&status, c.text);
        ASSERT_NE(n, nullptr) << c.text;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(NumHex(n), c.hex) << c.text;
        OruCCBigNumFree(n);
    }
    OruCCStatus status = -1;
    EXPECT_EQ(CCBigNumFromHexString(&status, nullptr), nullptr);
    EXPECT_EQ(status, 0);
}

/* Conversions write the minimal big-endian magnitude: 256 is 0x01 0x00. */
TEST(CryptoBigNum, ToData)
{
    OruCCBigNum* n = OruCCCreateBigNum(nullptr);
    ASSERT_EQ(OruCCBigNumSetI(n, 256), 0);
    unsigned char out[8] = {};
    OruCCStatus status = -1;
    EXPECT_EQ(OruCCBigNumToData(&status, n, out), 2u);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x00);
    ASSERT_EQ(OruCCBigNumSetI(n, UINT64_MAX), 0);
    EXPECT_EQ(NumHex(n), "ffffffffffffffff");
    OruCCBigNumFree(n);

    const unsigned char padded[] = {0, 0, 0x12, 0x34};
    n = OruCCBigNumFromData(&status, padded, sizeof(padded));
    EXPECT_EQ(OruCCBigNumByteCount(n), 2u);
    EXPECT_EQ(OruCCBigNumToHexString(&status, n), nullptr);
    OruCCBigNumFree(n);
    EXPECT_EQ(status, 0);
}

/* Arithmetic results match Python's integers. */
TEST(CryptoBigNum, ArithmeticVectors)
{
    const char* a = "fedcba9876543210fedcba9876543210fedcba98";
    const char* b = "0123456789abcdef0123456789abcdef0123456789abcdef";
    const char* n = "EEAF0AB9ADB38DD69C33F80AFA8FC5E86072618775FF3C0B9EA2314C9C256576"
                    "D674DF7496EA81D3383B4813D692C6E0E0D5D8E250B98BE48E495C1D6089DAD1"
                    "5DC7D7B46154D6B6CE8EF4AD69B15D4982559B297BCF1885C529F566660E57EC"
                    "68EDBC3C05726CC02FD4CBF4976EAA9AFD5138FE8376435B9FC61D2FC0EB06E3";
    const char* e = "60975527035CF2AD1989806F0407210BC81EDC04E2762A56AFD529DDDA2D4393";
    OruCCBigNum* A = Num(a);
    OruCCBigNum* B = Num(b);
    OruCCBigNum* N = Num(n);
    OruCCBigNum* E = Num(e);
    OruCCBigNum* two = Num("2");
    OruCCBigNum* aPlus1 = Num("fedcba9876543210fedcba9876543210fedcba99");
    OruCCBigNum* r = OruCCCreateBigNum(nullptr);

    EXPECT_EQ(OruCCBigNumMul(r, A, B), 0);
    EXPECT_EQ(NumHex(r), "121fa00ad77d742247acc9140513b7447d39f21d2a3fddcf3b79109252c269ad05ebe789"
                         "252c268ad05ebe8");
    EXPECT_EQ(OruCCBigNumAdd(r, A, B), 0);
    EXPECT_EQ(NumHex(r), "12345688888888777777778888888877777777888888887");
    EXPECT_EQ(OruCCBigNumSub(r, A, B), 0); /* negative: the magnitude is written */
    EXPECT_EQ(NumHex(r), "12345668acf13568acf13568acf13568acf13568acf1357");
    EXPECT_EQ(OruCCBigNumMod(r, B, A), 0);
    EXPECT_EQ(NumHex(r), "2468acf0233099702468acf02330997024efe897");
    EXPECT_EQ(OruCCBigNumModAdd(r, A, B, N), 0);
    EXPECT_EQ(NumHex(r), "12345688888888777777778888888877777777888888887");
    EXPECT_EQ(OruCCBigNumModMul(r, A, B, aPlus1), 0);
    EXPECT_EQ(NumHex(r), "da740da8532398a0da740da8532398a0db11644b");
    EXPECT_EQ(OruCCBigNumModMul(r, N, N, A), 0);
    EXPECT_EQ(NumHex(r), "80188635e22db05332cc6f53bcf58ee981f1bdd9");
    EXPECT_EQ(OruCCBigNumModExp(r, two, E, N), 0);
    EXPECT_EQ(NumHex(r), "61d5e490f6f1b79547b0704c436f523dd0e560f0c64115bb72557ec44352e890"
                         "3211c04692272d8b2d1a5358a2cf1b6e0bfcf99f921530ec8e39356179eae45e"
                         "42ba92aeaced825171e1e8b9af6d9c03e1327f44be087ef06530e69f66615261"
                         "eef54073ca11cf5858f0edfdfe15efeab349ef5d76988a3672fac47b0769447b");
    EXPECT_EQ(OruCCBigNumModExp(r, B, E, N), 0);
    EXPECT_EQ(NumHex(r), "7921ef7fb4ca6ef75ff21db48275b4c43d1f9febb6d28bfe418591141260eeba"
                         "981349da006ca239e8ef5c243e75e2d9a4ae3b03cf524f23a3d99252c2c3fdd2"
                         "7c64791942bdf872dd8f06e6cad2671c61af2a1e944ac1fb3bf77824186ceb37"
                         "6b9f099b503ac4cb15c80ddac788616ba017ba4c65a4e6970d1e2392ca2e1401");
    EXPECT_EQ(OruCCBigNumMulI(r, A, 0xffffffffu), 0);
    EXPECT_EQ(NumHex(r), "fedcba977777777888888887777777788888888701234568");
    EXPECT_EQ(CCBigNumAddI(r, A, 0xffffffffu), 0);
    EXPECT_EQ(NumHex(r), "fedcba9876543210fedcba9876543211fedcba97");
    EXPECT_EQ(OruCCBigNumSubI(r, A, 0xffffffffu), 0);
    EXPECT_EQ(NumHex(r), "fedcba9876543210fedcba987654320ffedcba99");

    for (OruCCBigNum* x : {A, B, N, E, two, aPlus1, r})
        OruCCBigNumFree(x);
}

/* Signed results: 5 - 7 is -2, and adding 2 gives zero; times 0 is zero. */
TEST(CryptoBigNum, SignedAndSmall)
{
    OruCCBigNum* five = Num("5");
    OruCCBigNum* r = OruCCCreateBigNum(nullptr);
    ASSERT_EQ(OruCCBigNumSubI(r, five, 7), 0);
    EXPECT_EQ(NumHex(r), "2");
    EXPECT_FALSE(OruCCBigNumIsZero(nullptr, r));
    ASSERT_EQ(CCBigNumAddI(r, r, 2), 0);
    EXPECT_TRUE(OruCCBigNumIsZero(nullptr, r));
    ASSERT_EQ(OruCCBigNumMulI(r, five, 0), 0);
    EXPECT_TRUE(OruCCBigNumIsZero(nullptr, r));
    ASSERT_EQ(OruCCBigNumAdd(five, five, five), 0); /* result may alias operands */
    EXPECT_EQ(NumHex(five), "a");
    OruCCBigNumFree(five);
    OruCCBigNumFree(r);
}

/* A negative base counts modulo the modulus: (-5)^3 mod 7 is 1. */
TEST(CryptoBigNum, ModExpNegativeBase)
{
    OruCCBigNum* zero = OruCCCreateBigNum(nullptr);
    OruCCBigNum* five = Num("5");
    OruCCBigNum* three = Num("3");
    OruCCBigNum* seven = Num("7");
    OruCCBigNum* base = OruCCCreateBigNum(nullptr);
    OruCCBigNum* r = OruCCCreateBigNum(nullptr);
    ASSERT_EQ(OruCCBigNumSub(base, zero, five), 0);
    ASSERT_EQ(OruCCBigNumModExp(r, base, three, seven), 0);
    EXPECT_EQ(NumHex(r), "1");
    ASSERT_EQ(OruCCBigNumMod(r, base, seven), 0); /* -5 mod 7 is 2 */
    EXPECT_EQ(NumHex(r), "2");
    for (OruCCBigNum* x : {zero, five, three, seven, base, r})
        OruCCBigNumFree(x);
}

/* Failed arithmetic reports a status and leaves zero in the result. */
TEST(CryptoBigNum, ArithmeticFailures)
{
    OruCCBigNum* zero = OruCCCreateBigNum(nullptr);
    OruCCBigNum* five = Num("5");
    OruCCBigNum* eight = Num("8");
    OruCCBigNum* negative = OruCCCreateBigNum(nullptr);
    OruCCBigNum* r = Num("1234");
    ASSERT_EQ(OruCCBigNumSubI(negative, zero, 7), 0);

    EXPECT_EQ(OruCCBigNumMod(r, five, zero), ORU_CC_FAILED);
    EXPECT_TRUE(OruCCBigNumIsZero(nullptr, r));
    ASSERT_EQ(OruCCBigNumSetI(r, 9), 0);
    EXPECT_EQ(OruCCBigNumMod(r, five, negative), ORU_CC_FAILED);
    EXPECT_TRUE(OruCCBigNumIsZero(nullptr, r));
    ASSERT_EQ(OruCCBigNumSetI(r, 9), 0);
    EXPECT_EQ(OruCCBigNumModExp(r, five, five, eight), ORU_CC_FAILED); /* even modulus */
    EXPECT_TRUE(OruCCBigNumIsZero(nullptr, r));
    EXPECT_EQ(OruCCBigNumModExp(r, five, negative, five), ORU_CC_FAILED);
    EXPECT_EQ(OruCCBigNumModMul(r, five, five, zero), ORU_CC_FAILED);
    EXPECT_EQ(OruCCBigNumAdd(r, nullptr, five), ORU_CC_FAILED);
    EXPECT_EQ(OruCCBigNumAdd(nullptr, five, five), ORU_CC_FAILED);
    for (OruCCBigNum* x : {zero, five, eight, negative, r})
        OruCCBigNumFree(x);
}

/* Random numbers have at most the bytes asked for and differ between draws. */
TEST(CryptoBigNum, CreateRandom)
{
    OruCCStatus status = -1;
    OruCCBigNum* a = OruCCBigNumCreateRandom(&status, 256, -1, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(status, 0);
    OruCCBigNum* b = OruCCBigNumCreateRandom(&status, 256);
    ASSERT_NE(b, nullptr);
    EXPECT_LE(OruCCBigNumByteCount(a), 32u);
    EXPECT_NE(NumHex(a), NumHex(b));
    OruCCBigNumFree(a);
    OruCCBigNumFree(b);

    a = OruCCBigNumCreateRandom(&status, 9);
    EXPECT_LE(OruCCBigNumByteCount(a), 2u);
    OruCCBigNumFree(a);
    a = OruCCBigNumCreateRandom(&status, 0);
    EXPECT_TRUE(OruCCBigNumIsZero(nullptr, a));
    OruCCBigNumFree(a);
}

/* Forced bits are refused; a fill the library cannot make returns zero with -4302. */
TEST(CryptoBigNum, CreateRandomFailures)
{
    OruCCStatus status = 0;
    EXPECT_EQ(OruCCBigNumCreateRandom(&status, 128, 0, 0), nullptr);
    EXPECT_EQ(status, ORU_CC_FAILED);
    EXPECT_EQ(OruCCBigNumCreateRandom(&status, 128, -1, 1), nullptr);
    OruCCBigNum* big = OruCCBigNumCreateRandom(&status, 1000000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(status, ORU_CC_NO_MEMORY);
    EXPECT_TRUE(OruCCBigNumIsZero(nullptr, big));
    OruCCBigNumFree(big);
}

/* ---- Digests and HMAC ---- */

namespace
{

const char kMsg448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct DigestVector
{
    int type;
    const char* message;
    const char* digest;
};

/* FIPS 180 examples for SHA-1 and SHA-2, RFC 1320 for MD4, RFC 1321 for MD5,
 * the RIPEMD-160 authors' examples. */
const DigestVector kDigestVectors[] = {
    {ORU_DIGEST_MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {ORU_DIGEST_MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {ORU_DIGEST_MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {ORU_DIGEST_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {ORU_DIGEST_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {ORU_DIGEST_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {ORU_DIGEST_SHA1, kMsg448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {ORU_DIGEST_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {ORU_DIGEST_SHA224, kMsg448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {ORU_DIGEST_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {ORU_DIGEST_SHA256, kMsg448,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {ORU_DIGEST_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
     "8086072ba1e7cc2358baeca134c825a7"},
    {ORU_DIGEST_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {ORU_DIGEST_SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {ORU_DIGEST_RIPEMD160, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
};

struct HmacVector
{
    const char* key;
    const char* data;
    const char* sha256;
    const char* sha512;
};

/* RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (keys and data in hex). */
const HmacVector kHmacVectors[] = {
    {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
     "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {"4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
     "dddddddddddddddddddddddddddddddddddd",
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
     "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
     "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {"0102030405060708090a0b0c0d0e0f10111213141516171819",
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd"
     "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd",
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
     "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
     "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {nullptr,
     "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a"
     "65204b6579202d2048617368204b6579204669727374",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
     "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {nullptr,
     "5468697320697320612074657374207573696e672061206c6172676572207468"
     "616e20626c6f636b2d73697a65206b657920616e642061206c61726765722074"
     "68616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565"
     "647320746f20626520686173686564206265666f7265206265696e6720757365"
     "642062792074686520484d414320616c676f726974686d2e",
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
     "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
};

/* Test cases 6 and 7 use 131 bytes of 0xaa as the key. */
Bytes HmacKey(const HmacVector& v) { return v.key ? Hex(v.key) : Bytes(131, 0xaa); }

} // namespace

/* Every digest type gives the published digest in one shot and in steps. */
TEST(CryptoDigest, Vectors)
{
    for (const DigestVector& v : kDigestVectors)
    {
        size_t size = oru_Digest_GetSize(v.type);
        ASSERT_EQ(size * 2, strlen(v.digest));
        unsigned char out[ORU_DIGEST_MAX_LENGTH] = {};
        size_t length = strlen(v.message);
        ASSERT_TRUE(oru_Digest(v.type, v.message, length, out, size)) << v.type;
        EXPECT_EQ(ToHex(out, size), v.digest);

        OruDigestCtx context;
        ASSERT_TRUE(oru_Digest_Init(&context, v.type));
        size_t half = length / 2;
        ASSERT_TRUE(oru_Digest_Update(&context, v.message, half));
        ASSERT_TRUE(oru_Digest_Update(&context, v.message + half, length - half));
        memset(out, 0, sizeof(out));
        ASSERT_TRUE(oru_Digest_Final(&context, out, sizeof(out)));
        EXPECT_EQ(ToHex(out, size), v.digest);
    }
}

/* Types 0, 1 (MD2) and 10 fail in every digest and HMAC call. */
TEST(CryptoDigest, UnusableTypes)
{
    const int types[] = {0, 1, 10, -1};
    unsigned char out[ORU_DIGEST_MAX_LENGTH];
    for (int type : types)
    {
        EXPECT_FALSE(oru_Digest(type, "abc", 3, out, sizeof(out))) << type;
        EXPECT_FALSE(oru_HMAC(type, "k", 1, "abc", 3, out, sizeof(out)));
        OruDigestCtx context;
        EXPECT_FALSE(oru_Digest_Init(&context, type));
        EXPECT_FALSE(oru_HMAC_Init(&context, type, "k", 1));
        EXPECT_EQ(oru_Digest_GetSize(type), 0u);
    }
}

/* The type mapper keeps 1 to 9 and maps everything else to 0. */
TEST(CryptoDigest, GetMdType)
{
    EXPECT_EQ(oru_Digest_GetMdType(0), 0);
    EXPECT_EQ(oru_Digest_GetMdType(1), 1);
    EXPECT_EQ(oru_Digest_GetMdType(6), 6);
    EXPECT_EQ(oru_Digest_GetMdType(9), 9);
    EXPECT_EQ(oru_Digest_GetMdType(10), 0);
    EXPECT_EQ(oru_Digest_GetMdType(-3), 0);
}

/* A too-small output fails without writing; the context then finishes with a larger one. */
TEST(CryptoDigest, OutputTooSmall)
{
    unsigned char out[64];
    memset(out, 0xEE, sizeof(out));
    EXPECT_FALSE(oru_Digest(ORU_DIGEST_SHA256, "abc", 3, out, 31));
    EXPECT_EQ(out[0], 0xEE);

    OruDigestCtx context;
    ASSERT_TRUE(oru_Digest_Init(&context, ORU_DIGEST_SHA256));
    ASSERT_TRUE(oru_Digest_Update(&context, "abc", 3));
    EXPECT_FALSE(oru_Digest_Final(&context, out, 31));
    EXPECT_EQ(out[0], 0xEE);
    ASSERT_TRUE(oru_Digest_Final(&context, out, 32));
    EXPECT_EQ(ToHex(out, 32), kDigestVectors[9].digest);
    /* The finished context is freed: more input is refused. */
    EXPECT_FALSE(oru_Digest_Update(&context, "abc", 3));
    oru_Digest_Free(&context);
}

/* An abandoned context is released by oru_Digest_Free (the leak checker watches). */
TEST(CryptoDigest, FreeAbandoned)
{
    OruDigestCtx context;
    ASSERT_TRUE(oru_HMAC_Init(&context, ORU_DIGEST_SHA512, "key", 3));
    unsigned char out[8];
    EXPECT_FALSE(oru_HMAC_Final(&context, out, sizeof(out)));
    oru_Digest_Free(&context);
    oru_Digest_Free(&context);
}

/* SHA-1 of a million 'a' in 1000 updates (FIPS 180 long message). */
TEST(CryptoDigest, Sha1MillionA)
{
    std::string chunk(1000, 'a');
    OruSha1Ctx context;
    ASSERT_TRUE(oru_SHA1_Init(&context));
    for (int i = 0; i < 1000; i++)
        ASSERT_TRUE(oru_SHA1_Update(&context, chunk.data(), chunk.size()));
    unsigned char out[20];
    ASSERT_TRUE(oru_SHA1_Final(&context, out, sizeof(out)));
    EXPECT_EQ(ToHex(out, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

/* SHA-1 final with 19 bytes of output fails and writes nothing; 20 succeeds. */
TEST(CryptoDigest, Sha1FinalLength)
{
    OruSha1Ctx context;
    ASSERT_TRUE(oru_SHA1_Init(&context));
    ASSERT_TRUE(oru_SHA1_Update(&context, "abc", 3));
    unsigned char out[20];
    memset(out, 0xEE, sizeof(out));
    EXPECT_FALSE(oru_SHA1_Final(&context, out, 19));
    for (unsigned char c : out)
        EXPECT_EQ(c, 0xEE);
    ASSERT_TRUE(oru_SHA1_Final(&context, out, 20));
    EXPECT_EQ(ToHex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_FALSE(oru_SHA1("abc", 3, out, 19));
    ASSERT_TRUE(oru_SHA1("abc", 3, out, 20));
    EXPECT_EQ(ToHex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

/* MD4 and MD5 in steps and one shot, with the 16-byte output rule. */
TEST(CryptoDigest, Md4Md5)
{
    unsigned char out[16];
    OruMd4Ctx md4;
    ASSERT_TRUE(oru_MD4_Init(&md4));
    ASSERT_TRUE(oru_MD4_Update(&md4, "ab", 2));
    ASSERT_TRUE(oru_MD4_Update(&md4, "c", 1));
    EXPECT_FALSE(oru_MD4_Final(&md4, out, 15));
    ASSERT_TRUE(oru_MD4_Final(&md4, out, 16));
    EXPECT_EQ(ToHex(out, 16), "a448017aaf21d8525fc10ae87aa6729d");
    EXPECT_FALSE(oru_MD4("abc", 3, out, 15));
    ASSERT_TRUE(oru_MD4("abc", 3, out, 16));
    EXPECT_EQ(ToHex(out, 16), "a448017aaf21d8525fc10ae87aa6729d");

    OruMd5Ctx md5;
    ASSERT_TRUE(oru_MD5_Init(&md5));
    ASSERT_TRUE(oru_MD5_Update(&md5, "abc", 3));
    EXPECT_FALSE(oru_MD5_Final(&md5, out, 15));
    ASSERT_TRUE(oru_MD5_Final(&md5, out, 16));
    EXPECT_EQ(ToHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(oru_MD5("abc", 3, out, 16));
    EXPECT_EQ(ToHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
}

/* RFC 4231 HMAC-SHA-256 and HMAC-SHA-512 in one shot and in steps. */
TEST(CryptoHmac, Rfc4231)
{
    for (const HmacVector& v : kHmacVectors)
    {
        Bytes key = HmacKey(v);
        Bytes data = Hex(v.data);
        struct
        {
            int type;
            const char* mac;
        } const runs[] = {{ORU_DIGEST_SHA256, v.sha256}, {ORU_DIGEST_SHA512, v.sha512}};
        for (const auto& run : runs)
        {
            size_t size = oru_Digest_GetSize(run.type);
            unsigned char out[ORU_DIGEST_MAX_LENGTH] = {};
            ASSERT_TRUE(
                oru_HMAC(run.type, key.data(), key.size(), data.data(), data.size(), out, size));
            EXPECT_EQ(ToHex(out, size), run.mac);

            OruDigestCtx context;
            ASSERT_TRUE(oru_HMAC_Init(&context, run.type, key.data(), key.size()));
            ASSERT_TRUE(oru_HMAC_Update(&context, data.data(), 3));
            ASSERT_TRUE(oru_HMAC_Update(&context, data.data() + 3, data.size() - 3));
            memset(out, 0, sizeof(out));
            ASSERT_TRUE(oru_HMAC_Final(&context, out, sizeof(out)));
            EXPECT_EQ(ToHex(out, size), run.mac);
            Bytes expected = Hex(run.mac);
            EXPECT_TRUE(OruCrypto_ConstantTimeEqual(out, expected.data(), size));
        }
    }
}

/* HMAC output below the digest size fails without writing. */
TEST(CryptoHmac, OutputTooSmall)
{
    unsigned char out[32];
    memset(out, 0xEE, sizeof(out));
    EXPECT_FALSE(oru_HMAC(ORU_DIGEST_SHA256, "k", 1, "abc", 3, out, 31));
    EXPECT_EQ(out[0], 0xEE);
}

/* A plain digest context takes no HMAC update or final. */
TEST(CryptoHmac, ContextKinds)
{
    unsigned char out[64];
    OruDigestCtx context;
    ASSERT_TRUE(oru_Digest_Init(&context, ORU_DIGEST_SHA256));
    EXPECT_FALSE(oru_HMAC_Update(&context, "abc", 3));
    EXPECT_FALSE(oru_HMAC_Final(&context, out, sizeof(out)));
    ASSERT_TRUE(oru_Digest_Final(&context, out, sizeof(out)));
}

} // namespace crypto_test
