/*
 * The settings object: the user's options, kept in a JSON document that is
 * read from and written to the settings file, described by one option table
 * (type, limits, default), plus a few values that live only in memory for the
 * next connection and a flag telling the options window that a restart is
 * needed. The application creates one at start-up; the main window and the
 * server borrow it, and every viewing session works on its own clone. The
 * per-option accessors are in core/settings_accessors.h, the command line in
 * core/command_line.h.
 *
 * Threads: the options, the file and the members by name may be read and
 * written from any thread (the application's settings are also written by
 * the directory client's thread); each call holds the object's lock. A text
 * that a getter returns stays valid until the object is freed, whatever
 * another thread stores meanwhile. The in-memory values of the next
 * connection and the free are for the thread that owns the object.
 *
 * Option rules. Getters never fail: a missing option, or one stored with
 * another JSON type, reads as its default; an integer reads as the low 32
 * bits of the stored number's integer part and, when the option's maximum is
 * above 0, is clamped to its limits compared as unsigned numbers (so a
 * stored -1 reads as the maximum). Setters store nothing, and return 0, when
 * the new value equals the default and no value of the option's type is
 * stored; otherwise they store it (integers as their unsigned 32-bit value)
 * and return 0, or -1 when it cannot be stored, keeping the old value.
 * Option names are dot paths: the six "AccessControl." options live in one
 * nested object. Members the table does not know are kept and written back.
 *
 * A text handed out by a getter is owned by the settings' document and stays
 * valid until that option changes, the document is replaced (by a load) or
 * the settings are freed.
 *
 * The settings file may hold the personal password: it is always written
 * owner-only (0600) and replaced atomically.
 *
 * Results: the option setters give 0 when written (or nothing to write) and
 * -1 when refused; OruSettings_GetOptionType a type (0 for an unknown name);
 * OruSettings_GetOptionMinMaxValues 1, or 0 for other options; the getters
 * give values; the file and value functions 1 or -1.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_settings OruSettings;

/* Option types of the table, as OruSettings_GetOptionType gives them. */
#define ORU_SETTINGS_TYPE_BOOL 1
#define ORU_SETTINGS_TYPE_INT 2
#define ORU_SETTINGS_TYPE_STRING 3

/* The port of the sharing side and the default port of a target. */
#define ORU_SETTINGS_DEFAULT_PORT 4489

/* Default of "VaultKeyFileKey": the 32-character AES-256 key of the vault key
 * file ("QuorOru.ukey"). A setting so that an installation can use its own. */
#define ORU_SETTINGS_DEFAULT_VAULT_KEY_FILE_KEY "q7Rv2LmX9cTz4WbN8sKf3HdJ6pYg1AuE"

/* ---- Life cycle ---- */

/* New settings over an empty object. When argc is not 0 and argv is not NULL
 * the command line is applied (OruSettings_ParseCommandLineArguments). NULL
 * when memory runs out. */
ORU_MUST_CHECK OruSettings* OruSettings_New(int argc, char** argv);

/* Frees the settings, their document and their in-memory texts (the target
 * password is wiped first). NULL does nothing. */
void OruSettings_Free(OruSettings* settings);

/* New deep copy: document, path, invitation and unique links, target
 * password, authentication type, bookmark, automated mode and the
 * restart-needed flag. NULL for NULL or when memory runs out. */
ORU_MUST_CHECK OruSettings* OruSettings_Clone(const OruSettings* settings);

/* ---- The settings file ---- */

/* Remembers a copy of path, then reads the file with comments allowed.
 * When it cannot be read or parsed: -1 and the previous document stays.
 * Otherwise the document is replaced; when its top level is not an object:
 * -1, and until an object is loaded every getter reads defaults and every
 * setter fails. Then: when TargetId reads as none, the target address is
 * rebuilt from TargetHost (OruSettings_SetTargetHostname); when ForceRelay
 * reads true and FORCE_RELAY is not in the environment, FORCE_RELAY is set
 * to "1"; when SchemaVersion reads 0, the legacy options are reset to their
 * defaults, the automated mode is cleared and the file is written back
 * (-1 when that write fails). Otherwise 1. */
ORU_MUST_CHECK int OruSettings_LoadFile(OruSettings* settings, const char* path);

