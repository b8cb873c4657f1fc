/*
 * The session manager's prompts made of the application's windows, asked
 * from a worker thread as the connection queue asks them: the credentials
 * prompt's answer outlives its window, and the progress window's cancel
 * reaches the manager once.
 */
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "core/app.h"
#include "core/auth_type.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/connect_window.h"
#include "platform/linux/app/credentials_window.h"
#include "platform/linux/app/session_manager.h"
#include "platform/linux/app/session_manager_prompts.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"
#include "utils/event.h"

namespace
{

using quor::app::OruCredentialsAnswer;
using quor::app::OruSessionManager;
using quor::app::OruSessionWindowPrompts;
using quor::app::SessionConnectionContext;

template <typename T> T* FindWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<T*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

class SessionPromptsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        for (const char* name : {"HOME", ORU_ENV_DATA_DIR})
        {
            char* value = OruEnv_GetString(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            free(value);
        }
        std::filesystem::create_directories(temp_.Path("data"));
        EXPECT_TRUE(OruEnv_Set("HOME", temp_.Path("data").c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, temp_.Path("data").c_str()));
        OruSettings* settings = OruSettings_New(0, nullptr);
        ASSERT_NE(settings, nullptr);
        OruSettings_SetTargetId(settings, "127.0.0.1:4489");
        session_ = OruSharee_New(settings);
        context_ = quor::app::SessionConnectionContext_New(session_);
        ASSERT_NE(context_, nullptr);
        context_->interactive = true;
        context_->authTypes[0] = ORU_AUTH_TYPE_SRP;
        context_->authTypeCount = 1;
        context_->authType = ORU_AUTH_TYPE_SRP;
    }
    void TearDown() override
    {
        quor::app::SessionConnectionContext_Free(context_);
        OruSharee_Free(session_);
        for (const auto& [name, value] : saved_)
            EXPECT_TRUE(OruEnv_Set(name.c_str(), value ? value->c_str() : nullptr));
    }

    /* Runs work on a worker thread while the GUI thread pumps events. */
    void OnWorker(const std::function<void()>& work)
    {
        std::atomic<bool> done{false};
        std::thread worker(
            [&]
            {
                work();
                done = true;
            });
        PumpEventsUntil([&] { return done.load(); }, 30000);
        worker.join();
    }

    quor::test::TempFolder temp_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    OruSharee* session_ = nullptr;
    SessionConnectionContext* context_ = nullptr;
};

TEST_F(SessionPromptsTest, CredentialsAnswerOutlivesTheWindow)
{
    OruSessionWindowPrompts prompts;
    struct Case
    {
        bool login;
        bool accepted;
        std::string password;
    };
    for (const Case& c : {Case{true, true, "typed-pw"}, Case{false, false, ""}})
    {
        ActOnGuiUntil(
            [&c]
            {
                auto* window = FindWindow<quor::app::CredentialsWindowController>();
                if (!window)
                    return false;
                window->srpPasswordField()->setText("typed-pw");
                if (c.login)
                    window->OnLogin();
                else
                    window->OnCancel();
                return true;
            });
        OruCredentialsAnswer answer;
        OnWorker([&] { answer = prompts.AskCredentials(context_); });
        EXPECT_EQ(answer.accepted, c.accepted);
        EXPECT_EQ(answer.authType, ORU_AUTH_TYPE_SRP);
        /* A cancelled prompt keeps no password. */
        EXPECT_EQ(answer.password.c_str(), c.password);
    }
}

TEST_F(SessionPromptsTest, ProgressWindowCancelsOnce)
{
    OruSessionWindowPrompts prompts;
    OruSessionManager manager(&prompts);
    prompts.SetManager(&manager);
    OnWorker([&] { prompts.ShowProgress(&manager, context_); });
    auto* window = FindWindow<quor::app::ConnectionWindowController>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ConnectionContext(), context_);
    window->OnCancel();
    window->OnCancel();
    EXPECT_TRUE(context_->cancelled);
    EXPECT_TRUE(oru_event_is_set(context_->cancelEvent));
    OnWorker([&] { prompts.CloseProgress(context_); });
    PumpEventsUntil([] { return !FindWindow<quor::app::ConnectionWindowController>(); }, 10000);
    EXPECT_EQ(FindWindow<quor::app::ConnectionWindowController>(), nullptr);
    /* Without an opener no session window can open. */
    EXPECT_EQ(prompts.OpenSessionWindow(nullptr), nullptr);
}

} // namespace
