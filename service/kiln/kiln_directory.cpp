/*
 * The directory's own requests of protocol version 3, for the directory
 * client's thread: capabilities with the clock difference, the peer
 * certificates (provider token, then the signing service) and the
 * registration of the client and server peers.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <nlohmann/json.hpp>

#include "directory/kiln.h"
#include "service/kiln/identity_helper.h"
#include "service/kiln/kiln_v3.h"
#include "service/kiln/kiln_view.h"
#include "service/kiln/replies.h"
#include "service/logging.h"
#include "utils/base64.h"
#include "utils/pem.h"
#include "utils/random.h"

namespace quor::kiln
{
namespace
{

using zib::Error;
using zib::ErrorKind;
using zib::ZibResult;

std::atomic<double (*)()> gClock{nullptr};

double WallClock()
{
    if (auto clock = gClock.load())
        return clock();
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

int64_t FloorSeconds(double seconds)
{
    const auto whole = static_cast<int64_t>(seconds);
    return static_cast<double>(whole) > seconds ? whole - 1 : whole;
}

/* A base URL of the directory object: Internal when absent, not UTF-8 or
 * empty. */
ZibResult<std::string> RequiredUrl(std::optional<std::string> url)
{
    if (!url || url->empty())
        return Err(Error(ErrorKind::Internal));
    return std::move(*url);
}

ZibResult<std::string> Perform(curl_helper::CurlHelper& request)
{
    auto body = request.perform();
    if (!body)
        return Err(body.error());
    auto status = require_200(request);
    if (!status)
        return Err(status.error());
    return std::move(body).value();
}

/* ---- Capabilities ---- */

ZibResult<void> CapabilitiesV3(const Kiln& kiln, uint32_t timeoutMs)
{
    QUOR_DEBUG(kLogTarget, "Entered Kiln::capabilities_v3");
    auto base = RequiredUrl(kiln.get_http_url());
    if (!base)
        return Err(base.error());
    auto request =
        new_request(base.value() + "/quor/capabilities", timeoutMs, http::Method::Post, false);
    if (!request)
        return Err(request.error());
    nlohmann::ordered_json body = {{"kiln_version", kiln.get_version()}};
    request.value().set_body(body.dump());
    request.value().set_content_type("application/json");
    const double t0 = WallClock();
    auto reply = request.value().perform();
    if (!reply)
        return Err(reply.error());
    const double t1 = WallClock();
    if (auto status = require_200(request.value()); !status)
        return Err(status.error());
    auto caps = kiln_http::CapabilitiesResponse::from_json(reply.value());
    if (!caps)
        return Err(Error(ErrorKind::Payload));
    if (caps.value().kiln_version == 2 || caps.value().kiln_version == 3)
        kiln.set_version(caps.value().kiln_version);
    (void)kiln.set_login_required(caps.value().login_required);
    const int64_t s0 = FloorSeconds(t0);
    const int64_t s1 = FloorSeconds(t1);
    const int64_t diff = (2 * caps.value().unix_timestamp - s0 - s1) / 2;
    kiln.set_clock_diff(diff);
    QUOR_INFO(kLogTarget, "Estimated clock difference with server: %lld%s%.2f%s",
              static_cast<long long>(diff), "s (+/- ", (t1 - t0) / 2.0, "s)");
    if (caps.value().branding)
        QUOR_INFO(kLogTarget, "Server has branding: %s",
                  caps.value().branding->debug_string().c_str());
    QUOR_DEBUG(kLogTarget, "Exited Kiln::capabilities_v3 successfully");
    return Ok;
}

/* ---- Peer certificates ---- */

Result<std::string, std::string> ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Err(std::string(strerror(errno)));
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return Err(std::string(strerror(errno)));
    return text.str();
}

int RandomSource(void*, unsigned char* out, size_t length)
{
    return OruRandom_Bytes(out, length) ? 0 : MBEDTLS_ERR_PK_ALLOC_FAILED;
}

/* The DER certificate request of the key for the common name
 * (sha256WithRSAEncryption). */
