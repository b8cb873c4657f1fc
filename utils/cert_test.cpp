/*
 * Tests of certificate objects with certificates that openssl makes at test
 * time: loading with keys and paths, chains with views, cloning, DER and
 * PEM round trips checked by openssl x509, the key match, verification
 * against authorities, names and revocation lists, the validity fixes and
 * renewal time, the refusal of MD2 and MD4 signatures, and NULL handling.
 */
#include "utils/cert.h"

#include "utils/cert_private.h"
#include "utils/cert_test_support.h"
#include "utils/pem.h"

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <mbedtls/x509_crt.h>

namespace
{

struct CertDeleter
{
    void operator()(OruCert* cert) const { OruCert_Free(cert); }
};
using Cert = std::unique_ptr<OruCert, CertDeleter>;

struct CrlDeleter
{
    void operator()(OruCrl* crl) const { OruCrl_Free(crl); }
};

struct FreeDeleter
{
    void operator()(void* p) const { free(p); }
};

std::string Raw(OruCert* cert)
{
    const uint8_t* bytes = nullptr;
    const size_t length = OruCert_GetRawData(cert, &bytes);
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

/* Replaces the last byte of every sha256WithRSAEncryption or
 * ecdsa-with-SHA256 signature OID in der, turning it into another digest of
 * the same family; the signature itself is not checked while parsing. */
std::string WithSignatureDigest(std::string der, char rsaLastByte)
{
    const std::string oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 11);
    size_t at = 0;
    int replaced = 0;
    while ((at = der.find(oid, at)) != std::string::npos && replaced < 4)
    {
        der[at + oid.size() - 1] = rsaLastByte;
        at += oid.size();
        replaced++;
    }
    return replaced == 2 ? der : std::string();
}

class OruCertTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }

    std::string Path(const std::string& name) const { return folder_.Path(name); }

    /* A self-signed EC certificate and its key; returns the certificate
     * path, the key at <name>.key. */
    std::string SelfSigned(const std::string& name, bool rsa = false)
    {
        const std::string key = Path(name + ".key");
        const std::string cert = Path(name + ".pem");
        EXPECT_TRUE(rsa ? OruTestMakeRsaKey(key) : OruTestMakeEcKey(key));
        EXPECT_TRUE(OruTestMakeSelfSigned(key, cert, name));
        return cert;
    }

    std::string DerOf(const std::string& pemPath)
    {
        const std::string der = pemPath + ".der";
        EXPECT_EQ(OruTestRun("openssl x509 -in " + OruTestQuote(pemPath) + " -outform DER -out " +
                             OruTestQuote(der)),
                  0);
        return OruTestReadFile(der);
    }

    /* Root, intermediate and a leaf issued by the intermediate; the leaf's
     * key at leaf.key. Returns false when openssl failed. */
    bool MakeChain(long long leafFrom = -3600, long long leafTo = 365LL * 86400)
    {
        root_ = std::make_unique<OruTestCa>(Path("root"), "Test Root");
        if (!root_->Ok())
            return false;
        inter_ = std::make_unique<OruTestCa>(Path("inter"), "Test Intermediate", root_.get());
        if (!inter_->Ok() || !OruTestMakeEcKey(Path("leaf.key")))
            return false;
        return inter_->Issue("leaf.test", Path("leaf.key"), Path("leaf.pem"), leafFrom, leafTo);
    }

    /* leaf, intermediate, root in one PEM file. */
    std::string ChainFile()
    {
        const std::string path = Path("chain.pem");
        OruTestWriteFile(path, OruTestReadFile(Path("leaf.pem")) +
                                   OruTestReadFile(inter_->CertPath()) +
                                   OruTestReadFile(root_->CertPath()));
        return path;
    }

    OruTestFolder folder_;
    std::unique_ptr<OruTestCa> root_;
    std::unique_ptr<OruTestCa> inter_;
};

} // namespace

