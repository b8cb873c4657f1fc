/*
 * Tests of the RPC link against the independent Python router
 * (tests/peers/crake_router.py): connect over tcp, tls, ws and wss to state
 * 3 with the ids the router assigns, a router certificate for another host
 * refused, the malformed-input table of the receive loop, Resolve answers
 * that come late or inside the window before the record's removal, two
 * senders on one peer, the Terminate exchange at both ends and tunnelled
 * HTTP in both directions with its trace.
 */
#include "rpc/crake_transport.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_http.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_private.h"
#include "rpc/rpc_router_test_support.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

#include <winpr/wlog.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace rpc_link_test
{

namespace
{

constexpr uint32_t kRouterId = 0x0001;
constexpr uint32_t kKilnId = 0x0002;

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes)
    {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Hex(const std::string& text)
{
    return Hex(std::vector<uint8_t>(text.begin(), text.end()));
}

/* A message of type, flags, header size and total size; the rest zero. */
std::vector<uint8_t> Raw(uint8_t type, uint16_t flags, uint8_t headerSize, uint32_t size,
                         size_t actual = 0)
{
    std::vector<uint8_t> m(actual ? actual : size, 0);
    for (int i = 0; i < 4 && i < static_cast<int>(m.size()); i++)
        m[i] = static_cast<uint8_t>(size >> (8 * i));
    m[4] = type;
    m[5] = headerSize;
    m[6] = static_cast<uint8_t>(flags);
    m[7] = static_cast<uint8_t>(flags >> 8);
    return m;
}

class RpcLinkTest : public OruTestNetworkSuite
{
protected:
    /* A role-0 context for the router's URL that trusts its CA. */
    CrakeRpc* NewContext(CrakeTestRouter& router)
    {
        CrakeRpc* context = CrakeRpc_New(nullptr, 0);
        EXPECT_NE(context, nullptr);
        EXPECT_EQ(CrakeRpc_SetRemoteUrl(context, router.Url().c_str()), 1);
        CrakeRpc_SetTimeout(context, 10000);
        EXPECT_TRUE(CrakeRpc_RegisterCallback(context, "VerifyX509Certificate",
                                              OruCallback_Proc(OruWebPki_VerifyX509Certificate),
                                              router.Pki()));
        return context;
    }
    CrakeRpcPeer* Connect(CrakeRpc* context)
    {
        CrakeRpcPeer* peer = nullptr;
        EXPECT_EQ(CrakeRpc_ClientConnect(context, &peer, kOruTestPatience, nullptr), 0);
        return peer;
    }
    static std::string Msg(CrakeRpcPeer* peer, int type, unsigned flags)
    {
        char text[64];
        snprintf(text, sizeof(text), "MSG %u %d %04x ", CrakeRpcPeer_GetId(peer), type, flags);
        return text;
    }
};

int RefuseAll(void*, OruCert*, const char*, const char*, uint32_t*, int) { return 0; }

} // namespace

/* Each scheme reaches state 3 with the ids of the Handshake, and the
 * running peer resolves the directory's name. */
TEST_F(RpcLinkTest, ReadyOverEveryScheme)
{
    for (const char* scheme : {"tcp", "tls", "ws", "wss"})
    {
        SCOPED_TRACE(scheme);
        CrakeTestRouter router(scheme);
        ASSERT_GT(router.Port(), 0);
        CrakeRpc* context = NewContext(router);
        CrakeRpcPeer* peer = Connect(context);
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(CrakeRpcPeer_GetState(peer), CRAKE_RPC_STATE_READY);
        EXPECT_EQ(CrakeRpcPeer_GetId(peer), 0x1001u);
        EXPECT_EQ(CrakeRpcPeer_GetRemoteId(peer), kRouterId);
        ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
        uint32_t id = 0;
        EXPECT_EQ(CrakeRpc_ResolveSync(peer, "kiln", &id, -1, nullptr), 0);
        EXPECT_EQ(id, kKilnId);
        EXPECT_EQ(CrakeRpc_ResolveSync(peer, "nobody", &id, -1, nullptr),
                  CRAKE_RPC_ERROR_UNRESOLVED);
        uint8_t* answer = nullptr;
        size_t length = 0;
        EXPECT_EQ(CrakeRpc_VerifySync(peer, "proof", 5, &answer, &length, -1, nullptr), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), length), "verified:proof");
        CrakeRpc_MemFree(answer);
        CrakeRpcPeer_Free(peer);
        CrakeRpc_Free(context);
    }
}

