/*
 * The certificates page's list over a real known_hosts file: rows sorted by
 * host text with the port kept for ports other than 4489, removals applied
 * only by Save (by the exact host text), a dropped model leaving the file
 * byte-identical, Save without removals rewriting the same content.
 */
#include "platform/linux/app/cert_exception_list_model.h"

#include <QPushButton>
#include <QTableWidget>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "platform/linux/app/cert_exception_list.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "core/cert_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace
{

using quor::app::OruCertificatesListModel;
using quor::test::ReadText;

const std::string kHashA(64, 'a');
const std::string kHashB = std::string(62, '0') + "1f";
const std::string kHashC(64, 'c');

struct StoreDeleter
{
    void operator()(OruCertStore* store) const { OruCertStore_Free(store); }
};
using Store = std::unique_ptr<OruCertStore, StoreDeleter>;

class CertExceptionListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        ASSERT_TRUE(UseAppFolders(temp_, env_));
        knownHosts_ = temp_.Path("data") + "/known_hosts";
        /* Upper-case digits on reading come out lower-case. */
        std::ofstream(knownHosts_, std::ios::binary)
            << "zeta.example " << kHashC << "\n"
            << "alpha.example:4490 " << kHashB << "\n"
            << "alpha.example " << std::string(64, 'A') << "\n";
    }
    static std::vector<std::string> Hosts(const OruCertificatesListModel& model)
    {
        std::vector<std::string> hosts;
        for (const auto& row : model.certificates())
            hosts.push_back(row.formattedName());
        return hosts;
    }

    quor::test::TempFolder temp_;
    quor::test::ScopedEnv env_;
    std::string knownHosts_;
};

TEST_F(CertExceptionListTest, RowsSortedWithHashes)
{
    Store store(OruCertStore_New());
    ASSERT_NE(store, nullptr);
    OruCertificatesListModel model(store.get());
    model.Build();
    model.Build(); /* the second call builds nothing twice */
    ASSERT_EQ(Hosts(model),
              (std::vector<std::string>{"alpha.example", "alpha.example:4490", "zeta.example"}));
    EXPECT_EQ(model.certificates()[0].certHash, kHashA);
    EXPECT_EQ(model.certificates()[1].certHash, kHashB);
    EXPECT_TRUE(model.CanRemoveAll());
    EXPECT_FALSE(model.RemoveAt(3));
}

/* A ":4490" row is removed by its exact text: the bare host stays. Dropping
 * a model with removals leaves the file as it was. */
TEST_F(CertExceptionListTest, RemoveOneAndCancel)
{
    const std::string before = ReadText(knownHosts_);
    Store store(OruCertStore_New());
    ASSERT_NE(store, nullptr);
    {
        OruCertificatesListModel cancelled(store.get());
        cancelled.Build();
        ASSERT_TRUE(cancelled.RemoveAt(1));
        cancelled.RemoveAll();
        EXPECT_FALSE(cancelled.CanRemoveAll());
    }
    EXPECT_EQ(ReadText(knownHosts_), before);

    OruCertificatesListModel model(store.get());
    model.Build();
    ASSERT_TRUE(model.RemoveAt(1));
    EXPECT_EQ(Hosts(model), (std::vector<std::string>{"alpha.example", "zeta.example"}));
    EXPECT_EQ(ReadText(knownHosts_), before);
    EXPECT_EQ(model.Save(), 1);
    const std::string after = ReadText(knownHosts_);
    EXPECT_EQ(after.find("alpha.example:4490"), std::string::npos);
    EXPECT_NE(after.find("alpha.example " + kHashA + "\n"), std::string::npos);
    EXPECT_NE(after.find("zeta.example " + kHashC + "\n"), std::string::npos);

    /* A fresh store reads the same two rows back. */
    Store again(OruCertStore_New());
    OruCertificatesListModel reread(again.get());
    reread.Build();
    EXPECT_EQ(Hosts(reread), (std::vector<std::string>{"alpha.example", "zeta.example"}));
}

TEST_F(CertExceptionListTest, RemoveAllThenOkEmptiesTheFile)
{
    Store store(OruCertStore_New());
    ASSERT_NE(store, nullptr);
    OruCertificatesListModel model(store.get());
    model.Build();
    model.RemoveAll();
    EXPECT_EQ(model.RowCount(), 0u);
    EXPECT_FALSE(model.CanRemoveAll());
    EXPECT_EQ(model.deletions().size(), 3u);
    EXPECT_EQ(model.Save(), 1);
    ASSERT_TRUE(std::filesystem::exists(knownHosts_));
    EXPECT_EQ(ReadText(knownHosts_), "");
}

/* OK without removals rewrites the file with the same exceptions; a host
 * removed elsewhere meanwhile is skipped. */
TEST_F(CertExceptionListTest, SaveUnchangedAndVanishedHost)
{
    Store store(OruCertStore_New());
    ASSERT_NE(store, nullptr);
    OruCertificatesListModel model(store.get());
    model.Build();
    EXPECT_EQ(model.Save(), 1);
    const std::string saved = ReadText(knownHosts_);
    EXPECT_EQ(saved, "zeta.example " + kHashC + "\nalpha.example:4490 " + kHashB +
                         "\nalpha.example " + kHashA + "\n");

    OruCertificatesListModel first(store.get());
    first.Build();
    ASSERT_TRUE(first.RemoveAt(2));
    OruCertificatesListModel second(store.get());
    second.Build();
    ASSERT_TRUE(second.RemoveAt(2));
    EXPECT_EQ(first.Save(), 1);
    EXPECT_EQ(second.Save(), 1);
    EXPECT_EQ(ReadText(knownHosts_),
              "alpha.example:4490 " + kHashB + "\nalpha.example " + kHashA + "\n");
}

/* The page offscreen: buttons follow rows and selection; the ":4490" row
 * is removed by its exact text on save; a page dropped unsaved leaves the
 * file as it was. */
TEST_F(CertExceptionListTest, PageView)
{
    const std::string before = ReadText(knownHosts_);
    {
        quor::app::OruCertificatesListViewController page;
        ASSERT_EQ(page.table()->rowCount(), 3);
        EXPECT_EQ(page.table()->item(1, 0)->text(), QStringLiteral("alpha.example:4490"));
        EXPECT_FALSE(page.removeButton()->isEnabled());
        EXPECT_TRUE(page.removeAllButton()->isEnabled());
        page.removeAllButton()->click();
        EXPECT_EQ(page.table()->rowCount(), 0);
        EXPECT_FALSE(page.removeAllButton()->isEnabled());
    }
    EXPECT_EQ(ReadText(knownHosts_), before);
    quor::app::OruCertificatesListViewController page;
    page.table()->selectRow(1);
    EXPECT_TRUE(page.removeButton()->isEnabled());
    page.removeButton()->click();
    EXPECT_EQ(page.table()->rowCount(), 2);
    page.save();
    EXPECT_EQ(ReadText(knownHosts_).find("alpha.example:4490"), std::string::npos);
    EXPECT_NE(ReadText(knownHosts_).find("alpha.example "), std::string::npos);
}

} // namespace
