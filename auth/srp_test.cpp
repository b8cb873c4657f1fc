/*
 * Tests of the SRP client and server: whole exchanges of both variants, the
 * server's error codes, the MAC checks, number encodings on the wire, and
 * malformed messages. The independent peer's checks are in
 * srp_peer_test.cpp.
 */
#include "auth/srp.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <mbedtls/dhm.h>

#include "auth/auth_test_support.h"
#include "auth/srp_math.h"
#include "auth/srp_wire.h"
#include "utils/log_capture_test.h"

namespace srp_test
{

namespace
{

struct Step
{
    int result = 0;
    Bytes out;
};

Step RunClient(OruSrpClient* client, const Bytes& in)
{
    Step step;
    uint8_t* out = nullptr;
    size_t length = 0;
    step.result = OruSrpClient_Authenticate(client, in.empty() ? nullptr : in.data(), in.size(),
                                            &out, &length);
    if (out)
        step.out.assign(out, out + length);
    free(out);
    return step;
}

Step RunServer(OruSrpServer* server, const Bytes& in)
{
    Step step;
    uint8_t* out = nullptr;
    size_t length = 0;
    step.result = OruSrpServer_Authenticate(server, in.empty() ? nullptr : in.data(), in.size(),
                                            &out, &length);
    if (out)
        step.out.assign(out, out + length);
    free(out);
    return step;
}

/* A client and a server of one variant, freed at the end of the test. */
struct Pair
{
    OruSrpClient* client = OruSrpClient_New();
    OruSrpServer* server = OruSrpServer_New();

