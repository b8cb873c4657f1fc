/*
 * Tests of the session's delegated-credentials object: the "Logon" and
 * "Change" blobs as they travel, their decoding on the sharer (well-formed,
 * foreign and malformed), the two callbacks, and the records of the
 * remote-execution channel. Exchanges run between two objects, or between
 * an object and a bare exchange of srd/srd.h when a test needs to see or
 * forge the blob.
 */
#include "auth/srd_credentials.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srd/srd.h"

namespace
{

using Bytes = std::vector<uint8_t>;

/* One side's step: received bytes in, produced bytes out, step result. */
using StepFn = std::function<int(const Bytes&, Bytes*)>;

StepFn StepOf(OruSrd* srd)
{
    return [srd](const Bytes& in, Bytes* out)
    {
        uint8_t* data = nullptr;
        size_t length = 0;
        const int result =
            OruSrd_Authenticate(srd, in.empty() ? nullptr : in.data(), in.size(), &data, &length);
        out->assign(data, data + length);
        free(data);
        return result;
    };
}

StepFn StepOf(Srd* srd)
{
    return [srd](const Bytes& in, Bytes* out)
    {
        const int result =
            Srd_Input(srd, in.empty() ? nullptr : in.data(), static_cast<int>(in.size()));
        out->clear();
        const int pending = Srd_Output(srd, nullptr, 0);
        if (pending > 0)
        {
            out->resize(static_cast<size_t>(pending));
            EXPECT_EQ(Srd_Output(srd, out->data(), pending), pending);
        }
        return result;
    };
}

/* Runs the exchange from the client's first step until neither side has
 * anything to send; the last results of both sides. */
struct Results
{
    int client = 1;
    int server = 1;
};

Results Exchange(const StepFn& client, const StepFn& server)
{
    Results results;
    Bytes message;
    results.client = client({}, &message);
    for (int turn = 0; turn < 8 && results.client >= 0 && !message.empty(); turn++)
    {
        Bytes answer;
        if (turn % 2 == 0)
        {
            results.server = server(message, &answer);
            if (results.server < 0)
                break;
        }
        else
        {
            results.client = client(message, &answer);
        }
        message = answer;
    }
    return results;
}

/* The blob a bare server received from an object: name and data. */
struct Received
{
    std::string name;
    Bytes data;
};

Received Delegate(OruSrd* client)
{
    Srd* server = Srd_New(1, 0);
    const Results results = Exchange(StepOf(client), StepOf(server));
    EXPECT_EQ(0, results.client);
    EXPECT_EQ(0, results.server);
    Received received;
    char name[16] = {};
    if (Srd_GetBlobName(server, name, sizeof(name)) > 0)
        received.name = name;
    received.data.resize(static_cast<size_t>(Srd_GetBlobData(server, nullptr, 0)));
    EXPECT_EQ(Srd_GetBlobData(server, received.data.data(), static_cast<int>(received.data.size())),
              static_cast<int>(received.data.size()));
    Srd_Free(server);
    return received;
}

/* A sharer object that received a hand-made blob from a bare client. */
OruSrd* ReceiveBlob(const char* name, const Bytes& data)
{
    Srd* client = Srd_New(0, 0);
    EXPECT_EQ(1, Srd_SetBlob(client, name, static_cast<int>(strlen(name) + 1), data.data(),
                             static_cast<int>(data.size())));
    OruSrd* server = OruSrd_New(1, 0);
    const Results results = Exchange(StepOf(client), StepOf(server));
    EXPECT_EQ(0, results.server);
    Srd_Free(client);
    return server;
}

/* What the "OnLogon" handler saw. */
struct LogonRecorder
{
    int calls = 0;
    int answer = 0;
    std::string username;
    std::string password;

    static int On(void* context, OruSrd*, const char* username, const char* password)
    {
        auto* self = static_cast<LogonRecorder*>(context);
        self->calls++;
        self->username = username;
        self->password = password;
        return self->answer;
    }
};

/* Two objects in skip mode after their exchange. */
struct KeyPair
{
    OruSrd* client = OruSrd_New(0, 1);
    OruSrd* server = OruSrd_New(1, 1);
    KeyPair()
    {
        const Results results = Exchange(StepOf(client), StepOf(server));
        EXPECT_EQ(0, results.client);
        EXPECT_EQ(0, results.server);
    }
    ~KeyPair()
    {
        OruSrd_Free(client);
        OruSrd_Free(server);
    }
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
};

} // namespace

