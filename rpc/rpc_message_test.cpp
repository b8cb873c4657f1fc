/*
 * Tests of the RPC message codecs: known-answer bytes of the encoders, the
 * framing check of a message's first bytes, the header sizes each decoder
 * accepts, short strings at and past their limit, interface lists that are
 * cut short, the name tables and the masked HTTP trace.
 */
#include "rpc/rpc_error.h"
#include "rpc/rpc_http.h"
#include "rpc/rpc_message.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

std::vector<uint8_t> StreamBytes(OruStream* s)
{
    return std::vector<uint8_t>(OruStream_Buffer(s), OruStream_Buffer(s) + OruStream_GetLength(s));
}

/* A message of the given type, header size and total size (zero filled,
 * the Call extension's ids left 0). */
std::vector<uint8_t> Raw(uint8_t type, uint8_t headerSize, uint32_t size)
{
    std::vector<uint8_t> m(size < 16 ? 16 : size, 0);
    m[0] = static_cast<uint8_t>(size);
    m[1] = static_cast<uint8_t>(size >> 8);
    m[2] = static_cast<uint8_t>(size >> 16);
    m[3] = static_cast<uint8_t>(size >> 24);
    m[4] = type;
    m[5] = headerSize;
    return m;
}

CrakeRpcMsg View(const std::vector<uint8_t>& m)
{
    CrakeRpcMsg msg{};
    CrakeRpc_ViewMsg(m.data(), static_cast<uint32_t>(m.size()), &msg);
    return msg;
}

} // namespace

