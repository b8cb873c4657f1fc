/*
 * Texts of the delegation package's error kinds.
 */
#include "srd/srd_error.h"

namespace quor::srd
{

namespace
{

struct ErrorTexts
{
    const char* short_text;
    const char* description;
};

/* Indexed by SrdErrorKind; Io takes its texts from the error itself. */
constexpr ErrorTexts kTexts[] = {
    {"", ""},
    {"FFI error", "There was an error while manipulating null-terminated strings"},
    {"Sequence error", "Unexpected packet received"},
    {"Cryptographic error", "There was a cryptographic error"},
    {"Blob error", "No blob specified"},
    {"Blob format error", "Blob format error"},
    {"Cipher error", "There is a problem with supported ciphers"},
    {"RNG error", "Couldn't generate random keys"},
    {"Key Size error", "Key size must be 256, 512 or 1024"},
    {"MAC error", "Message authentication code is invalid"},
    {"CBT error", "Channel binding token is invalid"},
    {"Certificate error", "Certificate is invalid or absent"},
    {"Credentials error", "Received credentials are invalid!"},
    {"String encoding error", "Username or password is not null-terminated"},
    {"Data length error", "The length of the data to be encrypted or decrypted is invalid"},
    {"Signature error", "Packet signature is invalid"},
    {"Unknown message type", "Unknown message type"},
    {"Protocol error: ", "Protocol error"},
    {"Internal error: ", "Internal error"},
};

static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 19);

const ErrorTexts* TextsOf(SrdErrorKind kind)
{
    size_t index = static_cast<size_t>(kind);
    if (index >= sizeof(kTexts) / sizeof(kTexts[0]))
        return nullptr;
    return &kTexts[index];
}

} // namespace

std::string SrdError::to_string() const
{
    const ErrorTexts* texts = TextsOf(kind);
    if (kind == SrdErrorKind::Io)
        return text;
    if (!texts)
        return "Internal error: unknown error kind";
    if (kind == SrdErrorKind::Proto || kind == SrdErrorKind::Internal)
        return std::string(texts->short_text) + text;
    return texts->short_text;
}

std::string SrdError::description() const
{
    const ErrorTexts* texts = TextsOf(kind);
    if (kind == SrdErrorKind::Io)
        return text;
    if (!texts)
        return "Internal error";
    return texts->description;
}

} // namespace quor::srd
