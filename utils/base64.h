/*
 * Base64 (RFC 4648) in its two alphabets: the standard one with "="
 * padding (certificates carried in HTTP headers) and the URL-safe one
 * without padding (JSON web tokens, OAuth values, PKCE challenges,
 * certificate thumbprints). One coder serves both; the C exports hand the
 * result out through the caller's buffer, the C++ functions return it.
 *
 * Decoding is strict: a character outside the alphabet, a length that
 * leaves a single character in the last group, and (URL-safe) any "=" are
 * refused; the standard form needs its padding, "=" only at the end and a
 * length that is a multiple of four. Pure functions: any thread, no state,
 * no logging.
 *
 * Results of the C exports (the buffer convention of the text exports):
 * with a NULL buffer the output length + 1 and nothing written; with a
 * buffer smaller than that -1 and nothing written; otherwise the output
 * followed by one NUL, and output length + 1. The output length counts
 * characters for encoding and bytes for decoding. Decoding refused text
 * returns -1 whatever the buffer; so does an output too long for an int.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/attributes.h"

/* URL-safe alphabet ("-" and "_"), no padding. */
ORU_MUST_CHECK int OruBase64_EncodeUrlSafe(const uint8_t* bytes, size_t count, char* buffer,
                                           size_t size);
ORU_MUST_CHECK int OruBase64_DecodeUrlSafe(const char* text, size_t length, uint8_t* buffer,
                                           size_t size);

/* Standard alphabet ("+" and "/") with "=" padding. */
ORU_MUST_CHECK int OruBase64_Encode(const uint8_t* bytes, size_t count, char* buffer, size_t size);
ORU_MUST_CHECK int OruBase64_Decode(const char* text, size_t length, uint8_t* buffer, size_t size);

namespace quor::base64
{

enum class Alphabet
{
    Standard, /* "+", "/", padded with "=" */
    UrlSafe,  /* "-", "_", never padded */
};

/* The number of characters that count bytes encode to; nothing when it
 * does not fit a size_t. */
std::optional<size_t> encoded_length(size_t count, Alphabet alphabet);

/* The text of the bytes. */
std::string encode(std::span<const uint8_t> bytes, Alphabet alphabet);

/* The bytes of the text, nothing when the text is refused (see above). */
std::optional<std::vector<uint8_t>> decode(std::string_view text, Alphabet alphabet);

} // namespace quor::base64
