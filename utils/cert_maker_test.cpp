/*
 * Tests of the certificate maker. Its output is checked by openssl, the
 * independent peer: "openssl x509 -text" for subject, validity, key usage and
 * constraints, "openssl verify" for the signature and chain, "openssl req"
 * for requests and "openssl pkey" for keys. Refusals are checked by the text
 * printed. Most cases ask for 1024-bit keys to keep key generation short.
 */
#include "utils/cert_maker.h"

#include "utils/cert_test_support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{

struct MakerDeleter
{
    void operator()(OruMakeCert* maker) const { OruMakeCert_Free(maker); }
};
using Maker = std::unique_ptr<OruMakeCert, MakerDeleter>;

/* What a call to OruMakeCert_New printed. */
struct Printed
{
    std::string out;
    std::string err;
};

Maker New(const std::vector<std::string>& args, Printed* printed = nullptr)
{
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Maker maker(OruMakeCert_New(static_cast<int>(argv.size()), argv.data()));
    Printed captured{testing::internal::GetCapturedStdout(),
                     testing::internal::GetCapturedStderr()};
    if (printed)
        *printed = captured;
    return maker;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

/* openssl's text of a certificate file (PEM unless der). */
std::string X509Text(const std::string& path, bool der = false)
{
    std::string text;
    OruTestRun("openssl x509 -noout -text -in " + OruTestQuote(path) + (der ? " -inform DER" : ""),
               &text);
    return text;
}

/* "YYYY-MM-DD hh:mm:ssZ" of notBefore and notAfter, as openssl reads them. */
void Validity(const std::string& path, std::string* from, std::string* to)
{
    std::string text;
    OruTestRun("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in " +
                   OruTestQuote(path),
               &text);
    const size_t before = text.find("notBefore=");
    const size_t after = text.find("notAfter=");
    *from = before == std::string::npos ? "" : text.substr(before + 10, 20);
    *to = after == std::string::npos ? "" : text.substr(after + 9, 20);
}

std::string IsoUtc(time_t when)
{
    struct tm t = {};
    gmtime_r(&when, &t);
    char text[32];
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%SZ", &t);
    return text;
}

/* The public key of a certificate and of a key file, as openssl writes them. */
std::string CertPublicKey(const std::string& path)
{
    std::string text;
    OruTestRun("openssl x509 -noout -pubkey -in " + OruTestQuote(path), &text);
    return text;
}

std::string KeyPublicKey(const std::string& path, const std::string& extra = "")
{
    std::string text;
    OruTestRun("openssl pkey -pubout -in " + OruTestQuote(path) + extra, &text);
    return text;
}

class OruMakeCertTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Ok()); }

    /* Runs a live maker and writes its certificate and key; true when all
     * of that worked. */
    bool MakeLive(const std::vector<std::string>& args, const std::string& cert,
                  const std::string& key)
    {
        Maker maker = New(args);
        return maker && OruMakeCert_Process(maker.get()) &&
               OruMakeCert_WriteCertificateFile(maker.get(), cert.c_str()) &&
               OruMakeCert_WritePrivateKeyFile(maker.get(), key.c_str());
    }

    OruTestFolder folder_;
};

