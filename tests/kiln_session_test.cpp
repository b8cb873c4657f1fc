/*
 * Brokered sessions against the test directory: requests that the router
 * tunnels to this machine's directory client (the sharer side, answered by
 * OruKiln_HttpHandler on the client's thread) and the viewer side's
 * requests to the directory.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "directory/directory_server_test_support.h"
#include "directory/kiln.h"
#include "directory/kiln_session.h"
#include "directory/kiln_session_private.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "rtc/transport.h"
#include "tests/support/threads.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/guid.h"

namespace
{

std::string Hex(const std::string& text)
{
    std::string out;
    char byte[3];
    for (unsigned char c : text)
    {
        snprintf(byte, sizeof(byte), "%02x", c);
        out += byte;
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string NewGuid()
{
    GUID guid{};
    char text[ORU_GUID_STRING_SIZE] = {};
    EXPECT_TRUE(OruGuid_Generate(&guid));
    (void)OruGuid_BinToStr(&guid, text, 0);
    return text;
}

class KilnSessionTest : public OruDirectoryServerTest
{
protected:
    static void SetUpTestSuite()
    {
        OruDirectoryServerTest::SetUpTestSuite();
        OruKiln_SetOps(&quor::app::KilnServiceOps());
    }
    static void TearDownTestSuite()
    {
        OruKiln_SetOps(nullptr);
        OruDirectoryServerTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        OruDirectoryServerTest::SetUp();
        Set("session_mode normal");
        kiln_ = OruKiln_Get(Url().c_str());
        ASSERT_NE(kiln_, nullptr);
        OruKiln_SetEnabled(kiln_, TRUE);
        ASSERT_EQ(OruKiln_Start(kiln_), 1);
        ASSERT_EQ(OruKiln_Wait(kiln_, quor::test::Scaled(20000), nullptr), 1) << server_->Output();
        ASSERT_TRUE(WaitLines("CONNECTED ", 1));
        const std::vector<std::string> connected = Lines("CONNECTED ");
        cid_ = connected.back().substr(strlen("CONNECTED "));
    }
    void TearDown() override
    {
        if (kiln_)
        {
            (void)OruKiln_Stop(kiln_);
            OruKiln_Release(kiln_);
        }
    }

    /* Tunnels request to the client from source (0: the directory) and
     * gives the status of its answer (0 when none came). */
    int Inject(const std::string& request, int source = 0) { return Answer(Send(request, source)); }
    /* The two halves of Inject: the request sent (the answers counted
     * before it), and the status of its answer. */
    size_t Send(const std::string& request, int source = 0)
    {
        const size_t before = Lines("HTTPRSP ").size();
        const std::string command =
            source ? "httpfrom " + cid_ + " " + std::to_string(source) + " " : "http " + cid_ + " ";
        EXPECT_TRUE(server_->Send(command + Hex(request) + "\n"));
        return before;
    }
    int Answer(size_t before)
    {
        if (!WaitLines("HTTPRSP ", before + 1))
            return 0;
        const std::string line = Lines("HTTPRSP ")[before];
        const std::string answer = Unhex(line.substr(line.rfind(' ') + 1));
        return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(answer.c_str() + 9) : -1;
    }

    /* A version-2 session token of the directory for session, naming
     * source as its viewer and target as the machine (this one when
     * empty). */
    std::string Token(const std::string& session, const std::string& source = "viewer",
                      const std::string& target = "")
    {
        const std::string prefix = "TOKEN " + session + " ";
        const size_t before = Lines(prefix).size();
        EXPECT_TRUE(server_->Send("token " + session + " " + (source.empty() ? "-" : Hex(source)) +
                                  " " + Hex(target.empty() ? OruKiln_GetId(kiln_) : target) +
                                  "\n"));
        if (!WaitLines(prefix, before + 1))
            return "";
        return Lines(prefix)[before].substr(prefix.size());
    }

    static std::string Initiate(const std::string& id, const std::string& token,
                                const std::string& extra = "")
    {
        return "POST /quor/oru/peer/initiate HTTP/1.1\r\nKiln-Session-Id: " + id +
               "\r\nKiln-Session-Token: " + token + "\r\n" + extra + "\r\n";
    }
    static std::string Status(const std::string& id, const char* version = "HTTP/1.1")
    {
        return "GET /quor/oru/sessions/" + id + " " + version + "\r\n\r\n";
    }
    static std::string Post(const char* path, const std::string& id, const std::string& body = "")
    {
        return std::string("POST ") + path + " HTTP/1.1\r\nKiln-Session-Id: " + id +
               "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    OruKiln* kiln_ = nullptr;
    std::string cid_;
};

} // namespace

