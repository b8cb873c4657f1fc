/*
 * Tests of the OAuth client against the test identity provider
 * (tests/peers/identity_provider.py): the polling interval, the form values,
 * the polling thread through pending, slow_down, expired_token, success and
 * stop, a failed token request, token lifetimes, the user name, logout and
 * the https-only rule.
 */
#include "directory/oauth_client.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <winpr/wlog.h>

#include "directory/identity_provider_test_support.h"
#include "utils/base64.h"
#include "utils/event.h"
#include "utils/jwt.h"
#include "utils/log_capture_test.h"

namespace
{

struct ClientDeleter
{
    void operator()(OruOAuthClient* client) const { OruOAuthClient_Free(client); }
};
using Client = std::unique_ptr<OruOAuthClient, ClientDeleter>;

/* The text of a copy handed out by the client, freed. */
std::string Take(char* text)
{
    std::string out = text ? text : "<NULL>";
    free(text);
    return out;
}

/* The first value of a recorded form or query member. */
std::string Field(const OruJsonValue* record, const char* part, const char* name)
{
    const OruJsonValue* list = OruJson_ObjectGet(OruJson_ObjectGet(record, part), name);
    const char* text = OruJson_GetString(OruJson_ArrayGet(list, 0));
    return text ? text : "<none>";
}

/* An unsigned token with the payload text (the expiry logic only reads
 * claims). */
std::string Token(const std::string& payload)
{
    auto b64 = [](const std::string& text)
    {
        return quor::base64::encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                    quor::base64::Alphabet::UrlSafe);
    };
    return b64(R"({"alg":"RS256"})") + "." + b64(payload) + "." + b64("signature");
}

struct Flag
{
    std::atomic<int> calls{0};
};

void OnSuccess(void* context) { static_cast<Flag*>(context)->calls++; }

class OAuthClientTest : public OruIdentityProviderTest
{
protected:
    Client NewClient(const std::string& clientId = "quor-test")
    {
        Client client(OruOAuthClient_New());
        EXPECT_TRUE(client);
        if (client)
        {
            EXPECT_NE(nullptr, OruOAuthClient_SetBaseUrl(client.get(), (Base() + "/").c_str()));
            EXPECT_NE(nullptr, OruOAuthClient_SetClientId(client.get(), clientId.c_str()));
            EXPECT_NE(nullptr, OruOAuthClient_SetScope(client.get(), "openid profile"));
            EXPECT_TRUE(OruOAuthClient_RegisterCallback(client.get(),
                                                        ORU_OAUTH_CALLBACK_ON_AUTHORIZATION_SUCCESS,
                                                        OruCallback_Proc(OnSuccess), &flag_));
        }
        return client;
    }

    /* Waits for the finish event; true when it came. */
    static bool Finished(OruOAuthClient* client, uint32_t ms = 8000)
    {
        return oru_wait_single(OruOAuthClient_GetFinishEventHandle(client), ms) == 0;
    }

    Flag flag_;
};

} // namespace

/* The polling interval: absent, 0, -1 and 0.5 give 5000 ms; 7 gives 7000. */
TEST_F(OAuthClientTest, IntervalTable)
{
    const struct
    {
        const char* interval;
        uint32_t ms;
    } cases[] = {{"none", 5000}, {"0", 5000},   {"-1", 5000},   {"0.5", 5000},
                 {"7", 7000},    {"7.9", 7000}, {"\"7\"", 5000}};
    Client client = NewClient();
    EXPECT_EQ(5000u, OruOAuthClient_GetPollingInterval(client.get())); /* no reply yet */
    for (const auto& c : cases)
    {
        Command(std::string("interval ") + c.interval);
        ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
        EXPECT_EQ(c.ms, OruOAuthClient_GetPollingInterval(client.get())) << c.interval;
    }
}

/* The device-authorization form carries each value as one percent-encoded
 * value, and the reply's device code and verification URI are kept. */
