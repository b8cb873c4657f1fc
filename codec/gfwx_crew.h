/*
 * A crew of worker threads for the GFWX coder's parallel passes, owned by
 * one codec object and reused frame after frame: starting and ending
 * threads for every pass of every frame cost more CPU than the passes
 * saved. The workers start on first need (named "OruGfwxWorker"), wait in
 * the thread loop between passes, and are joined when the crew is freed
 * (with the codec's buffers).
 *
 * OruGfwxCrew_Run is for one thread at a time; a call made while another
 * thread's run holds the crew runs every chunk on its own thread instead.
 */
#pragma once

#include <cstddef>

#include "utils/attributes.h"

struct OruGfwxCrew;

/* The coder spreads a pass over at most this many threads: on a 1080p text
 * frame four take the wall time from about 17 to 7 ms for at most a tenth
 * more CPU; eight gain no wall time and cost a sixth more CPU. */
#define ORU_GFWX_CREW_MAX_WORKERS 4u

/* A crew of at most maxWorkers - 1 threads besides the caller's; NULL when
 * the allocation fails. */
ORU_MUST_CHECK OruGfwxCrew* OruGfwxCrew_New(unsigned maxWorkers);

/* Ends and joins the workers, then frees the crew. NULL does nothing. */
void OruGfwxCrew_Free(OruGfwxCrew* crew);

/* Runs job(context, i) for every i below chunks, each exactly once, on the
 * caller's thread and on up to workers - 1 of the crew's (fewer when
 * threads cannot be started), and returns once every chunk is done. A NULL
 * crew runs them all on the caller's thread. */
void OruGfwxCrew_Run(OruGfwxCrew* crew, size_t chunks, unsigned workers,
                     void (*job)(void* context, size_t chunk), void* context);