/* Request lines and status paths: HTTP/1.0 is taken, an unknown path or a
 * status path that is not a whole GUID is refused, an unknown session is
 * not found. */
TEST_F(KilnSessionTest, RequestLinesAndStatusPaths)
{
    const std::string unknown = NewGuid();
    struct Case
    {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {Status(unknown, "HTTP/1.0"), 404},
        {"GET /quor/oru/unknown HTTP/1.1\r\n\r\n", 400},
        {Status(unknown.substr(0, 35)), 400},
        {"GET /quor/oru/sessions/" + unknown + " HTTP/2\r\n\r\n", 400},
        {"POST /quor/oru/peer/exchange HTTP/1.1\r\n\r\n", 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Inject(c.request), c.status) << c.request;
}

/* Initiate: without Kiln-Version it is version 2 and lists the session;
 * version 1, an expired token or one signed with another key, and an
 * unsigned version-3 initiate are refused and list nothing. */
TEST_F(KilnSessionTest, InitiateChecksVersionAndToken)
{
    const std::string good = NewGuid();
    ASSERT_EQ(Inject(Initiate(good, Token(good))), 200);
    EXPECT_EQ(Inject(Status(good)), 200);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 1);

    struct Case
    {
        const char* mode;
        const char* extra;
    };
    const Case cases[] = {
        {"normal", "Kiln-Version: 1\r\n"},
        {"expired", ""},
        {"wrong_key", ""},
        {"normal", "Kiln-Version: 3\r\nKiln-Peer-Id: viewer\r\n"},
        {"normal", "Zib-Version: 1\r\n"},
    };
    for (const Case& c : cases)
    {
        Set(std::string("session_mode ") + c.mode);
        const std::string id = NewGuid();
        EXPECT_EQ(Inject(Initiate(id, Token(id), c.extra)), 400) << c.mode << " " << c.extra;
        EXPECT_EQ(Inject(Status(id)), 404) << c.mode;
    }
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 1);
    EXPECT_EQ(Inject(Post("/quor/oru/peer/terminate", good)), 200);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
}

/* A version-2 token is taken only for the session and the machine its
 * claims name, and for a viewer id the sharer can keep apart from every
 * other: a token for another session or machine (as one that a known
 * viewer sent elsewhere and a stranger replays here) or naming an id
 * longer than the longest taken is refused and lists nothing; ids of any
 * bytes up to that length are taken, and a token naming no viewer (a
 * viewer that fell back from the newer protocol has no such id) makes its
 * session a viewer of its own. */
TEST_F(KilnSessionTest, InitiateTakesTokensBoundToThisSessionAndMachine)
{
    const std::string longest(ORU_KILN_VIEWER_ID_MAX, 'v');
    struct Case
    {
        const char* name;
        bool sameSession;
        std::string source;
        std::string target; /* empty: this machine */
        int status;
    };
    const Case cases[] = {
        {"bound", true, "viewer", "", 200},
        {"another session", false, "viewer", "", 400},
        {"another machine", true, "viewer", "machine-elsewhere", 400},
        {"a known viewer's token for another machine", false, "machine-known", "machine-elsewhere",
         400},
        {"no viewer", true, "", "", 200},
        {"the longest id", true, longest, "", 200},
        {"too long an id", true, longest + "v", "", 400},
        {"unprintable id", true, std::string("a\x01\x7f\xe2\x98\x83", 6), "", 200},
        {"id with a NUL", true, std::string("a\0b", 3), "", 200},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string id = NewGuid();
        const std::string token = Token(c.sameSession ? id : NewGuid(), c.source, c.target);
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(Inject(Initiate(id, token)), c.status);
        EXPECT_EQ(Inject(Status(id)), c.status == 200 ? 200 : 404);
        if (c.status == 200)
        {
            EXPECT_EQ(Inject(Post("/quor/oru/peer/terminate", id)), 200);
        }
    }
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
}