/* A router whose certificate names another host is refused at connect. */
TEST_F(RpcLinkTest, CertificateForAnotherHostRefused)
{
    for (const char* scheme : {"tls", "wss"})
    {
        SCOPED_TRACE(scheme);
        CrakeTestRouter router(scheme, "other.test");
        CrakeRpc* context = NewContext(router);
        CrakeRpcPeer* peer = nullptr;
        EXPECT_EQ(CrakeRpc_ClientConnect(context, &peer, kOruTestPatience, nullptr),
                  CRAKE_RPC_ERROR_UNREACHABLE);
        EXPECT_EQ(peer, nullptr);
        CrakeRpc_Free(context);
    }
}

/* Malformed and unexpected input on a ready link: the code that ends it. */
TEST_F(RpcLinkTest, ReceiveLoopMalformedTable)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int state; /* the peer's state before the bytes come */
        int expected;
    } cases[] = {
        {"12-byte Terminate", Raw(9, 0, 12, 12), 3, CRAKE_RPC_ERROR_PAYLOAD},
        {"type 5", Raw(5, 0, 16, 16), 3, CRAKE_RPC_ERROR_BAD_REQUEST},
        {"size below header size", Raw(9, 0, 20, 16), 3, CRAKE_RPC_ERROR_PROTO},
        {"size 0x800000", Raw(23, 0, 20, 0x800000, 20), 3, CRAKE_RPC_ERROR_PROTO},
        {"Handshake in state 2", Raw(1, 0x4000, 28, 28), 2, CRAKE_RPC_ERROR_STATE},
        {"flagged Handshake to role 0", Raw(1, 0x0100, 28, 28), 1, CRAKE_RPC_ERROR_PROTO},
        {"Register in state 1", Raw(11, 0x4000, 16, 18), 1, CRAKE_RPC_ERROR_STATE},
        {"Call header 20", Raw(21, 0, 20, 24), 3, CRAKE_RPC_ERROR_PROTO},
        {"Call header 32", Raw(21, 0, 32, 40), 3, CRAKE_RPC_ERROR_PROTO},
        {"Call header 16, no interface", Raw(21, 0, 16, 24), 3, CRAKE_RPC_ERROR_IFACE_ID},
        {"Call header 24, no interface", Raw(21, 0, 24, 24), 3, CRAKE_RPC_ERROR_IFACE_ID},
        {"Verify request", Raw(14, 0x0200, 20, 20), 3, CRAKE_RPC_ERROR_PROTO},
        {"Identify request to role 0", Raw(13, 0, 16, 21), 3, CRAKE_RPC_ERROR_PROTO},
    };
    CrakeTestRouter router("tcp");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CrakeRpc* context = NewContext(router);
        CrakeRpcPeer* peer = Connect(context);
        ASSERT_NE(peer, nullptr);
        peer->state = c.state;
        ASSERT_TRUE(
            router.Send("raw " + std::to_string(CrakeRpcPeer_GetId(peer)) + " " + Hex(c.bytes)));
        EXPECT_EQ(CrakeRpc_RunToState(peer, CRAKE_RPC_STATE_TERMINATED, kOruTestPatience, nullptr),
                  c.expected);
        CrakeRpcPeer_Free(peer);
        CrakeRpc_Free(context);
    }
}

/* Type 0 is skipped; 7 bytes are not read until the eighth and the rest
 * come: the Terminate they complete is then answered. */