/* The Handshake is 28 bytes with the fixed extension 1, 0, 1, 0. */
TEST(RpcMessageTest, HandshakeKnownAnswer)
{
    OruStreamPtr s(OruStream_New(nullptr, 64, TRUE));
    ASSERT_TRUE(CrakeRpc_EncodeHandshake(s.get(), CRAKE_RPC_FLAG_ROLE));
    const std::vector<uint8_t> expected = {28, 0, 0, 0, 1, 28, 0, 1, 0, 0, 0, 0, 0, 0,
                                           0,  0, 1, 0, 1, 0,  0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(StreamBytes(s.get()), expected);
}

/* A Resolve request: header, peer id 0, identity kind 1 with the name. */
TEST(RpcMessageTest, ResolveKnownAnswer)
{
    OruStreamPtr s(OruStream_New(nullptr, 64, TRUE));
    CrakeRpcIdentity id;
    CrakeRpcIdentity_Set(&id, 1, "kiln");
    ASSERT_TRUE(CrakeRpc_EncodeResolve(s.get(), 0, 0x1001, 1, 0, &id));
    const std::vector<uint8_t> expected = {29, 0, 0, 0, 15,  16,  0,   0,   0x01, 0x10,
                                           0,  0, 1, 0, 0,   0,   0,   0,   0,    0,
                                           1,  4, 0, 0, 'k', 'i', 'l', 'n', 0};
    EXPECT_EQ(StreamBytes(s.get()), expected);
    uint32_t peerId = 9;
    CrakeRpcIdentity back;
    const std::vector<uint8_t> m = StreamBytes(s.get());
    const CrakeRpcMsg msg = View(m);
    ASSERT_TRUE(CrakeRpc_DecodeResolve(&msg, &peerId, &back));
    EXPECT_EQ(peerId, 0u);
    EXPECT_STREQ(back.name, "kiln");
}

/* The first 8 bytes decide before anything else is waited for. */
TEST(RpcMessageTest, MessageStartTable)
{
    struct Case
    {
        uint8_t type;
        uint8_t headerSize;
        uint32_t size;
        int expected;
    } cases[] = {
        {CRAKE_RPC_MSG_TERMINATE, 16, 16, 0},
        {CRAKE_RPC_MSG_TERMINATE, 16, 12, CRAKE_RPC_ERROR_PAYLOAD},
        {CRAKE_RPC_MSG_TERMINATE, 16, 0, CRAKE_RPC_ERROR_PAYLOAD},
        {CRAKE_RPC_MSG_HTTP, 20, 0x800000, CRAKE_RPC_ERROR_PROTO},
        {CRAKE_RPC_MSG_HTTP, 20, 0x7FFFFF, 0},
        {CRAKE_RPC_MSG_TERMINATE, 24, 20, CRAKE_RPC_ERROR_PROTO},
        {CRAKE_RPC_MSG_REGISTER, 8, 18, 0},
        {CRAKE_RPC_MSG_VERIFY, 16, 20, CRAKE_RPC_ERROR_PROTO},
        {CRAKE_RPC_MSG_CALL, 16, 24, 0},
        {CRAKE_RPC_MSG_HANDSHAKE, 0, 28, 0},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> m = Raw(c.type, c.headerSize, c.size);
        EXPECT_EQ(CrakeRpc_CheckMsgStart(m.data(), nullptr), c.expected)
            << "type " << int(c.type) << " header " << int(c.headerSize) << " size " << c.size;
    }
}

/* Header sizes the decoders accept: Call 16 and 24 (ids read either way),
 * not 20 or 32; Register 8 and 16, not 12; Verify and HTTP only 20. */
TEST(RpcMessageTest, HeaderSizeTable)
{
    struct Case
    {
        uint8_t type;
        uint8_t headerSize;
        uint32_t size;
        bool accepted;
    } cases[] = {
        {CRAKE_RPC_MSG_CALL, 16, 24, true},     {CRAKE_RPC_MSG_CALL, 24, 24, true},
        {CRAKE_RPC_MSG_CALL, 20, 24, false},    {CRAKE_RPC_MSG_CALL, 32, 40, false},
        {CRAKE_RPC_MSG_CALL, 24, 23, false},    {CRAKE_RPC_MSG_REGISTER, 8, 18, true},
        {CRAKE_RPC_MSG_REGISTER, 16, 18, true}, {CRAKE_RPC_MSG_REGISTER, 12, 18, false},
        {CRAKE_RPC_MSG_HTTP, 20, 20, true},     {CRAKE_RPC_MSG_HTTP, 24, 24, false},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> m = Raw(c.type, c.headerSize, c.size);
        m[16] = 7; /* Call id, or the Register count's low byte at 16 */
        if (c.type == CRAKE_RPC_MSG_REGISTER)
            m[16] = 0;
        const CrakeRpcMsg msg = View(m);
        BOOL ok = FALSE;
        if (c.type == CRAKE_RPC_MSG_CALL)
        {
            CrakeRpcCallHeader call{};
            ok = CrakeRpc_DecodeCallHeader(&msg, &call);
            if (ok)
            {
                EXPECT_EQ(call.callId, 7u);
            }
        }
        else if (c.type == CRAKE_RPC_MSG_REGISTER)
        {
            CrakeRpcIfaceList list;
            ok = CrakeRpc_DecodeRegister(&msg, &list);
            CrakeRpcIfaceList_Uninit(&list);
        }
        else
        {
            uint32_t callId = 0;
            const uint8_t* body = nullptr;
            size_t length = 0;
            ok = CrakeRpc_DecodeCallIdMsg(&msg, &callId, &body, &length);
        }
        EXPECT_EQ(ok != FALSE, c.accepted)
            << "type " << int(c.type) << " header " << int(c.headerSize);
    }
}

/* 127 characters are written whole; a longer name is cut to 127; a length
 * byte of 128 fails to read. */
TEST(RpcMessageTest, ShortStringLimits)
{
    OruStreamPtr s(OruStream_New(nullptr, 16, TRUE));
    const std::string name(127, 'n');
    ASSERT_TRUE(CrakeRpc_WriteShortString(s.get(), name.c_str()));
    ASSERT_TRUE(CrakeRpc_WriteShortString(s.get(), std::string(128, 'm').c_str()));
    OruStream_SealLength(s.get());
    ASSERT_EQ(OruStream_GetLength(s.get()), 2u * 129u);
    EXPECT_EQ(OruStream_Buffer(s.get())[0], 127);
    EXPECT_EQ(OruStream_Buffer(s.get())[128], 0);
    EXPECT_EQ(OruStream_Buffer(s.get())[129], 127);
    OruStream_SetPosition(s.get(), 0);
    char back[128];
    uint8_t length = 0;
    ASSERT_TRUE(CrakeRpc_ReadShortString(s.get(), back, &length));
    EXPECT_EQ(length, 127);
    EXPECT_EQ(std::string(back), name);

    uint8_t bad[130] = {128};
    OruStream r = {bad, bad, sizeof(bad), sizeof(bad), false};
    EXPECT_FALSE(CrakeRpc_ReadShortString(&r, back, nullptr));
}

/* An interface list survives a round trip; every cut-short prefix of it
 * fails to decode and leaves nothing allocated. */
TEST(RpcMessageTest, InterfaceListRoundTripAndTruncation)
{
    CrakeRpcProcDef procs[2] = {{0, CRAKE_RPC_DEF_NAMED, 5, "Hello"}, {1, 0, 0, ""}};
    CrakeRpcIfaceDef iface = {3, CRAKE_RPC_DEF_NAMED, 10, "KilnServer", 2, procs};
    CrakeRpcIfaceList list = {1, &iface};
    OruStreamPtr s(OruStream_New(nullptr, 8, TRUE));
    ASSERT_TRUE(CrakeRpc_WriteIfaceList(s.get(), &list));
    OruStream_SealLength(s.get());
    const std::vector<uint8_t> bytes = StreamBytes(s.get());
    std::vector<uint8_t> copy = bytes;
    OruStream r = {copy.data(), copy.data(), copy.size(), copy.size(), false};
    CrakeRpcIfaceList back;
    ASSERT_TRUE(CrakeRpc_ReadIfaceList(&r, &back));
    ASSERT_EQ(back.count, 1);
    EXPECT_STREQ(back.ifaces[0].name, "KilnServer");
    ASSERT_EQ(back.ifaces[0].procCount, 2);
    EXPECT_STREQ(back.ifaces[0].procs[0].name, "Hello");
    EXPECT_EQ(back.ifaces[0].procs[1].id, 1);
    CrakeRpcIfaceList_Uninit(&back);
    for (size_t cut = 0; cut < bytes.size(); cut++)
    {
        OruStream t = {copy.data(), copy.data(), cut, cut, false};
        EXPECT_FALSE(CrakeRpc_ReadIfaceList(&t, &back)) << cut;
        EXPECT_EQ(back.ifaces, nullptr);
    }
}

/* Codes and types outside the tables have the fallback names. */
TEST(RpcMessageTest, NameTables)
{
    EXPECT_STREQ(CrakeRpc_GetErrorName(-40), "UNKNOWN");
    EXPECT_STREQ(CrakeRpc_GetErrorName(1), "UNKNOWN");
    EXPECT_STREQ(CrakeRpc_GetErrorName(-33), "UNAVAILABLE");
    EXPECT_STREQ(CrakeRpc_GetErrorName(-36), "CONTINUE");
    EXPECT_STREQ(CrakeRpc_GetMsgTypeName(200), "Unknown");
    EXPECT_STREQ(CrakeRpc_GetMsgTypeName(10), "Unknown");
    EXPECT_STREQ(CrakeRpc_GetMsgTypeName(23), "HTTP");
}

/* The trace drops carriage returns of the head and masks credentials,
 * whatever their letter case; the body is kept. */
TEST(RpcMessageTest, HttpTraceMasksCredentials)
{
    const std::string request = "POST /quor/register HTTP/1.1\r\nAuthorization: Bearer s1\r\n"
                                "http-authorization: s2\r\nKiln-Session-Token: s3\r\n"
                                "Pop-Token: s4\r\nHost: kiln\r\n\r\nbody";
    char* shown = CrakeRpc_FormatHttpTrace(request.c_str(), request.size());
    ASSERT_NE(shown, nullptr);
    const std::string text = shown;
    free(shown);
    for (const char* secret : {"s1", "s2", "s3", "s4", "\r"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("Kiln-Session-Token: ***\n"), std::string::npos);
    EXPECT_NE(text.find("Host: kiln\n\nbody"), std::string::npos);
}
