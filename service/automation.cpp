/*
 * The automation service (automation.h): the router, the request checks
 * and the service's run and stop.
 */
#include "service/automation.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include <httplib.h>
#include <re2/re2.h>

#include "core/app.h"
#include "core/version.h"
#include "service/client_control/client.h"
#include "service/client_control/protocol.h"
#include "service/logging.h"
#include "service/sharee_manager.h"
#include "utils/event.h"
#include "utils/file.h"
#include "utils/random.h"
#include "utils/string.h"
#include "utils/utf8.h"
#include "utils/uuid.h"

namespace quor::automation
{

namespace
{

using client_control::client::ClientControlClient;

constexpr char kHealthText[] = "Quor Oru is running!";
constexpr char kNotFoundText[] = "Not Found!";
constexpr char kClientPrefix[] = "/quor/oru/client";
constexpr char kTerminatePath[] = "/quor/oru/client/terminate";
constexpr size_t kPrefixLength = 16;
constexpr uint32_t kStopWaitMs = 5000;
constexpr size_t kTokenBytes = 32;

/* Word characters in the Unicode sense (letters, marks, decimal digits,
 * connector punctuation), the bar and the hyphen. */
const RE2& SessionsIdPattern()
{
    static const RE2 pattern(R"(^/quor/oru/sessions/([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}|-]+)$)");
    return pattern;
}

const RE2& InvitationsIdPattern()
{
    static const RE2 pattern(R"(^/quor/oru/invitations/([\p{L}\p{Nl}\p{M}\p{Nd}\p{Pc}|-]+)$)");
    return pattern;
}

std::optional<std::string> MatchId(const RE2& pattern, std::string_view path)
{
    std::string id;
    if (!RE2::FullMatch(re2::StringPiece(path.data(), path.size()), pattern, &id))
        return std::nullopt;
    return id;
}

/* The path of a request target: origin form up to "?" or "#"; the path of
 * an absolute form; "/" for an empty path or a target without one. */
std::string_view PathOf(std::string_view target)
{
    const size_t scheme = target.find("://");
    if (!target.starts_with('/') && scheme != std::string_view::npos)
    {
        target.remove_prefix(scheme + 3);
        const size_t slash = target.find_first_of("/?#");
        target = slash == std::string_view::npos || target[slash] != '/' ? std::string_view()
                                                                         : target.substr(slash);
    }
    else if (!target.starts_with('/'))
        target = std::string_view();
    target = target.substr(0, target.find_first_of("?#"));
    return target.empty() ? std::string_view("/") : target;
}

/* The query of a request target; nothing without "?". */
std::optional<std::string_view> QueryOf(std::string_view target)
{
    const size_t mark = target.find('?');
    if (mark == std::string_view::npos)
        return std::nullopt;
    target.remove_prefix(mark + 1);
    return target.substr(0, target.find('#'));
}

/* application/x-www-form-urlencoded: "+" is a blank, %XX a byte; a bad
 * escape stays as written. A value that does not decode to UTF-8 is
 * empty. */
std::string FormDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
    {
        if (text[i] == '+')
            out += ' ';
        else if (text[i] == '%' && i + 2 < text.size() &&
                 OruString_HexDigitValue(text[i + 1]) >= 0 &&
                 OruString_HexDigitValue(text[i + 2]) >= 0)
        {
            out += static_cast<char>(OruString_HexDigitValue(text[i + 1]) * 16 +
                                     OruString_HexDigitValue(text[i + 2]));
            i += 2;
        }
        else
            out += text[i];
    }
    return OruUtf8_IsValid(out.data(), out.size()) ? out : std::string();
}

/* The pairs of a form; a name given twice keeps its last value. */
std::map<std::string, std::string> ParseForm(std::string_view query)
{
    std::map<std::string, std::string> form;
    while (!query.empty())
    {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        form[FormDecode(name)] = FormDecode(value);
    }
    return form;
}

std::string FormValue(const std::map<std::string, std::string>& form, const char* name)
{
    const auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

/* A connected client for one call; Internal when it cannot be had. */
Result<std::unique_ptr<ClientControlClient>, Error> Connect(const std::string& url)
{
    auto client = ClientControlClient::create_with_url(url);
    if (!client || !client.value()->connect())
        return Err{Error::internal()};
    return std::move(client).value();
}

Result<std::string, Error> GetKiln(const std::string& url)
{
    auto client = Connect(url);
    if (!client)
        return Err{client.error()};
    auto info = client.value()->get_kiln_info();
    if (!info)
        return Err{Error::internal()};
    return info.value().to_json();
}

Result<std::string, Error> GetSession(const std::string& id)
{
    const Uuid wanted = Uuid::parse_any_form(id).value_or(Uuid());
    for (const sharee_manager::SessionInfo& info :
         sharee_manager::ShareeManager::get_session_list_static())
        if (info.session_id == wanted)
            return info.to_json();
    return Err{Error::not_found()};
}

Result<std::string, Error> StartSession(const std::string& url, std::string_view target)
{
    const std::map<std::string, std::string> form = ParseForm(QueryOf(target).value_or(""));
    auto client = Connect(url);
    if (!client)
        return Err{client.error()};
    auto id = client.value()->session_start(FormValue(form, "target"), FormValue(form, "username"),
                                            FormValue(form, "password"));
    if (!id)
        return Err{Error::internal()};
    return "\"" + id.value().to_string() + "\"";
}

/* Only a stop that the application carried out is a success: a session it
 * does not know answers 404, as GET does. */
Result<std::string, Error> StopSession(const std::string& url, const std::string& id)
{
    auto client = Connect(url);
    if (!client)
        return Err{client.error()};
    auto status = client.value()->session_stop(Uuid::parse_any_form(id).value_or(Uuid()));
    if (!status)
        return Err{Error::internal()};
    if (status.value() != 1)
        return Err{Error::not_found()};
    return std::string();
}

Result<std::string, Error> Terminate(const std::string& url, std::string_view path)
{
    if (path != kTerminatePath)
        return Err{Error::not_implemented(std::string(path))};
    auto client = Connect(url);
    if (!client)
        return Err{client.error()};
    auto status = client.value()->client_terminate();
    if (!status || status.value() != 1)
        return Err{Error::internal()};
    return std::string();
}

Result<std::string, Error> NotImplemented(std::string_view text)
{
    return Err{Error::not_implemented(std::string(text))};
}

std::optional<Result<std::string, Error>> RouteGet(std::string_view path, const std::string& url)
{
    if (path == "/quor/oru/health")
        return std::string(kHealthText);
    if (path == "/quor/oru/kiln")
        return GetKiln(url);
    if (path == "/quor/oru/version")
    {
        const char* version = OruVersion_GetString();
        const bool valid = version && OruUtf8_IsValid(version, strlen(version));
        return valid ? std::string(version) : std::string();
    }
    if (path.size() >= kPrefixLength)
    {
        if (path.starts_with(kClientPrefix) || path == "/quor/oru/server" ||
            path == "/quor/oru/config")
            return NotImplemented(path);
        if (path == "/quor/oru/sessions")
            return sharee_manager::to_json(
                sharee_manager::ShareeManager::get_session_list_static());
    }
    if (const auto id = MatchId(SessionsIdPattern(), path))
        return GetSession(*id);
    if (path == "/quor/oru/invitations")
        return NotImplemented(path);
    if (const auto id = MatchId(InvitationsIdPattern(), path))
        return NotImplemented(*id);
    return std::nullopt;
}

std::optional<Result<std::string, Error>> RoutePost(std::string_view path, std::string_view target,
                                                    const std::string& url)
{
    if (path.size() >= kPrefixLength)
    {
        if (path.starts_with(kClientPrefix))
            return Terminate(url, path);
        if (path == "/quor/oru/sessions")
            return StartSession(url, target);
    }
    if (const auto id = MatchId(SessionsIdPattern(), path))
        return NotImplemented(*id);
    if (path == "/quor/oru/invitations")
        return NotImplemented(path);
    return std::nullopt;
}

std::optional<Result<std::string, Error>> RouteDelete(std::string_view path, const std::string& url)
{
    if (path == "/quor/oru/sessions")
        return NotImplemented(path);
    if (const auto id = MatchId(SessionsIdPattern(), path))
        return StopSession(url, *id);
    if (path == "/quor/oru/invitations")
        return NotImplemented(path);
    if (const auto id = MatchId(InvitationsIdPattern(), path))
        return NotImplemented(*id);
    return std::nullopt;
}

/* Compares without stopping at the first difference, so the time taken
 * does not tell how much of a guess was right. */
bool SameSecret(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool HostAllowed(const std::string& host, int port)
{
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() <= suffix.size() || !host.ends_with(suffix))
        return false;
    const std::string name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || strcasecmp(name.c_str(), "localhost") == 0;
}

std::string NewToken()
{
    uint8_t bytes[kTokenBytes];
    char hex[2 * kTokenBytes + 1];
    std::string token;
    if (OruRandom_Bytes(bytes, sizeof(bytes)) && OruString_BinToHex(bytes, hex, sizeof(bytes), 0))
        token = hex;
    memset(bytes, 0, sizeof(bytes));
    memset(hex, 0, sizeof(hex));
    return token;
}

std::string DataFolder()
{
    OruApp* app = OruApp_Get();
    std::string folder;
    if (app && OruApp_GetDataPath(app))
        folder = OruApp_GetDataPath(app);
    OruApp_Release();
    return folder;
}

} // namespace

int Error::status() const
{
    switch (kind_)
    {
    case Kind::NotFound:
        return 404;
    case Kind::NotImplemented:
        return 501;
    case Kind::Internal:
    case Kind::Server:
        break;
    }
    return 500;
}

std::string Error::debug_string() const
{
    switch (kind_)
    {
    case Kind::Internal:
        return "Internal";
    case Kind::NotFound:
        return "NotFound";
    case Kind::NotImplemented:
        return "NotImplemented(\"" + text_ + "\")";
    case Kind::Server:
        return "Server(\"" + text_ + "\")";
    }
    return "Internal";
}

Reply route(std::string_view method, std::string_view target, const std::string& client_control_url)
{
    const std::string_view path = PathOf(target);
    std::optional<Result<std::string, Error>> result;
    if (method == "GET")
        result = RouteGet(path, client_control_url);
    else if (method == "POST")
        result = RoutePost(path, target, client_control_url);
    else if (method == "DELETE")
        result = RouteDelete(path, client_control_url);
    if (!result)
    {
        QUOR_INFO(kLogTarget, "request has no matching route: %.*s", static_cast<int>(path.size()),
                  path.data());
        return Reply{404, kNotFoundText};
    }
    if (!*result)
        return Reply{result->error().status(), std::string()};
    return Reply{200, std::move(*result).value()};
}

std::unique_ptr<Automation> Automation::create(Options options)
{
    HANDLE stop = oru_event_create(TRUE, FALSE);
    HANDLE finished = oru_event_create(TRUE, FALSE);
    if (!stop || !finished)
    {
        if (stop)
            oru_event_close(stop);
        if (finished)
            oru_event_close(finished);
        return nullptr;
    }
    if (options.client_control_url.empty())
        options.client_control_url = client_control::get_url();
    return std::unique_ptr<Automation>(new Automation(stop, finished, std::move(options)));
}

Automation::Automation(HANDLE stop, HANDLE finished, Options options)
    : stopEvent_(stop), finishedEvent_(finished), options_(std::move(options))
{
}

Automation::~Automation()
{
    oru_event_close(stopEvent_);
    oru_event_close(finishedEvent_);
}

std::string Automation::token_path() const
{
    return tokenWritten_.load() ? tokenPath_ : std::string();
}

Result<void, Error> Automation::run()
{
    started_.store(true);
    httplib::Server server;
    /* Bodies are refused by the library (413) before they are read. */
    server.set_payload_max_length(0);
    server.set_keep_alive_timeout(1);
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response)
        {
            const std::string_view path = PathOf(request.target);
            QUOR_DEBUG(kLogTarget, "%s %.*s", request.method.c_str(), static_cast<int>(path.size()),
                       path.data());
            if (request.get_header_value<uint64_t>("Content-Length") > 0 ||
                request.has_header("Transfer-Encoding"))
                return httplib::Server::HandlerResponse::Unhandled;
            if (request.has_header("Origin") ||
                !HostAllowed(request.get_header_value("Host"), port_.load()))
            {
                response.status = 403;
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!SameSecret(request.get_header_value("Authorization"), "Bearer " + token_))
            {
                response.status = 401;
                response.set_header("WWW-Authenticate", "Bearer");
                return httplib::Server::HandlerResponse::Handled;
            }
            Reply reply = route(request.method, request.target, options_.client_control_url);
            response.status = reply.status;
            response.body = std::move(reply.body);
            return httplib::Server::HandlerResponse::Handled;
        });

    const int port = options_.port == 0
                         ? server.bind_to_any_port("127.0.0.1")
                         : (server.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
    if (port <= 0)
    {
        const int error = errno;
        /* A run that never served is finished: stop returns at once. */
        oru_event_set(finishedEvent_);
        return Err{Error::server("bind to 127.0.0.1:" + std::to_string(options_.port) +
                                 " failed: " + strerror(error))};
    }

    token_ = NewToken();
    const std::string folder = options_.token_folder.empty() ? DataFolder() : options_.token_folder;
    tokenPath_ = folder + "/" + kTokenFileName;
    if (token_.empty() || folder.empty() ||
        !OruFile_SaveEx(tokenPath_.c_str(), token_.data(), token_.size(), ORU_FILE_PRIVATE))
    {
        QUOR_ERROR(kLogTarget, "the automation token could not be written");
        oru_event_set(finishedEvent_);
        return Err{Error::internal()};
    }
    tokenWritten_.store(true);
    port_.store(port);
    QUOR_INFO(kLogTarget, "automation service listening on 127.0.0.1:%d", port);

    std::atomic<bool> ended{false};
    std::string failure;
    std::thread listener(
        [&]
        {
            try
            {
                if (!server.listen_after_bind())
                    QUOR_ERROR(kLogTarget, "the HTTP server stopped with an error");
            }
            catch (const std::exception& e)
            {
                failure = e.what();
            }
            ended.store(true);
        });
    /* The library ignores a stop that comes before its loop has begun, so
     * the loop is waited for first. */
    while (!server.is_running() && !ended.load())
        std::this_thread::yield();
    (void)oru_wait_single(stopEvent_, ORU_WAIT_INFINITE);
    server.stop();
    listener.join();
    port_.store(0);
    tokenWritten_.store(false);
    (void)remove(tokenPath_.c_str());
    if (!failure.empty())
    {
        QUOR_ERROR(kLogTarget, "failed to join thread (%s)", failure.c_str());
        return Err{Error::internal()};
    }
    oru_event_set(finishedEvent_);
    return Ok;
}