// A user name of 5 bytes and a password of 2 travel as 13 bytes of "Logon"
// data: the two lengths, then each text with a 0 byte.
TEST(OruSrd, LogonBlobLayout)
{
    OruSrd* client = OruSrd_New(0, 0);
    ASSERT_EQ(1, OruSrd_SetCredentials(client, "alice", "pw"));
    const Received received = Delegate(client);
    EXPECT_EQ("Logon", received.name);
    const Bytes expected = {5, 0, 2, 0, 'a', 'l', 'i', 'c', 'e', 0, 'p', 'w', 0};
    EXPECT_EQ(expected, received.data);
    OruSrd_Free(client);
}

// The "Change" data for lengths 5, 3 and 4 is 23 bytes, its seventh byte
// the change flag and its eighth 0.
TEST(OruSrd, ChangeBlobLayout)
{
    OruSrd* client = OruSrd_New(0, 0);
    ASSERT_EQ(1, OruSrd_SetChangeCredentials(client, "alice", "old", "newp", 7));
    const Received received = Delegate(client);
    EXPECT_EQ("Change", received.name);
    const Bytes expected = {5,   0, 3,   0,   4,   0, 7,   0,   'a', 'l', 'i', 'c',
                            'e', 0, 'o', 'l', 'd', 0, 'n', 'e', 'w', 'p', 0};
    EXPECT_EQ(expected, received.data);
    OruSrd_Free(client);
}

// Credentials whose data would pass 1024 bytes are refused; 1024 exactly
// are taken.
TEST(OruSrd, CredentialsTooLong)
{
    OruSrd* client = OruSrd_New(0, 0);
    const std::string fits(1024 - 4 - 2 - 1, 'u');
    const std::string over(1024 - 4 - 2, 'u');
    EXPECT_EQ(1, OruSrd_SetCredentials(client, fits.c_str(), "p"));
    EXPECT_EQ(-1, OruSrd_SetCredentials(client, over.c_str(), "p"));
    EXPECT_EQ(-1, OruSrd_SetChangeCredentials(client, fits.c_str(), "p", "q", 0));
    EXPECT_EQ(-1, OruSrd_SetCredentials(client, nullptr, "p"));
    EXPECT_EQ(-1, OruSrd_SetCredentials(nullptr, "u", "p"));
    OruSrd_Free(client);
}

// Between two objects the sharer decodes the logon, fires "OnLogon" with
// it and returns the handler's answer.
TEST(OruSrd, LogonReachesHandler)
{
    OruSrd* client = OruSrd_New(0, 0);
    OruSrd* server = OruSrd_New(1, 0);
    LogonRecorder recorder;
    recorder.answer = -5;
    ASSERT_TRUE(OruSrd_RegisterCallback(server, "OnLogon", OruCallback_Proc(&LogonRecorder::On),
                                        &recorder));
    EXPECT_FALSE(OruSrd_RegisterCallback(server, "OnOther", nullptr, nullptr));
    ASSERT_EQ(1, OruSrd_SetCredentials(client, "alice", "s3cret"));
    const Results results = Exchange(StepOf(client), StepOf(server));
    EXPECT_EQ(0, results.client);
    EXPECT_EQ(0, results.server);
    EXPECT_STREQ("alice", OruSrd_GetUsername(server));
    EXPECT_STREQ("s3cret", OruSrd_GetPassword(server));
    EXPECT_EQ(nullptr, OruSrd_GetNewPassword(server));
    EXPECT_FALSE(OruSrd_IsChangeBlob(server));
    EXPECT_EQ(-5, OruSrd_OnLogon(server, OruSrd_GetUsername(server), OruSrd_GetPassword(server)));
    EXPECT_EQ(1, recorder.calls);
    EXPECT_EQ("alice", recorder.username);
    EXPECT_EQ("s3cret", recorder.password);
    EXPECT_EQ(-1, OruSrd_OnLogon(server, nullptr, "x"));
    EXPECT_EQ(-1, OruSrd_OnChangePassword(server, "a", "b", "c"));
    EXPECT_EQ(1, recorder.calls);
    OruSrd_Free(client);
    OruSrd_Free(server);
}

