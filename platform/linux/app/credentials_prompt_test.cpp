/*
 * The viewing side's credentials prompt: the model made from a connection
 * context over a vault in a temporary data folder (prefill rules, stored
 * SRD names, completion, readings by type) and the window's forms, type
 * popup and endings.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "auth/auth.h"
#include "auth/cred_store.h"
#include "core/app.h"
#include "core/auth_type.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "platform/linux/app/credentials_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"

namespace
{

using quor::app::CredentialsWindowController;
using quor::app::CredentialsWindowModel;
using quor::app::SessionConnectionContext;

class CredentialsPromptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        ASSERT_TRUE(UseAppFolders(temp_, env_));

        store_ = OruCredStore_Get();
        ASSERT_NE(store_, nullptr);
        OruCredStoreEntry* stored = OruCredStore_AddEntry(store_, "stored:4489", nullptr);
        ASSERT_EQ(OruCredStoreEntry_SetData(store_, stored, 1, nullptr, "stored-srp", 0), 1);
        for (const auto& [user, password] : std::vector<std::pair<const char*, const char*>>{
                 {"root", "root-pw"}, {"admin", "admin-pw"}, {"Alice", "alice-pw"}})
            ASSERT_EQ(OruCredStoreEntry_SetData(store_, stored, 3, user, password, 0), 1);
        OruCredStoreEntry* srdOnly = OruCredStore_AddEntry(store_, "srdonly", nullptr);
        ASSERT_EQ(OruCredStoreEntry_SetData(store_, srdOnly, 3, "bob", "bob-pw", 0), 1);
        ASSERT_EQ(OruCredStore_Save(store_), 1);

        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
        auth_ = OruAuth_New(0);
        ASSERT_NE(auth_, nullptr);
        ASSERT_TRUE(OruAuth_SetUsername(auth_, "typed-user"));
        ASSERT_TRUE(OruAuth_SetPassword(auth_, "typed-pw"));
        OruAuth_SetRememberPassword(auth_, TRUE);
        OruAuth_SetAutomaticLogin(auth_, TRUE);
        context_.settings = settings_;
        context_.auth = auth_;
        const uint8_t types[] = {ORU_AUTH_TYPE_SRP, ORU_AUTH_TYPE_SRD, ORU_AUTH_TYPE_PFP};
        memcpy(context_.authTypes, types, sizeof(types));
        context_.authTypeCount = sizeof(types);
    }
    void TearDown() override
    {
        OruAuth_Free(auth_);
        OruSettings_Free(settings_);
        if (store_)
            OruCredStore_Release();
    }

    std::unique_ptr<CredentialsWindowModel> Model(const char* target, uint8_t type,
                                                  uint8_t failures)
    {
        OruSettings_SetTargetId(settings_, target);
        context_.authType = type;
        context_.authFailures = failures;
        return CredentialsWindowModel::InitWithConnectionContext(&context_, "tester");
    }

    quor::test::TempFolder temp_;
    quor::test::ScopedEnv env_;
    OruCredStore* store_ = nullptr;
    OruSettings* settings_ = nullptr;
    OruAuth* auth_ = nullptr;
    SessionConnectionContext context_;
};

/* What each attempt prefills. */
TEST_F(CredentialsPromptTest, Prefill)
{
    const struct
    {
        const char* name;
        const char* target;
        uint8_t type;
        uint8_t failures;
        const char* srpPassword;
        const char* srdUsername;
        bool remember;
    } rows[] = {
        {"first attempt, stored SRP", "STORED", ORU_AUTH_TYPE_SRP, 0, "stored-srp", "", false},
        {"retry shows the last typed", "stored", ORU_AUTH_TYPE_SRP, 1, "typed-pw", "", true},
        {"entry without SRP prefills nothing", "srdonly", ORU_AUTH_TYPE_SRP, 0, "", "", false},
        {"no entry: the authentication object", "unknown", ORU_AUTH_TYPE_SRD, 0, "", "typed-user",
         true},
    };
    for (const auto& row : rows)
    {
        auto model = Model(row.target, row.type, row.failures);
        EXPECT_EQ(model->SrpPassword(), row.srpPassword) << row.name;
        EXPECT_EQ(model->SrdUsername(), row.srdUsername) << row.name;
        EXPECT_EQ(model->RememberPassword(), row.remember) << row.name;
        EXPECT_FALSE(model->IsPfpNegotiate());
        EXPECT_EQ(model->AuthTypeCount(), 3u);
        EXPECT_EQ(model->AuthTypeAtIndex(1), ORU_AUTH_TYPE_SRD);
        EXPECT_EQ(model->AuthTypeAtIndex(3), 255);
        EXPECT_EQ(model->AuthTypeAtIndex(-1), 255);
    }
}

