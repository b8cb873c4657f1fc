/*
 * The credentials page's list over a real vault in a temporary data folder:
 * the section arithmetic as a table, hosts without the default port,
 * the automatic-login marker (a lone SRP password shows a disabled one),
 * removals that take emptied hosts' group rows with them, reveal through
 * the password manager following the selection, and a dropped model
 * leaving the vault file byte-identical.
 */
#include "platform/linux/app/credential_store_list_model.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "platform/linux/app/credential_store_list.h"
#include "platform/linux/app/password_manager.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace
{

using quor::app::kOruCredentialMask;
using quor::app::OruCredentials_IndexPathForRow;
using quor::app::OruCredentialsListModel;
using quor::app::OruIndexPath;
using quor::test::ReadText;

TEST(CredentialStoreListArithmetic, IndexPathForRow)
{
    struct Case
    {
        std::vector<size_t> counts;
        size_t row;
        std::optional<OruIndexPath> path;
    };
    const Case cases[] = {
        {{}, 0, std::nullopt},
        {{4, 2, 2}, 0, OruIndexPath{0, 0}},
        {{4, 2, 2}, 3, OruIndexPath{0, 3}},
        {{4, 2, 2}, 4, OruIndexPath{1, 0}},
        {{4, 2, 2}, 5, OruIndexPath{1, 1}},
        {{4, 2, 2}, 7, OruIndexPath{2, 1}},
        {{4, 2, 2}, 8, std::nullopt},
        {{1}, 0, OruIndexPath{0, 0}},
        {{1}, 1, std::nullopt},
    };
    for (const Case& test : cases)
        EXPECT_EQ(OruCredentials_IndexPathForRow(test.row, test.counts), test.path)
            << "row " << test.row << " of " << test.counts.size() << " sections";
}

class CredentialStoreListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        EXPECT_TRUE(env_.Set("XDG_CONFIG_HOME", nullptr));
        data_ = temp_.Path("data");
        std::filesystem::create_directories(temp_.Path("home"));
        std::filesystem::create_directories(data_);
        EXPECT_TRUE(env_.Set("HOME", temp_.Path("home").c_str()));
        /* No session bus: the vault key file keeps the master password. */
        EXPECT_TRUE(env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"));
        EXPECT_TRUE(env_.Set(ORU_ENV_DATA_DIR, data_.c_str()));
        EXPECT_TRUE(env_.Set(ORU_ENV_SYSTEM_DIR, temp_.Path("system").c_str()));
        store_ = OruCredStore_Get();
        ASSERT_NE(store_, nullptr);
        OruCredStoreEntry* alpha = OruCredStore_AddEntry(store_, "alpha:4489", nullptr);
        OruCredStoreEntry* charlie = OruCredStore_AddEntry(store_, "charlie", nullptr);
        OruCredStoreEntry* bravo = OruCredStore_AddEntry(store_, "bravo", nullptr);
        ASSERT_TRUE(alpha && bravo && charlie);
        ASSERT_EQ(OruCredStoreEntry_SetData(store_, alpha, 3, "bob", "bob-pw", 0), 1);
        ASSERT_EQ(OruCredStoreEntry_SetData(store_, alpha, 1, nullptr, "alpha-srp", 0), 1);
        ASSERT_EQ(OruCredStoreEntry_SetData(store_, alpha, 3, "Admin", "admin-pw", 1), 1);
        ASSERT_EQ(OruCredStoreEntry_SetData(store_, bravo, 3, "x", "x-pw", 0), 1);
        ASSERT_EQ(OruCredStoreEntry_SetData(store_, charlie, 1, nullptr, "charlie-srp", 0), 1);
        ASSERT_EQ(OruCredStore_Save(store_), 1);
    }
    void TearDown() override
    {
        if (store_)
            OruCredStore_Release();
    }

    std::string Vault() const { return data_ + "/QuorOru.vault"; }

    /* Rows as "host" for group rows and "type:user:auto" for logins. */
    static std::vector<std::string> Rows(const OruCredentialsListModel& model)
    {
        std::vector<std::string> rows;
        for (size_t r = 0; r < model.RowCount(); ++r)
        {
            if (model.IsGroupRow(r))
            {
                rows.push_back(model.HostAt(r));
                continue;
            }
            const auto* c = model.CredentialAt(r);
            if (!c)
            {
                rows.push_back("?");
                continue;
            }
            rows.push_back(std::to_string(c->type) + ":" + c->username + ":" +
                           (c->autoLogin ? "auto" : "-"));
        }
        return rows;
    }

    quor::test::TempFolder temp_;
    quor::test::ScopedEnv env_;
    std::string data_;
    OruCredStore* store_ = nullptr;
};