// A "Change" blob is decoded with its new password and flag; with no
// "OnChangePassword" handler it is refused.
TEST(OruSrd, ChangeBlobDecoded)
{
    OruSrd* client = OruSrd_New(0, 0);
    OruSrd* server = OruSrd_New(1, 0);
    ASSERT_EQ(1, OruSrd_SetChangeCredentials(client, "alice", "old", "new", 0));
    const Results results = Exchange(StepOf(client), StepOf(server));
    EXPECT_EQ(0, results.server);
    EXPECT_TRUE(OruSrd_IsChangeBlob(server));
    EXPECT_STREQ("alice", OruSrd_GetUsername(server));
    EXPECT_STREQ("old", OruSrd_GetPassword(server));
    EXPECT_STREQ("new", OruSrd_GetNewPassword(server));
    EXPECT_EQ(-1, OruSrd_OnChangePassword(server, "alice", "old", "new"));
    OruSrd_Free(client);
    OruSrd_Free(server);
}

// Foreign and malformed blobs give no credentials at all: another name,
// lengths past the end, a 0 byte inside a text, a missing terminator, a
// short header.
TEST(OruSrd, MalformedBlobsGiveNoCredentials)
{
    struct Case
    {
        const char* what;
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"basic", "Basic", {5, 0, 2, 0, 'a', 'l', 'i', 'c', 'e', 0, 'p', 'w', 0}},
        {"password past end", "Logon", {5, 0, 3, 0, 'a', 'l', 'i', 'c', 'e', 0, 'p', 'w', 0}},
        {"user past end", "Logon", {200, 0, 0, 0, 'a', 0, 0}},
        {"0 inside", "Logon", {5, 0, 2, 0, 'a', 'l', 0, 'c', 'e', 0, 'p', 'w', 0}},
        {"no terminator", "Logon", {5, 0, 2, 0, 'a', 'l', 'i', 'c', 'e', 'X', 'p', 'w', 0}},
        {"short header", "Logon", {5, 0, 2}},
        {"change past end", "Change", {1, 0, 1, 0, 9, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0}},
        {"change short", "Change", {1, 0, 1, 0, 1, 0, 0}},
        {"empty data", "Logon", {}},
    };
    for (const Case& c : cases)
    {
        OruSrd* server = ReceiveBlob(c.name, c.data);
        LogonRecorder recorder;
        EXPECT_TRUE(OruSrd_RegisterCallback(server, "OnLogon", OruCallback_Proc(&LogonRecorder::On),
                                            &recorder));
        EXPECT_EQ(nullptr, OruSrd_GetUsername(server)) << c.what;
        EXPECT_EQ(nullptr, OruSrd_GetPassword(server)) << c.what;
        EXPECT_EQ(nullptr, OruSrd_GetNewPassword(server)) << c.what;
        EXPECT_FALSE(OruSrd_IsChangeBlob(server)) << c.what;
        EXPECT_EQ(-1,
                  OruSrd_OnLogon(server, OruSrd_GetUsername(server), OruSrd_GetPassword(server)))
            << c.what;
        EXPECT_EQ(0, recorder.calls) << c.what;
        OruSrd_Free(server);
    }
}

// A step with a NULL out pointer is refused without touching the
// exchange: the next proper step still produces the first message.
TEST(OruSrd, NullOutDoesNotTouchExchange)
{
    OruSrd* client = OruSrd_New(0, 0);
    size_t length = 0;
    uint8_t* data = nullptr;
    EXPECT_EQ(-1, OruSrd_Authenticate(client, nullptr, 0, nullptr, &length));
    EXPECT_EQ(-1, OruSrd_Authenticate(client, nullptr, 0, &data, nullptr));
    EXPECT_EQ(-1, OruSrd_Authenticate(nullptr, nullptr, 0, &data, &length));
    EXPECT_EQ(1, OruSrd_Authenticate(client, nullptr, 0, &data, &length));
    ASSERT_EQ(16u, length);
    EXPECT_EQ(0, data[5]);
    free(data);
    OruSrd_Free(client);
}

