/*
 * Tests of the listening server view: an owning view frees its server (the
 * sanitizer reports a leak otherwise), a borrowing one leaves it to its
 * owner (a second free would be reported), and the calls reach the server.
 */
#include "service/server.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "tests/support/temp_folder.h"

namespace
{

int gDetaches = 0;

void OnAccept(void*, OruSharer*) {}
void OnAttach(void*, OruSharer*) {}
int OnDetach(void*, OruSharer*)
{
    gDetaches++;
    return 1;
}

class ServerView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("QUOR_DATA_DIR", data_.Path().c_str(), 1);
        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
    }
    void TearDown() override
    {
        OruSettings_Free(settings_);
        unsetenv("QUOR_DATA_DIR");
    }

    quor::test::TempFolder data_;
    OruSettings* settings_ = nullptr;
};

} // namespace

/* An owning view frees the server when it goes; moving hands ownership on. */
TEST_F(ServerView, OwningViewFreesTheServer)
{
    std::optional<quor::server::Server> server = quor::server::Server::create(settings_);
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->owned());
    quor::server::Server moved = std::move(*server);
    EXPECT_EQ(server->copy_handle(), nullptr);
    EXPECT_FALSE(server->owned());
    moved.set_unattended_mode(true);
    EXPECT_TRUE(OruServer_IsUnattendedMode(moved.copy_handle()));
    EXPECT_TRUE(moved.register_on_accept_callback(OnAccept, nullptr));
    EXPECT_TRUE(moved.register_on_sharer_attach(OnAttach, nullptr));
    EXPECT_TRUE(moved.register_on_sharer_detach(OnDetach, nullptr));
}

/* A borrowing view leaves the server alive; its calls act on it. */
TEST_F(ServerView, BorrowingViewLeavesTheServer)
{
    OruServer* raw = OruServer_New(settings_);
    ASSERT_NE(raw, nullptr);
    {
        quor::server::Server view = quor::server::Server::from_handle(raw);
        EXPECT_FALSE(view.owned());
        EXPECT_EQ(view.copy_handle(), raw);
        EXPECT_EQ(view.get_attachment(), std::nullopt);
        gDetaches = 0;
        EXPECT_TRUE(view.register_on_sharer_detach(OnDetach, nullptr));
        view.detach();
        EXPECT_EQ(view.detach_client(nullptr), -1);
    }
    EXPECT_EQ(OruServer_GetSettings(raw), settings_);
    OruServer_Free(raw);
}
