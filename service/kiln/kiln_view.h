/*
 * The directory module's views of the directory client's objects
 * (`kiln::Kiln` over an OruKiln, `kiln::KilnSession` over an
 * OruKilnSession) and what its C entries share: the checked conversion of
 * a C argument to text, the copy of a text into a caller's buffer, and the
 * preparation of a request. A view copies no state: every read calls the
 * C accessor then. Views are used on the thread of the C call that made
 * them; the C client takes any lock its accessors need.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rtc/curl_helper.h"
#include "rtc/zib_error.h"
#include "service/kiln/identity_helper.h"
#include "service/kiln/kiln_types.h"
#include "utils/attributes.h"
#include "utils/result.h"

struct OruKiln;
struct OruKilnSession;
struct oru_settings;
typedef struct oru_server OruServer;
struct OruTransport;

namespace quor::kiln
{

/* The log target of the module. */
inline constexpr const char* kLogTarget = "quor::kiln";

/* A C text as text: nothing for NULL or text that is not UTF-8. */
std::optional<std::string> text_of(const char* value);

/* A C argument as text; for NULL or non-UTF-8 logs "<name> isn't a valid
 * utf8 string" (error) and gives nothing. */
std::optional<std::string> argument_text(const char* value, const char* name);

/* The identity that signs a peer's requests, from its key and certificate
 * files (checked as text arguments) and its id; nothing, after an error
 * line that starts with `what`, when an argument is not text, the id is
 * missing or empty, or the files make no identity. */
std::optional<IdentityHelper> peer_identity(const std::optional<std::string>& peerId,
                                            const char* keyFile, const char* certFile,
                                            const char* what);

/* Copies text and its NUL into buffer when they fit size; otherwise writes
 * nothing. Errors: "C-provided array isn't big enough to store
 * certificate", or the conversion's for a text holding a NUL. */
ORU_MUST_CHECK Result<void, std::string> write_cert_pem_to_pointer(std::string_view text,
                                                                   char* buffer, size_t size);

/* A request to url with the time-out and method: Argument when the request
 * cannot be made or take the time-out. signedOrToken: it will carry a
 * signature or a token and follows no redirect. */
ORU_MUST_CHECK zib::ZibResult<curl_helper::CurlHelper>
new_request(std::string_view url, uint32_t timeoutMs, http::Method method, bool signedOrToken);

/* The status of a performed request: Payload when it has none, Response
 * for any other than 200. */
ORU_MUST_CHECK zib::ZibResult<uint32_t> require_200(const curl_helper::CurlHelper& request);

class Kiln
{
public:
    /* Nothing for NULL. */
    static std::optional<Kiln> from_handle(OruKiln* handle, bool owned);
    /* OruKiln_Get(url or NULL); the view owns the reference. Argument for a
     * URL holding a NUL; nothing inside when OruKiln_Get gives NULL. */
    ORU_MUST_CHECK static zib::ZibResult<std::optional<Kiln>>
    get(std::optional<std::string_view> url);

    Kiln(Kiln&& other) noexcept;
    Kiln& operator=(Kiln&&) = delete;
    Kiln(const Kiln&) = delete;
    ~Kiln();

    OruKiln* handle() const { return handle_; }

    uint32_t get_crake_peer_id() const;
    std::optional<std::string> get_id() const;
    void set_id(const std::string& id) const;
    std::optional<std::string> get_pop_token() const;
    void set_pop_token(const std::string& token) const;
    std::optional<std::string> get_access_token() const;
    std::optional<std::string> get_local_id() const;
    uint64_t get_connection_time() const;
    std::optional<std::string> get_connection_info() const;
    std::optional<std::string> get_url() const;
    ORU_MUST_CHECK zib::ZibResult<void> set_url(std::optional<std::string_view> url) const;
    std::optional<std::string> get_sigil_url() const;
    std::optional<std::string> get_http_url() const;
    uint32_t get_version() const;
    void set_version(uint32_t version) const;
    /* The state, or the number the C client gave when it names none. */
    Result<KilnState, uint32_t> get_state() const;
    void edit_enter() const;
    bool edit_leave() const;
    int64_t get_clock_diff() const;
    void set_clock_diff(int64_t seconds) const;
    bool get_enabled() const;
    void set_enabled(bool enabled) const;
    uint32_t set_login_required(bool required) const;
    /* Nothing for an absent or non-UTF-8 text; the parse result else. */
    std::optional<Result<ClientType, BadClientTypeStr>> get_client_type() const;
    std::optional<Result<ServerType, BadServerTypeStr>> get_server_type() const;
    std::optional<std::string> get_machine_name() const;
    std::optional<std::string> get_machine_unique_id() const;
    std::optional<std::string> get_server_unique_id() const;
    std::optional<std::string> get_client_unique_id() const;
    std::optional<std::string> get_server_peer_cert_path() const;
    std::optional<std::string> get_server_peer_key_path() const;
    bool is_machine_registered() const;
    void set_settings(oru_settings* settings) const;
    void set_server(OruServer* server) const;
    int start() const;
    int refresh() const;
    int wait(uint32_t timeoutMs, void* cancel) const;
    void release();
    bool register_kiln_client_on_state_change(void (*callback)(void*, uint32_t),
                                              void* context) const;
    void set_service_process(bool service) const;

private:
    Kiln(OruKiln* handle, bool owned) : handle_(handle), owned_(owned) {}
    OruKiln* handle_;
    bool owned_;
};

class KilnSession
{
public:
    static KilnSession from_handle(OruKilnSession* handle, bool owned);

    KilnSession(KilnSession&& other) noexcept;
    KilnSession& operator=(KilnSession&&) = delete;
    KilnSession(const KilnSession&) = delete;
    ~KilnSession();

    OruKilnSession* handle() const { return handle_; }

    uint32_t get_version() const;
    uint32_t get_zib_version() const;
    uint32_t get_peer_id() const;
    void set_peer_id(uint32_t peerId) const;
    /* Internal for an absent or non-UTF-8 text. */
    ORU_MUST_CHECK zib::ZibResult<std::string> get_uuid() const;
    /* Internal for a text holding a NUL. */
    ORU_MUST_CHECK zib::ZibResult<void> set_uuid(std::string_view uuid) const;
    ORU_MUST_CHECK zib::ZibResult<std::string> get_token() const;
    ORU_MUST_CHECK zib::ZibResult<void> set_token(std::string_view token) const;
    void set_transport(OruTransport* transport) const;
    /* Argument when the C client refuses or the text holds a NUL. */
    ORU_MUST_CHECK zib::ZibResult<void> insert_by_uuid(std::string_view uuid) const;
    /* A borrowed view; nothing when the session has no directory object. */
    std::optional<Kiln> get_kiln() const;
    std::optional<std::string> get_kiln_url() const;
    std::optional<std::string> get_source_id() const;

private:
    KilnSession(OruKilnSession* handle, bool owned) : handle_(handle), owned_(owned) {}
    OruKilnSession* handle_;
    bool owned_;
};

/* The access token as an "Http-Authorization" value when the directory
 * object has one that is UTF-8: "Bearer " and the token. */
std::optional<std::string> bearer_of(const Kiln& kiln);

} // namespace quor::kiln