// A tampered message fails the object's step with -1 and no output.
TEST(OruSrd, TamperedMessageFails)
{
    OruSrd* client = OruSrd_New(0, 0);
    OruSrd* server = OruSrd_New(1, 0);
    ASSERT_EQ(1, OruSrd_SetCredentials(client, "alice", "pw"));
    const StepFn c = StepOf(client);
    const StepFn s = StepOf(server);
    Bytes initiate, offer, accept, confirm;
    ASSERT_EQ(1, c({}, &initiate));
    ASSERT_EQ(1, s(initiate, &offer));
    ASSERT_EQ(1, c(offer, &accept));
    ASSERT_EQ(1, s(accept, &confirm));
    confirm[10] ^= 0x80;
    Bytes none;
    EXPECT_EQ(-1, c(confirm, &none));
    EXPECT_TRUE(none.empty());
    OruSrd_Free(client);
    OruSrd_Free(server);
}

// Records: 11 bytes make a 16-byte record and a 48-byte output, 12 bytes a
// 32-byte record and a 64-byte output; each decrypts to what went in, in
// both directions.
TEST(OruSrd, Records)
{
    KeyPair pair;
    struct Case
    {
        size_t length;
        uint16_t output;
    };
    const Case cases[] = {{11, 48}, {12, 64}, {0, 48}, {27, 64}, {28, 80}};
    for (const Case& c : cases)
    {
        const Bytes data(c.length, 0x3C);
        uint8_t* sealed = nullptr;
        uint16_t sealedLength = 0;
        ASSERT_EQ(1, OruSrd_Encrypt(pair.client, data.data(), data.size(), &sealed, &sealedLength));
        EXPECT_EQ(c.output, sealedLength) << c.length;
        uint8_t* opened = nullptr;
        uint16_t openedLength = 0;
        ASSERT_EQ(1, OruSrd_Decrypt(pair.server, sealed, sealedLength, &opened, &openedLength));
        EXPECT_EQ(data, Bytes(opened, opened + openedLength)) << c.length;
        free(sealed);
        free(opened);
    }
}

// Records are refused before the exchange, for data that would make more
// than 65535 bytes, for inputs too short to hold a record, and for a
// record whose length runs past its end.
TEST(OruSrd, RecordRefusals)
{
    uint8_t* out = nullptr;
    uint16_t outLength = 0;
    OruSrd* fresh = OruSrd_New(0, 1);
    const Bytes data(16, 1);
    EXPECT_EQ(-1, OruSrd_Encrypt(fresh, data.data(), data.size(), &out, &outLength));
    EXPECT_EQ(nullptr, out);
    OruSrd_Free(fresh);

    KeyPair pair;
    const Bytes big(65535 - 32 - 4 - 15, 2);
    EXPECT_EQ(-1, OruSrd_Encrypt(pair.client, big.data(), big.size(), &out, &outLength));
    const Bytes fits(65535 - 32 - 4 - 16, 2);
    ASSERT_EQ(1, OruSrd_Encrypt(pair.client, fits.data(), fits.size(), &out, &outLength));
    EXPECT_EQ(65520, outLength);
    free(out);
    out = nullptr;
    EXPECT_EQ(-1, OruSrd_Decrypt(pair.server, data.data(), data.size(), &out, &outLength));
    EXPECT_EQ(nullptr, out);

    /* A record that claims 0xFFFF bytes of data in 16. */
    Srd* client = Srd_New(0, 1);
    OruSrd* server = OruSrd_New(1, 1);
    ASSERT_EQ(0, Exchange(StepOf(client), StepOf(server)).server);
    const Bytes record = {0xFF, 0xFF, 12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Bytes sealed(48);
    int sealedLength = 48;
    ASSERT_EQ(1, Srd_Encrypt(client, record.data(), 16, sealed.data(), &sealedLength));
    EXPECT_EQ(-1, OruSrd_Decrypt(server, sealed.data(), sealed.size(), &out, &outLength));
    EXPECT_EQ(nullptr, out);
    Srd_Free(client);
    OruSrd_Free(server);
}

// The failure status starts at 0 and keeps what is set.
TEST(OruSrd, FailureStatus)
{
    OruSrd* srd = OruSrd_New(1, 0);
    EXPECT_EQ(0u, OruSrd_GetAuthFailureStatus(srd));
    OruSrd_SetAuthFailureStatus(srd, 0xC000006Du);
    EXPECT_EQ(0xC000006Du, OruSrd_GetAuthFailureStatus(srd));
    EXPECT_EQ(0u, OruSrd_GetAuthFailureStatus(nullptr));
    EXPECT_EQ(-1, OruSrd_SetCertData(nullptr, nullptr, 0));
    OruSrd_Free(srd);
}
