/*
 * "MockTransport": an in-memory layer of the bio family (type 0x10000000)
 * that reads from a byte stream and swallows writes, so a receive path can
 * be fed known bytes without a network. Tests and tools use it; one thread
 * at a time.
 *
 * Results: the bio operations follow rtc/bio.h: Read gives the bytes
 * copied or -1 once the stream is exhausted, Wait always 258 (time-out),
 * the others 1.
 */
#pragma once

#include <winpr/wtypes.h>

#include "rtc/bio.h"
#include "utils/attributes.h"
#include "utils/stream.h"

struct MockTransport;

/* A context with its event (manual-reset, set); NULL on failure. Free
 * closes the event and frees the context (not the stream). */
ORU_MUST_CHECK MockTransport* MockTransport_New(void);
void MockTransport_Free(MockTransport* mock);

/* The "MockTransport" definition. */
const OruBioDef* MockTransport_GetDef(void);

/* The bio that Init stored (NULL before). */
OruBio* MockTransport_GetBio(MockTransport* mock);

/* The stream Read copies from, at its position (the caller keeps it). */
void MockTransport_SetStream(MockTransport* mock, OruStream* stream);
