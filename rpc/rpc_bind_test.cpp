/*
 * Calls and binds of the calling side against the independent Python
 * router (tests/peers/crake_router.py): call ids, a call over an unbound
 * context, Results with an empty body, a late Result, bind and unbind
 * answers with error entries, a Bind answer that matches nothing, and the
 * transition log lines; plus the registry and handle-map rules.
 */
#include "rpc/rpc_bind.h"
#include "rpc/rpc_call.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_echo_test_support.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_private.h"
#include "rpc/rpc_router_test_support.h"
#include "utils/log_capture_test.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using quor::test::EchoHandshake;
using quor::test::kEchoIface;

namespace
{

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

void Put16(std::vector<uint8_t>& m, uint16_t v)
{
    m.push_back(static_cast<uint8_t>(v));
    m.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& m, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        m.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/* A message of type and flags from the kiln id to dst with extension and
 * body. */
std::vector<uint8_t> Message(uint8_t type, uint16_t flags, uint32_t dst,
                             const std::vector<uint8_t>& ext, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> m;
    Put32(m, static_cast<uint32_t>(16 + ext.size() + body.size()));
    m.push_back(type);
    m.push_back(static_cast<uint8_t>(16 + ext.size()));
    Put16(m, flags);
    Put32(m, kKilnId);
    Put32(m, dst);
    m.insert(m.end(), ext.begin(), ext.end());
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

class RpcBindTest : public OruTestNetworkSuite
{
protected:
    void SetUp() override
    {
        router_ = std::make_unique<CrakeTestRouter>("tcp");
        context_ = CrakeRpc_New(nullptr, 0);
        ASSERT_NE(context_, nullptr);
        ASSERT_EQ(CrakeRpc_SetRemoteUrl(context_, router_->Url().c_str()), 1);
        CrakeRpc_SetTimeout(context_, kOruTestPatience);
        iface_ = CrakeRpc_RegisterIface(context_, &kEchoIface, nullptr);
        ASSERT_NE(iface_, nullptr);
        ASSERT_EQ(CrakeRpc_ClientConnect(context_, &peer_, kOruTestPatience, nullptr), 0);
        ASSERT_EQ(CrakeRpcPeer_StartThread(peer_), 0);
        bind_ = CrakeRpc_GetBindContext(peer_, kKilnId, iface_);
        ASSERT_NE(bind_, nullptr);
    }
    void TearDown() override
    {
        CrakeRpcPeer_Free(peer_);
        CrakeRpc_Free(context_);
        router_.reset();
    }
    std::string Id() const { return std::to_string(CrakeRpcPeer_GetId(peer_)); }
    bool Raw(const std::vector<uint8_t>& bytes)
    {
        return router_->Send("raw " + Id() + " " + Hex(bytes)) && router_->Wait("OK raw");
    }
    /* The link still works: a Handshake call is answered. */
    void ExpectLinkUp()
    {
        EchoHandshake p{};
        p.version = 3;
        EXPECT_EQ(CrakeRpc_CallSync(bind_, 0, &p, -1), 0);
        EXPECT_EQ(p.version, 3u);
    }

    std::unique_ptr<CrakeTestRouter> router_;
    CrakeRpc* context_ = nullptr;
    CrakeRpcIface* iface_ = nullptr;
    CrakeRpcPeer* peer_ = nullptr;
    CrakeRpcBindContext* bind_ = nullptr;
};

} // namespace

/* The first two calls on a new interface get ids 1 and 2, and Handshake
 * sends [version, capabilities] and reads [0, version, capabilities]. */
TEST_F(RpcBindTest, CallIdsAndHandshake)
{
    ASSERT_EQ(CrakeRpc_BindSync(bind_, -1), 0);
    EXPECT_TRUE(router_->Wait("BIND " + Id()));
    for (uint32_t i = 1; i <= 2; i++)
    {
        EchoHandshake p{};
        p.version = 7 * i;
        p.capabilities = 9;
        ASSERT_EQ(CrakeRpc_CallSync(bind_, 0, &p, -1), 0);
        EXPECT_EQ(p.crake_return, 0);
        EXPECT_EQ(p.version, 7 * i);
        EXPECT_EQ(p.capabilities, 9u);
        EXPECT_TRUE(router_->Wait("CALL " + Id() + " " + std::to_string(i) + " Handshake [" +
                                  std::to_string(7 * i) + ", 9]"));
    }
}

/* CallSync on a context still Binding gives NOT_BOUND and sends nothing. */
TEST_F(RpcBindTest, CallOnBindingContextSendsNothing)
{
    ASSERT_TRUE(CrakeRpcBindContext_TransitionToState(bind_, CRAKE_RPC_BIND_BINDING));
    EchoHandshake p{};
    EXPECT_EQ(CrakeRpc_CallSync(bind_, 0, &p, -1), CRAKE_RPC_ERROR_NOT_BOUND);
    /* A Terminate from us is the next message the router sees. */
    const std::string id = Id();
    CrakeRpcPeer_Free(peer_);
    peer_ = nullptr;
    EXPECT_TRUE(router_->Wait("MSG " + id + " 9 "));
    EXPECT_EQ(router_->Output().find(" 21 "), std::string::npos);
}

/* A procedure index equal to the count gives PROC_ID. */
TEST_F(RpcBindTest, ProcIndexAtCount)
{
    CrakeRpcCall* call = nullptr;
    EXPECT_EQ(CrakeRpcIface_CreateCall(bind_, 2, &call), CRAKE_RPC_ERROR_PROC_ID);
    EXPECT_EQ(call, nullptr);
}

/* Empty Result bodies: 0x4000|0x8000|26 gives -26, 0x4000 alone PROTO. */
TEST_F(RpcBindTest, EmptyResults)
{
    ASSERT_EQ(CrakeRpc_BindSync(bind_, -1), 0);
    ASSERT_TRUE(router_->Send("set call_result empty"));
    const struct
    {
        const char* flags;
        int expected;
    } kCases[] = {{"c01a", CRAKE_RPC_ERROR_TIMEOUT}, {"4000", CRAKE_RPC_ERROR_PROTO}};
    for (const auto& c : kCases)
    {
        ASSERT_TRUE(router_->Send(std::string("set call_flags ") + c.flags));
        ASSERT_TRUE(router_->Wait(std::string("OK set call_flags ") + c.flags));
        EchoHandshake p{};
        EXPECT_EQ(CrakeRpc_CallSync(bind_, 0, &p, -1), c.expected) << c.flags;
    }
}

/* A Result after the caller's time-out is logged and dropped; the link
 * stays up. */
TEST_F(RpcBindTest, LateResultDropped)
{
    ASSERT_EQ(CrakeRpc_BindSync(bind_, -1), 0);
    ASSERT_TRUE(router_->Send("set call_result none"));
    ASSERT_TRUE(router_->Wait("OK set call_result none"));
    OruLogCapture capture;
    EchoHandshake p{};
    EXPECT_EQ(CrakeRpc_CallSync(bind_, 0, &p, 100), CRAKE_RPC_ERROR_TIMEOUT);
    std::vector<uint8_t> ext;
    Put32(ext, 1);
    Put16(ext, iface_->remoteId);
    Put16(ext, iface_->procs[0].remoteId);
    ASSERT_TRUE(Raw(Message(CRAKE_RPC_MSG_RESULT, CRAKE_RPC_FLAG_RESPONSE,
                            CrakeRpcPeer_GetId(peer_), ext, {0x93, 0x00, 0x01, 0x02})));
    ASSERT_TRUE(router_->Send("set call_result normal"));
    ASSERT_TRUE(router_->Wait("OK set call_result normal"));
    ExpectLinkUp();
    bool logged = false;
    for (const std::string& line : capture.Texts())
        logged |= line.find("callId 1 could not be found") != std::string::npos;
    EXPECT_TRUE(logged);
}

/* BindSync on a Bound context gives STATE and logs the refused transition. */
TEST_F(RpcBindTest, BindTwiceGivesState)
{
    ASSERT_EQ(CrakeRpc_BindSync(bind_, -1), 0);
    /* Refused transitions are protocol detail, logged at debug level. */
    OruLogLevelScope debug("CrakeRpcBind", WLOG_DEBUG);
    OruLogCapture capture;
    EXPECT_EQ(CrakeRpc_BindSync(bind_, -1), CRAKE_RPC_ERROR_STATE);
    bool logged = false;
    for (const std::string& line : capture.Texts())
        logged |=
            line.find("BindContext Echo transition failed: Bound -> Binding") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(CrakeRpcBindContext_IsBound(bind_));
}

/* An answer entry with 0x800A gives -10 and Failure. */
TEST_F(RpcBindTest, BindAnswerWithStateError)
{
    ASSERT_TRUE(router_->Send("set bind_error 10"));
    ASSERT_TRUE(router_->Wait("OK set bind_error"));
    EXPECT_EQ(CrakeRpc_BindSync(bind_, -1), CRAKE_RPC_ERROR_STATE);
    EXPECT_EQ(CrakeRpcBindContext_GetState(bind_), CRAKE_RPC_BIND_FAILURE);
}

/* UnbindSync in Initial gives NOT_BOUND and leaves Failure. */
TEST_F(RpcBindTest, UnbindInInitial)
{
    EXPECT_EQ(CrakeRpc_UnbindSync(bind_, -1), CRAKE_RPC_ERROR_NOT_BOUND);
    EXPECT_EQ(CrakeRpcBindContext_GetState(bind_), CRAKE_RPC_BIND_FAILURE);
}

/* Bind, unbind and release; an unbind answer with 0x8020 gives -32. */
TEST_F(RpcBindTest, UnbindAnswers)
{
    ASSERT_EQ(CrakeRpc_BindSync(bind_, -1), 0);
    ASSERT_EQ(CrakeRpc_UnbindSync(bind_, -1), 0);
    EXPECT_EQ(CrakeRpcBindContext_GetState(bind_), CRAKE_RPC_BIND_UNBOUND);
    CrakeRpc_ReleaseBindContext(bind_);
    CrakeRpcBindContext* second = CrakeRpc_GetBindContext(peer_, kKilnId, iface_);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(CrakeRpc_BindSync(second, -1), 0);
    ASSERT_TRUE(router_->Send("set unbind_error 32"));
    ASSERT_TRUE(router_->Wait("OK set unbind_error"));
    EXPECT_EQ(CrakeRpc_UnbindSync(second, -1), CRAKE_RPC_ERROR_NOT_BOUND);
    EXPECT_EQ(CrakeRpcBindContext_GetState(second), CRAKE_RPC_BIND_FAILURE);
    bind_ = second;
}

/* A Bind response that matches no pending bind is dropped; the link stays. */
TEST_F(RpcBindTest, StrayBindResponseDropped)
{
    ASSERT_EQ(CrakeRpc_BindSync(bind_, -1), 0);
    std::vector<uint8_t> body;
    Put16(body, 1);
    Put16(body, iface_->remoteId);
    Put16(body, 0);
    Put16(body, 0);
    ASSERT_TRUE(Raw(
        Message(CRAKE_RPC_MSG_BIND, CRAKE_RPC_FLAG_RESPONSE, CrakeRpcPeer_GetId(peer_), {}, body)));
    ExpectLinkUp();
}

/* The transition table: allowed moves log their line, refused ones the
 * refusal; a state out of range is "Unknown". */
TEST(CrakeRpcBindContextTest, Transitions)
{
    CrakeRpc* context = CrakeRpc_New(nullptr, 0);
    ASSERT_NE(context, nullptr);
    CrakeRpcIface* iface = CrakeRpc_RegisterIface(context, &kEchoIface, nullptr);
    ASSERT_NE(iface, nullptr);
    iface->remoteId = 0x21;
    CrakeRpcBindContext* bind = CrakeRpcBindContext_New(nullptr, 0x1001, nullptr, 2, iface);
    ASSERT_NE(bind, nullptr);
    OruLogLevelScope debug("CrakeRpcBind", WLOG_DEBUG);
    const struct
    {
        int target;
        bool allowed;
        const char* line;
    } kCases[] = {
        {CRAKE_RPC_BIND_BOUND, false,
         "BindContext Echo transition failed: Initial -> Bound (ifaceId=33, clientId=0x1001, "
         "serverId=0x0002)"},
        {CRAKE_RPC_BIND_BINDING, true,
         "Binding Echo interface (ifaceId=33, clientId=0x1001, serverId=0x0002)"},
        {CRAKE_RPC_BIND_BOUND, true,
         "Bound Echo interface (ifaceId=33, clientId=0x1001, serverId=0x0002)"},
        {CRAKE_RPC_BIND_UNBINDING, true,
         "Unbinding Echo interface (ifaceId=33, clientId=0x1001, serverId=0x0002)"},
        {CRAKE_RPC_BIND_UNBOUND, true,
         "Unbound Echo interface (ifaceId=33, clientId=0x1001, serverId=0x0002)"},
        {CRAKE_RPC_BIND_FAILURE, true,
         "Failed Echo interface (ifaceId=33, clientId=0x1001, serverId=0x0002)"},
        {CRAKE_RPC_BIND_BINDING, false,
         "BindContext Echo transition failed: Failure -> Binding (ifaceId=33, "
         "clientId=0x1001, serverId=0x0002)"},
        {CRAKE_RPC_BIND_INITIAL, true, nullptr},
        {CRAKE_RPC_BIND_FINAL, true, nullptr},
    };
    for (const auto& c : kCases)
    {
        OruLogCapture capture;
        EXPECT_EQ(CrakeRpcBindContext_TransitionToState(bind, c.target), c.allowed ? TRUE : FALSE)
            << c.target;
        const std::vector<std::string> lines = capture.Texts();
        if (c.line)
        {
            ASSERT_EQ(lines.size(), 1u) << c.target;
            EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        }
        else
            EXPECT_TRUE(lines.empty());
    }
    EXPECT_STREQ(CrakeRpcBindContext_GetStateName(9), "Unknown");
    EXPECT_EQ(CrakeRpcBindContext_GetState(nullptr), CRAKE_RPC_BIND_FAILURE);
    CrakeRpcBindContext_Free(bind);
    CrakeRpc_Free(context);
}

/* A name registered twice returns the first id; the first handle gets 2. */
TEST(CrakeRpcIfaceTest, RegisterTwiceAndFirstHandle)
{
    CrakeRpcIdRegistry* registry = CrakeRpcIdRegistry_New(TRUE);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(CrakeRpcIdRegistry_Register(registry, CRAKE_RPC_TABLE_LOCAL, "a", -1), 0);
    EXPECT_EQ(CrakeRpcIdRegistry_Register(registry, CRAKE_RPC_TABLE_LOCAL, "b", -1), 1);
    EXPECT_EQ(CrakeRpcIdRegistry_Register(registry, CRAKE_RPC_TABLE_LOCAL, "a", 7), 0);
    CrakeRpcIdRegistry_Free(registry);
    CrakeRpcPtrMap map;
    CrakeRpcPtrMap_Init(&map);
    int value = 0;
    EXPECT_EQ(CrakeRpcPtrMap_Add(&map, &value, -1), 2);
    CrakeRpcPtrMap_Uninit(&map);
}