/* Remembers a copy of path and writes the document to it in the pretty
 * form, atomically and owner-only (0600). 1, or -1 when the path cannot be
 * copied or the file cannot be written (the old file then stays). */
ORU_MUST_CHECK int OruSettings_WriteFile(OruSettings* settings, const char* path);

/* TRUE when both objects hold the same options: their documents compare
 * equal, options set for this run only included (a copy made with
 * OruSettings_Clone before an edit tells whether the edit stored anything).
 * Each object is locked in turn, never both at once. */
ORU_MUST_CHECK BOOL OruSettings_SameOptions(const OruSettings* a, const OruSettings* b);

/* Reads the remembered file again as OruSettings_LoadFile does, without the
 * legacy reset; nothing happens when no file is remembered. Always 1. */
int OruSettings_Refresh(OruSettings* settings);

/* ---- Members by name ---- */

/* TRUE when the root object has a member with exactly this name (a dot is
 * part of the name here, not a path). */
ORU_MUST_CHECK BOOL OruSettings_HasValue(const OruSettings* settings, const char* name);

/* Removes the root object's member with exactly this name. 1, or -1 when
 * there is none. */
ORU_MUST_CHECK int OruSettings_RemoveValue(OruSettings* settings, const char* name);

/* By dot path: when a string is stored, *value receives it (owned by the
 * document, see above) and the result is 1; otherwise -1, *value
 * untouched. */
ORU_MUST_CHECK int OruSettings_GetStrValue(const OruSettings* settings, const char* name,
                                           const char** value);

/* Stores a copy of value by dot path, creating intermediate objects. 1, or
 * -1 for a NULL value, a text that is not UTF-8, or a path part that holds
 * something other than an object. */
ORU_MUST_CHECK int OruSettings_SetStrValue(OruSettings* settings, const char* name,
                                           const char* value);

/* ---- The option table (names compared ignoring ASCII case) ---- */

/* ORU_SETTINGS_TYPE_BOOL, _INT or _STRING; 0 for a name the table does not
 * hold or NULL. */
ORU_MUST_CHECK int OruSettings_GetOptionType(const char* name);

/* The table's own spelling of name (a static text); NULL when unknown. */
const char* OruSettings_GetOptionNameSensitive(const char* name);

/* For an integer option stores its minimum and maximum (both 0 when it has
 * no limits) and returns 1; 0, outputs untouched, for other options,
 * unknown names and NULL arguments. */
ORU_MUST_CHECK int OruSettings_GetOptionMinMaxValues(const char* name, int32_t* minimum,
                                                     int32_t* maximum);

/* ---- Generic option access, by the rules above. ----
 * name is an option of the table of the matching type; for any other name
 * the getters give FALSE, 0 or NULL and the setters -1. A NULL settings
 * reads as defaults and cannot be set. */

ORU_MUST_CHECK BOOL OruSettings_GetBoolOption(const OruSettings* settings, const char* name);
ORU_MUST_CHECK int32_t OruSettings_GetIntOption(const OruSettings* settings, const char* name);
const char* OruSettings_GetStringOption(const OruSettings* settings, const char* name);

/* A string equals its default only when neither is NULL and the bytes
 * match; a NULL value therefore always fails (-1) and the stored text
 * stays. */
ORU_MUST_CHECK int OruSettings_SetBoolOption(OruSettings* settings, const char* name, BOOL value);
ORU_MUST_CHECK int OruSettings_SetIntOption(OruSettings* settings, const char* name, int32_t value);
ORU_MUST_CHECK int OruSettings_SetStringOption(OruSettings* settings, const char* name,
                                               const char* value);

/* ---- Options for this run only ---- */

/* While on, every option stored counts for this run only (the command
 * line): the settings file keeps the value it had, and writing the file
 * writes that one. Off again, storing another value in such an option makes
 * it a saved one; storing the same value changes nothing. Loading a file
 * forgets the marks. */
void OruSettings_SetRunOnly(OruSettings* settings, BOOL on);

/* ---- Restart-needed flag, around the options window ---- */

/* Clears the restart-needed flag before editing starts. */
void OruSettings_EditEnter(OruSettings* settings);

/* The restart-needed flag, left as it is. FALSE for NULL. */
ORU_MUST_CHECK BOOL OruSettings_EditLeave(const OruSettings* settings);
