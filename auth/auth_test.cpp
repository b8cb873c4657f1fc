/*
 * Tests of the authentication object on its own: lists and flags, type
 * selection, held credentials, mechanism creation, state transitions, the
 * round starts of the viewer and the messages each side sends or refuses.
 * Whole exchanges between two objects are in auth_loop_test.cpp.
 */
#include "auth/auth.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth_test_support.h"
#include "core/status.h"

namespace
{

const uint8_t kAllTypes[] = {ORU_AUTH_TYPE_PFP, ORU_AUTH_TYPE_SRP, ORU_AUTH_TYPE_SRD,
                             ORU_AUTH_TYPE_NTLM};

/* An object of one side with both lists holding every type. */
struct Object
{
    OruAuth* auth;
    FrameRecorder writer;

    explicit Object(uint8_t side, const std::vector<uint8_t>& local = {kAllTypes, kAllTypes + 4},
                    const std::vector<uint8_t>& remote = {kAllTypes, kAllTypes + 4})
        : auth(OruAuth_New(side))
    {
        writer.Attach(auth);
        OruAuth_SetLocalList(auth, local.data(), local.size());
        OruAuth_SetRemoteList(auth, remote.data(), remote.size());
    }
    ~Object() { OruAuth_Free(auth); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    std::vector<uint8_t> Common()
    {
        const uint8_t* types = nullptr;
        const size_t count = OruAuth_GetCommonList(auth, &types);
        return std::vector<uint8_t>(types, types + count);
    }
};

/* A token body of the given type and data. */
Bytes TokenBody(uint8_t type, const Bytes& data)
{
    Bytes body = {ORU_AUTHENTICATE_TOKEN,
                  0,
                  type,
                  0,
                  static_cast<uint8_t>(data.size()),
                  static_cast<uint8_t>(data.size() >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

Bytes SuccessBody()
{
    Bytes body(24, 0);
    body[0] = ORU_AUTHENTICATE_SUCCESS;
    return body;
}

Bytes FailureBody(uint8_t flags, uint32_t status)
{
    return {ORU_AUTHENTICATE_FAILURE,
            flags,
            0,
            0,
            static_cast<uint8_t>(status),
            static_cast<uint8_t>(status >> 8),
            static_cast<uint8_t>(status >> 16),
            static_cast<uint8_t>(status >> 24)};
}

/* Records state changes and answers with result. */
struct Transitions
{
    int result = 1;
    std::vector<std::pair<uint32_t, uint32_t>> seen;

    static int On(void* context, OruAuth*, uint32_t from, uint32_t to)
    {
        auto* self = static_cast<Transitions*>(context);
        self->seen.emplace_back(from, to);
        return self->result;
    }
};

/* A "Credentials" handler that fills a fixed record. */
struct Credentials
{
    int result = 1;
    uint32_t kind = ORU_AUTH_CRED_TYPE_PASSWORD;
    std::string user = "quor";
    std::string password = "secret";
    uint32_t offered = 0;
    int calls = 0;

    static int On(void* context, ORU_AUTH_CREDENTIALS* record)
    {
        auto* self = static_cast<Credentials*>(context);
        self->calls++;
        self->offered = record->offered;
        record->kind = self->kind;
        snprintf(record->username, sizeof(record->username), "%s", self->user.c_str());
        snprintf(record->password, sizeof(record->password), "%s", self->password.c_str());
        return self->result;
    }
};

/* An "OnClientBegin" handler: selects type, sets texts, calls Init. */
struct ClientBegin
{
    OruAuth* auth = nullptr;
    int result = 1;
    uint32_t type = ORU_AUTH_TYPE_SRP;
    const char* password = "secret";
    const char* friendlyName = "Bob";
    int initResult = 0;

    static int On(void* context)
    {
        auto* self = static_cast<ClientBegin*>(context);
        if (self->result <= 0)
            return self->result;
        EXPECT_TRUE(OruAuth_SetType(self->auth, self->type));
        EXPECT_TRUE(OruAuth_SetPassword(self->auth, self->password));
        self->initResult = OruAuth_Init(self->auth);
        OruPfp* pfp = OruAuth_GetPfp(self->auth);
        EXPECT_EQ(OruPfp_SetFriendlyName(pfp, self->friendlyName), pfp ? 1 : 0);
        return self->initResult < 0 ? -1 : 1;
    }
};

int ReturnSeven(void*, _ORU_AUTHENTICATE_MSG*) { return 7; }

} // namespace

// State names for 0..6 and "Unknown" beyond.
TEST(Auth, StateNames)
{
    const char* names[] = {"Initial", "Continue", "Finish", "Success",
                           "Cancel",  "Failure",  "Final",  "Unknown"};
    for (uint32_t state = 0; state < 8; state++)
        EXPECT_STREQ(names[state], OruAuth_GetStateName(state)) << state;
    EXPECT_STREQ("Unknown", OruAuth_GetStateName(0xFFFFFFFF));
}

// A new object: Initial, SRP, 0 of 3 attempts, retry allowed, no mechanism.
TEST(Auth, NewObjectDefaults)
{
    OruAuth* auth = OruAuth_New(ORU_AUTH_SIDE_CLIENT);
    ASSERT_NE(nullptr, auth);
    EXPECT_EQ(ORU_AUTH_STATE_INITIAL, OruAuth_GetState(auth));
    EXPECT_EQ(ORU_AUTH_TYPE_SRP, OruAuth_GetType(auth));
    EXPECT_EQ(0u, OruAuth_GetNumAttempts(auth));
    EXPECT_EQ(3u, OruAuth_GetMaxAttempts(auth));
    EXPECT_TRUE(OruAuth_ShouldRetry(auth));
    EXPECT_FALSE(OruAuth_IsInitialized(auth));
    EXPECT_FALSE(OruAuth_IsSrpExtended(auth));
    EXPECT_EQ(0u, OruAuth_GetStatus(auth));
    EXPECT_EQ(nullptr, OruAuth_GetPfp(auth));
    OruAuth_SetNumAttempts(auth, 2);
    OruAuth_SetMaxAttempts(auth, 5);
    EXPECT_EQ(2u, OruAuth_GetNumAttempts(auth));
    EXPECT_EQ(5u, OruAuth_GetMaxAttempts(auth));
    OruAuth_Free(auth);
    OruAuth_Free(nullptr);
}

// The nine names of the table register; any other name is refused.
TEST(Auth, CallbackNames)
{
    OruAuth* auth = OruAuth_New(ORU_AUTH_SIDE_SERVER);
    for (const char* name :
         {"OnStateTransition", "OnClientBegin", "OnServerBegin", "OnServerAuthenticating",
          "OnSuccess", "OnFailure", "Write", "Credentials", "OnServerAuthSuccess"})
        EXPECT_TRUE(OruAuth_RegisterCallback(auth, name, nullptr, nullptr)) << name;
    EXPECT_FALSE(OruAuth_RegisterCallback(auth, "Authenticate", nullptr, nullptr));
    OruAuth_Free(auth);
}

// The common list keeps the local order and duplicates, and is empty while
// the remote list is.
TEST(Auth, CommonList)
{
    struct Case
    {
        std::vector<uint8_t> local;
        std::vector<uint8_t> remote;
        std::vector<uint8_t> common;
    };
    const Case cases[] = {
        {{1, 2, 8}, {2, 1}, {1, 2}},
        {{2, 1}, {1, 2, 8}, {2, 1}},
        {{1, 2, 8}, {}, {}},
        {{1, 1, 2}, {1}, {1, 1}},
        {{}, {1, 2}, {}},
    };
    for (const Case& c : cases)
    {
        Object object(ORU_AUTH_SIDE_CLIENT, c.local, c.remote);
        EXPECT_EQ(c.common, object.Common());
        for (uint8_t type : {1, 2, 4, 8})
        {
            const bool expected =
                std::find(c.common.begin(), c.common.end(), type) != c.common.end();
            EXPECT_EQ(expected, OruAuth_IsSupported(object.auth, type) != FALSE);
        }
    }
}

// A list of 300 bytes keeps its first 255.
TEST(Auth, ListsKeepAtMost255Types)
{
    std::vector<uint8_t> local(300);
    std::vector<uint8_t> remote(256);
    for (size_t i = 0; i < local.size(); i++)
        local[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < remote.size(); i++)
        remote[i] = static_cast<uint8_t>(i);
    Object object(ORU_AUTH_SIDE_CLIENT, local, remote);
    const std::vector<uint8_t> common = object.Common();
    ASSERT_EQ(255u, common.size());
    EXPECT_EQ(254, common.back());
}

// Flags with bit 0 on both sides set the extended flag on each side's
// second call; either side without it leaves it clear, and nothing clears
// it afterwards.
TEST(Auth, ExtendedFlag)
{
    struct Case
    {
        uint32_t viewerFlags;
        uint32_t sharerFlags;
        bool extended;
    };
    const Case cases[] = {{1, 1, true}, {3, 1, true}, {1, 0, false}, {0, 1, false}, {0, 0, false}};
    for (const Case& c : cases)
    {
        OruAuth* viewer = OruAuth_New(ORU_AUTH_SIDE_CLIENT);
        OruAuth* sharer = OruAuth_New(ORU_AUTH_SIDE_SERVER);
        OruAuth_SetLocalFlags(viewer, c.viewerFlags);
        OruAuth_SetRemoteFlags(sharer, c.viewerFlags);
        OruAuth_SetLocalFlags(sharer, c.sharerFlags);
        OruAuth_SetRemoteFlags(viewer, c.sharerFlags);
        EXPECT_EQ(c.extended, OruAuth_IsSrpExtended(viewer) != FALSE) << c.viewerFlags;
        EXPECT_EQ(c.extended, OruAuth_IsSrpExtended(sharer) != FALSE) << c.sharerFlags;
        OruAuth_SetRemoteFlags(viewer, 0);
        OruAuth_SetLocalFlags(sharer, 0);
        EXPECT_EQ(c.extended, OruAuth_IsSrpExtended(viewer) != FALSE);
        EXPECT_EQ(c.extended, OruAuth_IsSrpExtended(sharer) != FALSE);
        OruAuth_Free(viewer);
        OruAuth_Free(sharer);
    }
}

// SetType takes only a type of the common list (by its low byte); another
// one leaves SRP selected.
TEST(Auth, SetType)
{
    Object object(ORU_AUTH_SIDE_CLIENT, {1, 2}, {1, 2, 8});
    EXPECT_FALSE(OruAuth_SetType(object.auth, ORU_AUTH_TYPE_SRD));
    EXPECT_EQ(ORU_AUTH_TYPE_SRP, OruAuth_GetType(object.auth));
    EXPECT_TRUE(OruAuth_SetType(object.auth, ORU_AUTH_TYPE_PFP));
    EXPECT_EQ(ORU_AUTH_TYPE_PFP, OruAuth_GetType(object.auth));
    EXPECT_TRUE(OruAuth_SetType(object.auth, 0x102));
    EXPECT_EQ(ORU_AUTH_TYPE_SRP, OruAuth_GetType(object.auth));
    const uint8_t list[] = {1, 2};
    EXPECT_TRUE(OruAuth_IsTypeInList(list, 2, 2));
    EXPECT_FALSE(OruAuth_IsTypeInList(list, 1, 2));
    EXPECT_FALSE(OruAuth_IsTypeInList(nullptr, 0, 2));
}

// The held texts are copies; NULL clears them; the front end's flags are
// stored.
TEST(Auth, HeldCredentials)
{
    OruAuth* auth = OruAuth_New(ORU_AUTH_SIDE_CLIENT);
    std::string user = "alice";
    EXPECT_TRUE(OruAuth_SetUsername(auth, user.c_str()));
    user[0] = 'X';
    EXPECT_STREQ("alice", OruAuth_GetUsername(auth));
    EXPECT_TRUE(OruAuth_SetPassword(auth, "secret"));
    EXPECT_STREQ("secret", OruAuth_GetPassword(auth));
    EXPECT_TRUE(OruAuth_SetPassword(auth, nullptr));
    EXPECT_EQ(nullptr, OruAuth_GetPassword(auth));
    EXPECT_TRUE(OruAuth_SetNewPassword(auth, "next"));
    OruAuth_SetRememberPassword(auth, TRUE);
    OruAuth_SetAutomaticLogin(auth, TRUE);
    EXPECT_TRUE(OruAuth_GetRememberPassword(auth));
    EXPECT_TRUE(OruAuth_GetAutomaticLogin(auth));
    OruAuth_Free(auth);
}

// Init creates the mechanism of the side and type; NTLM has none, and an
// SRP or SRD viewer needs a password.
TEST(Auth, InitCreatesTheMechanism)
{
    struct Case
    {
        uint8_t side;
        uint32_t type;
        const char* password;
        int result;
        bool pfp;
        bool srd;
    };
    const Case cases[] = {
        {ORU_AUTH_SIDE_CLIENT, ORU_AUTH_TYPE_SRP, "secret", 1, false, false},
        {ORU_AUTH_SIDE_CLIENT, ORU_AUTH_TYPE_SRP, nullptr, -1, false, false},
        {ORU_AUTH_SIDE_CLIENT, ORU_AUTH_TYPE_PFP, nullptr, 1, true, false},
        {ORU_AUTH_SIDE_CLIENT, ORU_AUTH_TYPE_SRD, "secret", 1, false, true},
        {ORU_AUTH_SIDE_CLIENT, ORU_AUTH_TYPE_SRD, nullptr, -1, false, false},
        {ORU_AUTH_SIDE_CLIENT, ORU_AUTH_TYPE_NTLM, "secret", -1, false, false},
        {ORU_AUTH_SIDE_SERVER, ORU_AUTH_TYPE_SRP, nullptr, 1, false, false},
        {ORU_AUTH_SIDE_SERVER, ORU_AUTH_TYPE_PFP, nullptr, 1, true, false},
        {ORU_AUTH_SIDE_SERVER, ORU_AUTH_TYPE_SRD, nullptr, 1, false, true},
    };
    for (const Case& c : cases)
    {
        Object object(c.side);
        ASSERT_TRUE(OruAuth_SetType(object.auth, c.type));
        EXPECT_TRUE(OruAuth_SetUsername(object.auth, "alice"));
        EXPECT_TRUE(OruAuth_SetPassword(object.auth, c.password));
        EXPECT_EQ(c.result, OruAuth_Init(object.auth)) << int(c.side) << " " << c.type;
        EXPECT_EQ(c.result == 1, OruAuth_IsInitialized(object.auth) != FALSE);
        EXPECT_EQ(c.pfp, OruAuth_GetPfp(object.auth) != nullptr);
        EXPECT_EQ(c.srd, OruAuth_GetSrd(object.auth) != nullptr);
        if (c.result == 1)
        {
            OruPfp* pfp = OruAuth_GetPfp(object.auth);
            EXPECT_EQ(1, OruAuth_Init(object.auth));
            EXPECT_EQ(pfp, OruAuth_GetPfp(object.auth));
            OruAuth_Uninit(object.auth);
            EXPECT_FALSE(OruAuth_IsInitialized(object.auth));
            EXPECT_EQ(nullptr, OruAuth_GetPfp(object.auth));
            EXPECT_EQ(nullptr, OruAuth_GetSrd(object.auth));
        }
    }
}

// A handler that vetoes every change keeps the object in Initial, yet the
// viewer's Begin still sends its first token.
TEST(Auth, TransitionVeto)
{
    Object object(ORU_AUTH_SIDE_CLIENT);
    Transitions transitions;
    transitions.result = 0;
    EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnStateTransition",
                                         OruCallback_Proc(&Transitions::On), &transitions));
    EXPECT_EQ(0, OruAuth_TransitionToState(object.auth, ORU_AUTH_STATE_SUCCESS));
    EXPECT_EQ(1, OruAuth_Begin(object.auth));
    EXPECT_EQ(ORU_AUTH_STATE_INITIAL, OruAuth_GetState(object.auth));
    ASSERT_EQ(1u, object.writer.frames.size());
    EXPECT_EQ(ORU_AUTHENTICATE_TOKEN, DecodeFrame(object.writer.frames[0]).subtype);
    ASSERT_FALSE(transitions.seen.empty());
    EXPECT_EQ(ORU_AUTH_STATE_INITIAL, transitions.seen[0].first);
    EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, transitions.seen[0].second);
}

// The Credentials path: the handler sees the offered kinds, its kind picks
// the type when offered, and its texts become the held ones.
TEST(Auth, ViewerBeginWithCredentials)
{
    struct Case
    {
        std::vector<uint8_t> common;
        uint32_t kind;
        uint32_t offered;
        uint8_t type;
        int begun; /* Begin's result: a prompt without a friendly name fails */
    };
    const Case cases[] = {
        {{1, 2, 8}, ORU_AUTH_CRED_TYPE_PASSWORD, 7, ORU_AUTH_TYPE_SRP, 1},
        {{1, 2}, ORU_AUTH_CRED_TYPE_PROMPT, 3, ORU_AUTH_TYPE_PFP, -1},
        {{2}, ORU_AUTH_CRED_TYPE_PROMPT, 2, ORU_AUTH_TYPE_SRP, 1},
        {{1, 2}, 9, 3, ORU_AUTH_TYPE_SRP, 1},
        {{2, 8}, ORU_AUTH_CRED_TYPE_SYSTEM, 6, ORU_AUTH_TYPE_SRD, 1},
    };
    for (const Case& c : cases)
    {
        Object object(ORU_AUTH_SIDE_CLIENT, c.common, c.common);
        Credentials credentials;
        credentials.kind = c.kind;
        credentials.user = "alice";
        EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "Credentials",
                                             OruCallback_Proc(&Credentials::On), &credentials));
        EXPECT_EQ(OruAuth_Begin(object.auth), c.begun) << c.kind;
        EXPECT_EQ(c.offered, credentials.offered) << c.kind;
        EXPECT_EQ(c.type, OruAuth_GetType(object.auth)) << c.kind;
        EXPECT_STREQ("alice", OruAuth_GetUsername(object.auth));
        EXPECT_STREQ("secret", OruAuth_GetPassword(object.auth));
    }
}