TEST_F(CredentialStoreListTest, SectionsMarkersAndSelection)
{
    OruCredentialsListModel model(store_);
    model.Build();
    /* The vault counts charlie's lone SRP password as its automatic login. */
    ASSERT_EQ(Rows(model), (std::vector<std::string>{"alpha", "1::-", "3:Admin:auto", "3:bob:-",
                                                     "bravo", "3:x:-", "charlie", "1::auto"}));
    EXPECT_EQ(model.NumberOfSections(), 3u);
    for (size_t s = 0; s < 3; ++s)
        EXPECT_TRUE(model.IsGroupRow(model.RowForSection(s)));
    EXPECT_EQ(model.RowForSection(2), 6u);
    EXPECT_FALSE(model.ShouldSelectRow(0));
    EXPECT_TRUE(model.ShouldSelectRow(1));
    EXPECT_FALSE(model.ShouldSelectRow(8));
    EXPECT_EQ(model.CredentialAt(8), nullptr);

    struct Marker
    {
        size_t row;
        bool visible, enabled, image;
    };
    /* The SRP row of alpha has company: no marker; charlie's lone SRP shows
     * a disabled marker without image. */
    const Marker markers[] = {{1, false, false, false}, {2, true, true, true},
                              {3, false, false, false}, {5, false, false, false},
                              {7, true, false, false},  {0, false, false, false}};
    for (const Marker& m : markers)
    {
        const auto cell = model.AutoLoginAt(m.row);
        EXPECT_EQ(cell.visible, m.visible) << m.row;
        EXPECT_EQ(cell.enabled, m.enabled) << m.row;
        EXPECT_EQ(cell.image, m.image) << m.row;
    }
    EXPECT_STREQ(quor::app::OruCredentials_AbvKeyForType(1), "wndOptions.credentials.lblSRPType");
    EXPECT_STREQ(quor::app::OruCredentials_NameKeyForType(3),
                 "wndOptions.credentials.lblSRDTypeFull");
    EXPECT_EQ(quor::app::OruCredentials_AbvKeyForType(2), nullptr);
}

/* The password column asks the password manager only for a selected row
 * with reveal on; the mask is eight bullets. */
TEST_F(CredentialStoreListTest, RevealFollowsSelection)
{
    EXPECT_EQ(std::string(kOruCredentialMask).size(), 24u);
    OruPasswordManager manager;
    const OruCredentialsListModel::Revealer revealer =
        [&](const char* host, uint8_t type, const GUID* id, char** password)
    { return manager.getPasswordForHost(host, type, id, password); };
    OruCredentialsListModel model(store_);
    model.Build();
    EXPECT_EQ(model.PasswordText(1, true, true, revealer), "alpha-srp");
    EXPECT_EQ(model.PasswordText(2, true, true, revealer), "admin-pw");
    EXPECT_EQ(model.PasswordText(3, true, true, revealer), "bob-pw");
    EXPECT_EQ(model.PasswordText(3, true, false, revealer), kOruCredentialMask);
    EXPECT_EQ(model.PasswordText(3, false, true, revealer), kOruCredentialMask);
    EXPECT_EQ(model.PasswordText(0, true, true, revealer), kOruCredentialMask);
    const OruCredentialsListModel::Revealer refuses = [](const char*, uint8_t, const GUID*, char**)
    { return false; };
    EXPECT_EQ(model.PasswordText(1, true, true, refuses), kOruCredentialMask);
}

/* Removing bravo's last login takes its group row; a dropped model leaves
 * the vault file byte-identical. */
TEST_F(CredentialStoreListTest, RemoveLastLoginAndCancel)
{
    const std::string before = ReadText(Vault());
    {
        OruCredentialsListModel model(store_);
        model.Build();
        std::vector<size_t> removed, groups;
        ASSERT_TRUE(model.Remove({5}, &removed, &groups));
        EXPECT_EQ(removed, (std::vector<size_t>{5}));
        EXPECT_EQ(groups, (std::vector<size_t>{4}));
        EXPECT_EQ(Rows(model), (std::vector<std::string>{"alpha", "1::-", "3:Admin:auto", "3:bob:-",
                                                         "charlie", "1::auto"}));
        EXPECT_TRUE(model.ClearAutoLogin(2));
        EXPECT_FALSE(model.ClearAutoLogin(0));
        EXPECT_FALSE(model.Remove({0, 4}, nullptr, nullptr)); /* group rows only */
    }
    EXPECT_EQ(ReadText(Vault()), before);
    OruCredentialsListModel reread(store_);
    reread.Build();
    EXPECT_EQ(reread.RowCount(), 8u);
}

/* One removal over two hosts: both emptied hosts' group rows go, noted from
 * the last section to the first; OK applies removals and the cleared
 * automatic login to the vault. */
