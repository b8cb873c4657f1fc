/*
 * Writer of one session recording ("OruWebM"): takes BGRA frames, keeps at
 * most frameRate of them per second (a frame that comes sooner replaces the
 * pending one), converts them to 4:2:0, encodes them with the VP8 encoder
 * and writes them as blocks of one video track into a WebM file, whose
 * time line follows the wall clock. The recorder (codec/recorder.h) is its
 * only owner and calls it on the viewer session's receiving thread; it has
 * no lock.
 *
 * Life: New, Init (file created), Encode per frame, Finalize (pending frame
 * and encoder flushed), Uninit (file finished and closed, or deleted when
 * nothing was written), Free. Log records carry the tag "OruWebm".
 *
 * Results: OruWebM_Init gives 1 on success and 0 on failure; OruWebM_Encode
 * 1 when the frame was taken, 0 without a frame, -1 on failure.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct OruWebM OruWebM;

/* Largest frame width or height (the VP8 format's limit). */
#define ORU_WEBM_MAX_DIMENSION 16383u

/* A zero-filled writer; NULL when memory runs out. */
ORU_MUST_CHECK OruWebM* OruWebM_New(void);

/* OruWebM_Uninit, then releases the writer. NULL is ignored. */
void OruWebM_Free(OruWebM* writer);

/* Prepares a width x height I420 image, the VP8 encoder (time base 1 ms,
 * target bitRate kbit/s, default error resilience) and the file at path,
 * which is created new and owner-only: an existing file or link there is
 * never opened, and the failure is logged as "failed to create recording
 * file %s". frameRate (clamped to 1..30) paces Encode. 1 on success; 0 after
 * undoing what was done, also for NULL, a size of 0 or above
 * ORU_WEBM_MAX_DIMENSION, or a path of 512 bytes or more. */
ORU_MUST_CHECK int OruWebM_Init(OruWebM* writer, uint32_t width, uint32_t height,
                                uint32_t frameRate, uint32_t bitRate, const char* path);

/* Hands a BGRA frame (row step width x 4, the size given to Init) or, with
 * frame NULL, no frame to the writer. A pending image is written when no
 * frame is given or 1000 / frameRate ms have passed since the last write;
 * then the frame becomes the pending image. 1 when the frame was taken, 0
 * when called without one; -1 for an uninitialised writer or a frame of
 * another size (nothing taken). */
ORU_MUST_CHECK int OruWebM_Encode(OruWebM* writer, const BYTE* frame, uint32_t width,
                                  uint32_t height);

/* Writes the pending image, flushes the encoder and logs the frame count and
 * rate at debug level. The writer takes no frames afterwards. */
void OruWebM_Finalize(OruWebM* writer);

/* Releases image and encoder; when a file is open, finishes it (cues,
 * duration, seek entries) if any time was written, closes it, and deletes it
 * when nothing was. NULL is ignored; safe to call more than once. */
void OruWebM_Uninit(OruWebM* writer);

/* Calls of the write step so far, and the last write minus the start time
 * in ms; 0 for NULL. */
uint64_t OruWebM_FrameCount(const OruWebM* writer);
uint64_t OruWebM_Duration(const OruWebM* writer);