// A Credentials handler answering below 1 aborts the start: -1, no state
// change, nothing sent.
TEST(Auth, ViewerCredentialsRefused)
{
    Object object(ORU_AUTH_SIDE_CLIENT);
    Credentials credentials;
    credentials.result = 0;
    EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "Credentials",
                                         OruCallback_Proc(&Credentials::On), &credentials));
    EXPECT_EQ(-1, OruAuth_Begin(object.auth));
    EXPECT_EQ(ORU_AUTH_STATE_INITIAL, OruAuth_GetState(object.auth));
    EXPECT_TRUE(object.writer.frames.empty());
}

// OnClientBegin: below 0 fails, 0 cancels, above 0 continues with the send
// result as the round result.
TEST(Auth, ViewerBeginHandler)
{
    struct Case
    {
        int handler;
        int writeResult;
        int result;
        uint32_t state;
        size_t frames;
    };
    const Case cases[] = {
        {-3, 1, -3, ORU_AUTH_STATE_FAILURE, 0},
        {0, 1, 0, ORU_AUTH_STATE_CANCEL, 0},
        {1, 5, 5, ORU_AUTH_STATE_CONTINUE, 1},
        {1, 0, 0, ORU_AUTH_STATE_CONTINUE, 1},
    };
    for (const Case& c : cases)
    {
        Object object(ORU_AUTH_SIDE_CLIENT);
        object.writer.result = c.writeResult;
        ClientBegin begin;
        begin.auth = object.auth;
        begin.result = c.handler;
        EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnClientBegin",
                                             OruCallback_Proc(&ClientBegin::On), &begin));
        EXPECT_EQ(c.result, OruAuth_Begin(object.auth)) << c.handler;
        EXPECT_EQ(c.state, OruAuth_GetState(object.auth)) << c.handler;
        EXPECT_EQ(c.frames, object.writer.frames.size());
    }
}

