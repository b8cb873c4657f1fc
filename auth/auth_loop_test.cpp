/*
 * Two authentication objects, a viewer and a sharer, wired to each other
 * through their "Write" callbacks by a small in-memory loop that plays the
 * session engine's part: it delivers each frame to the other side and
 * starts a new viewer round after a failure that may be retried.
 */
#include "auth/auth.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth_test_support.h"
#include "core/status.h"

namespace
{

/* The sharer's front end: starts rounds, sets the password once the SRP
 * user is known, answers prompts and checks delegated logons. */
struct SharerFrontEnd
{
    OruAuth* auth = nullptr;
    const char* password = "secret";
    bool promptHandler = true;
    int promptAnswer = 1;
    int prompts = 0;
    std::string promptName;
    std::vector<std::string> users;
    int successes = 0;
    bool logonHandler = true;
    uint32_t refusalStatus = 0;
    std::vector<std::string> logons;

    static int OnLogon(void* context, OruSrd* srd, const char* username, const char* password)
    {
        auto* self = static_cast<SharerFrontEnd*>(context);
        self->logons.push_back(std::string(username) + ":" + password);
        if (std::string(username) == "alice" && self->password &&
            password == std::string(self->password))
            return 0;
        OruSrd_SetAuthFailureStatus(srd, self->refusalStatus);
        return -1;
    }

    static int OnPrompt(void* context, OruPfp*, const ORU_PFP_REQUEST* request)
    {
        auto* self = static_cast<SharerFrontEnd*>(context);
        self->prompts++;
        self->promptName = request->friendlyName.text;
        return self->promptAnswer;
    }
    static int OnServerBegin(void* context)
    {
        auto* self = static_cast<SharerFrontEnd*>(context);
        if (OruAuth_Init(self->auth) < 1)
            return -1;
        if (self->promptHandler && OruAuth_GetPfp(self->auth))
        {
            EXPECT_TRUE(OruPfp_RegisterCallback(OruAuth_GetPfp(self->auth), "OnPfpNegotiate",
                                                OruCallback_Proc(&OnPrompt), self));
        }
        if (self->logonHandler && OruAuth_GetSrd(self->auth))
        {
            EXPECT_TRUE(OruSrd_RegisterCallback(OruAuth_GetSrd(self->auth), "OnLogon",
                                                OruCallback_Proc(&OnLogon), self));
        }
        return 1;
    }
    static int OnServerAuthenticating(void* context)
    {
        auto* self = static_cast<SharerFrontEnd*>(context);
        self->users.push_back(OruAuth_GetUsername(self->auth));
        EXPECT_TRUE(OruAuth_SetPassword(self->auth, self->password));
        return 1;
    }
    static int OnServerAuthSuccess(void* context)
    {
        static_cast<SharerFrontEnd*>(context)->successes++;
        return 1;
    }
};

/* The viewer's front end: a password per round through "Credentials", or
 * a prompt request through "OnClientBegin". */
struct ViewerFrontEnd
{
    OruAuth* auth = nullptr;
    std::vector<std::string> passwords = {"secret"};
    size_t round = 0;
    const char* friendlyName = "Bob";
    uint32_t kind = ORU_AUTH_CRED_TYPE_PASSWORD;

    static int Credentials(void* context, ORU_AUTH_CREDENTIALS* record)
    {
        auto* self = static_cast<ViewerFrontEnd*>(context);
        const std::string& password =
            self->passwords[std::min(self->round, self->passwords.size() - 1)];
        self->round++;
        record->kind = self->kind;
        snprintf(record->username, sizeof(record->username), "%s", "alice");
        snprintf(record->password, sizeof(record->password), "%s", password.c_str());
        return 1;
    }
    static int PromptBegin(void* context)
    {
        auto* self = static_cast<ViewerFrontEnd*>(context);
        self->round++;
        if (!OruAuth_SetType(self->auth, ORU_AUTH_TYPE_PFP) || OruAuth_Init(self->auth) < 1)
            return -1;
        EXPECT_EQ(OruPfp_SetFriendlyName(OruAuth_GetPfp(self->auth), self->friendlyName), 1);
        EXPECT_EQ(OruPfp_SetFriendlyText(OruAuth_GetPfp(self->auth), "<b>let me in</b>"), 1);
        return 1;
    }
};

class Loop
{
public:
    OruAuth* viewer = OruAuth_New(ORU_AUTH_SIDE_CLIENT);
    OruAuth* sharer = OruAuth_New(ORU_AUTH_SIDE_SERVER);
    FrameRecorder toSharer;
    FrameRecorder toViewer;
    std::vector<AuthMsg> failuresToViewer;
    SharerFrontEnd sharerEnd;
    ViewerFrontEnd viewerEnd;
    int begins = 0;
    int lastViewerResult = 0;

