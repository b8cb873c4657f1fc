/*
 * Tests of the JSON web tokens: PyJWT (tests/peers/jwt_peer.py) verifies the
 * tokens we sign and we verify the ones it signs, long tokens, the load
 * failures, the claim getters and the refusal of keys that are not RSA.
 */
#include "utils/jwt.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "utils/base64.h"
#include "utils/cert_test_support.h"

namespace
{

using quor::base64::Alphabet;

std::string Peer(const std::string& arguments, int* status = nullptr)
{
    std::string output;
    const int result = OruTestRun(
        std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/jwt_peer.py " + arguments, &output);
    if (status)
        *status = result;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::string B64(const std::string& text)
{
    return quor::base64::encode({reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                Alphabet::UrlSafe);
}

/* An RSA key pair in a temporary folder. */
class JwtKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Ok());
        ASSERT_TRUE(OruTestMakeRsaKey(Key()));
        ASSERT_EQ(0, OruTestRun("openssl pkey -in " + OruTestQuote(Key()) + " -pubout -out " +
                                OruTestQuote(Pub())));
    }
    std::string Key() const { return folder_.Path("key.pem"); }
    std::string Pub() const { return folder_.Path("pub.pem"); }

    /* A token signed by us with the header and payload texts. */
    std::string Sign(const char* header, const char* payload)
    {
        OruJsonValue* h = OruJson_Parse(header, strlen(header), 0);
        OruJsonValue* p = OruJson_Parse(payload, strlen(payload), 0);
        OruJwt* token = OruJwt_New();
        EXPECT_EQ(1, OruJwt_SetHeader(token, h));
        EXPECT_EQ(1, OruJwt_SetPayload(token, p));
        OruJson_Free(h);
        OruJson_Free(p);
        std::string raw;
        if (OruJwt_SignJwt(token, Key().c_str()) == 1)
            raw = OruJwt_GetRaw(token);
        OruJwt_Free(token);
        return raw;
    }

    OruTestFolder folder_;
};

} // namespace

/* PyJWT accepts a token we signed and reads its claims. */
TEST_F(JwtKeys, PyJwtVerifiesOurs)
{
    const std::string raw =
        Sign(R"({"alg":"RS256","typ":"JWT","kid":"k1"})", R"({"sub":"me","iat":1000,"exp":4600})");
    ASSERT_FALSE(raw.empty());
    int status = -1;
    const std::string payload = Peer("verify " + OruTestQuote(Pub()) + " " + raw, &status);
    EXPECT_EQ(0, status) << payload;
    EXPECT_EQ(R"({"exp": 4600, "iat": 1000, "sub": "me"})", payload);

    OruJwt* token = OruJwt_New();
    ASSERT_EQ(1, OruJwt_Load(token, raw.c_str()));
    EXPECT_TRUE(OruJwt_IsValid(token, Pub().c_str()));
    OruJwt_Free(token);
}

/* A token PyJWT signed loads, verifies and gives its claims. */
TEST_F(JwtKeys, WeVerifyPyJwts)
{
    int status = -1;
    const std::string raw = Peer("sign " + OruTestQuote(Key()) + " " +
                                     OruTestQuote(R"({"iat":1000,"exp":4600,"user":{"name":"a"}})"),
                                 &status);
    ASSERT_EQ(0, status) << raw;
    OruJwt* token = OruJwt_New();
    ASSERT_EQ(1, OruJwt_Load(token, raw.c_str()));
    EXPECT_STREQ(raw.c_str(), OruJwt_GetRaw(token));
    EXPECT_TRUE(OruJwt_IsValid(token, Pub().c_str()));
    EXPECT_EQ(4600, OruJwt_GetPayloadDoubleValue(token, "exp"));
    EXPECT_STREQ("a", OruJwt_GetPayloadStringValue(token, "user.name"));

    /* Another payload under the same signature does not verify. */
    const size_t first = raw.find('.');
    const size_t last = raw.rfind('.');
    const std::string tampered =
        raw.substr(0, first + 1) + B64(R"({"iat":1000,"exp":9999})") + raw.substr(last);
    ASSERT_EQ(1, OruJwt_Load(token, tampered.c_str()));
    EXPECT_FALSE(OruJwt_IsValid(token, Pub().c_str()));
    OruJwt_Free(token);
}

