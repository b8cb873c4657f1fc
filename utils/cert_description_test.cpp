/*
 * Tests of the certificate description with certificates that openssl makes
 * at test time: every field against what openssl prints for the same
 * certificate (names, serial, signature, key, validity, extensions,
 * fingerprints), the member order of the JSON text, the validity checks and
 * their local-time formatting, saving the DER file, and the defaults of an
 * empty description.
 */
#include "utils/cert_description.h"

#include "utils/cert_maker.h"
#include "utils/cert_test_support.h"
#include "utils/json.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct InfoDeleter
{
    void operator()(OruCertInfo* info) const { OruCertInfo_Free(info); }
};
using Info = std::unique_ptr<OruCertInfo, InfoDeleter>;

struct CertDeleter
{
    void operator()(OruCert* cert) const { OruCert_Free(cert); }
};
using Cert = std::unique_ptr<OruCert, CertDeleter>;

std::string Str(const char* text) { return text ? text : "(null)"; }

/* Text with the characters of drop removed. */
std::string Without(std::string text, const std::string& drop)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [&](char c) { return drop.find(c) != std::string::npos; }),
               text.end());
    return text;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

/* The value after "<key>=" on openssl's output line that starts with key. */
std::string OpensslField(const std::string& certPath, const std::string& option,
                         const std::string& key)
{
    std::string output;
    OruTestRun("openssl x509 -noout " + option + " -in " + OruTestQuote(certPath), &output);
    const size_t at = output.find(key + "=");
    if (at == std::string::npos)
        return "";
    const size_t end = output.find('\n', at);
    return output.substr(at + key.size() + 1, end - at - key.size() - 1);
}

class CertInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Ok());
        key_ = folder_.Path("key.pem");
        ASSERT_TRUE(OruTestMakeRsaKey(key_, 2048));
    }

    /* A self-signed certificate with the subject and, when not empty, the
     * extension lines (an openssl extension section); none makes a version 1
     * certificate without extensions. */
    std::string Make(const std::string& name, const std::string& subject,
                     const std::string& extensions, const std::string& key = "")
    {
        const std::string keyPath = key.empty() ? key_ : key;
        const std::string csr = folder_.Path(name + ".csr");
        const std::string cert = folder_.Path(name + ".pem");
        if (OruTestRun("openssl req -new -key " + OruTestQuote(keyPath) + " -subj " +
                       OruTestQuote(subject) + " -out " + OruTestQuote(csr)) != 0)
            return "";
        std::string command = "openssl x509 -req -sha256 -days 30 -in " + OruTestQuote(csr) +
                              " -signkey " + OruTestQuote(keyPath) + " -out " + OruTestQuote(cert);
        if (!extensions.empty())
        {
            const std::string config = folder_.Path(name + ".cnf");
            OruTestWriteFile(config, "[ext]\n" + extensions);
            command += " -extfile " + OruTestQuote(config) + " -extensions ext";
        }
        return OruTestRun(command) == 0 ? cert : "";
    }

    Info Describe(const std::string& certPath)
    {
        Cert cert(OruCert_Load(certPath.c_str(), nullptr, nullptr));
        if (!cert)
            return nullptr;
        Info info(OruCertInfo_New());
        if (!info || OruCertInfo_InitWithCert(info.get(), cert.get()) != 1)
            return nullptr;
        return info;
    }

    OruTestFolder folder_;
    std::string key_;
};