TEST_F(OAuthClientTest, AuthorizationFormValues)
{
    Client client = NewClient("a&b c");
    Command("device_code dc&x=1");
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    EXPECT_STREQ("dc&x=1", OruOAuthClient_GetDeviceCode(client.get()));
    EXPECT_EQ(Base() + "/device",
              quor::test::Text(OruOAuthClient_GetVerificationUri(client.get())));
    auto records = Records("/auth/device-authorization");
    ASSERT_EQ(1u, records.size());
    const OruJsonValue* form = OruJson_ObjectGet(records[0], "form");
    EXPECT_EQ(4u, OruJson_ObjectCount(form));
    EXPECT_EQ("a&b c", Field(records[0], "form", "client_id"));
    EXPECT_EQ("openid profile", Field(records[0], "form", "scope"));
    EXPECT_EQ("none", Field(records[0], "form", "auth_type"));
    EXPECT_EQ("select_account", Field(records[0], "form", "prompt"));
    EXPECT_STREQ("application/x-www-form-urlencoded",
                 OruJson_ObjectGetString(records[0], "content_type"));
    for (OruJsonValue* r : records)
        OruJson_Free(r);

    /* The token request encodes the device code and client id the same way. */
    ASSERT_EQ(1, OruOAuthClient_SendTokenRequest(client.get()));
    records = Records("/auth/token");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("dc&x=1", Field(records[0], "form", "device_code"));
    EXPECT_EQ("a&b c", Field(records[0], "form", "client_id"));
    EXPECT_EQ("urn:ietf:params:oauth:grant-type:device_code",
              Field(records[0], "form", "grant_type"));
    EXPECT_EQ(400, OruJson_ObjectGetNumber(records[0], "status")); /* pending */
    for (OruJsonValue* r : records)
        OruJson_Free(r);
}

