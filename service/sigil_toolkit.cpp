#include "service/sigil_toolkit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include <mbedtls/error.h>
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#include "utils/base64.h"
#include "utils/random.h"

namespace quor::sigil
{

namespace
{

bool is_token_char(unsigned char c)
{
    return std::isalnum(c) || strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int random_source(void*, unsigned char* out, size_t length)
{
    return OruRandom_Bytes(out, length) ? 0 : MBEDTLS_ERR_PK_ALLOC_FAILED;
}

std::optional<int64_t> parse_integer(std::string_view text)
{
    int64_t value = 0;
    if (text.empty() || (text[0] == '+'))
        return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string mbed_error_text(int code)
{
    char text[256] = {};
    mbedtls_strerror(code, text, sizeof(text));
    return text;
}

/* ---- Request head ---- */

Result<RequestHead, std::string> parse_request_head(std::span<const uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    RequestHead head;
    size_t pos = 0;
    auto next_line = [&](std::string_view& line) -> bool
    {
        size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos)
            return false;
        line = text.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = lf + 1;
        return true;
    };
    std::string_view line;
    if (!next_line(line))
        return Err(std::string("incomplete request head"));
    size_t sp1 = line.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 ||
        line.find(' ', sp2 + 1) != std::string_view::npos)
        return Err(std::string("invalid request line"));
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!std::all_of(method.begin(), method.end(),
                     [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
        return Err(std::string("invalid token in request method"));
    if (!std::all_of(target.begin(), target.end(),
                     [](char c)
                     {
                         auto u = static_cast<unsigned char>(c);
                         return u > 0x20 && u != 0x7F;
                     }))
        return Err(std::string("invalid request target"));
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Err(std::string("invalid HTTP version"));
    head.method = std::string(method);
    head.target = std::string(target);
    for (;;)
    {
        if (!next_line(line))
            return Err(std::string("incomplete request head"));
        if (line.empty())
            return head;
        if (head.fields.size() == kMaxHeaderFields)
            return Err(std::string("too many headers"));
        size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            return Err(std::string("invalid header name"));
        std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(),
                         [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
            return Err(std::string("invalid header name"));
        std::string_view value = trim(line.substr(colon + 1));
        if (std::any_of(value.begin(), value.end(),
                        [](char c)
                        {
                            auto u = static_cast<unsigned char>(c);
                            return (u < 0x20 && u != '\t') || u == 0x7F;
                        }))
            return Err(std::string("invalid header value"));
        head.fields.push_back({std::string(name), std::string(value)});
    }
}

/* ---- Signature parameters ---- */

Result<SignatureParams, std::string> parse_signature(std::string_view value)
{
    std::string_view rest = trim(value);
    constexpr std::string_view kScheme = "signature";
    if (rest.size() > kScheme.size() && lower(rest.substr(0, kScheme.size())) == kScheme &&
        (rest[kScheme.size()] == ' ' || rest[kScheme.size()] == '\t'))
        rest = trim(rest.substr(kScheme.size()));
    SignatureParams params;
    std::optional<std::string> keyId, signature, headers;
    std::vector<std::string> seen;
    while (!rest.empty())
    {
        size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            return Err(std::string("expected '=' after a parameter name"));
        std::string name(trim(rest.substr(0, eq)));
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(),
                         [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
            return Err(std::string("invalid parameter name"));
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            return Err("repeated parameter " + name);
        seen.push_back(name);
        rest = trim(rest.substr(eq + 1));
        std::string parsed;
        if (!rest.empty() && rest.front() == '"')
        {
            size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); i++)
            {
                if (rest[i] == '\\' && i + 1 < rest.size())
                    parsed += rest[++i];
                else if (rest[i] == '"')
                {
                    closed = true;
                    break;
                }
                else
                    parsed += rest[i];
            }
            if (!closed)
                return Err("unterminated value of " + name);
            rest = trim(rest.substr(i + 1));
        }
        else
        {
            size_t comma = rest.find(',');
            parsed = std::string(trim(rest.substr(0, comma)));
            if (parsed.find_first_of(" \t\"") != std::string::npos)
                return Err("invalid bare value of " + name);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma);
        }
        if (!rest.empty())
        {
            if (rest.front() != ',')
                return Err(std::string("expected ',' between parameters"));
            rest = trim(rest.substr(1));
            if (rest.empty())
                return Err(std::string("trailing ','"));
        }
        if (name == "keyId")
            keyId = parsed;
        else if (name == "signature")
            signature = parsed;
        else if (name == "headers")
            headers = parsed;
        else if (name == "created" || name == "expires")
        {
            auto number = parse_integer(parsed);
            if (!number)
                return Err(name + " is not an integer");
            (name == "created" ? params.created : params.expires) = *number;
        }
    }
    if (!keyId)
        return Err(std::string("missing keyId"));
    if (!signature)
        return Err(std::string("missing signature"));
    params.key_id = *keyId;
    params.signature = *signature;
    if (headers)
    {
        std::string_view list = *headers;
        while (!list.empty())
        {
            size_t sp = list.find(' ');
            std::string_view entry = list.substr(0, sp);
            if (!entry.empty())
                params.headers.push_back(lower(entry));
            list = sp == std::string_view::npos ? std::string_view() : list.substr(sp + 1);
        }
    }
    return params;
}

std::optional<std::vector<uint8_t>> decode_signature(std::string_view text)
{
    if (auto bytes = base64::decode(text, base64::Alphabet::Standard))
        return bytes;
    return base64::decode(text, base64::Alphabet::UrlSafe);
}

/* ---- Signing string ---- */

Result<std::string, std::string> build_signing_string(std::span<const std::string> headers,
                                                      const SigningInput& input,
                                                      const HeaderValues& values)
{
    if (headers.empty())
        return Err(std::string("no headers to sign"));
    std::string out;
    for (const std::string& entry : headers)
    {
        std::string name = lower(entry);
        if (!out.empty())
            out += '\n';
        if (name == "(request-target)")
            out += name + ": " + lower(input.method) + " " + std::string(input.target);
        else if (name == "(created)" || name == "(expires)")
        {
            const auto& number = name == "(created)" ? input.created : input.expires;
            if (!number)
                return Err("missing " + name.substr(1, name.size() - 2) + " parameter");
            out += name + ": " + std::to_string(*number);
        }
        else
        {
            auto value = values(name);
            if (!value)
                return Err(value.error());
            out += name + ": " + value.value();
        }
    }
    return out;
}

/* ---- PEM ---- */

Result<PemBlock, std::string> parse_pem(std::string_view text, size_t offset)
{
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kDashes = "-----";
    size_t begin = text.find(kBegin, offset);
    if (begin == std::string_view::npos)
        return Err(std::string("no PEM block found"));
    size_t labelStart = begin + kBegin.size();
    size_t labelEnd = text.find(kDashes, labelStart);
    size_t eol = text.find('\n', labelStart);
    if (labelEnd == std::string_view::npos || (eol != std::string_view::npos && eol < labelEnd))
        return Err(std::string("malformed PEM begin line"));
    PemBlock block;
    block.label = std::string(text.substr(labelStart, labelEnd - labelStart));
    std::string endLine = "-----END " + block.label + "-----";
    size_t bodyStart = labelEnd + kDashes.size();
    size_t end = text.find(endLine, bodyStart);
    if (end == std::string_view::npos)
        return Err("missing PEM end line for " + block.label);
    std::string body;
    for (char c : text.substr(bodyStart, end - bodyStart))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            body += c;
    auto der = base64::decode(body, base64::Alphabet::Standard);
    if (!der || der->empty())
        return Err(std::string("invalid base64 in PEM block ") + block.label);
    block.der = std::move(*der);
    block.end = end + endLine.size();
    return block;
}

/* ---- Keys ---- */

void Key::Free::operator()(mbedtls_pk_context* pk) const
{
    mbedtls_pk_free(pk);
    delete pk;
}

Key::Key() : pk_(new mbedtls_pk_context) { mbedtls_pk_init(pk_.get()); }
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;
Key::~Key() = default;

bool Key::is_rsa() const { return mbedtls_pk_can_do(pk_.get(), MBEDTLS_PK_RSA); }
bool Key::is_ec() const { return mbedtls_pk_can_do(pk_.get(), MBEDTLS_PK_ECDSA); }
int Key::ec_bits() const { return is_ec() ? static_cast<int>(mbedtls_pk_get_bitlen(get())) : 0; }

Result<Key, std::string> parse_private_key(std::span<const uint8_t> der)
{
    Key key;
    int status = mbedtls_pk_parse_key(key.get(), der.data(), der.size(), nullptr, 0);
    if (status != 0)
        return Err(mbed_error_text(status));
    return key;
}

Result<Key, std::string> parse_public_key(std::span<const uint8_t> der)
{
    Key key;
    int status = mbedtls_pk_parse_public_key(key.get(), der.data(), der.size());
    if (status != 0)
        return Err(mbed_error_text(status));
    return key;
}

Result<Key, std::string> parse_public_key_pem(std::string_view text, std::string* kind)
{
    auto block = parse_pem(text);
    if (!block)
    {
        *kind = "PEM";
        return Err(block.error());
    }
    auto key = parse_public_key(block.value().der);
    if (!key)
        *kind = "key";
    return key;
}

/* ---- Certificates ---- */

void Certificate::Free::operator()(mbedtls_x509_crt* crt) const
{
    mbedtls_x509_crt_free(crt);
    delete crt;
}

Certificate::Certificate() : crt_(new mbedtls_x509_crt) { mbedtls_x509_crt_init(crt_.get()); }
Certificate::Certificate(Certificate&&) noexcept = default;
Certificate& Certificate::operator=(Certificate&&) noexcept = default;
Certificate::~Certificate() = default;

std::span<const uint8_t> Certificate::der() const { return {crt_->raw.p, crt_->raw.len}; }

int Certificate::signature_hash() const { return static_cast<int>(crt_->sig_md); }

std::optional<std::string> Certificate::common_name() const
{
    for (const mbedtls_x509_name* name = &crt_->subject; name; name = name->next)
        if (name->oid.p && MBEDTLS_OID_CMP(MBEDTLS_OID_AT_CN, &name->oid) == 0)
            return std::string(reinterpret_cast<const char*>(name->val.p), name->val.len);
    return std::nullopt;
}

mbedtls_pk_context* Certificate::public_key() const { return &crt_->pk; }

Result<Certificate, std::string> parse_certificate(std::span<const uint8_t> der)
{
    Certificate cert;
    auto added = append_certificate(cert, der);
    if (!added)
        return Err(added.error());
    return cert;
}

Result<void, std::string> append_certificate(Certificate& chain, std::span<const uint8_t> der)
{
    int status = mbedtls_x509_crt_parse_der(chain.get(), der.data(), der.size());
    if (status != 0)
        return Err(mbed_error_text(status));
    return Ok;
}

namespace
{

struct WindowCheck
{
    int64_t now;
    bool outside = false;
};

int64_t to_epoch(const mbedtls_x509_time& t)
{
    /* Days from civil (Howard Hinnant's algorithm), no time zone involved. */
    int64_t y = t.year - (t.mon <= 2 ? 1 : 0);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = (t.mon + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + t.day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + t.hour * 3600 + t.min * 60 + t.sec;
}

int window_callback(void* context, mbedtls_x509_crt* crt, int, uint32_t* flags)
{
    auto* check = static_cast<WindowCheck*>(context);
    *flags &= ~static_cast<uint32_t>(MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE);
    if (to_epoch(crt->valid_from) > check->now + kCertWindowSeconds ||
        to_epoch(crt->valid_to) < check->now - kCertWindowSeconds)
        check->outside = true;
    return 0;
}

} // namespace

Result<void, std::string> validate_certificate(const Certificate& cert, const Certificate& caChain,
                                               int64_t now)
{
    WindowCheck check{now};
    uint32_t flags = 0;
    int status = mbedtls_x509_crt_verify_with_profile(cert.get(), caChain.get(), nullptr,
                                                      &mbedtls_x509_crt_profile_default, nullptr,
                                                      &flags, window_callback, &check);
    if (status != 0 || flags != 0)
    {
        char info[512] = {};
        mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
        std::string text = info;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        for (char& c : text)
            if (c == '\n')
                c = ';';
        return Err(text.empty() ? mbed_error_text(status) : text);
    }
    if (check.outside)
        return Err(std::string("certificate is not valid at the current time"));
    return Ok;
}

/* ---- Signing and verifying ---- */

namespace
{

Result<std::vector<uint8_t>, std::string> digest(int hash, std::string_view data)
{
    const mbedtls_md_info_t* info = mbedtls_md_info_from_type(static_cast<mbedtls_md_type_t>(hash));
    if (!info)
        return Err(std::string("unsupported digest"));
    std::vector<uint8_t> out(mbedtls_md_get_size(info));
    int status = mbedtls_md(info, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                            out.data());
    if (status != 0)
        return Err(mbed_error_text(status));
    return out;
}

} // namespace

Result<std::vector<uint8_t>, std::string> sign(mbedtls_pk_context* key, int hash,
                                               std::string_view data)
{
    auto hashed = digest(hash, data);
    if (!hashed)
        return Err(hashed.error());
    std::vector<uint8_t> signature(MBEDTLS_PK_SIGNATURE_MAX_SIZE);
    size_t length = 0;
    int status =
        mbedtls_pk_sign(key, static_cast<mbedtls_md_type_t>(hash), hashed.value().data(),
                        hashed.value().size(), signature.data(), &length, random_source, nullptr);
    if (status != 0)
        return Err(mbed_error_text(status));
    signature.resize(length);
    return signature;
}

Result<void, std::string> verify(mbedtls_pk_context* key, int hash, std::string_view data,
                                 std::span<const uint8_t> signature)
{
    auto hashed = digest(hash, data);
    if (!hashed)
        return Err(hashed.error());
    int status = mbedtls_pk_verify(key, static_cast<mbedtls_md_type_t>(hash), hashed.value().data(),
                                   hashed.value().size(), signature.data(), signature.size());
    if (status != 0)
        return Err(mbed_error_text(status));
    return Ok;
}

std::vector<uint8_t> sha256(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> out(32);
    if (mbedtls_sha256_ret(bytes.data(), bytes.size(), out.data(), 0) != 0)
        out.clear();
    return out;
}

} // namespace quor::sigil
