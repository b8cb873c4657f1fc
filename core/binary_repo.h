/*
 * The package repository: helper tools that the application does not carry
 * are downloaded on demand from the content server and kept under
 * <home>/.quor/<name>/<version>/. OruBinaryRepo is the process-wide
 * repository; OruBinaryPackage is one tool for this machine's operating
 * system and processor, with its version look-up, download, unpacking and
 * SHA-256 check. The only tool is the system-information tool "wisp"
 * (ORU_BINARY_PACKAGE_WISP).
 *
 * This machine: operating system 4 ("linux"); architecture 2 ("x86_64") or
 * 1 ("x86") as built, any other 0 ("unknown"), for which the table has no
 * row. The key of a package in the repository's table is
 * "<name>_<os name>_<architecture name>" (wisp_linux_x86_64).
 *
 * Content server: the process-wide base URL (OruBinaryRepo_SetBaseUrl; the
 * application hands it the setting PackageBaseUrl at start-up, default
 * ORU_BINARY_REPO_DEFAULT_BASE_URL). A package's base is that base, "/" and
 * its name; <package base>/latest.txt holds the version "%d.%d.%d-%d";
 * <package base>/<version>/<os>/<arch>/<archive> is the 7z archive and
 * .../<binary>.sha256 the lower-case hex SHA-256 of the unpacked binary in
 * its first 64 characters, .../<archive>.sha256 that of the archive, which
 * is checked before the archive is opened (a mismatch deletes it). Only an
 * https base is used (any other is refused at initialisation with a
 * warning, before any request); every request verifies the server against
 * the program's trust anchors (rtc/curl.h). latest.txt and the hash keep
 * the HTTP client's time-outs and are refused above
 * ORU_BINARY_REPO_MAX_TEXT bytes; the archive has no time limit and ends as
 * soon as the package's stop event or the caller's cancel event is set. The
 * HTTP status is not examined: an error page fails where its bytes are used
 * (version text, extraction, hash comparison).
 *
 * Files: <home>/.quor/<name>/<version>/ holds the archive and the binary
 * (0700); folders made here are 0700. The binary is unpacked under a
 * temporary name in its folder and renamed into place, so no half-written
 * binary ever stands under its name.
 *
 * Log tag "OruBinaryRepo": "failed to download package version (%s)",
 * "initialised package %s (%s) in %s" (info), "package initialization timed
 * out waiting on sempaphore" (debug), "updating binary package (%s)"
 * (debug), "failed to initialize package (%s)", "failed to download binary
 * package (%s)", "failed to extract binary package (%s)", "failed to
 * download hash for binary package (%s)", "binary package ready (%s)"
 * (debug), "failed to validate binary package (%s)", "retrying binary
 * package (%s)", "package base URL without https refused (%s)".
 *
 * Threads: the repository's table is locked for look-ups; one thread at a
 * time initialises or updates a package (its semaphore); Get and Release
 * may come from any thread (the user count is locked). Freeing a package
 * sets its stop event and waits until the calls inside it have returned.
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

/* The built-in content-server base (the default of the setting
 * PackageBaseUrl). */
#define ORU_BINARY_REPO_DEFAULT_BASE_URL "https://cdn.quor.net/packages"
/* The longest base URL kept, NUL included. */
#define ORU_BINARY_REPO_BASE_URL_SIZE 256
/* The most bytes read of latest.txt or of a .sha256 file. */
#define ORU_BINARY_REPO_MAX_TEXT 4096
/* The most a package archive may unpack in all: a package holds one tool
 * binary of a few megabytes. */
#define ORU_BINARY_REPO_MAX_UNPACKED (256ull * 1024 * 1024)
/* What opening a package archive and unpacking its binary may cost in work
 * units (utils/archive.h), the probe's reading of the whole archive and
 * this process's extraction together: under two seconds of processor time
 * whatever the archive holds (bench/archive_coder_bench). A binary of
 * 13 MiB packed with LZMA (to about 29 %) installs; 144 MiB stored, or
 * 17 MiB of LZMA that does not shrink, 4 MiB of BZip2 or 0.7 MiB of PPMd
 * is the most. */
#define ORU_BINARY_REPO_MAX_WORK (288ull * 1024 * 1024)
/* The largest package download: what an archive unpacking at most
 * ORU_BINARY_REPO_MAX_UNPACKED can hold (its data stored, a sixteenth more
 * for a coder that cannot shrink it, and a directory of at most 16 MiB);
 * a larger body ends the transfer. */
#define ORU_BINARY_REPO_MAX_DOWNLOAD                                                               \
    (ORU_BINARY_REPO_MAX_UNPACKED + ORU_BINARY_REPO_MAX_UNPACKED / 16 + 16ull * 1024 * 1024)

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
 * initialised (OruBinaryPackage_Init with the lock, after the table's lock
 * is left, so look-ups never wait for a download). NULL when the table
 * has no such row or the package cannot be made; the package is returned
 * even when its initialisation failed. */
ORU_MUST_CHECK OruBinaryPackage* OruBinaryRepo_GetPackage(OruBinaryRepo* repo, int32_t packageId,
                                                          BOOL init);

/* Makes sure the package's version and folder are known. With lock, first
 * returns 1 at once when already initialised, then waits at most 10 s for
 * the package's semaphore (or until the package is freed). Without lock the
 * caller must already be the only one working on the package. 1 or -1. */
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

/* Sets the process-wide content-server base (trailing "/" removed) that
 * packages use from their next initialisation on; NULL restores the
 * built-in default. FALSE (nothing changes) when it does not fit
 * ORU_BINARY_REPO_BASE_URL_SIZE. The scheme is checked at initialisation.
 * Any thread. */
ORU_MUST_CHECK BOOL OruBinaryRepo_SetBaseUrl(const char* baseUrl);
