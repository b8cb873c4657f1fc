/*
 * The main window's logic without a window: target check, the choice
 * between a URL and a command line, roles by ControlMode, the directory
 * line by state and the source list it changes, and the title.
 */
#include "platform/linux/app/main_window_model.h"

#include "core/status.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings_accessors.h"

namespace
{

using namespace quor::app;

struct SettingsPtr
{
    OruSettings* settings = OruSettings_New(0, nullptr);
    ~SettingsPtr() { OruSettings_Free(settings); }
};

/* The target check with a scripted connect window and a counted box. */
struct TargetCase
{
    const char* text;
    bool prompt;
    int windowResponse;  /* what the connect window answers */
    const char* entered; /* what it holds then */
    size_t size;         /* of the result buffer; 0 passes none */
    int expected;        /* result, or 1 for "above 0" */
    const char* result;  /* the text written when above 0 */
    int boxes;           /* "Invalid Target ID" boxes */
    int windows;         /* connect windows opened */
};

// Spaces go, digits stay; spaces only show the box and start nothing; an
// empty bookmark target opens the connect window, whose cancel is silent.
TEST(MainWindowModel, TargetCheckTable)
{
    const TargetCase cases[] = {
        {"123 456 789", false, 0, "", 256, 1, "123456789", 0, 0},
        {"host.example:4490", false, 0, "", 256, 1, "host.example:4490", 0, 0},
        {"   ", false, 0, "", 256, 0, nullptr, 1, 0},
        {"", false, 0, "", 256, 0, nullptr, 1, 0},
        {nullptr, false, 0, "", 256, 0, nullptr, 1, 0},
        {"  ", true, 0, "", 256, -1, nullptr, 0, 1},
        {"", true, 1, "987 654", 256, 1, "987654", 0, 1},
        {"", true, 1, "   ", 256, 0, nullptr, 1, 1},
        {"12 34", true, 1, "99", 256, 1, "1234", 0, 0},
        {"123456", false, 0, "", 4, 1, "123", 0, 0},
        {"12", false, 0, "", 0, -1, nullptr, 1, 0},
    };
    for (const TargetCase& c : cases)
    {
        int boxes = 0;
        int windows = 0;
        OruTargetPrompt ui;
        ui.askTarget = [&](std::string* target)
        {
            windows++;
            *target = c.entered;
            return c.windowResponse;
        };
        ui.showInvalidTarget = [&] { boxes++; };
        char buffer[256];
        memset(buffer, 'x', sizeof(buffer));
        const int result =
            OruMainWindow_CheckTargetId(c.text, c.prompt, c.size ? buffer : nullptr, c.size, ui);
        const std::string label = std::string("text '") + (c.text ? c.text : "(null)") + "'";
        if (c.expected == 1)
        {
            ASSERT_GT(result, 0) << label;
            EXPECT_STREQ(buffer, c.result) << label;
            EXPECT_EQ(static_cast<size_t>(result), strlen(c.result)) << label;
        }
        else
            EXPECT_EQ(result, c.expected) << label;
        EXPECT_EQ(boxes, c.boxes) << label;
        EXPECT_EQ(windows, c.windows) << label;
    }
}

// The first argument that is a "quor" URL wins, wherever it stands; a list
// without one is a command line.
TEST(MainWindowModel, ArgumentDecision)
{
    struct Case
    {
        std::vector<const char*> args;
        int urlIndex;
        int applied;          /* the result of applying them */
        const char* targetId; /* TargetId afterwards */
    };
    const Case cases[] = {
        {{"quor-oru", "--lang", "en", "quor://1234"}, 3, 1, "1234"},
        {{"quor-oru", "QUOR://77?password=pw", "quor://88"}, 1, 1, "77"},
        {{"quor-oru", "-target-id", "4242"}, -1, 1, "4242"},
        {{"quor-oru", "-target-id", "55", "quor://66"}, 3, 1, "66"},
        {{"quor-oru"}, -1, 1, nullptr},
        {{"quor-oru", "http://example.com/x"}, -1, 1, nullptr},
        {{"quor-oru", "-target-id"}, -1, -1, nullptr},
    };
    for (const Case& c : cases)
    {
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        const int argc = static_cast<int>(c.args.size());
        const std::string label = c.args.back();
        EXPECT_EQ(OruMainWindow_FindUrlArgument(argc, argv.data()), c.urlIndex) << label;
        SettingsPtr copy;
        ASSERT_NE(copy.settings, nullptr);
        EXPECT_EQ(OruMainWindow_ApplyConnectArgs(copy.settings, argc, argv.data()), c.applied)
            << label;
        const char* target = OruSettings_GetTargetId(copy.settings);
        if (c.targetId)
            EXPECT_STREQ(target, c.targetId) << label;
        else
            EXPECT_TRUE(!target || !target[0]) << label;
    }
    EXPECT_EQ(OruMainWindow_ApplyConnectArgs(nullptr, 0, nullptr), -1);
}

// ControlMode 0 grants both roles, 1 viewing only, 2 sharing only.
TEST(MainWindowModel, ControlModeRoles)
{
    const struct
    {
        int32_t mode;
        bool sharer;
        bool sharee;
    } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}};
    for (const auto& c : cases)
    {
        SettingsPtr s;
        OruSettings_SetControlMode(s.settings, c.mode);
        const OruMainWindowRoles roles = OruMainWindow_GetRoles(s.settings);
        EXPECT_EQ(roles.sharerEnabled, c.sharer) << c.mode;
        EXPECT_EQ(roles.shareeEnabled, c.sharee) << c.mode;
    }
    const OruMainWindowRoles none = OruMainWindow_GetRoles(nullptr);
    EXPECT_FALSE(none.sharerEnabled || none.shareeEnabled);
}