    Pair(bool extended, const char* clientPassword, const char* serverPassword,
         const char* user = "quor")
    {
        EXPECT_EQ(1, OruSrpClient_Init(client, extended, user, clientPassword));
        EXPECT_EQ(1, OruSrpServer_Init(server, extended));
        if (serverPassword)
        {
            EXPECT_EQ(1, OruSrpServer_SetCredentials(server, nullptr, serverPassword));
        }
    }
    ~Pair()
    {
        OruSrpClient_Free(client);
        OruSrpServer_Free(server);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

/* The four messages and the results of a whole exchange. */
struct Exchange
{
    Step m1, m2, m3, m4, done;
};

Exchange RunExchange(Pair& pair)
{
    Exchange e;
    e.m1 = RunClient(pair.client, {});
    e.m2 = RunServer(pair.server, e.m1.out);
    e.m3 = RunClient(pair.client, e.m2.out);
    e.m4 = RunServer(pair.server, e.m3.out);
    if (e.m4.result == 0)
        e.done = RunClient(pair.client, e.m4.out);
    return e;
}

/* The u16 length of the Buffer or String starting at offset. */
uint16_t FieldLength(const Bytes& message, size_t offset)
{
    return static_cast<uint16_t>(message[offset] | (message[offset + 1] << 8));
}

/* An extended message 1 with the given N length, parameter and A. */
Bytes ExtendedHello(uint16_t nLength, uint16_t parameter, const Bytes& A,
                    const std::string& user = "quor")
{
    Bytes m = {0x53, 0x52, 0x50, 0x00, 1, 6, 0, 0};
    m.push_back(static_cast<uint8_t>(nLength));
    m.push_back(static_cast<uint8_t>(nLength >> 8));
    m.push_back(static_cast<uint8_t>(parameter));
    m.push_back(static_cast<uint8_t>(parameter >> 8));
    m.insert(m.end(), 4, 0);
    m.push_back(static_cast<uint8_t>(user.size()));
    m.push_back(0);
    m.insert(m.end(), user.begin(), user.end());
    m.push_back(0);
    m.push_back(static_cast<uint8_t>(A.size()));
    m.push_back(static_cast<uint8_t>(A.size() >> 8));
    m.insert(m.end(), A.begin(), A.end());
    return m;
}

bool Logged(const OruLogCapture& log, const std::string& text)
{
    const auto lines = log.Texts();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line)
                       { return line.find(text) != std::string::npos; });
}

} // namespace

// Both variants complete with the right password: three messages with more
// to follow, then 0 on the server's fourth message and on the client's check.
TEST(Srp, ExchangeSucceedsInBothVariants)
{
    for (bool extended : {true, false})
    {
        Pair pair(extended, "secret", "secret");
        const Exchange e = RunExchange(pair);
        EXPECT_EQ(1, e.m1.result) << extended;
        EXPECT_EQ(1, e.m2.result) << extended;
        EXPECT_EQ(1, e.m3.result) << extended;
        EXPECT_EQ(0, e.m4.result) << extended;
        EXPECT_EQ(0, e.done.result) << extended;
        EXPECT_TRUE(e.done.out.empty());
    }
}

// A wrong password makes the server's second step fail with nothing
// produced: -1010 in the legacy variant; in the extended one the MAC, keyed
// with a K that the password changes, is checked first and fails (-1).
TEST(Srp, WrongPasswordIsRefusedByTheServer)
{
    struct Case
    {
        bool extended;
        int result;
    };
    const Case cases[] = {{true, -1}, {false, ORU_SRP_ERROR_PROOF}};
    for (const Case& c : cases)
    {
        Pair pair(c.extended, "wrong", "secret");
        const Exchange e = RunExchange(pair);
        EXPECT_EQ(c.result, e.m4.result) << c.extended;
        EXPECT_TRUE(e.m4.out.empty());
    }
}

// The extended messages carry the header, the parameters and the MAC flag
// that the wire description gives; legacy messages have no header.
TEST(Srp, MessageLayouts)
{
    Pair extended(true, "secret", "secret");
    const Exchange e = RunExchange(extended);
    const Bytes signature = {0x53, 0x52, 0x50, 0x00};
    const Bytes* messages[] = {&e.m1.out, &e.m2.out, &e.m3.out, &e.m4.out};
    for (int i = 0; i < 4; i++)
    {
        const Bytes& m = *messages[i];
        ASSERT_GE(m.size(), 8u);
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), m.begin())) << i;
        EXPECT_EQ(i + 1, m[4]);
        EXPECT_EQ(6, m[5]);
        EXPECT_EQ(i >= 2 ? 1 : 0, FieldLength(m, 6)) << i;
    }
    EXPECT_EQ(256, FieldLength(e.m1.out, 8));
    EXPECT_EQ(18, FieldLength(e.m1.out, 10));
    EXPECT_EQ(8u + 2 + 32 + 32, e.m3.out.size());
    EXPECT_EQ(8u + 2 + 32 + 32, e.m4.out.size());

    Pair legacy(false, "secret", "secret");
    const Exchange l = RunExchange(legacy);
    EXPECT_EQ(4, FieldLength(l.m1.out, 0));
    EXPECT_EQ(2u + 32, l.m3.out.size());
    EXPECT_EQ(2u + 32, l.m4.out.size());
}

// A client whose first step is given data fails with -1 and sends nothing.
TEST(Srp, ClientFirstStepWithDataFails)
{
    Pair pair(true, "secret", "secret");
    const Step step = RunClient(pair.client, {1, 2, 3});
    EXPECT_EQ(-1, step.result);
    EXPECT_TRUE(step.out.empty());
}

// The client refuses to start without a user name or a password.
TEST(Srp, ClientInitNeedsUserAndPassword)
{
    OruSrpClient* client = OruSrpClient_New();
    EXPECT_EQ(-1, OruSrpClient_Init(client, TRUE, nullptr, "secret"));
    EXPECT_EQ(-1, OruSrpClient_Init(client, TRUE, "quor", nullptr));
    EXPECT_EQ(-1, OruSrpClient_Authenticate(client, nullptr, 0, nullptr, nullptr));
    OruSrpClient_Free(client);
}