// Names, serial, signature, key, validity and fingerprints match openssl's view of a
// certificate whose subject is CN=host, O=Org.
TEST_F(CertInfoTest, FieldsMatchOpenssl)
{
    const std::string path = Make("plain", "/CN=host/O=Org", "");
    ASSERT_FALSE(path.empty());
    Info info = Describe(path);
    ASSERT_TRUE(info);

    EXPECT_EQ(1, OruCertInfo_GetVersion(info.get())); /* openssl made a version 1 certificate */
    EXPECT_EQ("CN=host, O=Org", Str(OruCertInfo_GetSubjectValue(info.get(), 0)));
    EXPECT_EQ("CN=host, O=Org", Str(OruCertInfo_GetIssuerValue(info.get(), 0)));
    EXPECT_EQ("host", Str(OruCertInfo_GetSubjectValue(info.get(), ORU_CERT_INFO_DN_CN)));
    EXPECT_EQ("Org", Str(OruCertInfo_GetSubjectValue(info.get(), ORU_CERT_INFO_DN_O)));
    EXPECT_EQ("host", Str(OruCertInfo_GetIssuerValue(info.get(), ORU_CERT_INFO_DN_CN)));
    EXPECT_EQ(nullptr, OruCertInfo_GetSubjectValue(info.get(), ORU_CERT_INFO_DN_OU));
    EXPECT_EQ(nullptr, OruCertInfo_GetSubjectValue(info.get(), 7));
    EXPECT_EQ(nullptr, OruCertInfo_GetSubjectValue(info.get(), -1));

    std::string serial = Without(Str(OruCertInfo_GetSerialNumber(info.get())), ":");
    std::string opensslSerial = OpensslField(path, "-serial", "serial");
    while (opensslSerial.size() > 2 && opensslSerial.compare(0, 2, "00") == 0)
        opensslSerial.erase(0, 2);
    EXPECT_EQ(opensslSerial, serial);
    EXPECT_EQ(Without(OpensslField(path, "-fingerprint -sha1", "sha1 Fingerprint"), ":"),
              Str(OruCertInfo_GetSha1Fingerprint(info.get())));
    EXPECT_EQ(Without(OpensslField(path, "-fingerprint -sha256", "sha256 Fingerprint"), ":"),
              Str(OruCertInfo_GetSha256Fingerprint(info.get())));

    EXPECT_EQ("RSA with SHA-256", Str(OruCertInfo_GetSignatureAlgorithm(info.get())));
    std::string text;
    OruTestRun("openssl x509 -noout -text -in " + OruTestQuote(path), &text);
    const size_t signature = text.rfind("Signature Value:");
    ASSERT_NE(std::string::npos, signature);
    EXPECT_EQ(Without(text.substr(signature + 16), ": \n"),
              Str(OruCertInfo_GetSignatureValue(info.get())));
    EXPECT_EQ("RSA", Str(OruCertInfo_GetKeyType(info.get())));
    EXPECT_EQ(2048, OruCertInfo_GetKeySize(info.get()));

    /* Validity fields against openssl's ISO 8601 dates. */
    const std::string from = OpensslField(path, "-startdate -dateopt iso_8601", "notBefore");
    const std::string to = OpensslField(path, "-enddate -dateopt iso_8601", "notAfter");
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    EXPECT_TRUE(OruCertInfo_GetValidFrom(info.get(), &year, &month, &day, &hour, &minute, &second));
    char formatted[32];
    snprintf(formatted, sizeof(formatted), "%04d-%02d-%02d %02d:%02d:%02dZ", year, month, day, hour,
             minute, second);
    EXPECT_EQ(from, formatted);
    EXPECT_TRUE(OruCertInfo_GetValidTo(info.get(), &year, &month, &day, nullptr, nullptr, nullptr));
    snprintf(formatted, sizeof(formatted), "%04d-%02d-%02d", year, month, day);
    EXPECT_EQ(to.substr(0, 10), formatted);

    /* No extensions at all. */
    EXPECT_EQ(0u, OruCertInfo_GetExtensions(info.get()));
    EXPECT_EQ(-1, OruCertInfo_GetKeyUsage(info.get()));
    EXPECT_EQ(-1, OruCertInfo_GetSubjectAltNameCount(info.get()));
    EXPECT_EQ(-1, OruCertInfo_GetExtendedKeyUsageCount(info.get()));
    EXPECT_EQ(-1, OruCertInfo_GetPathLenConstraint(info.get()));
    EXPECT_FALSE(OruCertInfo_IsCaIfPresent(info.get()));
    BOOL found = TRUE;
    EXPECT_EQ(nullptr, OruCertInfo_GetString(info.get(), "certificateExtensions", &found));
    EXPECT_FALSE(found);
    char* json = OruCertInfo_ToJson(info.get());
    ASSERT_NE(nullptr, json);
    EXPECT_EQ(nullptr, strstr(json, "certificateExtensions"));
    free(json);
}

