/*
 * The listening side: the address rules, a check without a waiting client,
 * a role-0 client refused by a role-1 listener, two of our own role-1
 * contexts reaching state 3 over tcp and ws and calling each other's
 * procedures with binds on both sides (the layer's own loopback test), and
 * a Python client sending malformed frames refused without harm to the
 * next client.
 */
#include "rpc/rpc_bind.h"
#include "rpc/rpc_call.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_echo_test_support.h"
#include "rpc/rpc_listen.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_private.h"
#include "rtc/net_test_support.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using namespace quor::test;

namespace
{

class RpcListenTest : public OruTestNetworkSuite
{
protected:
    void TearDown() override
    {
        CrakeRpcPeer_Free(clientPeer_);
        CrakeRpcPeer_Free(serverPeer_);
        CrakeRpc_Free(client_);
        CrakeRpc_Free(server_);
    }
    /* A role-1 listener on 127.0.0.1 at a port of the system's choice. */
    void Listen(const char* scheme)
    {
        server_ = CrakeRpc_New(nullptr, 1);
        ASSERT_NE(server_, nullptr);
        serverIface_ = CrakeRpc_RegisterIface(server_, &kEchoIface, kEchoHandlers);
        ASSERT_NE(serverIface_, nullptr);
        ASSERT_EQ(CrakeRpc_SetLocalAddress(server_, scheme, "127.0.0.1", 0), 1);
        ASSERT_EQ(CrakeRpc_StartListening(server_), 1);
        port_ = CrakeRpc_GetListeningPort(server_);
        ASSERT_GT(port_, 0);
    }
    CrakeRpc* NewClient(const char* scheme, int role)
    {
        CrakeRpc* client = CrakeRpc_New(nullptr, role);
        EXPECT_NE(client, nullptr);
        const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
        EXPECT_EQ(CrakeRpc_SetRemoteUrl(client, url.c_str()), 1);
        CrakeRpc_SetTimeout(client, kOruTestPatience);
        return client;
    }
    /* Server connect on a thread of its own and client connect here. */
    void ConnectBoth(int* serverResult, int* clientResult, uint32_t clientTimeout)
    {
        std::thread accept(
            [&] {
                *serverResult =
                    CrakeRpc_ServerConnect(server_, &serverPeer_, kOruTestPatience, nullptr);
            });
        *clientResult = CrakeRpc_ClientConnect(client_, &clientPeer_, clientTimeout, nullptr);
        accept.join();
    }

    CrakeRpc* server_ = nullptr;
    CrakeRpc* client_ = nullptr;
    CrakeRpcIface* serverIface_ = nullptr;
    CrakeRpcPeer* serverPeer_ = nullptr;
    CrakeRpcPeer* clientPeer_ = nullptr;
    int port_ = 0;
};

} // namespace

/* StartListening without a host gives -1 and opens nothing; closing a
 * context that never listened gives 1. */
TEST_F(RpcListenTest, StartWithoutHost)
{
    server_ = CrakeRpc_New(nullptr, 1);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(CrakeRpc_StartListening(server_), -1);
    EXPECT_EQ(CrakeRpc_GetListeningPort(server_), -1);
    EXPECT_EQ(CrakeRpc_CloseListeners(server_), 1);
    CrakeRpcPeer* peer = nullptr;
    EXPECT_EQ(CrakeRpc_CheckListeners(server_, &peer), CRAKE_RPC_ERROR_INTERNAL);
}

/* The local URL is rebuilt from its parts. */
TEST_F(RpcListenTest, LocalUrl)
{
    server_ = CrakeRpc_New(nullptr, 1);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(CrakeRpc_SetLocalAddress(server_, "ws", "127.0.0.1", 0), 1);
    EXPECT_STREQ(CrakeRpc_GetUrl(server_), "ws://127.0.0.1");
    EXPECT_EQ(CrakeRpc_SetLocalUrl(server_, "tcp://127.0.0.1:4000"), 1);
    EXPECT_STREQ(CrakeRpc_GetUrl(server_), "tcp://127.0.0.1:4000");
    EXPECT_EQ(CrakeRpc_SetLocalUrl(server_, "::"), -1);
}

/* No waiting connection: 0 and no peer; a short wait times out. */
TEST_F(RpcListenTest, NoWaitingClient)
{
    Listen("tcp");
    CrakeRpcPeer* peer = nullptr;
    EXPECT_EQ(CrakeRpc_CheckListeners(server_, &peer), 0);
    EXPECT_EQ(peer, nullptr);
    EXPECT_EQ(CrakeRpc_RunToClient(server_, &peer, 50, nullptr), CRAKE_RPC_ERROR_TIMEOUT);
    EXPECT_EQ(peer, nullptr);
}

/* A role-0 client is refused at the handshake with PROTO. */
TEST_F(RpcListenTest, RoleZeroClientRefused)
{
    Listen("tcp");
    client_ = NewClient("tcp", 0);
    int serverResult = 0, clientResult = 0;
    ConnectBoth(&serverResult, &clientResult, 2000);
    EXPECT_EQ(serverResult, CRAKE_RPC_ERROR_PROTO);
    EXPECT_LT(clientResult, 0);
    EXPECT_EQ(serverPeer_, nullptr);
}

