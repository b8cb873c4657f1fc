/*
 * The unattended service login and the service certificate against the
 * test identity provider (tests/peers/identity_provider.py), which checks
 * the assertion with python3-jwt and the PKCE challenge with hashlib: the
 * certificate issued and loaded, the assertion's header and claims, the
 * verifier, the encoded scope, the failures of each step and a changed CA
 * chain.
 */
#include "directory/oauth_client.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <winpr/wlog.h>

#include "auth/credentials.h"
#include "directory/cert_data.h"
#include "directory/identity_provider_test_support.h"
#include "utils/base64.h"
#include "utils/log_capture_test.h"

namespace oauth_service_test
{

namespace
{

using Client = std::unique_ptr<OruOAuthClient, decltype(&OruOAuthClient_Free)>;

std::string Take(char* text)
{
    std::string out = text ? text : "<NULL>";
    free(text);
    return out;
}

/* The SHA-1 thumbprint of a PEM certificate as openssl prints it, in
 * base64url without padding. */
std::string OpensslX5t(const std::string& path)
{
    const std::string command = "openssl x509 -noout -fingerprint -sha1 -in '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "<no openssl>";
    char line[256] = {};
    const bool read = fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    const char* hex = read ? strchr(line, '=') : nullptr;
    if (!hex)
        return "<no fingerprint>";
    std::vector<uint8_t> bytes;
    for (const char* c = hex + 1; c[0] && c[1] && c[0] != '\n'; c += c[2] == ':' ? 3 : 2)
        bytes.push_back(static_cast<uint8_t>(strtoul(std::string(c, 2).c_str(), nullptr, 16)));
    char out[64] = {};
    return OruBase64_EncodeUrlSafe(bytes.data(), bytes.size(), out, sizeof(out)) > 0 ? out : "";
}

class ServiceLoginTest : public OruIdentityProviderTest
{
protected:
    void SetUp() override
    {
        OruIdentityProviderTest::SetUp();
        Command("authorize_body none");
        Command("chain " + folder_->Path("service_ca.pem"));
    }

    /* A client signed in by the device flow, its service certificate
     * issued and loaded. */
    Client SignedInClient()
    {
        Client client(OruOAuthClient_New(), OruOAuthClient_Free);
        EXPECT_TRUE(client);
        if (!client)
            return client;
        EXPECT_NE(nullptr, OruOAuthClient_SetBaseUrl(client.get(), Base().c_str()));
        EXPECT_NE(nullptr, OruOAuthClient_SetClientId(client.get(), "quor-service"));
        EXPECT_NE(nullptr, OruOAuthClient_SetScope(client.get(), "openid profile"));
        EXPECT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
        Command("approve");
        EXPECT_EQ(1, OruOAuthClient_SendTokenRequest(client.get()));
        EXPECT_EQ(1, OruOAuthClient_CertificateCreate(client.get()));
        return client;
    }

