/*
 * The X.509, JWT and HTTP-signature toolkit behind the Sigil bridge
 * (service/sigil.h) and the peer identity of the version-3 directory module
 * (service/kiln/identity_helper.h), on mbed TLS: the limits of signing and checking in
 * one place, the request-head parser, the HTTP-signature parameter parser,
 * the one signing-string builder that signer and checker share (IETF
 * draft-cavage-http-signatures), PEM blocks, keys, certificates, signing and
 * verifying.
 *
 * What a signature covers: the request line ("(request-target)"), its own
 * "(created)" and "(expires)" and the headers its list names. Neither the
 * body nor headers added after signing (the session headers of a brokered
 * session) are covered.
 *
 * Pure functions and owning values: any thread, no state, no logging. Errors
 * are texts (mbed TLS's own where it gives one) that the callers log.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/attributes.h"
#include "utils/result.h"

struct mbedtls_pk_context;
struct mbedtls_x509_crt;

namespace quor::sigil
{

/* ---- Limits of signing and checking ---- */

/* Header fields a checked request head may carry. */
inline constexpr size_t kMaxHeaderFields = 32;
/* How far a peer certificate's validity may lie outside the local time. */
inline constexpr int64_t kCertWindowSeconds = 60;
/* How far "created" may lie after, and "expires" before, the check time. */
inline constexpr int64_t kSignatureLeewaySeconds = 15;
/* How far "exp" may lie before, and "nbf" after, a token's check time. */
inline constexpr int64_t kTokenLeewaySeconds = 180;
/* The token checker adds the clock difference only above this (absolute). */
inline constexpr int64_t kCheckerClockDiffThreshold = 10;
/* The signer adds the clock difference from this on (absolute). */
inline constexpr int64_t kSignerClockDiffThreshold = 10;
/* "expires" of a signature that 9.206 makes is "created" plus this. */
inline constexpr int64_t kSignatureLifetimeSeconds = 60;

/* mbed TLS's digest ids as the callers number them. */
inline constexpr int kHashSha1 = 4;
inline constexpr int kHashSha256 = 6;
inline constexpr int kHashSha384 = 7;
inline constexpr int kHashSha512 = 8;

/* The text of an mbed TLS error code. */
std::string mbed_error_text(int code);

/* ---- Request head ---- */

struct HeaderField
{
    std::string name;  /* as received */
    std::string value; /* as received, surrounding blanks and tabs removed */
};

struct RequestHead
{
    std::string method;
    std::string target;
    std::vector<HeaderField> fields;
};

/* The request line and header fields of an HTTP/1.x head ending in an
 * empty line (CR LF or LF line ends); bytes after it are not read. Refused:
 * a head without its end, a malformed request line or field, a field name
 * with a byte outside the token set, a control byte in a value, more than
 * kMaxHeaderFields fields. */
ORU_MUST_CHECK Result<RequestHead, std::string> parse_request_head(std::span<const uint8_t> bytes);

/* ---- Signature parameters ---- */

struct SignatureParams
{
    std::string key_id;
    std::string signature; /* base64 text as received */
    std::vector<std::string> headers;
    std::optional<int64_t> created;
    std::optional<int64_t> expires;
};

/* The parameters of a "Signature" value: an optional scheme word
 * "Signature" then name=value pairs separated by commas (blanks around them
 * allowed), values quoted (with \" and \\ escapes) or bare. keyId and
 * signature are required; a repeated parameter, an unknown one's bad form,
 * a created or expires that is not a decimal integer are refused; unknown
 * parameters (algorithm among them) are ignored. */
ORU_MUST_CHECK Result<SignatureParams, std::string> parse_signature(std::string_view value);

/* The signature bytes of a "signature=" text: standard base64 with
 * padding, or URL-safe without. */
ORU_MUST_CHECK std::optional<std::vector<uint8_t>> decode_signature(std::string_view text);

/* ---- Signing string (shared by signer and checker) ---- */

/* The values of a lower-cased header name joined with ", ", or a text
 * naming the missing header. */
using HeaderValues = std::function<Result<std::string, std::string>(std::string_view name)>;

struct SigningInput
{
    std::string_view method; /* lower-cased by the builder */
    std::string_view target;
    std::optional<int64_t> created;
    std::optional<int64_t> expires;
};

