/*
 * The certificate prompt and details window over certificates made with
 * openssl: the field rows per extension, the prompt's summary and its
 * known_hosts exception, the chain shown, and the export against openssl's
 * own DER.
 */
#include "platform/linux/app/certificate_window.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include "core/app.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/cert_test_support.h"
#include "tests/support/scoped_env.h"
#include "utils/env.h"

namespace
{

using quor::app::OruCertificateExceptionWindowController;
using quor::app::OruCertificateWindowController;
using quor::app::OruCertInfoWrapper;
using quor::app::OruCertRow;

struct CertDeleter
{
    void operator()(OruCert* cert) const { OruCert_Free(cert); }
};
using Cert = std::unique_ptr<OruCert, CertDeleter>;

class CertificateWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        ASSERT_TRUE(UseAppFolders(temp_, env_));
        ASSERT_TRUE(OruTestMakeRsaKey(temp_.Path("rsa.key")));
    }
    /* A self-signed RSA certificate with the given -addext arguments. */
    Cert Make(const std::string& name, const std::vector<std::string>& extensions)
    {
        std::string command = "openssl req -x509 -new -sha256 -key " +
                              OruTestQuote(temp_.Path("rsa.key")) + " -subj " +
                              OruTestQuote("/C=DE/O=Quor Test/CN=" + name) + " -days 30";
        for (const std::string& extension : extensions)
            command += " -addext " + OruTestQuote(extension);
        command += " -out " + OruTestQuote(temp_.Path(name + ".pem"));
        std::string output;
        if (OruTestRun(command, &output) != 0)
        {
            ADD_FAILURE() << output;
            return nullptr;
        }
        return Cert(OruCert_Load(temp_.Path(name + ".pem").c_str(), nullptr, nullptr));
    }

    static std::vector<OruCertRow> Rows(OruCert* cert)
    {
        OruCertInfoWrapper wrapper(cert);
        return quor::app::OruCertRows_Make(wrapper.certInfo(), [](int, int, int, int, int, int)
                                           { return std::string("date"); });
    }
    static const OruCertRow* Find(const std::vector<OruCertRow>& rows, const std::string& label)
    {
        for (const OruCertRow& row : rows)
            if (row.label == label)
                return &row;
        return nullptr;
    }

    quor::test::TempFolder temp_;
    quor::test::ScopedEnv env_;
};

TEST_F(CertificateWindowTest, RowsPerExtension)
{
    const struct
    {
        const char* name;
        std::vector<std::string> extensions;
        std::vector<std::pair<std::string, std::string>> present; /* label, value */
        std::vector<std::string> absent;
    } cases[] = {
        {"emptyku",
         {"keyUsage=DER:03:02:07:00", "basicConstraints=CA:FALSE"},
         {{"Certificate Authority", "No"}},
         {"Key Usage", "Max Path Length", "Subject Alternative Name"}},
        {"san",
         {"subjectAltName=DNS:a.example,DNS:b.example", "keyUsage=digitalSignature,keyCertSign"},
         {{"Subject Alternative Name", ""},
          {"DNS Name", "a.example"},
          {"Key Usage", ""},
          {"Digital Signature", ""},
          {"Certificate Signing", ""}},
         {"Key Encipherment", "Max Path Length"}},
        {"pathlen0",
         {"basicConstraints=critical,CA:TRUE,pathlen:0"},
         {{"Certificate Authority", "Yes"}},
         {"Max Path Length"}},
        {"pathlen2",
         {"basicConstraints=critical,CA:TRUE,pathlen:2"},
         {{"Max Path Length", "2"}},
         {}},
        {"eku", {"extendedKeyUsage=serverAuth,clientAuth"}, {{"Extended Key Usage", ""}}, {}},
    };
    for (const auto& test : cases)
    {
        Cert cert = Make(test.name, test.extensions);
        ASSERT_NE(cert, nullptr) << test.name;
        const std::vector<OruCertRow> rows = Rows(cert.get());
        for (const auto& [label, value] : test.present)
        {
            const OruCertRow* row = Find(rows, label);
            ASSERT_NE(row, nullptr) << test.name << ": " << label;
            if (!row->group)
            {
                EXPECT_EQ(row->value, value) << test.name << ": " << label;
            }
        }
        for (const std::string& label : test.absent)
            EXPECT_EQ(Find(rows, label), nullptr) << test.name << ": " << label;
        /* Common rows; every group keeps at least one item. */
        const OruCertRow* common = Find(rows, "Common Name");
        ASSERT_NE(common, nullptr);
        EXPECT_EQ(common->value, test.name);
        EXPECT_EQ(Find(rows, "Key Size")->value, "2048 bits");
        EXPECT_EQ(Find(rows, "State/Province"), nullptr);
        for (const OruCertRow& row : rows)
        {
            if (row.group)
            {
                EXPECT_GT(row.children, 0) << test.name << ": " << row.label;
            }
        }
    }
    /* Two extended usages: two items under their group. */
    const std::vector<OruCertRow> eku =
        Rows(Make("eku2", {"extendedKeyUsage=serverAuth,clientAuth"}).get());
    EXPECT_EQ(Find(eku, "Extended Key Usage")->children, 2);
}

