/*
 * Linked into app_test: after each test the process-wide objects that hold
 * one test's application folders let go of them, so that the next test,
 * with folders of its own, gets objects of its own.
 */
#include <gtest/gtest.h>

#include "platform/linux/app/password_manager.h"

namespace
{

class ResetSharedObjects : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        OruPasswordManager::releaseSharedCredStore();
    }
};

[[maybe_unused]] const bool gListening = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetSharedObjects);
    return true;
}();

} // namespace