TEST_F(RpcLinkTest, PartialHeaderWaitsAndTypeZeroSkipped)
{
    CrakeTestRouter router("tcp");
    CrakeRpc* context = NewContext(router);
    CrakeRpcPeer* peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    const std::string id = std::to_string(CrakeRpcPeer_GetId(peer));
    std::vector<uint8_t> terminate = Raw(9, 0, 16, 16);
    ASSERT_TRUE(router.Send("raw " + id + " " + Hex(Raw(0, 0, 16, 20)) +
                            Hex(std::vector<uint8_t>(terminate.begin(), terminate.begin() + 7))));
    ASSERT_TRUE(router.Wait("OK raw"));
    EXPECT_EQ(CrakeRpc_RunToState(peer, CRAKE_RPC_STATE_TERMINATED, 300, nullptr),
              CRAKE_RPC_ERROR_TIMEOUT);
    CrakeRpcMsg msg{};
    EXPECT_EQ(CrakeRpc_ReadMsg(peer, &msg), 0);
    ASSERT_TRUE(router.Send("set close_after_terminate 0"));
    ASSERT_TRUE(router.Send("raw " + id + " " +
                            Hex(std::vector<uint8_t>(terminate.begin() + 7, terminate.end()))));
    EXPECT_EQ(CrakeRpc_RunToState(peer, CRAKE_RPC_STATE_TERMINATED, kOruTestPatience, nullptr), 0);
    EXPECT_TRUE(router.Wait(Msg(peer, 9, 0x4000)));
    CrakeRpcPeer_Free(peer);
    CrakeRpc_Free(context);
}

/* SetTimeout(-5) stores the default; a Resolve answer after the caller's
 * time-out is dropped and the link stays up. */
TEST_F(RpcLinkTest, LateResolveDropped)
{
    CrakeTestRouter router("tcp");
    CrakeRpc* context = NewContext(router);
    CrakeRpc_SetTimeout(context, -5);
    EXPECT_EQ(CrakeRpc_GetTimeout(context), 30000);
    CrakeRpcPeer* peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
    ASSERT_TRUE(router.Send("set resolve_delay_ms 600"));
    ASSERT_TRUE(router.Wait("OK set resolve_delay_ms 600"));
    uint32_t id = 7;
    EXPECT_EQ(CrakeRpc_ResolveSync(peer, "kiln", &id, 50, nullptr), CRAKE_RPC_ERROR_TIMEOUT);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(router.Wait(Msg(peer, 15, 0)));
    ASSERT_TRUE(router.Send("set resolve_delay_ms 0"));
    EXPECT_EQ(CrakeRpc_ResolveSync(peer, "kiln", &id, kOruTestPatience, nullptr), 0);
    EXPECT_EQ(id, kKilnId);
    EXPECT_EQ(oru_wait_single(CrakeRpcPeer_GetStoppedEvent(peer), 0), ORU_WAIT_TIMEOUT);
    CrakeRpcPeer_Free(peer);
    CrakeRpc_Free(context);
}

namespace
{

/* Holds the peer thread until the caller's wait has ended (its removal is
 * then posted to the peer's queue), processes the answer that waited in the
 * meantime, and lets the removal run after it. */
struct Blocker
{
    CrakeRpcPeer* peer;
    HANDLE posted;
    int processed = 0;
};

void Block(int32_t, void* param, void*)
{
    Blocker* b = static_cast<Blocker*>(param);
    oru_event_set(b->posted);
    HANDLE queued = OruDispatchQueue_GetEvent(CrakeRpcPeer_GetQueue(b->peer));
    if (oru_wait_single(queued, kOruTestPatience) != 0)
        return;
    for (int round = 0; round < 200 && b->processed == 0; round++)
    {
        if (CrakeRpc_CheckEventHandles(b->peer) != 0 || b->peer->context->resolves == nullptr)
            break;
        OruArrayList_Lock(b->peer->context->resolves);
        auto* wait =
            static_cast<CrakeRpcResolveWait*>(OruArrayList_GetItem(b->peer->context->resolves, 0));
        b->processed = wait && wait->answered ? 1 : 0;
        OruArrayList_Unlock(b->peer->context->resolves);
        if (!b->processed)
            (void)oru_wait_single(b->posted, 10); /* set: a short pause only */
    }
}

} // namespace

