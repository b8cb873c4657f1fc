/*
 * JSON web tokens over utils/json.h, utils/base64.h and the key code of
 * utils/pkey.h; the digest is mbed TLS's SHA-256. See jwt.h for the
 * contract; any thread, one at a time per token.
 */
#include "utils/jwt.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>

#include "utils/base64.h"
#include "utils/pkey.h"
#include "utils/string.h"

struct OruJwt
{
    char* raw;
    OruJsonValue* header;
    OruJsonValue* payload;
    uint8_t* signature;
    uint32_t signatureLength;
};

namespace
{

using quor::base64::Alphabet;

/* The digest id of SHA-256 in the key code's numbering. */
constexpr int kDigestSha256 = 6;
/* The signature buffer: room for a 4096-bit RSA signature. */
constexpr size_t kMaxSignature = 512;

void ClearParts(OruJwt* token)
{
    OruJson_Free(token->header);
    OruJson_Free(token->payload);
    free(token->signature);
    token->header = nullptr;
    token->payload = nullptr;
    token->signature = nullptr;
    token->signatureLength = 0;
}

/* The three pieces of a compact text (OruString_SplitByChar's rule: a dot at
 * the very end is dropped); nothing unless there are exactly three. */
std::optional<std::vector<std::string>> SplitThree(const char* text)
{
    char** pieces = nullptr;
    const int count = OruString_SplitByChar(text, '.', &pieces);
    if (count < 0)
        return std::nullopt;
    std::vector<std::string> parts;
    for (int i = 0; i < count; i++)
        parts.emplace_back(pieces[i]);
    free(pieces);
    if (parts.size() != 3)
        return std::nullopt;
    return parts;
}

/* A JSON object decoded from one base64url piece, or NULL. */
OruJsonValue* DecodeObject(const std::string& piece)
{
    const auto bytes = quor::base64::decode(piece, Alphabet::UrlSafe);
    if (!bytes || bytes->empty())
        return nullptr;
    OruJsonValue* value =
        OruJson_Parse(reinterpret_cast<const char*>(bytes->data()), bytes->size(), 0);
    if (OruJson_Type(value) != ORU_JSON_OBJECT)
    {
        OruJson_Free(value);
        return nullptr;
    }
    return value;
}

bool Sha256(const std::string& text, uint8_t digest[32])
{
    return mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                              digest, 0) == 0;
}

/* RS256 needs an RSA key, whatever the token names. */
bool IsRsa(OruPkey* key)
{
    mbedtls_pk_context* handle = OruPkey_GetHandle(key);
    return handle && mbedtls_pk_get_type(handle) == MBEDTLS_PK_RSA;
}

/* The compact JSON of an object, base64url-encoded, when it fits the limit. */
std::optional<std::string> EncodePart(const OruJsonValue* value)
{
    char* json = OruJson_Serialize(value, 0);
    if (!json)
        return std::nullopt;
    std::string encoded = quor::base64::encode(
        {reinterpret_cast<const uint8_t*>(json), strlen(json)}, Alphabet::UrlSafe);
    free(json);
    if (encoded.size() + 1 > ORU_JWT_MAX_ENCODED_PART)
        return std::nullopt;
    return encoded;
}

int SetObject(OruJsonValue** slot, const OruJsonValue* value)
{
    if (OruJson_Type(value) != ORU_JSON_OBJECT)
        return -1;
    OruJsonValue* copy = OruJson_Clone(value);
    if (!copy)
        return -1;
    OruJson_Free(*slot);
    *slot = copy;
    return 1;
}

} // namespace

OruJwt* OruJwt_New(void) { return static_cast<OruJwt*>(calloc(1, sizeof(OruJwt))); }

void OruJwt_Free(OruJwt* token)
{
    if (!token)
        return;
    ClearParts(token);
    free(token->raw);
    free(token);
}

int OruJwt_Load(OruJwt* token, const char* text)
{
    if (!token || !text)
        return -1;
    char* copy = strdup(text);
    if (!copy)
        return -1;
    free(token->raw);
    token->raw = copy;
    ClearParts(token);

    const auto parts = SplitThree(text);
    if (!parts)
        return -1;
    OruJsonValue* header = DecodeObject((*parts)[0]);
    OruJsonValue* payload = header ? DecodeObject((*parts)[1]) : nullptr;
    const auto signature = quor::base64::decode((*parts)[2], Alphabet::UrlSafe);
    if (!header || !payload || !signature || signature->empty() || signature->size() > UINT32_MAX)
    {
        OruJson_Free(header);
        OruJson_Free(payload);
        return -1;
    }
    token->signature = static_cast<uint8_t*>(malloc(signature->size()));
    if (!token->signature)
    {
        OruJson_Free(header);
        OruJson_Free(payload);
        return -1;
    }
    memcpy(token->signature, signature->data(), signature->size());
    token->signatureLength = static_cast<uint32_t>(signature->size());
    token->header = header;
    token->payload = payload;
    return 1;
}

