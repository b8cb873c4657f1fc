#include "service/kiln/identity_helper.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "service/logging.h"
#include "utils/base64.h"

namespace quor::kiln
{
namespace
{

constexpr const char* kTarget = "quor::kiln";

/* The entries that our signature covers, in order. */
const std::vector<std::string> kCovered = {"(request-target)", "(created)", "(expires)",
                                           "kiln-peer-id", "kiln-peer-certificate"};

Result<std::string, std::string> read_text(std::string_view path)
{
    std::ifstream file{std::string(path), std::ios::binary};
    if (!file)
        return Err(std::string(strerror(errno)));
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return Err(std::string(strerror(errno)));
    return text.str();
}

} // namespace

std::string canonical_address(std::span<const uint8_t> der)
{
    std::vector<uint8_t> multihash = {0x12, 0x20};
    auto digest = sigil::sha256(der);
    multihash.insert(multihash.end(), digest.begin(), digest.end());
    return "u" + base64::encode(multihash, base64::Alphabet::UrlSafe);
}

int64_t corrected_time(int64_t localNow, int64_t clockDiff)
{
    if (clockDiff >= sigil::kSignerClockDiffThreshold ||
        clockDiff <= -sigil::kSignerClockDiffThreshold)
        return localNow + clockDiff;
    return localNow;
}

Result<IdentityHelper, std::string> IdentityHelper::new_identity(std::string peerId,
                                                                 std::string_view certPath,
                                                                 std::string_view keyPath)
{
    const std::string path(certPath);
    const std::string keyFile(keyPath);
    auto certText = read_text(certPath);
    if (!certText)
        return Err("couldn't read " + path + " cert file: " + certText.error());
    auto certBlock = sigil::parse_pem(certText.value());
    if (!certBlock)
        return Err("couldn't parse " + path + " pem: " + certBlock.error());
    const std::vector<uint8_t>& der = certBlock.value().der;
    IdentityHelper identity;
    identity.certificateText_ = base64::encode(der, base64::Alphabet::Standard);
    identity.canonicalAddress_ = kiln::canonical_address(der);
    if (identity.canonicalAddress_.size() != 47)
        return Err("couldn't encode " + path + " cert to canonical address: digest failed");
    auto cert = sigil::parse_certificate(der);
    if (!cert)
        return Err("invalid cert " + path + ": " + cert.error());
    identity.certificate_ = std::move(cert.value());
    auto keyText = read_text(keyPath);
    if (!keyText)
        return Err("couldn't read " + keyFile + " key file: " + keyText.error());
    auto keyBlock = sigil::parse_pem(keyText.value());
    if (!keyBlock)
        return Err("couldn't parse " + keyFile + " pem: " + keyBlock.error());
    if (keyBlock.value().label != "PRIVATE KEY" && keyBlock.value().label != "RSA PRIVATE KEY")
        return Err("invalid key " + keyFile + ": unexpected PEM label " + keyBlock.value().label);
    auto key = sigil::parse_private_key(keyBlock.value().der);
    if (!key)
        return Err("invalid key " + keyFile + ": " + key.error());
    if (!key.value().is_rsa())
        return Err("invalid key " + keyFile + ": not an RSA key");
    identity.privateKey_ = std::move(key.value());
    identity.peerId_ = std::move(peerId);
    return identity;
}

zib::ZibResult<void> IdentityHelper::sign_with_clock_correction(curl_helper::CurlHelper& request,
                                                                int64_t clockDiff) const
{
    return sign_at(request, clockDiff, static_cast<int64_t>(time(nullptr)));
}

zib::ZibResult<void> IdentityHelper::sign_at(curl_helper::CurlHelper& request, int64_t clockDiff,
                                             int64_t localNow) const
{
    request.add_request_header("Kiln-Peer-Certificate", certificateText_);
    request.add_request_header("Kiln-Peer-Id", peerId_);
    const int hash = certificate_.signature_hash();
    if (hash != sigil::kHashSha256 && hash != sigil::kHashSha384 && hash != sigil::kHashSha512)
        return Err(zib::Error(zib::ErrorKind::Internal));
    if (localNow < 0)
        return Err(zib::Error(zib::ErrorKind::Internal));
    const int64_t created = corrected_time(localNow, clockDiff);
    if (created < 0)
        return Err(zib::Error(zib::ErrorKind::Internal));
    const int64_t expires = created + sigil::kSignatureLifetimeSeconds;

    auto fail = [](const std::string& text) -> zib::ZibResult<void>
    {
        QUOR_ERROR(kTarget, "couldn't generate http signature: %s", text.c_str());
        return Err(zib::Error(zib::ErrorKind::Internal));
    };
    auto method = request.get_lowercased_method();
    if (!method)
        return fail(method.error());
    auto target = request.get_target();
    if (!target)
        return fail(target.error());
    auto text = sigil::build_signing_string(
        kCovered, sigil::SigningInput{method.value(), target.value(), created, expires},
        [&](std::string_view name) { return request.get_header_concatenated_values(name); });
    if (!text)
        return fail(text.error());
    auto signature = sigil::sign(privateKey_.get(), hash, text.value());
    if (!signature)
        return fail(signature.error());
    std::string headers;
    for (const auto& entry : kCovered)
        headers += (headers.empty() ? "" : " ") + entry;
    request.add_request_header(
        "Authorization", "keyId=\"" + canonicalAddress_ + "\",created=" + std::to_string(created) +
                             ",expires=" + std::to_string(expires) + ",headers=\"" + headers +
                             "\",signature=\"" +
                             base64::encode(signature.value(), base64::Alphabet::Standard) + "\"");
    return Ok;
}

} // namespace quor::kiln
