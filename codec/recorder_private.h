/*
 * The recorder record and its file naming, for the recorder and its tests.
 * Owners use the functions of codec/recorder.h only.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "codec/recorder.h"

struct OruWebM;

struct OruRecorder
{
    BYTE open;             /* a writer exists and was initialised */
    BYTE enabled;          /* recording wanted */
    OruWebM* writer;       /* of the open file, or NULL */
    uint32_t fileNumber;   /* 1 at creation; +1 per closed file */
    uint32_t minFrameRate; /* 1..30 */
    uint32_t frameRate;    /* 1..30 */
    uint32_t width;        /* frame size of the open (or next) file */
    uint32_t height;
    uint32_t videoQuality; /* 1..10 once set; 0 counts as 1 */
    uint64_t lastWrite;    /* ms of the last frame handed over; 0 = none since the file opened */
    char prefix[ORU_RECORDER_TEXT_MAX];
    char folder[ORU_RECORDER_TEXT_MAX];
};

/* Builds the path of recording number `number` started at unixTime (seconds,
 * formatted in local time) in folder, with the naming rules of
 * OruRecorder_Update. FALSE when folder is NULL or empty, or the path does
 * not fit size (at most 512); the buffer is then unspecified. */
BOOL OruRecorder_BuildPath(const char* folder, const char* prefix, int64_t unixTime,
                           uint32_t number, char* path, size_t size);
