/*
 * Tests of the certificate data of a directory identity: the CA chain
 * fetched from the test identity provider's "pki/chain", the paths, the key
 * and request checked with openssl, certificates issued by an "openssl ca"
 * authority loaded and validated, and deletion.
 */
#include "directory/cert_data.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/cert_store.h"
#include "directory/identity_provider_test_support.h"
#include "utils/cert.h"
#include "utils/cert_test_support.h"
#include "utils/log_capture_test.h"

namespace
{

struct DataDeleter
{
    void operator()(OruCertData* data) const { OruCertData_Free(data); }
};
using Data = std::unique_ptr<OruCertData, DataDeleter>;

bool Logged(const OruLogCapture& log, const std::string& text)
{
    for (const std::string& line : log.Texts())
    {
        if (line == text)
            return true;
    }
    return false;
}

class CertDataTest : public OruIdentityProviderTest
{
protected:
    void SetUp() override
    {
        OruIdentityProviderTest::SetUp();
        ASSERT_TRUE(work_.Ok());
        data_.reset(OruCertData_New());
        ASSERT_TRUE(data_);
        ASSERT_TRUE(OruCertData_InitPaths(data_.get(), Folder().c_str(), "machine-1"));
    }
    std::string Folder() const { return work_.Path("kiln/ids"); }

    /* The provider serves text as the chain. */
    void Serve(const std::string& text)
    {
        const std::string path = work_.Path("served.pem");
        OruTestWriteFile(path, text);
        Command("chain " + path);
    }

    quor::test::TempFolder work_;
    Data data_;
};

} // namespace

/* The four paths are F/B.crt, F/B.key, F/B.csr and F/B-ca-chain.pem, in a
 * 0700 folder; bad base names are refused. */