    /* The NEGOTIATE exchange as the sessions perform it: the viewer offers
     * PFP, SRP, SRD; the sharer answers with its list. */
    Loop(uint32_t viewerFlags, uint32_t sharerFlags, std::vector<uint8_t> sharerList = {2, 1},
         bool prompt = false)
    {
        toSharer.Attach(viewer);
        toViewer.Attach(sharer);
        sharerEnd.auth = sharer;
        viewerEnd.auth = viewer;
        const std::vector<uint8_t> viewerList = {1, 2, 8};
        OruAuth_SetLocalFlags(viewer, viewerFlags);
        OruAuth_SetLocalList(viewer, viewerList.data(), viewerList.size());
        OruAuth_SetRemoteFlags(sharer, viewerFlags);
        OruAuth_SetRemoteList(sharer, viewerList.data(), viewerList.size());
        OruAuth_SetLocalFlags(sharer, sharerFlags);
        OruAuth_SetLocalList(sharer, sharerList.data(), sharerList.size());
        OruAuth_SetRemoteFlags(viewer, sharerFlags);
        OruAuth_SetRemoteList(viewer, sharerList.data(), sharerList.size());

        Register(sharer, "OnServerBegin", &SharerFrontEnd::OnServerBegin, &sharerEnd);
        Register(sharer, "OnServerAuthenticating", &SharerFrontEnd::OnServerAuthenticating,
                 &sharerEnd);
        Register(sharer, "OnServerAuthSuccess", &SharerFrontEnd::OnServerAuthSuccess, &sharerEnd);
        if (prompt)
            Register(viewer, "OnClientBegin", &ViewerFrontEnd::PromptBegin, &viewerEnd);
        else
            Register(viewer, "Credentials", &ViewerFrontEnd::Credentials, &viewerEnd);
    }
    ~Loop()
    {
        OruAuth_Free(viewer);
        OruAuth_Free(sharer);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    template <typename F> void Register(OruAuth* auth, const char* name, F function, void* context)
    {
        ASSERT_TRUE(OruAuth_RegisterCallback(auth, name, OruCallback_Proc(function), context));
    }

    /* Starts the viewer and shuttles frames until both queues are empty;
     * bounded by maxBegins viewer rounds and a frame budget. */
    void Run(int maxBegins = 8)
    {
        begins++;
        EXPECT_EQ(OruAuth_Begin(viewer), 1);
        for (int frames = 0; frames < 200; frames++)
        {
            if (!toSharer.frames.empty())
            {
                const Bytes frame = toSharer.frames.front();
                toSharer.frames.pop_front();
                if (OruAuth_GetState(sharer) <= ORU_AUTH_STATE_FAILURE)
                    Deliver(sharer, frame);
            }
            else if (!toViewer.frames.empty())
            {
                const Bytes frame = toViewer.frames.front();
                toViewer.frames.pop_front();
                const AuthMsg msg = DecodeFrame(frame);
                if (msg.subtype == ORU_AUTHENTICATE_FAILURE)
                    failuresToViewer.push_back(msg);
                if (OruAuth_GetState(viewer) > ORU_AUTH_STATE_FAILURE)
                    continue;
                lastViewerResult = Deliver(viewer, frame);
                if (lastViewerResult > 0 && OruAuth_GetState(viewer) == ORU_AUTH_STATE_FAILURE &&
                    OruAuth_ShouldRetry(viewer) && begins < maxBegins)
                {
                    begins++;
                    EXPECT_EQ(OruAuth_Begin(viewer), 1);
                }
            }
            else
            {
                return;
            }
        }
        ADD_FAILURE() << "the exchange did not settle";
    }
};

} // namespace

// SRP succeeds back to back in each variant the two flags select; the
// sharer learns the viewer's user name and both end in Success.
TEST(AuthLoop, SrpSucceeds)
{
    struct Case
    {
        uint32_t viewerFlags;
        uint32_t sharerFlags;
        bool extended;
    };
    const Case cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}, {0, 0, false}};
    for (const Case& c : cases)
    {
        Loop loop(c.viewerFlags, c.sharerFlags);
        EXPECT_EQ(c.extended, OruAuth_IsSrpExtended(loop.viewer) != FALSE);
        EXPECT_EQ(c.extended, OruAuth_IsSrpExtended(loop.sharer) != FALSE);
        loop.Run();
        EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.viewer)) << c.extended;
        EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.sharer)) << c.extended;
        EXPECT_EQ(std::vector<std::string>{"alice"}, loop.sharerEnd.users);
        EXPECT_EQ(1, loop.sharerEnd.successes);
        EXPECT_EQ(0u, OruAuth_GetNumAttempts(loop.sharer));
        EXPECT_EQ(1, loop.begins);
    }
}

