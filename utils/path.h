/*
 * Joining path components into fixed path buffers of at most ORU_PATH_MAX
 * bytes, from a given base, a WinPR known folder or an environment variable.
 * Called by the settings, data-folder and transfer code on any thread; nothing
 * here keeps state or logs.
 *
 * Every function returns TRUE on success and FALSE otherwise; on FALSE the
 * buffer is exactly as it was, and no byte at or past size is ever written.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

#define ORU_PATH_MAX 512

/* Appends component to the NUL-terminated text in buffer with exactly one
 * '/' between them. With b the length of that text and c that of component
 * (an empty text counts as not ending with '/'):
 *   both have the '/' (text ends, component starts): the component's '/' is
 *     dropped; needs b + c - 1 < size;
 *   neither has it: "/" and the component are appended; needs b + c + 1 < size;
 *   exactly one has it: the component is appended as it is; needs b + c < size.
 * FALSE for a NULL argument, a size outside 1..ORU_PATH_MAX, a buffer with no
 * NUL within size, or a result that does not fit. */
ORU_MUST_CHECK BOOL OruPath_Append(char* buffer, size_t size, const char* component);

/* Copies base into buffer, then appends component (when not NULL) as
 * OruPath_Append does. FALSE when base with its NUL does not fit in size or
 * the append fails. */
ORU_MUST_CHECK BOOL OruPath_Combine(char* buffer, size_t size, const char* base,
                                    const char* component);

/* OruPath_Combine with WinPR's known path id (KNOWN_PATH_HOME = 1 through
 * KNOWN_PATH_XDG_RUNTIME_DIR = 6) as the base; 1 is the home folder the
 * system gives ($HOME). FALSE for another id, or when the known path is
 * unavailable or empty. */
ORU_MUST_CHECK BOOL OruPath_CombineKnown(char* buffer, size_t size, int id, const char* component);

/* OruPath_Combine with the value of the environment variable name as the
 * base. FALSE when the variable is unset or empty: an empty base would turn
 * the component into a path from the root folder. */
ORU_MUST_CHECK BOOL OruPath_CombineEnv(char* buffer, size_t size, const char* name,
                                       const char* component);
