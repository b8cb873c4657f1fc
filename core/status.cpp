/*
 * Session status codes (see status.h): one constant table of code, name and
 * i18n key, searched by the whole code. Any thread.
 */
#include "core/status.h"

#include <ctype.h>
#include <stdio.h>

#include "utils/i18n.h"

namespace
{

struct StatusEntry
{
    uint32_t code;
    const char* name;
    const char* key;
};

#define ORU_STATUS_ENTRY(code, key)                                                                \
    {                                                                                              \
        code, #code, key                                                                           \
    }

// The keys are the language files' keys as they stand, spelling included.
const StatusEntry kStatusTable[] = {
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_BY_REMOTE_USER, "nstatus.msgDisconnectByRemoteUser"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_BY_LOCAL_SYSTEM, "nstatus.msgDisconnectByLocalUser"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM, "nstatus.msgDisconnectByRemoteSystem"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_SYSTEM_SHUTDOWN, "nstatus.msgDisconnectBySystemShutdown"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_SYSTEM_REBOOT, "nstatus.msgDisconnectSystemReboot"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_LOCAL_LOGOFF, "nstatus.msgDisconnectLocalLogoff"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_REMOTE_LOGOFF, "nstatus.msgDisconnectRemoteLogoff"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_BY_OTHER_CONNECTION,
                     "nstatus.msgDisconnectByOtherConnection"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_LOGON_TIMEOUT, "nstatus.msgDisconnectLogonTimeout"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_IDLE_TIMEOUT, "nstatus.msgDisconnectIdleTimeout"),
    ORU_STATUS_ENTRY(NSTATUS_DISCONNECT_ALREADY_ACTIVE, "nstatus.msgDisconnectAlreadyActive"),
    ORU_STATUS_ENTRY(NSTATUS_CONNECT_UNRESOLVED, "nstatus.msgConnectUnresolved"),
    ORU_STATUS_ENTRY(NSTATUS_CONNECT_UNREACHABLE, "nstatus.msgConnectUnreachable"),
    ORU_STATUS_ENTRY(NSTATUS_CONNECT_REFUSED, "nstatus.msgConnectRefused"),
    ORU_STATUS_ENTRY(NSTATUS_CONNECT_LOOPBACK, "nstatus.msgConnectLoopback"),
    ORU_STATUS_ENTRY(NSTATUS_CONNECT_CONCURRENT, "nstatus.msgConnectConcurrent"),
    ORU_STATUS_ENTRY(NSTATUS_CONNECT_UNAUTHORIZED, "nstatus.msgConnectUnauthorized"),
    ORU_STATUS_ENTRY(NSTATUS_SECURITY_TLS_HANDSHAKE, "nstatus.msgSecurityTlsHandshake"),
    ORU_STATUS_ENTRY(NSTATUS_SECURITY_TLS_CLIENT_CERT, "nstatus.msgSecurityTlsClientCert"),
    ORU_STATUS_ENTRY(NSTATUS_SECURITY_TLS_SERVER_CERT, "nstatus.msgSecurityTlsServerCert"),
    ORU_STATUS_ENTRY(NSTATUS_HANDSHAKE_INCOMPATIBLE, "nstatus.msgHandshakeIncompatible"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_FAILURE, "nstatus.msgAuthFailure"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_TIMEOUT, "nstatus.msgAuthTimeout"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_CANCELLED, "nstatus.msgAuthCancelled"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_ACCOUNT_DISABLED, "nstatus.msgAuthAccountDisabled"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_ACCOUNT_EXPIRED, "nstatus.msgAuthAccountExpired"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_ACCOUNT_RESTRICTION, "nstatus.msgAuthAccountRestriction"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_INVALID_LOGON_HOURS, "nstatus.msgAuthInvalidLogonHours"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_INVALID_WORKSTATION, "nstatus.msgAuthInvalidWorkstation"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_PASSWORD_EXPIRED, "nstatus.msgAuthPasswordExpired"),
    ORU_STATUS_ENTRY(NSTATUS_AUTH_PASSWORD_MUST_CHANGE, "nstatus.msgAuthPasswordMustChange"),
    ORU_STATUS_ENTRY(NSTATUS_CHANNEL_SUBSYSTEM_FAILURE, "nstatus.msgChannelSubsystemFailure"),
    ORU_STATUS_ENTRY(NSTATUS_CLIPBOARD_FAILURE, "nstatus.msgClipboardFailure"),
    ORU_STATUS_ENTRY(NSTATUS_FILE_TRANSFER_FAILURE, "nstatus.msgFileTansferFailure"),
    ORU_STATUS_ENTRY(NSTATUS_EXEC_FAILURE, "nstatus.msgExecFailure"),
    ORU_STATUS_ENTRY(NSTATUS_EXEC_FILE_NOT_FOUND, "nstatus.msgExecFileNotFound"),
    ORU_STATUS_ENTRY(NSTATUS_EXEC_INVALID_EXECUTABLE, "nstatus.msgExecInvalidExecutable"),
    ORU_STATUS_ENTRY(NSTATUS_EXEC_ACCESS_DENIED, "nstatus.msgExecAccessDenied"),
};

#undef ORU_STATUS_ENTRY

static_assert(sizeof(kStatusTable) / sizeof(kStatusTable[0]) == 38, "38 known status codes");

const StatusEntry* Find(uint32_t code)
{
    for (const StatusEntry& entry : kStatusTable)
    {
        if (entry.code == code)
            return &entry;
    }
    return nullptr;
}

} // namespace

const char* OruStatus_GetName(uint32_t code)
{
    const StatusEntry* entry = Find(code);
    return entry ? entry->name : "NSTATUS_UNKNOWN";
}

void OruStatus_GetWords(uint32_t code, char* text, size_t size)
{
    if (!text || size == 0)
        return;
    const StatusEntry* entry = Find(code);
    if (!entry)
    {
        snprintf(text, size, "status 0x%08X", code);
        return;
    }
    constexpr char kPrefix[] = "NSTATUS_";
    const char* name = entry->name + sizeof(kPrefix) - 1;
    size_t i = 0;
    for (; name[i] && i + 1 < size; i++)
        text[i] = name[i] == '_' ? ' ' : static_cast<char>(tolower(name[i]));
    text[i] = '\0';
}

const char* OruStatus_GetKey(uint32_t code)
{
    const StatusEntry* entry = Find(code);
    return entry ? entry->key : nullptr;
}

const char* OruStatus_GetText(uint32_t code)
{
    const StatusEntry* entry = Find(code);
    return entry ? OruT(entry->key) : nullptr;
}

BOOL OruStatus_IsDisconnectReason(uint32_t code)
{
    return code >= NSTATUS_FINAL_THRESHOLD || (code & 0x00FF0000u) == 0;
}

BOOL OruStatus_EndsSession(uint32_t code) { return code >= NSTATUS_FINAL_THRESHOLD; }

size_t OruStatus_GetCount(void) { return sizeof(kStatusTable) / sizeof(kStatusTable[0]); }

uint32_t OruStatus_GetCodeAt(size_t index)
{
    return index < OruStatus_GetCount() ? kStatusTable[index].code : 0;
}
