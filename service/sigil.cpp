#include "service/sigil.h"

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include "service/json_reader.h"
#include "service/logging.h"
#include "service/sigil_toolkit.h"
#include "utils/base64.h"
#include "utils/utf8.h"

namespace quor::sigil
{
namespace
{

constexpr const char* kTarget = "quor::sigil";

void log_error(const std::string& text) { QUOR_ERROR(kTarget, "%s", text.c_str()); }

/* "(Sigil) <kind> error: <text>", the toolkit's error form. */
void log_toolkit(std::string_view kind, const std::string& text)
{
    log_error("(Sigil) " + std::string(kind) + " error: " + text);
}

bool valid_text(const char* text) { return text && OruUtf8_IsValid(text, strlen(text)); }

bool valid_text(const char* text, const char* what)
{
    if (valid_text(text))
        return true;
    log_error(std::string(what) + " isn't a valid utf8 string");
    return false;
}

/* ---- HTTP signature check ---- */

bool covers_replay_guard(const SignatureParams& params)
{
    auto has = [&](const char* name)
    {
        for (const auto& entry : params.headers)
            if (entry == name)
                return true;
        return false;
    };
    return has("(request-target)") && has("(created)") && has("(expires)") && params.created &&
           params.expires;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

int check_http_signature(SigilExpectedName expected, int64_t clockDiff,
                         const SigilHttpSigCheckArgs* args)
{
    if (!args)
        return 0;
    if (!valid_text(args->ca_chain_pem, "args.ca_chain_pem"))
        return 0;
    const bool keyData = args->key_data_present != 0;
    if (keyData && (!valid_text(args->key_id, "args.key_id") ||
                    !valid_text(args->public_key_pem, "args.public_key_pem")))
        return 0;
    const bool expectName = (expected.present & 1) != 0;
    if (expectName && !valid_text(expected.common_name, "expected.common_name"))
        return 0;

    auto head = parse_request_head({args->request, args->request ? args->request_len : 0});
    if (!head)
    {
        log_toolkit("http request", head.error());
        return 0;
    }
    const RequestHead& request = head.value();

    std::vector<std::string> values;
    for (const char* wanted : {"authorization", "http-authorization"})
        for (const auto& field : request.fields)
            if (lower(field.name) == wanted)
            {
                if (!OruUtf8_IsValid(field.value.data(), field.value.size()))
                {
                    log_error(std::string(strcmp(wanted, "authorization") == 0
                                              ? "Invalid Authorization header: "
                                              : "Invalid Http-Authorization header: ") +
                              "invalid utf-8");
                    return 0;
                }
                values.push_back(field.value);
            }
    std::optional<SignatureParams> signature;
    std::string errors;
    for (const auto& value : values)
    {
        auto parsed = parse_signature(value);
        if (parsed)
        {
            signature = std::move(parsed.value());
            break;
        }
        errors += (errors.empty() ? "" : "; ") + parsed.error();
    }
    if (!signature)
    {
        log_error(values.empty() ? "No authorization header found"
                                 : "Error(s) found while parsing Authorization headers: " + errors);
        return 0;
    }

    const int64_t checkTime = static_cast<int64_t>(time(nullptr)) + clockDiff;

    Key keyHolder;
    Certificate peer;
    mbedtls_pk_context* key = nullptr;
    int hash = kHashSha256;
    if (keyData)
    {
        if (signature->key_id != args->key_id)
        {
            log_error("HTTP signature key id (" + signature->key_id +
                      ") doesn't match expected key id (" + args->key_id + ")");
            return 0;
        }
        std::string kind;
        auto parsed = parse_public_key_pem(args->public_key_pem, &kind);
        if (!parsed)
        {
            log_toolkit(kind, parsed.error());
            return 0;
        }
        keyHolder = std::move(parsed.value());
        key = keyHolder.get();
    }
    else
    {
        const HeaderField* field = nullptr;
        for (const auto& candidate : request.fields)
            if (lower(candidate.name) == "kiln-peer-certificate")
            {
                field = &candidate;
                break;
            }
        if (!field || !OruUtf8_IsValid(field->value.data(), field->value.size()))
        {
            log_error("Kiln-Peer-Certificate header is invalid or missing");
            return 0;
        }
        auto der = base64::decode(field->value, base64::Alphabet::Standard);
        if (!der)
        {
            log_toolkit("base64", "invalid standard base64");
            return 0;
        }
        auto cert = parse_certificate(*der);
        if (!cert)
        {
            log_toolkit("cert", cert.error());
            return 0;
        }
        peer = std::move(cert.value());
        if (expectName)
        {
            auto name = peer.common_name();
            if (!name)
            {
                log_error("Cert common name is missing");
                return 0;
            }
            if (*name != expected.common_name)
            {
                log_error("Cert common name (" + *name + ") doesn't match expected common name (" +
                          expected.common_name + ")");
                return 0;
            }
        }
        Certificate chain;
        std::string_view pem = args->ca_chain_pem;
        size_t offset = 0;
        while ((offset = pem.find("-----BEGIN", offset)) != std::string_view::npos)
        {
            auto block = parse_pem(pem, offset);
            if (!block)
            {
                log_error("Couldn't decode CA chain: couldn't parse pem: " + block.error());
                return 0;
            }
            auto added = append_certificate(chain, block.value().der);
            if (!added)
            {
                log_error("Couldn't decode CA chain: couldn't parse cert from Pem: " +
                          added.error());
                return 0;
            }
            offset = block.value().end;
        }
        auto valid = validate_certificate(peer, chain, static_cast<int64_t>(time(nullptr)));
        if (!valid)
        {
            log_toolkit("cert", valid.error());
            return 0;
        }
        hash = peer.signature_hash();
        if (hash != MBEDTLS_MD_SHA256 && hash != MBEDTLS_MD_SHA384 && hash != MBEDTLS_MD_SHA512)
        {
            log_toolkit("signature", "unsupported certificate signature algorithm");
            return 0;
        }
        key = peer.public_key();
    }

    if (!covers_replay_guard(*signature))
    {
        log_toolkit("http signature",
                    "the signature must cover (request-target), (created) and (expires)");
        return 0;
    }
    if (*signature->created > checkTime + kSignatureLeewaySeconds)
    {
        log_toolkit("http signature", "signature created in the future");
        return 0;
    }
    if (*signature->expires < checkTime - kSignatureLeewaySeconds)
    {
        log_toolkit("http signature", "signature expired");
        return 0;
    }
    auto text = build_signing_string(
        signature->headers,
        SigningInput{request.method, request.target, signature->created, signature->expires},
        [&](std::string_view name) -> Result<std::string, std::string>
        {
            std::string joined;
            bool found = false;
            for (const auto& field : request.fields)
                if (lower(field.name) == name)
                {
                    joined += (found ? ", " : "") + field.value;
                    found = true;
                }
            if (!found)
                return Err("expected header '" + std::string(name) + "' is missing");
            return joined;
        });
    if (!text)
    {
        log_toolkit("http signature", text.error());
        return 0;
    }
    auto bytes = decode_signature(signature->signature);
    if (!bytes)
    {
        log_toolkit("http signature", "signature is not base64");
        return 0;
    }
    auto verified = verify(key, hash, text.value(), *bytes);
    if (!verified)
    {
        log_toolkit("http signature", verified.error());
        return 0;
    }
    return 1;
}

/* ---- HTTP signature sign ---- */

int sign_http_signature(char* output, size_t size, const SigilHttpSigSignConf* conf)
{
    if (!conf || conf->hash < 4 || conf->hash > 8)
        return 0;
    if (!valid_text(conf->key_id, "conf.key_id") ||
        !valid_text(conf->signing_string, "conf.signing_string"))
        return 0;
    std::string_view pemText(reinterpret_cast<const char*>(conf->private_key),
                             conf->private_key ? conf->private_key_len : 0);
    auto block = parse_pem(pemText);
    if (!block)
    {
        log_toolkit("PEM", block.error());
        return 0;
    }
    auto key = parse_private_key(block.value().der);
    if (!key)
    {
        log_toolkit("key", key.error());
        return 0;
    }
    if (!key.value().is_rsa())
    {
        log_toolkit("http signature", "the key is not an RSA key");
        return 0;
    }
    auto signature = sign(key.value().get(), static_cast<int>(conf->hash), conf->signing_string);
    if (!signature)
    {
        log_toolkit("http signature", signature.error());
        return 0;
    }
    std::string header = std::string("Signature keyId=") + conf->key_id + ",headers=,signature=" +
                         base64::encode(signature.value(), base64::Alphabet::UrlSafe);
    if (!output || header.size() + 1 > size)
    {
        log_error("couldn't convert to C string: the header needs " +
                  std::to_string(header.size() + 1) + " bytes, the buffer holds " +
                  std::to_string(size));
        return 0;
    }
    memcpy(output, header.c_str(), header.size() + 1);
    return 1;
}

/* ---- JSON web tokens ---- */

struct Algorithm
{
    int hash;
    enum
    {
        Pkcs1,
        Pss,
        Ecdsa
    } scheme;
    int ecBits;
};

std::optional<Algorithm> algorithm_for(const std::string& name, const Key& key)
{
    struct Entry
    {
        const char* name;
        Algorithm algorithm;
    };
    static const Entry kRsa[] = {
        {"RS256", {MBEDTLS_MD_SHA256, Algorithm::Pkcs1, 0}},
        {"RS384", {MBEDTLS_MD_SHA384, Algorithm::Pkcs1, 0}},
        {"RS512", {MBEDTLS_MD_SHA512, Algorithm::Pkcs1, 0}},
        {"PS256", {MBEDTLS_MD_SHA256, Algorithm::Pss, 0}},
        {"PS384", {MBEDTLS_MD_SHA384, Algorithm::Pss, 0}},
        {"PS512", {MBEDTLS_MD_SHA512, Algorithm::Pss, 0}},
    };
    static const Entry kEc[] = {
        {"ES256", {MBEDTLS_MD_SHA256, Algorithm::Ecdsa, 256}},
        {"ES384", {MBEDTLS_MD_SHA384, Algorithm::Ecdsa, 384}},
    };
    if (key.is_rsa() && !key.is_ec())
    {
        for (const auto& entry : kRsa)
            if (name == entry.name)
                return entry.algorithm;
    }
    else if (key.is_ec())
    {
        for (const auto& entry : kEc)
            if (name == entry.name && key.ec_bits() == entry.algorithm.ecBits)
                return entry.algorithm;
    }
    return std::nullopt;
}

Result<void, std::string> verify_jwt_signature(const Key& key, const Algorithm& algorithm,
                                               std::string_view input,
                                               const std::vector<uint8_t>& signature)
{
    const mbedtls_md_info_t* info =
        mbedtls_md_info_from_type(static_cast<mbedtls_md_type_t>(algorithm.hash));
    uint8_t digest[64];
    size_t digestSize = mbedtls_md_get_size(info);
    if (mbedtls_md(info, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                   digest) != 0)
        return Err(std::string("digest failed"));
    int status = 0;
    switch (algorithm.scheme)
    {
    case Algorithm::Pkcs1:
        status = mbedtls_pk_verify(key.get(), static_cast<mbedtls_md_type_t>(algorithm.hash),
                                   digest, digestSize, signature.data(), signature.size());
        break;
    case Algorithm::Pss:
    {
        mbedtls_pk_rsassa_pss_options options{static_cast<mbedtls_md_type_t>(algorithm.hash),
                                              MBEDTLS_RSA_SALT_LEN_ANY};
        status = mbedtls_pk_verify_ext(MBEDTLS_PK_RSASSA_PSS, &options, key.get(),
                                       static_cast<mbedtls_md_type_t>(algorithm.hash), digest,
                                       digestSize, signature.data(), signature.size());
        break;
    }
    case Algorithm::Ecdsa:
    {
        const size_t half = static_cast<size_t>((algorithm.ecBits + 7) / 8);
        if (signature.size() != 2 * half)
            return Err(std::string("InvalidSignature"));
        mbedtls_ecp_keypair* ec = mbedtls_pk_ec(*key.get());
        mbedtls_mpi r, s;
        mbedtls_mpi_init(&r);
        mbedtls_mpi_init(&s);
        status = mbedtls_mpi_read_binary(&r, signature.data(), half);
        if (status == 0)
            status = mbedtls_mpi_read_binary(&s, signature.data() + half, half);
        if (status == 0)
            status = mbedtls_ecdsa_verify(&ec->grp, digest, digestSize, &ec->Q, &r, &s);
        mbedtls_mpi_free(&r);
        mbedtls_mpi_free(&s);
        break;
    }
    }
    if (status != 0)
        return Err(std::string("InvalidSignature"));
    return Ok;
}

std::optional<int64_t> number_claim(const json::Value& payload, const char* name, bool* bad)
{
    const json::Value* value = payload.as_object() ? payload.find(name) : nullptr;
    if (!value)
        return std::nullopt;
    if (const int64_t* integer = value->as_integer())
        return *integer;
    if (const uint64_t* natural = value->as_unsigned())
        return *natural > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                           : static_cast<int64_t>(*natural);
    *bad = true;
    return std::nullopt;
}

/* Decodes and verifies the token; the payload document on success. */
std::optional<json::Value> check_token(const char* token, const char* publicKeyPem,
                                       int64_t clockDiff)
{
    if (!valid_text(token, "args.encoded_token") ||
        !valid_text(publicKeyPem, "args.public_key_pem"))
        return std::nullopt;
    std::string kind;
    auto key = parse_public_key_pem(publicKeyPem, &kind);
    if (!key)
    {
        log_toolkit(kind, key.error());
        return std::nullopt;
    }
    const time_t clock = time(nullptr);
    if (clock < 0)
    {
        log_toolkit("system time", "the clock is before 1970");
        return std::nullopt;
    }
    int64_t now = static_cast<int64_t>(clock);
    if (clockDiff > kCheckerClockDiffThreshold || clockDiff < -kCheckerClockDiffThreshold)
        now += clockDiff;

    auto fail = [](const std::string& text) -> std::optional<json::Value>
    {
        log_toolkit("JWT", text);
        return std::nullopt;
    };
    std::string_view text = token;
    size_t dot1 = text.find('.');
    size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || text.find('.', dot2 + 1) != std::string_view::npos)
        return fail("InvalidToken");
    auto headerBytes = base64::decode(text.substr(0, dot1), base64::Alphabet::UrlSafe);
    auto payloadBytes =
        base64::decode(text.substr(dot1 + 1, dot2 - dot1 - 1), base64::Alphabet::UrlSafe);
    auto signature = base64::decode(text.substr(dot2 + 1), base64::Alphabet::UrlSafe);
    if (!headerBytes || !payloadBytes || !signature)
        return fail("Base64 error");
    auto header = json::parse_document_bytes(*headerBytes);
    if (!header || !header.value().as_object())
        return fail("invalid header JSON");
    const std::string* alg = header.value().find_string("alg");
    if (!alg)
        return fail("missing alg");
    if (const json::Value* typ = header.value().find("typ"))
        if (!typ->as_string() || *typ->as_string() != "JWT")
            return fail("InvalidToken: typ is not JWT");
    auto algorithm = algorithm_for(*alg, key.value());
    if (!algorithm)
        return fail("InvalidAlgorithm: " + *alg + " is not accepted for this key");
    auto verified = verify_jwt_signature(key.value(), *algorithm, text.substr(0, dot2), *signature);
    if (!verified)
        return fail(verified.error());
    auto payload = json::parse_document_bytes(*payloadBytes);
    /* The claims are an object, or (session tokens) an array of values. */
    if (!payload || (!payload.value().as_object() && !payload.value().as_array()))
        return fail("invalid claims JSON");
    bool bad = false;
    auto exp = number_claim(payload.value(), "exp", &bad);
    auto nbf = number_claim(payload.value(), "nbf", &bad);
    if (bad)
        return fail("exp or nbf is not an integer");
    if (exp && *exp < now - kTokenLeewaySeconds)
        return fail("ExpiredSignature");
    if (nbf && *nbf > now + kTokenLeewaySeconds)
        return fail("ImmatureSignature");
    return std::move(payload.value());
}

/* ---- Session token claims ---- */

struct SessionTokenClaimsV3
{
    Uuid kiln_session_id;
    Uuid peer_source_id;
    Uuid peer_target_id;
    int64_t iat = 0;
    int64_t exp = 0;
};

constexpr json::FieldLayout kClaimFields[] = {
    {"kiln_session_id", json::member_sink<&SessionTokenClaimsV3::kiln_session_id>},
    {"peer_source_id", json::member_sink<&SessionTokenClaimsV3::peer_source_id>},
    {"peer_target_id", json::member_sink<&SessionTokenClaimsV3::peer_target_id>},
    {"iat", json::member_sink<&SessionTokenClaimsV3::iat>},
    {"exp", json::member_sink<&SessionTokenClaimsV3::exp>},
};
constexpr json::RecordLayout kClaims{"SessionTokenClaimsV3", kClaimFields};

[[maybe_unused]] std::unique_ptr<json::Sink> sink_for(SessionTokenClaimsV3& record)
{
    return json::record_sink(kClaims, &record);
}

int check_session_token(const char* token, const char* publicKeyPem, int64_t clockDiff,
                        const SigilSessionTokenExpected* expected)
{
    if (!expected || !valid_text(expected->client_peer_id, "expected.client_per_id") ||
        !valid_text(expected->server_peer_id, "expected.server_peer_id") ||
        !valid_text(expected->session_id, "expected.session_id"))
        return 0;
    auto payload = check_token(token, publicKeyPem, clockDiff);
    if (!payload)
        return 0;
    auto claims = json::read_value_as<SessionTokenClaimsV3>(*payload);
    if (!claims)
    {
        log_error("expected a V3 session token claims but: " + claims.error().text);
        return 0;
    }
    const auto& c = claims.value();
    const std::string session = c.kiln_session_id.to_string();
    const std::string source = c.peer_source_id.to_string();
    const std::string target = c.peer_target_id.to_string();
    if (session != expected->session_id)
    {
        log_error(std::string("expected session id (") + expected->session_id +
                  ") doesn't match token session id (" + session + ")");
        return 0;
    }
    if (source != expected->client_peer_id)
    {
        log_error("session token's peer_source_id (" + source + ") doesn't match client peer id (" +
                  expected->client_peer_id + ")");
        return 0;
    }
    if (target != expected->server_peer_id)
    {
        log_error("session token's peer_target_id (" + target + ") doesn't match server peer id (" +
                  expected->server_peer_id + ")");
        return 0;
    }
    return 1;
}

} // namespace
} // namespace quor::sigil

extern "C" int Sigil_HttpSigSign(char* output, size_t size, const SigilHttpSigSignConf* conf)
{
    return quor::sigil::sign_http_signature(output, size, conf);
}

extern "C" int Sigil_HttpSigCheck(SigilExpectedName expected, int64_t clockDiff,
                                  const SigilHttpSigCheckArgs* args)
{
    return quor::sigil::check_http_signature(expected, clockDiff, args);
}

extern "C" int Sigil_JwtCheck(const char* encodedToken, const char* publicKeyPem, int64_t clockDiff)
{
    return quor::sigil::check_token(encodedToken, publicKeyPem, clockDiff) ? 1 : 0;
}

extern "C" int Sigil_JwtCheckSessionToken(const char* encodedToken, const char* publicKeyPem,
                                          int64_t clockDiff,
                                          const SigilSessionTokenExpected* expected)
{
    return quor::sigil::check_session_token(encodedToken, publicKeyPem, clockDiff, expected);
}
