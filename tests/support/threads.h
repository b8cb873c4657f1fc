/*
 * The threads of the test's own process, by name: what a test checks after
 * stopping something, so that no worker is left running. Names are as the
 * kernel keeps them (at most 15 characters). Linux only; part of the
 * test-only library oru_test_support.
 */
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace quor::test
{

/* How many threads of this process carry that name now. */
inline int ThreadsNamed(const std::string& name)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name.substr(0, 15))
            count++;
    }
    closedir(tasks);
    return count;
}

} // namespace quor::test