/* An answer that lands between the end of the wait and the record's
 * removal is used. */
TEST_F(RpcLinkTest, ResolveAnswerInsideRemovalWindowUsed)
{
    CrakeTestRouter router("tcp");
    CrakeRpc* context = NewContext(router);
    CrakeRpcPeer* peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
    Blocker blocker{peer, oru_event_create(TRUE, FALSE)};
    ASSERT_EQ(OruDispatch_Call(CrakeRpcPeer_GetQueue(peer), 1, &blocker, nullptr, Block, FALSE), 0);
    ASSERT_EQ(oru_wait_single(blocker.posted, kOruTestPatience), 0u);
    uint32_t id = 0;
    EXPECT_EQ(CrakeRpc_ResolveSync(peer, "kiln", &id, 200, nullptr), 0);
    EXPECT_EQ(id, kKilnId);
    EXPECT_EQ(blocker.processed, 1);
    CrakeRpcPeer_Free(peer);
    oru_event_close(blocker.posted);
    CrakeRpc_Free(context);
}

/* Two threads sending large Verify bodies through one peer: each message
 * reaches the router whole and each answer matches its request. */
TEST_F(RpcLinkTest, TwoSendersKeepMessagesWhole)
{
    for (const char* scheme : {"tcp", "ws"})
    {
        SCOPED_TRACE(scheme);
        CrakeTestRouter router(scheme);
        CrakeRpc* context = NewContext(router);
        CrakeRpcPeer* peer = Connect(context);
        ASSERT_NE(peer, nullptr);
        ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
        std::atomic<int> good{0};
        auto sender = [&](char fill)
        {
            for (int i = 0; i < 8; i++)
            {
                const std::string body(200000 + i, fill);
                uint8_t* answer = nullptr;
                size_t length = 0;
                if (CrakeRpc_VerifySync(peer, body.data(), body.size(), &answer, &length,
                                        kOruTestPatience, nullptr) == 0 &&
                    std::string(reinterpret_cast<char*>(answer), length) == "verified:" + body)
                    good++;
                CrakeRpc_MemFree(answer);
            }
        };
        std::thread a(sender, 'a');
        std::thread b(sender, 'b');
        a.join();
        b.join();
        EXPECT_EQ(good.load(), 16);
        EXPECT_EQ(router.Output().find("BAD"), std::string::npos);
        CrakeRpcPeer_Free(peer);
        CrakeRpc_Free(context);
    }
}

/* Stop sends Terminate: answered, the peer ends in state 5; unanswered,
 * the thread still stops (after at most 1000 ms). */
TEST_F(RpcLinkTest, StopSendsTerminate)
{
    for (const char* answer : {"1", "0"})
    {
        SCOPED_TRACE(answer);
        CrakeTestRouter router("tcp");
        ASSERT_TRUE(router.Send(std::string("set answer_terminate ") + answer));
        ASSERT_TRUE(router.Send("set close_after_terminate 0"));
        ASSERT_TRUE(router.Wait("OK set close_after_terminate 0"));
        CrakeRpc* context = NewContext(router);
        CrakeRpcPeer* peer = Connect(context);
        ASSERT_NE(peer, nullptr);
        ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
        EXPECT_EQ(CrakeRpcPeer_StopThread(peer), 0);
        EXPECT_EQ(oru_wait_single(CrakeRpcPeer_GetStoppedEvent(peer), 0), 0u);
        EXPECT_TRUE(router.Wait(Msg(peer, 9, 0)));
        EXPECT_EQ(CrakeRpcPeer_GetState(peer),
                  answer[0] == '1' ? CRAKE_RPC_STATE_TERMINATED : CRAKE_RPC_STATE_TERMINATING);
        CrakeRpcPeer_Free(peer);
        CrakeRpc_Free(context);
    }
}

