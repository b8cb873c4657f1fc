/*
 * The automation holder (automation.h).
 */
#include "core/automation.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "utils/log_macros.h"

#define TAG "OruAutomation"

struct oru_automation
{
    const OruAutomationOps* ops;
    void* service;
    std::thread thread;
};

namespace
{

std::atomic<const OruAutomationOps*> gOps{nullptr};

/* Takes the table and service by value: after a failed stop the holder is
 * freed while this thread may still run. */
void OruAutomation_ServerThread(const OruAutomationOps* ops, void* service)
{
    /* Thread names hold 15 characters; the name is cut to them. */
    pthread_setname_np(pthread_self(), "OruAutomation_S");
    if (ops->Run(service) != 1)
        ORU_WLOG_WARN(TAG, "automation failed to run");
}

} // namespace

void OruAutomation_SetOps(const OruAutomationOps* ops) { gOps.store(ops); }

OruAutomation* OruAutomation_New(void)
{
    const OruAutomationOps* ops = gOps.load();
    if (!ops || !ops->New || !ops->Run || !ops->Stop || !ops->Free)
    {
        ORU_WLOG_ERR(TAG, "no automation service is installed");
        return nullptr;
    }
    auto* automation = new (std::nothrow) OruAutomation{ops, nullptr, {}};
    if (!automation)
        return nullptr;
    automation->service = ops->New();
    if (!automation->service)
    {
        ORU_WLOG_ERR(TAG, "the automation service could not be created");
        delete automation;
        return nullptr;
    }
    return automation;
}

int OruAutomation_Start(OruAutomation* automation)
{
    if (!automation || automation->thread.joinable())
        return -1;
    try
    {
        automation->thread =
            std::thread(OruAutomation_ServerThread, automation->ops, automation->service);
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "failed to create the automation thread");
        return -1;
    }
    return 1;
}

int OruAutomation_Stop(OruAutomation* automation)
{
    if (!automation || automation->ops->Stop(automation->service) != 1)
        return -1;
    if (automation->thread.joinable())
        automation->thread.join();
    return 1;
}

void OruAutomation_Free(OruAutomation* automation)
{
    if (!automation)
        return;
    const bool stopped = automation->ops->Stop(automation->service) == 1;
    if (!stopped && automation->thread.joinable())
    {
        /* Its run is still executing: freeing the service would pull it from
         * under that thread, so both are left to the process's end. */
        ORU_WLOG_ERR(TAG, "the automation service did not stop; it is left running");
        automation->thread.detach();
        delete automation;
        return;
    }
    if (automation->thread.joinable())
        automation->thread.join();
    automation->ops->Free(automation->service);
    delete automation;
}
