/*
 * The order of the viewers that ask to take the machine (arrivals.h).
 */
#include "session/arrivals.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "session/server.h"

namespace
{

/* How often a waiting session looks at its connection and at whether the
 * one on its way runs Active (neither has a hook of its own), in ms. */
constexpr auto kLook = std::chrono::milliseconds(10);

void Leave(OruArrivals* arrivals, OruSharer* session)
{
    auto& waiting = arrivals->waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), session), waiting.end());
    arrivals->changed.notify_all();
}

} // namespace

bool OruArrivals_Wait(OruArrivals* arrivals, std::unique_lock<std::mutex>& guard,
                      OruSharer* session)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ORU_SERVER_PENDING_TIMEOUT);
    try
    {
        arrivals->waiting.push_back(session);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    for (;;)
    {
        if (OruSharer_IsPeerGone(session) || std::chrono::steady_clock::now() >= deadline)
        {
            Leave(arrivals, session);
            return false;
        }
        OruSharer* ahead = arrivals->arriving;
        if (arrivals->waiting.front() == session &&
            (!ahead || ahead == session || OruSharer_IsRunning(ahead)))
        {
            arrivals->arriving = session;
            Leave(arrivals, session);
            return true;
        }
        arrivals->changed.wait_for(guard, kLook);
    }
}

void OruArrivals_Over(OruArrivals* arrivals, OruSharer* session)
{
    if (arrivals->arriving != session)
        return;
    arrivals->arriving = nullptr;
    arrivals->changed.notify_all();
}