// With no user name held the viewer runs SRP as "quor"; without a password
// its Init fails and the begin handler fails the round.
TEST(Auth, ViewerDefaultUserAndMissingPassword)
{
    Object object(ORU_AUTH_SIDE_CLIENT);
    ClientBegin begin;
    begin.auth = object.auth;
    EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnClientBegin",
                                         OruCallback_Proc(&ClientBegin::On), &begin));
    EXPECT_EQ(1, OruAuth_Begin(object.auth));
    const AuthMsg token = DecodeFrame(object.writer.frames.at(0));
    ASSERT_GE(token.token.size(), 7u);
    EXPECT_EQ(Bytes({4, 0, 'q', 'u', 'o', 'r', 0}),
              Bytes(token.token.begin(), token.token.begin() + 7));

    Object noPassword(ORU_AUTH_SIDE_CLIENT);
    ClientBegin failing;
    failing.auth = noPassword.auth;
    failing.password = nullptr;
    EXPECT_TRUE(OruAuth_RegisterCallback(noPassword.auth, "OnClientBegin",
                                         OruCallback_Proc(&ClientBegin::On), &failing));
    EXPECT_EQ(-1, OruAuth_Begin(noPassword.auth));
    EXPECT_EQ(-1, failing.initResult);
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(noPassword.auth));
}

