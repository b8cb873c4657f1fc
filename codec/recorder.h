/*
 * Session recorder ("OruRecorder"): records what a viewer session shows into
 * WebM files (VP8). It decides when a file opens and closes, names it from
 * the session's target id, the local time and a file number, and keeps the
 * frame rate. The viewer session creates one per session, sets its options
 * from the settings (RecordingFrameRate, RecordingMinFrameRate,
 * RecordingVideoQuality, RecordingPath) and enables it; the screen codec
 * hands it every decoded surface (OruRecorder_Update); the session's
 * receiving thread waits with OruRecorder_GetTimeout and calls
 * OruRecorder_Timeout when the wait times out, so that a still screen is
 * still recorded at the minimum frame rate.
 *
 * Everything runs on the viewer session's receiving thread; no lock. The
 * option setters take effect at the next file.
 *
 * Results: OruRecorder_GetTimeout gives milliseconds until a frame is due, 0
 * when overdue, -1 to wait without limit; OruRecorder_Update 1 or -1.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct OruRecorder OruRecorder;

/* Capacity of the file-name prefix and the folder, NUL included. */
#define ORU_RECORDER_TEXT_MAX 512

/* A disabled recorder: frame rate 24, minimum frame rate 5, file number 1,
 * folder = the platform's temporary folder. NULL when memory runs out or no
 * temporary folder is known. */
ORU_MUST_CHECK OruRecorder* OruRecorder_New(void);

/* Closes an open file (finalised, or deleted when nothing was written) and
 * frees the recorder. NULL is ignored. */
void OruRecorder_Free(OruRecorder* recorder);

/* Rates are clamped to 1..30 and the quality to 1..10 (0 and negative values
 * count as 1). NULL is ignored. */
void OruRecorder_SetMinimumFrameRate(OruRecorder* recorder, int32_t rate);
void OruRecorder_SetFrameRate(OruRecorder* recorder, int32_t rate);
void OruRecorder_SetVideoQuality(OruRecorder* recorder, int32_t quality);

/* The file-name prefix (the session's target id): at most 511 bytes are kept,
 * cut at a character boundary; NULL means none. The file name made from it
 * is always a single name inside the folder (see below). */
void OruRecorder_SetFilename(OruRecorder* recorder, const char* prefix);

/* The folder of the next file. A NULL recorder or folder, and a folder of
 * 512 bytes or more (which would name another folder once cut), are
 * ignored. */
void OruRecorder_SetDirectory(OruRecorder* recorder, const char* folder);

/* Recording wanted or not; a change takes effect at the next Update. The
 * getter gives FALSE for NULL. */
void OruRecorder_SetEnabled(OruRecorder* recorder, BOOL enabled);
ORU_MUST_CHECK BOOL OruRecorder_IsEnabled(const OruRecorder* recorder);

/* Stores the frame size of the next file. */
void OruRecorder_SetFrameSize(OruRecorder* recorder, uint32_t width, uint32_t height);

/* Target bit rate in kbit/s: with Q the quality clamped to 1..10 and F the
 * frame rate clamped to 1..30, ((width x Q) x height x F / 10) / 1024 /
 * 18.75, limited to 32..2048 and truncated. */
uint32_t OruRecorder_CalculateBitRate(uint32_t width, uint32_t height, uint32_t frameRate,
                                      uint32_t quality);

/* Hands one BGRA frame (row step width x 4) to the recording. Enabled: opens
 * a file when none is open, or closes the open one and opens the next when
 * the size changed, then passes the frame on. Disabled: closes an open file.
 * 1, or -1 when a file could not be opened (tried again at the next frame)
 * or for NULL arguments. File names: the prefix and "-" (both left out when
 * the prefix is empty), the local time as year-month-dayThh:mm:ss, "-", the
 * file number and ".webm"; each of < > : " / \ | ? * % and each control
 * character becomes "_", and the prefix is shortened so that the name fits
 * one file-name component (255 bytes). */
ORU_MUST_CHECK int OruRecorder_Update(OruRecorder* recorder, const BYTE* frame, uint32_t width,
                                      uint32_t height);

/* Milliseconds until a frame is due at the minimum frame rate, 0 when it is
 * overdue, -1 (wait without limit) when the recorder is NULL, disabled or
 * has been handed nothing since its file opened. */
ORU_MUST_CHECK int32_t OruRecorder_GetTimeout(const OruRecorder* recorder);

/* When enabled with a file open: writes the pending frame again and stamps
 * the time of the last write. */
void OruRecorder_Timeout(OruRecorder* recorder);