Result<std::vector<uint8_t>, std::string> CertificateRequest(mbedtls_pk_context* key,
                                                             const std::string& commonName)
{
    /* A comma is the one character the subject parser takes escaped. */
    std::string subject = "CN=";
    for (char c : commonName)
    {
        if (c == ',')
            subject += '\\';
        subject += c;
    }
    mbedtls_x509write_csr writer;
    mbedtls_x509write_csr_init(&writer);
    mbedtls_x509write_csr_set_md_alg(&writer, MBEDTLS_MD_SHA256);
    mbedtls_x509write_csr_set_key(&writer, key);
    std::vector<uint8_t> buffer(8192);
    int status = mbedtls_x509write_csr_set_subject_name(&writer, subject.c_str());
    if (status == 0)
        status =
            mbedtls_x509write_csr_der(&writer, buffer.data(), buffer.size(), RandomSource, nullptr);
    mbedtls_x509write_csr_free(&writer);
    if (status <= 0)
        return Err(sigil::mbed_error_text(status));
    /* The writer fills the buffer from its end. */
    return std::vector<uint8_t>(buffer.end() - status, buffer.end());
}

/* Step 1 of a first request or a renewal: the provider token. */
ZibResult<std::string> ProviderToken(const Kiln& kiln, const std::string& peerId, const char* last,
                                     const IdentityHelper* identity, uint32_t timeoutMs)
{
    auto base = RequiredUrl(kiln.get_http_url());
    if (!base)
        return Err(base.error());
    auto request = new_request(base.value() + "/quor/peer/" + peerId + last, timeoutMs,
                               http::Method::Post, identity != nullptr);
    if (!request)
        return Err(request.error());
    if (identity)
    {
        if (auto signedOk =
                identity->sign_with_clock_correction(request.value(), kiln.get_clock_diff());
            !signedOk)
            return Err(signedOk.error());
    }
    auto body = Perform(request.value());
    if (!body)
        return Err(body.error());
    auto token = kiln_http::provider_token_from_json(body.value());
    if (!token)
        return Err(Error(ErrorKind::Payload));
    return std::move(token).value();
}

/* Step 2: the signing service's certificate for the request. */
ZibResult<std::vector<uint8_t>> RequestCertToSigil(const Kiln& kiln,
                                                   const std::vector<uint8_t>& csr,
                                                   const std::string& token, uint32_t timeoutMs)
{
    QUOR_DEBUG(kLogTarget, "Entered Kiln::request_cert_to_sigil_v3");
    auto base = RequiredUrl(kiln.get_sigil_url());
    if (!base)
        return Err(base.error());
    auto request = new_request(base.value() + "/sign", timeoutMs, http::Method::Post, true);
    if (!request)
        return Err(request.error());
    if (csr.empty())
        return Err(Error(ErrorKind::Argument));
    request.value().add_request_header("Authorization", "Bearer " + token);
    request.value().set_content_type("application/pkcs10");
    request.value().add_request_header("Accept", "application/pkix-cert-base64");
    request.value().set_body(csr);
    auto body = Perform(request.value());
    if (!body)
        return Err(body.error());
    auto der = base64::decode(body.value(), base64::Alphabet::Standard);
    if (!der || der->empty() || !sigil::parse_certificate(*der))
        return Err(Error(ErrorKind::Payload));
    QUOR_DEBUG(kLogTarget, "Exited Kiln::request_cert_to_sigil_v3 successfully");
    return std::move(*der);
}

/* Steps 4 to 7 of both: the request, the signing service, the copy. */
int CertificateSteps(const Kiln& kiln, const std::string& peerId, mbedtls_pk_context* key,
                     const std::string& token, char* buffer, size_t size, uint32_t timeoutMs)
{
    auto csr = CertificateRequest(key, peerId);
    if (!csr)
    {
        QUOR_ERROR(kLogTarget, "couldn't generate csr: %s", csr.error().c_str());
        return -1;
    }
    auto der = RequestCertToSigil(kiln, csr.value(), token, timeoutMs);
    if (!der)
    {
        QUOR_ERROR(kLogTarget, "Error on Kiln::request_cert_to_sigil_v3: %s",
                   der.error().to_string().c_str());
        return -1;
    }
    size_t length = 0;
    char* pem = OruPem_Encode("CERTIFICATE", der.value().data(), der.value().size(), &length);
    if (!pem)
    {
        QUOR_ERROR(kLogTarget, "Error with write_cert_pem_to_pointer: cert -> pem: %s",
                   "encoding failed");
        return -1;
    }
    auto copied = write_cert_pem_to_pointer(std::string_view(pem, length), buffer, size);
    free(pem);
    if (!copied)
    {
        QUOR_ERROR(kLogTarget, "Error with write_cert_pem_to_pointer: %s", copied.error().c_str());
        return -1;
    }
    return 1;
}