const char* OruJwt_GetRaw(OruJwt* token) { return token ? token->raw : nullptr; }

double OruJwt_GetPayloadDoubleValue(OruJwt* token, const char* name)
{
    if (!token)
        return -1;
    const OruJsonValue* value = OruJson_ObjectDotGet(token->payload, name);
    return OruJson_Type(value) == ORU_JSON_NUMBER ? OruJson_GetNumber(value) : 0;
}

const char* OruJwt_GetPayloadStringValue(OruJwt* token, const char* name)
{
    return token ? OruJson_ObjectDotGetString(token->payload, name) : nullptr;
}

size_t OruJwt_GetPayloadStringLength(OruJwt* token, const char* name)
{
    return token ? OruJson_GetStringLength(OruJson_ObjectDotGet(token->payload, name)) : 0;
}

BOOL OruJwt_HasPayloadDoubleValue(OruJwt* token, const char* name)
{
    return token && OruJson_Type(OruJson_ObjectDotGet(token->payload, name)) == ORU_JSON_NUMBER;
}

BOOL OruJwt_HasPayloadStringValue(OruJwt* token, const char* name)
{
    return token && OruJson_Type(OruJson_ObjectDotGet(token->payload, name)) == ORU_JSON_STRING;
}

int OruJwt_SetHeader(OruJwt* token, const OruJsonValue* value)
{
    return token ? SetObject(&token->header, value) : -1;
}

int OruJwt_SetPayload(OruJwt* token, const OruJsonValue* value)
{
    return token ? SetObject(&token->payload, value) : -1;
}

int OruJwt_SignJwt(OruJwt* token, const char* privateKeyPath)
{
    if (!token || !privateKeyPath || !token->header || !token->payload)
        return -1;
    const auto header = EncodePart(token->header);
    const auto payload = header ? EncodePart(token->payload) : std::nullopt;
    if (!payload)
        return -1;
    const std::string input = *header + "." + *payload;
    uint8_t digest[32];
    if (!Sha256(input, digest))
        return -1;

    OruPkey* key = OruPkey_New();
    uint8_t signature[kMaxSignature];
    size_t signatureLength = sizeof(signature);
    const bool signedOk =
        key && OruPkey_ParseKeyFile(key, privateKeyPath, nullptr) == 0 && IsRsa(key) &&
        OruPkey_Sign(key, kDigestSha256, digest, sizeof(digest), signature, &signatureLength) == 0;
    OruPkey_Free(key);
    if (!signedOk)
        return -1;
    const std::string encoded =
        quor::base64::encode({signature, signatureLength}, Alphabet::UrlSafe);
    if (encoded.size() + 1 > ORU_JWT_MAX_ENCODED_PART)
        return -1;
    char* raw = strdup((input + "." + encoded).c_str());
    if (!raw)
        return -1;
    free(token->raw);
    token->raw = raw;
    return 1;
}

BOOL OruJwt_IsValid(OruJwt* token, const char* publicKeyPath)
{
    if (!token || !token->raw || !publicKeyPath)
        return FALSE;
    const auto parts = SplitThree(token->raw);
    if (!parts)
        return FALSE;
    /* The signing input at its full length: a 1024-byte buffer would cut
     * long genuine tokens. The signature comes from raw itself, so it always
     * belongs to the text being checked. */
    const std::string input = (*parts)[0] + "." + (*parts)[1];
    const auto signature = quor::base64::decode((*parts)[2], Alphabet::UrlSafe);
    uint8_t digest[32];
    if (!signature || signature->empty() || !Sha256(input, digest))
        return FALSE;
    OruPkey* key = OruPkey_New();
    const bool valid = key && OruPkey_ParsePublicKeyFile(key, publicKeyPath) == 0 && IsRsa(key) &&
                       OruPkey_Verify(key, kDigestSha256, digest, sizeof(digest), signature->data(),
                                      signature->size()) == 0;
    OruPkey_Free(key);
    return valid ? TRUE : FALSE;
}
