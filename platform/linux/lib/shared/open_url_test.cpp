/*
 * Checked link opening: which links reach the desktop (a recording URL
 * handler stands in for it), from the GUI thread and from a worker.
 */
#include "platform/linux/lib/shared/open_url.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUrl>

#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "tests/support/temp_folder.h"

namespace
{

TEST(OpenUrl, SchemesAndForms)
{
    RecordingUrlHandler handler;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string folderUrl = "file://" + folder.Path();
    const std::string fileUrl = folderUrl + "/run.sh";
    ASSERT_TRUE(
        QFile(QString::fromStdString(folder.Path() + "/run.sh")).open(QIODevice::WriteOnly));

    struct Case
    {
        std::string url;
        int opened;
    };
    const std::vector<Case> cases = {
        {"https://example.org/a?b=c#d", 1},
        {"HTTP://Example.org", 1},
        {"http://user@example.org:8080/x", 1},
        {folderUrl, 1},
        {"file://localhost" + folder.Path(), 1},
        {fileUrl, 0}, /* a file could be a program */
        {"file:///bin/sh", 0},
        {"file://" + folder.Path() + "/missing", 0},
        {"file://other.example" + folder.Path(), 0}, /* another machine's share */
        {folderUrl + "?x=1", 0},
        {"http:///path-without-host", 0},
        {"https://exa mple.org/", 0}, /* not strictly a URL */
        {"https://example.org/\x01", 0},
        {"javascript:alert(1)", 0},
        {"mailto:someone@example.org", 0},
        {"ftp://example.org/", 0},
        {"smb://example.org/share", 0},
        {"quor://connect?id=123456789", 0},
        {"example.org", 0},
        {"/etc/passwd", 0},
        {"", 0},
        {"https://example.org/\xff", 0},
        {"https://example.org/" + std::string(ORU_OPEN_URL_MAX_LENGTH, 'a'), 0},
    };
    for (const Case& test : cases)
    {
        handler.opened.clear();
        EXPECT_EQ(OruGui_OpenUrl(test.url.c_str()), test.opened) << test.url;
        EXPECT_EQ(handler.opened.size(), static_cast<qsizetype>(test.opened)) << test.url;
    }
    EXPECT_EQ(OruGui_OpenUrl(nullptr), 0);

    /* A folder goes out as the canonical local folder. */
    handler.opened.clear();
    ASSERT_EQ(OruGui_OpenUrl((folderUrl + "/.").c_str()), 1);
    ASSERT_EQ(handler.opened.size(), 1);
    EXPECT_EQ(handler.opened[0].toLocalFile(),
              QDir(QString::fromStdString(folder.Path())).canonicalPath());
    EXPECT_EQ(OruGui_OpenUrl("https://example.org/longest"), 1);
    EXPECT_EQ(handler.opened.last(), QUrl(QStringLiteral("https://example.org/longest")));
}

/* A file the program named as its own opens by its file: URL until it is
 * forgotten; a link to it, or a file beside it, does not. */
TEST(OpenUrl, OwnFileOnlyWhileAllowed)
{
    RecordingUrlHandler handler;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string page = folder.Path("report.html");
    const std::string other = folder.Path("other.html");
    const std::string link = folder.Path("link.html");
    ASSERT_TRUE(QFile(QString::fromStdString(page)).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile(QString::fromStdString(other)).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(QString::fromStdString(page), QString::fromStdString(link)));
    const std::string url =
        QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString();
    EXPECT_EQ(OruGui_OpenUrl(url.c_str()), 0);
    OruGui_AllowOwnFile(page.c_str());
    EXPECT_EQ(OruGui_OpenUrl(url.c_str()), 1);
    EXPECT_EQ(OruGui_OpenUrl(("file://" + other).c_str()), 0);
    EXPECT_EQ(OruGui_OpenUrl(("file://" + link).c_str()), 0);
    ASSERT_EQ(handler.opened.size(), 1);
    EXPECT_EQ(handler.opened[0].toLocalFile(),
              QFileInfo(QString::fromStdString(page)).canonicalFilePath());
    OruGui_ForgetOwnFile(page.c_str());
    EXPECT_EQ(OruGui_OpenUrl(url.c_str()), 0);
}

/* From a worker the desktop is reached on the GUI thread. */
TEST(OpenUrl, FromWorker)
{
    RecordingUrlHandler handler;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = OruGui_OpenUrl("https://example.org/worker"); });
    PumpEventsUntil([&] { return result.load() != -1; }, 20000);
    worker.join();
    EXPECT_EQ(result.load(), 1);
    ASSERT_EQ(handler.opened.size(), 1);
    EXPECT_TRUE(handler.onGuiThread);
}

/* While quitting nothing opens and nothing waits. */
TEST(OpenUrl, RefusedWhileQuitting)
{
    RecordingUrlHandler handler;
    OruGui_SetQuitting(true);
    EXPECT_EQ(OruGui_OpenUrl("https://example.org/"), 0);
    OruGui_SetQuitting(false);
    EXPECT_TRUE(handler.opened.isEmpty());
}

} // namespace