/* Two role-1 contexts reach state 3 over tcp and ws, bind each other's
 * interface and call each other's procedures; a second bind of the same
 * interface is answered ALREADY_BOUND without a new context. */
TEST_F(RpcListenTest, LoopbackCallsBothWays)
{
    for (const char* scheme : {"tcp", "ws"})
    {
        SCOPED_TRACE(scheme);
        Listen(scheme);
        client_ = NewClient(scheme, 1);
        CrakeRpcIface* clientIface = CrakeRpc_RegisterIface(client_, &kEchoIface, kEchoHandlers);
        ASSERT_NE(clientIface, nullptr);
        int serverResult = -1, clientResult = -1;
        ConnectBoth(&serverResult, &clientResult, kOruTestPatience);
        ASSERT_EQ(serverResult, 0);
        ASSERT_EQ(clientResult, 0);
        EXPECT_EQ(CrakeRpcPeer_GetState(serverPeer_), CRAKE_RPC_STATE_READY);
        EXPECT_EQ(CrakeRpcPeer_GetState(clientPeer_), CRAKE_RPC_STATE_READY);
        ASSERT_EQ(CrakeRpcPeer_StartThread(serverPeer_), 0);
        ASSERT_EQ(CrakeRpcPeer_StartThread(clientPeer_), 0);

        CrakeRpcBindContext* toServer = CrakeRpc_GetBindContext(clientPeer_, 0, clientIface);
        ASSERT_EQ(CrakeRpc_BindSync(toServer, -1), 0);
        gEchoServed = 0;
        EchoHandshake hs{};
        hs.version = 4;
        hs.capabilities = 10;
        ASSERT_EQ(CrakeRpc_CallSync(toServer, 0, &hs, -1), 0);
        EXPECT_EQ(hs.version, 5u);
        EXPECT_EQ(hs.capabilities, 11u);
        EXPECT_EQ(gEchoServed.load(), 1);

        CrakeRpcBindContext* again = CrakeRpc_GetBindContext(clientPeer_, 0, clientIface);
        EXPECT_EQ(CrakeRpc_BindSync(again, -1), CRAKE_RPC_ERROR_ALREADY_BOUND);
        EXPECT_EQ(OruArrayList_Count(serverPeer_->binds), 1);
        CrakeRpc_ReleaseBindContext(again);

        CrakeRpcBindContext* toClient = CrakeRpc_GetBindContext(serverPeer_, 0, serverIface_);
        ASSERT_EQ(CrakeRpc_BindSync(toClient, -1), 0);
        EchoTerminate term{};
        term.reason = 42;
        ASSERT_EQ(CrakeRpc_CallSync(toClient, 1, &term, -1), 0);
        EXPECT_EQ(term.crake_return, 5);
        EXPECT_EQ(gEchoLastReason.load(), 42u);

        ASSERT_EQ(CrakeRpc_UnbindSync(toServer, -1), 0);
        CrakeRpc_ReleaseBindContext(toServer);
        TearDown();
        clientPeer_ = serverPeer_ = nullptr;
        client_ = server_ = nullptr;
    }
}

/* A Python client sending a malformed frame is refused; the next client
 * still connects. */
TEST_F(RpcListenTest, MalformedClientRefused)
{
    Listen("tcp");
    const std::string script = "import socket,sys,time\n"
                               "s=socket.create_connection(('127.0.0.1'," +
                               std::to_string(port_) +
                               "))\n"
                               "s.sendall(bytes([5,0,0,0,1,28,0,1])+bytes(40))\n"
                               "print('SENT',flush=True)\n"
                               "sys.stdin.read()\n";
    OruTestProcess bad({ORU_PYTHON, "-c", script});
    CrakeRpcPeer* peer = nullptr;
    EXPECT_LT(CrakeRpc_ServerConnect(server_, &peer, kOruTestPatience, nullptr), 0);
    EXPECT_EQ(peer, nullptr);
    client_ = NewClient("tcp", 1);
    int serverResult = -1, clientResult = -1;
    ConnectBoth(&serverResult, &clientResult, kOruTestPatience);
    EXPECT_EQ(serverResult, 0);
    EXPECT_EQ(clientResult, 0);
}

/* A Bind request whose first entry names no registered interface is
 * answered for that entry and goes on with the next: the second entry's
 * interface ends up bound, so a later bind of it is ALREADY_BOUND. */
