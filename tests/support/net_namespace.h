/*
 * Network namespaces for tests that need two machines: the test binary runs
 * itself again inside a new user and network namespace (unshare -rn, its
 * loopback up), where it may make a second network namespace held by a
 * child process, join the two by a veth pair and move a thread of its own
 * into the second one. Each step skips or fails cleanly when unprivileged
 * namespaces are not available. Header only; libc, util-linux's unshare and
 * nsenter and iproute2's ip.
 */
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quor::test
{

/* Whether this run is the one inside the namespace (env set to "1"). */
inline bool InNetNamespace(const char* env)
{
    const char* value = getenv(env);
    return value && strcmp(value, "1") == 0;
}

/* Whether unprivileged user and network namespaces can be made here. */
inline bool NetNamespacesAvailable() { return system("unshare -rn true >/dev/null 2>&1") == 0; }

/* Runs this binary again inside a new user and network namespace with its
 * loopback up, the given gtest filter and env set to "1"; the exit status
 * of that run as system() gives it (-1 when the path of the binary is not
 * known). Its output goes to this run's. */
inline int RunInNetNamespace(const char* env, const std::string& filter)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    self[n] = '\0';
    setenv(env, "1", 1);
    const std::string command =
        std::string("unshare -rn /bin/sh -c 'PATH=\"$PATH:/usr/sbin:/sbin\"; "
                    "ip link set lo up && exec \"$0\" --gtest_filter=") +
        filter + "' " + self;
    const int status = system(command.c_str());
    unsetenv(env);
    return status;
}

/* A process in a network namespace of its own (created by unshare in a
 * forked child that waits until the pipe closes). */
struct NetNamespaceHolder
{
    NetNamespaceHolder()
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (pipe2(hold, O_CLOEXEC) != 0)
        {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid = fork();
        if (pid == 0)
        {
            close(hold[1]);
            close(ready[0]);
            char byte = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
            (void)!write(ready[1], &byte, 1);
            (void)!read(hold[0], &byte, 1);
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        char byte = 0;
        ok = pid > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
    }
    ~NetNamespaceHolder()
    {
        if (hold[1] >= 0)
            close(hold[1]);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    NetNamespaceHolder(const NetNamespaceHolder&) = delete;
    NetNamespaceHolder& operator=(const NetNamespaceHolder&) = delete;

    /* Joins this namespace to the caller's by a veth pair: "va" here with
     * address ours ("10.77.0.1/24"), "vb" there with theirs, both up, the
     * other namespace's loopback up too. */
    bool JoinByVeth(const std::string& ours, const std::string& theirs) const
    {
        const std::string id = std::to_string(pid);
        const std::string setup =
            "PATH=\"$PATH:/usr/sbin:/sbin\"; ip link add va type veth peer name vb netns " + id +
            " && ip addr add " + ours + " dev va && ip link set va up && nsenter -t " + id +
            " -n sh -c 'ip link set lo up && ip addr add " + theirs +
            " dev vb && ip link set vb up'";
        return ok && system(setup.c_str()) == 0;
    }

    /* Moves the calling thread into this namespace (threads it starts
     * afterwards are there too); false when it could not. */
    bool Enter() const
    {
        const int fd =
            open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        return entered;
    }

    int hold[2] = {-1, -1};
    pid_t pid = -1;
    bool ok = false;
};

} // namespace quor::test