// Menu items by role: bookmarks and opening invitations need viewing,
// creating an invitation needs sharing.
TEST(MainWindowModel, MenuItemsByRole)
{
    using Item = OruMainMenuItem;
    const OruMainWindowRoles viewing{false, true};
    const OruMainWindowRoles sharing{true, false};
    for (Item item : {Item::ShowBookmarks, Item::AddBookmark, Item::OpenInvitation})
    {
        EXPECT_TRUE(OruMainWindow_ValidateMenuItem(item, viewing));
        EXPECT_FALSE(OruMainWindow_ValidateMenuItem(item, sharing));
    }
    EXPECT_FALSE(OruMainWindow_ValidateMenuItem(Item::CreateInvitation, viewing));
    EXPECT_TRUE(OruMainWindow_ValidateMenuItem(Item::CreateInvitation, sharing));
    EXPECT_TRUE(OruMainWindow_ValidateMenuItem(Item::Other, OruMainWindowRoles{}));
}

// Each directory state's line, image and change of the source list; states
// above 8 change nothing.
TEST(MainWindowModel, KilnStatusTable)
{
    const struct
    {
        uint32_t state;
        const char* key;
        OruKilnImage image;
        OruSourcesChange sources;
    } cases[] = {
        {0, "kilnStatus.disabled", OruKilnImage::None, OruSourcesChange::RemoveMarkers},
        {1, "kilnStatus.disabled", OruKilnImage::None, OruSourcesChange::RemoveMarkers},
        {8, "kilnStatus.disabled", OruKilnImage::None, OruSourcesChange::RemoveMarkers},
        {2, "kilnStatus.connecting", OruKilnImage::PartiallyAvailable, OruSourcesChange::Unchanged},
        {6, "kilnStatus.connecting", OruKilnImage::PartiallyAvailable, OruSourcesChange::Unchanged},
        {3, "kilnStatus.connected", OruKilnImage::Available, OruSourcesChange::InsertMarker},
        {4, "kilnStatus.disconnected", OruKilnImage::Unavailable, OruSourcesChange::RemoveMarkers},
        {5, "kilnStatus.disconnected", OruKilnImage::Unavailable, OruSourcesChange::RemoveMarkers},
        {7, "kilnStatus.failure", OruKilnImage::Unavailable, OruSourcesChange::RemoveMarkers},
    };
    for (const auto& c : cases)
    {
        const OruKilnStatusView view = OruMainWindow_KilnStatus(&c.state);
        EXPECT_TRUE(view.changes) << c.state;
        EXPECT_STREQ(view.textKey, c.key) << c.state;
        EXPECT_EQ(view.image, c.image) << c.state;
        EXPECT_EQ(view.sources, c.sources) << c.state;
    }
    const OruKilnStatusView none = OruMainWindow_KilnStatus(nullptr);
    EXPECT_STREQ(none.textKey, "kilnStatus.disabled");
    EXPECT_EQ(none.sources, OruSourcesChange::RemoveMarkers);
    for (uint32_t state : {9u, 100u, 0xFFFFFFFFu})
        EXPECT_FALSE(OruMainWindow_KilnStatus(&state).changes) << state;
}