// A wrong password followed by the right one: the first failure allows a
// retry, the viewer starts again and succeeds.
TEST(AuthLoop, WrongPasswordThenRetry)
{
    for (uint32_t flags : {1u, 0u})
    {
        Loop loop(flags, flags);
        loop.viewerEnd.passwords = {"wrong", "secret"};
        loop.Run();
        ASSERT_EQ(1u, loop.failuresToViewer.size());
        EXPECT_EQ(ORU_AUTHENTICATE_FLAG_RETRY, loop.failuresToViewer[0].flags);
        EXPECT_EQ(NSTATUS_AUTH_FAILURE, loop.failuresToViewer[0].status);
        EXPECT_EQ(2, loop.begins);
        EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.viewer));
        EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.sharer));
        EXPECT_EQ(1u, OruAuth_GetNumAttempts(loop.sharer));
    }
}

// A wrong password when no retry is left ends both sides in Failure with
// NSTATUS_AUTH_FAILURE.
TEST(AuthLoop, WrongPasswordWithoutRetry)
{
    Loop loop(1, 1);
    OruAuth_SetMaxAttempts(loop.sharer, 0);
    loop.viewerEnd.passwords = {"wrong", "secret"};
    loop.Run();
    ASSERT_EQ(1u, loop.failuresToViewer.size());
    EXPECT_EQ(0, loop.failuresToViewer[0].flags);
    EXPECT_EQ(1, loop.begins);
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.viewer));
    EXPECT_FALSE(OruAuth_ShouldRetry(loop.viewer));
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, OruAuth_GetStatus(loop.viewer));
    EXPECT_FALSE(OruAuth_ShouldRetry(loop.sharer));
}

// Four wrong passwords: the first three failures allow a retry, the fourth
// does not; a further token to the sharer is refused with no answer.
TEST(AuthLoop, FourWrongPasswords)
{
    Loop loop(1, 1);
    loop.viewerEnd.passwords = {"wrong"};
    loop.Run();
    ASSERT_EQ(4u, loop.failuresToViewer.size());
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(i < 3 ? ORU_AUTHENTICATE_FLAG_RETRY : 0, loop.failuresToViewer[i].flags) << i;
    EXPECT_EQ(4, loop.begins);
    EXPECT_EQ(4u, OruAuth_GetNumAttempts(loop.sharer));
    EXPECT_FALSE(OruAuth_ShouldRetry(loop.viewer));

    const Bytes token = {ORU_AUTHENTICATE_TOKEN, 0, ORU_AUTH_TYPE_SRP, 0, 1, 0, 0};
    EXPECT_EQ(-1, DeliverBody(loop.sharer, token));
    EXPECT_TRUE(loop.toViewer.frames.empty());
}

/* The sharer's proof gate: what it was told, and its answer to each proof
 * that arrives. */
struct GateRecord
{
    uint32_t answer = 0;
    std::vector<uint32_t> events;

    static uint32_t Gate(void* context, uint32_t event)
    {
        auto* self = static_cast<GateRecord*>(context);
        self->events.push_back(event);
        return event == ORU_AUTH_PROOF_ARRIVED ? self->answer : 0;
    }
};

