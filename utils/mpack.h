/*
 * MessagePack writer and reader with one sticky error each, over the
 * msgpack-c library. The writer packs into a caller's buffer and hands full
 * buffers (and items too large for it) to a flush callback, which may grow
 * the buffer in place; the reader walks a buffer element by element, an
 * array or map header being an element of its own. Once an error is set it
 * stays: later reads yield zero, NULL or a nil tag and later writes are
 * dropped, so a codec checks the error once, at teardown. The error
 * callback runs once, when the first error is set. Used by the stream glue
 * (utils/stream_mpack.h) and the RPC parameter codec; a writer or reader
 * belongs to one thread at a time.
 *
 * Results: OruMpackWriter_Destroy, OruMpackReader_Destroy and the Error
 * getters give an OruMpackError (ORU_MPACK_OK is 0); the Expect functions
 * give the value read, or 0 (false, NULL) once the reader is in error.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/attributes.h"

/* The error numbers are fixed: peers and logs carry them. */
enum OruMpackError
{
    ORU_MPACK_OK = 0,
    ORU_MPACK_ERROR_IO = 2,      /* the flush callback failed */
    ORU_MPACK_ERROR_INVALID = 3, /* not valid MessagePack, or the data end early */
    ORU_MPACK_ERROR_TYPE = 4,    /* another type or a value out of the expected range */
    ORU_MPACK_ERROR_TOO_BIG = 5, /* larger than the caller allows */
    ORU_MPACK_ERROR_MEMORY = 6,  /* an allocation failed */
    ORU_MPACK_ERROR_BUG = 7,     /* the API was used against its contract */
    ORU_MPACK_ERROR_DATA = 8,    /* well-formed, but the contents are not acceptable */
};

/* The error's name ("mpack_ok", "mpack_error_too_big" ...); "mpack_error_unknown"
 * for a number outside the table. */
ORU_MUST_CHECK const char* OruMpack_ErrorName(int error);

/* ---- Writer ---- */

struct OruMpackWriter;

/* Takes count bytes at data: either the writer's own buffer (the buffered
 * bytes, or at teardown the last ones with count equal to used) or an item
 * too large for the room left. It may replace buffer, size and used (a
 * growing flush keeps the bytes in place and enlarges the buffer); it flags
 * an error when it cannot take the bytes. */
using OruMpackWriterFlush = void (*)(OruMpackWriter* writer, const char* data, size_t count);
/* Told the first error of a writer. */
using OruMpackWriterErrorFn = void (*)(OruMpackWriter* writer, int error);

struct OruMpackWriter
{
    char* buffer;
    size_t size; /* bytes the buffer holds */
    size_t used; /* bytes packed into it and not yet flushed */
    int error;
    OruMpackWriterFlush flush;
    OruMpackWriterErrorFn errorFn;
    void* context;
};

/* Packs into size bytes at buffer; without a flush callback an item that
 * does not fit sets ORU_MPACK_ERROR_TOO_BIG. */
void OruMpackWriter_Init(OruMpackWriter* writer, char* buffer, size_t size);
void OruMpackWriter_SetFlush(OruMpackWriter* writer, OruMpackWriterFlush flush);
void OruMpackWriter_SetErrorHandler(OruMpackWriter* writer, OruMpackWriterErrorFn errorFn);
void OruMpackWriter_SetContext(OruMpackWriter* writer, void* context);

/* Sets the error unless one is set already (then nothing changes). */
void OruMpackWriter_FlagError(OruMpackWriter* writer, int error);
ORU_MUST_CHECK int OruMpackWriter_Error(const OruMpackWriter* writer);

/* Without an error, hands the buffered bytes to the flush callback a last
 * time (data = buffer, count = used, even when 0). Returns the error. */
ORU_MUST_CHECK int OruMpackWriter_Destroy(OruMpackWriter* writer);

/* Each writes one element in its smallest form; integers of 0 or more use
 * the unsigned forms whatever the C type. */
void OruMpackWriter_WriteNil(OruMpackWriter* writer);
void OruMpackWriter_WriteBool(OruMpackWriter* writer, bool value);
void OruMpackWriter_WriteUInt(OruMpackWriter* writer, uint64_t value);
void OruMpackWriter_WriteInt(OruMpackWriter* writer, int64_t value);
void OruMpackWriter_WriteFloat(OruMpackWriter* writer, float value);
void OruMpackWriter_WriteDouble(OruMpackWriter* writer, double value);
/* str and bin of length bytes (above 2^32-1: ORU_MPACK_ERROR_TOO_BIG). The
 * writer does not look at the bytes; data may be NULL when length is 0. */
void OruMpackWriter_WriteStr(OruMpackWriter* writer, const char* data, size_t length);
void OruMpackWriter_WriteBin(OruMpackWriter* writer, const void* data, size_t length);
/* An array header; the count elements that follow are written one by one. */
void OruMpackWriter_StartArray(OruMpackWriter* writer, uint32_t count);

