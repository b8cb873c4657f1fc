/*
 * The GFWX coder's worker crew (codec/gfwx_crew.h). One run at a time: the
 * caller publishes the job under the lock with the number of seats, wakes
 * that many workers (each waits in the thread loop on its own event), works
 * on chunks itself, then closes the run to latecomers and waits until every
 * worker that took a seat has left it. A worker takes a seat only while the
 * run is open, so none touches a job after its run returned.
 */
#include "codec/gfwx_crew.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/thread_loop.h"

namespace
{

struct Worker
{
    OruGfwxCrew* crew = nullptr;
    HANDLE wake = nullptr; /* auto-reset (utils/event.h): a run may have a seat for it */
    std::thread thread;
};

} // namespace

struct OruGfwxCrew
{
    unsigned maxWorkers = 1;
    HANDLE stopEvent = nullptr;
    /* Held by the caller for a whole run. */
    std::mutex running;
    std::vector<std::unique_ptr<Worker>> workers;

    std::mutex lock;
    std::condition_variable left; /* the last seated worker left a run */
    unsigned seats = 0;           /* seats the open run still has; 0: closed */
    unsigned working = 0;         /* workers inside the current run */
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

/* The worker's event: take a seat in the open run, if one is left. */
BOOL TakeSeat(void* worker, uint32_t)
{
    OruGfwxCrew* crew = static_cast<Worker*>(worker)->crew;
    std::unique_lock<std::mutex> guard(crew->lock);
    if (crew->seats == 0)
        return TRUE;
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
    return TRUE;
}

void WorkerProc(Worker* worker)
{
    OruSetThreadName("OruGfwxWorker");
    OruThreadLoop loop{};
    loop.stopEvent = worker->crew->stopEvent;
    loop.handles = &worker->wake;
    loop.handleCount = 1;
    loop.onHandle = TakeSeat;
    loop.context = worker;
    (void)OruThreadLoop_Run(&loop);
}

/* Starts workers until there are count; false when one cannot start. */
bool StartWorkers(OruGfwxCrew* crew, size_t count)
{
    while (crew->workers.size() < count)
    {
        auto worker = std::make_unique<Worker>();
        worker->crew = crew;
        worker->wake = oru_event_create(FALSE, FALSE);
        if (!worker->wake)
            return false;
        try
        {
            Worker* w = worker.get();
            worker->thread = std::thread([w] { WorkerProc(w); });
        }
        catch (const std::exception&)
        {
            (void)oru_event_close(worker->wake);
            return false;
        }
        crew->workers.push_back(std::move(worker));
    }
    return true;
}

} // namespace

OruGfwxCrew* OruGfwxCrew_New(unsigned maxWorkers)
{
    OruGfwxCrew* crew = new (std::nothrow) OruGfwxCrew;
    if (!crew)
        return nullptr;
    crew->maxWorkers = std::max(1u, maxWorkers);
    crew->stopEvent = oru_event_create(TRUE, FALSE);
    if (!crew->stopEvent)
    {
        delete crew;
        return nullptr;
    }
    return crew;
}

void OruGfwxCrew_Free(OruGfwxCrew* crew)
{
    if (!crew)
        return;
    (void)oru_event_set(crew->stopEvent);
    for (const std::unique_ptr<Worker>& worker : crew->workers)
    {
        worker->thread.join();
        (void)oru_event_close(worker->wake);
    }
    (void)oru_event_close(crew->stopEvent);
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
    const size_t helpers = std::min<size_t>({workers, crew->maxWorkers, chunks}) - 1;
    /* With fewer workers than asked for, the caller's thread does more. */
    (void)StartWorkers(crew, helpers);
    const unsigned seats = static_cast<unsigned>(std::min(helpers, crew->workers.size()));
    {
        std::lock_guard<std::mutex> guard(crew->lock);
        crew->job = job;
        crew->context = context;
        crew->chunks = chunks;
        crew->next = 0;
        crew->seats = seats;
    }
    for (unsigned i = 0; i < seats; i++)
        (void)oru_event_set(crew->workers[i]->wake);

    TakeChunks(crew, job, context, chunks);

    std::unique_lock<std::mutex> guard(crew->lock);
    crew->seats = 0;
    crew->left.wait(guard, [&] { return crew->working == 0; });
}