/* The far end's Terminate is answered and no second one is sent. */
TEST_F(RpcLinkTest, FarEndTerminateGetsNoSecond)
{
    CrakeTestRouter router("tcp");
    CrakeRpc* context = NewContext(router);
    CrakeRpcPeer* peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
    ASSERT_TRUE(router.Send("terminate " + std::to_string(CrakeRpcPeer_GetId(peer))));
    EXPECT_TRUE(router.Wait(Msg(peer, 9, 0x4000)));
    EXPECT_EQ(oru_wait_single(CrakeRpcPeer_GetStoppedEvent(peer), kOruTestPatience), 0u);
    EXPECT_EQ(CrakeRpcPeer_GetState(peer), CRAKE_RPC_STATE_TERMINATED);
    EXPECT_TRUE(router.Wait("CLOSED"));
    EXPECT_EQ(router.Output().find(Msg(peer, 9, 0)), std::string::npos);
    CrakeRpcPeer_Free(peer);
    CrakeRpc_Free(context);
}

/* Tunnelled HTTP to the directory: echoed, a 0-byte answer is "" of length
 * 0, an error answer 0x8000 + 30 gives -30 and no buffer. */
TEST_F(RpcLinkTest, HttpToDirectory)
{
    CrakeTestRouter router("ws");
    CrakeRpc* context = NewContext(router);
    CrakeRpcPeer* peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
    const std::string request = "GET /pki/certificate HTTP/1.1\r\nHost: kiln\r\n\r\n";
    char* response = nullptr;
    size_t length = 0;
    ASSERT_EQ(CrakeRpc_HttpSync(peer, kKilnId, request.data(), request.size(), &response, &length,
                                -1, nullptr),
              0);
    EXPECT_EQ(std::string(response, length),
              "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.size()) + "\r\n\r\n" +
                  request);
    CrakeRpc_MemFree(response);
    ASSERT_TRUE(router.Send("set kiln_http empty"));
    ASSERT_TRUE(router.Wait("OK set kiln_http empty"));
    ASSERT_EQ(CrakeRpc_HttpSync(peer, kKilnId, request.data(), request.size(), &response, &length,
                                -1, nullptr),
              0);
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response, "");
    EXPECT_EQ(length, 0u);
    CrakeRpc_MemFree(response);
    ASSERT_TRUE(router.Send("set kiln_http error30"));
    ASSERT_TRUE(router.Wait("OK set kiln_http error30"));
    EXPECT_EQ(CrakeRpc_HttpSync(peer, kKilnId, request.data(), request.size(), &response, &length,
                                -1, nullptr),
              CRAKE_RPC_ERROR_NOT_FOUND);
    EXPECT_EQ(response, nullptr);
    EXPECT_EQ(length, 0u);
    CrakeRpcPeer_Free(peer);
    CrakeRpc_Free(context);
}

namespace
{

int AnswerRequest(CrakeRpcPeer*, void* userContext, CrakeHttpCall* call)
{
    *static_cast<std::thread::id*>(userContext) = std::this_thread::get_id();
    const std::string answer = std::string("HTTP/1.1 204 No Content\r\nX-Got: ") +
                               std::to_string(call->requestLength) + "\r\n\r\n";
    return CrakeHttpCall_SetRsp(call, answer.data(), answer.size());
}

} // namespace

/* A request from the directory runs its handler on the owner's thread and
 * its answer goes back under the call id; without an owner queue the link
 * ends with NOT_IMPLEMENTED. */
/* Starts peer with its directory requests going to AnswerRequest through the
 * owner queue owner, and has the router send it one request. */