// The sharing side's vector gives a self-signed 2048-bit certificate whose subject and issuer are
// CN=host,O=Org, valid five years from now, that openssl verifies and whose key matches.
TEST_F(OruMakeCertTest, SelfSignedCertificateForTheSharingSide)
{
    const std::string cert = folder_.Path("self.pem");
    const std::string key = folder_.Path("self.key");
    const time_t before = time(nullptr);
    ASSERT_TRUE(MakeLive({"quorcert", "create", "-live", "-self-signed", "-cn", "host",
                          "-organization", "Org", "-years", "5"},
                         cert, key));
    const time_t after = time(nullptr);

    const std::string text = X509Text(cert);
    EXPECT_TRUE(Contains(text, "Subject: CN = host, O = Org")) << text;
    EXPECT_TRUE(Contains(text, "Issuer: CN = host, O = Org")) << text;
    EXPECT_TRUE(Contains(text, "Public-Key: (2048 bit)")) << text;
    EXPECT_TRUE(Contains(text, "Signature Algorithm: sha256WithRSAEncryption")) << text;
    EXPECT_TRUE(Contains(text, "Version: 3 (0x2)")) << text;
    EXPECT_TRUE(Contains(text, "X509v3 Subject Key Identifier")) << text;
    EXPECT_TRUE(Contains(text, "X509v3 Authority Key Identifier")) << text;
    EXPECT_FALSE(Contains(text, "Basic Constraints")) << text;
    EXPECT_FALSE(Contains(text, "Key Usage")) << text;

    std::string from, to;
    Validity(cert, &from, &to);
    EXPECT_TRUE(from == IsoUtc(before) || from == IsoUtc(after)) << from;
    /* Five calendar years later, same month, day and time of day (29 February aside). */
    if (from.substr(5, 5) != "02-29")
    {
        EXPECT_EQ(std::to_string(std::stoi(from.substr(0, 4)) + 5) + from.substr(4), to);
    }

    std::string output;
    EXPECT_EQ(0,
              OruTestRun("openssl verify -CAfile " + OruTestQuote(cert) + " " + OruTestQuote(cert),
                         &output))
        << output;
    EXPECT_EQ(0, OruTestRun("openssl pkey -check -noout -in " + OruTestQuote(key), &output))
        << output;
    EXPECT_FALSE(CertPublicKey(cert).empty());
    EXPECT_EQ(CertPublicKey(cert), KeyPublicKey(key));
}

