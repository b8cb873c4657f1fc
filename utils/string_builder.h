/*
 * OruStringBuilder: a growing text buffer that collects pieces (log lines,
 * headers, JSON fragments) before they are handed on as one text. A builder
 * belongs to one thread at a time and takes no lock; nothing here logs.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruStringBuilder
{
    char* buffer;      /* the text, always NUL-terminated */
    uint64_t capacity; /* bytes allocated for buffer */
    uint64_t length;   /* characters before the NUL */
};

/* A builder holding the empty text in a 32-byte buffer. NULL on allocation
 * failure. Free it with OruStringBuilder_Free. */
ORU_MUST_CHECK OruStringBuilder* OruStringBuilder_New(void);

/* Appends the first n bytes of text, or all of it when n is 0; a NUL within
 * those n bytes ends the piece early, so nothing past the text's end is
 * read. When the buffer is too small, its capacity doubles until it holds
 * the text and its NUL (a doubling that would overflow becomes the largest
 * size). FALSE for a NULL builder, a NULL or empty text, a length that would
 * overflow or a failed allocation; the builder then keeps its old content. */
ORU_MUST_CHECK BOOL OruStringBuilder_AppendString(OruStringBuilder* builder, const char* text,
                                                  size_t n);

/* Formats into a temporary text and appends it; the result is that of the
 * append, so an empty formatted text gives FALSE. FALSE also for a NULL
 * format or a formatting error. */
ORU_MUST_CHECK BOOL OruStringBuilder_AppendStringF(OruStringBuilder* builder, const char* format,
                                                   ...) __attribute__((format(printf, 2, 3)));

/* The NUL-terminated text, owned by the builder and valid until the next
 * append or Free. NULL for NULL. */
const char* OruStringBuilder_Peek(const OruStringBuilder* builder);

/* Characters before the NUL; 0 for NULL. */
size_t OruStringBuilder_Length(const OruStringBuilder* builder);

/* Frees the buffer and the builder. NULL does nothing. */
void OruStringBuilder_Free(OruStringBuilder* builder);