// Connected, disconnected, connected again: the id leads the list only
// while connected, and only once; it shows in groups of three digits.
TEST(MainWindowModel, SourcesFollowTheDirectory)
{
    std::vector<std::string> sources = {"10.0.0.2", "192.168.1.9"};
    const std::vector<std::string> addresses = sources;
    /* Left by a disconnect, and by the directory switched off. */
    for (uint32_t leaving : {4u, 0u})
    {
        uint32_t state = 3;
        OruMainWindow_ApplySourcesChange(&sources, OruMainWindow_KilnStatus(&state).sources);
        OruMainWindow_ApplySourcesChange(&sources, OruMainWindow_KilnStatus(&state).sources);
        ASSERT_EQ(sources.size(), 3u);
        EXPECT_EQ(sources[0], kKilnIdMarker);
        OruMainWindow_ApplySourcesChange(&sources, OruMainWindow_KilnStatus(&leaving).sources);
        EXPECT_EQ(sources, addresses) << leaving;
    }
    EXPECT_EQ(OruMainWindow_SourceText(kKilnIdMarker, "1234567"), "1 234 567");
    EXPECT_EQ(OruMainWindow_SourceText(kKilnIdMarker, nullptr), "");
    EXPECT_EQ(OruMainWindow_SourceText("10.0.0.2", "1234567"), "10.0.0.2");
}

// The ids offered are where the server listens: SourceHost alone when set,
// else every interface address; the port follows unless it is the default.
TEST(MainWindowModel, SourceIdsNameTheListeningAddressAndPort)
{
    const std::vector<std::string> interfaces = {"192.0.2.2", "10.0.0.7"};
    const struct
    {
        const char* host;
        int port;
        std::vector<std::string> ids;
    } cases[] = {
        {"127.0.0.1", 15001, {"127.0.0.1:15001"}},
        {"127.0.0.1", 4489, {"127.0.0.1"}},
        {"", 15001, {"192.0.2.2:15001", "10.0.0.7:15001"}},
        {nullptr, 4489, {"192.0.2.2", "10.0.0.7"}},
        {nullptr, 0, {"192.0.2.2", "10.0.0.7"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruMainWindow_SourceIds(c.host, c.port, interfaces), c.ids)
            << (c.host ? c.host : "(none)") << " " << c.port;
    EXPECT_TRUE(OruMainWindow_SourceIds(nullptr, 15001, {}).empty());
}

// This machine's addresses: never a loopback or link-local one.
TEST(MainWindowModel, DetectedSourcesAreNotLocal)
{
    for (const std::string& address : OruMainWindow_DetectSources())
    {
        EXPECT_NE(address, "127.0.0.1");
        EXPECT_NE(address.rfind("169.254.", 0), 0u) << address;
        EXPECT_FALSE(address.empty());
    }
}

// Friendly name and title texts.
TEST(MainWindowModel, NamesAndTitle)
{
    EXPECT_EQ(OruMainWindow_FriendlyName("box", "alice"), "box/alice");
    EXPECT_FALSE(OruMainWindow_LoginName().empty());
    EXPECT_EQ(OruMainWindow_Title("Quor Oru", false, true, "P", "A"), "Quor Oru");
    EXPECT_EQ(OruMainWindow_Title("Quor Oru", true, false, "P", "A"), "Quor Oru [A]");
    EXPECT_EQ(OruMainWindow_Title("Quor Oru", true, true, "P", "A"), "Quor Oru [P]");
}

// A session start minimises the main window only when a tray can show the
// app; without one the window stays on screen, the sign of the session.
TEST(MainWindowModel, SessionStartMinimisesOnlyWithATray)
{
    EXPECT_TRUE(OruMainWindow_MinimisesOnSessionStart(true));
    EXPECT_FALSE(OruMainWindow_MinimisesOnSessionStart(false));
}

TEST(MainWindowModel, EndNotificationNamesWhoEndedTheSession)
{
    const struct
    {
        OruSharerEndedBy by;
        uint32_t status;
        const char* key;
    } cases[] = {
        {ORU_SHARER_ENDED_HERE, NSTATUS_DISCONNECT_BY_REMOTE_USER,
         "wndMain.ntfDisconnectionLocalMsg"},
        {ORU_SHARER_ENDED_HERE, 0, "wndMain.ntfDisconnectionLocalMsg"},
        {ORU_SHARER_ENDED_HERE, NSTATUS_DISCONNECT_BY_OTHER_CONNECTION,
         "wndMain.ntfDisconnectionReplacedMsg"},
        {ORU_SHARER_ENDED_BY_VIEWER, NSTATUS_DISCONNECT_BY_USER, "wndMain.ntfDisconnectionMsg"},
        {ORU_SHARER_ENDED_BY_VIEWER, 0, "wndMain.ntfDisconnectionMsg"},
        {ORU_SHARER_ENDED_LOST, 0, "wndMain.ntfDisconnectionLostMsg"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OruMainWindow_EndNotificationKey(c.by, c.status), c.key)
            << c.by << " " << c.status;
}

} // namespace
