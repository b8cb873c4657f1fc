/*
 * The views of the directory client's objects and the shared pieces of the
 * module's C entries.
 */
#include "service/kiln/kiln_view.h"

#include <cstring>
#include <utility>

#include "directory/kiln.h"
#include "directory/kiln_session.h"
#include "service/logging.h"
#include "utils/callback.h"
#include "utils/utf8.h"

namespace quor::kiln
{

std::optional<std::string> text_of(const char* value)
{
    if (!value)
        return std::nullopt;
    const size_t length = strlen(value);
    if (!OruUtf8_IsValid(value, length))
        return std::nullopt;
    return std::string(value, length);
}

std::optional<std::string> argument_text(const char* value, const char* name)
{
    auto text = text_of(value);
    if (!text)
        QUOR_ERROR(kLogTarget, "%s isn't a valid utf8 string", name);
    return text;
}

std::optional<IdentityHelper> peer_identity(const std::optional<std::string>& peerId,
                                            const char* keyFile, const char* certFile,
                                            const char* what)
{
    auto key = argument_text(keyFile, "private_key_filepath");
    if (!key)
        return std::nullopt;
    auto cert = argument_text(certFile, "cert_filepath");
    if (!cert)
        return std::nullopt;
    if (!peerId || peerId->empty())
    {
        QUOR_ERROR(kLogTarget, "%s: the peer has no id", what);
        return std::nullopt;
    }
    auto identity = IdentityHelper::new_identity(*peerId, *cert, *key);
    if (!identity)
    {
        QUOR_ERROR(kLogTarget,
                   "%s: error with IdentityHelper::new(peer_id, cert_filepath, "
                   "private_key_filepath): %s",
                   what, identity.error().c_str());
        return std::nullopt;
    }
    return std::move(identity).value();
}

Result<void, std::string> write_cert_pem_to_pointer(std::string_view text, char* buffer,
                                                    size_t size)
{
    if (text.find('\0') != std::string_view::npos)
        return Err(std::string("couldn't convert the text to a C string: it holds a NUL byte"));
    if (!buffer || text.size() + 1 > size)
        return Err(std::string("C-provided array isn't big enough to store certificate"));
    memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return Ok;
}

zib::ZibResult<curl_helper::CurlHelper> new_request(std::string_view url, uint32_t timeoutMs,
                                                    http::Method method, bool signedOrToken)
{
    auto request = curl_helper::CurlHelper::new_with_url(url);
    if (!request)
        return Err(zib::Error(zib::ErrorKind::Argument));
    if (!request->set_timeout(std::chrono::milliseconds(timeoutMs)))
        return Err(zib::Error(zib::ErrorKind::Argument));
    if (signedOrToken && !request->disable_redirects())
        return Err(zib::Error(zib::ErrorKind::Internal));
    request->set_method(method);
    return std::move(*request);
}

zib::ZibResult<uint32_t> require_200(const curl_helper::CurlHelper& request)
{
    const auto status = request.get_status_code();
    if (!status)
        return Err(zib::Error(zib::ErrorKind::Payload));
    if (*status != 200)
        return Err(zib::Error::response(static_cast<uint16_t>(*status)));
    return *status;
}

std::optional<std::string> bearer_of(const Kiln& kiln)
{
    auto token = kiln.get_access_token();
    if (!token)
        return std::nullopt;
    return "Bearer " + *token;
}

/* ---- Kiln ---- */

std::optional<Kiln> Kiln::from_handle(OruKiln* handle, bool owned)
{
    if (!handle)
        return std::nullopt;
    return Kiln(handle, owned);
}

zib::ZibResult<std::optional<Kiln>> Kiln::get(std::optional<std::string_view> url)
{
    std::string text;
    if (url)
    {
        if (url->find('\0') != std::string_view::npos)
            return Err(zib::Error(zib::ErrorKind::Argument));
        text = std::string(*url);
    }
    OruKiln* handle = OruKiln_Get(url ? text.c_str() : nullptr);
    if (!handle)
        return std::optional<Kiln>();
    return std::optional<Kiln>(Kiln(handle, true));
}

Kiln::Kiln(Kiln&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), owned_(other.owned_)
{
}

Kiln::~Kiln() { release(); }

void Kiln::release()
{
    if (handle_ && owned_)
        OruKiln_Release(handle_);
    handle_ = nullptr;
}

uint32_t Kiln::get_crake_peer_id() const { return OruKiln_GetCrakePeerId(handle_); }
std::optional<std::string> Kiln::get_id() const { return text_of(OruKiln_GetId(handle_)); }
void Kiln::set_id(const std::string& id) const { OruKiln_SetId(handle_, id.c_str()); }
std::optional<std::string> Kiln::get_pop_token() const
{
    return text_of(OruKiln_GetPopToken(handle_));
}
void Kiln::set_pop_token(const std::string& token) const
{
    OruKiln_SetPopToken(handle_, token.c_str());
}
std::optional<std::string> Kiln::get_access_token() const
{
    char* token = OruKiln_GetAccessToken(handle_);
    auto text = text_of(token);
    if (token)
    {
        /* A secret: wiped before its memory goes back. */
        memset(token, 0, strlen(token));
        free(token);
    }
    return text;
}
std::optional<std::string> Kiln::get_local_id() const
{
    auto id = text_of(OruKiln_GetLocalId(handle_));
    if (id && id->empty())
        return std::nullopt;
    return id;
}
uint64_t Kiln::get_connection_time() const { return OruKiln_GetConnectionTime(handle_); }
std::optional<std::string> Kiln::get_connection_info() const
{
    return text_of(OruKiln_GetConnectionInfo(handle_));
}
std::optional<std::string> Kiln::get_url() const { return text_of(OruKiln_GetUrl(handle_)); }
zib::ZibResult<void> Kiln::set_url(std::optional<std::string_view> url) const
{
    if (!url)
    {
        OruKiln_SetUrl(handle_, nullptr);
        return Ok;
    }
    if (url->find('\0') != std::string_view::npos)
        return Err(zib::Error(zib::ErrorKind::Argument));
    OruKiln_SetUrl(handle_, std::string(*url).c_str());
    return Ok;
}
std::optional<std::string> Kiln::get_sigil_url() const
{
    return text_of(OruKiln_GetSigilUrl(handle_));
}
std::optional<std::string> Kiln::get_http_url() const
{
    return text_of(OruKiln_GetHttpUrl(handle_));
}
uint32_t Kiln::get_version() const { return OruKiln_GetVersion(handle_); }
void Kiln::set_version(uint32_t version) const { OruKiln_SetVersion(handle_, version); }
Result<KilnState, uint32_t> Kiln::get_state() const
{
    return kiln_state_from_number(OruKiln_GetState(handle_));
}
void Kiln::edit_enter() const { OruKiln_EditEnter(handle_); }
bool Kiln::edit_leave() const { return OruKiln_EditLeave(handle_) != FALSE; }
int64_t Kiln::get_clock_diff() const { return OruKiln_GetClockDiff(handle_); }
void Kiln::set_clock_diff(int64_t seconds) const { OruKiln_SetClockDiff(handle_, seconds); }
bool Kiln::get_enabled() const { return OruKiln_GetEnabled(handle_) != FALSE; }
void Kiln::set_enabled(bool enabled) const { OruKiln_SetEnabled(handle_, enabled ? TRUE : FALSE); }
uint32_t Kiln::set_login_required(bool required) const
{
    return OruKiln_SetLoginRequired(handle_, required ? TRUE : FALSE);
}
std::optional<Result<ClientType, BadClientTypeStr>> Kiln::get_client_type() const
{
    auto text = text_of(OruKiln_GetClientType(handle_));
    if (!text)
        return std::nullopt;
    return parse_client_type(*text);
}
std::optional<Result<ServerType, BadServerTypeStr>> Kiln::get_server_type() const
{
    auto text = text_of(OruKiln_GetServerType(handle_));
    if (!text)
        return std::nullopt;
    return parse_server_type(*text);
}
std::optional<std::string> Kiln::get_machine_name() const
{
    return text_of(OruKiln_GetMachineName(handle_));
}
std::optional<std::string> Kiln::get_machine_unique_id() const
{
    return text_of(OruKiln_GetMachineUniqueId(handle_));
}
std::optional<std::string> Kiln::get_server_unique_id() const
{
    return text_of(OruKiln_GetServerUniqueId(handle_));
}
std::optional<std::string> Kiln::get_client_unique_id() const
{
    return text_of(OruKiln_GetClientUniqueId(handle_));
}
std::optional<std::string> Kiln::get_server_peer_cert_path() const
{
    return text_of(OruKiln_GetServerPeerCertPath(handle_));
}
std::optional<std::string> Kiln::get_server_peer_key_path() const
{
    return text_of(OruKiln_GetServerPeerKeyPath(handle_));
}
bool Kiln::is_machine_registered() const { return OruKiln_IsMachineRegistered(handle_) != FALSE; }
void Kiln::set_settings(oru_settings* settings) const { OruKiln_SetSettings(handle_, settings); }
void Kiln::set_server(OruServer* server) const { OruKiln_SetServer(handle_, server); }
int Kiln::start() const { return OruKiln_Start(handle_); }
int Kiln::refresh() const { return OruKiln_Refresh(handle_); }
int Kiln::wait(uint32_t timeoutMs, void* cancel) const
{
    return OruKiln_Wait(handle_, timeoutMs, cancel);
}
bool Kiln::register_kiln_client_on_state_change(void (*callback)(void*, uint32_t),
                                                void* context) const
{
    return OruKiln_RegisterCallback(handle_, "KilnClientOnStateChange", OruCallback_Proc(callback),
                                    context) != FALSE;
}
void Kiln::set_service_process(bool service) const
{
    OruKiln_SetServiceProcess(handle_, service ? TRUE : FALSE);
}

/* ---- KilnSession ---- */

KilnSession KilnSession::from_handle(OruKilnSession* handle, bool owned)
{
    return KilnSession(handle, owned);
}

KilnSession::KilnSession(KilnSession&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), owned_(other.owned_)
{
}

KilnSession::~KilnSession()
{
    if (handle_ && owned_)
        OruKilnSession_Release(handle_);
}

uint32_t KilnSession::get_version() const { return OruKilnSession_GetVersion(handle_); }
uint32_t KilnSession::get_zib_version() const { return OruKilnSession_GetZibVersion(handle_); }
uint32_t KilnSession::get_peer_id() const { return OruKilnSession_GetPeerId(handle_); }
void KilnSession::set_peer_id(uint32_t peerId) const { OruKilnSession_SetPeerId(handle_, peerId); }

zib::ZibResult<std::string> KilnSession::get_uuid() const
{
    auto text = text_of(OruKilnSession_GetUuid(handle_));
    if (!text)
        return Err(zib::Error(zib::ErrorKind::Internal));
    return std::move(*text);
}

zib::ZibResult<void> KilnSession::set_uuid(std::string_view uuid) const
{
    if (uuid.find('\0') != std::string_view::npos)
        return Err(zib::Error(zib::ErrorKind::Internal));
    OruKilnSession_SetUuid(handle_, std::string(uuid).c_str());
    return Ok;
}

zib::ZibResult<std::string> KilnSession::get_token() const
{
    auto text = text_of(OruKilnSession_GetToken(handle_));
    if (!text)
        return Err(zib::Error(zib::ErrorKind::Internal));
    return std::move(*text);
}

zib::ZibResult<void> KilnSession::set_token(std::string_view token) const
{
    if (token.find('\0') != std::string_view::npos)
        return Err(zib::Error(zib::ErrorKind::Internal));
    OruKilnSession_SetToken(handle_, std::string(token).c_str());
    return Ok;
}

void KilnSession::set_transport(OruTransport* transport) const
{
    OruKilnSession_SetTransport(handle_, transport);
}

zib::ZibResult<void> KilnSession::insert_by_uuid(std::string_view uuid) const
{
    if (uuid.find('\0') != std::string_view::npos ||
        !OruKilnSession_InsertByUuid(handle_, std::string(uuid).c_str()))
        return Err(zib::Error(zib::ErrorKind::Argument));
    return Ok;
}

std::optional<Kiln> KilnSession::get_kiln() const
{
    return Kiln::from_handle(OruKilnSession_GetKiln(handle_), false);
}

std::optional<std::string> KilnSession::get_kiln_url() const
{
    return text_of(OruKilnSession_GetKilnUrl(handle_));
}

std::optional<std::string> KilnSession::get_source_id() const
{
    return text_of(OruKilnSession_GetSourceId(handle_));
}

} // namespace quor::kiln