/* After an initiate: an exchange without a server attached, or from
 * another source id, is refused; a terminate from the directory ends the
 * session, which the directory is told of, and later requests find
 * nothing. */
TEST_F(KilnSessionTest, LaterRequestsOfASession)
{
    const std::string id = NewGuid();
    ASSERT_EQ(Inject(Initiate(id, Token(id))), 200);
    const std::string offer = "{\"id\":\"" + id + "\",\"candidates\":[]}";
    EXPECT_EQ(Inject(Post("/quor/oru/peer/exchange", id, offer)), 400);
    EXPECT_EQ(Inject(Post("/quor/oru/peer/exchange", id, offer), 0x7777), 400);
    EXPECT_EQ(Inject(Status(id), 0x7777), 404);
    EXPECT_EQ(Inject(Post("/quor/oru/peer/complete", id, "{}")), 400);
    EXPECT_EQ(Inject(Post("/quor/oru/peer/terminate", id)), 200);
    EXPECT_TRUE(WaitLines("SESSION terminate " + id, 1));
    EXPECT_EQ(Inject(Status(id)), 404);
    EXPECT_EQ(Inject(Post("/quor/oru/peer/terminate", id)), 400);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
}

/* A terminate from the directory racing the transport's "OnClose" (its
 * owner closing and freeing it, as a sharer session does) ends the session
 * once and leaves the transport to its owner: the owner first (the
 * terminate finds nothing), the terminate first with the owner freeing the
 * transport while the end tells the directory, and both at once. The
 * directory hears of each end once and nothing stays listed. */
TEST_F(KilnSessionTest, TerminateRacingOnCloseActsOnce)
{
    enum class First
    {
        Owner,
        Terminate,
        Both
    };
    std::vector<std::string> ids;
    for (const First first :
         {First::Owner, First::Terminate, First::Both, First::Owner, First::Terminate, First::Both})
    {
        const std::string id = NewGuid();
        ids.push_back(id);
        ASSERT_EQ(Inject(Initiate(id, Token(id))), 200);
        OruKilnSession* session = OruKiln_FindSessionByUuid(kiln_, id.c_str());
        ASSERT_NE(session, nullptr);
        OruTransport* transport = OruTransport_New(ORU_TRANSPORT_BIO);
        ASSERT_NE(transport, nullptr);
        ASSERT_EQ(OruTransport_RegisterCallback(transport, "OnClose",
                                                OruCallback_Proc(OruKilnSession_OnClose), session),
                  1);
        OruKilnSession_SetTransport(session, transport);
        const std::string terminate = Post("/quor/oru/peer/terminate", id);
        int status = 0;
        if (first == First::Owner)
        {
            OruTransport_Free(transport);
            status = Inject(terminate);
            EXPECT_EQ(status, 400);
        }
        else if (first == First::Terminate)
        {
            /* The directory holds its answer while the owner frees. */
            Set("terminate_delay_ms 300");
            const size_t before = Send(terminate);
            EXPECT_TRUE(WaitLines("SESSION terminate " + id, 1));
            OruTransport_Free(transport);
            status = Answer(before);
            EXPECT_EQ(status, 200);
            Set("terminate_delay_ms 0");
        }
        else
        {
            std::thread owner([transport] { OruTransport_Free(transport); });
            status = Inject(terminate);
            owner.join();
            EXPECT_TRUE(status == 200 || status == 400) << status;
        }
        EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
        EXPECT_EQ(Inject(Status(id)), 404);
    }
    /* Each end told the directory before it returned: after a marker,
     * every terminate has been printed. */
    Set("marker terminates");
    for (const std::string& id : ids)
        EXPECT_EQ(Lines("SESSION terminate " + id).size(), 1u) << id;
}

/* Viewer side: the target goes into the create body escaped; a session id
 * that is no GUID is kept but not listed. */
