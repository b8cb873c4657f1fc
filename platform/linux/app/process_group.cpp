/*
 * The members of a process group read from /proc (see process_group.h).
 */
#include "platform/linux/app/process_group.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{

/* The whole of a small /proc file ("" when it cannot be read). */
std::string ReadProcFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[2048];
    for (;;)
    {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return text;
}

/* The state, group and start time from /proc/<pid>/stat. The command name
 * in parentheses may hold spaces and parentheses, so the fields are counted
 * from the last ')'. */
bool ParseStat(const std::string& stat, char* state, long* group, uint64_t* start)
{
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char* cursor = stat.c_str() + close + 2;
    *state = *cursor;
    /* After the state come ppid, pgrp, ... and starttime is the 20th field
     * from the state on (field 22 of the file). */
    for (int field = 1; field <= 19; field++)
    {
        cursor = strchr(cursor, ' ');
        if (!cursor)
            return false;
        cursor++;
        if (field == 2)
            *group = strtol(cursor, nullptr, 10);
    }
    *start = strtoull(cursor, nullptr, 10);
    return true;
}

/* The mask of one "Name:\t<hex>" line of /proc/<pid>/status. */
uint64_t StatusMask(const std::string& status, const char* name)
{
    const size_t at = status.find(std::string("\n") + name + ":");
    if (at == std::string::npos)
        return 0;
    return strtoull(status.c_str() + at + strlen(name) + 2, nullptr, 16);
}

} // namespace

std::vector<OruGroupMember> OruProcessGroup_List(pid_t group)
{
    std::vector<OruGroupMember> members;
    DIR* proc = opendir("/proc");
    if (!proc)
        return members;
    while (dirent* entry = readdir(proc))
    {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        char state = 0;
        long pgrp = 0;
        uint64_t start = 0;
        if (!ParseStat(ReadProcFile(dir + "/stat"), &state, &pgrp, &start) || pgrp != group ||
            state == 'Z' || state == 'X')
            continue;
        const std::string status = ReadProcFile(dir + "/status");
        if (status.empty())
            continue; /* ended meanwhile */
        const uint64_t interrupt = uint64_t{1} << (SIGINT - 1);
        const uint64_t handled = StatusMask(status, "SigIgn") | StatusMask(status, "SigCgt");
        members.push_back({static_cast<pid_t>(pid), start, (handled & interrupt) == 0});
    }
    closedir(proc);
    return members;
}

bool OruProcessGroup_Contains(const std::vector<OruGroupMember>& now, const OruGroupMember& before)
{
    for (const OruGroupMember& member : now)
        if (member.pid == before.pid && member.start == before.start)
            return true;
    return false;
}