/* A retry says why the last attempt failed: the text of its status, else
 * the general one; a first attempt says nothing. The window shows it above
 * the form. */
TEST_F(CredentialsPromptTest, RetrySaysWhy)
{
    const struct
    {
        uint8_t failures;
        uint32_t status;
        const char* text;
    } rows[] = {
        {0, 0, ""},
        {1, NSTATUS_AUTH_FAILURE, "Authentication failed."},
        {2, NSTATUS_AUTH_TIMEOUT, "Authentication took too long."},
        {1, 0, "Authentication failed."},
        {1, 0x12345678u, "Authentication failed."},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.status);
        context_.authFailureStatus = row.status;
        EXPECT_EQ(Model("unknown", ORU_AUTH_TYPE_SRP, row.failures)->FailureText(), row.text);
        std::unique_ptr<CredentialsWindowController> window(
            CredentialsWindowController::InitWithConnectionContext(&context_, nullptr, "tester"));
        EXPECT_EQ(window->failureLabel()->text(), QString::fromUtf8(row.text));
        EXPECT_EQ(window->failureLabel()->isVisibleTo(window.get()), row.failures > 0);
    }
}

/* An empty friendly name becomes the account's name in the session's
 * settings; a set one stays. */
TEST_F(CredentialsPromptTest, FriendlyName)
{
    auto model = Model("stored", ORU_AUTH_TYPE_PFP, 0);
    EXPECT_EQ(model->FriendlyName(), "tester");
    EXPECT_STREQ(OruSettings_GetFriendlyName(settings_), "tester");
    ASSERT_EQ(OruSettings_SetFriendlyName(settings_, "Viewer"), 0);
    EXPECT_EQ(Model("stored", ORU_AUTH_TYPE_PFP, 0)->FriendlyName(), "Viewer");
}

TEST_F(CredentialsPromptTest, StoredSrdNamesAndCompletion)
{
    auto model = Model("stored", ORU_AUTH_TYPE_SRD, 0);
    EXPECT_EQ(model->SrdEntries(), (std::vector<std::string>{"root", "admin", "Alice"}));
    EXPECT_EQ(model->IndexOfSrdUsername("ADMIN"), 1u);
    EXPECT_EQ(model->IndexOfSrdUsername("nobody"), CredentialsWindowModel::kNotFound);
    EXPECT_EQ(model->GetPasswordForSrdUserAtIndex(1), "admin-pw");
    EXPECT_EQ(model->GetPasswordForSrdUserAtIndex(7), "");
    const std::pair<const char*, const char*> completions[] = {
        {"AD", "admin"}, {"a", "admin"}, {"ali", "Alice"}, {"r", "root"}, {"zz", ""}, {"", "root"}};
    for (const auto& [typed, expected] : completions)
        EXPECT_EQ(model->CompletedString(typed), expected) << typed;
    EXPECT_EQ(Model("unknown", ORU_AUTH_TYPE_SRD, 0)->CompletedString("a"), "");

    /* A vault that does not open lists no names. */
    model.reset();
    OruCredStore_Release();
    store_ = nullptr;
    std::filesystem::remove(temp_.Path("data") + "/QuorOru.ukey");
    EXPECT_TRUE(Model("stored", ORU_AUTH_TYPE_SRD, 0)->SrdEntries().empty());
}

TEST_F(CredentialsPromptTest, ReadingsByType)
{
    auto model = Model("unknown", ORU_AUTH_TYPE_SRP, 1);
    EXPECT_EQ(model->Username(), nullptr);
    EXPECT_STREQ(model->Password(), "typed-pw");
    model->SetSrdAutoLogin(true);
    EXPECT_TRUE(model->AutomaticLogin());
    model->SetAuthType(ORU_AUTH_TYPE_PFP);
    EXPECT_EQ(model->Username(), nullptr);
    EXPECT_EQ(model->Password(), nullptr);
    EXPECT_FALSE(model->RememberPassword());
    /* The SRD form was not prefilled for an SRP attempt. */
    model->SetAuthType(ORU_AUTH_TYPE_SRD);
    EXPECT_STREQ(model->Username(), "");
}

/* The popup offers the types in order, selects the chosen one and switches
 * the form and the login button's title; a stored name typed in another
 * case fills its password. */
