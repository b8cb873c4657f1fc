/*
 * The order in which viewers take the machine (`OruArrivals`), kept by the
 * program that owns the sharing sessions under a lock of its own: a viewer
 * asks in its ASSOCIATE request, and the system host serves one session at
 * a time, so the viewers that ask go one after the other, in the order
 * they asked. Each one's turn comes once the viewer before it is on its
 * way no more: Active (its threads run; the newcomer then replaces it as
 * any later viewer does) or gone. One on its way that never goes Active
 * is ended by the server within the pending idle limit after its
 * ASSOCIATE answer, whatever it sends (session/server.h), and its
 * system-host link is closed before the next one is let go. A viewer
 * whose connection closes while it waits leaves the order at once and
 * ends nobody.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "session/sharer.h"

struct OruArrivals
{
    /* The sessions that asked and wait, first come first. */
    std::deque<OruSharer*> waiting;
    /* The session on its way from its ASSOCIATE to Active; its owner clears
     * it (OruArrivals_Over) before the session can be freed. */
    OruSharer* arriving = nullptr;
    std::condition_variable changed;
};

/* session asked to take the machine: waits, with guard (the owner's lock,
 * held) released meanwhile, until its turn, and then is the one on its
 * way: true. false when its connection closed while it waited, or it
 * waited ORU_SERVER_PENDING_TIMEOUT: it has left the order and takes the
 * place of nobody. The session's own worker, in its ASSOCIATE handler. */
bool OruArrivals_Wait(OruArrivals* arrivals, std::unique_lock<std::mutex>& guard,
                      OruSharer* session);

/* session is on its way no more (it ended, was detached or is freed): the
 * next one may go. Under the owner's lock. */
void OruArrivals_Over(OruArrivals* arrivals, OruSharer* session);
