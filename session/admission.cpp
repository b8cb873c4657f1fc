/*
 * The sharer's admission rules: guessers' waits, the budget of wrong
 * passwords and the choice of a place to free (see admission.h). One lock
 * guards it all.
 */
#include "session/admission.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "core/status.h"
#include "utils/log_macros.h"

#define TAG "OruServer"

namespace
{

using Clock = std::chrono::steady_clock;

/* The failed authentications of one guesser. */
struct Guesses
{
    uint32_t failures = 0;
    Clock::time_point last;  /* the last failure */
    Clock::time_point until; /* no connection from there is taken before */
};

} // namespace

struct oru_admission
{
    std::mutex lock;
    std::unordered_map<std::string, Guesses> guesses;
    /* The wrong passwords that may still be checked for those that never
     * logged in (below zero only when those that did overdrew it) and when
     * it last grew; the wrong passwords checked since the last warning that
     * it ran out, by whom, and when that warning was; and the addresses and
     * viewers that logged in, with when they last did. */
    int64_t budget = ORU_SERVER_GUESS_BUDGET;
    uint32_t holding = 0; /* of it, taken by checks that run */
    Clock::time_point grown{};
    uint32_t spent = 0;
    std::unordered_set<std::string> spenders;
    Clock::time_point warned{};
    bool hasWarned = false;
    std::unordered_map<std::string, Clock::time_point> known;
};

namespace
{

/* Grows the budget by what the time since it last grew gives, one wrong
 * password every ORU_SERVER_GUESS_REFILL ms up to the full budget, whether
 * or not anyone tried meanwhile. Under the lock. */
void GrowBudget(OruAdmission* admission, Clock::time_point now)
{
    const auto step = std::chrono::milliseconds(ORU_SERVER_GUESS_REFILL);
    if (admission->budget >= int64_t{ORU_SERVER_GUESS_BUDGET})
    {
        admission->grown = now;
        return;
    }
    const int64_t steps = (now - admission->grown) / step;
    if (steps <= 0)
        return;
    admission->budget = std::min<int64_t>(ORU_SERVER_GUESS_BUDGET, admission->budget + steps);
    admission->grown = admission->budget >= int64_t{ORU_SERVER_GUESS_BUDGET}
                           ? now
                           : admission->grown + steps * step;
}

/* A wrong password of guesser was checked: it spends one from the budget
 * (taken: the one its check took already). When the budget is out, the
 * sharer warns (at most once a minute) how many were checked since the
 * last warning and from how many addresses and viewers. Under the lock. */
void SpendBudget(OruAdmission* admission, const std::string& guesser, Clock::time_point now,
                 bool taken)
{
    GrowBudget(admission, now);
    if (taken)
        admission->holding--;
    else
        admission->budget--;
    admission->spent++;
    try
    {
        if (admission->spenders.size() < ORU_SERVER_GUESS_SOURCES)
            admission->spenders.insert(guesser);
    }
    catch (const std::bad_alloc&)
    {
    }
    /* Out only once no check that runs may give one back. */
    if (admission->budget > 0 || admission->holding > 0 ||
        (admission->hasWarned && now - admission->warned < std::chrono::minutes(1)))
        return;
    ORU_WLOG_WARN(TAG,
                  "password guessing is under way: %u wrong passwords checked from %zu addresses "
                  "and viewers since the last such warning; until more may be checked (one every "
                  "%u s), only addresses and viewers that logged in before may try a password",
                  admission->spent, admission->spenders.size(), ORU_SERVER_GUESS_REFILL / 1000);
    admission->hasWarned = true;
    admission->warned = now;
    admission->spent = 0;
    admission->spenders.clear();
}

/* OruAdmission_RecordFailures under the lock. */
void RecordLocked(OruAdmission* admission, const std::string& guesser, uint32_t failed,
                  bool checked, Clock::time_point now)
{
    if (failed == 0 || guesser.empty())
        return;
    auto& all = admission->guesses;
    for (auto it = all.begin(); it != all.end();)
    {
        if (now - it->second.last > std::chrono::milliseconds(ORU_SERVER_GUESS_FORGET))
            it = all.erase(it);
        else
            ++it;
    }
    if (all.size() >= ORU_SERVER_GUESS_SOURCES && all.find(guesser) == all.end())
    {
        all.erase(std::min_element(all.begin(), all.end(),
                                   [](const auto& a, const auto& b)
                                   { return a.second.last < b.second.last; }));
    }
    Guesses& entry = all[guesser];
    entry.failures += failed;
    entry.last = now;
    if (entry.failures <= ORU_SERVER_GUESS_FREE)
        return;
    const uint32_t doublings = std::min<uint32_t>(entry.failures - ORU_SERVER_GUESS_FREE - 1, 16);
    const uint32_t delay = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{ORU_SERVER_GUESS_DELAY} << doublings,
        checked ? ORU_SERVER_GUESS_DELAY_MAX : ORU_SERVER_GUESS_REFUSED_WAIT_MAX));
    /* A refusal never shortens a wait that checked failures set. */
    entry.until = std::max(entry.until, now + std::chrono::milliseconds(delay));
    /* Wrong passwords checked are few (the budget bounds them); a refusal
     * can come every few seconds from each of many addresses, and the
     * budget's warning already says guessing is under way. */
    if (checked)
        ORU_WLOG_WARN(TAG, "%u failed authentications from %s: it waits %u ms", entry.failures,
                      guesser.c_str(), delay);
    else
        ORU_WLOG_DBG(TAG, "%u failed authentications from %s: it waits %u ms", entry.failures,
                     guesser.c_str(), delay);
}

} // namespace

