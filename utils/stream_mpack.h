/*
 * MessagePack over byte streams: a writer that packs straight into an
 * OruStream and grows it as needed, a reader over a stream's bytes, and the
 * helpers of the RPC parameter codec (nullable UTF-8 strings both ways, an
 * array header with a minimum count). Errors of either side are logged once,
 * as a warning under the tag "mpack", when they are set. The stream and the
 * writer or reader belong to the caller's thread.
 *
 * Results: oru_mpack_read_string gives a byte count, oru_mpack_read_string_alloc
 * a new text or NULL, oru_mpack_read_array TRUE or FALSE; every failure is
 * also left in the reader's error (utils/mpack.h).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/mpack.h"
#include "utils/stream.h"

/* The maximum of oru_mpack_read_string_alloc when it is given 0. */
#define ORU_MPACK_STRING_ALLOC_MAX 65535

/* Binds writer to stream: packing starts at the start of the stream's
 * memory (the position goes there), the stream's position follows the
 * bytes handed over, and OruMpackWriter_Destroy leaves the position and
 * length at the number of bytes written. The stream grows (into owned
 * memory) when the bytes do not fit; a stream that cannot grow sets
 * ORU_MPACK_ERROR_MEMORY. A stream of less than 32 bytes of capacity leaves
 * the writer in ORU_MPACK_ERROR_BUG from the start and is never touched. The
 * stream must outlive the writer. */
void oru_stream_mpack_writer_init(OruMpackWriter* writer, OruStream* stream);

/* Binds reader to the stream's bytes from the start of its memory up to its
 * length; reading past the length is an error. */
void oru_stream_mpack_reader_init(OruMpackReader* reader, OruStream* stream);

/* Writes text as a str, or nil for NULL. Text that is not valid UTF-8 sets
 * ORU_MPACK_ERROR_INVALID and writes nothing. */
void oru_mpack_write_string(OruMpackWriter* writer, const char* text);

/* Reads the next element as a new NUL-terminated text that the caller frees
 * with free(): a str of fewer bytes than maximum (0 means
 * ORU_MPACK_STRING_ALLOC_MAX), valid UTF-8 and without NUL bytes; an empty
 * str gives an allocated "". NULL for nil (consumed, no error), for a reader
 * in error and on every error: a longer str sets ORU_MPACK_ERROR_TOO_BIG,
 * bad UTF-8, a NUL byte or another type ORU_MPACK_ERROR_TYPE. */
ORU_MUST_CHECK char* oru_mpack_read_string_alloc(OruMpackReader* reader, size_t maximum);

/* Reads the next element into buffer without adding a NUL: a str of at most
 * size bytes that is valid UTF-8 (NUL bytes allowed) gives its length. 0
 * for nil (consumed, buffer untouched); 0 and ORU_MPACK_ERROR_TOO_BIG for a
 * longer str, ORU_MPACK_ERROR_TYPE for bad UTF-8 or another type. */
ORU_MUST_CHECK size_t oru_mpack_read_string(OruMpackReader* reader, char* buffer, size_t size);

/* Reads an array header into *count (0 when the element is no array). TRUE
 * when it announces at least minimum elements; otherwise (also for an
 * element that is no array) ORU_MPACK_ERROR_TYPE and FALSE. */
ORU_MUST_CHECK BOOL oru_mpack_read_array(OruMpackReader* reader, uint32_t minimum, uint32_t* count);
