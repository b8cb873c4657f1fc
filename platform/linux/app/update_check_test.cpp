/*
 * The application's update check against tests/peers/update_page.py (HTTPS
 * on loopback with a test CA trusted through the extra-CA variable): a newer
 * version asks Yes/No with both versions; Yes opens the download page
 * through the desktop (recorded), No opens nothing; an equal version asks
 * nothing; a host that is more than a host is refused before any request.
 */
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/app/update_check.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"

namespace
{

/* Runs the check on a worker while the GUI thread answers. */
int RunCheck(const std::string& host)
{
    std::atomic<bool> done{false};
    int result = 0;
    std::thread worker(
        [&]
        {
            result = OruUpdateCheck_Run(host);
            done = true;
        });
    PumpEventsUntil([&] { return done.load(); }, 30000);
    worker.join();
    return result;
}

} // namespace

TEST(AppUpdateCheck, AsksAndOpensDownloadPage)
{
    quor::test::TempFolder folder;
    OruTestProcess peer(
        {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/update_page.py", folder.Path()});
    const int port = peer.Port();
    ASSERT_GT(port, 0);
    setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder.Path("ca.pem").c_str(), 1);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    RecordingUrlHandler desktop;

    quor::test::WriteText(folder.Path("productinfo.htm"), "QuorMac.Version=2020.2.0\r\n");
    AnsweredBox seen;
    AnswerNextBox(QStringLiteral("Yes"), &seen);
    EXPECT_EQ(RunCheck(host), 1);
    EXPECT_EQ(seen.count, 1);
    const QString shown = seen.text + seen.informative;
    EXPECT_TRUE(shown.contains(QStringLiteral("2020.2.0")) &&
                shown.contains(QStringLiteral("2020.1.7")))
        << shown.toStdString();
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0].toString().toStdString(), "https://" + host + "/download");

    AnsweredBox declined;
    AnswerNextBox(QStringLiteral("No"), &declined);
    EXPECT_EQ(RunCheck(host), 1);
    EXPECT_EQ(declined.count, 1);
    EXPECT_EQ(desktop.opened.size(), 1);

    quor::test::WriteText(folder.Path("productinfo.htm"), "QuorMac.Version=2020.1.7\r\n");
    EXPECT_EQ(RunCheck(host), 0);
    EXPECT_EQ(RunCheck("127.0.0.1/evil?x=1"), -2);
    EXPECT_EQ(desktop.opened.size(), 1);
    unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
}
