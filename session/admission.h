/*
 * The sharer's admission rules (`OruAdmission`), kept apart from the
 * server (session/server.h) that applies them: who may hold a pending
 * place, who waits after failed passwords, and when a password may be
 * checked at all.
 *
 * Guessers: every failed password counts for the one who made it, its
 * guesser: the source address of a direct connection, or "viewer <id>" for
 * a session brokered by the directory (never the relay's address). The
 * rules are those of ORU_SERVER_GUESS_* below.
 *
 * Places: ORU_SERVER_MAX_PENDING sessions may be pending at once, at most
 * ORU_SERVER_PENDING_PER_SOURCE of them (its failed sessions still in their
 * disconnect pause included) from one address; when every place is taken,
 * OruAdmission_PlaceToFree picks the place a newcomer takes.
 *
 * Threads: every function may be called from any thread; the state has one
 * lock of its own, taken alone and never across a callback or a wait.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/attributes.h"

typedef struct oru_admission OruAdmission;

/* Sessions that may be pending (not yet Active) at once. When they are, a
 * connection from an address that holds fewer of them than the address
 * holding the most, even with this one, takes the longest-idle place of
 * that address (the session is ended). Failing that (as when many
 * addresses hold one each), a connection from an address that holds no
 * place takes the longest-idle place of an address that never logged in:
 * at once when its own address logged in before, else only when that
 * place has been idle for ORU_SERVER_PENDING_STALE. Other connections are
 * refused, with a warning at most every 10 s that counts the others.
 *
 * Idle here is the time since the session last stepped forward in its
 * connection sequence (a new state, an authentication round begun or
 * answered), not since its last frame: a peer that keeps a session alive
 * with status messages while never going on holds no place against a
 * newcomer for long. A session whose step runs on the sharer's side (a
 * prompt for its user, a system login, a password check) is never taken;
 * one waiting for its peer's bytes, between frames or inside one, is idle. A place costs about
 * 100 kB of memory (a TLS session after NEGOTIATE with its worker) besides
 * the frame it may buffer (bench/server_hostile_bench.py "memory"), so the
 * table holds enough for more addresses than a sharer meets at once. */
#define ORU_SERVER_MAX_PENDING 128
/* The time since its last step forward after which a pending session gives
 * its place to a connection from an address that holds none, when every
 * place is taken, in ms: a viewer goes from one step to the next at once,
 * but for its user typing a password or deciding to take over, and then
 * connects again with the answer should its place have been taken. */
#define ORU_SERVER_PENDING_STALE 5000u
/* Pending sessions one source address may hold at once, of the
 * ORU_SERVER_MAX_PENDING, its failed sessions still in their disconnect
 * pause included; its further connections are refused, so that one
 * address never takes the slots everyone else needs. */
#define ORU_SERVER_PENDING_PER_SOURCE 4u
/* Password guessing: once the connections from one source address have
 * failed ORU_SERVER_GUESS_FREE authentication attempts (the tries one
 * connection allows), each further failure makes that address wait: 1 s,
 * then twice as long each time up to 60 s. A failure counts as it happens;
 * while the address waits, its new connections are refused and each of
 * its open ones is answered with the failure (no retry) and ended at once,
 * so it holds no place. A success from it clears the count; an address
 * quiet for 15 min is forgotten, and at most 4096 are held. A session
 * brokered by the directory is counted the same way by the viewer the
 * directory vouches for (OruServer_AttachBrokered), never by the relay's
 * address.
 *
 * Guessing on every road together: each wrong password checked, from any
 * address or viewer, spends one of a budget of ORU_SERVER_GUESS_BUDGET,
 * which grows back by one every ORU_SERVER_GUESS_REFILL ms (10 a minute)
 * up to the full budget, whether or not guessing goes on; a right password
 * spends nothing. A unit is taken only when a whole proof of a password
 * (SRP message 3, delegated credentials decoded) is in hand and about to be
 * checked, and given back at once when it proves right: no unit is held
 * across a read, a prompt or any wait on the peer, so password checks
 * running side by side never spend more than the budget holds, and peers
 * that stop half way hold none of it. A proof of an address or viewer
 * that never logged in successfully (those that did are the latest 4096)
 * arriving while the budget is out is answered
 * NSTATUS_AUTH_INVALID_LOGON_HOURS without being checked. Such a refusal
 * spends and gives back nothing, but is a failure of its own address or
 * viewer, whose wait grows as above, to at most
 * ORU_SERVER_GUESS_REFUSED_WAIT_MAX: a stranger who kept trying while the
 * budget was spent is not held back long once it grows again, and the
 * refusals still slow each address down. When the budget runs out the
 * sharer warns, at most once a minute, how many wrong passwords were
 * checked since the last warning and from how many addresses and
 * viewers. */
