/*
 * The system-information record of this machine: what the sharer reports
 * in its system capability set and in answer to a SYSTEM request. Linux
 * reports platform 3, the distribution's name and version from os-release
 * and the kernel from uname. The screen back end and tests call it; any
 * thread (it only reads files and calls uname).
 */
#pragma once

#include "utils/attributes.h"
#include "core/proto_system.h"

/* Fills info as a record of typ 1 (every other field zeroed): platform and
 * platform detail 3, the version numbers of os-release's VERSION_ID (up to
 * three dot-separated numbers, each at most 65,535; 0 where absent), an
 * empty edition, the display version "%s %i.%i.%i" with os-release's NAME
 * ("Linux" when there is no os-release or no NAME), and the kernel block
 * (flags 0x2: uname's system name, machine, release and version, clamped to
 * their capacities) when uname answers. The platform block is never set.
 * 1, or -1 for a NULL record. */
ORU_MUST_CHECK int OruSystemInfo_Fill(ORU_SYSTEM_INFO* info);

/* OruSystemInfo_Fill with the os-release file given (NULL: the two default
 * paths). A file that cannot be read counts as no os-release. */
ORU_MUST_CHECK int OruSystemInfo_FillFromFile(ORU_SYSTEM_INFO* info, const char* osReleasePath);

/* The value of key in os-release text as OruOsRelease_GetValue
 * (utils/os_release.h) reads it, cut to valueSize - 1 bytes. FALSE when the
 * key is not assigned. */
ORU_MUST_CHECK BOOL OruSystemInfo_GetOsReleaseValue(const char* text, const char* key, char* value,
                                                    size_t valueSize);