// A viewer whose first step fails (a prompt without a friendly name) sends
// NSTATUS_AUTH_FAILURE, moves to Failure and reports the failure.
TEST(Auth, ViewerFirstStepFailure)
{
    Object object(ORU_AUTH_SIDE_CLIENT);
    ClientBegin begin;
    begin.auth = object.auth;
    begin.type = ORU_AUTH_TYPE_PFP;
    begin.friendlyName = "";
    EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnClientBegin",
                                         OruCallback_Proc(&ClientBegin::On), &begin));
    EXPECT_EQ(-1, OruAuth_Begin(object.auth));
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(object.auth));
    ASSERT_EQ(1u, object.writer.frames.size());
    const AuthMsg failure = DecodeFrame(object.writer.frames[0]);
    EXPECT_EQ(ORU_AUTHENTICATE_FAILURE, failure.subtype);
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, failure.status);
    EXPECT_EQ(1u, OruAuth_GetNumAttempts(object.auth));
}

// A sharer receiving a token of a type it did not offer answers failure
// with NSTATUS_AUTH_FAILURE and flag 1, and counts the attempt.
TEST(Auth, SharerRefusesTypeNotOffered)
{
    Object object(ORU_AUTH_SIDE_SERVER, {2, 1}, {1, 2, 8});
    EXPECT_EQ(1, DeliverBody(object.auth, TokenBody(ORU_AUTH_TYPE_SRD, {1, 2, 3})));
    ASSERT_EQ(1u, object.writer.frames.size());
    const AuthMsg failure = DecodeFrame(object.writer.frames[0]);
    EXPECT_EQ(ORU_AUTHENTICATE_FAILURE, failure.subtype);
    EXPECT_EQ(ORU_AUTHENTICATE_FLAG_RETRY, failure.flags);
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, failure.status);
    EXPECT_EQ(1u, OruAuth_GetNumAttempts(object.auth));
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(object.auth));
}