// The proof gate is asked once per password round, only when the whole
// proof is in hand (the SRP user was learnt from message 1 before), and
// told how the check went. Its refusal answers the round with its status
// and no retry: the password is not checked (no logon asked, no attempt
// counted, the gate told nothing more). A prompt for permission never asks
// it.
TEST(AuthLoop, ProofGateDecidesEachPasswordCheck)
{
    constexpr uint32_t kRefused = NSTATUS_AUTH_INVALID_LOGON_HOURS;
    struct Case
    {
        const char* name;
        uint32_t kind; /* 0: prompt */
        const char* password;
        uint32_t answer;
        std::vector<uint32_t> events;
        uint32_t viewerState;
    };
    const Case cases[] = {
        {"srp refused",
         ORU_AUTH_CRED_TYPE_PASSWORD,
         "secret",
         kRefused,
         {ORU_AUTH_PROOF_ARRIVED},
         ORU_AUTH_STATE_FAILURE},
        {"srp right",
         ORU_AUTH_CRED_TYPE_PASSWORD,
         "secret",
         0,
         {ORU_AUTH_PROOF_ARRIVED, ORU_AUTH_PROOF_RIGHT},
         ORU_AUTH_STATE_SUCCESS},
        {"srp wrong",
         ORU_AUTH_CRED_TYPE_PASSWORD,
         "wrong",
         0,
         {ORU_AUTH_PROOF_ARRIVED, ORU_AUTH_PROOF_WRONG},
         ORU_AUTH_STATE_FAILURE},
        {"srd refused",
         ORU_AUTH_CRED_TYPE_SYSTEM,
         "secret",
         kRefused,
         {ORU_AUTH_PROOF_ARRIVED},
         ORU_AUTH_STATE_FAILURE},
        {"srd right",
         ORU_AUTH_CRED_TYPE_SYSTEM,
         "secret",
         0,
         {ORU_AUTH_PROOF_ARRIVED, ORU_AUTH_PROOF_RIGHT},
         ORU_AUTH_STATE_SUCCESS},
        {"srd wrong",
         ORU_AUTH_CRED_TYPE_SYSTEM,
         "wrong",
         0,
         {ORU_AUTH_PROOF_ARRIVED, ORU_AUTH_PROOF_WRONG},
         ORU_AUTH_STATE_FAILURE},
        {"prompt", 0, "secret", kRefused, {}, ORU_AUTH_STATE_SUCCESS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Loop loop(1, 1, {2, 1, 8}, c.kind == 0);
        if (c.kind != 0)
            loop.viewerEnd.kind = c.kind;
        loop.viewerEnd.passwords = {c.password};
        OruAuth_SetMaxAttempts(loop.sharer, 0);
        GateRecord gate;
        gate.answer = c.answer;
        OruAuth_SetProofGate(loop.sharer, &GateRecord::Gate, &gate);
        loop.Run();
        EXPECT_EQ(c.viewerState, OruAuth_GetState(loop.viewer));
        EXPECT_EQ(c.events, gate.events);
        const bool refused = c.kind != 0 && c.answer != 0;
        EXPECT_EQ(refused ? 1u : 0u, OruAuth_GetNumRefused(loop.sharer));
        EXPECT_EQ(c.events.size() == 2 && c.events[1] == ORU_AUTH_PROOF_WRONG ? 1u : 0u,
                  OruAuth_GetNumAttempts(loop.sharer));
        if (c.kind == ORU_AUTH_CRED_TYPE_SYSTEM)
        {
            EXPECT_EQ(refused ? 0u : 1u, loop.sharerEnd.logons.size());
        }
        if (!refused)
            continue;
        ASSERT_EQ(1u, loop.failuresToViewer.size());
        EXPECT_EQ(0, loop.failuresToViewer[0].flags);
        EXPECT_EQ(kRefused, loop.failuresToViewer[0].status);
        EXPECT_EQ(kRefused, OruAuth_GetStatus(loop.viewer));
        EXPECT_EQ(1, loop.begins);
    }
}

// A sharer with no password to check refuses SRP.
TEST(AuthLoop, SharerWithoutPasswordRefusesSrp)
{
    Loop loop(1, 1);
    loop.sharerEnd.password = nullptr;
    loop.Run(1);
    ASSERT_EQ(1u, loop.failuresToViewer.size());
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, loop.failuresToViewer[0].status);
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.viewer));
    EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.sharer));
}