TEST_F(KilnSessionTest, ViewerCreateRequest)
{
    OruKilnSession* session = OruKilnSession_New(kiln_);
    ASSERT_NE(session, nullptr);
    EXPECT_LT(OruKilnSession_Initiate(session, "quote\"d", 5000, nullptr), 1);
    EXPECT_TRUE(WaitLines("SESSION unknown - \"quote\\\"d\"", 1)) << server_->Output();
    OruKilnSession_Free(session);

    Set("session_mode bad_id");
    session = OruKilnSession_New(kiln_);
    ASSERT_NE(session, nullptr);
    EXPECT_LT(OruKilnSession_Initiate(session, OruKiln_GetId(kiln_), 5000, nullptr), 1);
    EXPECT_STREQ(OruKilnSession_GetUuid(session), "not-a-guid");
    EXPECT_NE(OruKilnSession_GetToken(session), nullptr);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
    OruKilnSession_Release(session);
    OruKilnSession_Free(session);
}

/* Two sessions whose ids share their first 32 bits are found apart by
 * their whole ids; the key alone finds the first listed. */
TEST_F(KilnSessionTest, SessionsSharingTheirKey)
{
    const char* ids[] = {"0badcafe-0000-4000-8000-000000000001",
                         "0badcafe-0000-4000-8000-000000000002"};
    OruKilnSession* sessions[2] = {};
    for (int i = 0; i < 2; i++)
    {
        sessions[i] = OruKilnSession_New(kiln_);
        ASSERT_NE(sessions[i], nullptr);
        OruKilnSession_SetUuid(sessions[i], ids[i]);
        ASSERT_TRUE(OruKilnSession_InsertByUuid(sessions[i], ids[i]));
    }
    EXPECT_EQ(OruKiln_FindSessionByUuid(kiln_, ids[0]), sessions[0]);
    EXPECT_EQ(OruKiln_FindSessionByUuid(kiln_, ids[1]), sessions[1]);
    EXPECT_EQ(OruKiln_FindSession(kiln_, 0x0badcafeu), sessions[0]);
    EXPECT_EQ(OruKiln_FindSessionByUuid(kiln_, "0badcafe-0000-4000-8000-000000000003"), nullptr);
    for (OruKilnSession* session : sessions)
    {
        OruKilnSession_Release(session);
        OruKilnSession_Free(session);
    }
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
}

/* A session listed again under a new id (a viewer's version-2 fallback
 * after its version-3 create) stays listed once, under the new id: one
 * release unlists it; a session freed while still listed is unlisted. */
TEST_F(KilnSessionTest, SessionListedOnceWhateverListsIt)
{
    const char* ids[] = {"0badcafe-0000-4000-8000-000000000001",
                         "1badcafe-0000-4000-8000-000000000002"};
    OruKilnSession* session = OruKilnSession_New(kiln_);
    ASSERT_NE(session, nullptr);
    for (const char* id : ids)
    {
        OruKilnSession_SetUuid(session, id);
        ASSERT_TRUE(OruKilnSession_InsertByUuid(session, id));
    }
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 1);
    EXPECT_EQ(OruKiln_FindSessionByUuid(kiln_, ids[0]), nullptr);
    EXPECT_EQ(OruKiln_FindSessionByUuid(kiln_, ids[1]), session);
    OruKilnSession_Release(session);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
    ASSERT_TRUE(OruKilnSession_InsertByUuid(session, ids[1]));
    OruKilnSession_Free(session);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
}

/* A hand-over that fails ends its session on its own thread, which cannot
 * join itself: the client takes the thread and its stop joins it, so
 * nothing of the session is left running once the client has stopped. */
TEST_F(KilnSessionTest, SessionEndedOnItsOwnThreadIsJoinedByTheClient)
{
    OruKilnSession* session = OruKilnSession_New(kiln_);
    ASSERT_NE(session, nullptr);
    session->threadEnded = oru_event_create(TRUE, FALSE);
    ASSERT_NE(session->threadEnded, nullptr);
    std::promise<void> started;
    std::shared_future<void> go = started.get_future().share();
    std::atomic<bool> freed{false};
    session->thread = std::thread(
        [session, go, &freed]
        {
            OruSetThreadName("OruKilnEnding");
            go.wait();
            OruKilnSession_Free(session);
            freed = true;
            /* The rest of the thread's way out, after the session is gone. */
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
    started.set_value();
    for (int i = 0; i < 500 && !freed; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(freed);
    EXPECT_EQ(quor::test::ThreadsNamed("OruKilnEnding"), 1);
    EXPECT_EQ(OruKiln_Stop(kiln_), 1);
    EXPECT_EQ(quor::test::ThreadsNamed("OruKilnEnding"), 0);
}