// Key usage, alternative names, basic constraints and extended key usage as openssl wrote them.
TEST_F(CertInfoTest, ExtensionsMatchOpenssl)
{
    const std::string path =
        Make("ext", "/CN=server/OU=first/OU=second",
             "keyUsage = critical, digitalSignature, keyEncipherment, decipherOnly\n"
             "subjectAltName = DNS:a.example, IP:127.0.0.1, DNS:b.example\n"
             "basicConstraints = CA:FALSE\n"
             "extendedKeyUsage = serverAuth, clientAuth, 1.2.3.4\n");
    ASSERT_FALSE(path.empty());
    Info info = Describe(path);
    ASSERT_TRUE(info);

    EXPECT_EQ(3, OruCertInfo_GetVersion(info.get()));
    EXPECT_EQ(ORU_CERT_INFO_EXT_KEY_USAGE | ORU_CERT_INFO_EXT_SUBJECT_ALT_NAME |
                  ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS | ORU_CERT_INFO_EXT_EXTENDED_KEY_USAGE,
              OruCertInfo_GetExtensions(info.get()));
    EXPECT_EQ(ORU_CERT_INFO_KU_DIGITAL_SIGNATURE | ORU_CERT_INFO_KU_KEY_ENCIPHERMENT |
                  ORU_CERT_INFO_KU_DECIPHER_ONLY,
              OruCertInfo_GetKeyUsage(info.get()));
    ASSERT_EQ(2, OruCertInfo_GetSubjectAltNameCount(info.get()));
    EXPECT_EQ("a.example", Str(OruCertInfo_GetSubjectAltName(info.get(), 0)));
    EXPECT_EQ("b.example", Str(OruCertInfo_GetSubjectAltName(info.get(), 1)));
    EXPECT_EQ(nullptr, OruCertInfo_GetSubjectAltName(info.get(), 2));
    EXPECT_FALSE(OruCertInfo_IsCa(info.get()));
    EXPECT_EQ(0, OruCertInfo_GetPathLenConstraint(info.get()));
    ASSERT_EQ(2, OruCertInfo_GetExtendedKeyUsageCount(info.get())); /* 1.2.3.4 has no name */
    EXPECT_EQ("TLS Web Server Authentication", Str(OruCertInfo_GetExtendedKeyUsage(info.get(), 0)));
    EXPECT_EQ("TLS Web Client Authentication", Str(OruCertInfo_GetExtendedKeyUsage(info.get(), 1)));
    EXPECT_EQ(nullptr, OruCertInfo_GetExtendedKeyUsage(info.get(), -1));
    /* The last of a repeated attribute wins; "raw" holds both. */
    EXPECT_EQ("second", Str(OruCertInfo_GetSubjectValue(info.get(), ORU_CERT_INFO_DN_OU)));
    EXPECT_EQ("CN=server, OU=first, OU=second",
              Str(OruCertInfo_GetSubjectValue(info.get(), ORU_CERT_INFO_DN_RAW)));

    /* openssl names the same purposes. */
    std::string text;
    OruTestRun("openssl x509 -noout -text -in " + OruTestQuote(path), &text);
    EXPECT_NE(std::string::npos, text.find("TLS Web Server Authentication, TLS Web Client "
                                           "Authentication"));
    EXPECT_NE(std::string::npos, text.find("DNS:a.example, IP Address:127.0.0.1, DNS:b.example"));
}

struct ConstraintCase
{
    const char* extension;
    bool ca;
    int pathLen;           /* from the getter */
    bool hasPathLenMember; /* "pathLenConstraint" written */
};

// Basic constraints: CA with and without a path length, and a leaf.
TEST_F(CertInfoTest, BasicConstraints)
{
    const ConstraintCase cases[] = {
        {"basicConstraints = critical, CA:TRUE, pathlen:0\n", true, 0, true},
        {"basicConstraints = critical, CA:TRUE, pathlen:3\n", true, 3, true},
        {"basicConstraints = critical, CA:TRUE\n", true, 0, false},
        {"basicConstraints = CA:FALSE\n", false, 0, false},
    };
    int n = 0;
    for (const ConstraintCase& c : cases)
    {
        const std::string path = Make("bc" + std::to_string(n++), "/CN=ca", c.extension);
        ASSERT_FALSE(path.empty()) << c.extension;
        Info info = Describe(path);
        ASSERT_TRUE(info);
        EXPECT_TRUE(OruCertInfo_GetExtensions(info.get()) & ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS);
        EXPECT_EQ(c.ca, OruCertInfo_IsCa(info.get()) == TRUE) << c.extension;
        EXPECT_EQ(c.ca, OruCertInfo_IsCaIfPresent(info.get()) == TRUE) << c.extension;
        EXPECT_EQ(c.pathLen, OruCertInfo_GetPathLenConstraint(info.get())) << c.extension;
        char* json = OruCertInfo_ToJson(info.get());
        ASSERT_NE(nullptr, json);
        EXPECT_EQ(c.hasPathLenMember, strstr(json, "\"pathLenConstraint\"") != nullptr);
        free(json);
    }
}