/* Missing configuration fails without a request. */
TEST_F(OAuthClientTest, MissingConfigurationSendsNothing)
{
    Client client(OruOAuthClient_New());
    ASSERT_TRUE(client);
    EXPECT_EQ(-1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    EXPECT_EQ(-1, OruOAuthClient_SendTokenRequest(client.get()));
    EXPECT_EQ(-1, OruOAuthClient_Logout(client.get()));
    EXPECT_EQ(nullptr, OruOAuthClient_GetTokenEndpoint(client.get()));
    EXPECT_FALSE(OruOAuthClient_RegisterCallback(client.get(), "OnSomethingElse",
                                                 OruCallback_Proc(OnSuccess), &flag_));
    EXPECT_EQ(0u, CountRecords(""));
}

/* The identity service is reached over https only. */
TEST_F(OAuthClientTest, PlainHttpRefused)
{
    Client client = NewClient();
    (void)OruOAuthClient_SetBaseUrl(client.get(),
                                    ("http://127.0.0.1:" + std::to_string(port_)).c_str());
    EXPECT_EQ(-1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    EXPECT_EQ(-1, OruOAuthClient_SendOpenIdConfigRequest(client.get()));
    EXPECT_EQ(0u, CountRecords(""));
}

/* The discovery document is fetched once and gives the endpoints. */
TEST_F(OAuthClientTest, DiscoveryOnce)
{
    Client client = NewClient();
    EXPECT_EQ(Base() + "/auth/token",
              quor::test::Text(OruOAuthClient_GetTokenEndpoint(client.get())));
    EXPECT_EQ(Base() + "/userinfo",
              quor::test::Text(OruOAuthClient_GetUserInfoEndpoint(client.get())));
    EXPECT_EQ(Base() + "/auth/authorize",
              quor::test::Text(OruOAuthClient_GetAuthorizationEndpoint(client.get())));
    EXPECT_EQ(1u, CountRecords("/openid/.well-known/openid-configuration"));
}

/* With "interval": 1 the thread goes on through pending and slow_down,
 * calls back once on success and sets the finish event. */
TEST_F(OAuthClientTest, ThreadPendingSlowDownSuccess)
{
    Command("interval 1");
    Client client = NewClient();
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    ASSERT_EQ(1, OruOAuthClient_StartTokenRequestThread(client.get()));
    ASSERT_TRUE(WaitForRecords("/auth/token", 2));
    Command("mode slow_down");
    const size_t before = CountRecords("/auth/token");
    ASSERT_TRUE(WaitForRecords("/auth/token", before + 1));
    EXPECT_FALSE(oru_event_is_set(OruOAuthClient_GetFinishEventHandle(client.get())));
    Command("approve");
    ASSERT_TRUE(Finished(client.get()));
    EXPECT_EQ(1, flag_.calls.load());
    EXPECT_EQ(1, OruOAuthClient_StartTokenRequestThread(client.get())); /* handle still there */
    EXPECT_EQ(1, OruOAuthClient_StopTokenRequestThread(client.get()));

    /* The token is a JWT of the provider's key. */
    const std::string token = Take(OruOAuthClient_GetAccessToken(client.get(), TRUE));
    OruJwt* jwt = OruJwt_New();
    ASSERT_EQ(1, OruJwt_Load(jwt, token.c_str()));
    EXPECT_TRUE(OruJwt_IsValid(jwt, folder_->Path("signing_pub.pem").c_str()));
    OruJwt_Free(jwt);
}

/* expired_token ends the thread without callback, with the log line and the
 * finish event. */
TEST_F(OAuthClientTest, ThreadExpiredTokenEnds)
{
    Command("interval 1");
    Command("mode expired_token");
    Client client = NewClient();
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    OruLogCapture log;
    ASSERT_EQ(1, OruOAuthClient_StartTokenRequestThread(client.get()));
    ASSERT_TRUE(Finished(client.get()));
    EXPECT_EQ(0, flag_.calls.load());
    EXPECT_EQ(1u, CountRecords("/auth/token"));
    bool logged = false;
    for (const std::string& line : log.Texts())
        logged |= line == "IsAuthorizationPending error received: expired_token";
    EXPECT_TRUE(logged);
    EXPECT_EQ(1, OruOAuthClient_StopTokenRequestThread(client.get()));
}

/* The first request goes out at once (well inside a 30 s interval); stop
 * during the wait ends the thread at once with no further request. */
TEST_F(OAuthClientTest, StopDuringWait)
{
    Command("interval 30");
    Client client = NewClient();
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    ASSERT_EQ(1, OruOAuthClient_StartTokenRequestThread(client.get()));
    ASSERT_TRUE(WaitForRecords("/auth/token", 1));
    EXPECT_EQ(1, OruOAuthClient_StopTokenRequestThread(client.get()));
    EXPECT_TRUE(Finished(client.get(), 0));
    EXPECT_EQ(0, flag_.calls.load());
    EXPECT_EQ(1u, CountRecords("/auth/token"));
}

/* A 500 from the token endpoint fails and keeps the previous (pending)
 * reply. */
TEST_F(OAuthClientTest, ServerErrorKeepsPreviousReply)
{
    Client client = NewClient();
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    EXPECT_TRUE(OruOAuthClient_IsAuthorizationPending(client.get())); /* nothing asked */
    ASSERT_EQ(1, OruOAuthClient_SendTokenRequest(client.get()));
    EXPECT_TRUE(OruOAuthClient_IsAuthorizationPending(client.get()));
    Command("status /auth/token 500");
    EXPECT_EQ(-1, OruOAuthClient_SendTokenRequest(client.get()));
    EXPECT_TRUE(OruOAuthClient_IsAuthorizationPending(client.get()));
    Command("status /auth/token 0");
    Command("approve");
    ASSERT_EQ(1, OruOAuthClient_SendTokenRequest(client.get()));
    EXPECT_FALSE(OruOAuthClient_IsAuthorizationPending(client.get()));
    EXPECT_NE("<NULL>", Take(OruOAuthClient_GetAccessToken(client.get(), TRUE)));
}

/* A token reply with neither token nor error is logged with its secrets
 * masked; it ends the wait for a token (no longer pending). */
TEST_F(OAuthClientTest, UnknownResponseMasked)
{
    Client client = NewClient();
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    Command(R"(token_body {"device_code": "secret-dc", "id_token": "secret-id", "note": 1})");
    wLog* logger = WLog_Get("OruOAuth");
    WLog_SetLogLevel(logger, WLOG_DEBUG);
    OruLogCapture log;
    ASSERT_EQ(1, OruOAuthClient_SendTokenRequest(client.get()));
    WLog_SetLogLevel(logger, WLOG_LEVEL_INHERIT);
    EXPECT_FALSE(OruOAuthClient_IsAuthorizationPending(client.get()));
    bool found = false;
    for (const std::string& line : log.Texts())
    {
        EXPECT_EQ(std::string::npos, line.find("secret-")) << line;
        found |= line == "HTTP request on token endpoint returned an unknown response: "
                         R"({"device_code":"***","id_token":"***","note":1})";
    }
    EXPECT_TRUE(found);
}

/* Token lifetimes: iat 1000 and exp 4600 give 3600 s; no usable claims
 * give the reply's expires_in, or none; a text that is no JWT still becomes
 * the token. */
TEST(OAuthJwt, LifetimeTable)
{
    const struct
    {
        std::string text;
        double expiresIn;
        int load;
        int64_t ms;
    } cases[] = {
        {Token(R"({"iat":1000,"exp":4600})"), 0, 1, 3600000},
        {Token(R"({"iat":1000,"exp":4600})"), 60, 1, 3600000},
        {Token(R"({"iat":1000})"), 0, 1, -1},
        {Token(R"({"iat":1000})"), 120, 1, 120000},
        {Token(R"({"iat":4600,"exp":1000})"), 0, 1, -1},
        {Token(R"({"iat":0,"exp":1000})"), 0, 1, -1},
        {Token(R"({"iat":"1000","exp":"4600"})"), 0, 1, -1},
        {"opaque", 3600, -1, 3600000},
        {"opaque", 0, -1, -1},
    };
    for (const auto& c : cases)
    {
        OruOAuthJwt* record = OruOAuthJwt_New();
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(c.load, OruOAuthJwt_Load(record, c.text.c_str(), c.expiresIn)) << c.text;
        EXPECT_EQ(c.ms, OruOAuthJwt_GetLifetimeMs(record)) << c.text;
        EXPECT_STREQ(c.text.c_str(), OruOAuthJwt_GetRaw(record));
        EXPECT_TRUE(OruOAuthJwt_IsValid(record));
        EXPECT_FALSE(OruOAuthJwt_IsExpired(record));
        OruOAuthJwt_Free(record);
    }
    EXPECT_FALSE(OruOAuthJwt_IsValid(nullptr));
    EXPECT_FALSE(OruOAuthJwt_IsExpired(nullptr));
    EXPECT_EQ(nullptr, OruOAuthJwt_GetRaw(nullptr));
    EXPECT_EQ(-1, OruOAuthJwt_Load(nullptr, "x", 0));
}

/* An expired device token makes the interactive access token post the
 * device-code grant again. */
TEST_F(OAuthClientTest, ExpiredTokenAsksAgain)
{
    Client client = NewClient();
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    Command("approve");
    const std::string shortLived = Token(R"({"iat":1000,"exp":1000.02})");
    ASSERT_EQ(1, OruOAuthClient_SetAccessToken(client.get(), shortLived.c_str(), 0));
    EXPECT_EQ(0u, CountRecords("/auth/token"));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const std::string fresh = Take(OruOAuthClient_GetAccessToken(client.get(), TRUE));
    EXPECT_NE(shortLived, fresh);
    EXPECT_EQ(1u, CountRecords("/auth/token"));
    /* The fresh one is valid: no further request. */
    EXPECT_EQ(fresh, Take(OruOAuthClient_GetAccessToken(client.get(), TRUE)));
    EXPECT_EQ(1u, CountRecords("/auth/token"));
}

/* The user name is asked once, with the bearer token. */
TEST_F(OAuthClientTest, UsernameAskedOnce)
{
    Client client = NewClient();
    ASSERT_EQ(1, OruOAuthClient_SendAuthorizationRequest(client.get()));
    Command("approve");
    EXPECT_EQ("alice", Take(OruOAuthClient_GetUsername(client.get(), TRUE)));
    const std::string token = Take(OruOAuthClient_GetAccessToken(client.get(), TRUE));
    ASSERT_EQ(1, OruOAuthClient_SetAccessToken(client.get(), nullptr, 0));
    EXPECT_EQ("alice", Take(OruOAuthClient_GetUsername(client.get(), TRUE)));
    auto records = Records("/userinfo");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Bearer " + token, OruJson_ObjectGetString(records[0], "authorization"));
    for (OruJsonValue* r : records)
        OruJson_Free(r);
}

/* A failed logout keeps the device code; a good one sends it encoded and
 * clears it. The logout URL carries the encoded client id. */
TEST_F(OAuthClientTest, Logout)
{
    Client client = NewClient("a&b c");
    ASSERT_NE(nullptr, OruOAuthClient_SetDeviceCode(client.get(), "code&x=1"));
    Command("status /auth/device-logout 500");
    EXPECT_EQ(-1, OruOAuthClient_Logout(client.get()));
    EXPECT_STREQ("code&x=1", OruOAuthClient_GetDeviceCode(client.get()));
    Command("status /auth/device-logout 0");
    EXPECT_EQ(1, OruOAuthClient_Logout(client.get()));
    EXPECT_EQ(nullptr, OruOAuthClient_GetDeviceCode(client.get()));
    auto records = Records("/auth/device-logout");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("code&x=1", Field(records[1], "query", "code"));
    EXPECT_EQ(1u, OruJson_ObjectCount(OruJson_ObjectGet(records[1], "query")));
    EXPECT_STREQ("POST", OruJson_ObjectGetString(records[1], "method"));
    for (OruJsonValue* r : records)
        OruJson_Free(r);

    char url[256];
    ASSERT_EQ(1, OruOAuthClient_GetLogoutUrl(client.get(), url, sizeof(url)));
    EXPECT_EQ(Base() + "/auth/fclogout?iss=a%26b%20c", std::string(url));
    char small[8];
    ASSERT_EQ(1, OruOAuthClient_GetLogoutUrl(client.get(), small, sizeof(small)));
    EXPECT_EQ("https:/", std::string(small));
}

/* ParseJson replaces the slots, and refuses text that is no object. */
TEST(OAuthClient, ParseJson)
{
    OruJsonValue* value = OruJson_NewObject();
    OruJsonValue* object = value;
    EXPECT_EQ(-1, OruOAuthClient_ParseJson(nullptr, "[1]", &value, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(ORU_JSON_ARRAY, OruJson_Type(value));
    EXPECT_EQ(-1, OruOAuthClient_ParseJson(nullptr, "{", &value, &object));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(1, OruOAuthClient_ParseJson(nullptr, "{\"a\": 1 /* c */}", &value, &object));
    EXPECT_EQ(value, object);
    EXPECT_EQ(-1, OruOAuthClient_ParseJson(nullptr, "{}", nullptr, &object));
    OruJson_Free(value);
}