// Prompt for permission: granted ends in Success on both sides; refused,
// cancelled or unanswerable (no handler) ends the session with
// NSTATUS_AUTH_FAILURE and no retry, whatever the attempt count.
TEST(AuthLoop, PromptForPermission)
{
    struct Case
    {
        const char* name;
        bool handler;
        int answer;
        uint32_t viewerState;
        bool cancelled;
    };
    const Case cases[] = {
        {"granted", true, 1, ORU_AUTH_STATE_SUCCESS, false},
        {"refused", true, -1, ORU_AUTH_STATE_FAILURE, false},
        {"cancelled", true, 0, ORU_AUTH_STATE_FAILURE, true},
        {"no handler", false, 1, ORU_AUTH_STATE_FAILURE, false},
    };
    for (const Case& c : cases)
    {
        Loop loop(1, 1, {2, 1}, true);
        loop.sharerEnd.promptHandler = c.handler;
        loop.sharerEnd.promptAnswer = c.answer;
        loop.Run();
        EXPECT_EQ(c.viewerState, OruAuth_GetState(loop.viewer)) << c.name;
        EXPECT_EQ(1, loop.begins) << c.name;
        EXPECT_EQ(c.handler ? 1 : 0, loop.sharerEnd.prompts) << c.name;
        EXPECT_EQ(c.cancelled, OruPfp_IsCancelled(OruAuth_GetPfp(loop.sharer)) != FALSE) << c.name;
        if (c.viewerState == ORU_AUTH_STATE_SUCCESS)
        {
            EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.sharer));
            EXPECT_EQ("Bob", loop.sharerEnd.promptName);
            continue;
        }
        ASSERT_EQ(1u, loop.failuresToViewer.size()) << c.name;
        EXPECT_EQ(0, loop.failuresToViewer[0].flags) << c.name;
        EXPECT_EQ(NSTATUS_AUTH_FAILURE, loop.failuresToViewer[0].status) << c.name;
        EXPECT_FALSE(OruAuth_ShouldRetry(loop.viewer));
        EXPECT_FALSE(OruAuth_ShouldRetry(loop.sharer));
    }
}

// A sharer that sends success before proving the password (right after the
// viewer's first message, or after the challenge in place of its proof)
// ends the viewer's authentication as failed.
TEST(AuthLoop, EarlySuccessIsRefused)
{
    Bytes success(24, 0);
    success[0] = ORU_AUTHENTICATE_SUCCESS;
    for (int frames : {0, 1})
    {
        Loop loop(1, 1);
        loop.begins = 1;
        EXPECT_EQ(OruAuth_Begin(loop.viewer), 1);
        for (int i = 0; i < frames; i++)
        {
            Deliver(loop.sharer, loop.toSharer.frames.front());
            loop.toSharer.frames.pop_front();
            Deliver(loop.viewer, loop.toViewer.frames.front());
            loop.toViewer.frames.pop_front();
        }
        EXPECT_EQ(ORU_AUTH_STATE_CONTINUE, OruAuth_GetState(loop.viewer));
        EXPECT_EQ(-1, DeliverBody(loop.viewer, success)) << frames;
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.viewer));
        EXPECT_FALSE(OruAuth_ShouldRetry(loop.viewer));
        EXPECT_EQ(NSTATUS_AUTH_FAILURE, OruAuth_GetStatus(loop.viewer));
    }
}

// Delegated credentials: the viewer's logon reaches the sharer's "OnLogon"
// handler, whose 0 ends both sides in Success.
TEST(AuthLoop, SrdSucceeds)
{
    Loop loop(1, 1, {2, 1, 8});
    loop.viewerEnd.kind = ORU_AUTH_CRED_TYPE_SYSTEM;
    loop.Run();
    EXPECT_EQ(ORU_AUTH_TYPE_SRD, OruAuth_GetType(loop.viewer));
    EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.viewer));
    EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.sharer));
    EXPECT_EQ(std::vector<std::string>{"alice:secret"}, loop.sharerEnd.logons);
    EXPECT_EQ(1, loop.sharerEnd.successes);
    EXPECT_TRUE(loop.failuresToViewer.empty());
    EXPECT_EQ(1, loop.begins);
}

