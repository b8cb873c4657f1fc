/*
 * The privacy checks: the decision table over display probes, the window's
 * sections, links, and real X servers that leave out XTEST or DAMAGE (one
 * section flips each time) or a Wayland session environment.
 */
#include "platform/linux/app/privacy_helper.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/xvfb_test_support.h"

namespace
{

using quor::app::OruDisplayProbe;
using quor::app::OruPrivacy_Granted;
using quor::app::OruPrivacy_State;
using quor::app::OruPrivacyHelper;

TEST(PrivacyHelper, GrantedTable)
{
    const OruDisplayProbe full{true, true, true, true};
    const OruDisplayProbe noTest{true, true, true, false};
    const OruDisplayProbe noDamage{true, false, true, true};
    const OruDisplayProbe closed{};
    struct Case
    {
        const char* name;
        OruDisplayProbe probe;
        bool wayland;
        bool kinds[5]; /* kinds 0..3 and an unknown one */
    };
    const Case cases[] = {
        {"full", full, false, {true, true, true, true, false}},
        {"no XTEST", noTest, false, {false, true, true, true, false}},
        {"no DAMAGE", noDamage, false, {true, true, true, false, false}},
        {"no display", closed, false, {false, false, false, false, false}},
        {"wayland", full, true, {false, false, false, false, false}},
    };
    for (const Case& test : cases)
        for (int kind = 0; kind < 5; ++kind)
            EXPECT_EQ(OruPrivacy_Granted(kind == 4 ? 7 : kind, test.wayland, test.probe),
                      test.kinds[kind])
                << test.name << " kind " << kind;
    EXPECT_FALSE(OruPrivacy_Granted(-1, false, full));
}

TEST(PrivacyHelper, SectionsAndLinks)
{
    const auto granted = OruPrivacy_State(false, OruDisplayProbe{true, true, true, true});
    ASSERT_EQ(granted.sections.size(), 3u);
    EXPECT_EQ(granted.sections[0].key, "wndPrivacy.lblDescriptionScreenRecordingAllowed");
    EXPECT_EQ(granted.sections[1].key, "wndPrivacy.lblDescriptionEventCreatellowed");
    EXPECT_EQ(granted.sections[2].key, "wndPrivacy.lblDescriptionEventMonitorAllowed");
    EXPECT_FALSE(granted.wayland);
    const auto denied = OruPrivacy_State(true, OruDisplayProbe{true, true, true, true});
    EXPECT_TRUE(denied.wayland);
    const char* links[] = {"record", "create", "listen"};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(denied.sections[i].granted);
        EXPECT_EQ(denied.sections[i].linkName, links[i]);
    }
    EXPECT_EQ(denied.sections[2].accessKey, "wndPrivacy.lblDescriptionAccessInputMonitoring");

    struct Link
    {
        const char* url;
        bool handled;
        int kind;
    };
    const Link cases[] = {{"listen", true, 2},
                          {"create", true, 0},
                          {"record", true, 3},
                          {"x:/a/record", true, 3},
                          {"https://e.example/", false, -1},
                          {"recordx", false, -1},
                          {"", false, -1}};
    for (const Link& link : cases)
    {
        int requested = -1;
        EXPECT_EQ(quor::app::OruPrivacy_HandleLink(link.url, [&](int kind) { requested = kind; }),
                  link.handled)
            << link.url;
        EXPECT_EQ(requested, link.kind) << link.url;
    }
}

/* Real servers: all granted; without XTEST creating events is refused,
 * without DAMAGE recording is; a Wayland session refuses all. */
TEST(PrivacyHelper, XvfbExtensions)
{
    if (!quor::x11_test::XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    quor::test::ScopedEnv env;
    ASSERT_TRUE(env.Set("XDG_SESSION_TYPE", "x11"));
    ASSERT_TRUE(env.Set("WAYLAND_DISPLAY", nullptr));
    struct Case
    {
        std::vector<std::string> extra;
        bool record, create, listen;
    };
    const Case cases[] = {
        {{}, true, true, true},
        {{"-extension", "XTEST"}, true, false, true},
        {{"-extension", "DAMAGE"}, false, true, true},
    };
    for (const Case& test : cases)
    {
        quor::x11_test::Xvfb xvfb(64, 64, test.extra);
        ASSERT_FALSE(xvfb.Name().empty());
        EXPECT_EQ(OruPrivacyHelper::checkAccess(3, false), test.record) << xvfb.Name();
        EXPECT_EQ(OruPrivacyHelper::checkAccess(0, false), test.create) << xvfb.Name();
        EXPECT_EQ(OruPrivacyHelper::checkAccess(2, false), test.listen) << xvfb.Name();
        if (test.extra.empty())
        {
            ASSERT_TRUE(env.Set("XDG_SESSION_TYPE", "wayland"));
            for (int kind = 0; kind < 4; ++kind)
                EXPECT_FALSE(OruPrivacyHelper::checkAccess(kind, false)) << kind;
            ASSERT_TRUE(env.Set("XDG_SESSION_TYPE", "x11"));
            ASSERT_TRUE(env.Set("WAYLAND_DISPLAY", "wayland-0"));
            EXPECT_TRUE(quor::app::OruPrivacy_IsWaylandSession());
            ASSERT_TRUE(env.Set("WAYLAND_DISPLAY", nullptr));
        }
    }
}

} // namespace
