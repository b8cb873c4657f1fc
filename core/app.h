/*
 * The application object: the folder layout of the installation for the
 * current user, the full path of every per-user file, and the three
 * installation identities kept in ".unique" files. Every subsystem that
 * reads or writes a file of its own asks this object for the path. It is a
 * counted singleton (OruApp_Get, OruApp_Release); OruApp_Process, for
 * installation tooling only, moves the sharing side's identity folder into
 * the machine-wide folder.
 *
 * Layout (defaults; each can be moved by an environment variable, which
 * tests use so that they never touch the real folders):
 *   data folder      $QUOR_DATA_DIR, else $XDG_CONFIG_HOME/Quor, else
 *                    ~/.config/Quor; mode 0700. In system mode it is the
 *                    system folder.
 *   system folder    $QUOR_SYSTEM_DIR, else /etc/quor; only read here.
 *   download folder  $QUOR_DOWNLOAD_DIR, else ~/Downloads/Quor; not made here.
 *   in the data folder: "server" (the sharing side's own state, with its
 *   ".unique" and the version-3 directory state), "locales" (language
 *   files), "bookmarks", "diagnostics", "logs" (made by the log writer),
 *   "QuorOru.cfg", "QuorOru.vault", "QuorOru.ukey", "known_hosts", ".unique";
 *   the directory client keeps "kiln" and "quillon" beside them.
 *   in the system folder: "QuorOru.cfg" (global settings), ".unique".
 * The variables count only when set to an absolute path; ~ is $HOME.
 *
 * ".unique" files are exactly 37 bytes: the 36-character GUID text in lower
 * case and a zero byte. The user and server identities are created when
 * missing or invalid (owner-only, replaced atomically); the system identity
 * is only read.
 *
 * Threads: Get, GetOnce and Release may be called from any thread (a
 * process-wide lock guards the pointer and the count). The paths never
 * change after OruApp_InitEx; the getters' texts stay valid until the
 * object is freed and are read without a lock.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/guid.h"

typedef struct oru_app OruApp;

/* Environment variables that move the folders. */
#define ORU_ENV_DATA_DIR "QUOR_DATA_DIR"
#define ORU_ENV_SYSTEM_DIR "QUOR_SYSTEM_DIR"
#define ORU_ENV_DOWNLOAD_DIR "QUOR_DOWNLOAD_DIR"

/* The system folder when its variable is not set. */
#define ORU_APP_SYSTEM_FOLDER "/etc/quor"

/* Flags of OruApp_GetConfigFileEx and OruApp_GetUniqueIdEx: the machine-wide
 * file or identity. */
#define ORU_APP_SYSTEM 0x1u

/* An installation identity: the GUID and its text form (lower case). The
 * nil GUID with an empty text when it could not be read. */
struct OruUniqueId
{
    GUID guid;
    char text[ORU_GUID_STRING_SIZE];
};

/* ---- Construction and the singleton ---- */

/* A zeroed object; with init, OruApp_InitEx in user mode, and NULL (the
 * object freed) when that fails. NULL when memory runs out. */
ORU_MUST_CHECK OruApp* OruApp_New(BOOL init);

/* OruApp_InitEx(app, FALSE). */
ORU_MUST_CHECK int OruApp_Init(OruApp* app);

/* Fills the layout: default folders where none was set, the data folder
 * (system mode: the system folder) and its "server", "locales",
 * "bookmarks" and "diagnostics" folders created with their parents, the
 * file paths built, the user and server identities read or created, the
 * system identity read. In user mode the data folder and those four are
 * made owner-only (0700). 1; -1 for NULL, when the data folder stays empty
 * (no variable and no home folder), when a folder cannot be created (the
 * paths after it stay empty) or a path does not fit ORU_PATH_MAX. */
ORU_MUST_CHECK int OruApp_InitEx(OruApp* app, BOOL systemMode);

/* Frees the object; NULL does nothing. It does not touch the process-wide
 * pointer or count. */
void OruApp_Free(OruApp* app);

/* The process-wide object, made with OruApp_New(TRUE) when there is none,
 * with one more user counted; NULL when it cannot be made (the user is
 * still counted, and a later call tries again). */
ORU_MUST_CHECK OruApp* OruApp_Get(void);

/* NULL, nothing counted, when an object exists; otherwise makes it with
 * OruApp_New(init), stores it, counts one user and returns it (NULL when
 * it cannot be made). */
ORU_MUST_CHECK OruApp* OruApp_GetOnce(BOOL init);

/* One user less, never below 0; at 0 the object is freed. */
void OruApp_Release(void);

/* ---- Paths ---- */

/* Set the data / download folder before OruApp_InitEx. TRUE; FALSE for a
 * NULL argument or a path that does not fit ORU_PATH_MAX (nothing set). */
ORU_MUST_CHECK BOOL OruApp_SetDataPath(OruApp* app, const char* path);
ORU_MUST_CHECK BOOL OruApp_SetDownloadPath(OruApp* app, const char* path);

/* Pointers into the object (NULL for a NULL app), valid until it is freed;
 * the caller does not free them. */
const char* OruApp_GetDataPath(const OruApp* app);
const char* OruApp_GetSystemPath(const OruApp* app);
const char* OruApp_GetDiagnosticsPath(const OruApp* app);
const char* OruApp_GetDownloadPath(const OruApp* app);
const char* OruApp_GetLogPath(const OruApp* app);
const char* OruApp_GetLogFile(const OruApp* app);
const char* OruApp_GetVaultFile(const OruApp* app);
const char* OruApp_GetVaultKeyFile(const OruApp* app);
const char* OruApp_GetKnownHostsFile(const OruApp* app);
const char* OruApp_GetLanguagePath(const OruApp* app);
const char* OruApp_GetBookmarkPath(const OruApp* app);
const char* OruApp_GetServerPath(const OruApp* app);
const char* OruApp_GetConfigFile(const OruApp* app);

/* The user configuration file, or with ORU_APP_SYSTEM the global one. */
const char* OruApp_GetConfigFileEx(const OruApp* app, uint32_t flags);

/* ---- Identities ---- */

const OruUniqueId* OruApp_GetUniqueId(const OruApp* app);
const OruUniqueId* OruApp_GetServerUniqueId(const OruApp* app);

/* With ORU_APP_SYSTEM: stores the system identity in *id and returns 1, or
 * returns 0 when it is nil. Without: stores the user identity, returns 1.
 * -1 for a NULL argument. */
ORU_MUST_CHECK int OruApp_GetUniqueIdEx(const OruApp* app, uint32_t flags, const OruUniqueId** id);

/* ---- Identity-folder migration (installation tooling) ----
 *
 * Moves the sharing side's identity folder ("--from" FOLDER, else the
 * per-user data folder's "server") to the system folder's "server", keeping
 * an existing one as "server.bak", and gives the result to the current user
 * (folders 0700, files 0600). "--force" replaces a target that already has
 * an identity. Results: 1 moved; 0 nothing to move or the target already
 * has an identity; -1 no memory; -1000 a path too long; -1001 source and
 * target are the same folder; -1002 the existing target could not be moved
 * aside; -1003 the move or the ownership change failed (source and old
 * target are put back). With verbose, problems are printed on standard
 * output. */
ORU_MUST_CHECK int OruApp_Process(BOOL verbose, int argc, char** argv);
