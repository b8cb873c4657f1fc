/*
 * The automation service: a small local HTTP server through which scripts
 * of the same user ask whether the application runs, read its version and
 * directory state, list, start and stop its viewer sessions and make it
 * quit. It answers from the sharee manager (service/sharee_manager.h) and
 * over client control (service/client_control/client.h), one client per
 * request.
 *
 * Routes (method, path; the query is not part of the path):
 *   GET  /quor/oru/health          200 "Quor Oru is running!"
 *   GET  /quor/oru/version         200 the version text
 *   GET  /quor/oru/kiln            200 {"kilnId","kilnUrl","kilnState"}
 *   GET  /quor/oru/sessions        200 [SessionInfo, …]
 *   GET  /quor/oru/sessions/ID     200 SessionInfo, 404 when unknown
 *   POST /quor/oru/sessions?target=&username=&password=
 *                                  200 "the new id", 500 when nothing started
 *   DELETE /quor/oru/sessions/ID   200, 404 when the application stopped nothing
 *   POST /quor/oru/client/terminate 200, 500 when refused
 *   /quor/oru/client…, /server, /config, /invitations and their ids: 501
 *   anything else: 404 "Not Found!"
 *
 * Who may ask: only a caller on 127.0.0.1 that presents the bearer token
 * written (owner-only, atomically) to "automation.token" in the data folder
 * when the service starts; without it 401. A Host header other than
 * 127.0.0.1 or localhost at the bound port, or any Origin header, is
 * refused with 403 (pages of a browser cannot reach it). Requests carry no
 * body. The debug line of every request names its method and path, never
 * the query (it holds the password).
 *
 * Threads: run blocks its caller until stop; the HTTP library's listener
 * runs on a thread that run starts and joins (it blocks inside the
 * library's accept loop, so it cannot run the common worker loop), and its
 * worker pool runs the handlers, several requests at once. stop may be
 * called from any thread; it only touches the two events and the started
 * flag.
 */
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <winpr/wtypes.h>

#include "core/automation.h"
#include "utils/attributes.h"
#include "utils/result.h"

namespace quor::automation
{

inline constexpr char kLogTarget[] = "quor::automation";
inline constexpr char kFfiLogTarget[] = "quor::automation::ffi";

/* The name of the token file in the data folder. */
inline constexpr char kTokenFileName[] = "automation.token";

class Error
{
public:
    enum class Kind
    {
        Internal,       /* 500 */
        NotFound,       /* 404 */
        NotImplemented, /* 501; carries the path or id */
        Server,         /* 500; carries the HTTP server's error text */
    };

    static Error internal() { return Error(Kind::Internal, {}); }
    static Error not_found() { return Error(Kind::NotFound, {}); }
    static Error not_implemented(std::string text) { return Error(Kind::NotImplemented, text); }
    static Error server(std::string text) { return Error(Kind::Server, text); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    int status() const;
    /* "Internal", "NotFound", "NotImplemented(\"…\")", "Server(\"…\")". */
    std::string debug_string() const;

private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

/* Where a service listens and whom it asks. */
struct Options
{
    int port = 4490;                /* 0: any free port */
    std::string client_control_url; /* empty: client_control::get_url() */
    std::string token_folder;       /* empty: the application's data folder */
};

/* One answer of the router. */
struct Reply
{
    int status;
    std::string body;
};

/* The router: the answer to method and request target (path and query),
 * asking client control at client_control_url. Every request that reaches
 * it has passed the Host, Origin and token checks. */
Reply route(std::string_view method, std::string_view target,
            const std::string& client_control_url);

class Automation
{
public:
    /* Both events made, started flag clear; nullptr when an event cannot be
     * made. */
    static std::unique_ptr<Automation> create(Options options = {});
    Automation(const Automation&) = delete;
    Automation& operator=(const Automation&) = delete;
    /* Closes the events; does not stop the service (stop first). */
    ~Automation();

    /* Serves until stop: binds 127.0.0.1 at the port, writes the token,
     * serves, and on stop lets the requests in progress finish. Server when
     * the port cannot be bound; Internal when the token cannot be written or
     * the listener failed. Every way out except a failed listener sets the
     * finished event. */
    Result<void, Error> run();

    /* 1 at once when run never started; else sets the stop event and waits
     * up to 5000 ms for the finished event: Internal when it did not come. */
    Result<void, Error> stop();

    /* The bound port once run listens, else 0. */
    int port() const { return port_.load(); }
    /* The token file's path once run has written it, else "". */
    std::string token_path() const;

private:
    Automation(HANDLE stop, HANDLE finished, Options options);
    HANDLE stopEvent_;
    HANDLE finishedEvent_;
    std::atomic<bool> started_{false};
    std::atomic<int> port_{0};
    Options options_;
    std::string token_;
    std::string tokenPath_;
    mutable std::atomic<bool> tokenWritten_{false};
};

} // namespace quor::automation

extern "C"
{
    /* A new service on 127.0.0.1:4490; NULL when an event cannot be made. */
    ORU_MUST_CHECK void* Automation_New(void);
    /* Serves until stopped: 1 when it ended normally, -1 after logging the
     * error. */
    ORU_MUST_CHECK int Automation_Run(void* service);
    /* 1 once stopped (or never started), -1 when it did not finish within
     * 5000 ms or for NULL. */
    ORU_MUST_CHECK int Automation_Stop(void* service);
    /* Closes the events and frees the service; NULL does nothing. */
    void Automation_Free(void* service);

    /* The holder's table (core/automation.h) over the four functions. */
    const OruAutomationOps* Automation_GetOps(void);
}