/* ---- Registration ---- */

ZibResult<void> Register(const Kiln& kiln, const IdentityHelper& identity, bool host,
                         uint32_t timeoutMs)
{
    auto base = RequiredUrl(kiln.get_http_url());
    if (!base)
        return Err(base.error());
    auto request = new_request(base.value() + "/quor/peer/" + identity.peer_id() + "/register",
                               timeoutMs, http::Method::Put, true);
    if (!request)
        return Err(request.error());
    if (auto signedOk = identity.sign_with_clock_correction(request.value(), kiln.get_clock_diff());
        !signedOk)
        return Err(signedOk.error());
    request.value().add_request_header("Kiln-Version", std::to_string(kiln.get_version()));
    if (auto bearer = bearer_of(kiln))
        request.value().add_request_header("Http-Authorization", std::move(*bearer));
    auto name = kiln.get_machine_name();
    if (!name)
        return Err(Error(ErrorKind::Internal));
    nlohmann::ordered_json body = {{"machine_name", *name}};
    if (!host)
    {
        auto type = kiln.get_client_type();
        if (!type || !*type)
            return Err(Error(ErrorKind::Internal));
        body["client_type"] = json_form(type->value());
    }
    else
    {
        auto type = kiln.get_server_type();
        if (!type || !*type)
            return Err(Error(ErrorKind::Internal));
        body["server_type"] = json_form(type->value());
        body["crake_id"] = kiln.get_crake_peer_id();
    }
    request.value().set_body(body.dump());
    if (auto reply = Perform(request.value()); !reply)
        return Err(reply.error());
    if (!host)
        return Ok;
    /* The values go into C texts and later header lines. */
    auto headerValue = [&](const char* name) -> std::optional<std::string>
    {
        auto value = request.value().get_response_header(name);
        if (!value || value->find('\0') != std::string::npos)
            return std::nullopt;
        return value;
    };
    auto id = headerValue("Kiln-Id");
    if (!id)
        return Err(Error(ErrorKind::Header));
    kiln.set_id(*id);
    auto pop = headerValue("Pop-Token");
    if (!pop)
        return Err(Error(ErrorKind::Header));
    kiln.set_pop_token(*pop);
    return Ok;
}

int RegisterEntry(OruKiln* handle, const char* keyFile, const char* certFile, uint32_t timeoutMs,
                  bool host)
{
    const char* name = host ? "register_host_v3" : "register_client_v3";
    auto kiln = Kiln::from_handle(handle, false);
    if (!kiln)
    {
        QUOR_ERROR(kLogTarget, "Error on Kiln::%s: %s", name, "no directory object");
        return -1;
    }
    const std::string what = std::string("Error on Kiln::") + name;
    auto identity =
        peer_identity(host ? kiln->get_server_unique_id() : kiln->get_client_unique_id(), keyFile,
                      certFile, what.c_str());
    if (!identity)
        return -1;
    QUOR_DEBUG(kLogTarget, "Entered Kiln::%s", name);
    auto registered = Register(*kiln, identity.value(), host, timeoutMs);
    if (!registered)
    {
        QUOR_ERROR(kLogTarget, "Error on Kiln::%s: %s", name,
                   registered.error().to_string().c_str());
        return -1;
    }
    QUOR_DEBUG(kLogTarget, "Exited Kiln::%s successfully", name);
    return 1;
}

} // namespace

void set_wall_clock(double (*clock)()) { gClock = clock; }

} // namespace quor::kiln

using namespace quor::kiln;

int OruKiln_CapabilitiesV3(OruKiln* handle, uint32_t timeoutMs, HANDLE)
{
    auto kiln = Kiln::from_handle(handle, false);
    auto result = kiln ? CapabilitiesV3(*kiln, timeoutMs)
                       : quor::zib::ZibResult<void>(
                             quor::Err(quor::zib::Error(quor::zib::ErrorKind::Internal)));
    if (!result)
    {
        QUOR_ERROR(kLogTarget, "Error on Kiln::capabilities_v3: %s",
                   result.error().to_string().c_str());
        return -1;
    }
    return 1;
}

