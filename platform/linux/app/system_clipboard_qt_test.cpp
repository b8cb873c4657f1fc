/*
 * The Qt clipboard on a real X display (an Xvfb of the test's own) against
 * xclip as the other X client: a copy made by xclip raises the change count
 * with the text in the snapshot, and xclip's paste of our promise fetches
 * the bytes through the promise. Skipped without Xvfb or xclip.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/app/system_clipboard_qt.h"
#include "tests/support/child_process.h"
#include "tests/xvfb_test_support.h"

namespace
{

constexpr char kXclip[] = "/usr/bin/xclip";

class XcbEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!quor::x11_test::XvfbInstalled() || access(kXclip, X_OK) != 0)
            return;
        xvfb_ = std::make_unique<quor::x11_test::Xvfb>(320, 240);
        if (xvfb_->Name().empty())
            return;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        static int argc = 1;
        static char name[] = "system-clipboard-qt-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        app_.reset();
        xvfb_.reset();
    }

    std::unique_ptr<quor::x11_test::Xvfb> xvfb_;
    std::unique_ptr<QApplication> app_;
};

XcbEnvironment* const g_environment =
    static_cast<XcbEnvironment*>(::testing::AddGlobalTestEnvironment(new XcbEnvironment));

/* Runs the event loop until done() holds or 20 s pass. */
template <typename Done> bool SpinUntil(Done done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

/* Runs xclip with args, serving our events meanwhile; what it pasted (its
 * standard output; what it says on standard error is left out). */
std::string RunXclip(std::vector<std::string> args)
{
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", kXclip});
    OruTestProcess xclip(args);
    xclip.CloseInput();
    if (!SpinUntil([&] { return xclip.Exited(); }))
    {
        xclip.End(0);
        return "<timeout>";
    }
    return xclip.Output();
}

// xclip's copy reaches the snapshot; xclip's paste of our promise calls the fetch function.
TEST(SystemClipboardQt, CopyAndPasteWithXclip)
{
    if (!g_environment->app_)
        GTEST_SKIP() << "no Xvfb or xclip";
    OruSystemClipboard* clipboard = OruQtClipboard_Instance();
    ASSERT_TRUE(SpinUntil([] { return true; }));
    const int before = clipboard->ChangeCount();
    /* xclip stays in the background as the owner until another client takes over. */
    OruTestProcess owner({kXclip, "-selection", "clipboard", "-t", "text/plain"});
    ASSERT_TRUE(owner.Send("from xclip"));
    owner.CloseInput();
    ASSERT_TRUE(SpinUntil(
        [&]
        {
            for (const OruSystemClipboardItem& item : clipboard->Snapshot())
            {
                if (item.type == "text/plain" &&
                    std::string(item.bytes.begin(), item.bytes.end()) == "from xclip")
                    return true;
            }
            return false;
        }));
    EXPECT_GT(clipboard->ChangeCount(), before);

    int fetched = 0;
    const int beforePromise = clipboard->ChangeCount();
    int owner1 = 0;
    clipboard->WritePromise(&owner1, {"text/plain"},
                            [&fetched](const std::string& type)
                            {
                                fetched++;
                                const std::string text = "from peer as " + type;
                                return std::vector<uint8_t>(text.begin(), text.end());
                            });
    ASSERT_TRUE(SpinUntil([&] { return clipboard->ChangeCount() > beforePromise; }));
    EXPECT_TRUE(clipboard->Snapshot().empty());
    EXPECT_EQ(RunXclip({"-o", "-selection", "clipboard", "-t", "text/plain"}),
              "from peer as text/plain");
    EXPECT_GE(fetched, 1);
    /* Another owner's detach leaves the promise; its own makes it give nothing. */
    int other = 0;
    clipboard->Detach(&other);
    clipboard->Detach(&owner1);
    EXPECT_EQ(RunXclip({"-o", "-selection", "clipboard", "-t", "text/plain"}), "");
    owner.End(0);
}

} // namespace