// SetCredentials refuses a missing or empty password, accepts one password
// per round and keeps the first when called again.
TEST(Srp, ServerCredentialsAreTakenOnce)
{
    OruSrpServer* server = OruSrpServer_New();
    EXPECT_EQ(-1, OruSrpServer_SetCredentials(server, "quor", nullptr));
    EXPECT_EQ(-1, OruSrpServer_SetCredentials(server, "quor", ""));
    OruSrpServer_Free(server);

    Pair pair(true, "first", "first");
    EXPECT_EQ(-1, OruSrpServer_SetCredentials(pair.server, nullptr, "second"));
    const Exchange e = RunExchange(pair);
    EXPECT_EQ(0, e.done.result);
}

// A server with no password refuses at once.
TEST(Srp, ServerWithoutPasswordRefuses)
{
    Pair pair(true, "secret", nullptr);
    const Step hello = RunClient(pair.client, {});
    EXPECT_EQ(-1, RunServer(pair.server, hello.out).result);
}

// The extended server refuses parameter 17 and a 128-byte N, and answers a
// 512-byte N from the 4096-bit group (g = 5).
TEST(Srp, ExtendedServerGroupChoice)
{
    OruSrpGroup group4096;
    ASSERT_TRUE(OruSrp_LoadGroup(ORU_SRP_GROUP_4096, &group4096));
    EXPECT_EQ(Bytes{5}, group4096.gBytes);
    const Bytes A(200, 0x42);
    struct Case
    {
        uint16_t nLength;
        uint16_t parameter;
        int result;
    };
    const Case cases[] = {{256, 17, -1}, {128, 18, -1}, {300, 18, -1}, {512, 18, 1}};
    for (const Case& c : cases)
    {
        OruSrpServer* server = OruSrpServer_New();
        OruSrpServer_Init(server, TRUE);
        EXPECT_EQ(OruSrpServer_SetCredentials(server, nullptr, "secret"), 1);
        const Step step = RunServer(server, ExtendedHello(c.nLength, c.parameter, A));
        EXPECT_EQ(c.result, step.result) << c.nLength << " " << c.parameter;
        if (c.result == 1)
        {
            EXPECT_EQ(512, FieldLength(step.out, 8));
            const size_t saltLength = FieldLength(step.out, 16);
            EXPECT_LE(FieldLength(step.out, 18 + saltLength), 512);
        }
        OruSrpServer_Free(server);
    }
}

// Message 3 with a zero MAC fails with "SRP MAC is zero!" even though M is
// right; one changed MAC byte fails with one mismatch warning, neither MAC
// dumped.
TEST(Srp, MessageThreeMacChecks)
{
    struct Case
    {
        bool zero;
        const char* warning;
    };
    const Case cases[] = {{true, "SRP MAC is zero!"},
                          {false, "SRP MAC mismatch: the peer's proof does not match"}};
    for (const Case& c : cases)
    {
        Pair pair(true, "secret", "secret");
        const Step m1 = RunClient(pair.client, {});
        const Step m2 = RunServer(pair.server, m1.out);
        Step m3 = RunClient(pair.client, m2.out);
        if (c.zero)
            std::fill(m3.out.end() - 32, m3.out.end(), 0);
        else
            m3.out.back() ^= 0x01;
        OruLogCapture log;
        EXPECT_EQ(-1, RunServer(pair.server, m3.out).result);
        EXPECT_TRUE(Logged(log, c.warning)) << c.warning;
        EXPECT_FALSE(Logged(log, "MAC:"));
    }
}

// Message 4 with a changed MAC is refused by the client.
TEST(Srp, MessageFourMacChecked)
{
    Pair again(true, "secret", "secret");
    const Step m1 = RunClient(again.client, {});
    const Step m2 = RunServer(again.server, m1.out);
    const Step m3 = RunClient(again.client, m2.out);
    Step m4 = RunServer(again.server, m3.out);
    m4.out[m4.out.size() - 5] ^= 0x80;
    EXPECT_EQ(-1, RunClient(again.client, m4.out).result);
}

