/*
 * Linked into every test executable: once GoogleTest has picked this
 * process's share of the tests (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX), the
 * two variables are removed, so that a test which runs this executable
 * again (with a filter, in a namespace, under a wrapper) runs its tests
 * rather than a share of them.
 */
#include <cstdlib>

#include <gtest/gtest.h>

namespace
{

class ForgetShard : public ::testing::Environment
{
public:
    void SetUp() override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
        unsetenv("GTEST_SHARD_STATUS_FILE");
    }
};

[[maybe_unused]] const ::testing::Environment* const gForgetShard =
    ::testing::AddGlobalTestEnvironment(new ForgetShard);

} // namespace