/* A token whose signing input passes 1023 characters still verifies, both
 * ways (a 1024-byte buffer would have cut it). */
TEST_F(JwtKeys, LongTokenVerifies)
{
    const std::string big(900, 'x');
    const std::string payload = R"({"pad":")" + big + R"(","exp":4600})";
    int status = -1;
    const std::string theirs =
        Peer("sign " + OruTestQuote(Key()) + " " + OruTestQuote(payload), &status);
    ASSERT_EQ(0, status);
    ASSERT_GT(theirs.rfind('.'), 1023u);
    OruJwt* token = OruJwt_New();
    ASSERT_EQ(1, OruJwt_Load(token, theirs.c_str()));
    EXPECT_TRUE(OruJwt_IsValid(token, Pub().c_str()));
    OruJwt_Free(token);

    /* Ours: each encoded part within its 1023 characters, the two together
     * past them. */
    const std::string fits = R"({"pad":")" + std::string(740, 'x') + R"(","exp":4600})";
    const std::string ours = Sign(R"({"alg":"RS256","typ":"JWT"})", fits.c_str());
    ASSERT_GT(ours.rfind('.'), 1023u);
    Peer("verify " + OruTestQuote(Pub()) + " " + ours, &status);
    EXPECT_EQ(0, status);
}

/* Signing refuses a header whose encoded text needs more than 1023
 * characters, and leaves raw as it was. */
TEST_F(JwtKeys, OversizedHeaderDoesNotSign)
{
    const std::string header = R"({"alg":"RS256","x":")" + std::string(800, 'y') + R"("})";
    OruJsonValue* h = OruJson_Parse(header.data(), header.size(), 0);
    OruJsonValue* p = OruJson_NewObject();
    OruJwt* token = OruJwt_New();
    ASSERT_EQ(1, OruJwt_SetHeader(token, h));
    ASSERT_EQ(1, OruJwt_SetPayload(token, p));
    EXPECT_EQ(-1, OruJwt_SignJwt(token, Key().c_str()));
    EXPECT_EQ(nullptr, OruJwt_GetRaw(token));
    OruJson_Free(h);
    OruJson_Free(p);
    OruJwt_Free(token);
}

/* An EC key neither signs nor verifies: the scheme is RS256 only. */
TEST_F(JwtKeys, NonRsaKeysRefused)
{
    ASSERT_TRUE(OruTestMakeEcKey(folder_.Path("ec.pem")));
    ASSERT_EQ(0, OruTestRun("openssl pkey -in " + OruTestQuote(folder_.Path("ec.pem")) +
                            " -pubout -out " + OruTestQuote(folder_.Path("ecpub.pem"))));
    OruJsonValue* o = OruJson_NewObject();
    OruJwt* token = OruJwt_New();
    ASSERT_EQ(1, OruJwt_SetHeader(token, o));
    ASSERT_EQ(1, OruJwt_SetPayload(token, o));
    EXPECT_EQ(-1, OruJwt_SignJwt(token, folder_.Path("ec.pem").c_str()));
    ASSERT_EQ(1, OruJwt_SignJwt(token, Key().c_str()));
    EXPECT_FALSE(OruJwt_IsValid(token, folder_.Path("ecpub.pem").c_str()));
    EXPECT_TRUE(OruJwt_IsValid(token, Pub().c_str()));
    OruJson_Free(o);
    OruJwt_Free(token);
}

/* A "none" token and an HMAC token never verify with an RSA key. */
TEST_F(JwtKeys, NoneAndHmacRefused)
{
    const std::string body = B64(R"({"sub":"me"})");
    const std::string none = B64(R"({"alg":"none"})") + "." + body + ".";
    const std::string hmac = B64(R"({"alg":"HS256"})") + "." + body + "." + B64("0123456789abcdef");
    OruJwt* token = OruJwt_New();
    EXPECT_EQ(-1, OruJwt_Load(token, none.c_str()));
    EXPECT_FALSE(OruJwt_IsValid(token, Pub().c_str()));
    EXPECT_EQ(1, OruJwt_Load(token, hmac.c_str()));
    EXPECT_FALSE(OruJwt_IsValid(token, Pub().c_str()));
    OruJwt_Free(token);
}