bool Serve(CrakeRpcPeer* peer, CrakeTestRouter& router, OruDispatchQueue* owner,
           std::thread::id* handlerThread)
{
    CrakeRpcPeer_SetOwnerQueue(peer, owner);
    CrakeRpcPeer_SetHttpHandler(peer, AnswerRequest, handlerThread);
    return CrakeRpcPeer_StartThread(peer) == 0 &&
           router.Send("http " + std::to_string(CrakeRpcPeer_GetId(peer)) + " " +
                       Hex(std::string("POST /session/1 HTTP/1.1\r\n\r\n")));
}

TEST_F(RpcLinkTest, HttpFromDirectory)
{
    CrakeTestRouter router("tcp");
    CrakeRpc* context = NewContext(router);
    OruDispatchQueue* owner = OruDispatchQueue_New("owner", 0);
    std::thread::id handlerThread;
    CrakeRpcPeer* peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(Serve(peer, router, owner, &handlerThread));
    for (int round = 0; round < 500 && !CrakeRpcPeer_RunOwnerMessage(peer); round++)
        (void)oru_wait_single(OruDispatchQueue_GetEvent(owner), 20);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
    EXPECT_TRUE(router.Wait("HTTPRSP 1 " +
                            Hex(std::string("HTTP/1.1 204 No Content\r\nX-Got: 28\r\n\r\n"))));
    CrakeRpcPeer_Free(peer);
    OruDispatchQueue_Free(owner);

    peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    CrakeRpcPeer_SetHttpHandler(peer, AnswerRequest, &handlerThread);
    ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
    ASSERT_TRUE(router.Send("http " + std::to_string(CrakeRpcPeer_GetId(peer)) + " 00"));
    EXPECT_EQ(oru_wait_single(CrakeRpcPeer_GetStoppedEvent(peer), kOruTestPatience), 0u);
    CrakeRpcPeer_Free(peer);
    CrakeRpc_Free(context);
}

/* The directory's request waits on the owner's queue while the owner drops
 * the link (it frees the peer): running the queue afterwards drops the
 * request instead of running it with the freed peer. */
