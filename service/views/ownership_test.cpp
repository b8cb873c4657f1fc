#include "service/views/ownership.h"

#include <utility>

#include <gtest/gtest.h>

namespace
{

struct Fake
{
    int frees = 0;
};

void free_fake(Fake* fake) { ++fake->frees; }

using FakeView = quor::views::Owned<Fake, &free_fake>;

TEST(ViewOwnership, BorrowedViewLeavesTheObject)
{
    Fake fake;
    {
        FakeView view(&fake, false);
        EXPECT_EQ(view.get(), &fake);
        EXPECT_FALSE(view.owner());
    }
    EXPECT_EQ(fake.frees, 0);
}

TEST(ViewOwnership, OwningViewFreesOnce)
{
    Fake fake;
    {
        FakeView view(&fake, true);
        view.reset();
        EXPECT_EQ(view.get(), nullptr);
    }
    EXPECT_EQ(fake.frees, 1);
}

TEST(ViewOwnership, MovingHandsTheDutyOver)
{
    Fake fake;
    {
        FakeView first(&fake, true);
        FakeView second(std::move(first));
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_FALSE(first.owner());
        EXPECT_TRUE(second.owner());
        FakeView third;
        third = std::move(second);
        EXPECT_EQ(fake.frees, 0);
    }
    EXPECT_EQ(fake.frees, 1);
}

TEST(ViewOwnership, AssigningOverAnOwningViewFreesItsObject)
{
    Fake a;
    Fake b;
    {
        FakeView view(&a, true);
        view = FakeView(&b, true);
        EXPECT_EQ(a.frees, 1);
        EXPECT_EQ(b.frees, 0);
    }
    EXPECT_EQ(a.frees, 1);
    EXPECT_EQ(b.frees, 1);
}

TEST(ViewOwnership, ReleasedHandleIsNotFreed)
{
    Fake fake;
    {
        FakeView view(&fake, true);
        EXPECT_EQ(view.release(), &fake);
    }
    EXPECT_EQ(fake.frees, 0);
}

static_assert(!std::is_copy_constructible_v<FakeView>);
static_assert(!std::is_copy_assignable_v<FakeView>);

} // namespace