/* The summary names subject and issuer; Trust with the box on records the
 * host in known_hosts before the window closes, with it off nothing. */
TEST_F(CertificateWindowTest, PromptAndException)
{
    OruTestCa ca(temp_.Path("ca"), "Quor Test CA");
    ASSERT_TRUE(ca.Ok());
    ASSERT_TRUE(OruTestMakeEcKey(temp_.Path("leaf.key")));
    ASSERT_TRUE(
        ca.Issue("sharer.example", temp_.Path("leaf.key"), temp_.Path("leaf.pem"), -60, 86400));
    Cert cert(OruCert_Load(temp_.Path("leaf.pem").c_str(), nullptr, nullptr));
    ASSERT_NE(cert, nullptr);
    const std::string knownHosts = temp_.Path("data") + "/known_hosts";

    for (const bool trust : {false, true})
    {
        OruCertificateExceptionWindowController prompt(cert.get(), "sharer.example:4490");
        QTableWidget* table = prompt.propertiesTable();
        ASSERT_EQ(table->rowCount(), 5);
        EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("Certificate Information"));
        EXPECT_EQ(table->item(1, 0)->text(), QStringLiteral("Issued to"));
        EXPECT_EQ(table->item(1, 1)->text(), QStringLiteral("sharer.example"));
        EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("Quor Test CA"));
        EXPECT_FALSE(table->item(3, 1)->text().isEmpty());
        EXPECT_TRUE(prompt.trustBox()->text().contains(QStringLiteral("\"sharer.example:4490\"")));
        prompt.trustBox()->setChecked(trust);
        ActOnGuiUntil(
            [&]
            {
                if (QApplication::activeModalWidget() != &prompt)
                    return false;
                prompt.trustButton()->click();
                return true;
            });
        EXPECT_EQ(prompt.ShowModal(), 1);
        EXPECT_EQ(prompt.property(ORU_GUI_RESULT_PROPERTY).toInt(), 1);
        EXPECT_EQ(std::filesystem::exists(knownHosts), trust);
    }
    EXPECT_NE(OruTestReadFile(knownHosts).find("sharer.example:4490 "), std::string::npos);

    OruCertificateExceptionWindowController declined(cert.get(), "other");
    ActOnGuiUntil(
        [&]
        {
            if (QApplication::activeModalWidget() != &declined)
                return false;
            declined.close();
            return true;
        });
    EXPECT_EQ(declined.ShowModal(), 0);
}

/* A certificate never trusted for the host is "could not be verified"; one
 * that replaced the host's trusted certificate says it changed, in bold. */