int OruKiln_RequestPeerIdV3(OruKiln* handle, const char* requestedId, const char* keyFile,
                            char* buffer, size_t size, uint32_t timeoutMs, HANDLE)
{
    auto id = argument_text(requestedId, "requested_id");
    if (!id)
        return -1;
    auto keyPath = argument_text(keyFile, "private_key_filepath");
    if (!keyPath)
        return -1;
    auto kiln = Kiln::from_handle(handle, false);
    if (!kiln)
    {
        QUOR_ERROR(kLogTarget, "Error with Kiln::request_peer_id_v3: %s", "no directory object");
        return -1;
    }
    auto text = ReadText(*keyPath);
    if (!text)
    {
        QUOR_ERROR(kLogTarget, "Error with reading the private key file as text: %s",
                   text.error().c_str());
        return -1;
    }
    auto block = quor::sigil::parse_pem(text.value());
    if (!block)
    {
        QUOR_ERROR(kLogTarget, "Error with parsing the private key file's PEM: %s",
                   block.error().c_str());
        return -1;
    }
    auto key = quor::sigil::parse_private_key(block.value().der);
    if (!key || !key.value().is_rsa())
    {
        QUOR_ERROR(kLogTarget, "Error with reading the private key from the PEM: %s",
                   key ? "not an RSA key" : key.error().c_str());
        return -1;
    }
    QUOR_DEBUG(kLogTarget, "Entered Kiln::request_peer_id_v3");
    auto token = ProviderToken(*kiln, *id, "/request", nullptr, timeoutMs);
    if (!token)
    {
        QUOR_ERROR(kLogTarget, "Error with Kiln::request_peer_id_v3: %s",
                   token.error().to_string().c_str());
        return -1;
    }
    QUOR_DEBUG(kLogTarget, "Exited Kiln::request_peer_id_v3 successfully");
    return CertificateSteps(*kiln, *id, key.value().get(), token.value(), buffer, size, timeoutMs);
}

int OruKiln_RenewPeerIdV3(OruKiln* handle, const char* peerId, const char* keyFile,
                          const char* certFile, char* buffer, size_t size, uint32_t timeoutMs,
                          HANDLE)
{
    auto id = argument_text(peerId, "requested_id");
    if (!id)
        return -1;
    auto certPath = argument_text(certFile, "previous_cert_filepath");
    if (!certPath)
        return -1;
    auto keyPath = argument_text(keyFile, "private_key_filepath");
    if (!keyPath)
        return -1;
    auto kiln = Kiln::from_handle(handle, false);
    if (!kiln)
    {
        QUOR_ERROR(kLogTarget, "Error with Kiln::renew_peer_id_v3: %s", "no directory object");
        return -1;
    }
    auto identity = IdentityHelper::new_identity(*id, *certPath, *keyPath);
    if (!identity)
    {
        QUOR_ERROR(kLogTarget,
                   "Error with IdentityHelper::new(requested_id, previous_cert_filepath, "
                   "private_key_filepath): %s",
                   identity.error().c_str());
        return -1;
    }
    QUOR_DEBUG(kLogTarget, "Entered Kiln::renew_peer_id_v3");
    auto token = ProviderToken(*kiln, *id, "/renew", &identity.value(), timeoutMs);
    if (!token)
    {
        QUOR_ERROR(kLogTarget, "Error with Kiln::renew_peer_id_v3: %s",
                   token.error().to_string().c_str());
        return -1;
    }
    QUOR_DEBUG(kLogTarget, "Exited Kiln::renew_peer_id_v3 successfully");
    return CertificateSteps(*kiln, *id, identity.value().private_key(), token.value(), buffer, size,
                            timeoutMs);
}

int OruKiln_RegisterClientV3(OruKiln* kiln, const char* keyFile, const char* certFile,
                             uint32_t timeoutMs, HANDLE)
{
    return RegisterEntry(kiln, keyFile, certFile, timeoutMs, false);
}

int OruKiln_RegisterHostV3(OruKiln* kiln, const char* keyFile, const char* certFile,
                           uint32_t timeoutMs, HANDLE)
{
    return RegisterEntry(kiln, keyFile, certFile, timeoutMs, true);
}