// A refused delegated logon fails the round with a retry (and the handler's
// status when it set one); the next round with the right password succeeds.
TEST(AuthLoop, SrdRefusedThenRetry)
{
    for (uint32_t status : {0u, 0xC000006Du})
    {
        Loop loop(1, 1, {2, 1, 8});
        loop.viewerEnd.kind = ORU_AUTH_CRED_TYPE_SYSTEM;
        loop.viewerEnd.passwords = {"wrong", "secret"};
        loop.sharerEnd.refusalStatus = status;
        loop.Run();
        ASSERT_EQ(1u, loop.failuresToViewer.size());
        EXPECT_EQ(ORU_AUTHENTICATE_FLAG_RETRY, loop.failuresToViewer[0].flags);
        EXPECT_EQ(status ? status : NSTATUS_AUTH_FAILURE, loop.failuresToViewer[0].status);
        EXPECT_EQ(2, loop.begins);
        EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.viewer));
        EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(loop.sharer));
        EXPECT_EQ(1u, OruAuth_GetNumAttempts(loop.sharer));
    }
}

// Rounds that cannot log on: no "OnLogon" handler, or a change-password
// request (nobody handles it).
TEST(AuthLoop, SrdRefusals)
{
    struct Case
    {
        const char* name;
        bool handler;
        const char* newPassword;
        std::vector<uint8_t> sharerList;
    };
    const Case cases[] = {
        {"no handler", false, nullptr, {2, 1, 8}},
        {"change password", true, "fresh", {2, 1, 8}},
    };
    for (const Case& c : cases)
    {
        Loop loop(1, 1, c.sharerList);
        OruAuth_SetMaxAttempts(loop.sharer, 0);
        loop.viewerEnd.kind = ORU_AUTH_CRED_TYPE_SYSTEM;
        loop.sharerEnd.logonHandler = c.handler;
        if (c.newPassword)
        {
            EXPECT_TRUE(OruAuth_SetNewPassword(loop.viewer, c.newPassword));
        }
        loop.Run();
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.viewer)) << c.name;
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.sharer)) << c.name;
        ASSERT_EQ(1u, loop.failuresToViewer.size()) << c.name;
        EXPECT_EQ(NSTATUS_AUTH_FAILURE, loop.failuresToViewer[0].status) << c.name;
        EXPECT_TRUE(loop.sharerEnd.logons.empty()) << c.name;
    }
}

// A delegated round whose messages are tampered with on the way fails on
// the side that receives the changed message, and the handler never runs.
TEST(AuthLoop, SrdTamperedTokens)
{
    /* Frame index in the order sent: 0 Initiate, 1 Offer, 2 Accept,
     * 3 Confirm, 4 Delegate; the byte is counted from the frame's end. */
    struct Case
    {
        int frame;
        size_t fromEnd;
    };
    const Case cases[] = {{1, 40}, {2, 1}, {2, 70}, {3, 40}, {4, 1}, {4, 36}};
    for (const Case& c : cases)
    {
        Loop loop(1, 1, {2, 1, 8});
        OruAuth_SetMaxAttempts(loop.sharer, 0);
        loop.viewerEnd.kind = ORU_AUTH_CRED_TYPE_SYSTEM;
        EXPECT_EQ(OruAuth_Begin(loop.viewer), 1);
        for (int sent = 0; sent < 12; sent++)
        {
            const bool toSharer = !loop.toSharer.frames.empty();
            FrameRecorder& queue = toSharer ? loop.toSharer : loop.toViewer;
            if (queue.frames.empty())
                break;
            Bytes frame = queue.frames.front();
            queue.frames.pop_front();
            if (sent == c.frame)
                frame[frame.size() - c.fromEnd] ^= 0x04;
            OruAuth* receiver = toSharer ? loop.sharer : loop.viewer;
            if (OruAuth_GetState(receiver) <= ORU_AUTH_STATE_FAILURE)
                Deliver(receiver, frame);
        }
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.viewer)) << c.frame;
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(loop.sharer)) << c.frame;
        EXPECT_TRUE(loop.sharerEnd.logons.empty()) << c.frame;
    }
}
