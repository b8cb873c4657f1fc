/*
 * The service layer's machine-registration handle and the version-3
 * enrollment requests; see kiln_http_client.h.
 */
#include "service/kiln/kiln_http_client.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "directory/kiln_http_client.h"
#include "service/kiln/kiln_view.h"
#include "service/kiln/registration.h"
#include "service/logging.h"

namespace quor::kiln::kiln_http
{

namespace
{

constexpr std::chrono::milliseconds kTimeout{10000};

/* The exact body of the server registration. */
constexpr const char* kRegisterBody = "{ \"register\": true }";

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

EnrollError Fail(EnrollErrorKind kind) { return EnrollError{kind, 0, std::nullopt}; }

/* A POST or GET to url with the 10 s time-out; signed and token-bearing
 * requests follow no redirect. */
Result<curl_helper::CurlHelper, EnrollError> NewRequest(const std::string& url, http::Method method)
{
    auto request = curl_helper::CurlHelper::new_with_url(url);
    if (!request || !request->set_timeout(kTimeout) || !request->disable_redirects())
        return Err(Fail(EnrollErrorKind::RequestSetup));
    request->set_method(method);
    return std::move(*request);
}

/* Performs the request and checks for status 200; the body. */
Result<std::string, EnrollError> Send(curl_helper::CurlHelper& request)
{
    auto body = request.perform();
    if (!body)
        return Err(EnrollError{EnrollErrorKind::Transfer, 0, body.error()});
    const auto status = request.get_status_code();
    if (!status)
        return Err(Fail(EnrollErrorKind::InvalidReply));
    if (*status != 200)
        return Err(
            EnrollError{EnrollErrorKind::HttpStatus, static_cast<uint16_t>(*status), std::nullopt});
    return std::move(body).value();
}

Result<EnrollmentToken, EnrollError>
RequestEnrollmentToken(const std::string& base, int32_t version, const IdentityHelper& identity,
                       const std::string& accessToken, int64_t clockDiff)
{
    QUOR_DEBUG(kEnrollmentLogTarget, "Entered KilnHttpClient::request_enrollment_token_v3");
    auto request = NewRequest(base + "/quor/enrollment", http::Method::Post);
    if (!request)
        return Err(request.error());
    if (auto signedRequest = identity.sign_with_clock_correction(request.value(), clockDiff);
        !signedRequest)
        return Err(EnrollError{EnrollErrorKind::Signing, 0, signedRequest.error()});
    request.value().add_request_header("Kiln-Version", std::to_string(version));
    request.value().add_request_header("Http-Authorization", "Bearer " + accessToken);
    request.value().set_body(std::string_view("{}"));
    auto body = Send(request.value());
    if (!body)
        return Err(body.error());
    const std::string& text = body.value();
    auto token = EnrollmentToken::from_json_bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!token)
        return Err(Fail(EnrollErrorKind::Json));
    QUOR_DEBUG(kEnrollmentLogTarget,
               "Exited KilnHttpClient::request_enrollment_token_v3 successfully");
    return std::move(token).value();
}

Result<void, EnrollError> EnrollMachine(const std::string& base, int32_t version,
                                        const IdentityHelper& identity,
                                        const EnrollmentToken& token)
{
    QUOR_DEBUG(kEnrollmentLogTarget, "Entered KilnHttpClient::enroll_machine_v3");
    auto request =
        NewRequest(base + "/server/" + identity.peer_id() + "/register", http::Method::Post);
    if (!request)
        return Err(request.error());
    request.value().add_request_header("Kiln-Version", std::to_string(version));
    request.value().add_request_header("Kiln-Enrollment-Token", token.token);
    request.value().set_body(std::string_view(kRegisterBody));
    if (auto body = Send(request.value()); !body)
        return Err(body.error());
    QUOR_DEBUG(kEnrollmentLogTarget, "Exited KilnHttpClient::enroll_machine_v3 successfully");
    return Ok;
}

/* One registration call with a token: a token holding NUL is refused
 * before any request; a failure carries the call's result and status. */
Result<void, CallError> CallWithToken(OruKilnHttpClient* handle, const std::string& token,
                                      int (*call)(OruKilnHttpClient*, const char*, long*))
{
    if (HasNul(token))
        return Err(CallError{});
    long status = 0;
    const int result = call(handle, token.c_str(), &status);
    if (result != 1)
        return Err(CallError{result, static_cast<uint16_t>(status)});
    return Ok;
}

} // namespace