// A sharer offered SRD refuses a token that is not a delegation message.
TEST(Auth, SharerRefusesMalformedSrdToken)
{
    Object object(ORU_AUTH_SIDE_SERVER, {2, 8}, {1, 2, 8});
    EXPECT_EQ(1, DeliverBody(object.auth, TokenBody(ORU_AUTH_TYPE_SRD, {1, 2, 3})));
    const AuthMsg failure = DecodeFrame(object.writer.frames.at(0));
    EXPECT_EQ(ORU_AUTHENTICATE_FAILURE, failure.subtype);
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, failure.status);
}

// Messages that do nothing: success on the sharer (-1), an unknown subtype
// (1), a short body (-1); none changes the state or answers.
TEST(Auth, IgnoredAndRefusedMessages)
{
    struct Case
    {
        uint8_t side;
        Bytes body;
        int result;
    };
    const Case cases[] = {
        {ORU_AUTH_SIDE_SERVER, SuccessBody(), -1},
        {ORU_AUTH_SIDE_SERVER, {7, 0}, 1},
        {ORU_AUTH_SIDE_CLIENT, {7, 0, 1, 2, 3}, 1},
        {ORU_AUTH_SIDE_CLIENT, {ORU_AUTHENTICATE_SUCCESS, 0, 0}, -1},
        {ORU_AUTH_SIDE_CLIENT, {ORU_AUTHENTICATE_FAILURE, 1, 0, 0, 0}, -1},
        {ORU_AUTH_SIDE_SERVER, {ORU_AUTHENTICATE_TOKEN, 0, 2, 0, 5, 0, 1}, -1},
        {ORU_AUTH_SIDE_SERVER, {ORU_AUTHENTICATE_TOKEN}, -1},
        {ORU_AUTH_SIDE_CLIENT, TokenBody(ORU_AUTH_TYPE_SRP, {1, 2}), -1},
        {ORU_AUTH_SIDE_CLIENT, {}, -1},
    };
    for (const Case& c : cases)
    {
        Object object(c.side);
        EXPECT_EQ(c.result, DeliverBody(object.auth, c.body))
            << int(c.side) << " " << c.body.size();
        EXPECT_EQ(ORU_AUTH_STATE_INITIAL, OruAuth_GetState(object.auth));
        EXPECT_TRUE(object.writer.frames.empty());
        EXPECT_EQ(0u, OruAuth_GetStatus(object.auth));
    }
}

