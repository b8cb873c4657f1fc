/*
 * Whether a child process a test started reported a sanitizer error: by the
 * lines the sanitizers write to standard error, or by the exit status a
 * sanitizer ends a process with. The exit statuses are ThreadSanitizer's
 * default (66), LeakSanitizer's own default (23), and those scripts/test.sh
 * gives AddressSanitizer (67) and UndefinedBehaviorSanitizer (68), whose
 * default (1) cannot be told from an ordinary failure.
 * tests/support/sanitizer_report.py holds the same table for the Python
 * tests. Part of the test-only library oru_test_support.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace quor::test
{

inline constexpr const char* kSanitizerLines[] = {
    "ERROR: AddressSanitizer",           "ERROR: LeakSanitizer",
    "WARNING: ThreadSanitizer",          "ERROR: ThreadSanitizer",
    "ERROR: UndefinedBehaviorSanitizer", "runtime error:",
};
inline constexpr int kSanitizerExitCodes[] = {23, 66, 67, 68};

/* What marks output and a waitpid() status (-1 when the process was not
 * reaped or was killed by the test) as a sanitizer's report: the first
 * report line or the exit status; empty when neither is there. */
inline std::string SanitizerReport(const std::string& output, int status)
{
    for (const char* line : kSanitizerLines)
    {
        if (output.find(line) != std::string::npos)
            return std::string("it wrote \"") + line + "\"";
    }
    if (status != -1 && WIFEXITED(status))
    {
        for (int code : kSanitizerExitCodes)
        {
            if (WEXITSTATUS(status) == code)
                return "it exited with a sanitizer's status " + std::to_string(code);
        }
    }
    return std::string();
}

/* Writes what a child said to a file in the test's folder (TMPDIR, which
 * tests/support/isolated_test.sh gives each test): its path, or empty. */
inline std::string SaveChildOutput(const std::string& name, int pid, const std::string& output)
{
    const char* tmp = getenv("TMPDIR");
    std::string base = name.substr(name.find_last_of('/') + 1);
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/child-" + base + "." +
                             std::to_string(pid) + ".log";
    FILE* file = fopen(path.c_str(), "w");
    if (!file)
        return std::string();
    const bool written = fwrite(output.data(), 1, output.size(), file) == output.size();
    return fclose(file) == 0 && written ? path : std::string();
}

} // namespace quor::test