/* Texts that do not load fail with -1 and keep the raw text. */
TEST(Jwt, LoadFailures)
{
    const std::string h = B64(R"({"alg":"RS256"})");
    const std::string p = B64(R"({"exp":1})");
    const std::string s = B64("sig");
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"two pieces", h + "." + p},
        {"two pieces and a trailing dot", h + "." + p + "."},
        {"four pieces", h + "." + p + "." + s + "." + s},
        {"empty signature", h + "." + p + ".."},
        {"empty header", "." + p + "." + s},
        {"header not base64url", "a+b." + p + "." + s},
        {"signature not base64url", h + "." + p + ".s/g"},
        {"header an array", B64("[1]") + "." + p + "." + s},
        {"payload a string", h + "." + B64(R"("x")") + "." + s},
        {"payload not JSON", h + "." + B64("{") + "." + s},
    };
    OruJwt* token = OruJwt_New();
    for (const auto& c : cases)
    {
        EXPECT_EQ(-1, OruJwt_Load(token, c.text.c_str())) << c.what;
        EXPECT_STREQ(c.text.c_str(), OruJwt_GetRaw(token)) << c.what;
        EXPECT_FALSE(OruJwt_HasPayloadDoubleValue(token, "exp")) << c.what;
    }
    EXPECT_EQ(1, OruJwt_Load(token, (h + "." + p + "." + s).c_str()));
    EXPECT_EQ(-1, OruJwt_Load(token, nullptr));
    EXPECT_EQ(-1, OruJwt_Load(nullptr, "a.b.c"));
    OruJwt_Free(token);
}

/* The claim getters on numbers, texts, missing claims and a NULL token. */
TEST(Jwt, ClaimGetters)
{
    const std::string text = B64(R"({"alg":"RS256"})") + "." +
                             B64(R"({"exp":4600,"name":"x","nul":"a\u0000b","o":{"n":2.5}})") +
                             "." + B64("s");
    OruJwt* token = OruJwt_New();
    ASSERT_EQ(1, OruJwt_Load(token, text.c_str()));
    const struct
    {
        const char* name;
        double number;
        bool hasNumber;
        bool hasString;
    } cases[] = {
        {"exp", 4600, true, false},   {"name", 0, false, true}, {"o.n", 2.5, true, false},
        {"missing", 0, false, false}, {"o", 0, false, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.number, OruJwt_GetPayloadDoubleValue(token, c.name)) << c.name;
        EXPECT_EQ(c.hasNumber, !!OruJwt_HasPayloadDoubleValue(token, c.name)) << c.name;
        EXPECT_EQ(c.hasString, !!OruJwt_HasPayloadStringValue(token, c.name)) << c.name;
    }
    EXPECT_STREQ("x", OruJwt_GetPayloadStringValue(token, "name"));
    EXPECT_EQ(nullptr, OruJwt_GetPayloadStringValue(token, "exp"));
    /* The length counts an escaped NUL and what follows it. */
    EXPECT_EQ(1u, OruJwt_GetPayloadStringLength(token, "name"));
    EXPECT_EQ(3u, OruJwt_GetPayloadStringLength(token, "nul"));
    EXPECT_EQ(0u, OruJwt_GetPayloadStringLength(token, "exp"));
    EXPECT_EQ(0u, OruJwt_GetPayloadStringLength(nullptr, "name"));
    EXPECT_EQ(-1, OruJwt_GetPayloadDoubleValue(nullptr, "exp"));
    EXPECT_FALSE(OruJwt_HasPayloadDoubleValue(nullptr, "exp"));
    EXPECT_FALSE(OruJwt_HasPayloadStringValue(nullptr, "exp"));
    EXPECT_EQ(nullptr, OruJwt_GetRaw(nullptr));
    EXPECT_EQ(-1, OruJwt_SetHeader(nullptr, nullptr));
    EXPECT_FALSE(OruJwt_IsValid(nullptr, "x"));
    OruJwt_Free(token);
    OruJwt_Free(nullptr);
}