std::optional<KilnHttpClient> KilnHttpClient::create()
{
    OruKilnHttpClient* handle = OruKilnHttpClient_New();
    if (!handle)
        return std::nullopt;
    return KilnHttpClient(handle);
}

KilnHttpClient::KilnHttpClient(KilnHttpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr))
{
}

KilnHttpClient::~KilnHttpClient() { OruKilnHttpClient_Free(handle_); }

Result<void, CallError> KilnHttpClient::init(const std::string& url,
                                             const OruKilnConfiguration* config)
{
    if (HasNul(url))
        return Err(CallError{});
    const int result = OruKilnHttpClient_Init(handle_, url.c_str(), config);
    if (result != 1)
        return Err(CallError{result, 0});
    return Ok;
}

Result<void, CallError> KilnHttpClient::register_machine(const std::string& token)
{
    return CallWithToken(handle_, token, OruKilnHttpClient_RegisterMachine);
}

Result<void, CallError> KilnHttpClient::unregister_machine(const std::string& token)
{
    return CallWithToken(handle_, token, OruKilnHttpClient_UnregisterMachine);
}

Result<int, CallError> KilnHttpClient::is_machine_registered()
{
    long status = 0;
    const int result = OruKilnHttpClient_IsMachineRegistered(handle_, &status);
    if (result < 0)
        return Err(CallError{result, static_cast<uint16_t>(status)});
    return result;
}

Result<void, CallError> KilnHttpClient::load_certificate(int flags)
{
    const int result = OruKilnHttpClient_LoadCertificate(handle_, flags);
    if (result != 1)
        return Err(CallError{result, 0});
    return Ok;
}

std::optional<std::string> KilnHttpClient::get_kiln_http_url() const
{
    auto url = text_of(OruKilnHttpClient_GetKilnHttpUrl(handle_));
    if (url && url->empty())
        return std::nullopt;
    return url;
}

Result<void, EnrollError> KilnHttpClient::register_machine_v3(int32_t version,
                                                              const IdentityHelper& identity,
                                                              const std::string& accessToken,
                                                              int64_t clockDiff)
{
    QUOR_DEBUG(kEnrollmentLogTarget, "Entered KilnHttpClient::register_machine_v3");
    const auto base = get_kiln_http_url();
    if (!base)
        return Err(Fail(EnrollErrorKind::NoHttpUrl));
    auto token = RequestEnrollmentToken(*base, version, identity, accessToken, clockDiff);
    if (!token)
        return Err(token.error());
    if (auto enrolled = EnrollMachine(*base, version, identity, token.value()); !enrolled)
        return Err(enrolled.error());
    QUOR_DEBUG(kEnrollmentLogTarget, "Exited KilnHttpClient::register_machine_v3 successfully");
    return Ok;
}

Result<bool, EnrollError> KilnHttpClient::is_machine_registered_v3(int32_t version,
                                                                   const IdentityHelper& identity,
                                                                   int64_t clockDiff)
{
    QUOR_DEBUG(kEnrollmentLogTarget, "Entered KilnHttpClient::is_machine_registered_v3");
    const auto base = get_kiln_http_url();
    if (!base)
        return Err(Fail(EnrollErrorKind::NoHttpUrl));
    auto request = NewRequest(*base + "/server/" + identity.peer_id(), http::Method::Get);
    if (!request)
        return Err(request.error());
    if (auto signedRequest = identity.sign_with_clock_correction(request.value(), clockDiff);
        !signedRequest)
        return Err(EnrollError{EnrollErrorKind::Signing, 0, signedRequest.error()});
    request.value().add_request_header("Kiln-Version", std::to_string(version));
    auto body = Send(request.value());
    if (!body)
        return Err(body.error());
    auto server = Server::from_json(body.value());
    if (!server)
        return Err(Fail(EnrollErrorKind::InvalidReply));
    QUOR_DEBUG(kEnrollmentLogTarget,
               "Exited KilnHttpClient::is_machine_registered_v3 successfully");
    return server.value().registration_state.variant() == RegistrationState::Variant::Registered;
}

} // namespace quor::kiln::kiln_http