// A salt whose first random byte is 0 travels as 15 bytes, and both sides
// still agree.
TEST(Srp, SaltWithLeadingZeroTravelsShort)
{
    ScriptedRandom random;
    Bytes salt(16, 0x33);
    salt[0] = 0;
    random.Push(salt);
    for (bool extended : {true, false})
    {
        random.Push(salt);
        Pair pair(extended, "secret", "secret");
        const Exchange e = RunExchange(pair);
        const size_t saltOffset = extended ? 16 : 0;
        EXPECT_EQ(15, FieldLength(e.m2.out, saltOffset)) << extended;
        EXPECT_EQ(0, e.done.result) << extended;
    }
}

// The legacy server sends B unreduced (longer than N) and the legacy client
// accepts it.
TEST(Srp, LegacyBIsNotReduced)
{
    Pair pair(false, "secret", "secret");
    const Exchange e = RunExchange(pair);
    const size_t saltLength = FieldLength(e.m2.out, 0);
    EXPECT_GT(FieldLength(e.m2.out, 2 + saltLength), 256);
    EXPECT_EQ(0, e.done.result);
}

// An extended message 1 whose A is longer than N fails the server's first
// step with -1: u cannot be formed.
TEST(Srp, ExtendedALongerThanNFails)
{
    OruSrpServer* server = OruSrpServer_New();
    OruSrpServer_Init(server, TRUE);
    EXPECT_EQ(OruSrpServer_SetCredentials(server, nullptr, "secret"), 1);
    EXPECT_EQ(-1, RunServer(server, ExtendedHello(256, 18, Bytes(257, 0x01))).result);
    OruSrpServer_Free(server);
}

// A correct legacy message 4 cut to a 31-byte H_AMK fails the client.
TEST(Srp, ShortServerProofFails)
{
    Pair pair(false, "secret", "secret");
    const Step m1 = RunClient(pair.client, {});
    const Step m2 = RunServer(pair.server, m1.out);
    const Step m3 = RunClient(pair.client, m2.out);
    const Step m4 = RunServer(pair.server, m3.out);
    ASSERT_EQ(34u, m4.out.size());
    Bytes shortened = {31, 0};
    shortened.insert(shortened.end(), m4.out.begin() + 2, m4.out.end() - 1);
    EXPECT_EQ(-1, RunClient(pair.client, shortened).result);
}

