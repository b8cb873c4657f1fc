/*
 * Test helpers of client control, shared by the service layer's tests: a
 * recording client-control proxy whose slots act like the application's
 * (the session start makes a real viewer session), and a logger that keeps
 * every line. Tests only.
 */
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/client_control.h"
#include "session/sharee.h"
#include "core/settings.h"
#include "service/logging.h"
#include "service/sharee_manager.h"

namespace quor::client_control::test
{

/* Keeps every log line as "target: text". Installed once per process. */
class RecordingLog final : public logging::Log
{
public:
    static RecordingLog& install()
    {
        static RecordingLog* log = []
        {
            auto* made = new RecordingLog();
            (void)logging::set_logger(made);
            logging::set_max_level(logging::LevelFilter::Trace);
            return made;
        }();
        return *log;
    }
    bool enabled(const logging::Metadata&) const override { return true; }
    void log(const logging::Record& record) const override
    {
        std::lock_guard<std::mutex> held(lock_);
        lines_.push_back(std::string(record.metadata.target) + ": " + std::string(record.message));
    }
    void flush() const override {}
    bool contains(const std::string& text) const
    {
        std::lock_guard<std::mutex> held(lock_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> held(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    mutable std::vector<std::string> lines_;
};

/* What the slots saw and what they answer. */
struct Recorder
{
    std::mutex lock;
    std::vector<std::string> calls;
    /* GetKilnInfo: fill the record when set (state, id, url; the texts
     * under the lock). */
    std::atomic<bool> haveKiln{false};
    std::atomic<uint32_t> kilnState{0};
    std::string kilnId;
    std::string kilnUrl;
    std::atomic<int> terminateResult{1};
    ORU_CLIENT_CONTROL_SESSION_START_REQ lastStart{};
    GUID lastStop{};
    std::vector<OruSharee*> sessions;

    void record(const char* call)
    {
        std::lock_guard<std::mutex> held(lock);
        calls.emplace_back(call);
    }
    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> held(lock);
        return calls;
    }
};

inline Recorder& RecorderOf(OruClientControlProxy* proxy)
{
    return *static_cast<Recorder*>(proxy->context);
}

/* A proxy whose slots record into recorder; every slot filled. Sessions
 * started through it are freed by FreeSessions. */
inline OruClientControlProxy* NewRecordingProxy(Recorder* recorder)
{
    OruClientControlProxy* proxy = OruClientControlProxy_New(recorder);
    if (!proxy)
        return nullptr;
    proxy->GetKilnInfo = [](OruClientControlProxy* p, ORU_CLIENT_CONTROL_KILN_INFO* info)
    {
        Recorder& r = RecorderOf(p);
        r.record("GetKilnInfo");
        std::lock_guard<std::mutex> held(r.lock);
        if (r.haveKiln)
            OruClientControlKilnInfo_Set(info, r.kilnState, r.kilnId.c_str(), r.kilnUrl.c_str());
    };
    proxy->ClientTerminate = [](OruClientControlProxy* p)
    {
        RecorderOf(p).record("ClientTerminate");
        return RecorderOf(p).terminateResult.load();
    };
    /* Like the application: nothing for an empty target; otherwise a viewer
     * session is made and reported when the registry knows it. */
    proxy->SessionStart = [](OruClientControlProxy* p,
                             const ORU_CLIENT_CONTROL_SESSION_START_REQ* request,
                             ORU_CLIENT_CONTROL_SESSION_START_RSP* reply)
    {
        Recorder& r = RecorderOf(p);
        r.record("SessionStart");
        {
            std::lock_guard<std::mutex> held(r.lock);
            r.lastStart = *request;
        }
        if (request->target.length == 0)
            return;
        OruSharee* session = OruSharee_New(OruSettings_New(0, nullptr));
        if (!session)
            return;
        GUID id{};
        OruSharee_GetSessionId(session, &id);
        {
            std::lock_guard<std::mutex> held(r.lock);
            r.sessions.push_back(session);
        }
        if (OruShareeManager_IsRegistered(&id))
        {
            reply->status = 1;
            reply->sessionId = id;
        }
    };
    /* -1 for a session it does not know. */
    proxy->SessionStop =
        [](OruClientControlProxy* p, const ORU_CLIENT_CONTROL_SESSION_STOP_REQ* request)
    {
        Recorder& r = RecorderOf(p);
        r.record("SessionStop");
        std::lock_guard<std::mutex> held(r.lock);
        r.lastStop = request->sessionId;
        return OruShareeManager_IsRegistered(&request->sessionId) ? 1 : -1;
    };
    proxy->SharerSuspend = [](OruClientControlProxy* p) { RecorderOf(p).record("SharerSuspend"); };
    proxy->SharerResume = [](OruClientControlProxy* p) { RecorderOf(p).record("SharerResume"); };
    proxy->SharerDisconnect = [](OruClientControlProxy* p)
    { RecorderOf(p).record("SharerDisconnect"); };
    return proxy;
}

inline void FreeSessions(Recorder& recorder)
{
    std::vector<OruSharee*> sessions;
    {
        std::lock_guard<std::mutex> held(recorder.lock);
        sessions.swap(recorder.sessions);
    }
    for (OruSharee* session : sessions)
        OruSharee_Free(session);
}

/* A unique in-process endpoint per test. */
inline std::string UniqueUrl(const char* name)
{
    static std::atomic<int> counter{0};
    return "inproc://quor_client_control_test_" + std::string(name) + "_" +
           std::to_string(counter++);
}

} // namespace quor::client_control::test