TEST_F(CredentialStoreListTest, RemovalOverTwoHostsAndSave)
{
    OruCredentialsListModel model(store_);
    model.Build();
    std::vector<size_t> removed, groups;
    ASSERT_TRUE(model.Remove({7, 5, 3}, &removed, &groups));
    EXPECT_EQ(removed, (std::vector<size_t>{7, 5, 3}));
    EXPECT_EQ(groups, (std::vector<size_t>{4, 3}));
    EXPECT_EQ(Rows(model), (std::vector<std::string>{"alpha", "1::-", "3:Admin:auto"}));
    ASSERT_TRUE(model.ClearAutoLogin(2));
    EXPECT_EQ(model.AutoLoginAt(2).visible, false);
    const std::string before = ReadText(Vault());
    EXPECT_EQ(model.Save(), 1);
    EXPECT_NE(ReadText(Vault()), before);

    OruCredentialsListModel reread(store_);
    reread.Build();
    EXPECT_EQ(Rows(reread), (std::vector<std::string>{"alpha", "1::-", "3:Admin:-"}));
    EXPECT_EQ(OruCredStore_GetEntry(store_, "bravo", nullptr) != nullptr
                  ? OruCredStoreEntry_GetElementCount(
                        store_, OruCredStore_GetEntry(store_, "bravo", nullptr), 3)
                  : 0,
              0);
    /* Nothing pending: OK saves nothing. */
    const std::string saved = ReadText(Vault());
    EXPECT_EQ(reread.Save(), 1);
    EXPECT_EQ(ReadText(Vault()), saved);
}

/* The page offscreen: group rows span and cannot be selected, the lone SRP
 * marker is shown disabled, reveal follows the selection, Remove takes the
 * emptied host's group row, and save applies it. */
TEST_F(CredentialStoreListTest, PageView)
{
    const std::string before = ReadText(Vault());
    {
        quor::app::OruCredentialsListViewController page;
        QTableWidget* table = page.table();
        ASSERT_EQ(table->rowCount(), 8);
        EXPECT_EQ(table->columnSpan(0, 0), 4);
        EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("alpha"));
        EXPECT_FALSE(table->item(4, 0)->flags() & Qt::ItemIsSelectable);
        ASSERT_NE(page.autoLoginButton(7), nullptr);
        EXPECT_FALSE(page.autoLoginButton(7)->isHidden());
        EXPECT_FALSE(page.autoLoginButton(7)->isEnabled());
        EXPECT_TRUE(page.autoLoginButton(3)->isHidden());
        page.revealPasswords()->setChecked(true);
        table->selectRow(1);
        EXPECT_EQ(table->item(1, 2)->text(), QStringLiteral("alpha-srp"));
        EXPECT_EQ(table->item(3, 2)->text(), QString::fromUtf8(kOruCredentialMask));
        table->selectRow(3);
        EXPECT_EQ(table->item(1, 2)->text(), QString::fromUtf8(kOruCredentialMask));
        EXPECT_EQ(table->item(3, 2)->text(), QStringLiteral("bob-pw"));
        table->selectRow(5);
        page.removeButton()->click();
        EXPECT_EQ(table->rowCount(), 6);
        EXPECT_EQ(table->item(4, 0)->text(), QStringLiteral("charlie"));
    }
    EXPECT_EQ(ReadText(Vault()), before);
    quor::app::OruCredentialsListViewController page;
    page.table()->selectRow(5);
    page.removeButton()->click();
    page.save();
    EXPECT_NE(ReadText(Vault()), before);
    EXPECT_EQ(OruCredStoreEntry_GetElementCount(store_,
                                                OruCredStore_GetEntry(store_, "bravo", nullptr), 3),
              0);
}

} // namespace

/* A vault whose master password is gone (key file removed) stays closed:
 * the logins are still listed, but Remove and clearing the automatic login
 * do nothing, reveal shows the mask, and save leaves both files as they
 * were (no new key is made). */
TEST_F(CredentialStoreListTest, ClosedVault)
{
    OruCredStore_Release();
    store_ = nullptr;
    const std::string keyFile = data_ + "/QuorOru.ukey";
    ASSERT_TRUE(std::filesystem::remove(keyFile));
    store_ = OruCredStore_Get();
    ASSERT_NE(store_, nullptr);
    ASSERT_FALSE(OruCredStore_CheckMasterPassword(store_));
    const std::string before = ReadText(Vault());

    OruCredentialsListModel model(store_);
    model.Build();
    const std::vector<std::string> rows = Rows(model);
    EXPECT_EQ(model.NumberOfSections(), 3u);
    EXPECT_FALSE(model.Remove({1, 5}, nullptr, nullptr));
    EXPECT_FALSE(model.ClearAutoLogin(2));
    EXPECT_EQ(Rows(model), rows);
    EXPECT_TRUE(model.deletions().empty());
    EXPECT_TRUE(model.cleared().empty());
    OruPasswordManager manager;
    const OruCredentialsListModel::Revealer revealer =
        [&](const char* host, uint8_t type, const GUID* id, char** password)
    { return manager.getPasswordForHost(host, type, id, password); };
    EXPECT_EQ(model.PasswordText(1, true, true, revealer), kOruCredentialMask);
    EXPECT_EQ(model.Save(), 1);

    quor::app::OruCredentialsListViewController page;
    page.revealPasswords()->setChecked(true);
    page.table()->selectRow(5);
    EXPECT_EQ(page.table()->item(5, 2)->text(), QString::fromUtf8(kOruCredentialMask));
    page.removeButton()->click();
    EXPECT_EQ(page.table()->rowCount(), static_cast<int>(rows.size()));
    page.doClearAutoLogin(2);
    EXPECT_TRUE(page.model().cleared().empty());
    page.save();
    EXPECT_EQ(ReadText(Vault()), before);
    EXPECT_FALSE(std::filesystem::exists(keyFile));
}
