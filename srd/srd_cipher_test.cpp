/*
 * Unit tests of the delegation ciphers: published ChaCha20, HChaCha20 and
 * XChaCha20 vectors, the cipher flags and choice, and record encryption.
 */
#include "srd/srd_cipher.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srd/srd_test_support.h"

using namespace quor::srd;
using quor::srd_test::Hex;
using quor::srd_test::ToHex;

namespace
{

struct ChaChaVector
{
    const char* name;
    const char* key;
    const char* nonce12; /* the 96-bit nonce of the published vector */
    uint32_t counter;
    std::string plaintext; /* empty: 64 zero bytes (a keystream block) */
    const char* expected;
};

const char kKey0[] = "0000000000000000000000000000000000000000000000000000000000000000";
const char kKey1[] = "0000000000000000000000000000000000000000000000000000000000000001";
const char kKeySeq[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

const std::string kSunscreen = "Ladies and Gentlemen of the class of '99: If I could offer you "
                               "only one tip for the future, sunscreen would be it.";
const std::string kSubmission =
    "Any submission to the IETF intended by the Contributor for publication as all or part of "
    "an IETF Internet-Draft or RFC and any statement made within the context of an IETF "
    "activity is considered an \"IETF Contribution\". Such statements include oral statements "
    "in IETF sessions, as well as written and electronic communications made at any time or "
    "place, which are addressed to";
const std::string kJabberwocky = "'Twas brillig, and the slithy toves\nDid gyre and gimble in "
                                 "the wabe:\nAll mimsy were the borogoves,\nAnd the mome raths "
                                 "outgrabe.";

/* RFC 8439, sections 2.3.2 and 2.4.2 and appendices A.1 and A.2. */
const ChaChaVector kChaChaVectors[] = {
    {"2.3.2 block", kKeySeq, "000000090000004a00000000", 1, "",
     "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
     "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
    {"2.4.2 encryption", kKeySeq, "000000000000004a00000000", 1, kSunscreen,
     "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0b"
     "f91b65c5524733ab8f593dabcd62b3571639d624e65152ab8f530c359f0861d8"
     "07ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab7793736"
     "5af90bbf74a35be6b40b8eedf2785e42874d"},
    {"A.1 #1", kKey0, "000000000000000000000000", 0, "",
     "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
     "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
    {"A.1 #2", kKey0, "000000000000000000000000", 1, "",
     "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
     "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
    {"A.1 #3", kKey1, "000000000000000000000000", 1, "",
     "3aeb5224ecf849929b9d828db1ced4dd832025e8018b8160b82284f3c949aa5a"
     "8eca00bbb4a73bdad192b5c42f73f2fd4e273644c8b36125a64addeb006c13a0"},
    {"A.1 #4", "00ff000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", 2, "",
     "72d54dfbf12ec44b362692df94137f328fea8da73990265ec1bbbea1ae9af0ca"
     "13b25aa26cb4a648cb9b9d1be65b2c0924a66c54d545ec1b7374f4872e99f096"},
    {"A.1 #5", kKey0, "000000000000000000000002", 0, "",
     "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c7"
     "8a970e0e955c14f3a88e741b97c286f75f8fc299e8148362fa198a39531bed6d"},
    {"A.2 #2", kKey1, "000000000000000000000002", 1, kSubmission,
     "a3fbf07df3fa2fde4f376ca23e82737041605d9f4f4f57bd8cff2c1d4b7955ec"
     "2a97948bd3722915c8f3d337f7d370050e9e96d647b7c39f56e031ca5eb6250d"
     "4042e02785ececfa4b4bb5e8ead0440e20b6e8db09d881a7c6132f420e527950"
     "42bdfa7773d8a9051447b3291ce1411c680465552aa6c405b7764d5e87bea85a"
     "d00f8449ed8f72d0d662ab052691ca66424bc86d2df80ea41f43abf937d3259d"
     "c4b2d0dfb48a6c9139ddd7f76966e928e635553ba76c5c879d7b35d49eb2e62b"
     "0871cdac638939e25e8a1e0ef9d5280fa8ca328b351c3c765989cbcf3daa8b6c"
     "cc3aaf9f3979c92b3720fc88dc95ed84a1be059c6499b9fda236e7e818b04b0b"
     "c39c1e876b193bfe5569753f88128cc08aaa9b63d1a16f80ef2554d7189c411f"
     "5869ca52c5b83fa36ff216b9c1d30062bebcfd2dc5bce0911934fda79a86f6e6"
     "98ced759c3ff9b6477338f3da4f9cd8514ea9982ccafb341b2384dd902f3d1ab"
     "7ac61dd29c6f21ba5b862f3730e37cfdc4fd806c22f221"},
    {"A.2 #3", "1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0",
     "000000000000000000000002", 42, kJabberwocky,
     "62e6347f95ed87a45ffae7426f27a1df5fb69110044c0d73118effa95b01e5cf"
     "166d3df2d721caf9b21e5fb14c616871fd84c54f9d65b283196c7fe4f60553eb"
     "f39c6402c42234e32a356b3e764312a61a5532055716ead6962568f87d3f3f77"
     "04c6a8d1bcd1bf4d50d6154b6da731b187b58dfd728afa36757a797ac188d1"},
};

/* The 96-bit-nonce vectors in the 64-bit layout: the first nonce word
 * becomes the high half of the block counter. */
void ToWideLayout(const std::vector<uint8_t>& nonce12, uint32_t counter, uint64_t* wide,
                  const uint8_t** nonce8)
{
    uint64_t high = static_cast<uint64_t>(nonce12[0]) | static_cast<uint64_t>(nonce12[1]) << 8 |
                    static_cast<uint64_t>(nonce12[2]) << 16 |
                    static_cast<uint64_t>(nonce12[3]) << 24;
    *wide = counter | high << 32;
    *nonce8 = nonce12.data() + 4;
}

const std::vector<uint8_t> kRecordKey(32, 0x5a);

} // namespace

/* Every published ChaCha20 vector matches the keystream transform. */
TEST(SrdCipherTest, ChaCha20PublishedVectors)
{
    for (const ChaChaVector& v : kChaChaVectors)
    {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> key = Hex(v.key);
        std::vector<uint8_t> nonce = Hex(v.nonce12);
        std::vector<uint8_t> input(v.plaintext.begin(), v.plaintext.end());
        if (input.empty())
            input.assign(64, 0);
        uint64_t counter = 0;
        const uint8_t* nonce8 = nullptr;
        ToWideLayout(nonce, v.counter, &counter, &nonce8);
        std::vector<uint8_t> out(input.size());
        ASSERT_TRUE(
            chacha20_xor_ic(key.data(), nonce8, counter, input.data(), input.size(), out.data()));
        EXPECT_EQ(ToHex(out), v.expected);
    }
}

/* Cipher 1 starts at block 0 with the first 8 IV bytes as nonce (A.1 #1 and #5). */
TEST(SrdCipherTest, ChaCha20CipherUsesFirstEightIvBytes)
{
    std::vector<uint8_t> key(32, 0);
    std::vector<uint8_t> zeros(64, 0);
    std::vector<uint8_t> iv(32, 0xEE);
    memset(iv.data(), 0, 8);
    std::vector<uint8_t> out;
    ASSERT_TRUE(encrypt_data(Cipher::ChaCha20, zeros.data(), zeros.size(), key.data(), iv.data(),
                             iv.size(), &out, nullptr));
    EXPECT_EQ(ToHex(out), std::string(kChaChaVectors[2].expected));
    iv[7] = 2;
    ASSERT_TRUE(encrypt_data(Cipher::ChaCha20, zeros.data(), zeros.size(), key.data(), iv.data(), 8,
                             &out, nullptr));
    EXPECT_EQ(ToHex(out), std::string(kChaChaVectors[6].expected));
}

/* HChaCha20 matches the published subkey vector. */
TEST(SrdCipherTest, HChaCha20PublishedVector)
{
    std::vector<uint8_t> key = Hex(kKeySeq);
    std::vector<uint8_t> input = Hex("000000090000004a0000000031415927");
    uint8_t subkey[32];
    ASSERT_TRUE(hchacha20(key.data(), input.data(), subkey));
    EXPECT_EQ(ToHex(subkey, sizeof(subkey)),
              "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
}

/* Cipher 2 matches the published XChaCha20 vector, reading 24 of the 32 IV bytes. */
TEST(SrdCipherTest, XChaCha20PublishedVector)
{
    std::vector<uint8_t> key =
        Hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    std::vector<uint8_t> iv = Hex("404142434445464748494a4b4c4d4e4f5051525354555658");
    iv.resize(32, 0x77);
    const std::string plaintext =
        "The dhole (pronounced \"dole\") is also known as the Asiatic wild dog, red dog, and "
        "whistling dog. It is about the size of a German shepherd but looks more like a "
        "long-legged fox. This highly elusive and skilled jumper is classified with wolves, "
        "coyotes, jackals, and foxes in the taxonomic family Canidae.";
    const std::string expected =
        "4559abba4e48c16102e8bb2c05e6947f50a786de162f9b0b7e592a9b53d0d4e98d8d6410d540a1a6"
        "375b26d80dace4fab52384c731acbf16a5923c0c48d3575d4d0d2c673b666faa731061277701093a"
        "6bf7a158a8864292a41c48e3a9b4c0daece0f8d98d0d7e05b37a307bbb66333164ec9e1b24ea0d6c"
        "3ffddcec4f68e7443056193a03c810e11344ca06d8ed8a2bfb1e8d48cfa6bc0eb4e2464b74814240"
        "7c9f431aee769960e15ba8b96890466ef2457599852385c661f752ce20f9da0c09ab6b19df74e76a"
        "95967446f8d0fd415e7bee2a12a114c20eb5292ae7a349ae577820d5520a1f3fb62a17ce6a7e68fa"
        "7c79111d8860920bc048ef43fe84486ccb87c25f0ae045f0cce1e7989a9aa220a28bdd4827e751a2"
        "4a6d5c62d790a66393b93111c1a55dd7421a10184974c7c5";
    std::vector<uint8_t> out;
    ASSERT_TRUE(encrypt_data(Cipher::XChaCha20, reinterpret_cast<const uint8_t*>(plaintext.data()),
                             plaintext.size(), key.data(), iv.data(), iv.size(), &out, nullptr));
    EXPECT_EQ(ToHex(out), expected);
    std::vector<uint8_t> back;
    ASSERT_TRUE(decrypt_data(Cipher::XChaCha20, out.data(), out.size(), key.data(), iv.data(), 24,
                             &back, nullptr));
    EXPECT_EQ(std::string(back.begin(), back.end()), plaintext);
}

/* Decryption restores the data for both ciphers and several lengths. */
TEST(SrdCipherTest, RoundTripBothCiphers)
{
    std::vector<uint8_t> key(32, 0x11);
    std::vector<uint8_t> iv(32, 0x22);
    for (Cipher c : {Cipher::ChaCha20, Cipher::XChaCha20})
    {
        for (size_t length : {0u, 1u, 16u, 63u, 64u, 65u, 1000u})
        {
            std::vector<uint8_t> data(length);
            for (size_t i = 0; i < length; i++)
                data[i] = static_cast<uint8_t>(i * 7);
            std::vector<uint8_t> enc, dec;
            ASSERT_TRUE(encrypt_data(c, data.data(), data.size(), key.data(), iv.data(), 32, &enc,
                                     nullptr));
            ASSERT_TRUE(
                decrypt_data(c, enc.data(), enc.size(), key.data(), iv.data(), 32, &dec, nullptr));
            EXPECT_EQ(dec, data);
            if (length >= 16)
            {
                EXPECT_NE(enc, data);
            }
        }
    }
}

/* A short IV is a Crypto error and cipher 0 never transforms data. */
TEST(SrdCipherTest, RefusesShortIvAndNoCipher)
{
    std::vector<uint8_t> key(32, 1);
    std::vector<uint8_t> iv(32, 2);
    std::vector<uint8_t> data(16, 3);
    std::vector<uint8_t> out;
    SrdError error;
    EXPECT_FALSE(encrypt_data(Cipher::ChaCha20, data.data(), data.size(), key.data(), iv.data(), 7,
                              &out, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Crypto);
    EXPECT_FALSE(encrypt_data(Cipher::XChaCha20, data.data(), data.size(), key.data(), iv.data(),
                              23, &out, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Crypto);
    EXPECT_FALSE(encrypt_data(Cipher::None, data.data(), data.size(), key.data(), iv.data(), 32,
                              &out, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Cipher);
}

/* Each id maps to its flag and flag words list ids in id order. */
TEST(SrdCipherTest, FlagsAndFromFlags)
{
    EXPECT_EQ(flag(Cipher::None), 0x00000001u);
    EXPECT_EQ(flag(Cipher::ChaCha20), 0x00000100u);
    EXPECT_EQ(flag(Cipher::XChaCha20), 0x00000200u);
    EXPECT_EQ(from_flags(0x00000301),
              (std::vector<Cipher>{Cipher::None, Cipher::ChaCha20, Cipher::XChaCha20}));
    EXPECT_EQ(from_flags(0xFFFFFCFE), std::vector<Cipher>{});
    EXPECT_EQ(from_flags(0x80000200), std::vector<Cipher>{Cipher::XChaCha20});
    EXPECT_EQ(to_flags(default_ciphers()), 0x00000300u);
    EXPECT_EQ(default_ciphers(), (std::vector<Cipher>{Cipher::XChaCha20, Cipher::ChaCha20}));
}

/* best_cipher prefers 2, then 1, then 0, and refuses an empty list. */
TEST(SrdCipherTest, BestCipher)
{
    struct Case
    {
        uint32_t flags;
        bool ok;
        Cipher expected;
    };
    const Case cases[] = {
        {0x301, true, Cipher::XChaCha20}, {0x101, true, Cipher::ChaCha20},
        {0x001, true, Cipher::None},      {0x200, true, Cipher::XChaCha20},
        {0x000, false, Cipher::None},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        Cipher out = Cipher::None;
        SrdError error;
        EXPECT_EQ(best_cipher(from_flags(c.flags), &out, &error), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(out, c.expected);
        }
        else
        {
            EXPECT_EQ(error.kind, SrdErrorKind::Cipher);
        }
    }
}

/* The client's choice keeps only common ciphers and never settles on none. */
TEST(SrdCipherTest, ChooseCipher)
{
    struct Case
    {
        uint32_t offered;
        std::vector<Cipher> local;
        bool ok;
        Cipher expected;
    };
    const Case cases[] = {
        {0x300, default_ciphers(), true, Cipher::XChaCha20},
        {0x100, default_ciphers(), true, Cipher::ChaCha20},
        {0x301, {Cipher::ChaCha20}, true, Cipher::ChaCha20},
        {0x001, default_ciphers(), false, Cipher::None},
        {0x200, {Cipher::ChaCha20}, false, Cipher::None},
        {0x000, default_ciphers(), false, Cipher::None},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offered);
        Cipher out = Cipher::None;
        SrdError error;
        EXPECT_EQ(choose_cipher(c.offered, c.local, &out, &error), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(out, c.expected);
        }
        else
        {
            EXPECT_EQ(error.kind, SrdErrorKind::Cipher);
        }
    }
}

/* The server takes exactly one named cipher from its own list. */
TEST(SrdCipherTest, AcceptCipher)
{
    struct Case
    {
        uint32_t word;
        std::vector<Cipher> local;
        bool ok;
    };
    const Case cases[] = {
        {0x200, default_ciphers(), true},   {0x100, default_ciphers(), true},
        {0x300, default_ciphers(), false},  {0x000, default_ciphers(), false},
        {0x001, default_ciphers(), false},  {0x200, {Cipher::ChaCha20}, false},
        {0x10200, default_ciphers(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        Cipher out = Cipher::None;
        SrdError error;
        EXPECT_EQ(accept_cipher(c.word, c.local, &out, &error), c.ok);
        if (!c.ok)
        {
            EXPECT_EQ(error.kind, SrdErrorKind::Cipher);
        }
    }
}

/* fill_random fills the buffer with fresh bytes each time. */
TEST(SrdCipherTest, FillRandom)
{
    uint8_t a[32] = {0};
    uint8_t b[32] = {0};
    ASSERT_TRUE(fill_random(a, sizeof(a), nullptr));
    ASSERT_TRUE(fill_random(b, sizeof(b), nullptr));
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    EXPECT_TRUE(fill_random(nullptr, 0, nullptr));
}

/* Records need a derived key: a zero key gives -1 both ways. */
TEST(SrdCipherTest, RecordRefusesZeroKey)
{
    std::vector<uint8_t> zero(32, 0);
    std::vector<uint8_t> data(32, 1);
    uint8_t out[64];
    int length = sizeof(out);
    EXPECT_EQ(encrypt_record(Cipher::XChaCha20, zero.data(), data.data(), 32, out, &length), -1);
    EXPECT_EQ(decrypt_record(Cipher::XChaCha20, zero.data(), data.data(), 32, out, &length), -1);
}

/* Encrypt: lengths not a multiple of 16 fail; a size query reports data + 32. */
TEST(SrdCipherTest, RecordEncryptLengths)
{
    std::vector<uint8_t> data(48, 9);
    int length = 0;
    EXPECT_EQ(
        encrypt_record(Cipher::XChaCha20, kRecordKey.data(), data.data(), 20, nullptr, &length),
        -1);
    EXPECT_EQ(
        encrypt_record(Cipher::XChaCha20, kRecordKey.data(), data.data(), -16, nullptr, &length),
        -1);
    EXPECT_EQ(
        encrypt_record(Cipher::XChaCha20, kRecordKey.data(), data.data(), 32, nullptr, nullptr),
        -1);
    EXPECT_EQ(
        encrypt_record(Cipher::XChaCha20, kRecordKey.data(), data.data(), 32, nullptr, &length), 0);
    EXPECT_EQ(length, 64);
    uint8_t small[63];
    memset(small, 0xCC, sizeof(small));
    length = sizeof(small);
    EXPECT_EQ(encrypt_record(Cipher::XChaCha20, kRecordKey.data(), data.data(), 32, small, &length),
              0);
    EXPECT_EQ(length, 64);
    EXPECT_EQ(small[0], 0xCC);
}

/* The same record encrypted twice differs (fresh IV) and both decrypt to it. */
TEST(SrdCipherTest, RecordRoundTripFreshIv)
{
    for (Cipher c : {Cipher::ChaCha20, Cipher::XChaCha20})
    {
        std::vector<uint8_t> data(32);
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> r1(64), r2(64);
        int l1 = 64, l2 = 64;
        ASSERT_EQ(encrypt_record(c, kRecordKey.data(), data.data(), 32, r1.data(), &l1), 1);
        ASSERT_EQ(encrypt_record(c, kRecordKey.data(), data.data(), 32, r2.data(), &l2), 1);
        EXPECT_EQ(l1, 64);
        EXPECT_NE(r1, r2);
        for (const auto& r : {r1, r2})
        {
            std::vector<uint8_t> plain(32);
            int pl = 32;
            ASSERT_EQ(decrypt_record(c, kRecordKey.data(), r.data(), 64, plain.data(), &pl), 1);
            EXPECT_EQ(pl, 32);
            EXPECT_EQ(plain, data);
        }
    }
}

/* The record body is the keystream transform under the record's own IV. */
TEST(SrdCipherTest, RecordLayoutIsIvThenBody)
{
    std::vector<uint8_t> data(16, 0x42);
    std::vector<uint8_t> record(48);
    int length = 48;
    ASSERT_EQ(encrypt_record(Cipher::ChaCha20, kRecordKey.data(), data.data(), 16, record.data(),
                             &length),
              1);
    std::vector<uint8_t> body;
    ASSERT_TRUE(encrypt_data(Cipher::ChaCha20, data.data(), 16, kRecordKey.data(), record.data(),
                             32, &body, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 32, record.end()), body);
}

/* Decrypt: below 32 bytes fails; exactly 32 gives an empty record; size queries. */
TEST(SrdCipherTest, RecordDecryptLengths)
{
    std::vector<uint8_t> input(64, 5);
    uint8_t out[32];
    int length = sizeof(out);
    EXPECT_EQ(decrypt_record(Cipher::XChaCha20, kRecordKey.data(), input.data(), 31, out, &length),
              -1);
    EXPECT_EQ(decrypt_record(Cipher::XChaCha20, kRecordKey.data(), input.data(), 40, out, nullptr),
              -1);
    length = sizeof(out);
    EXPECT_EQ(decrypt_record(Cipher::XChaCha20, kRecordKey.data(), input.data(), 32, out, &length),
              1);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(
        decrypt_record(Cipher::XChaCha20, kRecordKey.data(), input.data(), 64, nullptr, &length),
        0);
    EXPECT_EQ(length, 32);
    length = 31;
    EXPECT_EQ(decrypt_record(Cipher::XChaCha20, kRecordKey.data(), input.data(), 64, out, &length),
              0);
    EXPECT_EQ(length, 32);
}

/* A record may be encrypted and decrypted in place. */
TEST(SrdCipherTest, RecordInPlace)
{
    std::vector<uint8_t> buffer(64, 0);
    for (size_t i = 0; i < 32; i++)
        buffer[i] = static_cast<uint8_t>(100 + i);
    const std::vector<uint8_t> original(buffer.begin(), buffer.begin() + 32);
    int length = 64;
    ASSERT_EQ(encrypt_record(Cipher::XChaCha20, kRecordKey.data(), buffer.data(), 32, buffer.data(),
                             &length),
              1);
    ASSERT_EQ(decrypt_record(Cipher::XChaCha20, kRecordKey.data(), buffer.data(), 64, buffer.data(),
                             &length),
              1);
    EXPECT_EQ(length, 32);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 32), original);
}

/* A failing record call leaves the output buffer untouched. */
TEST(SrdCipherTest, RecordFailureWritesNothing)
{
    std::vector<uint8_t> data(32, 1);
    uint8_t out[64];
    memset(out, 0xAB, sizeof(out));
    int length = sizeof(out);
    EXPECT_EQ(encrypt_record(Cipher::None, kRecordKey.data(), data.data(), 32, out, &length), -1);
    EXPECT_EQ(decrypt_record(Cipher::None, kRecordKey.data(), data.data(), 32 + 16, out, &length),
              -1);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xAB);
}