// A failure message stores its status, moves to Failure, and clears retry
// unless its flag allows another round; a later flag never restores it.
TEST(Auth, FailureMessage)
{
    Object object(ORU_AUTH_SIDE_CLIENT);
    EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnFailure", OruCallback_Proc(&ReturnSeven),
                                         nullptr));
    EXPECT_EQ(7, DeliverBody(object.auth, FailureBody(1, NSTATUS_AUTH_TIMEOUT)));
    EXPECT_EQ(NSTATUS_AUTH_TIMEOUT, OruAuth_GetStatus(object.auth));
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(object.auth));
    EXPECT_TRUE(OruAuth_ShouldRetry(object.auth));
    EXPECT_EQ(7, DeliverBody(object.auth, FailureBody(0, NSTATUS_AUTH_FAILURE)));
    EXPECT_FALSE(OruAuth_ShouldRetry(object.auth));
    EXPECT_EQ(7, DeliverBody(object.auth, FailureBody(1, NSTATUS_AUTH_FAILURE)));
    EXPECT_FALSE(OruAuth_ShouldRetry(object.auth));
}

// The viewer takes success only once its mechanism has finished (or its
// prompt request is out); earlier it ends the authentication as failed.
TEST(Auth, ViewerSuccessOnlyAfterItsMechanism)
{
    struct Case
    {
        const char* name;
        uint32_t type;
        bool begin;
        int result;
        uint32_t state;
    };
    const Case cases[] = {
        {"initial", ORU_AUTH_TYPE_SRP, false, -1, ORU_AUTH_STATE_FAILURE},
        {"SRP after message 1", ORU_AUTH_TYPE_SRP, true, -1, ORU_AUTH_STATE_FAILURE},
        {"prompt request sent", ORU_AUTH_TYPE_PFP, true, 7, ORU_AUTH_STATE_SUCCESS},
    };
    for (const Case& c : cases)
    {
        Object object(ORU_AUTH_SIDE_CLIENT);
        EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnSuccess",
                                             OruCallback_Proc(&ReturnSeven), nullptr));
        ClientBegin begin;
        begin.auth = object.auth;
        begin.type = c.type;
        EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnClientBegin",
                                             OruCallback_Proc(&ClientBegin::On), &begin));
        if (c.begin)
        {
            ASSERT_EQ(1, OruAuth_Begin(object.auth));
        }
        EXPECT_EQ(c.result, DeliverBody(object.auth, SuccessBody())) << c.name;
        EXPECT_EQ(c.state, OruAuth_GetState(object.auth)) << c.name;
        if (c.result < 0)
        {
            EXPECT_FALSE(OruAuth_ShouldRetry(object.auth));
            EXPECT_EQ(NSTATUS_AUTH_FAILURE, OruAuth_GetStatus(object.auth));
        }
    }
}

