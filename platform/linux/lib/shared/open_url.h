/*
 * Opening a link in the desktop's default application (through
 * QDesktopServices, which on a desktop session hands the URL to the
 * platform's opener as one argument, never through a shell).
 *
 * Links come from language texts, from a peer, from a server or from a file,
 * so only schemes that cannot run anything are opened:
 *
 *   http, https   with a host: the web browser.
 *   file          a local folder that exists (no host, or "localhost"): the
 *                 file manager; or a regular file the program wrote itself
 *                 and named with OruGui_AllowOwnFile (a report page): its
 *                 default application. A file URL naming anything else (a
 *                 program, a .desktop entry, a script, a document that
 *                 could hold macros) is refused.
 *
 * Every other scheme, a URL that does not parse strictly, text that is not
 * UTF-8 or longer than ORU_OPEN_URL_MAX_LENGTH bytes is refused and logged
 * by its scheme only (a URL may carry a token).
 *
 * Any thread: from a worker the opening runs on the GUI thread and is waited
 * for (never call it from code the GUI thread waits for).
 */
#pragma once

#include "utils/attributes.h"

/* Longest URL text accepted, in bytes. */
#define ORU_OPEN_URL_MAX_LENGTH 8192

/* 1 when url was handed to the desktop, 0 when refused or when the desktop
 * could not open it (also without an application, or while quitting). */
ORU_MUST_CHECK int OruGui_OpenUrl(const char* url);

/* Lets OruGui_OpenUrl open the regular file at path (not a link) by its
 * file: URL, until OruGui_ForgetOwnFile(path). Any thread. */
void OruGui_AllowOwnFile(const char* path);
void OruGui_ForgetOwnFile(const char* path);
