/*
 * The tray menu's validation table without a display: no session (only
 * show/hide and quit), one display (one checked, disabled item), chat after
 * the grant and the channel start, suspend and resume, file transfer, the
 * access-control items; the tooltip's two forms; the about window's texts.
 */
#include <gtest/gtest.h>

#include "platform/linux/app/about_window.h"
#include "platform/linux/app/status_menu_model.h"

using quor::app::OruStatusAction;
using quor::app::OruStatusMenu_Validate;
using quor::app::OruStatusMenuState;

namespace
{

struct Row
{
    const char* name;
    OruStatusAction action;
    int tag;
    bool enabled;
    bool checked;
};

OruStatusMenuState OneDisplay()
{
    OruStatusMenuState state;
    state.hasSession = true;
    state.captureSurfaceId = 5;
    state.displays = {{5, "[0] 1024x768 +0+0"}};
    for (int f = 1; f <= 6; f++)
        state.canEnable[f] = true;
    state.enabled[1] = true;
    return state;
}

void Check(const OruStatusMenuState& state, const std::vector<Row>& rows)
{
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto item = OruStatusMenu_Validate(state, row.action, row.tag);
        EXPECT_EQ(item.enabled, row.enabled);
        EXPECT_EQ(item.checked, row.checked);
    }
}

} // namespace

TEST(StatusMenuModel, ValidationTable)
{
    OruStatusMenuState none;
    Check(none, {{"show", OruStatusAction::ShowMainWindow, 0, true, false},
                 {"quit", OruStatusAction::Quit, 0, true, false},
                 {"display", OruStatusAction::SetSurface, 0, false, false},
                 {"disconnect", OruStatusAction::DisconnectClient, 0, false, false},
                 {"chat", OruStatusAction::Chat, 0, false, false},
                 {"suspend", OruStatusAction::Suspend, 0, false, false},
                 {"resume", OruStatusAction::Resume, 0, false, false},
                 {"send", OruStatusAction::SendFile, 0, false, false},
                 {"viewing", OruStatusAction::AccessControl, 1, false, false},
                 {"other", OruStatusAction::Other, 0, false, false}});

    OruStatusMenuState state = OneDisplay();
    Check(state, {{"the one display", OruStatusAction::SetSurface, 5, false, true},
                  {"another display", OruStatusAction::SetSurface, 6, true, false},
                  {"disconnect", OruStatusAction::DisconnectClient, 0, true, false},
                  {"chat before grant", OruStatusAction::Chat, 0, false, false},
                  {"suspend", OruStatusAction::Suspend, 0, true, false},
                  {"resume", OruStatusAction::Resume, 0, false, false},
                  {"viewing", OruStatusAction::AccessControl, 1, true, true},
                  {"chat grant", OruStatusAction::AccessControl, 6, true, false},
                  {"feature 7", OruStatusAction::AccessControl, 7, false, false},
                  {"transfers", OruStatusAction::ShowFileTransfers, 0, false, false},
                  {"other", OruStatusAction::Other, 0, false, false}});

    /* Granted but the channel has not started; then started. */
    state.enabled[6] = true;
    Check(state, {{"chat granted", OruStatusAction::Chat, 0, false, false},
                  {"chat item checked", OruStatusAction::AccessControl, 6, true, true}});
    state.chatStarted = true;
    Check(state, {{"chat started", OruStatusAction::Chat, 0, true, false}});
    state.canEnable[6] = false;
    Check(state, {{"may not enable", OruStatusAction::AccessControl, 6, false, true}});

    state.paused = true;
    state.enabled[4] = true;
    state.fileTransferStarted = true;
    Check(state, {{"suspend paused", OruStatusAction::Suspend, 0, false, false},
                  {"resume paused", OruStatusAction::Resume, 0, true, false},
                  {"send", OruStatusAction::SendFile, 0, true, false},
                  {"transfers", OruStatusAction::ShowFileTransfers, 0, true, false}});
}

TEST(StatusMenuModel, Tooltip)
{
    EXPECT_EQ(quor::app::OruStatusMenu_Tooltip("Host", "lab", "Quor ID", true, "123 456 789",
                                               "Connected"),
              "Host: lab\nQuor ID: 123 456 789");
    EXPECT_EQ(quor::app::OruStatusMenu_Tooltip("Host", "lab", "Quor ID", false, "123",
                                               "Connecting to Quor Kiln"),
              "Host: lab\nConnecting to Quor Kiln");
}

TEST(AboutWindowTexts, YearAndId)
{
    const OruAboutTexts texts = OruAboutWindow_Texts(2031, "0123abcd-0000-0000-0000-00000000000f");
    EXPECT_EQ(texts.title, "About Quor Oru");
    EXPECT_EQ(texts.appNameVersion.rfind("Quor Oru 2020.1.7", 0), 0u) << texts.appNameVersion;
    const size_t cr = texts.copyright.find('\r');
    ASSERT_NE(cr, std::string::npos);
    EXPECT_NE(texts.copyright.substr(0, cr).find("2031"), std::string::npos) << texts.copyright;
    EXPECT_FALSE(texts.copyright.substr(cr + 1).empty());
    EXPECT_EQ(texts.uniqueIdLine, "Unique ID: 0123abcd-0000-0000-0000-00000000000f");
}