// A failed Write of the first token moves to Failure, then on to Continue.
TEST(Auth, FailedWriteOfFirstToken)
{
    Object object(ORU_AUTH_SIDE_CLIENT);
    object.writer.result = 0;
    Transitions transitions;
    EXPECT_TRUE(OruAuth_RegisterCallback(object.auth, "OnStateTransition",
                                         OruCallback_Proc(&Transitions::On), &transitions));
    EXPECT_EQ(1, OruAuth_Begin(object.auth));
    ASSERT_EQ(2u, transitions.seen.size());
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, transitions.seen[0].second);
    EXPECT_EQ(ORU_AUTH_STATE_CONTINUE, transitions.seen[1].second);
}

// Without a Write callback nothing can be sent and the start fails over to
// Failure.
TEST(Auth, NoWriteCallback)
{
    OruAuth* auth = OruAuth_New(ORU_AUTH_SIDE_CLIENT);
    const uint8_t types[] = {ORU_AUTH_TYPE_SRP};
    OruAuth_SetLocalList(auth, types, 1);
    OruAuth_SetRemoteList(auth, types, 1);
    Transitions transitions;
    EXPECT_TRUE(OruAuth_RegisterCallback(auth, "OnStateTransition",
                                         OruCallback_Proc(&Transitions::On), &transitions));
    EXPECT_EQ(OruAuth_Begin(auth), 1);
    ASSERT_FALSE(transitions.seen.empty());
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, transitions.seen[0].second);
    OruAuth_Free(auth);
}