/* One line per entry of headers, joined with line feeds: "(request-target):
 * <method> <target>", "(created): <n>", "(expires): <n>", and "<name>:
 * <values>" for a header (name lower-cased). An entry whose value is
 * missing, or an empty list, fails with a text. */
ORU_MUST_CHECK Result<std::string, std::string>
build_signing_string(std::span<const std::string> headers, const SigningInput& input,
                     const HeaderValues& values);

/* ---- PEM, keys, certificates ---- */

struct PemBlock
{
    std::string label;
    std::vector<uint8_t> der;
    size_t end = 0; /* offset just after the block's end line in the text */
};

/* The first PEM block of the text at or after offset ("-----BEGIN
 * <label>-----", base64 lines, "-----END <label>-----"). */
ORU_MUST_CHECK Result<PemBlock, std::string> parse_pem(std::string_view text, size_t offset = 0);

class Key
{
public:
    Key();
    Key(Key&&) noexcept;
    Key& operator=(Key&&) noexcept;
    ~Key();
    mbedtls_pk_context* get() const { return pk_.get(); }
    bool is_rsa() const;
    bool is_ec() const;
    /* Bits of an EC key's group (256, 384, 521); 0 for others. */
    int ec_bits() const;

private:
    struct Free
    {
        void operator()(mbedtls_pk_context* pk) const;
    };
    std::unique_ptr<mbedtls_pk_context, Free> pk_;
};

/* A private key from PKCS #1, PKCS #8 or SEC 1 DER bytes. */
ORU_MUST_CHECK Result<Key, std::string> parse_private_key(std::span<const uint8_t> der);
/* A public key from SubjectPublicKeyInfo or PKCS #1 DER bytes. */
ORU_MUST_CHECK Result<Key, std::string> parse_public_key(std::span<const uint8_t> der);
/* PEM text (first block) then a public key. Errors are prefixed "PEM" or
 * "key" in *kind. */
ORU_MUST_CHECK Result<Key, std::string> parse_public_key_pem(std::string_view text,
                                                             std::string* kind);

class Certificate
{
public:
    Certificate();
    Certificate(Certificate&&) noexcept;
    Certificate& operator=(Certificate&&) noexcept;
    ~Certificate();
    mbedtls_x509_crt* get() const { return crt_.get(); }
    /* The DER bytes of the first certificate. */
    std::span<const uint8_t> der() const;
    /* The digest id of its signature algorithm. */
    int signature_hash() const;
    /* The subject's first common name, nothing when it has none. */
    std::optional<std::string> common_name() const;
    /* The public key, borrowed from the certificate. */
    mbedtls_pk_context* public_key() const;

private:
    struct Free
    {
        void operator()(mbedtls_x509_crt* crt) const;
    };
    std::unique_ptr<mbedtls_x509_crt, Free> crt_;
};

/* A certificate from DER bytes (appended to chain when given). */
ORU_MUST_CHECK Result<Certificate, std::string> parse_certificate(std::span<const uint8_t> der);
/* Appends one more DER certificate to a chain. */
ORU_MUST_CHECK Result<void, std::string> append_certificate(Certificate& chain,
                                                            std::span<const uint8_t> der);

/* Validates cert against the CA chain with mbed TLS's default profile
 * (issuer chain, signatures, key sizes); mbed TLS's date flags are cleared
 * and every certificate of the path is checked instead against now with
 * kCertWindowSeconds of slack either side. */
ORU_MUST_CHECK Result<void, std::string>
validate_certificate(const Certificate& cert, const Certificate& caChain, int64_t now);

/* Signs data with key and the digest id: RSA PKCS #1 v1.5 or ECDSA (DER). */
ORU_MUST_CHECK Result<std::vector<uint8_t>, std::string> sign(mbedtls_pk_context* key, int hash,
                                                              std::string_view data);
/* Verifies such a signature. */
ORU_MUST_CHECK Result<void, std::string> verify(mbedtls_pk_context* key, int hash,
                                                std::string_view data,
                                                std::span<const uint8_t> signature);

/* SHA-256 of bytes. */
std::vector<uint8_t> sha256(std::span<const uint8_t> bytes);

} // namespace quor::sigil