    OruJsonValue* LastRecord(const std::string& path)
    {
        std::vector<OruJsonValue*> records = Records(path);
        OruJsonValue* last = records.empty() ? nullptr : records.back();
        for (size_t i = 0; i + 1 < records.size(); i++)
            OruJson_Free(records[i]);
        return last;
    }
};

/* A full login: the provider accepts the assertion (signature, kid, x5t,
 * iss = aud, exp) and the S256 verifier; the claims and the URL carry what
 * they should, and the token becomes the service token. */
TEST_F(ServiceLoginTest, LoginWithIssuedCertificate)
{
    Client client = SignedInClient();
    ASSERT_TRUE(client);
    OruCertData* data = OruOAuthClient_GetCertData(client.get());
    struct stat info = {};
    ASSERT_EQ(0, stat(OruCertData_GetKeyFilePath(data), &info));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_EQ(1, OruOAuthClient_RefreshServiceToken(client.get()));
    EXPECT_NE("<NULL>", Take(OruOAuthClient_GetAccessToken(client.get(), FALSE)));

    OruJsonValue* authorize = LastRecord("/auth/authorize");
    ASSERT_NE(authorize, nullptr);
    EXPECT_STREQ(OruJson_ObjectGetString(authorize, "checked"), "ok");
    const std::string query = OruJson_ObjectGetString(authorize, "raw_query");
    EXPECT_NE(query.find("&scope=openid%20profile&"), std::string::npos) << query;
    OruJsonValue* header = OruJson_ObjectGet(authorize, "assertion_header");
    OruJsonValue* claims = OruJson_ObjectGet(authorize, "assertion_claims");
    char id[ORU_GUID_STRING_SIZE] = {};
    ASSERT_EQ(1, OruOAuthClient_GetUniqueId(id, sizeof(id)));
    EXPECT_EQ(std::string("pub_rsa_") + id, OruJson_ObjectGetString(header, "kid"));
    EXPECT_EQ(OpensslX5t(OruCertData_GetCertPath(data)), OruJson_ObjectGetString(header, "x5t"));
    EXPECT_STREQ(OruJson_ObjectGetString(claims, "scope"), "openid profile");
    EXPECT_STREQ(OruJson_ObjectGetString(claims, "usr"), "quillon");
    EXPECT_STREQ(OruJson_ObjectGetString(claims, "uid"), id);
    EXPECT_EQ(OruJson_ObjectGetNumber(claims, "exp") - OruJson_ObjectGetNumber(claims, "iat"), 60);
    OruJson_Free(authorize);

    OruJsonValue* token = LastRecord("/auth/token");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(OruJson_ObjectGetNumber(token, "status"), 200);
    const OruJsonValue* form = OruJson_ObjectGet(token, "form");
    const std::string verifier =
        OruJson_GetString(OruJson_ArrayGet(OruJson_ObjectGet(form, "code_verifier"), 0));
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(verifier.find_first_not_of(ORU_CREDENTIALS_ALPHABET), std::string::npos);
    EXPECT_EQ(verifier, OruOAuthClient_GetCodeVerifier(client.get()));
    OruJson_Free(token);
}

/* An authorization reply without "auth_code" ends the login with no token
 * request. */
TEST_F(ServiceLoginTest, NoAuthCodeNoTokenRequest)
{
    Client client = SignedInClient();
    ASSERT_TRUE(client);
    Command("authorize_body {\"state\": \"x\"}");
    const size_t before = CountRecords("/auth/token");
    EXPECT_EQ(-1, OruOAuthClient_RefreshServiceToken(client.get()));
    EXPECT_EQ(CountRecords("/auth/token"), before);
    EXPECT_EQ("<NULL>", Take(OruOAuthClient_GetAccessToken(client.get(), FALSE)));
}

/* A code used twice is refused with invalid_grant, logged with "unknown"
 * for the missing description. */
TEST_F(ServiceLoginTest, InvalidGrantIsLogged)
{
    Client client = SignedInClient();
    ASSERT_TRUE(client);
    ASSERT_EQ(1, OruOAuthClient_AuthorizeService(client.get()));
    ASSERT_EQ(1, OruOAuthClient_LoginService(client.get()));
    WLog_SetLogLevel(WLog_Get("OruOAuth"), WLOG_DEBUG);
    OruLogCapture log;
    EXPECT_EQ(-1, OruOAuthClient_LoginService(client.get()));
    bool found = false;
    for (const std::string& line : log.Texts())
        found |= line.find("Service can't get an access token. Error: invalid_grant - Error "
                           "description: unknown") != std::string::npos;
    EXPECT_TRUE(found);
}

/* The certificate loads again while the chain is unchanged; a changed
 * chain is saved and fails the load once, after which the saved chain is
 * current again. */
TEST_F(ServiceLoginTest, ChangedChainFailsLoad)
{
    Client client = SignedInClient();
    ASSERT_TRUE(client);
    EXPECT_EQ(1, OruOAuthClient_CertificateLoad(client.get()));
    const std::string changed = folder_->Path("changed_chain.pem");
    quor::test::WriteText(changed, quor::test::ReadText(folder_->Path("service_ca.pem")) +
                                       quor::test::ReadText(folder_->Path("ca.pem")));
    Command("chain " + changed);
    EXPECT_EQ(-1, OruOAuthClient_CertificateLoad(client.get()));
    EXPECT_EQ(
        quor::test::ReadText(OruCertData_GetCaChainPath(OruOAuthClient_GetCertData(client.get()))),
        quor::test::ReadText(changed));
    EXPECT_EQ(1, OruOAuthClient_CertificateLoad(client.get()));
    EXPECT_EQ(1, OruOAuthClient_CertificateDelete(client.get()));
    EXPECT_EQ(-1, OruOAuthClient_CertificateLoad(client.get()));
}

/* Paths: the host of the base URL becomes a folder only as a plain name. */
TEST_F(ServiceLoginTest, OAuthPath)
{
    Client client(OruOAuthClient_New(), OruOAuthClient_Free);
    ASSERT_TRUE(client);
    char path[512] = {};
    EXPECT_EQ(-1, OruOAuthClient_GetOAuthPath(client.get(), path));
    ASSERT_NE(nullptr, OruOAuthClient_SetBaseUrl(client.get(), Base().c_str()));
    ASSERT_EQ(1, OruOAuthClient_GetOAuthPath(client.get(), path));
    EXPECT_EQ(folder_->Path("quillon/127.0.0.1"), path);
    for (const char* url : {"https://..", "https://a\\b", "https://:8/x"})
    {
        ASSERT_NE(nullptr, OruOAuthClient_SetBaseUrl(client.get(), url));
        EXPECT_EQ(-1, OruOAuthClient_GetOAuthPath(client.get(), path)) << url;
        EXPECT_EQ(-1, OruOAuthClient_CertificateLoad(client.get())) << url;
    }
    /* The challenge is the S256 of the verifier (RFC 7636 appendix B). */
    EXPECT_EQ(OruOAuthClient_GetCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

} // namespace

} // namespace oauth_service_test
