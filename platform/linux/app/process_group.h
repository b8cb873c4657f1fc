/*
 * The processes of one process group as /proc shows them, for the exec
 * server's cancel (exec_manager.cpp): which members are alive, when each
 * started, and whether an interrupt would end it. Any thread; reads /proc
 * only.
 */
#pragma once

#include <cstdint>
#include <vector>

#include <sys/types.h>

/* One live (not zombie) member of a group. start is the kernel's start
 * time of the process (clock ticks since boot), which stays the same
 * across exec, so (pid, start) names one process even when pids are
 * reused. */
struct OruGroupMember
{
    pid_t pid = -1;
    uint64_t start = 0;
    /* SIGINT is at its default action (neither caught nor ignored): an
     * interrupt that reached it would have ended it. */
    bool endsOnInterrupt = false;
};

/* The live members of the group, in no particular order; empty when none
 * is left or /proc cannot be read. Processes that end while the list is
 * made may be left out. */
std::vector<OruGroupMember> OruProcessGroup_List(pid_t group);

/* Whether the member of before is still among now (same pid and start). */
bool OruProcessGroup_Contains(const std::vector<OruGroupMember>& now, const OruGroupMember& before);
