/*
 * The update check against tests/peers/update_page.py, an HTTPS server on
 * loopback whose test CA is trusted through the extra-CA variable: one table
 * of page texts (versions newer, equal and of another scheme; empty and
 * missing values; CR LF and LF line ends; an over-long value), the page's
 * host refused when it holds more than a host and port, a failed transfer,
 * and the parser on texts that never cross the network.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/client_update.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"

namespace
{

class UpdateCheckTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        OruTestScaleCurlLimits(true);
        peer_ = new OruTestProcess(
            {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/update_page.py", folder_.Path()});
        port_ = peer_->Port();
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_.Path("ca.pem").c_str(), 1);
        ASSERT_NE(OruWebPki_Get(), nullptr);
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(OruWebPki_Release(), 0);
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete peer_;
        peer_ = nullptr;
        OruTestScaleCurlLimits(false);
        OruTestNetworkSuite::TearDownTestSuite();
    }
    static std::string Host() { return "127.0.0.1:" + std::to_string(port_); }

    static quor::test::TempFolder folder_;
    static OruTestProcess* peer_;
    static int port_;
};

quor::test::TempFolder UpdateCheckTest::folder_;
OruTestProcess* UpdateCheckTest::peer_ = nullptr;
int UpdateCheckTest::port_ = 0;

struct PageCase
{
    const char* page;
    int result;
    const char* latest;    /* nullptr: not checked */
    const char* published; /* nullptr: not checked */
};

} // namespace

/* The running version is 2020.1.7 (20200107). */
TEST_F(UpdateCheckTest, PageTable)
{
    ASSERT_GT(port_, 0);
    const PageCase cases[] = {
        {"Other.Version=1.0\r\nQuorMac.Version=2020.1.8\r\nQuorWin.Version=9\r\n", 1, "2020.1.8",
         "2020.1.8"},
        {"QuorMac.Version=2020.1.7\r\n", 0, "2020.1.7", "2020.1.7"},
        /* 20 x 10000 + 2 x 100 lies below 20200107. */
        {"QuorMac.Version=20.2.0\r\n", 0, "20.2.0", nullptr},
        {"QuorMac.Version=\r\n", -1, nullptr, ""},
        {"QuorMac.Version=2020.3\r\n", 1, "2020.3.0", nullptr},
        /* LF only: the value runs into the next line; parsing stops there. */
        {"QuorMac.Version=2020.1.9\nNext=1\n", 1, "2020.1.9", "2020.1.9\nNext=1\n"},
        /* Cut to 17 characters: the patch's digits after them are lost. */
        {"QuorMac.Version=2020.1.0000000000789\r\n", 0, "2020.1.0", "2020.1.0000000000"},
        {"QuorWin.Version=2099.1.1\r\n", -1, nullptr, nullptr},
        {"QuorMac.Version 2099.1.1", -1, nullptr, nullptr},
        /* The "=" need not stand on the key's line. */
        {"QuorMac.Version\n=2099.1.1\r\n", 1, "2099.1.1", nullptr},
    };
    for (const PageCase& c : cases)
    {
        SCOPED_TRACE(c.page);
        quor::test::WriteText(folder_.Path("productinfo.htm"), c.page);
        OruClientUpdateInfo* info = OruClientUpdate_New();
        ASSERT_NE(info, nullptr);
        ASSERT_TRUE(OruClientUpdate_SetHost(info, Host().c_str()));
        EXPECT_EQ(OruClientUpdate_IsUpdateAvailable(info), c.result);
        EXPECT_STREQ(OruClientUpdate_GetCurrentVersion(info), "2020.1.7");
        if (c.latest)
        {
            EXPECT_STREQ(OruClientUpdate_GetLatestVersion(info), c.latest);
        }
        if (c.published)
        {
            EXPECT_STREQ(info->published, c.published);
        }
        OruClientUpdate_Free(info);
    }
}

/* Any body is the page, an error page included; a missing page without the
 * key, an unreachable host and a host that is more than a host fail. */
TEST_F(UpdateCheckTest, FailuresAndHosts)
{
    unlink(folder_.Path("productinfo.htm").c_str());
    OruClientUpdateInfo* info = OruClientUpdate_New();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->host, ORU_CLIENT_UPDATE_DEFAULT_HOST);
    ASSERT_TRUE(OruClientUpdate_SetHost(info, Host().c_str()));
    char* page = nullptr;
    EXPECT_EQ(OruClientUpdate_Check(info, &page), 1);
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page, "not found");
    free(page);
    EXPECT_EQ(OruClientUpdate_IsUpdateAvailable(info), -1);

    for (const char* bad :
         {"", "127.0.0.1/evil", "user@127.0.0.1", "h?x", "h#x", "h x", "https://127.0.0.1"})
    {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(OruClientUpdate_SetHost(info, bad));
    }
    EXPECT_EQ(info->host, Host());
    EXPECT_TRUE(OruClientUpdate_IsValidHost("[::1]:8443"));

    /* Nothing listens on port 1 of loopback. */
    ASSERT_TRUE(OruClientUpdate_SetHost(info, "127.0.0.1:1"));
    EXPECT_EQ(OruClientUpdate_Check(info, &page), -1003);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(OruClientUpdate_Check(nullptr, &page), -1);
    EXPECT_EQ(OruClientUpdate_IsUpdateAvailable(nullptr), -1);
    OruClientUpdate_Free(info);
}

TEST(UpdateParseTest, ExtractAndParse)
{
    OruClientUpdateInfo* info = OruClientUpdate_New();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(OruClientUpdate_ExtractVersion(info, "none"), -1000);
    EXPECT_EQ(OruClientUpdate_ExtractVersion(info, "QuorMac.Version"), -1001);
    EXPECT_EQ(OruClientUpdate_ExtractVersion(info, "QuorMac.Version= 7.8"), 4);
    uint16_t major = 1, minor = 1, patch = 1;
    EXPECT_EQ(OruClientUpdate_ParseVersion(info, &major, &minor, &patch), 70800);
    EXPECT_EQ(major, 7);
    EXPECT_EQ(minor, 8);
    EXPECT_EQ(patch, 0);
    /* A trailing "." ends the parts; 65536 is cut to 16 bits. */
    EXPECT_EQ(OruClientUpdate_ExtractVersion(info, "QuorMac.Version=65537.2."), 8);
    EXPECT_EQ(OruClientUpdate_ParseVersion(info, &major, &minor, &patch), 10200);
    EXPECT_EQ(OruClientUpdate_ParseVersion(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(OruClientUpdate_GetLatestVersion(nullptr), nullptr);
    OruClientUpdate_Free(info);
}
