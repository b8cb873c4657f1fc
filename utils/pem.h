/*
 * PEM text: finding, counting and splitting the certificate blocks of a
 * text, and encoding DER bytes as a PEM block and back. The certificate
 * code loads chains through the splitter; the certificate store, the
 * directory identity and the certificate maker read and write PEM texts.
 *
 * Certificate blocks are found by the exact markers
 * "-----BEGIN CERTIFICATE-----\n" and "-----END CERTIFICATE-----\n", line
 * feed included, so texts with carriage-return line ends hold no block. A
 * block runs from the first byte of its begin marker to the line feed of its
 * end marker. Pure functions: any thread, no state, no logging. Returned
 * texts and buffers are released with free().
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

#define ORU_PEM_BEGIN_CERTIFICATE "-----BEGIN CERTIFICATE-----\n"
#define ORU_PEM_END_CERTIFICATE "-----END CERTIFICATE-----\n"

/* One allocation holding a NULL-terminated array of pointers followed by a
 * NUL-terminated copy of each complete certificate block, in text order;
 * *count (when count is not NULL) gets the number of blocks. NULL for a
 * NULL text (count untouched) or when memory runs out. The caller frees the
 * array once. */
ORU_MUST_CHECK char** OruPem_SplitCerts(const char* text, size_t* count);

/* TRUE when the text holds a complete block: *begin points at its first
 * byte and *end just after its end marker. FALSE when an argument is NULL
 * or no complete block exists; *begin is then NULL when there is no begin
 * marker, and *end NULL when no end marker follows it. */
ORU_MUST_CHECK BOOL OruPem_FindCert(const char* text, const char** begin, const char** end);

/* The number of complete blocks; 0 for NULL. */
size_t OruPem_CountCerts(const char* text);

/* The length bytes of der as one PEM block "-----BEGIN <label>-----" ...
 * "-----END <label>-----" with 64-column base64 lines and line feeds, in a
 * new NUL-terminated text; *textLength (when not NULL) gets its length
 * without the NUL. NULL for a NULL or empty input, a label of more than 64
 * characters or one holding '-' runs or line breaks, or on failure. */
ORU_MUST_CHECK char* OruPem_Encode(const char* label, const uint8_t* der, size_t length,
                                   size_t* textLength);

/* The DER bytes of the first block of the text with that label, in a new
 * buffer, *length getting their count. NULL when there is no such block or
 * it does not decode. */
ORU_MUST_CHECK uint8_t* OruPem_Decode(const char* text, const char* label, size_t* length);
