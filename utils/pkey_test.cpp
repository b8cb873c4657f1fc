/*
 * Tests of keys: parsing private and public keys from files and buffers
 * (with and without passwords), signing and verifying digests against
 * openssl in both directions, the buffer and hash-length checks, cloning,
 * the blinding generator hook, and writing keys in PEM and DER form, checked
 * by openssl pkey, with private key files owner-only.
 */
#include "utils/pkey.h"

#include "utils/cert_test_support.h"

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

namespace
{

struct KeyDeleter
{
    void operator()(OruPkey* key) const { OruPkey_Free(key); }
};
using Key = std::unique_ptr<OruPkey, KeyDeleter>;

struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};

class OruPkeyTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }

    std::string Path(const std::string& name) const { return folder_.Path(name); }

    /* A key file of the kind ("ec" or "rsa"), made once per test. */
    std::string MakeKey(const std::string& kind)
    {
        const std::string path = Path(kind + ".pem");
        if (kind == "ec")
            EXPECT_TRUE(OruTestMakeEcKey(path));
        else
            EXPECT_TRUE(OruTestMakeRsaKey(path));
        return path;
    }

    std::string PublicOf(const std::string& keyPath)
    {
        const std::string path = keyPath + ".pub";
        EXPECT_EQ(OruTestRun("openssl pkey -in " + OruTestQuote(keyPath) + " -pubout -out " +
                             OruTestQuote(path)),
                  0);
        return path;
    }

    Key Load(const std::string& path, const char* password = nullptr)
    {
        Key key(OruPkey_New());
        EXPECT_EQ(OruPkey_ParseKeyFile(key.get(), path.c_str(), password), 0) << path;
        return key;
    }

    static std::vector<uint8_t> Sha256(const std::string& data)
    {
        std::vector<uint8_t> hash(32);
        mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           hash.data(), 0);
        return hash;
    }

    OruTestFolder folder_;
};

int g_randomCalls = 0;
int CountingRandom(void*, unsigned char* output, size_t length)
{
    g_randomCalls++;
    for (size_t i = 0; i < length; i++)
        output[i] = static_cast<unsigned char>(0x5A ^ i);
    return 0;
}

} // namespace