TEST_F(RpcLinkTest, QueuedRequestOutlivesItsPeer)
{
    CrakeTestRouter router("tcp");
    CrakeRpc* context = NewContext(router);
    OruDispatchQueue* owner = OruDispatchQueue_New("owner", 0);
    std::thread::id handlerThread;
    CrakeRpcPeer* peer = Connect(context);
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(Serve(peer, router, owner, &handlerThread));
    ASSERT_EQ(oru_wait_single(OruDispatchQueue_GetEvent(owner), kOruTestPatience), 0u);
    CrakeRpcPeer_Free(peer);
    OruDispatchMessage message{};
    int ran = 0;
    while (OruDispatch_Dequeue(owner, &message))
    {
        (void)OruDispatch_Exec(owner, &message);
        ran++;
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(handlerThread, std::thread::id());
    OruDispatchQueue_Free(owner);
    CrakeRpc_Free(context);
}

/* CRAKE_HTTP_TRACE "true" traces the exchange with the token masked;
 * "yes" leaves the trace off. */
TEST_F(RpcLinkTest, HttpTraceSwitch)
{
    CrakeTestRouter router("tcp");
    /* The router answers without echoing the request into the body. */
    ASSERT_TRUE(router.Send("set kiln_http empty"));
    ASSERT_TRUE(router.Wait("OK set kiln_http empty"));
    WLog_SetLogLevel(WLog_Get("CrakeRpc"), WLOG_DEBUG);
    for (const char* value : {"true", "yes"})
    {
        SCOPED_TRACE(value);
        setenv(CRAKE_HTTP_TRACE_ENV, value, 1);
        CrakeRpc* context = NewContext(router);
        unsetenv(CRAKE_HTTP_TRACE_ENV);
        EXPECT_EQ(CrakeRpc_IsHttpTraceEnabled() != FALSE, value[0] == 't');
        CrakeRpcPeer* peer = Connect(context);
        ASSERT_NE(peer, nullptr);
        ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
        CrakeHttpCall call;
        CrakeHttpCall_Init(&call);
        const std::string request = "GET / HTTP/1.1\r\nKiln-Session-Token: sesame\r\n\r\n";
        ASSERT_EQ(CrakeHttpCall_SetReq(&call, request.data(), request.size()), 0);
        OruLogCapture capture;
        ASSERT_EQ(CrakeRpc_HttpCallSync(peer, kKilnId, &call, -1, nullptr), 0);
        bool traced = false;
        for (const std::string& line : capture.Texts())
        {
            traced = traced || line.find(">> Request (peerId: 0x00000002") == 0;
            EXPECT_EQ(line.find("sesame"), std::string::npos) << line;
        }
        EXPECT_EQ(traced, value[0] == 't');
        free(call.request);
        CrakeRpc_MemFree(call.response);
        CrakeRpcPeer_Free(peer);
        CrakeRpc_Free(context);
    }
    WLog_SetLogLevel(WLog_Get("CrakeRpc"), WLOG_LEVEL_INHERIT);
}

/* The transport's URL table: http stays kind 0, wss without a port gets
 * 443, and only control 2001 stores a certificate check. */
TEST(CrakeTransportTest, UrlTableAndVerifyControl)
{
    CrakeTransport* t = CrakeTransport_New();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(CrakeTransport_SetUrl(t, "http://kiln.example/path"), 1);
    EXPECT_EQ(CrakeTransport_GetKind(t), CRAKE_TRANSPORT_CORE);
    EXPECT_EQ(CrakeTransport_IsSecure(t), 0);
    ASSERT_EQ(CrakeTransport_SetUrl(t, "wss://kiln.example"), 1);
    EXPECT_EQ(CrakeTransport_GetKind(t), CRAKE_TRANSPORT_WEBSOCKET);
    EXPECT_EQ(CrakeTransport_IsSecure(t), 1);
    EXPECT_EQ(CrakeTransport_GetPort(t), 443);
    EXPECT_EQ(CrakeTransport_SetUrl(t, nullptr), -1);
    EXPECT_EQ(
        CrakeTransport_SetVerifyCallback(t, 2002, reinterpret_cast<void*>(&RefuseAll), nullptr), 0);
    EXPECT_EQ(
        CrakeTransport_SetVerifyCallback(t, 2001, reinterpret_cast<void*>(&RefuseAll), nullptr), 1);
    CrakeTransport_Free(t);
}

/* The context maps https to wss with the default port, keeps tcp. */
TEST(CrakeRpcContextTest, RemoteUrl)
{
    CrakeRpc* context = CrakeRpc_New(nullptr, 0);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(CrakeRpc_SetRemoteUrl(context, "HTTP://router.example:81/rpc"), 1);
    EXPECT_STREQ(CrakeRpc_GetScheme(context), "ws");
    ASSERT_EQ(CrakeRpc_SetRemoteUrl(context, "https://router.example/rpc"), 1);
    EXPECT_STREQ(CrakeRpc_GetScheme(context), "wss");
    EXPECT_EQ(CrakeRpc_GetRemotePort(context), 443);
    EXPECT_STREQ(CrakeRpc_GetUrl(context), "wss://router.example:443/rpc");
    ASSERT_EQ(CrakeRpc_SetRemoteUrl(context, "tcp://router.example:4000"), 1);
    EXPECT_STREQ(CrakeRpc_GetUrl(context), "tcp://router.example:4000/");
    CrakeRpc_Free(context);
    /* Timeout 0 waits without limit: a set event answers at once. */
    HANDLE done = oru_event_create(TRUE, TRUE);
    EXPECT_EQ(CrakeRpc_Wait(nullptr, done, 0), 0);
    oru_event_close(done);
}

} // namespace rpc_link_test
