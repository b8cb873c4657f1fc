/*
 * An Xvfb of a test's own: started on a free display number (-displayfd),
 * waited for with a deadline, made the DISPLAY of the process while it
 * lives, and ended by its PID. Tests skip when Xvfb is not installed.
 * Used from the test's main thread.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/wait.h"

extern char** environ;

namespace quor::x11_test
{

inline constexpr char kXvfb[] = "/usr/bin/Xvfb";
/* Ten seconds on a quiet machine, grown by the run's slowdown factor. */
inline const int kStartTimeoutMs = quor::test::Scaled(10000);

inline bool XvfbInstalled() { return access(kXvfb, X_OK) == 0; }

class Xvfb
{
public:
    /* Starts Xvfb with one screen of width x height x 24 and a black root,
     * and the extra arguments (for example "-extension", "XTEST" to leave an
     * extension out); Display() is empty when it did not come up in time. */
    Xvfb(int width, int height, const std::vector<std::string>& extra = {})
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        std::vector<std::string> args = {kXvfb,  "-displayfd", fd,    "-screen", "0",
                                         screen, "-nolisten",  "tcp", "-br",     "-noreset"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, kXvfb, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        std::string number;
        for (int waited = 0; pid_ > 0 && waited < kStartTimeoutMs; waited += 50)
        {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char c = 0;
            if (read(fds[0], &c, 1) != 1)
                break;
            if (c == '\n')
            {
                display_ = ":" + number;
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (!display_.empty())
            setenv("DISPLAY", display_.c_str(), 1);
    }
    ~Xvfb()
    {
        unsetenv("DISPLAY");
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; i++)
            usleep(20 * 1000);
        if (waitpid(pid_, nullptr, WNOHANG) == 0)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    /* ":N", or empty. */
    const std::string& Name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace quor::x11_test
