/*
 * A child process a test starts and talks to: its standard input on a pipe,
 * its output read as it comes, stopped and reaped at the end, failing the
 * test when it reported a sanitizer error. Started with posix_spawn, as the
 * programs start theirs: ThreadSanitizer takes a spawn through clone() or
 * vfork() (as Qt's QProcess makes) for a fork, and then stops checking the
 * spawning thread and refuses new threads. Part of the test-only library
 * oru_test_support; libc and the C++ library only.
 */
#pragma once

#include "tests/support/sanitizer_report.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

/* Milliseconds a test gives anything that should succeed: ten seconds on a
 * quiet machine, grown by the run's slowdown factor. */
inline const int kOruTestPatience = quor::test::Scaled(10000);

/* A child process with its standard input on a pipe and its standard
 * output and error joined on another; stopped and reaped on destruction.
 * Its environment is the test's, with the NAME=value entries of
 * environment set over it.
 * A thread of its own reads the output as it comes, so a child that writes
 * much between two looks never blocks on a full pipe; the test's thread
 * takes in what has come in WaitFor and End (Output is what was taken in).
 * A child that reported a sanitizer error (tests/support/sanitizer_report.h)
 * fails the test, with what it said (also saved in the test's folder). */
class OruTestProcess
{
public:
    explicit OruTestProcess(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment = {})
    {
        signal(SIGPIPE, SIG_IGN);
        if (!args.empty())
            name_ = args[0];
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0)
        {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        for (char** entry = environ; *entry; entry++)
        {
            const char* equals = strchr(*entry, '=');
            const size_t name = equals ? static_cast<size_t>(equals - *entry) + 1 : strlen(*entry);
            const bool replaced = std::any_of(environment.begin(), environment.end(),
                                              [&](const std::string& set)
                                              { return set.compare(0, name, *entry, name) == 0; });
            if (!replaced)
                envp.push_back(*entry);
        }
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (pipe2(stop_, O_CLOEXEC) == 0)
            reader_ = std::thread([this] { Read(); });
        else
            eof_ = true;
    }
    /* Programs that do not end when their input closes are killed after
     * two seconds. */
    ~OruTestProcess()
    {
        End(2000);
        StopReading();
        if (output_ >= 0)
            close(output_);
    }
    OruTestProcess(const OruTestProcess&) = delete;
    OruTestProcess& operator=(const OruTestProcess&) = delete;

    /* Closes the process's input, reads its output to the end while it
     * ends (killing it after timeoutMs) and reaps it, then checks what it
     * said and its exit status for a sanitizer's report. Once; the
     * destructor does it too. */
    void End(int timeoutMs)
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
        if (pid_ <= 0)
            return;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        (void)TakeUntil([] { return false; }, deadline);
        int status = -1;
        pid_t reaped = waitpid(pid_, &status, WNOHANG);
        while (reaped == 0 && std::chrono::steady_clock::now() < deadline)
        {
            usleep(10 * 1000);
            reaped = waitpid(pid_, &status, WNOHANG);
        }
        if (reaped == 0)
        {
            kill(pid_, SIGKILL);
            (void)waitpid(pid_, nullptr, 0);
            status = -1;
        }
        Reaped(status);
    }

    /* Closes the process's input, leaving it running. */
    void CloseInput()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }

    /* Whether the process has ended, without waiting; an ended process is
     * reaped and checked as End does. */
    bool Exited()
    {
        if (pid_ <= 0)
            return true;
        int status = -1;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        Reaped(status);
        return true;
    }

    /* Ends the process with SIGTERM and reaps it at once, for programs
     * that do not end when their input closes (openssl's). */
    void Terminate()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            int status = -1;
            (void)waitpid(pid_, &status, 0);
            Reaped(status);
        }
    }

    /* Takes in output until it holds needle, the process ends or the time
     * runs out. */
    bool WaitFor(const std::string& needle, int timeoutMs = 3 * kOruTestPatience)
    {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
        return TakeUntil([&] { return text_.find(needle) != std::string::npos; }, deadline);
    }

    /* The number after "PORT ", or 0. */
    int Port()
    {
        if (!WaitFor("PORT ") || !WaitFor("\n"))
            return 0;
        return atoi(text_.c_str() + text_.find("PORT ") + 5);
    }

    /* What WaitFor, End or Terminate took in so far. */
    const std::string& Output() const { return text_; }

    /* Moves what the reader took in so far into Output(), without waiting. */
    void Drain()
    {
        (void)TakeUntil([] { return false; }, std::chrono::steady_clock::now());
    }

    /* Writes to the process's standard input. */
    bool Send(const std::string& data)
    {
        return input_ >= 0 &&
               write(input_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

private:
    /* The reader thread: everything the child writes, until the end of its
     * output or until StopReading, which first takes what is already in the
     * pipe. */
    void Read()
    {
        bool stopping = false;
        for (;;)
        {
            struct pollfd p[2] = {{output_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, stopping ? 1 : 2, stopping ? 0 : -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (!stopping && p[1].revents)
                stopping = true;
            if (!p[0].revents)
            {
                if (stopping)
                    break;
                continue;
            }
            char buffer[4096];
            const ssize_t count = read(output_, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            std::lock_guard<std::mutex> guard(lock_);
            incoming_.append(buffer, static_cast<size_t>(count));
            arrived_.notify_all();
        }
        std::lock_guard<std::mutex> guard(lock_);
        eof_ = true;
        arrived_.notify_all();
    }

    /* Moves what the reader took into text_ until done() holds, the output
     * ends or the deadline passes; then done(). */
    template <typename Done>
    bool TakeUntil(Done done, std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> guard(lock_);
        const auto ready = [this] { return eof_ || !incoming_.empty(); };
        for (;;)
        {
            text_ += incoming_;
            incoming_.clear();
            if (done() || eof_ || !arrived_.wait_until(guard, deadline, ready))
                break;
        }
        return done();
    }

    /* Stops the reader once it has read what is in the pipe now (a child
     * of the child may keep the pipe open after the child ended). */
    void StopReading()
    {
        if (!reader_.joinable())
            return;
        if (stop_[1] >= 0)
            (void)write(stop_[1], "x", 1);
        reader_.join();
        for (int& fd : stop_)
        {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }

    /* After the child was reaped: everything it wrote, then the check. */
    void Reaped(int status)
    {
        StopReading();
        (void)TakeUntil([] { return false; }, std::chrono::steady_clock::now());
        Check(status);
        pid_ = -1;
    }

    void Check(int status)
    {
        const std::string report = quor::test::SanitizerReport(text_, status);
        if (report.empty())
            return;
        const std::string saved = quor::test::SaveChildOutput(name_, pid_, text_);
        ADD_FAILURE() << name_ << " (pid " << pid_ << ") reported a sanitizer error: " << report
                      << "; its output" << (saved.empty() ? "" : " (in " + saved + ")") << ":\n"
                      << text_;
    }

    std::string name_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
    int stop_[2] = {-1, -1};
    std::mutex lock_;
    std::condition_variable arrived_;
    std::string incoming_; /* read, not yet taken in; under lock_ */
    bool eof_ = false;     /* under lock_ */
    std::thread reader_;
};