// An EC key is described with its type and size.
TEST_F(CertInfoTest, EcKey)
{
    const std::string ecKey = folder_.Path("ec.key");
    ASSERT_TRUE(OruTestMakeEcKey(ecKey));
    const std::string path = Make("ec", "/CN=ec", "", ecKey);
    ASSERT_FALSE(path.empty());
    Info info = Describe(path);
    ASSERT_TRUE(info);
    EXPECT_EQ("EC", Str(OruCertInfo_GetKeyType(info.get())));
    EXPECT_EQ(256, OruCertInfo_GetKeySize(info.get()));
    EXPECT_EQ("ECDSA with SHA256", Str(OruCertInfo_GetSignatureAlgorithm(info.get())));
}

// The JSON text holds the members in the documented order and parses back.
TEST_F(CertInfoTest, JsonMemberOrder)
{
    const std::string path = Make("order", "/CN=o", "keyUsage = digitalSignature\n");
    Info info = Describe(path);
    ASSERT_TRUE(info);
    char* json = OruCertInfo_ToJson(info.get());
    ASSERT_NE(nullptr, json);
    OruJsonValue* parsed = OruJson_Parse(json, strlen(json), 0);
    ASSERT_NE(nullptr, parsed);
    const std::vector<std::string> expected = {"signatureAlgorithm",
                                               "signatureValue",
                                               "version",
                                               "serialNumber",
                                               "issuer",
                                               "validity",
                                               "subject",
                                               "subjectPublicKeyInfo",
                                               "certificateExtensions",
                                               "fingerprints"};
    std::vector<std::string> names;
    for (size_t i = 0; i < OruJson_ObjectCount(parsed) && i < 32; i++)
        names.push_back(OruJson_ObjectNameAt(parsed, i));
    EXPECT_EQ(expected, names);
    EXPECT_EQ(0, strncmp(json, "{\n    \"signatureAlgorithm\": ", 28)) << json;
    OruJson_Free(parsed);
    free(json);
}

// The SHA-256 fingerprint is the digest of the DER file that SaveFile writes.
TEST_F(CertInfoTest, SaveFileMatchesFingerprint)
{
    const std::string path = Make("save", "/CN=save", "");
    Info info = Describe(path);
    ASSERT_TRUE(info);
    const std::string der = folder_.Path("saved.der");
    ASSERT_TRUE(OruCertInfo_SaveFile(info.get(), der.c_str()));
    std::string digest;
    ASSERT_EQ(0, OruTestRun("openssl dgst -sha256 -r " + OruTestQuote(der), &digest));
    EXPECT_EQ(Upper(digest.substr(0, 64)), Str(OruCertInfo_GetSha256Fingerprint(info.get())));
    std::string output;
    EXPECT_EQ(0, OruTestRun("openssl x509 -noout -inform DER -in " + OruTestQuote(der), &output))
        << output;
}