OruAdmission* OruAdmission_New(void) { return new (std::nothrow) OruAdmission; }

void OruAdmission_Free(OruAdmission* admission) { delete admission; }

int64_t OruAdmission_WaitLeft(OruAdmission* admission, const std::string& guesser)
{
    if (!admission || guesser.empty())
        return 0;
    std::lock_guard<std::mutex> guard(admission->lock);
    const auto it = admission->guesses.find(guesser);
    if (it == admission->guesses.end())
        return 0;
    const auto left = it->second.until - Clock::now();
    return std::max<int64_t>(0,
                             std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

bool OruAdmission_IsKnown(OruAdmission* admission, const std::string& guesser)
{
    if (!admission || guesser.empty())
        return false;
    std::lock_guard<std::mutex> guard(admission->lock);
    return admission->known.find(guesser) != admission->known.end();
}

void OruAdmission_LoggedIn(OruAdmission* admission, const std::string& guesser)
{
    if (!admission || guesser.empty())
        return;
    std::lock_guard<std::mutex> guard(admission->lock);
    admission->guesses.erase(guesser);
    if (guesser == "viewer " ORU_ADMISSION_VIEWER_WITHOUT_ID)
        return;
    auto& known = admission->known;
    if (known.size() >= ORU_SERVER_GUESS_SOURCES && known.find(guesser) == known.end())
    {
        known.erase(std::min_element(known.begin(), known.end(),
                                     [](const auto& a, const auto& b)
                                     { return a.second < b.second; }));
    }
    try
    {
        known[guesser] = Clock::now();
    }
    catch (const std::bad_alloc&)
    {
    }
}

namespace
{

/* The status a proof of guesser is refused with now, 0 when it may be
 * checked; *known set when it may be checked without the budget. Under the
 * lock. */
uint32_t RefusalLocked(OruAdmission* admission, const std::string& guesser, Clock::time_point now,
                       bool* known)
{
    *known = false;
    const auto it = admission->guesses.find(guesser);
    if (it != admission->guesses.end() && it->second.until > now)
        return NSTATUS_AUTH_FAILURE;
    if (admission->known.find(guesser) != admission->known.end())
    {
        *known = true;
        return 0;
    }
    GrowBudget(admission, now);
    return admission->budget <= 0 ? NSTATUS_AUTH_INVALID_LOGON_HOURS : 0;
}

} // namespace

uint32_t OruAdmission_RefusalNow(OruAdmission* admission, const std::string& guesser)
{
    if (!admission)
        return NSTATUS_AUTH_FAILURE;
    std::lock_guard<std::mutex> guard(admission->lock);
    bool known = false;
    return RefusalLocked(admission, guesser, Clock::now(), &known);
}

uint32_t OruAdmission_TakeCheck(OruAdmission* admission, const std::string& guesser, bool* taken)
{
    *taken = false;
    if (!admission)
        return NSTATUS_AUTH_FAILURE;
    std::lock_guard<std::mutex> guard(admission->lock);
    const Clock::time_point now = Clock::now();
    bool known = false;
    const uint32_t refusal = RefusalLocked(admission, guesser, now, &known);
    if (known || refusal == NSTATUS_AUTH_FAILURE)
        return refusal;
    if (refusal != 0)
    {
        if (admission->budget + admission->holding <= 0)
        {
            try
            {
                RecordLocked(admission, guesser, 1, false, now);
            }
            catch (const std::bad_alloc&)
            {
            }
        }
        return NSTATUS_AUTH_INVALID_LOGON_HOURS;
    }
    admission->budget--;
    admission->holding++;
    *taken = true;
    return 0;
}

void OruAdmission_Checked(OruAdmission* admission, const std::string& guesser, bool wrong,
                          bool taken)
{
    if (!admission)
        return;
    std::lock_guard<std::mutex> guard(admission->lock);
    if (wrong)
    {
        SpendBudget(admission, guesser, Clock::now(), taken);
        return;
    }
    if (!taken)
        return;
    admission->holding--;
    admission->budget = std::min<int64_t>(ORU_SERVER_GUESS_BUDGET, admission->budget + 1);
}

void OruAdmission_RecordFailures(OruAdmission* admission, const std::string& guesser,
                                 uint32_t failed, bool checked)
{
    if (!admission)
        return;
    std::lock_guard<std::mutex> guard(admission->lock);
    try
    {
        RecordLocked(admission, guesser, failed, checked, Clock::now());
    }
    catch (const std::bad_alloc&)
    {
    }
}

ptrdiff_t OruAdmission_PlaceToFree(OruAdmission* admission,
                                   const std::vector<OruAdmissionPlace>& places,
                                   const std::string& source)
{
    const bool known = OruAdmission_IsKnown(admission, source);
    std::unordered_map<std::string, size_t> held;
    std::unordered_set<std::string> knownSources;
    try
    {
        for (const OruAdmissionPlace& place : places)
            held[place.source]++;
        if (admission)
        {
            std::lock_guard<std::mutex> guard(admission->lock);
            for (const auto& [address, count] : held)
            {
                if (admission->known.find(address) != admission->known.end())
                    knownSources.insert(address);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    size_t most = 0;
    for (const auto& [address, count] : held)
        most = std::max(most, count);
    const auto found = held.find(source);
    const size_t mine = found == held.end() ? 0 : found->second;
    const bool fair = mine + 1 < most;
    const bool newcomer = !source.empty() && mine == 0;
    if (!fair && !newcomer)
        return -1;
    /* The longest-idle place that takes, of those not in a step. */
    auto idlest = [&](auto takes)
    {
        ptrdiff_t best = -1;
        for (size_t i = 0; i < places.size(); i++)
        {
            const OruAdmissionPlace& place = places[i];
            if (place.stepping || !takes(place))
                continue;
            if (best < 0 || place.lastStep < places[static_cast<size_t>(best)].lastStep)
                best = static_cast<ptrdiff_t>(i);
        }
        return best;
    };
    ptrdiff_t taken = -1;
    if (fair)
        taken = idlest([&](const OruAdmissionPlace& p) { return held[p.source] == most; });
    if (taken < 0 && newcomer && known)
        taken = idlest(
            [&](const OruAdmissionPlace& p)
            { return !p.source.empty() && knownSources.find(p.source) == knownSources.end(); });
    if (taken < 0 && newcomer)
    {
        const Clock::time_point stale =
            Clock::now() - std::chrono::milliseconds(ORU_SERVER_PENDING_STALE);
        taken = idlest([&](const OruAdmissionPlace& p)
                       { return !p.source.empty() && p.lastStep <= stale; });
    }
    return taken;
}
