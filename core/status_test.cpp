/*
 * Tests of the session status codes: the table's names and keys, texts in
 * the embedded English file, unknown codes, and the disconnect-reason and
 * session-ending rules.
 */
#include "core/status.h"

#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/session_test_support.h"
#include "utils/i18n.h"

using quor::session_test::EnglishScope;

namespace
{

struct StatusCase
{
    uint32_t code;
    const char* name;
    const char* key;
};

const StatusCase kTable[] = {
    {0x00010002, "NSTATUS_DISCONNECT_BY_REMOTE_USER", "nstatus.msgDisconnectByRemoteUser"},
    {0x00010003, "NSTATUS_DISCONNECT_BY_LOCAL_SYSTEM", "nstatus.msgDisconnectByLocalUser"},
    {0x00010004, "NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM", "nstatus.msgDisconnectByRemoteSystem"},
    {0x00010005, "NSTATUS_DISCONNECT_SYSTEM_SHUTDOWN", "nstatus.msgDisconnectBySystemShutdown"},
    {0x00010006, "NSTATUS_DISCONNECT_SYSTEM_REBOOT", "nstatus.msgDisconnectSystemReboot"},
    {0x00010007, "NSTATUS_DISCONNECT_LOCAL_LOGOFF", "nstatus.msgDisconnectLocalLogoff"},
    {0x00010008, "NSTATUS_DISCONNECT_REMOTE_LOGOFF", "nstatus.msgDisconnectRemoteLogoff"},
    {0x00010009, "NSTATUS_DISCONNECT_BY_OTHER_CONNECTION",
     "nstatus.msgDisconnectByOtherConnection"},
    {0x0001000A, "NSTATUS_DISCONNECT_LOGON_TIMEOUT", "nstatus.msgDisconnectLogonTimeout"},
    {0x0001000C, "NSTATUS_DISCONNECT_IDLE_TIMEOUT", "nstatus.msgDisconnectIdleTimeout"},
    {0x0001000D, "NSTATUS_DISCONNECT_ALREADY_ACTIVE", "nstatus.msgDisconnectAlreadyActive"},
    {0x00020001, "NSTATUS_CONNECT_UNRESOLVED", "nstatus.msgConnectUnresolved"},
    {0x00020002, "NSTATUS_CONNECT_UNREACHABLE", "nstatus.msgConnectUnreachable"},
    {0x00020003, "NSTATUS_CONNECT_REFUSED", "nstatus.msgConnectRefused"},
    {0x00020004, "NSTATUS_CONNECT_LOOPBACK", "nstatus.msgConnectLoopback"},
    {0x00020005, "NSTATUS_CONNECT_CONCURRENT", "nstatus.msgConnectConcurrent"},
    {0x00020006, "NSTATUS_CONNECT_UNAUTHORIZED", "nstatus.msgConnectUnauthorized"},
    {0x00030001, "NSTATUS_SECURITY_TLS_HANDSHAKE", "nstatus.msgSecurityTlsHandshake"},
    {0x00030002, "NSTATUS_SECURITY_TLS_CLIENT_CERT", "nstatus.msgSecurityTlsClientCert"},
    {0x00030003, "NSTATUS_SECURITY_TLS_SERVER_CERT", "nstatus.msgSecurityTlsServerCert"},
    {0x00150001, "NSTATUS_HANDSHAKE_INCOMPATIBLE", "nstatus.msgHandshakeIncompatible"},
    {0x8017FFFF, "NSTATUS_AUTH_FAILURE", "nstatus.msgAuthFailure"},
    {0x80170001, "NSTATUS_AUTH_TIMEOUT", "nstatus.msgAuthTimeout"},
    {0x80170002, "NSTATUS_AUTH_CANCELLED", "nstatus.msgAuthCancelled"},
    {0x80170003, "NSTATUS_AUTH_ACCOUNT_DISABLED", "nstatus.msgAuthAccountDisabled"},
    {0x80170004, "NSTATUS_AUTH_ACCOUNT_EXPIRED", "nstatus.msgAuthAccountExpired"},
    {0x80170005, "NSTATUS_AUTH_ACCOUNT_RESTRICTION", "nstatus.msgAuthAccountRestriction"},
    {0x80170006, "NSTATUS_AUTH_INVALID_LOGON_HOURS", "nstatus.msgAuthInvalidLogonHours"},
    {0x80170007, "NSTATUS_AUTH_INVALID_WORKSTATION", "nstatus.msgAuthInvalidWorkstation"},
    {0x80170008, "NSTATUS_AUTH_PASSWORD_EXPIRED", "nstatus.msgAuthPasswordExpired"},
    {0x80170009, "NSTATUS_AUTH_PASSWORD_MUST_CHANGE", "nstatus.msgAuthPasswordMustChange"},
    {0x801AFFFF, "NSTATUS_CHANNEL_SUBSYSTEM_FAILURE", "nstatus.msgChannelSubsystemFailure"},
    {0x8081FFFF, "NSTATUS_CLIPBOARD_FAILURE", "nstatus.msgClipboardFailure"},
    {0x8082FFFF, "NSTATUS_FILE_TRANSFER_FAILURE", "nstatus.msgFileTansferFailure"},
    {0x8083FFFF, "NSTATUS_EXEC_FAILURE", "nstatus.msgExecFailure"},
    {0x80830001, "NSTATUS_EXEC_FILE_NOT_FOUND", "nstatus.msgExecFileNotFound"},
    {0x80830002, "NSTATUS_EXEC_INVALID_EXECUTABLE", "nstatus.msgExecInvalidExecutable"},
    {0x80830003, "NSTATUS_EXEC_ACCESS_DENIED", "nstatus.msgExecAccessDenied"},
};

std::string TextOrNull(const char* text) { return text ? text : "<NULL>"; }

} // namespace