// The server's first and second steps report the documented codes.
TEST(Srp, ServerStepCodes)
{
    OruSrpGroup group;
    ASSERT_TRUE(OruSrp_LoadGroup(ORU_SRP_GROUP_2048, &group));
    const Bytes A(100, 0x11);
    Bytes legacyHello = {4, 0, 'q', 'u', 'o', 'r', 0, 100, 0};
    legacyHello.insert(legacyHello.end(), A.begin(), A.end());
    Bytes zeroA = {4, 0, 'q', 'u', 'o', 'r', 0, 0, 0};
    Bytes nA = {4, 0, 'q', 'u', 'o', 'r', 0, 0, 1};
    nA.insert(nA.end(), group.nBytes.begin(), group.nBytes.end());
    struct Case
    {
        const char* name;
        bool extended;
        const char* expectedUser;
        Bytes message;
        int result;
    };
    const Case cases[] = {
        {"no data", false, nullptr, {}, ORU_SRP_ERROR_NO_DATA},
        {"user unreadable", false, nullptr, {9, 0, 'q'}, ORU_SRP_ERROR_USERNAME},
        {"A unreadable",
         false,
         nullptr,
         {4, 0, 'q', 'u', 'o', 'r', 0, 9},
         ORU_SRP_ERROR_PUBLIC_KEY},
        {"user differs", false, "alice", legacyHello, ORU_SRP_ERROR_USERNAME_MISMATCH},
        {"A is 0", false, nullptr, zeroA, ORU_SRP_ERROR_ZERO_PUBLIC_KEY},
        {"A is N", false, nullptr, nA, ORU_SRP_ERROR_ZERO_PUBLIC_KEY},
        {"extended short", true, nullptr, {0x53, 0x52, 0x50, 0x00, 1, 6}, -1},
        {"extended user differs", true, "alice", ExtendedHello(256, 18, A),
         ORU_SRP_ERROR_USERNAME_MISMATCH},
        {"legacy accepted", false, "quor", legacyHello, 1},
    };
    for (const Case& c : cases)
    {
        OruSrpServer* server = OruSrpServer_New();
        OruSrpServer_Init(server, c.extended);
        EXPECT_EQ(OruSrpServer_SetCredentials(server, c.expectedUser, "secret"), 1);
        EXPECT_EQ(c.result, RunServer(server, c.message).result) << c.name;
        OruSrpServer_Free(server);
    }

    Pair pair(true, "secret", "secret");
    const Exchange e = RunExchange(pair);
    EXPECT_EQ(-1, RunServer(pair.server, e.m3.out).result);
    Pair second(true, "secret", "secret");
    const Step m1 = RunClient(second.client, {});
    RunServer(second.server, m1.out);
    EXPECT_EQ(ORU_SRP_ERROR_NO_PROOF, RunServer(second.server, {}).result);
}

// Configure reads the user name only from a first message and reports the
// documented codes.
TEST(Srp, ServerConfigureCodes)
{
    const Bytes A(10, 1);
    Bytes badSignature = ExtendedHello(256, 18, A);
    badSignature[0] = 'X';
    Bytes badVersion = ExtendedHello(256, 18, A);
    badVersion[5] = 5;
    Bytes wrongType = ExtendedHello(256, 18, A);
    wrongType[4] = 2;
    const Bytes noParameters = {0x53, 0x52, 0x50, 0x00, 1, 6, 0, 0, 0, 1};
    Bytes noUser = ExtendedHello(256, 18, A);
    noUser.resize(18);
    struct Case
    {
        const char* name;
        bool extended;
        Bytes message;
        int result;
    };
    const Case cases[] = {
        {"no data", true, {}, -1001},
        {"short header", true, {0x53, 0x52}, -1002},
        {"bad signature", true, badSignature, -1002},
        {"bad version", true, badVersion, -1002},
        {"wrong type", true, wrongType, -1003},
        {"no parameters", true, noParameters, -1004},
        {"extended user unreadable", true, noUser, -1005},
        {"legacy user unreadable", false, {7, 0, 'a'}, -1006},
        {"extended", true, ExtendedHello(256, 18, A, "alice"), 1},
        {"legacy", false, {5, 0, 'a', 'l', 'i', 'c', 'e', 0}, 1},
    };
    for (const Case& c : cases)
    {
        OruSrpServer* server = OruSrpServer_New();
        OruSrpServer_Init(server, c.extended);
        EXPECT_EQ(c.result,
                  OruSrpServer_Configure(server, c.message.empty() ? nullptr : c.message.data(),
                                         c.message.size()))
            << c.name;
        if (c.result == 1)
        {
            EXPECT_STREQ("alice", OruSrpServer_GetUsername(server));
        }
        OruSrpServer_Free(server);
    }

    Pair pair(true, "secret", "secret");
    const Step m1 = RunClient(pair.client, {});
    RunServer(pair.server, m1.out);
    EXPECT_EQ(0, OruSrpServer_Configure(pair.server, m1.out.data(), m1.out.size()));
}

/* The lengths at which the proofs (messages 3 and 4) are cut: around the
 * header, the Buffer length and the MAC. */
