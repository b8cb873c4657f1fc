/*
 * Tests of the KilnServer interface: its definition and return-code names,
 * and its stubs against the Python test router (the Register request's
 * names and ids, Handshake and Terminate bodies).
 */
#include "directory/kiln_server.h"

#include "rpc/rpc_context.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_router_test_support.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace
{
constexpr uint32_t kKilnId = 0x0002;
} // namespace

/* The definition names eight procedures with ids 0 to 7. */
TEST(KilnServerTest, Definition)
{
    const CrakeRpcIfaceDefinition* def = KilnServer_GetIfaceDef();
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->name, "KilnServer");
    ASSERT_EQ(def->procCount, 8u);
    const char* const kNames[] = {
        "Handshake", "GetId",           "GetCaChain",       "RequestCertificate",
        "Terminate", "SessionInitiate", "SessionTerminate", "SessionGetIceServers"};
    for (uint64_t i = 0; i < 8; i++)
    {
        EXPECT_STREQ(def->procs[i].name, kNames[i]);
        EXPECT_EQ(def->procs[i].id, i);
        EXPECT_EQ(def->procs[i].params[1].flags, 0x6u) << kNames[i];
        EXPECT_EQ(def->procs[i].params[0].size, def->procs[i].paramSize);
    }
    EXPECT_EQ(def->procs[1].params[2].flags, 0x133u);
    EXPECT_EQ(def->procs[5].params[2].flags, 0x11u);
    EXPECT_EQ(def->procs[5].params[2].size, 128u);
}

/* Return-code names, with "UNKNOWN" from 19 on. */
TEST(KilnServerTest, ReturnNames)
{
    EXPECT_STREQ(KilnServer_GetReturnName(0), "SUCCESS");
    EXPECT_STREQ(KilnServer_GetReturnName(13), "INVALID_ARGUMENT");
    EXPECT_STREQ(KilnServer_GetReturnName(18), "LOOPBACK");
    EXPECT_STREQ(KilnServer_GetReturnName(19), "UNKNOWN");
    EXPECT_STREQ(KilnServer_GetReturnName(-1), "UNKNOWN");
}

class KilnServerRouterTest : public OruTestNetworkSuite
{
};

/* Against the router: Register lists the eight names with ids 0-7; the
 * bind succeeds; Handshake, Terminate, GetCaChain and SessionInitiate
 * carry their bodies; unbind and release. */
TEST_F(KilnServerRouterTest, StubsAgainstRouter)
{
    CrakeTestRouter router("tcp");
    CrakeRpc* context = CrakeRpc_New(nullptr, 0);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(CrakeRpc_SetRemoteUrl(context, router.Url().c_str()), 1);
    CrakeRpc_SetTimeout(context, kOruTestPatience);
    CrakeRpcIface* iface = CrakeRpc_RegisterIface(context, KilnServer_GetIfaceDef(), nullptr);
    ASSERT_NE(iface, nullptr);
    CrakeRpcPeer* peer = nullptr;
    ASSERT_EQ(CrakeRpc_ClientConnect(context, &peer, kOruTestPatience, nullptr), 0);
    const std::string id = std::to_string(CrakeRpcPeer_GetId(peer));
    EXPECT_TRUE(router.Wait(
        "REGISTER " + id +
        " [[\"KilnServer\", 0, [[\"Handshake\", 0], [\"GetId\", 1], [\"GetCaChain\", 2], "
        "[\"RequestCertificate\", 3], [\"Terminate\", 4], [\"SessionInitiate\", 5], "
        "[\"SessionTerminate\", 6], [\"SessionGetIceServers\", 7]]]]"));
    ASSERT_EQ(CrakeRpcPeer_StartThread(peer), 0);
    CrakeRpcBindContext* bind = CrakeRpc_GetBindContext(peer, kKilnId, iface);
    ASSERT_NE(bind, nullptr);
    ASSERT_EQ(CrakeRpc_BindSync(bind, -1), 0);

    int rpc = 1;
    uint32_t version = 2, caps = 0x31;
    EXPECT_EQ(KilnServer_Handshake(bind, &rpc, &version, &caps), 0);
    EXPECT_EQ(rpc, 0);
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(caps, 0x31u);
    EXPECT_TRUE(router.Wait("Handshake [2, 49]"));

    EXPECT_EQ(KilnServer_Terminate(bind, &rpc, 4), 0);
    EXPECT_EQ(rpc, 0);
    EXPECT_TRUE(router.Wait("Terminate [4]"));

    char* chain = nullptr;
    EXPECT_EQ(KilnServer_GetCaChain(bind, &rpc, "abc", &chain), 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_STREQ(chain, "chain for abc");
    free(chain);

    uint32_t session = 0;
    char* ip = nullptr;
    char* info = nullptr;
    EXPECT_EQ(KilnServer_SessionInitiate(bind, &rpc, "target-9", &session, &ip, &info), 0);
    EXPECT_EQ(session, 77u);
    ASSERT_NE(ip, nullptr);
    EXPECT_STREQ(ip, "203.0.113.5");
    free(ip);
    free(info);
    EXPECT_TRUE(router.Wait("SessionInitiate [\"target-9\", null, null]"));

    ASSERT_EQ(CrakeRpc_UnbindSync(bind, -1), 0);
    CrakeRpc_ReleaseBindContext(bind);
    CrakeRpcPeer_Free(peer);
    CrakeRpc_Free(context);
}

/* A stub over an unbound context reports NOT_BOUND and returns -1. */
TEST(KilnServerTest, StubWithoutBind)
{
    int rpc = 0;
    EXPECT_EQ(KilnServer_Terminate(nullptr, &rpc, 1), -1);
    EXPECT_EQ(rpc, CRAKE_RPC_ERROR_ARGUMENT);
}
