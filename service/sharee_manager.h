/*
 * The registry of the viewer sessions alive in this process: each session
 * gets a fresh random id when it is made and loses it when it is freed; the
 * automation service lists them and the client-control handler of the
 * application asks whether a new session is registered. The session engine
 * calls Register and Unregister through the table that
 * ShareeManager_GetOps gives (OruSharee_SetManagerOps, session/sharee.h),
 * which the application installs at start.
 *
 * Threads: any. Every operation holds the one lock of the process-wide
 * registry for its whole duration, also while it reads the sessions, so a
 * session (which unregisters first when it is freed) is never read after
 * its destruction began.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/sharee.h"
#include "utils/uuid.h"

namespace quor::sharee_manager
{

/* One entry of the session list. */
struct SessionInfo
{
    Uuid session_id;
    std::string connect_url;    /* "" when not valid UTF-8 */
    std::string protocol_state; /* lower case: "active", … "final", "unknown" */
    int64_t start_time;         /* Unix seconds */

    /* {"sessionId":"…","connectUrl":"…","protocolState":"…","startTime":N},
     * compact, in this order. */
    std::string to_json() const;
    bool operator==(const SessionInfo&) const = default;
};

/* "[" the objects separated by "," "]"; "[]" for none. */
std::string to_json(const std::vector<SessionInfo>& sessions);

struct UuidHash
{
    size_t operator()(const Uuid& uuid) const;
};

/* Id -> borrowed viewer session; never frees a session. Not locked itself:
 * SHAREE_MANAGER's operations lock it. */
class ShareeManager
{
public:
    /* Draws a new version-4 id, stores it in the session and registers it. */
    void register_session(OruSharee* session);
    /* Removes the id; the session it named gets the nil id. An unknown id
     * changes nothing. */
    void unregister(const Uuid& id);
    bool is_registered(const Uuid& id) const;
    /* One entry per session, in no defined order. */
    std::vector<SessionInfo> get_session_list() const;

    /* The process-wide registry's list, taken under its lock. */
    static std::vector<SessionInfo> get_session_list_static();

private:
    std::unordered_map<Uuid, OruSharee*, UuidHash> sessions_;
};

} // namespace quor::sharee_manager

extern "C"
{
    /* Registers the session in the process-wide registry with a new id. */
    void OruShareeManager_Register(OruSharee* session);
    /* Forgets the id (16-byte GUID layout); NULL or unknown ids are ignored. */
    void OruShareeManager_Unregister(const GUID* sessionId);
    /* TRUE while the id names a registered session; FALSE for NULL. */
    BOOL OruShareeManager_IsRegistered(const GUID* sessionId);

    /* The session engine's table over the three functions above. */
    const OruShareeManagerOps* ShareeManager_GetOps(void);
}