/* ---- Reader ---- */

enum OruMpackType
{
    ORU_MPACK_TYPE_MISSING = 0,
    ORU_MPACK_TYPE_NIL,
    ORU_MPACK_TYPE_BOOL,
    ORU_MPACK_TYPE_INT, /* negative integers only; 0 and above are UINT */
    ORU_MPACK_TYPE_UINT,
    ORU_MPACK_TYPE_FLOAT,
    ORU_MPACK_TYPE_DOUBLE,
    ORU_MPACK_TYPE_STR,
    ORU_MPACK_TYPE_BIN,
    ORU_MPACK_TYPE_ARRAY,
    ORU_MPACK_TYPE_MAP,
    ORU_MPACK_TYPE_EXT,
};

/* One element. str, bin and ext come whole: data points at their bytes
 * inside the reader's buffer (valid while the buffer is), length counts
 * them. array and map give their element and pair counts in length; their
 * contents are the elements read next. */
struct OruMpackTag
{
    OruMpackType type;
    bool boolean;
    int64_t i;
    uint64_t u;
    double real; /* FLOAT and DOUBLE */
    uint32_t length;
    const uint8_t* data;
    int8_t extType;
};

struct OruMpackReader;

/* Told the first error of a reader. */
using OruMpackReaderErrorFn = void (*)(OruMpackReader* reader, int error);

struct OruMpackReader
{
    const uint8_t* data;
    size_t size;
    size_t position;
    int error;
    OruMpackReaderErrorFn errorFn;
    void* context;
};

/* Reads the size bytes at data, which the caller keeps alive; there is no
 * refill, so reading past the end is ORU_MPACK_ERROR_INVALID. */
void OruMpackReader_Init(OruMpackReader* reader, const uint8_t* data, size_t size);
void OruMpackReader_SetErrorHandler(OruMpackReader* reader, OruMpackReaderErrorFn errorFn);
void OruMpackReader_SetContext(OruMpackReader* reader, void* context);
void OruMpackReader_FlagError(OruMpackReader* reader, int error);
ORU_MUST_CHECK int OruMpackReader_Error(const OruMpackReader* reader);
/* Returns the error; the reader holds nothing to release. */
ORU_MUST_CHECK int OruMpackReader_Destroy(OruMpackReader* reader);

/* The next element, consumed; a nil tag once the reader is in error. */
ORU_MUST_CHECK OruMpackTag OruMpackReader_ReadTag(OruMpackReader* reader);
/* The next element without consuming it; a malformed one sets the error. */
ORU_MUST_CHECK OruMpackTag OruMpackReader_PeekTag(OruMpackReader* reader);
/* Consumes one element whole: an array or map with everything inside. */
void OruMpackReader_Discard(OruMpackReader* reader);

/* Typed reads: any integer form whose value lies in the C type's range
 * (else ORU_MPACK_ERROR_TYPE); I64 also takes unsigned values up to
 * 2^63-1. */
ORU_MUST_CHECK uint8_t OruMpackReader_ExpectU8(OruMpackReader* reader);
ORU_MUST_CHECK uint16_t OruMpackReader_ExpectU16(OruMpackReader* reader);
ORU_MUST_CHECK uint32_t OruMpackReader_ExpectU32(OruMpackReader* reader);
ORU_MUST_CHECK uint64_t OruMpackReader_ExpectU64(OruMpackReader* reader);
ORU_MUST_CHECK int8_t OruMpackReader_ExpectI8(OruMpackReader* reader);
ORU_MUST_CHECK int16_t OruMpackReader_ExpectI16(OruMpackReader* reader);
ORU_MUST_CHECK int32_t OruMpackReader_ExpectI32(OruMpackReader* reader);
ORU_MUST_CHECK int64_t OruMpackReader_ExpectI64(OruMpackReader* reader);
/* Only true or false. */
ORU_MUST_CHECK bool OruMpackReader_ExpectBool(OruMpackReader* reader);
/* float 32, float 64 or any integer, converted. */
ORU_MUST_CHECK float OruMpackReader_ExpectFloat(OruMpackReader* reader);
ORU_MUST_CHECK double OruMpackReader_ExpectDouble(OruMpackReader* reader);
void OruMpackReader_ExpectNil(OruMpackReader* reader);
/* An array header: its count (any count), or exactly count elements. */
ORU_MUST_CHECK uint32_t OruMpackReader_ExpectArray(OruMpackReader* reader);
void OruMpackReader_ExpectArrayMatch(OruMpackReader* reader, uint32_t count);
/* A bin of at most size bytes, copied to the start of buffer (NULL takes
 * and drops it); its length. A longer one is ORU_MPACK_ERROR_TOO_BIG and
 * leaves buffer untouched. */
ORU_MUST_CHECK size_t OruMpackReader_ExpectBinBuf(OruMpackReader* reader, void* buffer,
                                                  size_t size);
