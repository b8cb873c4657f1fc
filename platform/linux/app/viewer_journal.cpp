#include "platform/linux/app/viewer_journal.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/status.h"
#include "session/shared.h"
#include "utils/log_macros.h"

#define TAG "quor.app.viewer"

namespace quor::app
{

namespace
{

struct Listed
{
    const void* session;
    std::string target;
    std::chrono::steady_clock::time_point since;
};

std::mutex& ListLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<Listed>& List()
{
    static std::vector<Listed> sessions;
    return sessions;
}

double Lasted(const Listed& listed)
{
    const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - listed.since;
    return lasted.count();
}

const char* Named(const char* target) { return target && *target ? target : "(no address)"; }

void WriteEnd(const Listed& listed, const char* how)
{
    ORU_WLOG_INFO(TAG, "the session with %s ended after %.1f s: %s", listed.target.c_str(),
                  Lasted(listed), how);
}

} // namespace

void OruViewerJournal_Connecting(const char* target)
{
    ORU_WLOG_INFO(TAG, "connecting to %s", Named(target));
}

void OruViewerJournal_NotStarted(const char* target, int32_t result, uint32_t status,
                                 const char* reason)
{
    if (result == 0)
    {
        ORU_WLOG_INFO(TAG, "the connection to %s was cancelled", Named(target));
        return;
    }
    char words[64] = "no reason given";
    if (status != 0)
        OruStatus_GetWords(status, words, sizeof(words));
    ORU_WLOG_INFO(TAG, "the connection to %s failed (%s)", Named(target),
                  reason && *reason ? reason : words);
}

void OruViewerJournal_Started(const void* session, const char* target)
{
    {
        std::lock_guard<std::mutex> guard(ListLock());
        try
        {
            List().push_back({session, Named(target), std::chrono::steady_clock::now()});
        }
        catch (const std::bad_alloc&)
        {
            /* Only its end line is missed. */
        }
    }
    ORU_WLOG_INFO(TAG, "the session with %s started", Named(target));
}

void OruViewerJournal_Ended(const void* session, int32_t closing, uint32_t status)
{
    std::lock_guard<std::mutex> guard(ListLock());
    std::vector<Listed>& list = List();
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (it->session != session)
            continue;
        char how[128];
        if (closing == ORU_SHARED_CLOSING_LOCAL)
            snprintf(how, sizeof(how), "this side closed it");
        else if (status == 0)
            snprintf(how, sizeof(how), "the connection was lost");
        else
        {
            char words[64];
            OruStatus_GetWords(status, words, sizeof(words));
            snprintf(how, sizeof(how), "the sharer ended it (%s)", words);
        }
        WriteEnd(*it, how);
        list.erase(it);
        return;
    }
}

int OruViewerJournal_EndAll(const char* why)
{
    std::lock_guard<std::mutex> guard(ListLock());
    int written = 0;
    for (const Listed& listed : List())
    {
        WriteEnd(listed, why ? why : "the process ended");
        written++;
    }
    List().clear();
    return written;
}

} // namespace quor::app