TEST_F(RpcListenTest, UnknownEntryDoesNotStopList)
{
    Listen("tcp");
    client_ = NewClient("tcp", 1);
    CrakeRpcIface* clientIface = CrakeRpc_RegisterIface(client_, &kEchoIface, nullptr);
    ASSERT_NE(clientIface, nullptr);
    int serverResult = -1, clientResult = -1;
    ConnectBoth(&serverResult, &clientResult, kOruTestPatience);
    ASSERT_EQ(serverResult, 0);
    ASSERT_EQ(clientResult, 0);
    ASSERT_EQ(CrakeRpcPeer_StartThread(serverPeer_), 0);
    ASSERT_EQ(CrakeRpcPeer_StartThread(clientPeer_), 0);
    CrakeRpcIfaceDef defs[2] = {};
    defs[0].id = 0x99;
    defs[1].id = clientIface->remoteId;
    CrakeRpcIfaceList list{2, defs};
    OruLogLevelScope debug("CrakeRpc", WLOG_DEBUG);
    OruLogCapture capture;
    ASSERT_EQ(CrakeRpc_EncodeAndSend(clientPeer_, 256,
                                     [&](OruStream* s)
                                     {
                                         return CrakeRpc_BeginMsg(s, CRAKE_RPC_MSG_BIND,
                                                                  CRAKE_RPC_HEADER_SIZE, 0, 0, 0) &&
                                                CrakeRpc_WriteIfaceList(s, &list) &&
                                                CrakeRpc_EndMsg(s);
                                     }),
              0);
    /* Both answers (0x8017, then the bound entry) come back before the
     * bind below, so neither can complete its wait. */
    auto answers = [&]
    {
        int n = 0;
        for (const std::string& line : capture.Texts())
            n += line.find("<< Bind Response") != std::string::npos;
        return n;
    };
    for (int i = 0; i < kOruTestPatience && answers() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(answers(), 2);
    CrakeRpcBindContext* bind = CrakeRpc_GetBindContext(clientPeer_, 0, clientIface);
    EXPECT_EQ(CrakeRpc_BindSync(bind, -1), CRAKE_RPC_ERROR_ALREADY_BOUND);
    EXPECT_EQ(CrakeRpcBindContext_GetState(bind), CRAKE_RPC_BIND_FAILURE);
}

/* With an owner queue the serving side runs binds, calls and unbinds on
 * the owner's thread, and "OnBind"/"OnUnbind" are called there. */
TEST_F(RpcListenTest, OwnerQueueServes)
{
    Listen("tcp");
    static std::atomic<int> binds{0}, unbinds{0};
    binds = unbinds = 0;
    ASSERT_TRUE(CrakeRpc_RegisterCallback(
        server_, "OnBind", OruCallback_Proc(+[](void*, CrakeRpcBindContext*) { binds++; }),
        nullptr));
    ASSERT_TRUE(CrakeRpc_RegisterCallback(
        server_, "OnUnbind", OruCallback_Proc(+[](void*, CrakeRpcBindContext*) { unbinds++; }),
        nullptr));
    client_ = NewClient("tcp", 1);
    CrakeRpcIface* clientIface = CrakeRpc_RegisterIface(client_, &kEchoIface, nullptr);
    ASSERT_NE(clientIface, nullptr);
    int serverResult = -1, clientResult = -1;
    ConnectBoth(&serverResult, &clientResult, kOruTestPatience);
    ASSERT_EQ(serverResult, 0);
    ASSERT_EQ(clientResult, 0);
    OruDispatchQueue* owner = OruDispatchQueue_New("owner", 0);
    ASSERT_NE(owner, nullptr);
    CrakeRpcPeer_SetOwnerQueue(serverPeer_, owner);
    std::atomic<bool> stop{false};
    std::thread ownerThread(
        [&]
        {
            while (!stop)
            {
                if (oru_wait_single(OruDispatchQueue_GetEvent(owner), 20) == 0)
                    while (CrakeRpcPeer_RunOwnerMessage(serverPeer_))
                        ;
            }
        });
    ASSERT_EQ(CrakeRpcPeer_StartThread(serverPeer_), 0);
    ASSERT_EQ(CrakeRpcPeer_StartThread(clientPeer_), 0);
    CrakeRpcBindContext* bind = CrakeRpc_GetBindContext(clientPeer_, 0, clientIface);
    ASSERT_EQ(CrakeRpc_BindSync(bind, -1), 0);
    EchoTerminate term{};
    term.reason = 8;
    ASSERT_EQ(CrakeRpc_CallSync(bind, 1, &term, -1), 0);
    EXPECT_EQ(term.crake_return, 5);
    ASSERT_EQ(CrakeRpc_UnbindSync(bind, -1), 0);
    /* The answer can reach the client before the owner's thread has run
     * "OnUnbind": wait for it, within the test's patience. */
    for (int waited = 0; unbinds.load() == 0 && waited < kOruTestPatience; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(binds.load(), 1);
    EXPECT_EQ(unbinds.load(), 1);
    CrakeRpc_ReleaseBindContext(bind);
    CrakeRpcPeer_Free(clientPeer_);
    clientPeer_ = nullptr;
    CrakeRpcPeer_StopThread(serverPeer_);
    stop = true;
    ownerThread.join();
    CrakeRpcPeer_SetOwnerQueue(serverPeer_, nullptr);
    OruDispatchQueue_Free(owner);
}