// The private key file is owner-only and holds an RSA key in PEM.
TEST_F(OruMakeCertTest, PrivateKeyFileIsOwnerOnly)
{
    const std::string cert = folder_.Path("c.pem");
    const std::string key = folder_.Path("c.key");
    ASSERT_TRUE(
        MakeLive({"quorcert", "create", "-live", "-self-signed", "-cn", "k", "-keysize", "1024"},
                 cert, key));
    struct stat info = {};
    ASSERT_EQ(0, stat(key.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_TRUE(Contains(OruTestReadFile(key), "-----BEGIN RSA PRIVATE KEY-----"));
    EXPECT_NE('\0', OruTestReadFile(key).back());
}

// Two makers give two different keys, and a key does not match the other's certificate.
TEST_F(OruMakeCertTest, KeyOfAnotherCertificateDoesNotMatch)
{
    const std::string certA = folder_.Path("a.pem"), keyA = folder_.Path("a.key");
    const std::string certB = folder_.Path("b.pem"), keyB = folder_.Path("b.key");
    const std::vector<std::string> args = {"quorcert", "create", "-live",    "-self-signed",
                                           "-cn",      "x",      "-keysize", "1024"};
    ASSERT_TRUE(MakeLive(args, certA, keyA));
    ASSERT_TRUE(MakeLive(args, certB, keyB));
    EXPECT_EQ(CertPublicKey(certA), KeyPublicKey(keyA));
    EXPECT_NE(CertPublicKey(certA), KeyPublicKey(keyB));
    EXPECT_NE(X509Text(certA), X509Text(certB)); /* serials and keys differ */
}

// The directory identity's vector gives a 2048-bit PEM request for CN=abc signed with SHA-256.
TEST_F(OruMakeCertTest, RequestForTheDirectoryIdentity)
{
    Maker maker = New({"quorcert", "create", "-live", "-csr", "-cn", "abc", "-years", "5"});
    ASSERT_TRUE(maker);
    ASSERT_TRUE(OruMakeCert_Process(maker.get()));
    const std::string csr = folder_.Path("id.csr");
    const std::string key = folder_.Path("id.key");
    ASSERT_TRUE(OruMakeCert_WriteRequestFile(maker.get(), csr.c_str()));
    ASSERT_TRUE(OruMakeCert_WritePrivateKeyFile(maker.get(), key.c_str()));
    EXPECT_FALSE(OruMakeCert_WriteCertificateFile(maker.get(), folder_.Path("no.pem").c_str()));
    EXPECT_TRUE(Contains(OruTestReadFile(csr), "-----BEGIN CERTIFICATE REQUEST-----"));

    std::string text;
    ASSERT_EQ(0, OruTestRun("openssl req -noout -text -verify -in " + OruTestQuote(csr), &text))
        << text;
    EXPECT_TRUE(Contains(text, "verify OK")) << text;
    EXPECT_TRUE(Contains(text, "Subject: CN = abc")) << text;
    EXPECT_TRUE(Contains(text, "Public-Key: (2048 bit)")) << text;
    EXPECT_TRUE(Contains(text, "Signature Algorithm: sha256WithRSAEncryption")) << text;
    std::string requestKey;
    OruTestRun("openssl req -noout -pubkey -in " + OruTestQuote(csr), &requestKey);
    EXPECT_EQ(requestKey, KeyPublicKey(key));
}

// A certificate authority without -keysize has a 4096-bit key and CA:TRUE with path length 1.
TEST_F(OruMakeCertTest, CertificateAuthorityDefaults)
{
    const std::string cert = folder_.Path("ca.pem");
    const std::string key = folder_.Path("ca.key");
    ASSERT_TRUE(MakeLive({"quorcert", "create", "-live", "-certificate-authority", "-cn", "Root"},
                         cert, key));
    const std::string text = X509Text(cert);
    EXPECT_TRUE(Contains(text, "Public-Key: (4096 bit)")) << text;
    EXPECT_TRUE(Contains(text, "CA:TRUE, pathlen:1")) << text;
    std::string output;
    EXPECT_EQ(0,
              OruTestRun("openssl verify -CAfile " + OruTestQuote(cert) + " " + OruTestQuote(cert),
                         &output))
        << output;
}

struct UsageCase
{
    const char* option;
    const char* value;
    const char* expected; /* in openssl's text */
};

// Key usage and Netscape type values reach the certificate as openssl names them.
TEST_F(OruMakeCertTest, KeyUsageAndNetscapeTypes)
{
    const UsageCase cases[] = {
        {"-key-usage", "digital-signature", "Digital Signature"},
        {"-key-usage", "key-cert-sign", "Certificate Sign"},
        {"-key-usage", "crl-sign", "CRL Sign"},
        {"-rdp", nullptr, "Key Encipherment, Data Encipherment"},
        {"-ns-cert-type", "ssl-server", "SSL Server"},
        {"-ns-cert-type", "object-signing-ca", "Object Signing CA"},
        {"-ns-cert-type", "email-ca", "S/MIME CA"},
    };
    for (const UsageCase& c : cases)
    {
        std::vector<std::string> args = {"quorcert", "create",   "-live", "-self-signed", "-cn",
                                         "u",        "-keysize", "1024",  c.option};
        if (c.value)
            args.push_back(c.value);
        const std::string cert = folder_.Path("u.pem");
        ASSERT_TRUE(MakeLive(args, cert, folder_.Path("u.key"))) << c.option;
        const std::string text = X509Text(cert);
        EXPECT_TRUE(Contains(text, c.expected)) << c.option << " " << text;
    }
}

// The validity is written in UTC, whatever the local time zone: begin date plus days.
TEST_F(OruMakeCertTest, ValidityIsUtc)
{
    const char* oldTz = getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    const std::string cert = folder_.Path("v.pem");
    const bool made =
        MakeLive({"quorcert", "create", "-live", "-self-signed", "-cn", "v", "-keysize", "1024",
                  "-begin-date", "2030-01-02 03:04:05", "-days", "10"},
                 cert, folder_.Path("v.key"));
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_TRUE(made);
    std::string from, to;
    Validity(cert, &from, &to);
    EXPECT_EQ("2030-01-02 03:04:05Z", from);
    EXPECT_EQ("2030-01-12 03:04:05Z", to);
}

struct DateCase
{
    std::vector<std::string> options;
    const char* from;
    const char* to;
};

// Dates are normalised by the calendar; durations count from the begin date; the default end is
// three years after the start.
TEST_F(OruMakeCertTest, DatesAndDurations)
{
    const DateCase cases[] = {
        {{"-begin-date", "2030-13-45"}, "2031-02-14 00:00:00Z", "2034-02-14 00:00:00Z"},
        {{"-begin-date", "2030-01-31", "-months", "1"},
         "2030-01-31 00:00:00Z",
         "2030-03-03 00:00:00Z"},
        {{"-not-before", "2030-05-06", "-not-after", "2031-07-08 09:10:11"},
         "2030-05-06 00:00:00Z",
         "2031-07-08 09:10:11Z"},
        {{"-years", "2", "-begin-date", "2040-06-01", "-days", "3"},
         "2040-06-01 00:00:00Z",
         "2042-06-04 00:00:00Z"},
        {{"-begin-date", "2049-12-31 23:59:59", "-days", "1"},
         "2049-12-31 23:59:59Z",
         "2050-01-01 23:59:59Z"},
    };
    for (const DateCase& c : cases)
    {
        std::vector<std::string> args = {"quorcert", "create", "-live",    "-self-signed",
                                         "-cn",      "d",      "-keysize", "1024"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string cert = folder_.Path("d.pem");
        ASSERT_TRUE(MakeLive(args, cert, folder_.Path("d.key"))) << c.from;
        std::string from, to;
        Validity(cert, &from, &to);
        EXPECT_EQ(c.from, from);
        EXPECT_EQ(c.to, to);
    }
}

// Without -live the files are named after -out; with DER they hold DER that openssl reads.
TEST_F(OruMakeCertTest, FilesWrittenWithoutLiveInDer)
{
    const std::string base = folder_.Path("server");
    Maker maker = New({"quorcert", "create", "-self-signed", "-cn", "f", "-keysize", "1024",
                       "-encoding", "der", "-out", base});
    ASSERT_TRUE(maker);
    ASSERT_TRUE(OruMakeCert_Process(maker.get()));
    std::string output;
    EXPECT_EQ(0, OruTestRun("openssl x509 -noout -inform DER -in " + OruTestQuote(base + ".der"),
                            &output))
        << output;
    EXPECT_EQ(0, OruTestRun("openssl pkey -noout -inform DER -in " + OruTestQuote(base + ".key"),
                            &output))
        << output;
    struct stat info = {};
    ASSERT_EQ(0, stat((base + ".key").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_TRUE(Contains(X509Text(base + ".der", true), "Subject: CN = f"));

    /* The Write functions give the same DER bytes. */
    const std::string again = folder_.Path("again.der");
    EXPECT_TRUE(OruMakeCert_WriteCertificateFile(maker.get(), again.c_str()));
    EXPECT_EQ(OruTestReadFile(base + ".der"), OruTestReadFile(again));
    EXPECT_FALSE(OruMakeCert_Process(maker.get())); /* once only */
}

// A request without -live goes to <out>.csr and <out>.key in DER.
TEST_F(OruMakeCertTest, RequestFilesWithoutLiveInDer)
{
    const std::string base = folder_.Path("id");
    Maker maker = New({"quorcert", "create", "-csr", "-name", "CN=req,OU=Unit", "-keysize", "1024",
                       "-encoding", "der", "-out", base});
    ASSERT_TRUE(maker);
    ASSERT_TRUE(OruMakeCert_Process(maker.get()));
    std::string text;
    ASSERT_EQ(0, OruTestRun("openssl req -noout -text -verify -inform DER -in " +
                                OruTestQuote(base + ".csr"),
                            &text))
        << text;
    EXPECT_TRUE(Contains(text, "Subject: CN = req, OU = Unit")) << text;
    EXPECT_EQ(
        0, OruTestRun("openssl pkey -noout -inform DER -in " + OruTestQuote(base + ".key"), &text))
        << text;
}

// A comma in a common name stays inside that attribute instead of adding one.
TEST_F(OruMakeCertTest, CommaInCommonNameIsEscaped)
{
    const std::string cert = folder_.Path("comma.pem");
    ASSERT_TRUE(MakeLive(
        {"quorcert", "create", "-live", "-self-signed", "-cn", "a,O=Evil", "-keysize", "1024"},
        cert, folder_.Path("comma.key")));
    const std::string text = X509Text(cert);
    EXPECT_TRUE(Contains(text, "Subject: CN = \"a,O=Evil\"\n")) << text;
}

// A value that merely holds the word "name" goes with -cn; so do the aliases of the table.
TEST_F(OruMakeCertTest, ValuesAndAliasesAccepted)
{
    const std::string cert = folder_.Path("h.pem");
    ASSERT_TRUE(MakeLive({"quorcert", "create", "-live", "-self-signed", "-cn", "hostname-01",
                          "-organization", "end-date-days", "-ks", "1024", "-serial", "12345"},
                         cert, folder_.Path("h.key")));
    const std::string text = X509Text(cert);
    EXPECT_TRUE(Contains(text, "Subject: CN = hostname-01, O = end-date-days")) << text;
    EXPECT_TRUE(Contains(text, "Public-Key: (1024 bit)")) << text;
    EXPECT_TRUE(Contains(text, "Serial Number: 12345 (0x3039)")) << text;
}

// A certificate signed by an issuer: subject and key from a request, verified by openssl against
// the issuer; an issuer key of another certificate is refused.
TEST_F(OruMakeCertTest, CertificateSignedByAnIssuer)
{
    const std::string caCert = folder_.Path("root.pem"), caKey = folder_.Path("root.key");
    ASSERT_TRUE(MakeLive({"quorcert", "create", "-live", "-certificate-authority", "-cn", "Root",
                          "-keysize", "1024"},
                         caCert, caKey));
    const std::string leafKey = folder_.Path("leaf.key"), csr = folder_.Path("leaf.csr");
    ASSERT_TRUE(OruTestMakeRsaKey(leafKey, 1024));
    ASSERT_EQ(0, OruTestRun("openssl req -new -key " + OruTestQuote(leafKey) +
                            " -subj /CN=leaf/O=Org -out " + OruTestQuote(csr)));

    const std::string leaf = folder_.Path("leaf.pem");
    Maker maker = New({"quorcert", "create", "-live", "-in", csr, "-issuer-cert", caCert,
                       "-issuer-key", caKey, "-key-usage", "digital-signature"});
    ASSERT_TRUE(maker);
    ASSERT_TRUE(OruMakeCert_Process(maker.get()));
    ASSERT_TRUE(OruMakeCert_WriteCertificateFile(maker.get(), leaf.c_str()));
    EXPECT_FALSE(OruMakeCert_WritePrivateKeyFile(maker.get(), folder_.Path("none.key").c_str()));
    const std::string text = X509Text(leaf);
    EXPECT_TRUE(Contains(text, "Subject: CN = leaf, O = Org")) << text;
    EXPECT_TRUE(Contains(text, "Issuer: CN = Root")) << text;
    EXPECT_EQ(CertPublicKey(leaf), KeyPublicKey(leafKey));
    std::string output;
    EXPECT_EQ(
        0, OruTestRun("openssl verify -CAfile " + OruTestQuote(caCert) + " " + OruTestQuote(leaf),
                      &output))
        << output;

    /* The issuer key of another certificate. */
    const std::string otherKey = folder_.Path("other.key");
    ASSERT_TRUE(OruTestMakeRsaKey(otherKey, 1024));
    Maker wrong = New({"quorcert", "create", "-live", "-in", csr, "-issuer-cert", caCert,
                       "-issuer-key", otherKey});
    ASSERT_TRUE(wrong);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(OruMakeCert_Process(wrong.get()));
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(),
                         "Error. The 'issuer-key' does not match the 'issuer-cert'."));
}

// The subject key can come from an encrypted key file with its password.
TEST_F(OruMakeCertTest, SubjectKeyFromEncryptedFile)
{
    const std::string key = folder_.Path("enc.key");
    ASSERT_EQ(0, OruTestRun("openssl genrsa -aes256 -passout pass:secret -traditional -out " +
                            OruTestQuote(key) + " 1024"));
    const std::string cert = folder_.Path("enc.pem");
    Maker maker = New({"quorcert", "create", "-live", "-self-signed", "-cn", "enc", "-subject-key",
                       key, "-subject-pwd", "secret"});
    ASSERT_TRUE(maker);
    ASSERT_TRUE(OruMakeCert_Process(maker.get()));
    ASSERT_TRUE(OruMakeCert_WriteCertificateFile(maker.get(), cert.c_str()));
    EXPECT_EQ(CertPublicKey(cert), KeyPublicKey(key, " -passin pass:secret"));

    Maker wrongPassword = New({"quorcert", "create", "-live", "-self-signed", "-cn", "enc",
                               "-subject-key", key, "-subject-pwd", "wrong"});
    ASSERT_TRUE(wrongPassword);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(OruMakeCert_Process(wrongPassword.get()));
    testing::internal::GetCapturedStdout();
}

struct RefusalCase
{
    std::vector<std::string> args;
    const char* message; /* printed on standard output */
    bool usage;          /* the usage follows */
};

// Every refusal of the vector prints its reason and gives no maker.
TEST(OruMakeCertRefusalTest, RefusedVectors)
{
    const RefusalCase cases[] = {
        {{"quorcert"}, "Usage: QuorCert [operation] [options]", true},
        {{"quorcert", "request"}, "Error. Unknown operation 'request'.\n", true},
        {{"quorcert", "help"}, "Usage: QuorCert", true},
        {{"quorcert", "create", "-?"}, "Usage: QuorCert", true},
        {{"quorcert", "create", "-help"}, "Usage: QuorCert", true},
        {{"quorcert", "create", "-bogus"}, "Error. Unknown argument '-bogus'.\n", true},
        {{"quorcert", "create", "-live", "stray"}, "Error. Unknown argument 'stray'.\n", true},
        {{"quorcert", "create", "-live", "-cn"}, "Usage: QuorCert", true},
        {{"quorcert", "create", "-live", "-end-date", "2030-01-01", "-days", "1"},
         "Error. 'end-date' cannot be specified alongside 'days', 'months' nor 'years'.\n",
         true},
        {{"quorcert", "create", "-live", "-years", "1", "-end-date", "2030-01-01"},
         "Error. 'end-date' cannot be specified alongside 'days', 'months' nor 'years'.\n",
         true},
        {{"quorcert", "create", "-live", "-name", "CN=x", "-cn", "y"},
         "Error. 'name' cannot be specified alongside 'cn' nor 'organization'.\n",
         true},
        {{"quorcert", "create", "-live", "-organization", "o", "-name", "CN=x"},
         "Error. 'name' cannot be specified alongside 'cn' nor 'organization'.\n",
         true},
        {{"quorcert", "create", "-live", "-begin-date", "2030/01/01"},
         "Error. begin-date Date format is invalid. yyyy-MM-dd hh:mm:ss expected.\n",
         true},
        {{"quorcert", "create", "-live", "-end-date", "2030-01-01 1:2:3"},
         "Error: end-date Date format is invalid. yyyy-MM-dd hh:mm:ss expected.\n",
         true},
        {{"quorcert", "create", "-self-signed", "-cn", "x"},
         "Error. 'live' flag or 'out' option is required.\n",
         false},
        {{"quorcert", "create", "-live", "-cn", "x"},
         "Error. Either the 'in' certificate signing request file or the 'subject-key' and the "
         "'subject-pwd' are mandatory for a non-self signed certificate. Or use 'self-signed' in "
         "order to self-sign your certificate.\n",
         false},
        {{"quorcert", "create", "-live", "-subject-key", "k.pem"},
         "Error. 'issuer-cert' ca certificate required.\nError. 'issuer-key' ca private key "
         "required.\n",
         false},
        {{"quorcert", "create", "-live", "-csr"},
         "Error. The 'name' is mandatory for a certificate signing request.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-encoding", "xml"},
         "Error. Invalid encoding provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-algorithm", "sha3"},
         "Error. Invalid algorithm provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-key-usage", "object-signing-ca"},
         "Error. Invalid key-usage provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-ns-cert-type", "ssl"},
         "Error. Invalid ns-cert-type provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-keysize", "512"},
         "Error. Invalid keysize provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-keysize", "2k"},
         "Error. Invalid keysize provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-days", "ten"},
         "Error. Invalid days provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-serial", "0"},
         "Error. Invalid serial provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-serial",
          "12345678901234567890123456789012"},
         "Error. Invalid serial provided.\n",
         false},
        {{"quorcert", "create", "-live", "-self-signed", "-max-pathlen-constraint", "200"},
         "Error. Invalid max-pathlen-constraint provided.\n",
         false},
    };
    for (const RefusalCase& c : cases)
    {
        Printed printed;
        EXPECT_FALSE(New(c.args, &printed)) << c.message;
        EXPECT_TRUE(Contains(printed.out, c.message)) << c.message << "\n" << printed.out;
        EXPECT_EQ(c.usage, Contains(printed.out, "Usage: QuorCert")) << c.message;
    }
}

