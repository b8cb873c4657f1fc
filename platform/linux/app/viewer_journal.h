/*
 * The viewer's own account of its sessions, at INFO level in words: whom it
 * connects to, how a connection attempt ended when it did not become a
 * session, that a session started, and when and why it ended ("the session
 * with 192.0.2.7:4489 ended after 12.3 s: the sharer ended it (disconnect
 * by remote system)"). Each started session is listed process-wide until
 * its end line is written, so that a process that must end at once (its
 * display lost) still writes one for each. Any thread; each session gets
 * exactly one end line, whichever thread gets there first.
 */
#pragma once

#include <cstdint>

namespace quor::app
{

/* A connection attempt to target (the address or directory id typed). */
void OruViewerJournal_Connecting(const char* target);

/* An attempt that did not become a session: result 0 cancelled, else
 * failed with the session's status (0: none given), or with reason when
 * one is given: what the user was told instead of the status's text. */
void OruViewerJournal_NotStarted(const char* target, int32_t result, uint32_t status,
                                 const char* reason = nullptr);

/* A session (any key the caller ends it by) with target started. */
void OruViewerJournal_Started(const void* session, const char* target);

/* The end of a started session: closing as the session says
 * (ORU_SHARED_CLOSING_LOCAL this side, else the sharer's or the
 * connection's), the status the sharer gave (0: none). Nothing for a
 * session not listed or already ended. */
void OruViewerJournal_Ended(const void* session, int32_t closing, uint32_t status);

/* Writes the end line of every listed session with why; how many. */
int OruViewerJournal_EndAll(const char* why);

} // namespace quor::app