/* Digest ids 1 to 9 stay, anything else means none. */
TEST(OruPkeyMdTest, GetMdTypeTable)
{
    const int cases[][2] = {{0, 0}, {1, 1}, {4, 4}, {6, 6}, {9, 9}, {10, 0}, {-1, 0}, {255, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(OruPkey_GetMdType(c[0]), c[1]) << c[0];
}

/* A NULL key is refused or ignored everywhere. */
TEST(OruPkeyMdTest, NullKey)
{
    OruPkey_Free(nullptr);
    EXPECT_EQ(OruPkey_GetHandle(nullptr), nullptr);
    EXPECT_EQ(OruPkey_Clone(nullptr), nullptr);
    EXPECT_EQ(OruPkey_ParseKeyFile(nullptr, "/nonexistent", nullptr), -1);
    EXPECT_EQ(OruPkey_WriteKey(nullptr, ORU_PKEY_FORMAT_PEM, nullptr), nullptr);
}

/* Key files of both kinds parse; a missing file gives -1; garbage gives a
 * library code. */
TEST_F(OruPkeyTest, ParseKeyFiles)
{
    for (const std::string kind : {"ec", "rsa"})
    {
        Key key(OruPkey_New());
        EXPECT_EQ(OruPkey_ParseKeyFile(key.get(), MakeKey(kind).c_str(), nullptr), 0) << kind;
    }
    Key missing(OruPkey_New());
    EXPECT_EQ(OruPkey_ParseKeyFile(missing.get(), Path("none.pem").c_str(), nullptr), -1);
    OruTestWriteFile(Path("junk.pem"), "not a key");
    Key junk(OruPkey_New());
    EXPECT_LT(OruPkey_ParseKeyFile(junk.get(), Path("junk.pem").c_str(), nullptr), -1);
}

/* An encrypted key parses with its password only. */
TEST_F(OruPkeyTest, ParseEncryptedKey)
{
    const std::string plain = MakeKey("ec");
    const std::string encrypted = Path("enc.pem");
    ASSERT_EQ(OruTestRun("openssl pkey -in " + OruTestQuote(plain) +
                         " -aes-256-cbc -passout pass:secret -traditional -out " +
                         OruTestQuote(encrypted)),
              0);
    Key right(OruPkey_New());
    EXPECT_EQ(OruPkey_ParseKeyFile(right.get(), encrypted.c_str(), "secret"), 0);
    Key wrong(OruPkey_New());
    EXPECT_NE(OruPkey_ParseKeyFile(wrong.get(), encrypted.c_str(), "wrong"), 0);
    Key none(OruPkey_New());
    EXPECT_NE(OruPkey_ParseKeyFile(none.get(), encrypted.c_str(), nullptr), 0);
}

/* A public key parses from a file and from a buffer. */
TEST_F(OruPkeyTest, ParsePublicKey)
{
    const std::string pub = PublicOf(MakeKey("ec"));
    Key fromFile(OruPkey_New());
    EXPECT_EQ(OruPkey_ParsePublicKeyFile(fromFile.get(), pub.c_str()), 0);
    const std::string text = OruTestReadFile(pub);
    Key fromData(OruPkey_New());
    EXPECT_EQ(OruPkey_ParsePublicKeyData(
                  fromData.get(), reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1),
              0);
}

/* Our signature of a SHA-256 digest verifies with openssl, for both kinds. */
TEST_F(OruPkeyTest, SignVerifiedByOpenssl)
{
    for (const std::string kind : {"ec", "rsa"})
    {
        const std::string keyPath = MakeKey(kind);
        Key key = Load(keyPath);
        const std::vector<uint8_t> hash = Sha256("message for " + kind);
        uint8_t signature[1024];
        size_t length = sizeof(signature);
        ASSERT_EQ(OruPkey_Sign(key.get(), 6, hash.data(), hash.size(), signature, &length), 0);
        OruTestWriteFile(Path("hash.bin"), std::string(hash.begin(), hash.end()));
        OruTestWriteFile(Path("sig.bin"), std::string(reinterpret_cast<char*>(signature), length));
        std::string out;
        EXPECT_EQ(OruTestRun("openssl pkeyutl -verify -pubin -inkey " +
                                 OruTestQuote(PublicOf(keyPath)) + " -in " +
                                 OruTestQuote(Path("hash.bin")) + " -sigfile " +
                                 OruTestQuote(Path("sig.bin")) + " -pkeyopt digest:sha256",
                             &out),
                  0)
            << kind << ": " << out;
    }
}

/* openssl's signature verifies here, and a changed digest does not. */
TEST_F(OruPkeyTest, VerifyOpensslSignature)
{
    for (const std::string kind : {"ec", "rsa"})
    {
        const std::string keyPath = MakeKey(kind);
        const std::string data = "signed by openssl";
        OruTestWriteFile(Path("data.bin"), data);
        ASSERT_EQ(OruTestRun("openssl dgst -sha256 -sign " + OruTestQuote(keyPath) + " -out " +
                             OruTestQuote(Path("sig.bin")) + " " + OruTestQuote(Path("data.bin"))),
                  0);
        const std::string signature = OruTestReadFile(Path("sig.bin"));
        Key key(OruPkey_New());
        ASSERT_EQ(OruPkey_ParsePublicKeyFile(key.get(), PublicOf(keyPath).c_str()), 0);
        std::vector<uint8_t> hash = Sha256(data);
        const auto* sig = reinterpret_cast<const uint8_t*>(signature.data());
        EXPECT_EQ(OruPkey_Verify(key.get(), 6, hash.data(), hash.size(), sig, signature.size()), 0)
            << kind;
        hash[0] ^= 1;
        EXPECT_NE(OruPkey_Verify(key.get(), 6, hash.data(), hash.size(), sig, signature.size()), 0)
            << kind;
    }
}

/* A signature buffer smaller than the signature, or a hash shorter than its
 * digest, is refused before the library reads or writes past them. */
TEST_F(OruPkeyTest, SignChecksLengths)
{
    Key key = Load(MakeKey("rsa"));
    const std::vector<uint8_t> hash = Sha256("x");
    uint8_t signature[512];
    size_t length = 100; /* a 2048-bit signature takes 256 bytes */
    EXPECT_NE(OruPkey_Sign(key.get(), 6, hash.data(), hash.size(), signature, &length), 0);
    length = sizeof(signature);
    EXPECT_NE(OruPkey_Sign(key.get(), 6, hash.data(), 20, signature, &length), 0);
    EXPECT_NE(OruPkey_Verify(key.get(), 6, hash.data(), 20, signature, 256), 0);
    EXPECT_EQ(OruPkey_Sign(key.get(), 6, hash.data(), hash.size(), signature, &length), 0);
    EXPECT_EQ(length, 256u);
}

/* The installed generator blinds RSA signing; removing it goes back to the
 * kernel's. */
TEST_F(OruPkeyTest, SignUsesInstalledGenerator)
{
    Key key = Load(MakeKey("rsa"));
    const std::vector<uint8_t> hash = Sha256("blinded");
    uint8_t signature[512];
    size_t length = sizeof(signature);
    g_randomCalls = 0;
    OruPkey_SetRandom(CountingRandom, nullptr);
    EXPECT_EQ(OruPkey_Sign(key.get(), 6, hash.data(), hash.size(), signature, &length), 0);
    OruPkey_SetRandom(nullptr, nullptr);
    EXPECT_GT(g_randomCalls, 0);
    const int calls = g_randomCalls;
    length = sizeof(signature);
    EXPECT_EQ(OruPkey_Sign(key.get(), 6, hash.data(), hash.size(), signature, &length), 0);
    EXPECT_EQ(g_randomCalls, calls);
    EXPECT_EQ(OruPkey_Verify(key.get(), 6, hash.data(), hash.size(), signature, length), 0);
}

/* A clone holds the same private key; a public key cannot be cloned. */
TEST_F(OruPkeyTest, Clone)
{
    const std::string keyPath = MakeKey("ec");
    Key key = Load(keyPath);
    Key copy(OruPkey_Clone(key.get()));
    ASSERT_NE(copy, nullptr);
    size_t a = 0;
    size_t b = 0;
    std::unique_ptr<uint8_t, FreeDeleter> first(OruPkey_WriteKey(key.get(), 2, &a));
    std::unique_ptr<uint8_t, FreeDeleter> second(OruPkey_WriteKey(copy.get(), 2, &b));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(first.get()), a),
              std::string(reinterpret_cast<char*>(second.get()), b));
    Key pub(OruPkey_New());
    ASSERT_EQ(OruPkey_ParsePublicKeyFile(pub.get(), PublicOf(keyPath).c_str()), 0);
    EXPECT_EQ(OruPkey_Clone(pub.get()), nullptr);
    EXPECT_EQ(OruPkey_WriteKey(pub.get(), ORU_PKEY_FORMAT_PEM, nullptr), nullptr);
}