TEST_F(CredentialsPromptTest, WindowForms)
{
    OruSettings_SetTargetId(settings_, "stored");
    context_.authType = ORU_AUTH_TYPE_SRD;
    context_.authFailures = 0;
    std::unique_ptr<CredentialsWindowController> window(
        CredentialsWindowController::InitWithConnectionContext(&context_, nullptr, "tester"));
    QComboBox* popup = window->authTypePopup();
    ASSERT_EQ(popup->count(), 3);
    EXPECT_EQ(popup->itemText(0), QStringLiteral("Secure Remote Password (SRP)"));
    EXPECT_EQ(popup->itemText(1), QStringLiteral("Secure Remote Delegation (SRD)"));
    EXPECT_EQ(popup->itemText(2), QStringLiteral("Prompt for Permission (PFP)"));
    EXPECT_EQ(popup->currentIndex(), 1);
    EXPECT_EQ(window->currentForm()->objectName(), QStringLiteral("loginSrd"));
    EXPECT_EQ(window->loginButton()->text(), QStringLiteral("Log in"));
    EXPECT_EQ(window->srdUsernameBox()->count(), 3);

    window->srdUsernameBox()->setEditText(QStringLiteral("ADMIN"));
    emit window->srdUsernameBox()->lineEdit()->editingFinished();
    EXPECT_EQ(window->srdPasswordField()->text(), QStringLiteral("admin-pw"));
    EXPECT_STREQ(window->GetPassword(), "admin-pw");
    window->srdUsernameBox()->setEditText(QStringLiteral("stranger"));
    emit window->srdUsernameBox()->lineEdit()->editingFinished();
    EXPECT_EQ(window->srdPasswordField()->text(), QStringLiteral("admin-pw"));
    window->srdUsernameBox()->setCurrentIndex(2);
    emit window->srdUsernameBox()->activated(2);
    EXPECT_EQ(window->srdPasswordField()->text(), QStringLiteral("alice-pw"));
    EXPECT_EQ(window->CompletedString(QStringLiteral("AL")), QStringLiteral("Alice"));

    popup->setCurrentIndex(2);
    EXPECT_EQ(window->GetAuthType(), ORU_AUTH_TYPE_PFP);
    EXPECT_EQ(window->currentForm()->objectName(), QStringLiteral("loginPfp"));
    EXPECT_EQ(window->loginButton()->text(), QStringLiteral("Request"));
    EXPECT_EQ(window->pfpNameField()->text(), QStringLiteral("tester"));
    window->pfpNameField()->setText(QStringLiteral("Someone"));
    EXPECT_EQ(window->FriendlyName(), QStringLiteral("Someone"));

    popup->setCurrentIndex(0);
    EXPECT_EQ(window->currentForm()->objectName(), QStringLiteral("loginSrp"));
    EXPECT_EQ(window->srpPasswordField()->text(), QStringLiteral("stored-srp"));
    EXPECT_EQ(window->srpPasswordField()->echoMode(), QLineEdit::Password);
    window->srpRememberBox()->setChecked(true);
    EXPECT_TRUE(window->GetRememberPassword());
    EXPECT_EQ(window->GetUsername(), nullptr);
}

/* Login 0, Cancel 0x80004004, a title-bar close keeps 1223. */
TEST_F(CredentialsPromptTest, WindowEndings)
{
    OruSettings_SetTargetId(settings_, "stored");
    context_.authType = ORU_AUTH_TYPE_SRP;
    const struct
    {
        const char* name;
        void (*end)(CredentialsWindowController*);
        int32_t result;
    } endings[] = {
        {"login", [](CredentialsWindowController* w) { w->loginButton()->click(); }, 0},
        {"cancel", [](CredentialsWindowController* w) { w->cancelButton()->click(); },
         ORU_CREDENTIALS_RESULT_CANCELLED},
        {"title bar", [](CredentialsWindowController* w) { w->close(); }, 1223},
    };
    for (const auto& ending : endings)
    {
        std::unique_ptr<CredentialsWindowController> window(
            CredentialsWindowController::InitWithConnectionContext(&context_, nullptr, "tester"));
        EXPECT_EQ(window->Result(), 1223);
        ActOnGuiUntil(
            [&]
            {
                if (QApplication::activeModalWidget() != window.get())
                    return false;
                ending.end(window.get());
                return true;
            });
        EXPECT_EQ(window->ShowModal(), ending.result) << ending.name;
        EXPECT_FALSE(window->isVisible());
    }
}

} // namespace
