/*
 * Strict UTF-8: the well-formed byte sequences of Unicode and nothing else.
 * Overlong forms, the surrogate code points U+D800-U+DFFF, code points past
 * U+10FFFF, stray continuation bytes and cut sequences are refused; a zero
 * byte is the well-formed character U+0000 (callers that refuse it check for
 * it themselves). The one check for every text that comes from a peer, a
 * file, a setting or the front end. Pure functions: any thread, no lock, no
 * log.
 *
 * Results: OruUtf8_Decode gives a byte count (1 to 4) or 0; OruUtf8_IsValid
 * gives TRUE or FALSE.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Reads the character at the start of bytes, of which length may be read:
 * its byte count (1 to 4), with its code point in *codePoint when that is
 * not NULL. 0 (*codePoint unchanged) when bytes is NULL, length is 0, or the
 * bytes do not start with a well-formed sequence (among them one that length
 * cuts short). */
ORU_MUST_CHECK int OruUtf8_Decode(const uint8_t* bytes, size_t length, uint32_t* codePoint);

/* TRUE when the length bytes of text are well-formed UTF-8 throughout (the
 * empty text is). A NUL-terminated text is checked with its strlen. FALSE
 * for NULL with a length. */
ORU_MUST_CHECK BOOL OruUtf8_IsValid(const char* text, size_t length);

/* The text with every byte that does not start a well-formed sequence
 * replaced by U+FFFD ("\xEF\xBF\xBD"); "" for NULL. */
std::string OruUtf8_Sanitize(const char* text, size_t length);