TEST_F(CertificateWindowTest, PromptTextForUnknownAndChanged)
{
    Cert cert = Make("sharer.example", {});
    ASSERT_NE(cert, nullptr);
    const struct
    {
        bool changed;
        const char* text;
    } cases[] = {{false, "could not be verified"}, {true, "has changed since you last trusted it"}};
    for (const auto& c : cases)
    {
        OruCertificateExceptionWindowController prompt(cert.get(), "sharer.example", c.changed);
        QLabel* label = prompt.explanationLabel();
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().contains(QString::fromLatin1(c.text)))
            << label->text().toStdString();
        EXPECT_EQ(label->font().bold(), c.changed);
        EXPECT_EQ(prompt.propertiesTable()->item(1, 1)->text(), QStringLiteral("sharer.example"));
    }
}

/* A self-signed CA shows alone with the root image; a leaf that verifies
 * only with the CA chain shows it above, root first; export writes the DER
 * that openssl writes. */
TEST_F(CertificateWindowTest, DetailsChainAndExport)
{
    Cert root = Make("selfca", {"basicConstraints=critical,CA:TRUE"});
    ASSERT_NE(root, nullptr);
    {
        OruCertificateWindowController details(root.get(), nullptr, nullptr, nullptr);
        EXPECT_EQ(details.chainLength(), 1);
        QTreeWidgetItem* item = details.chainTree()->currentItem();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->data(0, Qt::UserRole + 1).toString(), QStringLiteral("img_cert_root"));
        EXPECT_EQ(item->text(0), QStringLiteral("selfca"));
        EXPECT_FALSE(details.certModel().empty());
        EXPECT_EQ(details.fieldTable()->rowCount(), static_cast<int>(details.certModel().size()));
    }
    Cert plain = Make("plainleaf", {"basicConstraints=CA:FALSE"});
    {
        OruCertificateWindowController details(plain.get(), nullptr, nullptr, nullptr);
        EXPECT_EQ(details.chainTree()->currentItem()->data(0, Qt::UserRole + 1).toString(),
                  QStringLiteral("img_cert_std"));
    }

    OruTestCa ca(temp_.Path("ca"), "Quor Chain CA");
    ASSERT_TRUE(ca.Ok());
    ASSERT_TRUE(OruTestMakeEcKey(temp_.Path("leaf.key")));
    ASSERT_TRUE(
        ca.Issue("leaf.example", temp_.Path("leaf.key"), temp_.Path("leaf.pem"), -60, 86400));
    Cert leaf(OruCert_Load(temp_.Path("leaf.pem").c_str(), nullptr, nullptr));
    Cert caCert(OruCert_Load(ca.CertPath().c_str(), nullptr, nullptr));
    ASSERT_NE(leaf, nullptr);
    ASSERT_NE(caCert, nullptr);
    OruCertificateWindowController chained(leaf.get(), caCert.get(), nullptr, "leaf.example");
    ASSERT_EQ(chained.chainLength(), 2);
    QTreeWidgetItem* top = chained.chainTree()->topLevelItem(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->text(0), QStringLiteral("Quor Chain CA"));
    ASSERT_EQ(top->childCount(), 1);
    EXPECT_EQ(top->child(0)->text(0), QStringLiteral("leaf.example"));
    EXPECT_EQ(chained.selectedIndex(), 1);
    /* Another name does not verify: the leaf shows alone. */
    OruCertificateWindowController alone(leaf.get(), caCert.get(), nullptr, "other.example");
    EXPECT_EQ(alone.chainLength(), 1);

    const std::string exported = temp_.Path("leaf.cer");
    ASSERT_TRUE(chained.exportTo(QString::fromStdString(exported)));
    ASSERT_EQ(OruTestRun("openssl x509 -in " + OruTestQuote(temp_.Path("leaf.pem")) +
                         " -outform der -out " + OruTestQuote(temp_.Path("openssl.der"))),
              0);
    EXPECT_EQ(OruTestReadFile(exported), OruTestReadFile(temp_.Path("openssl.der")));
    chained.chainTree()->setCurrentItem(top);
    EXPECT_EQ(chained.selectedIndex(), 0);
    const OruCertRow* common = nullptr;
    for (const OruCertRow& row : chained.certModel())
        if (row.label == "Common Name")
            common = &row;
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->value, "Quor Chain CA");
}

} // namespace