// The usage lists the operations and every option row in its format.
TEST(OruMakeCertRefusalTest, UsageText)
{
    Printed printed;
    EXPECT_FALSE(New({"quorcert", "help"}, &printed));
    const std::string& out = printed.out;
    EXPECT_EQ(0u, out.find("Usage: QuorCert [operation] [options]\n"
                           "operation:     \t<create|request|sign|info|help>\tDefault: create.\n"
                           "\tcreate         \tCreate a certificate or a certificate signing "
                           "request.\n"));
    EXPECT_TRUE(Contains(out, "\thelp           \tPrint help.\noptions:\n"));
    EXPECT_TRUE(Contains(out, " -self-signed    \tIndicates if the certificate is self-signed.\n"));
    EXPECT_TRUE(Contains(out, " -keysize         <size>\tNumber of bits for encoding"));
    EXPECT_TRUE(Contains(out, " -cn             \tCommon name\n"));
    EXPECT_TRUE(Contains(out, " -subject-key    \t\n"));
    EXPECT_TRUE(Contains(out, " -?              \tPrint help.\n"));
}

// Sign and info are not implemented: sign names what is missing, both say so on standard error.
TEST(OruMakeCertRefusalTest, SignAndInfoAreUnimplemented)
{
    Printed printed;
    EXPECT_FALSE(New({"quorcert", "sign"}, &printed));
    EXPECT_EQ("Error. 'in' argument mandatory. csr file required."
              "Error. 'out' certificate filename (without extension) required."
              "Error. 'issuer-cert' ca certificate required."
              "Error. 'issuer-key' ca private key required.",
              printed.out);
    EXPECT_EQ("unimplemented operation\n", printed.err);

    EXPECT_FALSE(New({"quorcert", "info", "-in", "x.pem"}, &printed));
    EXPECT_EQ("", printed.out);
    EXPECT_EQ("unimplemented operation\n", printed.err);
}

