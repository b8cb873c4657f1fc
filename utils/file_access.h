/*
 * Owner and permission changes for files the core writes: the key file of
 * the listening server and of certificate requests is made owner-only, and
 * an imported server folder is given to the user that runs the program.
 * Any thread; nothing here keeps state or logs. Symbolic links are never
 * followed: a link is changed (its owner) but never what it points to.
 *
 * Results: 1 success, -1 failure (see each function).
 */
#pragma once

#include "utils/attributes.h"

extern "C"
{
    /* Makes the file readable and writable by its owner only (mode 0600).
     * On a file with a POSIX ACL the mask becomes empty, so named user and
     * group entries grant nothing either. 1, or -1 for a NULL path, a path
     * that does not exist, a symbolic link or a refused change. */
    ORU_MUST_CHECK int OruFile_RestrictAccess(const char* path);

    /* Gives path, and everything below it when it is a folder, to the
     * process's real user and group: folders 0700, other entries 0600,
     * symbolic links only re-owned. Each entry is changed before its folder
     * is listed, so a folder of ours that was closed to us opens. Failed
     * owner or mode changes are ignored (a process that is not root cannot
     * take another user's file); a missing path gives 1. -1 for a NULL path,
     * or when a folder cannot be listed, which ends the walk: the entries
     * changed until then keep their new owner and mode. */
    ORU_MUST_CHECK int OruFile_ResetAccess(const char* path);
}
