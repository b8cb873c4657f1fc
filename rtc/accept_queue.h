/*
 * The accept queue (`OruAcceptQueue`): accepts the connections waiting on a
 * listener and classifies each on a thread of its own, so that the server
 * thread is never held up by one peer. A connection's thread builds its
 * acceptor (TCP layer, protocol hint within 5000 ms), then runs the owner's
 * classification (TLS and WebSocket handshakes, policy); a connection that
 * sends nothing is dropped when its hint times out, while the others are
 * accepted and classified meanwhile. Classified acceptors wait in the queue,
 * with an event set, until the server thread pops them.
 *
 * Threads: Accept, Pop and Free belong to the server thread; the
 * classification callback runs on the connection threads, which Free stops
 * (it sets the cancel event and shuts the pending sockets down) and joins.
 * At most ORU_ACCEPT_QUEUE_MAX_PENDING connections are classified at once.
 * When they are, a new connection from an address that holds fewer of them
 * than the address holding the most, even with this one, takes that
 * address's oldest place (its connection is shut down); failing that, a
 * connection from an address that holds none takes the oldest place once
 * that has been classified for ORU_ACCEPT_QUEUE_STALE; otherwise it is
 * closed at once, with a warning at most every 10 s that counts the others.
 *
 * Log texts (logger "OruAcceptQueue"): "Client connected from %s/%s" and
 * "no protocol hint from %s" (debug), "accept failure: %d" and "too many
 * pending connections, dropping %s (%llu more dropped since the last such
 * warning)" (warnings).
 *
 * Results: OruAcceptQueue_Accept gives the number of classifications started
 * (-1 for a NULL argument); OruAcceptQueue_Pop 1 with an acceptor, 0 when
 * none waits.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/acceptor.h"
#include "rtc/listener.h"

struct OruAcceptQueue;

/* The heaps the allocator keeps for the process once a queue exists, at
 * most: every connection runs on a thread of its own, and hundreds of them
 * at once would otherwise each take a heap (up to eight a core), each left
 * holding scattered pieces of what its connections freed after an attack;
 * with few heaps the freed memory gathers into pages the server gives back
 * once its connections are gone (bench/server_hostile_bench.py "drain"). */
#define ORU_ACCEPT_QUEUE_HEAPS 2
/* Connections classified at once, at most. Each holds a thread blocked in
 * its reads: about 12 kB of memory, 80 kB once its TLS handshake is done
 * (bench/server_hostile_bench.py "memory"), so the queue holds enough for
 * more addresses than a sharer meets at once. */
#define ORU_ACCEPT_QUEUE_MAX_PENDING 256
/* How long a connection may be classified before a connection from an
 * address that holds none takes its place in a full queue, in ms: a viewer
 * sends its first bytes, and goes through the TLS handshake, at once. */
#define ORU_ACCEPT_QUEUE_STALE 2000
/* Connections from one source address classified at once, at most: its
 * further ones are closed at once, so that one address stalling its
 * handshakes cannot take the places everyone else needs. */
#define ORU_ACCEPT_QUEUE_MAX_PER_SOURCE 8
/* Connections one Accept call takes from a listener, at most. */
#define ORU_ACCEPT_QUEUE_MAX_PER_CALL 64

/* Runs on the connection's own thread once its acceptor has a TCP layer and
 * a protocol hint. cancel is set when the queue is freed; handshakes take
 * it. A result of 0 or more hands the acceptor, with the result, to the
 * owner through OruAcceptQueue_Pop; a negative result drops the connection
 * (the acceptor is freed with its chain). The acceptor's flags are the
 * listener's. */
typedef int (*OruAcceptClassify)(void* context, OruAcceptor* acceptor, HANDLE cancel);

/* A queue whose connections are classified by classify (NULL: the hint
 * alone, result 1); NULL on failure. It holds the process to
 * ORU_ACCEPT_QUEUE_HEAPS heaps from then on. */
ORU_MUST_CHECK OruAcceptQueue* OruAcceptQueue_New(OruAcceptClassify classify, void* context);

/* Stops every classification (cancel event set, pending sockets shut down),
 * joins their threads, frees the classified acceptors nobody popped and the
 * queue. NULL does nothing. */
void OruAcceptQueue_Free(OruAcceptQueue* queue);

/* Accepts the connections waiting on the listener (up to
 * ORU_ACCEPT_QUEUE_MAX_PER_CALL) and starts the classification of each. An
 * accept error is logged and ends this call; the listener stays usable. The
 * number of classifications started; -1 for a NULL argument. */
ORU_MUST_CHECK int OruAcceptQueue_Accept(OruAcceptQueue* queue, OruListener* listener);

/* The manual-reset event set while classified acceptors wait; NULL for
 * NULL. */
HANDLE OruAcceptQueue_GetEvent(OruAcceptQueue* queue);

/* Takes the oldest classified acceptor: 1 with it (the caller owns it) and
 * its classification result; 0 when none waits. */
ORU_MUST_CHECK int OruAcceptQueue_Pop(OruAcceptQueue* queue, OruAcceptor** acceptor, int* result);

/* The error of the last accept that failed for another reason than that no
 * connection was waiting (errno values; EMFILE when out of descriptors), 0
 * when the last Accept call ended without one. 0 for NULL. */
int OruAcceptQueue_GetLastError(OruAcceptQueue* queue);

/* Connections being classified now (those shut down to free a place not
 * counted); 0 for NULL. */
size_t OruAcceptQueue_GetPendingCount(OruAcceptQueue* queue);

/* Classification threads not joined yet, those shut down to free a place
 * and those that ended since the last Accept or Pop included: 0 once all
 * that the connections held is freed. 0 for NULL. */
size_t OruAcceptQueue_GetThreadCount(OruAcceptQueue* queue);