// NULL arguments and unprocessed makers are refused by every call.
TEST(OruMakeCertRefusalTest, NullAndUnprocessed)
{
    EXPECT_FALSE(OruMakeCert_Process(nullptr));
    EXPECT_FALSE(OruMakeCert_SetOutputFileName(nullptr, "x"));
    EXPECT_FALSE(OruMakeCert_WriteCertificateFile(nullptr, "/nonexistent/x"));
    EXPECT_FALSE(OruMakeCert_WritePrivateKeyFile(nullptr, "/nonexistent/x"));
    EXPECT_FALSE(OruMakeCert_WriteRequestFile(nullptr, "/nonexistent/x"));
    OruMakeCert_Free(nullptr);

    Maker maker = New({"quorcert", "create", "-live", "-self-signed", "-cn", "n"});
    ASSERT_TRUE(maker);
    EXPECT_TRUE(OruMakeCert_SetOutputFileName(maker.get(), "base"));
    EXPECT_FALSE(OruMakeCert_WriteCertificateFile(maker.get(), "/nonexistent/x"));
    EXPECT_FALSE(OruMakeCert_WritePrivateKeyFile(maker.get(), "/nonexistent/x"));
    EXPECT_FALSE(OruMakeCert_WriteRequestFile(maker.get(), nullptr));
}

} // namespace