std::vector<size_t> ProofCuts(size_t size)
{
    std::vector<size_t> cuts;
    for (size_t cut : {0u, 1u, 4u, 7u, 8u, 9u, 10u, 11u, 20u, 33u, 34u})
    {
        if (cut < size)
            cuts.push_back(cut);
    }
    for (size_t back : {33u, 32u, 31u, 1u})
    {
        if (size > back)
            cuts.push_back(size - back);
    }
    return cuts;
}

// Messages 1 and 2 cut short at every length are refused, and the reader's
// state is untouched so that the whole message still works afterwards.
TEST(Srp, TruncatedHelloAndChallengeAreRefused)
{
    for (bool extended : {true, false})
    {
        Pair pair(extended, "secret", "secret");
        const Step m1 = RunClient(pair.client, {});
        for (size_t cut = 0; cut < m1.out.size(); cut++)
        {
            const Step step = RunServer(pair.server, Bytes(m1.out.begin(), m1.out.begin() + cut));
            EXPECT_LT(step.result, 0) << extended << " message 1 cut at " << cut;
            EXPECT_TRUE(step.out.empty());
        }
        const Step m2 = RunServer(pair.server, m1.out);
        ASSERT_EQ(1, m2.result);
        for (size_t cut = 0; cut < m2.out.size(); cut++)
        {
            const Step step = RunClient(pair.client, Bytes(m2.out.begin(), m2.out.begin() + cut));
            EXPECT_EQ(-1, step.result) << extended << " message 2 cut at " << cut;
            EXPECT_TRUE(step.out.empty());
        }
        const Step m3 = RunClient(pair.client, m2.out);
        const Step m4 = RunServer(pair.server, m3.out);
        EXPECT_EQ(0, RunClient(pair.client, m4.out).result);
    }
}

// Messages 3 and 4 cut short are refused.
TEST(Srp, TruncatedProofsAreRefused)
{
    for (bool extended : {true, false})
    {
        for (int which = 3; which <= 4; which++)
        {
            Pair sizing(extended, "secret", "secret");
            const Exchange e = RunExchange(sizing);
            const size_t size = which == 3 ? e.m3.out.size() : e.m4.out.size();
            for (size_t cut : ProofCuts(size))
            {
                Pair pair(extended, "secret", "secret");
                const Step m1 = RunClient(pair.client, {});
                const Step m2 = RunServer(pair.server, m1.out);
                const Step m3 = RunClient(pair.client, m2.out);
                Step step;
                if (which == 3)
                {
                    step = RunServer(pair.server, Bytes(m3.out.begin(), m3.out.begin() + cut));
                }
                else
                {
                    const Step m4 = RunServer(pair.server, m3.out);
                    step = RunClient(pair.client, Bytes(m4.out.begin(), m4.out.begin() + cut));
                }
                EXPECT_LT(step.result, 0) << extended << " message " << which << " cut " << cut;
                EXPECT_TRUE(step.out.empty());
            }
        }
    }
}

// The 4096-bit group is the MODP prime that mbed TLS also carries.
TEST(Srp, Group4096MatchesModpPrime)
{
    OruSrpGroup group;
    ASSERT_TRUE(OruSrp_LoadGroup(ORU_SRP_GROUP_4096, &group));
    const Bytes modp4096 = MBEDTLS_DHM_RFC3526_MODP_4096_P_BIN;
    EXPECT_EQ(modp4096, group.nBytes);
    EXPECT_EQ(512u, group.nLength);
    const size_t lengths[] = {128, 256, 512, 1024};
    for (int i = 0; i < ORU_SRP_GROUP_COUNT; i++)
    {
        ASSERT_TRUE(OruSrp_LoadGroup(i, &group));
        EXPECT_EQ(lengths[i], group.nLength);
        EXPECT_EQ(lengths[i], group.nBytes.size());
    }
    EXPECT_EQ(-1, OruSrp_GroupIndexForLength(128));
}

} // namespace srp_test