// Every code of the table has its name and key, and the module holds exactly these 38 codes.
TEST(Status, TableNamesAndKeys)
{
    ASSERT_EQ(OruStatus_GetCount(), sizeof(kTable) / sizeof(kTable[0]));
    for (size_t i = 0; i < sizeof(kTable) / sizeof(kTable[0]); i++)
    {
        const StatusCase& c = kTable[i];
        EXPECT_EQ(OruStatus_GetCodeAt(i), c.code) << c.name;
        EXPECT_STREQ(OruStatus_GetName(c.code), c.name);
        EXPECT_STREQ(OruStatus_GetKey(c.code), c.key);
    }
    EXPECT_EQ(OruStatus_GetCodeAt(OruStatus_GetCount()), 0u);
}

// The constants carry the table's values.
TEST(Status, ConstantsMatchTable)
{
    EXPECT_EQ(NSTATUS_DISCONNECT_BY_OTHER_CONNECTION, 0x00010009u);
    EXPECT_EQ(NSTATUS_HANDSHAKE_INCOMPATIBLE, 0x00150001u);
    EXPECT_EQ(NSTATUS_AUTH_FAILURE, 0x8017FFFFu);
    EXPECT_EQ(NSTATUS_EXEC_ACCESS_DENIED, 0x80830003u);
    EXPECT_STREQ(OruStatus_GetName(NSTATUS_CONNECT_UNRESOLVED), "NSTATUS_CONNECT_UNRESOLVED");
}

// The embedded English file holds a non-empty text for every key, and GetText returns it.
TEST(Status, EnglishTextForEveryCode)
{
    EnglishScope english;
    ASSERT_TRUE(english.Ok());
    for (const StatusCase& c : kTable)
    {
        const char* text = OruStatus_GetText(c.code);
        ASSERT_NE(text, nullptr) << c.key;
        EXPECT_GT(strlen(text), 0u) << c.key;
        EXPECT_EQ(TextOrNull(text), TextOrNull(OruT(c.key))) << c.key;
    }
    EXPECT_EQ(TextOrNull(OruStatus_GetText(0x00010009)),
              TextOrNull(OruT("nstatus.msgDisconnectByOtherConnection")));
}

// Codes outside the table are unknown: no class fallback, no key, no text.
TEST(Status, UnknownCodes)
{
    EnglishScope english;
    const uint32_t unknown[] = {0x00010001, 0x0001000B, 0,          0x00010000, 0x0001FFFF,
                                0x80170000, 0x8017000A, 0xC0000001, 0xFFFFFFFF};
    for (uint32_t code : unknown)
    {
        EXPECT_STREQ(OruStatus_GetName(code), "NSTATUS_UNKNOWN") << std::hex << code;
        EXPECT_EQ(OruStatus_GetKey(code), nullptr) << std::hex << code;
        EXPECT_EQ(OruStatus_GetText(code), nullptr) << std::hex << code;
    }
}

// Log lines name a code in words, whatever the language; unknown codes by
// value; a short buffer gets a cut, terminated text.
TEST(Status, WordsForLogLines)
{
    struct Case
    {
        uint32_t code;
        size_t size;
        const char* words;
    };
    for (const Case& c :
         {Case{NSTATUS_DISCONNECT_BY_OTHER_CONNECTION, 64, "disconnect by other connection"},
          Case{NSTATUS_AUTH_CANCELLED, 64, "auth cancelled"},
          Case{0x8017000A, 64, "status 0x8017000A"}, Case{NSTATUS_AUTH_CANCELLED, 5, "auth"}})
    {
        char text[64] = "unwritten";
        OruStatus_GetWords(c.code, text, c.size);
        EXPECT_STREQ(text, c.words) << std::hex << c.code;
    }
    char untouched[4] = "abc";
    OruStatus_GetWords(NSTATUS_AUTH_CANCELLED, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

// The disconnect-reason rule: 0xC0000000 and above, or bits 16-23 all zero.
TEST(Status, DisconnectReasonRule)
{
    const struct
    {
        uint32_t code;
        BOOL expected;
    } cases[] = {
        {0x00000000, TRUE},  {0x0000002A, TRUE},  {0xC0000000, TRUE},  {0xC0000001, TRUE},
        {0xFFFFFFFF, TRUE},  {0x8000FFFF, TRUE},  {0x0100FFFF, TRUE},  {0x00010009, FALSE},
        {0x00010002, FALSE}, {0x8017FFFF, FALSE}, {0xBFFFFFFF, FALSE}, {0x00FF0000, FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruStatus_IsDisconnectReason(c.code), c.expected) << std::hex << c.code;
    for (const StatusCase& c : kTable)
        EXPECT_FALSE(OruStatus_IsDisconnectReason(c.code)) << c.name;
}

// Only codes at or above 0xC0000000 end a session; an authentication failure does not.
TEST(Status, EndsSessionThreshold)
{
    EXPECT_FALSE(OruStatus_EndsSession(NSTATUS_AUTH_FAILURE));
    EXPECT_FALSE(OruStatus_EndsSession(0xBFFFFFFF));
    EXPECT_TRUE(OruStatus_EndsSession(0xC0000000));
    EXPECT_TRUE(OruStatus_EndsSession(0xFFFFFFFF));
    for (const StatusCase& c : kTable)
        EXPECT_FALSE(OruStatus_EndsSession(c.code)) << c.name;
}
