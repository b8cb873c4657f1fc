/*
 * Error kinds of the delegation package: every part of srd/ (messages,
 * blobs, ciphers, keys and the exchange engine) reports a failure as one
 * SrdError. The plain-function interface reduces them to -1. Pure values,
 * usable from any thread.
 *
 * Convention of the package: a function that can fail returns bool (true
 * on success) and, on failure, fills *error when error is not NULL; its
 * outputs are then left in an unspecified but valid state.
 */
#pragma once

#include <cstdint>
#include <string>

#include "utils/attributes.h"

namespace quor::srd
{

/* In this order; the numeric values are part of the contract. */
enum class SrdErrorKind : uint8_t
{
    Io = 0,
    Ffi = 1,
    BadSequence = 2,
    Crypto = 3,
    MissingBlob = 4,
    BlobFormatError = 5,
    Cipher = 6,
    Rng = 7,
    InvalidKeySize = 8,
    InvalidMac = 9,
    InvalidCbt = 10,
    InvalidCert = 11,
    InvalidCredentials = 12,
    InvalidCstr = 13,
    InvalidDataLength = 14,
    InvalidSignature = 15,
    UnknownMsgType = 16,
    Proto = 17,
    Internal = 18,
};

/* The text of the I/O error raised by every short read. */
inline constexpr const char* SRD_IO_SHORT_READ = "failed to fill whole buffer";

struct SrdError
{
    SrdErrorKind kind = SrdErrorKind::Internal;
    /* Io: the I/O error's own text; Proto and Internal: the attached text;
     * empty for the other kinds. */
    std::string text;

    SrdError() = default;
    explicit SrdError(SrdErrorKind k, std::string t = {}) : kind(k), text(std::move(t)) {}

    /* The short text, what the error prints: for example "MAC error", or
     * "Protocol error: " followed by the attached text. */
    std::string to_string() const;

    /* The long description: for example "Message authentication code is
     * invalid"; for Io the I/O error's own text. */
    std::string description() const;
};

/* Shorthands for the kinds that carry a text. */
inline SrdError SrdError_Io(std::string text = SRD_IO_SHORT_READ)
{
    return SrdError(SrdErrorKind::Io, std::move(text));
}
inline SrdError SrdError_Proto(std::string text)
{
    return SrdError(SrdErrorKind::Proto, std::move(text));
}
inline SrdError SrdError_Internal(std::string text)
{
    return SrdError(SrdErrorKind::Internal, std::move(text));
}

/* Stores e into *error when error is not NULL and returns false, so that a
 * failing path reads "return SrdError_Set(error, ...);". */
ORU_MUST_CHECK inline bool SrdError_Set(SrdError* error, SrdError e)
{
    if (error)
        *error = std::move(e);
    return false;
}

} // namespace quor::srd