/* NULL objects give the documented defaults. */
TEST(OruCertNullTest, Defaults)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(OruCert_Count(nullptr), -1);
    EXPECT_EQ(OruCert_Next(nullptr), nullptr);
    EXPECT_EQ(OruCert_GetHandle(nullptr), nullptr);
    EXPECT_EQ(OruCert_GetRawData(nullptr, &bytes), 0u);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(OruCert_GetSignData(nullptr, &bytes), 0u);
    EXPECT_EQ(OruCert_GetPkey(nullptr), nullptr);
    EXPECT_FALSE(OruCert_ValidKey(nullptr));
    EXPECT_EQ(OruCert_Clone(nullptr), nullptr);
    EXPECT_STREQ(OruCert_GetCertificateFile(nullptr), "");
    EXPECT_STREQ(OruCert_GetPrivateKeyFile(nullptr), "");
    EXPECT_FALSE(OruCert_ShouldBeRenewed(nullptr));
    EXPECT_FALSE(OruCert_FixValidFromTime(nullptr));
    EXPECT_NE(OruCert_Verify(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(OruCert_Init(nullptr, nullptr), -1);
    EXPECT_EQ(OruCrl_GetHandle(nullptr), nullptr);
    OruCert_Free(nullptr);
    OruCrl_Free(nullptr);
}

/* A new object is empty and shows nothing. */
TEST(OruCertNullTest, NewIsEmpty)
{
    Cert cert(OruCert_New());
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(OruCert_Count(cert.get()), 0);
    EXPECT_EQ(OruCert_GetRawData(cert.get(), nullptr), 0u);
    EXPECT_NE(OruCert_GetHandle(cert.get()), nullptr);
    EXPECT_EQ(OruCert_Clone(cert.get()), nullptr);
    EXPECT_EQ(OruCert_Init(cert.get(), OruCert_GetHandle(cert.get())), -1);
}

/* Load keeps both paths, the key matches, and the DER is openssl's. */
TEST_F(OruCertTest, LoadWithKey)
{
    const std::string certPath = SelfSigned("host");
    const std::string keyPath = Path("host.key");
    Cert cert(OruCert_Load(certPath.c_str(), keyPath.c_str(), nullptr));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(OruCert_Count(cert.get()), 1);
    EXPECT_EQ(OruCert_Next(cert.get()), nullptr);
    EXPECT_EQ(OruCert_GetCertificateFile(cert.get()), certPath);
    EXPECT_EQ(OruCert_GetPrivateKeyFile(cert.get()), keyPath);
    EXPECT_NE(OruCert_GetPkey(cert.get()), nullptr);
    EXPECT_TRUE(OruCert_ValidKey(cert.get()));
    EXPECT_EQ(Raw(cert.get()), DerOf(certPath));
    const uint8_t* tbs = nullptr;
    const size_t tbsLength = OruCert_GetSignData(cert.get(), &tbs);
    EXPECT_GT(tbsLength, 0u);
    EXPECT_LT(tbsLength, Raw(cert.get()).size());
}

/* The key match works for RSA and fails for another certificate's key. */
TEST_F(OruCertTest, ValidKeyMismatch)
{
    const std::string rsa = SelfSigned("rsa", true);
    Cert good(OruCert_Load(rsa.c_str(), Path("rsa.key").c_str(), nullptr));
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(OruCert_ValidKey(good.get()));
    const std::string other = SelfSigned("other");
    Cert bad(OruCert_Load(rsa.c_str(), Path("other.key").c_str(), nullptr));
    ASSERT_NE(bad, nullptr);
    EXPECT_FALSE(OruCert_ValidKey(bad.get()));
    Cert noKey(OruCert_Load(rsa.c_str(), nullptr, nullptr));
    ASSERT_NE(noKey, nullptr);
    EXPECT_FALSE(OruCert_ValidKey(noKey.get()));
}

/* Loads that cannot read or parse a file, or keep a path, give NULL. */
TEST_F(OruCertTest, LoadFailures)
{
    const std::string certPath = SelfSigned("host");
    const std::string keyPath = Path("host.key");
    OruTestWriteFile(Path("junk"), "junk");
    const std::string longPath = "/" + std::string(600, 'a');
    const struct
    {
        const char* name;
        std::string cert;
        std::string key;
    } cases[] = {
        {"missing certificate", Path("none.pem"), keyPath},
        {"missing key", certPath, Path("none.key")},
        {"junk certificate", Path("junk"), keyPath},
        {"junk key", certPath, Path("junk")},
        {"key as certificate", keyPath, keyPath},
        {"long path", longPath, keyPath},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruCert_Load(c.cert.c_str(), c.key.c_str(), nullptr), nullptr) << c.name;
    EXPECT_EQ(OruCert_Load(nullptr, keyPath.c_str(), nullptr), nullptr);
}

/* A chain file loads with count 1 and no next, while the chain loader walks
 * all three certificates in order. */
TEST_F(OruCertTest, ChainLoadVersusPemChain)
{
    ASSERT_TRUE(MakeChain());
    const std::string chain = ChainFile();
    Cert single(OruCert_Load(chain.c_str(), Path("leaf.key").c_str(), nullptr));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(OruCert_Count(single.get()), 1);
    EXPECT_EQ(OruCert_Next(single.get()), nullptr);
    EXPECT_TRUE(OruCert_ValidKey(single.get()));

    Cert walked(OruCert_LoadPemChain(OruTestReadFile(chain).c_str()));
    ASSERT_NE(walked, nullptr);
    EXPECT_EQ(OruCert_Count(walked.get()), 3);
    const std::vector<std::string> expected = {DerOf(Path("leaf.pem")), DerOf(inter_->CertPath()),
                                               DerOf(root_->CertPath())};
    std::vector<std::string> seen;
    for (OruCert* view = walked.get(); view && seen.size() < 10; view = OruCert_Next(view))
        seen.push_back(Raw(view));
    EXPECT_EQ(seen, expected);
}

/* A clone of a three-certificate chain holds its first certificate only,
 * with the paths and a copy of the key. */
TEST_F(OruCertTest, CloneKeepsFirstOnly)
{
    ASSERT_TRUE(MakeChain());
    const std::string chain = ChainFile();
    Cert loaded(OruCert_Load(chain.c_str(), Path("leaf.key").c_str(), nullptr));
    ASSERT_NE(loaded, nullptr);
    Cert clone(OruCert_Clone(loaded.get()));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(OruCert_Count(clone.get()), 1);
    EXPECT_EQ(OruCert_GetHandle(clone.get())->next, nullptr);
    EXPECT_EQ(Raw(clone.get()), Raw(loaded.get()));
    EXPECT_STREQ(OruCert_GetCertificateFile(clone.get()), chain.c_str());
    EXPECT_NE(OruCert_GetPkey(clone.get()), OruCert_GetPkey(loaded.get()));
    EXPECT_TRUE(OruCert_ValidKey(clone.get()));

    Cert walked(OruCert_LoadPemChain(OruTestReadFile(chain).c_str()));
    ASSERT_NE(walked, nullptr);
    OruCert* second = OruCert_Next(walked.get());
    ASSERT_NE(second, nullptr);
    Cert ofView(OruCert_Clone(second));
    ASSERT_NE(ofView, nullptr);
    EXPECT_EQ(Raw(ofView.get()), DerOf(inter_->CertPath()));
    OruCert_Free(second); /* a view is not freed on its own */
    EXPECT_EQ(OruCert_Count(walked.get()), 3);
}

/* Carriage-return line ends hold no block: an empty chain, not a failure. */
TEST_F(OruCertTest, CrlfChainIsEmpty)
{
    const std::string text = Crlf(OruTestReadFile(SelfSigned("host")));
    EXPECT_EQ(OruPem_CountCerts(text.c_str()), 0u);
    Cert cert(OruCert_LoadPemChain(text.c_str()));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(OruCert_Count(cert.get()), 0);
    EXPECT_EQ(OruCert_GetRawData(cert.get(), nullptr), 0u);
    EXPECT_EQ(OruCert_LoadPemChain(nullptr), nullptr);
}

/* A chain text with a damaged block fails to load. */
TEST_F(OruCertTest, PemChainWithBadBlockFails)
{
    const std::string good = OruTestReadFile(SelfSigned("host"));
    const std::string bad = "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(OruCert_LoadPemChain((good + bad).c_str()), nullptr);
}

/* LoadData reads DER with format 1 and PEM otherwise; ParseData reports how
 * many certificates did not parse when some did. */
TEST_F(OruCertTest, LoadAndParseData)
{
    const std::string pemPath = SelfSigned("host");
    const std::string der = DerOf(pemPath);
    const std::string pem = OruTestReadFile(pemPath);
    Cert fromDer(OruCert_LoadData(reinterpret_cast<const uint8_t*>(der.data()), der.size(),
                                  ORU_CERT_FORMAT_DER));
    ASSERT_NE(fromDer, nullptr);
    EXPECT_EQ(OruCert_Count(fromDer.get()), 1);
    Cert fromPem(OruCert_LoadPemData(pem.c_str()));
    ASSERT_NE(fromPem, nullptr);
    EXPECT_EQ(Raw(fromPem.get()), der);
    EXPECT_EQ(OruCert_LoadData(reinterpret_cast<const uint8_t*>(pem.c_str()), pem.size() + 1,
                               ORU_CERT_FORMAT_DER),
              nullptr);

    const std::string mixed =
        pem + "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----\n";
    Cert cert(OruCert_New());
    EXPECT_EQ(OruCert_ParseData(cert.get(), reinterpret_cast<const uint8_t*>(mixed.c_str()),
                                mixed.size() + 1, ORU_CERT_FORMAT_PEM),
              1);
    EXPECT_EQ(OruCert_Count(cert.get()), 0);
    EXPECT_EQ(OruCert_LoadPemData(mixed.c_str()), nullptr);
    EXPECT_LT(OruCert_ParseData(cert.get(), nullptr, 0, ORU_CERT_FORMAT_PEM), 0);
}

/* ParseFile and ParsePath append; a missing file gives -1. */
TEST_F(OruCertTest, ParseFileAndPath)
{
    const std::string a = SelfSigned("a");
    Cert cert(OruCert_New());
    EXPECT_EQ(OruCert_ParseFile(cert.get(), a.c_str()), 0);
    EXPECT_EQ(OruCert_Count(cert.get()), 1);
    EXPECT_EQ(OruCert_ParseFile(cert.get(), Path("none").c_str()), -1);

    const std::string folder = Path("certs");
    ASSERT_EQ(OruTestRun("mkdir " + OruTestQuote(folder)), 0);
    OruTestWriteFile(folder + "/one.pem", OruTestReadFile(a));
    OruTestWriteFile(folder + "/two.pem", OruTestReadFile(SelfSigned("b")));
    Cert path(OruCert_New());
    EXPECT_EQ(OruCert_ParsePath(path.get(), folder.c_str()), 0);
    EXPECT_EQ(OruCert_Count(path.get()), 0);
    int nodes = 0;
    for (mbedtls_x509_crt* n = OruCert_GetHandle(path.get()); n && n->raw.len && nodes < 10;
         n = n->next)
        nodes++;
    EXPECT_EQ(nodes, 2);
}

/* Init copies a library chain and builds count and views. */
TEST_F(OruCertTest, InitFromLibraryChain)
{
    ASSERT_TRUE(MakeChain());
    Cert source(OruCert_Load(ChainFile().c_str(), nullptr, nullptr));
    ASSERT_NE(source, nullptr);
    Cert copy(OruCert_New());
    ASSERT_EQ(OruCert_Init(copy.get(), OruCert_GetHandle(source.get())), 1);
    EXPECT_EQ(OruCert_Count(copy.get()), 3);
    OruCert* third = OruCert_Next(OruCert_Next(copy.get()));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(Raw(third), DerOf(root_->CertPath()));
    EXPECT_EQ(OruCert_Next(third), nullptr);
}

/* PEM and DER written here read back in openssl x509 to the same bytes. */
TEST_F(OruCertTest, WriteRoundTripThroughOpenssl)
{
    const std::string pemPath = SelfSigned("host");
    const std::string der = DerOf(pemPath);
    Cert cert(OruCert_Load(pemPath.c_str(), nullptr, nullptr));
    ASSERT_NE(cert, nullptr);
    const struct
    {
        int format;
        const char* name;
        const char* inform;
    } formats[] = {{ORU_CERT_FORMAT_PEM, "out.pem", "PEM"},
                   {ORU_CERT_FORMAT_DER, "out.der", "DER"}};
    for (const auto& f : formats)
    {
        const std::string out = Path(f.name);
        ASSERT_EQ(OruCert_WriteFile(cert.get(), out.c_str(), f.format), 0);
        const std::string back = out + ".back";
        EXPECT_EQ(OruTestRun("openssl x509 -inform " + std::string(f.inform) + " -in " +
                             OruTestQuote(out) + " -outform DER -out " + OruTestQuote(back)),
                  0);
        EXPECT_EQ(OruTestReadFile(back), der) << f.name;
        Cert reread(OruCert_Load(out.c_str(), nullptr, nullptr));
        ASSERT_NE(reread, nullptr);
        EXPECT_EQ(Raw(reread.get()), der);
    }
    EXPECT_EQ(OruCert_Write(cert.get(), 9, nullptr), nullptr);
    Cert empty(OruCert_New());
    EXPECT_EQ(OruCert_WriteFile(empty.get(), Path("e").c_str(), ORU_CERT_FORMAT_PEM), -1);
}

/* Verification outcomes against authorities, names and a revocation list. */
TEST_F(OruCertTest, VerifyTable)
{
    ASSERT_TRUE(MakeChain());
    ASSERT_TRUE(OruTestMakeEcKey(Path("revoked.key")));
    ASSERT_TRUE(
        inter_->Issue("revoked.test", Path("revoked.key"), Path("revoked.pem"), -3600, 86400));
    ASSERT_TRUE(inter_->Revoke(Path("revoked.pem")));
    ASSERT_TRUE(inter_->MakeCrl(Path("crl.pem")));
    std::unique_ptr<OruCrl, CrlDeleter> crl(OruCrl_New());
    ASSERT_EQ(OruCrl_LoadPath(crl.get(), Path("crl.pem").c_str()), 0);
    EXPECT_NE(OruCrl_LoadPath(crl.get(), Path("none").c_str()), 0);

    const std::string interPem = OruTestReadFile(inter_->CertPath());
    OruTestWriteFile(Path("leafchain.pem"), OruTestReadFile(Path("leaf.pem")) + interPem);
    OruTestWriteFile(Path("revchain.pem"), OruTestReadFile(Path("revoked.pem")) + interPem);
    Cert leaf(OruCert_LoadPemChain(OruTestReadFile(Path("leafchain.pem")).c_str()));
    Cert revoked(OruCert_LoadPemChain(OruTestReadFile(Path("revchain.pem")).c_str()));
    Cert root(OruCert_Load(root_->CertPath().c_str(), nullptr, nullptr));
    Cert stranger(OruCert_Load(SelfSigned("stranger").c_str(), nullptr, nullptr));
    ASSERT_TRUE(leaf && revoked && root && stranger);
    Cert loneLeaf(OruCert_Load(Path("leaf.pem").c_str(), nullptr, nullptr));
    ASSERT_NE(loneLeaf, nullptr);

    const struct
    {
        const char* name;
        OruCert* cert;
        OruCert* ca;
        OruCrl* crl;
        const char* commonName;
        bool ok;
    } cases[] = {
        {"trusted", leaf.get(), root.get(), nullptr, nullptr, true},
        {"trusted with name", leaf.get(), root.get(), nullptr, "leaf.test", true},
        {"other name", leaf.get(), root.get(), nullptr, "other.test", false},
        {"no authority", leaf.get(), nullptr, nullptr, nullptr, false},
        {"wrong authority", leaf.get(), stranger.get(), nullptr, nullptr, false},
        {"missing intermediate", loneLeaf.get(), root.get(), nullptr, nullptr, false},
        {"revoked without list", revoked.get(), root.get(), nullptr, nullptr, true},
        {"revoked with list", revoked.get(), root.get(), crl.get(), nullptr, false},
        {"good with list", leaf.get(), root.get(), crl.get(), nullptr, true},
    };
    for (const auto& c : cases)
    {
        const int status = OruCert_Verify(c.cert, c.ca, c.crl, c.commonName);
        if (c.ok)
            EXPECT_EQ(status, 0) << c.name;
        else
            EXPECT_EQ(status, MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) << c.name;
    }
}

/* An expired certificate does not verify even from a trusted authority. */
TEST_F(OruCertTest, VerifyExpired)
{
    ASSERT_TRUE(MakeChain(-10 * 86400, -86400));
    OruTestWriteFile(Path("c.pem"),
                     OruTestReadFile(Path("leaf.pem")) + OruTestReadFile(inter_->CertPath()));
    Cert leaf(OruCert_LoadPemChain(OruTestReadFile(Path("c.pem")).c_str()));
    Cert root(OruCert_Load(root_->CertPath().c_str(), nullptr, nullptr));
    ASSERT_TRUE(leaf && root);
    EXPECT_EQ(OruCert_Verify(leaf.get(), root.get(), nullptr, nullptr),
              MBEDTLS_ERR_X509_CERT_VERIFY_FAILED);
}

/* A notBefore in the future becomes now; one in the past stays. */
TEST_F(OruCertTest, FixValidFromTime)
{
    ASSERT_TRUE(MakeChain(7 * 86400, 365LL * 86400));
    Cert future(OruCert_Load(Path("leaf.pem").c_str(), nullptr, nullptr));
    ASSERT_NE(future, nullptr);
    mbedtls_x509_crt* node = OruCert_GetHandle(future.get());
    ASSERT_TRUE(mbedtls_x509_time_is_future(&node->valid_from));
    const std::string rawBefore = Raw(future.get());
    EXPECT_TRUE(OruCert_FixValidFromTime(future.get()));
    EXPECT_FALSE(mbedtls_x509_time_is_future(&node->valid_from));
    EXPECT_TRUE(mbedtls_x509_time_is_past(&node->valid_to) == 0);
    EXPECT_EQ(Raw(future.get()), rawBefore);

    Cert past(OruCert_Load(inter_->CertPath().c_str(), nullptr, nullptr));
    ASSERT_NE(past, nullptr);
    const mbedtls_x509_time before = OruCert_GetHandle(past.get())->valid_from;
    EXPECT_FALSE(OruCert_FixValidFromTime(past.get()));
    EXPECT_EQ(memcmp(&before, &OruCert_GetHandle(past.get())->valid_from, sizeof(before)), 0);
}

/* One calendar month back, with days the earlier month lacks carried over. */
TEST(OruCertTimeTest, MonthBeforeTable)
{
    const struct
    {
        mbedtls_x509_time in;
        mbedtls_x509_time out;
    } cases[] = {
        {{2030, 1, 15, 10, 0, 0}, {2029, 12, 15, 10, 0, 0}},
        {{2030, 3, 31, 12, 0, 0}, {2030, 3, 3, 12, 0, 0}},
        {{2028, 3, 31, 12, 0, 0}, {2028, 3, 2, 12, 0, 0}},
        {{2030, 3, 30, 0, 0, 0}, {2030, 3, 2, 0, 0, 0}},
        {{2028, 3, 30, 0, 0, 0}, {2028, 3, 1, 0, 0, 0}},
        {{2030, 5, 31, 23, 59, 59}, {2030, 5, 1, 23, 59, 59}},
        {{2030, 12, 1, 0, 0, 1}, {2030, 11, 1, 0, 0, 1}},
    };
    for (const auto& c : cases)
    {
        mbedtls_x509_time out = {};
        ASSERT_TRUE(OruCertTime_MonthBefore(&c.in, &out));
        EXPECT_EQ(memcmp(&out, &c.out, sizeof(out)), 0)
            << c.in.year << "-" << c.in.mon << "-" << c.in.day << " gave " << out.year << "-"
            << out.mon << "-" << out.day;
    }
}

/* Renewal is due inside the last month of validity, not before. */
TEST_F(OruCertTest, ShouldBeRenewed)
{
    ASSERT_TRUE(MakeChain(-3600, 20LL * 86400));
    Cert soon(OruCert_Load(Path("leaf.pem").c_str(), nullptr, nullptr));
    ASSERT_NE(soon, nullptr);
    EXPECT_TRUE(OruCert_ShouldBeRenewed(soon.get()));
    ASSERT_TRUE(
        inter_->Issue("later.test", Path("leaf.key"), Path("later.pem"), -3600, 90LL * 86400));
    Cert later(OruCert_Load(Path("later.pem").c_str(), nullptr, nullptr));
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(OruCert_ShouldBeRenewed(later.get()));
}

/* Certificates signed with MD2 or MD4 are refused by every loader; MD5 is
 * still read (verification refuses it through the library's profile). */
TEST_F(OruCertTest, RefusesMd2AndMd4)
{
    const std::string der = DerOf(SelfSigned("weak", true));
    const struct
    {
        const char* name;
        char lastByte;
        bool loads;
    } cases[] = {{"md2", 0x02, false}, {"md4", 0x03, false}, {"md5", 0x04, true}};
    for (const auto& c : cases)
    {
        const std::string patched = WithSignatureDigest(der, c.lastByte);
        ASSERT_FALSE(patched.empty()) << c.name;
        const auto* bytes = reinterpret_cast<const uint8_t*>(patched.data());
        Cert fromDer(OruCert_LoadData(bytes, patched.size(), ORU_CERT_FORMAT_DER));
        EXPECT_EQ(fromDer != nullptr, c.loads) << c.name;
        Cert any(OruCert_LoadData(bytes, patched.size(), ORU_CERT_FORMAT_PEM));
        EXPECT_EQ(any != nullptr, c.loads) << c.name;

        char* pem = OruPem_Encode("CERTIFICATE", bytes, patched.size(), nullptr);
        ASSERT_NE(pem, nullptr);
        Cert chain(OruCert_LoadPemChain(pem));
        EXPECT_EQ(chain != nullptr, c.loads) << c.name;
        OruTestWriteFile(Path("patched.pem"), pem);
        free(pem);
        Cert file(OruCert_Load(Path("patched.pem").c_str(), nullptr, nullptr));
        EXPECT_EQ(file != nullptr, c.loads) << c.name;

        /* A library chain holding it cannot be copied in either. */
        mbedtls_x509_crt raw;
        mbedtls_x509_crt_init(&raw);
        ASSERT_EQ(mbedtls_x509_crt_parse_der(&raw, bytes, patched.size()), 0) << c.name;
        Cert copy(OruCert_New());
        EXPECT_EQ(OruCert_Init(copy.get(), &raw), c.loads ? 1 : -1) << c.name;
        mbedtls_x509_crt_free(&raw);
    }
}

/* The library's test data loads as certificate, authorities and key. */
TEST(OruCertNullTest, LoadTest)
{
    Cert cert(OruCert_LoadTest());
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(OruCert_Count(cert.get()), 1);
    EXPECT_TRUE(OruCert_ValidKey(cert.get()));
    ASSERT_NE(OruCert_GetHandle(cert.get())->next, nullptr);
}