Result<void, Error> Automation::stop()
{
    if (!started_.load())
        return Ok;
    oru_event_set(stopEvent_);
    const uint32_t waited = oru_wait_single(finishedEvent_, kStopWaitMs);
    if (waited != 0)
    {
        QUOR_ERROR(kLogTarget, "failed to wait on thread (%u)", waited);
        return Err{Error::internal()};
    }
    return Ok;
}

} // namespace quor::automation

using quor::automation::Automation;

void* Automation_New(void) { return Automation::create().release(); }

int Automation_Run(void* service)
{
    if (!service)
        return -1;
    quor::Result<void, quor::automation::Error> ran = static_cast<Automation*>(service)->run();
    if (!ran)
    {
        QUOR_ERROR(quor::automation::kFfiLogTarget, "%s", ran.error().debug_string().c_str());
        return -1;
    }
    return 1;
}

int Automation_Stop(void* service)
{
    if (!service)
        return -1;
    return static_cast<Automation*>(service)->stop() ? 1 : -1;
}

void Automation_Free(void* service) { delete static_cast<Automation*>(service); }

const OruAutomationOps* Automation_GetOps(void)
{
    static const OruAutomationOps ops{Automation_New, Automation_Run, Automation_Stop,
                                      Automation_Free};
    return &ops;
}
