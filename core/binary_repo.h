/*
 * The package repository: helper tools that the application does not carry
 * are downloaded on demand from the content server and kept under
 * <home>/.quor/<name>/<version>/. OruBinaryRepo is the process-wide
 * repository; OruBinaryPackage is one tool for this machine's operating
 * system and processor, with its version look-up, download, unpacking and
 * SHA-256 check. The only tool is the system-information tool "wisp"
 * (ORU_BINARY_PACKAGE_WISP).
 *
 * Threads: the repository's table is locked for look-ups; one thread at a
 * time initialises or updates a package (its semaphore); Get and Release
 * may come from any thread.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The package id of the system-information tool. */
#define ORU_BINARY_PACKAGE_WISP 1

/* Package states. */
#define ORU_BINARY_PACKAGE_IDLE 0
#define ORU_BINARY_PACKAGE_UPDATING 1
#define ORU_BINARY_PACKAGE_READY 2
#define ORU_BINARY_PACKAGE_FAILED 3

typedef struct oru_binary_repo OruBinaryRepo;
typedef struct oru_binary_package OruBinaryPackage;

/* The process-wide repository, made on first use (its folder <home>/.quor
 * made with its parents when missing); each call counts one user. NULL when
 * the folder or the table cannot be made. */
ORU_MUST_CHECK OruBinaryRepo* OruBinaryRepo_Get(void);

/* One user fewer (never below 0); the last one frees every package and the
 * repository. The users that remain. */
int OruBinaryRepo_Release(void);

/* The package of packageId for the repository's operating system and
 * architecture, made and kept on first request; with init, also
 * initialised (OruBinaryPackage_Init with the lock). NULL when the table
 * has no such row or the package cannot be made; the package is returned
 * even when its initialisation failed. */
ORU_MUST_CHECK OruBinaryPackage* OruBinaryRepo_GetPackage(OruBinaryRepo* repo, int32_t packageId,
                                                          BOOL init);

/* Makes sure the package's version and folder are known. With lock, first
 * returns 1 at once when already initialised, then waits at most 10 s for
 * the package's semaphore. 1 or -1. */
ORU_MUST_CHECK int OruBinaryPackage_Init(OruBinaryPackage* package, BOOL lock);

/* Brings the package's binary up to date (version, download, unpacking,
 * SHA-256 check); cancelEvent (may be NULL) ends the wait or the transfer.
 * 1 when the binary is ready, -1 otherwise. */
ORU_MUST_CHECK int OruBinaryPackage_Update(OruBinaryPackage* package, HANDLE cancelEvent);

/* 1 when the package is ready, -1 otherwise. */
ORU_MUST_CHECK int OruBinaryPackage_GetStatus(OruBinaryPackage* package);

/* The binary's path (the package folder and the binary name) into buffer;
 * FALSE before initialisation or when it does not fit. */
ORU_MUST_CHECK BOOL OruBinaryPackage_GetBinaryPath(OruBinaryPackage* package, char* buffer,
                                                   size_t size);
