/*
 * The automation holder: the core's owner of the local automation HTTP
 * service of the service layer. It creates the service, runs it on a thread
 * of its own ("OruAutomation_ServerThread") and stops it. The application's
 * delegate makes the holder at launch, starts it only when
 * OruSettings_GetAutomationEnabled says so, and frees it at tear-down.
 *
 * The service lives in a library above the core, so the holder reaches it
 * through OruAutomationOps, which the service layer fills
 * (Automation_GetOps in service/automation.h) and the application installs
 * once at start, before the first holder is made; the table must outlive
 * every holder. Without a table no holder can be made.
 *
 * Threads: New, Start, Stop and Free run on the owner's thread; Stop and
 * Free join the service thread.
 */
#pragma once

#include "utils/attributes.h"

/* The service layer's automation service (Automation_New … Automation_Free). */
struct OruAutomationOps
{
    void* (*New)(void);          /* a new service, NULL on failure */
    int (*Run)(void* service);   /* serves until stopped; 1 when it ended normally */
    int (*Stop)(void* service);  /* 1 once it stopped (or never ran), -1 otherwise */
    void (*Free)(void* service); /* frees it; does not stop it */
};

/* Installs the table (one atomic pointer; NULL removes it). */
void OruAutomation_SetOps(const OruAutomationOps* ops);

typedef struct oru_automation OruAutomation;

/* A holder with a new service and no thread; NULL when no table is
 * installed, the service cannot be made or memory is short. */
ORU_MUST_CHECK OruAutomation* OruAutomation_New(void);

/* Starts the service thread: 1, or -1 for NULL, when a thread already runs
 * or when it cannot be created. */
ORU_MUST_CHECK int OruAutomation_Start(OruAutomation* automation);

/* Stops the service; when that succeeds, waits for the thread and forgets
 * it: 1. -1 for NULL or when the service did not stop (the thread then
 * stays, and Free will not wait for it either). */
ORU_MUST_CHECK int OruAutomation_Stop(OruAutomation* automation);

/* Stops the service, waits for its thread, frees the service and the
 * holder. A service whose thread still runs after a failed stop is left
 * running (the thread detached) rather than freed under it; the holder is
 * freed either way. NULL does nothing. */
void OruAutomation_Free(OruAutomation* automation);
