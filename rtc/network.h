/*
 * Network start-up and clean-up: before any socket, TLS connection, name
 * resolution, proxy or HTTP request is used, the process brings the network
 * services up in one fixed order, and tears them down in reverse at the
 * end. The application's start-up and final clean-up call the plain pair
 * once on the main thread; the service layer uses the counted pair, which
 * any thread may call.
 *
 * Start-up: the crypto module, the name resolver (OruNameResolver_Get), the
 * trust anchors (OruWebPki_Get), the proxy object (OruProxy_Get), libcurl's
 * global state (all features), the socket layer (version 2.2). When the
 * environment variable QUOR_TLS_KEYLOG (a debug switch, off by default) is
 * true, the TLS key log is turned on (rtc/tls.h) with a warning. Clean-up:
 * libcurl, OruProxy_Release, OruWebPki_Release, OruNameResolver_Release,
 * the crypto module, the socket layer.
 *
 * The steps before the socket layer report nothing: a counted object that
 * cannot be made is NULL for its users later. Log tag "OruNetwork".
 *
 * Results: OruTransport_WSAStartup the socket layer's start-up result (0
 * success); OruSocket_Startup TRUE when that result was 0.
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The debug switch of the TLS key log. */
#define ORU_TLS_KEYLOG_ENV "QUOR_TLS_KEYLOG"

/* Runs the start-up sequence; the socket layer's result (0 success). */
ORU_MUST_CHECK int OruTransport_WSAStartup(void);

/* Runs the clean-up sequence. */
void OruTransport_WSACleanup(void);

/* Counted start-up: the call that brings the process-wide count to 1 runs
 * the sequence and keeps its result; every call returns TRUE when that
 * result is 0. */
ORU_MUST_CHECK BOOL OruSocket_Startup(void);

/* Counted clean-up: the call that brings the count back to 0 runs the
 * clean-up sequence. A count already at 0 stays there. */
void OruSocket_Cleanup(void);
