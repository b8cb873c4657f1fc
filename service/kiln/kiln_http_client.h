/*
 * The service layer's handle on the directory's machine registration
 * (`kiln::kiln_http::KilnHttpClient`): the C client of
 * directory/kiln_http_client.h wrapped (registration with a
 * certificate request, unregistration, the registration query), and the two
 * operations of the version-3 enrollment interface over the directory's
 * HTTP URL: registering the machine by enrollment (an enrollment token
 * asked with the user's access token and the machine's signed identity,
 * then the server registration) and asking whether the machine's server
 * record is registered.
 *
 * Synchronous on the caller's thread, 10 s at most per request; a handle is
 * used by one thread at a time. Nothing is retried and nothing survives
 * between calls. Signed and token-bearing requests follow no redirect;
 * tokens never reach a log line. Log target "quor::kiln::kiln_http" (debug
 * lines entering and leaving each version-3 operation).
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rtc/zib_error.h"
#include "service/kiln/identity_helper.h"
#include "utils/attributes.h"
#include "utils/result.h"

struct OruKilnHttpClient;
struct OruKilnConfiguration;

namespace quor::kiln::kiln_http
{

inline constexpr const char* kEnrollmentLogTarget = "quor::kiln::kiln_http";

/* The failures of the version-3 operations. */
enum class EnrollErrorKind : uint32_t
{
    NoHttpUrl = 0,    /* the C client has no HTTP URL, or it is not UTF-8 */
    RequestSetup = 1, /* the request or its time-out could not be set */
    Signing = 2,      /* the identity could not sign (source holds its error) */
    Transfer = 3,     /* the transfer failed (source holds its error) */
    InvalidReply = 4, /* no readable status, or a registration reply that is no Server */
    Json = 5,         /* an enrollment-token reply that is no EnrollmentToken */
    HttpStatus = 6,   /* a status other than 200 (status holds it) */
};

struct EnrollError
{
    EnrollErrorKind kind;
    uint16_t status = 0;
    std::optional<zib::Error> source;
};

/* The failure of a wrapped C call: its result and, where the C client
 * reports one, the HTTP status. */
struct CallError
{
    int result = -1;
    uint16_t status = 0;
};

class KilnHttpClient
{
public:
    /* A handle of a new C client, or nothing. */
    ORU_MUST_CHECK static std::optional<KilnHttpClient> create();
    KilnHttpClient(KilnHttpClient&& other) noexcept;
    KilnHttpClient& operator=(KilnHttpClient&&) = delete;
    KilnHttpClient(const KilnHttpClient&) = delete;
    KilnHttpClient& operator=(const KilnHttpClient&) = delete;
    /* Frees the C client. */
    ~KilnHttpClient();

    /* The wrappers: success when the C result is 1. A text with an embedded
     * NUL fails without calling the C client (result -1). */
    ORU_MUST_CHECK Result<void, CallError> init(const std::string& url,
                                                const OruKilnConfiguration* config = nullptr);
    ORU_MUST_CHECK Result<void, CallError> register_machine(const std::string& token);
    ORU_MUST_CHECK Result<void, CallError> unregister_machine(const std::string& token);
    /* The C result when 0 or positive (registered when positive). */
    ORU_MUST_CHECK Result<int, CallError> is_machine_registered();
    ORU_MUST_CHECK Result<void, CallError> load_certificate(int flags);
    /* The HTTP URL; nothing when unset or not UTF-8. */
    std::optional<std::string> get_kiln_http_url() const;

    /* Version 3: the enrollment token, then the server registration; the
     * second request is not made when the first fails. */
    ORU_MUST_CHECK Result<void, EnrollError> register_machine_v3(int32_t version,
                                                                 const IdentityHelper& identity,
                                                                 const std::string& accessToken,
                                                                 int64_t clockDiff);
    /* Version 3: TRUE when the server record is Registered. */
    ORU_MUST_CHECK Result<bool, EnrollError>
    is_machine_registered_v3(int32_t version, const IdentityHelper& identity, int64_t clockDiff);

    OruKilnHttpClient* handle() const { return handle_; }

private:
    explicit KilnHttpClient(OruKilnHttpClient* handle) : handle_(handle) {}
    OruKilnHttpClient* handle_ = nullptr;
};

} // namespace quor::kiln::kiln_http
