/*
 * Session status codes: the 32-bit value every session keeps to say why it
 * failed or ended, with its name and the i18n key of the text shown to the
 * user. Codes travel in STATUS, HANDSHAKE, AUTHENTICATE and TERMINATE
 * messages and are set locally by the session, the authentication object
 * and the channels. Pure lookups over a constant table: any thread.
 *
 * The upper 16 bits name a class, the lower 16 bits the case within it;
 * 0xFFFF as the lower half is the class's generic failure. Codes with bit
 * 31 set are failures of a subsystem. Classes: 0x0001 disconnect reasons,
 * 0x0002 connection errors, 0x0003 TLS and certificate errors, 0x0015
 * handshake, 0x8017 authentication, 0x801A channel subsystem, 0x8081
 * clipboard, 0x8082 file transfer, 0x8083 remote execution.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* A viewer's user closed the session window: the normal end of a session
 * (no text of its own: nothing went wrong). */
#define NSTATUS_DISCONNECT_BY_USER 0x00010001u
#define NSTATUS_DISCONNECT_BY_REMOTE_USER 0x00010002u
#define NSTATUS_DISCONNECT_BY_LOCAL_SYSTEM 0x00010003u
#define NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM 0x00010004u
#define NSTATUS_DISCONNECT_SYSTEM_SHUTDOWN 0x00010005u
#define NSTATUS_DISCONNECT_SYSTEM_REBOOT 0x00010006u
#define NSTATUS_DISCONNECT_LOCAL_LOGOFF 0x00010007u
#define NSTATUS_DISCONNECT_REMOTE_LOGOFF 0x00010008u
#define NSTATUS_DISCONNECT_BY_OTHER_CONNECTION 0x00010009u
#define NSTATUS_DISCONNECT_LOGON_TIMEOUT 0x0001000Au
#define NSTATUS_DISCONNECT_IDLE_TIMEOUT 0x0001000Cu
#define NSTATUS_DISCONNECT_ALREADY_ACTIVE 0x0001000Du
#define NSTATUS_CONNECT_UNRESOLVED 0x00020001u
#define NSTATUS_CONNECT_UNREACHABLE 0x00020002u
#define NSTATUS_CONNECT_REFUSED 0x00020003u
#define NSTATUS_CONNECT_LOOPBACK 0x00020004u
#define NSTATUS_CONNECT_CONCURRENT 0x00020005u
#define NSTATUS_CONNECT_UNAUTHORIZED 0x00020006u
#define NSTATUS_SECURITY_TLS_HANDSHAKE 0x00030001u
#define NSTATUS_SECURITY_TLS_CLIENT_CERT 0x00030002u
#define NSTATUS_SECURITY_TLS_SERVER_CERT 0x00030003u
#define NSTATUS_HANDSHAKE_INCOMPATIBLE 0x00150001u
#define NSTATUS_AUTH_FAILURE 0x8017FFFFu
#define NSTATUS_AUTH_TIMEOUT 0x80170001u
#define NSTATUS_AUTH_CANCELLED 0x80170002u
#define NSTATUS_AUTH_ACCOUNT_DISABLED 0x80170003u
#define NSTATUS_AUTH_ACCOUNT_EXPIRED 0x80170004u
#define NSTATUS_AUTH_ACCOUNT_RESTRICTION 0x80170005u
#define NSTATUS_AUTH_INVALID_LOGON_HOURS 0x80170006u
#define NSTATUS_AUTH_INVALID_WORKSTATION 0x80170007u
#define NSTATUS_AUTH_PASSWORD_EXPIRED 0x80170008u
#define NSTATUS_AUTH_PASSWORD_MUST_CHANGE 0x80170009u
#define NSTATUS_CHANNEL_SUBSYSTEM_FAILURE 0x801AFFFFu
#define NSTATUS_CLIPBOARD_FAILURE 0x8081FFFFu
#define NSTATUS_FILE_TRANSFER_FAILURE 0x8082FFFFu
#define NSTATUS_EXEC_FAILURE 0x8083FFFFu
#define NSTATUS_EXEC_FILE_NOT_FOUND 0x80830001u
#define NSTATUS_EXEC_INVALID_EXECUTABLE 0x80830002u
#define NSTATUS_EXEC_ACCESS_DENIED 0x80830003u

/* A received or local status at or above this value also ends the session
 * (it moves to Final on both sides); a code below it leaves it running. */
#define NSTATUS_FINAL_THRESHOLD 0xC0000000u

/* The name of the code, "NSTATUS_UNKNOWN" for a code not in the table.
 * Lookup is a match of the whole 32-bit code; there is no class fallback.
 * Static text, never NULL. */
const char* OruStatus_GetName(uint32_t code);

/* The code for a log line, in words: its name without the prefix, in lower
 * case with spaces ("disconnect by other connection"), or "status
 * 0x%08X" for a code not in the table; cut to fit size (0 writes nothing).
 * The log is read in one language, whatever the user's. */
void OruStatus_GetWords(uint32_t code, char* text, size_t size);

/* The i18n key of the code's text ("nstatus.msgConnectRefused"), NULL for a
 * code not in the table. Static text. */
const char* OruStatus_GetKey(uint32_t code);

/* The translation of the code's key in the current language (OruT); NULL
 * for a code not in the table, in which case the front end shows a text of
 * its own. The text belongs to the language chain (see utils/i18n.h). */
const char* OruStatus_GetText(uint32_t code);

/* TRUE when the code is NSTATUS_FINAL_THRESHOLD or above, or when bits 16
 * to 23 of the code are all 0 (0 itself included); FALSE otherwise, which
 * holds for every code of the table. */
ORU_MUST_CHECK BOOL OruStatus_IsDisconnectReason(uint32_t code);

/* TRUE when a status of this code moves the session to Final: code >=
 * NSTATUS_FINAL_THRESHOLD, however the code arrived. */
ORU_MUST_CHECK BOOL OruStatus_EndsSession(uint32_t code);

/* The number of codes in the table, and the code at index (0 past the
 * end), in table order: for the language-file checks and the front end's
 * lists. */
size_t OruStatus_GetCount(void);
uint32_t OruStatus_GetCodeAt(size_t index);