TEST_F(CertDataTest, Paths)
{
    EXPECT_EQ(Folder() + "/machine-1.crt", OruCertData_GetCertPath(data_.get()));
    EXPECT_EQ(Folder() + "/machine-1.key", OruCertData_GetKeyFilePath(data_.get()));
    EXPECT_EQ(Folder() + "/machine-1.csr", OruCertData_GetCsrPath(data_.get()));
    EXPECT_EQ(Folder() + "/machine-1-ca-chain.pem", OruCertData_GetCaChainPath(data_.get()));
    struct stat info = {};
    ASSERT_EQ(0, stat(Folder().c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(OruCertData_InitPaths(data_.get(), Folder().c_str(), bad)) << bad;
    EXPECT_EQ(Folder() + "/machine-1.crt", OruCertData_GetCertPath(data_.get()));
}

/* The first fetch reports a change, the same chain none, a one-byte change
 * a change again; the saved file is the served text. */
TEST_F(CertDataTest, ChainChanged)
{
    OruTestCa ca(work_.Path("ca"), "Quor Directory CA");
    ASSERT_TRUE(ca.Ok());
    const std::string pem = OruTestReadFile(ca.CertPath());
    Serve(pem);
    BOOL changed = FALSE;
    ASSERT_EQ(1, OruCertData_GetKilnCaChain(data_.get(), Base().c_str(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(pem, OruTestReadFile(OruCertData_GetCaChainPath(data_.get())));
    EXPECT_EQ(0, OruCertData_CompareCaChain(data_.get(), pem.c_str()));
    ASSERT_EQ(1, OruCertData_GetKilnCaChain(data_.get(), Base().c_str(), &changed));
    EXPECT_FALSE(changed);
    Serve(pem + "\n");
    ASSERT_EQ(1, OruCertData_GetKilnCaChain(data_.get(), Base().c_str(), &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(pem + "\n", OruTestReadFile(OruCertData_GetCaChainPath(data_.get())));

    /* The hash is openssl's SHA-256 of the file. */
    char hash[65] = {};
    ASSERT_TRUE(OruCertData_GetChainHash(data_.get(), hash));
    std::string digest;
    ASSERT_EQ(0, OruTestRun("openssl dgst -sha256 -r " +
                                OruTestQuote(OruCertData_GetCaChainPath(data_.get())),
                            &digest));
    EXPECT_EQ(digest.substr(0, 64), std::string(hash));

    /* The chain goes to the certificate store. */
    OruCert* chain = OruCertData_GetTrustCa(data_.get());
    ASSERT_NE(nullptr, chain);
    EXPECT_EQ(1, OruCertData_AddCaChainInCertStore(data_.get(), chain));
    OruCertStore* store = OruCertStore_Get();
    EXPECT_NE(nullptr, OruCertStore_GetCaChain(store));
    EXPECT_EQ(1, OruCertStore_AddCaChain(store, nullptr));
    OruCertStore_Release();
    EXPECT_EQ(0, OruCertData_AddCaChainInCertStore(data_.get(), nullptr));

    /* Another record takes a copy of the chain file. */
    Data other(OruCertData_New());
    ASSERT_TRUE(OruCertData_InitPaths(other.get(), Folder().c_str(), "machine-2"));
    ASSERT_TRUE(OruCertData_CopyChainFile(data_.get(), other.get()));
    EXPECT_EQ(0, OruCertData_CompareCaChain(other.get(), (pem + "\n").c_str()));
}

/* Fetch failures: http, empty or blank base URLs, a missing changed
 * pointer, a server error and a blank body; the saved file stays. */
TEST_F(CertDataTest, ChainFailures)
{
    BOOL changed = TRUE;
    EXPECT_EQ(-1, OruCertData_GetKilnCaChain(data_.get(),
                                             ("http://127.0.0.1:" + std::to_string(port_)).c_str(),
                                             &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(-1, OruCertData_GetKilnCaChain(data_.get(), "", &changed));
    EXPECT_EQ(-1, OruCertData_GetKilnCaChain(data_.get(), "  ", &changed));
    EXPECT_EQ(-1, OruCertData_GetKilnCaChain(data_.get(), Base().c_str(), nullptr));
    EXPECT_EQ(0u, CountRecords("/pki/chain"));
    Serve(" \n\t");
    EXPECT_EQ(-1, OruCertData_GetKilnCaChain(data_.get(), Base().c_str(), &changed));
    Command("status /pki/chain 500");
    EXPECT_EQ(-1, OruCertData_GetKilnCaChain(data_.get(), Base().c_str(), &changed));
    Command("status /pki/chain 0");
    EXPECT_FALSE(std::filesystem::exists(OruCertData_GetCaChainPath(data_.get())));
    EXPECT_NE(0, OruCertData_CompareCaChain(data_.get(), "x"));
    EXPECT_EQ(nullptr, OruCertData_GetTrustCa(data_.get()));
}

/* The request verifies with openssl and names the id; the key is 0600;
 * names that would add subject parts are refused. */
TEST_F(CertDataTest, KeyAndRequest)
{
    char* csr = OruCertData_GetCsr(data_.get(), "machine-1", FALSE);
    ASSERT_NE(nullptr, csr);
    EXPECT_EQ(0, std::string(csr).find("-----BEGIN CERTIFICATE REQUEST-----"));
    free(csr);
    std::string output;
    EXPECT_EQ(0, OruTestRun("openssl req -verify -noout -subject -in " +
                                OruTestQuote(OruCertData_GetCsrPath(data_.get())),
                            &output))
        << output;
    EXPECT_NE(std::string::npos, output.find("CN = machine-1")) << output;
    struct stat info = {};
    ASSERT_EQ(0, stat(OruCertData_GetKeyFilePath(data_.get()), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    for (const char* bad : {"", "a,O=evil", "a+b", "line\nbreak"})
        EXPECT_EQ(nullptr, OruCertData_GetCsr(data_.get(), bad, TRUE)) << bad;
}

/* A certificate issued for the record's key loads with the chain and the
 * expected name, fails for another name and after its key was replaced;
 * failures keep the previous server certificate. */
TEST_F(CertDataTest, LoadAndValidate)
{
    OruTestCa ca(work_.Path("ca"), "Quor Directory CA");
    ASSERT_TRUE(ca.Ok());
    Serve(OruTestReadFile(ca.CertPath()));
    BOOL changed = FALSE;
    ASSERT_EQ(1, OruCertData_GetKilnCaChain(data_.get(), Base().c_str(), &changed));
    EXPECT_FALSE(OruCertData_CertLoadSet(data_.get(), "machine-1", 0)); /* no files yet */

    char* csr = OruCertData_GetCsr(data_.get(), "machine-1", TRUE);
    ASSERT_NE(nullptr, csr);
    free(csr);
    const std::string issued = work_.Path("issued.pem");
    ASSERT_TRUE(ca.Issue("machine-1", OruCertData_GetKeyFilePath(data_.get()), issued, -60, 86400));
    ASSERT_TRUE(OruCertData_SaveCrtFile(data_.get(), OruTestReadFile(issued).c_str()));
    ASSERT_TRUE(OruCertData_CertLoadSet(data_.get(), "machine-1", ORU_CERT_DATA_FIX_VALID_FROM));
    OruCert* server = OruCertData_GetServerCertificate(data_.get());
    ASSERT_NE(nullptr, server);

    {
        OruLogCapture log;
        EXPECT_FALSE(OruCertData_CertLoadSet(data_.get(), "machine-2", 0));
        EXPECT_TRUE(Logged(log, "failed to load certificate because it could not be validated"));
        EXPECT_EQ(server, OruCertData_GetServerCertificate(data_.get()));
    }
    {
        /* A certificate of another id does not pass for this one. */
        const std::string otherKey = work_.Path("other.key");
        ASSERT_TRUE(OruTestMakeRsaKey(otherKey));
        const std::string otherCert = work_.Path("other.pem");
        ASSERT_TRUE(ca.Issue("machine-2", otherKey, otherCert, -60, 86400));
        Data other(OruCertData_New());
        ASSERT_TRUE(OruCertData_InitPaths(other.get(), work_.Path("other").c_str(), "machine-2"));
        ASSERT_TRUE(OruCertData_SaveCrtFile(other.get(), OruTestReadFile(otherCert).c_str()));
        std::filesystem::copy_file(otherKey, OruCertData_GetKeyFilePath(other.get()));
        ASSERT_TRUE(OruCertData_CopyChainFile(data_.get(), other.get()));
        OruLogCapture log;
        EXPECT_FALSE(OruCertData_CertLoadSet(other.get(), "machine-1", 0));
        EXPECT_TRUE(Logged(log, "failed to load certificate because it could not be validated"));
        EXPECT_TRUE(OruCertData_CertLoadSet(other.get(), "machine-2", 0));

        /* Its key under this record's certificate does not match. */
        std::filesystem::copy_file(otherKey, OruCertData_GetKeyFilePath(data_.get()),
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_FALSE(OruCertData_CertLoadSet(data_.get(), "machine-1", 0));
        EXPECT_TRUE(Logged(log, "failed to load certificate because key pair didn't match"));
        EXPECT_EQ(server, OruCertData_GetServerCertificate(data_.get()));
    }
    EXPECT_EQ(nullptr, OruCertData_CertificateLoad(data_.get(), nullptr, "machine-1", 0));
}

/* Deleting removes the four files and clears their paths. */
TEST_F(CertDataTest, Delete)
{
    char* csr = OruCertData_GetCsr(data_.get(), "machine-1", TRUE);
    ASSERT_NE(nullptr, csr);
    free(csr);
    ASSERT_TRUE(OruCertData_SaveCrtFile(data_.get(), "crt"));
    ASSERT_TRUE(OruCertData_SaveChainFile(data_.get(), "chain"));
    const std::string paths[] = {
        OruCertData_GetCertPath(data_.get()), OruCertData_GetKeyFilePath(data_.get()),
        OruCertData_GetCsrPath(data_.get()), OruCertData_GetCaChainPath(data_.get())};
    for (const std::string& path : paths)
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(1, OruCertData_CertificateDelete(data_.get()));
    for (const std::string& path : paths)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_STREQ("", OruCertData_GetCertPath(data_.get()));
    EXPECT_STREQ("", OruCertData_GetKeyFilePath(data_.get()));
    EXPECT_STREQ("", OruCertData_GetCsrPath(data_.get()));
    EXPECT_STREQ("", OruCertData_GetCaChainPath(data_.get()));
    EXPECT_EQ(-1, OruCertData_CertificateDelete(nullptr));
}