/* Private keys written in PEM and DER read back in openssl to the same
 * public key, and their files are owner-only. */
TEST_F(OruPkeyTest, WriteKeyFilesRoundTrip)
{
    for (const std::string kind : {"ec", "rsa"})
    {
        const std::string keyPath = MakeKey(kind);
        Key key = Load(keyPath);
        const std::string expected = OruTestReadFile(PublicOf(keyPath));
        const struct
        {
            int format;
            const char* name;
            const char* inform;
        } formats[] = {{ORU_PKEY_FORMAT_PEM, "out.pem", "PEM"},
                       {ORU_PKEY_FORMAT_DER, "out.der", "DER"}};
        for (const auto& f : formats)
        {
            const std::string out = Path(kind + f.name);
            ASSERT_EQ(OruPkey_WriteKeyFile(key.get(), out.c_str(), f.format), 0);
            struct stat st = {};
            ASSERT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << out;
            std::string pub;
            EXPECT_EQ(OruTestRun("openssl pkey -in " + OruTestQuote(out) + " -inform " + f.inform +
                                     " -pubout",
                                 &pub),
                      0);
            EXPECT_EQ(pub, expected) << out;
            Key back(OruPkey_New());
            EXPECT_EQ(OruPkey_ParseKeyFile(back.get(), out.c_str(), nullptr), 0) << out;
        }
    }
}

/* Public keys written in PEM and DER read back in openssl. */
TEST_F(OruPkeyTest, WritePublicKeyFilesRoundTrip)
{
    const std::string keyPath = MakeKey("ec");
    Key key = Load(keyPath);
    const std::string expected = OruTestReadFile(PublicOf(keyPath));
    ASSERT_EQ(OruPkey_WritePublicKeyFile(key.get(), Path("pub.der").c_str(), ORU_PKEY_FORMAT_DER),
              0);
    std::string pub;
    EXPECT_EQ(OruTestRun("openssl pkey -pubin -inform DER -in " + OruTestQuote(Path("pub.der")) +
                             " -pubout",
                         &pub),
              0);
    EXPECT_EQ(pub, expected);
    ASSERT_EQ(OruPkey_WritePublicKeyFile(key.get(), Path("pub.pem").c_str(), ORU_PKEY_FORMAT_PEM),
              0);
    EXPECT_EQ(OruTestReadFile(Path("pub.pem")), expected);
    EXPECT_EQ(OruPkey_WriteKeyFile(key.get(), Path("x").c_str(), 7), MBEDTLS_ERR_PK_BAD_INPUT_DATA);
}