// An expired certificate still fills its dates, but GetValidTo is false; a future one has a false
// GetValidFrom.
TEST_F(CertInfoTest, ExpiredAndFutureCertificates)
{
    OruTestCa ca(folder_.Path("ca"), "Test CA");
    ASSERT_TRUE(ca.Ok());
    const std::string key = folder_.Path("leaf.key");
    ASSERT_TRUE(OruTestMakeEcKey(key));
    const std::string expired = folder_.Path("expired.pem");
    const std::string future = folder_.Path("future.pem");
    ASSERT_TRUE(ca.Issue("old", key, expired, -7200, -3600));
    ASSERT_TRUE(ca.Issue("new", key, future, 3600, 7200));

    Info old = Describe(expired);
    ASSERT_TRUE(old);
    int year = 0, month = 0;
    EXPECT_TRUE(
        OruCertInfo_GetValidFrom(old.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(
        OruCertInfo_GetValidTo(old.get(), &year, &month, nullptr, nullptr, nullptr, nullptr));
    EXPECT_GE(year, 2020);
    EXPECT_GE(month, 1);
    EXPECT_EQ("Test CA", Str(OruCertInfo_GetIssuerValue(old.get(), ORU_CERT_INFO_DN_CN)));

    Info fresh = Describe(future);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(OruCertInfo_GetValidFrom(fresh.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
    EXPECT_TRUE(
        OruCertInfo_GetValidTo(fresh.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

struct ZoneCase
{
    const char* zone;
    const char* expected; /* notBefore 2030-01-02 03:04:05 UTC shown in that zone */
};

// The validity is formatted in the local time zone from the UTC fields.
TEST_F(CertInfoTest, FormatValidityInLocalTime)
{
    /* The maker writes the fixed dates; openssl confirms them. */
    const std::string path = folder_.Path("fixed.pem");
    const char* const argv[] = {"quorcert",    "create",
                                "-live",       "-self-signed",
                                "-cn",         "fixed",
                                "-keysize",    "1024",
                                "-begin-date", "2030-01-02 03:04:05",
                                "-end-date",   "2031-01-02 03:04:05"};
    testing::internal::CaptureStdout();
    OruMakeCert* maker = OruMakeCert_New(static_cast<int>(std::size(argv)), argv);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, maker);
    const bool made =
        OruMakeCert_Process(maker) && OruMakeCert_WriteCertificateFile(maker, path.c_str());
    OruMakeCert_Free(maker);
    ASSERT_TRUE(made);
    ASSERT_EQ("2030-01-02 03:04:05Z",
              OpensslField(path, "-startdate -dateopt iso_8601", "notBefore"));
    Info info = Describe(path);
    ASSERT_TRUE(info);
    const ZoneCase cases[] = {
        {"UTC", "2030-01-02 03:04:05"},
        {"Asia/Tokyo", "2030-01-02 12:04:05"},
        {"America/New_York", "2030-01-01 22:04:05"},
    };
    const char* oldTz = getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    for (const ZoneCase& c : cases)
    {
        setenv("TZ", c.zone, 1);
        tzset();
        char buffer[64];
        const int length =
            OruCertInfo_FormatValidFrom(info.get(), buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S");
        EXPECT_EQ(19, length) << c.zone;
        EXPECT_EQ(std::string(c.expected), std::string(buffer, length > 0 ? length : 0)) << c.zone;
    }
    setenv("TZ", "UTC", 1);
    tzset();
    char buffer[64];
    EXPECT_EQ(4, OruCertInfo_FormatValidTo(info.get(), buffer, sizeof(buffer), "%Y"));
    EXPECT_STREQ("2031", buffer);
    EXPECT_EQ(0, OruCertInfo_FormatValidTo(info.get(), buffer, 3, "%Y"));
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// An attribute type without a short name is skipped; the known ones stay.
TEST_F(CertInfoTest, UnknownAttributeIsSkipped)
{
    const std::string path = Make("odd", "/UID=weird/CN=known", "");
    ASSERT_FALSE(path.empty());
    Info info = Describe(path);
    ASSERT_TRUE(info);
    EXPECT_EQ("known", Str(OruCertInfo_GetSubjectValue(info.get(), ORU_CERT_INFO_DN_CN)));
    char* json = OruCertInfo_ToJson(info.get());
    ASSERT_NE(nullptr, json);
    EXPECT_EQ(nullptr, strstr(json, "\"UID\"")) << json;
    free(json);
}

// A name value is shown as it stands only when it is strict UTF-8 without control characters;
// overlong forms and surrogates are masked byte by byte like any other ill-formed text.
TEST_F(CertInfoTest, IllFormedNameValueIsMasked)
{
    const std::string pem = Make("utf8", "/CN=zzq", "");
    ASSERT_FALSE(pem.empty());
    const std::string derPath = folder_.Path("utf8.der");
    ASSERT_EQ(OruTestRun("openssl x509 -in " + OruTestQuote(pem) + " -outform DER -out " +
                         OruTestQuote(derPath)),
              0);
    const std::string der = OruTestReadFile(derPath);
    /* The common name's UTF8String, in the issuer and again in the subject. */
    const std::string value("\x0c\x03zzq", 5);
    const size_t at = der.rfind(value);
    ASSERT_NE(at, std::string::npos);
    struct Case
    {
        const char* bytes; /* three bytes in place of "zzq" */
        const char* shown;
    };
    const Case cases[] = {
        {"\xC3\xA9z", "\xC3\xA9z"}, /* well-formed: kept */
        {"\xED\xA0\x80", "???"},    /* surrogate U+D800 */
        {"\xE0\x80\xAF", "???"},    /* overlong '/' */
        {"\xC0\xAFz", "??z"},       /* overlong two-byte '/' */
        {"z\x80z", "z?z"},          /* stray continuation byte */
    };
    for (const Case& c : cases)
    {
        std::string patched = der;
        patched.replace(at + 2, 3, c.bytes, 3); /* the subject's */
        Cert cert(OruCert_LoadData(reinterpret_cast<const uint8_t*>(patched.data()), patched.size(),
                                   ORU_CERT_FORMAT_DER));
        ASSERT_TRUE(cert) << c.shown;
        Info info(OruCertInfo_New());
        ASSERT_TRUE(info);
        ASSERT_EQ(OruCertInfo_InitWithCert(info.get(), cert.get()), 1) << c.shown;
        EXPECT_EQ(c.shown, Str(OruCertInfo_GetSubjectValue(info.get(), ORU_CERT_INFO_DN_CN)));
    }
}

// An empty description and NULL arguments give the documented defaults.
TEST(CertInfoEmptyTest, Defaults)
{
    Info info(OruCertInfo_New());
    ASSERT_TRUE(info);
    EXPECT_EQ(-1, OruCertInfo_InitWithCert(info.get(), nullptr));
    EXPECT_EQ(-1, OruCertInfo_InitWithCert(nullptr, nullptr));
    OruCert* empty = OruCert_New();
    EXPECT_EQ(-1, OruCertInfo_InitWithCert(info.get(), empty));
    OruCert_Free(empty);

    EXPECT_EQ(nullptr, OruCertInfo_GetSignatureAlgorithm(info.get()));
    EXPECT_EQ(nullptr, OruCertInfo_GetSha256Fingerprint(nullptr));
    EXPECT_EQ(0, OruCertInfo_GetVersion(info.get()));
    EXPECT_EQ(0, OruCertInfo_GetKeySize(nullptr));
    EXPECT_EQ(0u, OruCertInfo_GetExtensions(nullptr));
    EXPECT_EQ(-1, OruCertInfo_GetKeyUsage(info.get()));
    EXPECT_EQ(-1, OruCertInfo_GetPathLenConstraint(info.get()));
    EXPECT_FALSE(OruCertInfo_IsCa(info.get()));
    EXPECT_FALSE(OruCertInfo_IsCaIfPresent(nullptr));
    EXPECT_EQ(-1, OruCertInfo_GetSubjectAltNameCount(info.get()));
    EXPECT_EQ(nullptr, OruCertInfo_GetExtendedKeyUsage(info.get(), 0));
    int year = 7;
    EXPECT_FALSE(
        OruCertInfo_GetValidFrom(info.get(), &year, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(7, year);
    char buffer[16];
    EXPECT_EQ(-1, OruCertInfo_FormatValidFrom(info.get(), buffer, sizeof(buffer), "%Y"));
    EXPECT_EQ(-1, OruCertInfo_FormatValidTo(nullptr, buffer, sizeof(buffer), "%Y"));
    EXPECT_EQ(-1, OruCertInfo_FormatValidTo(info.get(), nullptr, 0, "%Y"));
    EXPECT_FALSE(OruCertInfo_SaveFile(info.get(), "/nonexistent/x.der"));
    EXPECT_FALSE(OruCertInfo_SaveFile(nullptr, "x"));
    OruCertInfoDate date = {};
    EXPECT_FALSE(OruCertInfo_GetDate(info.get(), "validity.notBefore", &date));
    EXPECT_EQ(nullptr, OruCertInfo_ToJson(nullptr));
    OruCertInfo_Free(nullptr);

    /* The setters and getters round trip through dotted names. */
    const OruCertInfoDate when = {2031, 2, 3, 4, 5, 6};
    EXPECT_TRUE(OruCertInfo_SetDate(info.get(), "a.b", &when));
    EXPECT_TRUE(OruCertInfo_GetDate(info.get(), "a.b", &date));
    EXPECT_EQ(2031, date.year);
    EXPECT_EQ(6, date.sec);
    EXPECT_TRUE(OruCertInfo_SetString(info.get(), "x.y", "text"));
    BOOL found = FALSE;
    EXPECT_EQ("text", Str(OruCertInfo_GetString(info.get(), "x.y", &found)));
    EXPECT_TRUE(found);
    EXPECT_TRUE(OruCertInfo_SetNumber(info.get(), "version", 3));
    EXPECT_EQ(3, OruCertInfo_GetVersion(info.get()));
    EXPECT_TRUE(OruCertInfo_SetBoolean(info.get(), "flag", TRUE));
    EXPECT_FALSE(OruCertInfo_SetString(info.get(), "x.y.z", "under a text"));
    char* json = OruCertInfo_ToJson(info.get());
    ASSERT_NE(nullptr, json);
    EXPECT_EQ(0u, std::string(json).find(
                      "{\n    \"a\": {\n        \"b\": {\n            \"year\": 2031,"))
        << json;
    free(json);
}

} // namespace
