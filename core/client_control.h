/*
 * The client-control proxy: the table of function slots between the local
 * client-control channel (served by the service layer, through which the
 * automation service and the product's service processes ask the running
 * application for its directory state, to terminate, to start or stop
 * viewer sessions, and to suspend, resume or disconnect sharing) and the
 * front end, which implements the actions. The front end creates the
 * proxy, fills the slots it implements and frees it after the server has
 * stopped; the server calls the slots through the forwarders below, on its
 * own thread. The proxy has no logic and no lock.
 *
 * The records are those of the client-control channel and keep its byte
 * layout. The server prepares each record (status or result -1) before it
 * calls a forwarder and answers with what the slot left in it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto_primitives.h"

#pragma pack(push, 1)
/* GetKilnInfo reply, 202 bytes: the directory client's state, id and URL. */
typedef struct _ORU_CLIENT_CONTROL_KILN_INFO
{
    int32_t status;    /* -1 as prepared; 1 once filled */
    uint32_t state;    /* the directory client's state, 0 to 8 */
    ORU_STRING64 id;   /* the directory client's id */
    ORU_STRING128 url; /* the directory URL */
} ORU_CLIENT_CONTROL_KILN_INFO;

/* SessionStart request, 391 bytes. */
typedef struct _ORU_CLIENT_CONTROL_SESSION_START_REQ
{
    uint32_t type;         /* message type 3 */
    ORU_STRING256 target;  /* the id or address of the machine to view */
    ORU_STRING64 username; /* length 0: none */
    ORU_STRING64 password;
} ORU_CLIENT_CONTROL_SESSION_START_REQ;

/* SessionStart reply, 20 bytes. */
typedef struct _ORU_CLIENT_CONTROL_SESSION_START_RSP
{
    int32_t status; /* -1 as prepared; 1 when the session started */
    GUID sessionId;
} ORU_CLIENT_CONTROL_SESSION_START_RSP;

/* SessionStop request, 20 bytes. */
typedef struct _ORU_CLIENT_CONTROL_SESSION_STOP_REQ
{
    uint32_t type; /* message type 4 */
    GUID sessionId;
} ORU_CLIENT_CONTROL_SESSION_STOP_REQ;
#pragma pack(pop)
static_assert(sizeof(ORU_CLIENT_CONTROL_KILN_INFO) == 202, "directory information record");
static_assert(sizeof(ORU_CLIENT_CONTROL_SESSION_START_REQ) == 391, "session start request");
static_assert(sizeof(ORU_CLIENT_CONTROL_SESSION_START_RSP) == 20, "session start reply");
static_assert(sizeof(ORU_CLIENT_CONTROL_SESSION_STOP_REQ) == 20, "session stop request");

typedef struct _OruClientControlProxy OruClientControlProxy;

/* The slots, each called with the proxy first. */
typedef void (*OruClientControlGetKilnInfoFn)(OruClientControlProxy* proxy,
                                              ORU_CLIENT_CONTROL_KILN_INFO* info);
typedef int (*OruClientControlClientTerminateFn)(OruClientControlProxy* proxy);
typedef void (*OruClientControlSessionStartFn)(OruClientControlProxy* proxy,
                                               const ORU_CLIENT_CONTROL_SESSION_START_REQ* request,
                                               ORU_CLIENT_CONTROL_SESSION_START_RSP* reply);
typedef int (*OruClientControlSessionStopFn)(OruClientControlProxy* proxy,
                                             const ORU_CLIENT_CONTROL_SESSION_STOP_REQ* request);
typedef void (*OruClientControlSharerFn)(OruClientControlProxy* proxy);

/* The table, eight words in slot order. A slot left NULL is not
 * implemented. */
struct _OruClientControlProxy
{
    void* context; /* the object given to OruClientControlProxy_New */
    OruClientControlGetKilnInfoFn GetKilnInfo;
    OruClientControlClientTerminateFn ClientTerminate;
    OruClientControlSessionStartFn SessionStart;
    OruClientControlSessionStopFn SessionStop;
    OruClientControlSharerFn SharerSuspend;
    OruClientControlSharerFn SharerResume;
    OruClientControlSharerFn SharerDisconnect;
};
static_assert(sizeof(OruClientControlProxy) == 8 * sizeof(void*), "eight words");

/* A zeroed table with the context in slot 0; NULL when memory is short. */
ORU_MUST_CHECK OruClientControlProxy* OruClientControlProxy_New(void* context);

/* Frees it; NULL does nothing. */
void OruClientControlProxy_Free(OruClientControlProxy* proxy);

/* The forwarders: each calls its slot with the proxy and the caller's
 * arguments unchanged. A NULL proxy or an empty slot gives -1 and leaves
 * the records as the caller prepared them. Slots that return a result
 * (ClientTerminate, SessionStop) give that result; the others give 1 once
 * called. */
ORU_MUST_CHECK int OruClientControlProxy_GetKilnInfo(OruClientControlProxy* proxy,
                                                     ORU_CLIENT_CONTROL_KILN_INFO* info);
ORU_MUST_CHECK int OruClientControlProxy_ClientTerminate(OruClientControlProxy* proxy);
ORU_MUST_CHECK int
OruClientControlProxy_SessionStart(OruClientControlProxy* proxy,
                                   const ORU_CLIENT_CONTROL_SESSION_START_REQ* request,
                                   ORU_CLIENT_CONTROL_SESSION_START_RSP* reply);
ORU_MUST_CHECK int
OruClientControlProxy_SessionStop(OruClientControlProxy* proxy,
                                  const ORU_CLIENT_CONTROL_SESSION_STOP_REQ* request);
ORU_MUST_CHECK int OruClientControlProxy_SharerSuspend(OruClientControlProxy* proxy);
ORU_MUST_CHECK int OruClientControlProxy_SharerResume(OruClientControlProxy* proxy);
ORU_MUST_CHECK int OruClientControlProxy_SharerDisconnect(OruClientControlProxy* proxy);

/* For the GetKilnInfo slot: writes status 1, the state, the id (cut to 63
 * bytes) and the URL (cut to 127 bytes); each length byte is the number of
 * bytes kept, the text is NUL-terminated and the rest of its area zero. A
 * NULL id or URL is written empty. Nothing for a NULL record. */
void OruClientControlKilnInfo_Set(ORU_CLIENT_CONTROL_KILN_INFO* info, uint32_t state,
                                  const char* id, const char* url);
