/*
 * The GFWX coder's worker crew (codec/gfwx_crew.h). One run at a time: the
 * caller publishes the job under the lock with the number of workers
 * wanted, works on chunks itself, then closes the run to newcomers and
 * waits until every worker that joined has left it. A worker joins only
 * while the run is open, so none touches a job after its run returned.
 */
#include "codec/gfwx_crew.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "utils/dispatch_queue.h"

struct OruGfwxCrew
{
    unsigned maxWorkers = 1;
    /* Held by the caller for a whole run. */
    std::mutex running;

    std::mutex lock;
    std::condition_variable wake; /* a run opened, or the crew ends */
    std::condition_variable left; /* the last joined worker left a run */
    std::vector<std::thread> threads;
    bool ending = false;
    uint64_t run = 0;     /* the number of the latest run */
    unsigned seats = 0;   /* workers the open run still takes; 0: closed */
    unsigned working = 0; /* workers inside the current run */
    void (*job)(void*, size_t) = nullptr;
    void* context = nullptr;
    size_t chunks = 0;
    std::atomic<size_t> next{0};
};

namespace
{

void TakeChunks(OruGfwxCrew* crew, void (*job)(void*, size_t), void* context, size_t chunks)
{
    for (size_t i = crew->next++; i < chunks; i = crew->next++)
        job(context, i);
}

void Work(OruGfwxCrew* crew)
{
    OruSetThreadName("OruGfwxWorker");
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard(crew->lock);
    for (;;)
    {
        crew->wake.wait(guard,
                        [&] { return crew->ending || (crew->run != seen && crew->seats > 0); });
        if (crew->ending)
            return;
        seen = crew->run;
        crew->seats--;
        crew->working++;
        void (*job)(void*, size_t) = crew->job;
        void* context = crew->context;
        const size_t chunks = crew->chunks;
        guard.unlock();
        TakeChunks(crew, job, context, chunks);
        guard.lock();
        if (--crew->working == 0)
            crew->left.notify_one();
    }
}

} // namespace

OruGfwxCrew* OruGfwxCrew_New(unsigned maxWorkers)
{
    OruGfwxCrew* crew = new (std::nothrow) OruGfwxCrew;
    if (crew)
        crew->maxWorkers = std::max(1u, maxWorkers);
    return crew;
}

void OruGfwxCrew_Free(OruGfwxCrew* crew)
{
    if (!crew)
        return;
    {
        std::lock_guard<std::mutex> guard(crew->lock);
        crew->ending = true;
    }
    crew->wake.notify_all();
    for (std::thread& t : crew->threads)
        t.join();
    delete crew;
}

void OruGfwxCrew_Run(OruGfwxCrew* crew, size_t chunks, unsigned workers,
                     void (*job)(void* context, size_t chunk), void* context)
{
    std::unique_lock<std::mutex> run;
    if (crew && workers > 1 && chunks > 1)
        run = std::unique_lock<std::mutex>(crew->running, std::try_to_lock);
    if (!run.owns_lock())
    {
        for (size_t i = 0; i < chunks; i++)
            job(context, i);
        return;
    }
    const unsigned helpers =
        static_cast<unsigned>(std::min<size_t>({workers, crew->maxWorkers, chunks})) - 1;
    std::unique_lock<std::mutex> guard(crew->lock);
    while (crew->threads.size() < helpers)
    {
        try
        {
            crew->threads.emplace_back(Work, crew);
        }
        catch (const std::exception&)
        {
            break; /* fewer helpers; the caller's thread does the rest */
        }
    }
    crew->job = job;
    crew->context = context;
    crew->chunks = chunks;
    crew->next = 0;
    crew->seats = std::min<unsigned>(helpers, static_cast<unsigned>(crew->threads.size()));
    crew->run++;
    const unsigned seats = crew->seats;
    guard.unlock();
    for (unsigned i = 0; i < seats; i++)
        crew->wake.notify_one();

    TakeChunks(crew, job, context, chunks);

    guard.lock();
    crew->seats = 0;
    crew->left.wait(guard, [&] { return crew->working == 0; });
    crew->job = nullptr;
    crew->context = nullptr;
}
