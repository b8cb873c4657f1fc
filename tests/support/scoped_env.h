/*
 * Environment variables set for the length of a test: each variable's
 * earlier value (or its absence) comes back when the object goes. Part of
 * the test-only library oru_test_support; tests only.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::test
{

class ScopedEnv
{
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    /* Sets name to value, or removes it for NULL; false when that fails. */
    bool Set(const std::string& name, const char* value)
    {
        const char* old = getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        return value ? setenv(name.c_str(), value, 1) == 0 : unsetenv(name.c_str()) == 0;
    }

    bool Set(const std::string& name, const std::string& value) { return Set(name, value.c_str()); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace quor::test
