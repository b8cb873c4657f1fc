/*
 * The registry of viewer sessions (sharee_manager.h).
 */
#include "service/sharee_manager.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "session/shared.h"
#include "service/client_control/protocol.h"
#include "utils/utf8.h"

namespace quor::sharee_manager
{

namespace
{

struct Registry
{
    std::mutex lock;
    ShareeManager manager;
};

/* Made on first use and never destroyed: sessions may unregister from
 * threads that outlive static destruction. */
Registry& SHAREE_MANAGER()
{
    static Registry* registry = new Registry();
    return *registry;
}

std::string ValidText(const char* text)
{
    if (!text || !OruUtf8_IsValid(text, strlen(text)))
        return std::string();
    return std::string(text);
}

} // namespace

std::string SessionInfo::to_json() const
{
    nlohmann::ordered_json json;
    json["sessionId"] = session_id.to_string();
    json["connectUrl"] = connect_url;
    json["protocolState"] = protocol_state;
    json["startTime"] = start_time;
    return json.dump();
}

std::string to_json(const std::vector<SessionInfo>& sessions)
{
    std::string text = "[";
    for (size_t i = 0; i < sessions.size(); i++)
    {
        if (i > 0)
            text += ",";
        text += sessions[i].to_json();
    }
    return text + "]";
}

size_t UuidHash::operator()(const Uuid& uuid) const
{
    const Uuid::Bytes& bytes = uuid.as_bytes();
    uint64_t low = 0;
    uint64_t high = 0;
    memcpy(&low, bytes.data(), 8);
    memcpy(&high, bytes.data() + 8, 8);
    return std::hash<uint64_t>()(low ^ (high * 0x9E3779B97F4A7C15ull));
}

void ShareeManager::register_session(OruSharee* session)
{
    Uuid id = Uuid::new_v4();
    /* new_v4 gives the nil id only when the random source fails; the nil id
     * names no session, so it is never registered. */
    while (id != Uuid() && sessions_.count(id))
        id = Uuid::new_v4();
    const GUID guid = client_control::guid_from_uuid(id);
    OruSharee_SetSessionId(session, &guid);
    if (id != Uuid())
        sessions_[id] = session;
}

void ShareeManager::unregister(const Uuid& id)
{
    const auto found = sessions_.find(id);
    if (found == sessions_.end())
        return;
    const GUID nil{};
    OruSharee_SetSessionId(found->second, &nil);
    sessions_.erase(found);
}

bool ShareeManager::is_registered(const Uuid& id) const { return sessions_.count(id) > 0; }

std::vector<SessionInfo> ShareeManager::get_session_list() const
{
    std::vector<SessionInfo> list;
    list.reserve(sessions_.size());
    for (const auto& [id, session] : sessions_)
    {
        std::string state = ValidText(OruShared_GetStateName(OruSharee_GetState(session)));
        std::transform(state.begin(), state.end(), state.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        list.push_back(SessionInfo{id, ValidText(OruSharee_GetConnectUrl(session)),
                                   std::move(state),
                                   static_cast<int64_t>(OruSharee_GetStartTime(session))});
    }
    return list;
}

std::vector<SessionInfo> ShareeManager::get_session_list_static()
{
    Registry& registry = SHAREE_MANAGER();
    std::lock_guard<std::mutex> held(registry.lock);
    return registry.manager.get_session_list();
}

} // namespace quor::sharee_manager

using quor::sharee_manager::SHAREE_MANAGER;

void OruShareeManager_Register(OruSharee* session)
{
    if (!session)
        return;
    auto& registry = SHAREE_MANAGER();
    std::lock_guard<std::mutex> held(registry.lock);
    registry.manager.register_session(session);
}

void OruShareeManager_Unregister(const GUID* sessionId)
{
    if (!sessionId)
        return;
    const quor::Uuid id = quor::client_control::uuid_from_guid(*sessionId);
    auto& registry = SHAREE_MANAGER();
    std::lock_guard<std::mutex> held(registry.lock);
    registry.manager.unregister(id);
}

BOOL OruShareeManager_IsRegistered(const GUID* sessionId)
{
    if (!sessionId)
        return FALSE;
    const quor::Uuid id = quor::client_control::uuid_from_guid(*sessionId);
    auto& registry = SHAREE_MANAGER();
    std::lock_guard<std::mutex> held(registry.lock);
    return registry.manager.is_registered(id) ? TRUE : FALSE;
}

const OruShareeManagerOps* ShareeManager_GetOps(void)
{
    static const OruShareeManagerOps ops{OruShareeManager_Register, OruShareeManager_Unregister};
    return &ops;
}
