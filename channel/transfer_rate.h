/*
 * What the file-transfer window shows of a transfer: a ring of rate samples
 * whose running mean estimates the time left, and the texts of byte counts
 * and durations in the user's language (OruT, OruT_P). The window keeps one
 * ring of 64 samples per transfer and adds one sample per refresh. Pure
 * functions and one small record: any thread, one ring per thread at a time.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"

/* A ring of capacity samples; position is the slot the next one overwrites. */
typedef struct oru_transfer_rate
{
    int32_t position;
    int32_t* samples;
    int32_t count;
    int32_t capacity;
} OruTransferRate;

#define ORU_TRANSFER_SIZE_STRING_SIZE 16
#define ORU_TRANSFER_TIME_STRING_SIZE 128

/* A zeroed ring; NULL for a capacity below 1 or when memory runs out. */
ORU_MUST_CHECK OruTransferRate* OruTransferRate_New(int32_t capacity);

/* Stores the sample (overwriting the oldest once full) and returns the mean
 * of the samples held, truncated. 0 for a NULL ring. */
uint64_t OruTransferRate_Add(OruTransferRate* rate, int32_t sample);

/* Empties the ring; 1 (also for NULL). */
int OruTransferRate_Reset(OruTransferRate* rate);

/* NULL does nothing. */
void OruTransferRate_Free(OruTransferRate* rate);

/* "N bytes" up to 1024, else the size in units of 1024, 1024^2, 1024^3 or
 * 1024^4 bytes with one decimal and the unit's word of the language
 * ("size.KB" to "size.TB": in English KiB, MiB, GiB and TiB, the names of
 * those binary units), cut to the 16-byte buffer; 1 (-1 for a NULL
 * buffer). */
int OruFileTransfer_GetSizeString(uint64_t bytes, char* buffer);

/* The duration in its largest unit (days, hours, minutes, seconds), with
 * the next smaller unit too when parts is 2 or more and the first is not
 * seconds; cut to the 128-byte buffer; 1 (-1 for a NULL buffer). */
int OruFileTransfer_GetTimeString(uint64_t milliseconds, char* buffer, int32_t parts);