#define ORU_SERVER_GUESS_FREE 4u
#define ORU_SERVER_GUESS_DELAY 1000u
#define ORU_SERVER_GUESS_DELAY_MAX 60000u
#define ORU_SERVER_GUESS_FORGET 900000u
#define ORU_SERVER_GUESS_SOURCES 4096u
#define ORU_SERVER_GUESS_BUDGET 30u
#define ORU_SERVER_GUESS_REFILL 6000u
#define ORU_SERVER_GUESS_REFUSED_WAIT_MAX 4000u

/* The viewer id that every brokered session whose viewer has none counts
 * for (a viewer that fell back from the newer protocol carries no id of
 * the older one): one guesser, "viewer (no id)", for all of them, that
 * waits after its failures as any viewer does but is never known, since a
 * login by one of them vouches for none of the others. The parentheses
 * keep it apart from every viewer id as the directory client names one. */
#define ORU_ADMISSION_VIEWER_WITHOUT_ID "(no id)"

/* One pending place as OruAdmission_PlaceToFree weighs it: its source
 * address (empty for a brokered session), when its session last stepped
 * forward, and whether the sharer's own side works on its step now (never
 * taken; waiting for the peer's bytes, even inside a frame, is not). */
struct OruAdmissionPlace
{
    std::string source;
    std::chrono::steady_clock::time_point lastStep;
    bool stepping = false;
};

/* Fresh rules: the full budget, nobody known; NULL when memory is short. */
ORU_MUST_CHECK OruAdmission* OruAdmission_New(void);
void OruAdmission_Free(OruAdmission* admission);

/* How long connections from guesser must still wait, in ms; 0 when they
 * are taken now (always for an empty guesser). */
int64_t OruAdmission_WaitLeft(OruAdmission* admission, const std::string& guesser);

/* Whether guesser logged in successfully before (and is still held). */
bool OruAdmission_IsKnown(OruAdmission* admission, const std::string& guesser);

/* A login of guesser succeeded: its failures are forgotten, and it may
 * check a password while the budget is out (never the viewer without id). */
void OruAdmission_LoggedIn(OruAdmission* admission, const std::string& guesser);

/* The status a proof of guesser would be refused with now, as
 * OruAdmission_TakeCheck below decides, or 0 when it would be checked;
 * takes and counts nothing (for refusing a session before it comes to its
 * proof). */
ORU_MUST_CHECK uint32_t OruAdmission_RefusalNow(OruAdmission* admission,
                                                const std::string& guesser);

/* A whole proof of guesser is in hand and about to be checked: 0 when it
 * may be, with *taken set when that took one unit of the budget (one that
 * never logged in), which OruAdmission_Checked spends or gives back; else
 * the status to refuse it with unchecked: NSTATUS_AUTH_FAILURE while
 * guesser waits, NSTATUS_AUTH_INVALID_LOGON_HOURS while the budget is out
 * for a guesser that never logged in. A refusal for the budget is itself a
 * failure of guesser (counted here) unless only other checks running now
 * hold what is left: they give it back unless they find a wrong password,
 * and viewers with the right password trying at once as the budget grows
 * would otherwise make each other wait. */
ORU_MUST_CHECK uint32_t OruAdmission_TakeCheck(OruAdmission* admission, const std::string& guesser,
                                               bool* taken);

/* The check OruAdmission_TakeCheck let run is done: a wrong password of
 * guesser spends one unit (taken: the one its check took), a right one
 * gives the taken unit back. */
void OruAdmission_Checked(OruAdmission* admission, const std::string& guesser, bool wrong,
                          bool taken);

/* Counts failed authentication attempts of guesser as they happen: past
 * the free ones each sets a wait that doubles with each further failure
 * (refused unchecked, checked false: to at most
 * ORU_SERVER_GUESS_REFUSED_WAIT_MAX). Spends nothing: the budget is only
 * spent by OruAdmission_Checked. */
void OruAdmission_RecordFailures(OruAdmission* admission, const std::string& guesser,
                                 uint32_t failed, bool checked);

/* Every pending place is taken (places holds them all) and a connection
 * from source arrives: the index of the place that gives way to it, or -1
 * when it is refused. A place from the address that holds the most gives
 * way when source holds fewer even after taking it; failing that, when
 * source holds none, the longest-idle place of an address that never
 * logged in when source logged in before, and otherwise the longest-idle
 * place once idle for ORU_SERVER_PENDING_STALE (brokered places only ever
 * by the first rule). Of the candidates the longest-idle one goes. */
ORU_MUST_CHECK ptrdiff_t OruAdmission_PlaceToFree(OruAdmission* admission,
                                                  const std::vector<OruAdmissionPlace>& places,
                                                  const std::string& source);
