/*
 * The session window's decisions: placement and size mode, resize snapping,
 * the title, zoom, the session menu's states and Type Clipboard's events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/app/session_window_model.h"

namespace
{

using namespace quor::app;

TEST(SessionWindowModelTest, PlacementAndSizeMode)
{
    const OruWindowRect visible{0, 30, 1920, 1050};
    /* Smaller than the screen: centred at natural size, manual scale. */
    OruWindowPlacement p = OruSessionWindow_Placement(visible, 0, 50, 1024, 768);
    EXPECT_FLOAT_EQ(p.frame.width, 1024);
    EXPECT_FLOAT_EQ(p.frame.height, 818);
    EXPECT_FLOAT_EQ(p.frame.x, 448);
    EXPECT_FLOAT_EQ(p.frame.y, 30 + 116);
    EXPECT_FALSE(p.autoSize);
    /* Larger: the visible frame, fitted. */
    p = OruSessionWindow_Placement(visible, 0, 50, 2560, 1440);
    EXPECT_FLOAT_EQ(p.frame.x, 0);
    EXPECT_FLOAT_EQ(p.frame.y, 30);
    EXPECT_FLOAT_EQ(p.frame.width, 1920);
    EXPECT_FLOAT_EQ(p.frame.height, 1050);
    EXPECT_TRUE(p.autoSize);

    struct Case
    {
        bool autoSize;
        float scale, cw, ch;
        uint32_t sw, sh;
        float expected;
        bool automatic;
    };
    const Case cases[] = {
        {false, 1.3f, 800, 600, 1920, 1080, 1.3f, false},
        {false, 0.0f, 800, 600, 1920, 1080, 0.0f, false}, /* the view clamps */
        {true, 1.0f, 960, 1000, 1920, 1080, 0.5f, true},  /* narrower: width */
        {true, 1.0f, 2000, 540, 1920, 1080, 0.5f, true},  /* wider: height */
        {true, 1.0f, 100, 100, 0, 0, 1.0f, true},         /* no surface */
    };
    for (const Case& c : cases)
    {
        const OruRenderScale s =
            OruSessionWindow_SizeModeScale(c.autoSize, c.scale, c.cw, c.ch, c.sw, c.sh);
        EXPECT_FLOAT_EQ(s.scale, c.expected) << c.cw << "x" << c.ch;
        EXPECT_EQ(s.automatic, c.automatic) << c.cw << "x" << c.ch;
    }
}

TEST(SessionWindowModelTest, ResizeSnapsWithinTwentyPoints)
{
    struct Case
    {
        bool autoSize;
        float scale, w, h, ew, eh;
    };
    /* Natural size at scale 1: 1024 x (768 + 50). */
    const Case cases[] = {
        {false, 1.0f, 1005, 837, 1024, 818}, {false, 1.0f, 1004, 838, 1004, 838},
        {false, 1.0f, 1043, 799, 1024, 818}, {false, 2.0f, 2040, 1630, 2048, 1636},
        {true, 1.0f, 1005, 837, 1005, 837},
    };
    for (const Case& c : cases)
    {
        float w = c.w, h = c.h;
        OruSessionWindow_SnapResize(c.autoSize, c.scale, 1024, 768, 0, 50, &w, &h);
        EXPECT_FLOAT_EQ(w, c.ew) << c.w;
        EXPECT_FLOAT_EQ(h, c.eh) << c.h;
    }
}

TEST(SessionWindowModelTest, TitleAndZoom)
{
    EXPECT_EQ(OruSessionWindow_Title("Quor Oru", "127.0.0.1", true, "View-Only Mode"),
              "Quor Oru - 127.0.0.1");
    EXPECT_EQ(OruSessionWindow_Title("Quor Oru", "127.0.0.1", false, "View-Only Mode"),
              "Quor Oru - 127.0.0.1 [View-Only Mode]");
    float scale = 1.0f;
    for (int i = 0; i < 3; i++)
        scale = OruSessionWindow_ZoomIn(scale);
    EXPECT_NEAR(scale, 1.3f, 1e-5);
    scale = 1.0f;
    for (int i = 0; i < 10; i++)
        scale = OruSessionWindow_ZoomOut(scale);
    EXPECT_NEAR(scale, 0.0f, 1e-5);
    OruSessionMenuState state;
    state.scale = scale;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(OruSessionMenuItem::Zoom100, state, 0).marked);
}

TEST(SessionWindowModelTest, MenuValidation)
{
    using Item = OruSessionMenuItem;
    OruSessionMenuState s;
    s.keyCombinations = 1;
    s.inputEnabled = false;
    s.interactEnabled = true;
    s.clipboardTypable = true;
    s.autoSize = true;
    s.selectedSurface = 2;
    s.surfaceSelectEnabled = true;
    s.featureEnabled[ORU_FEATURE_CHAT] = true;
    s.featureCanEnable[ORU_FEATURE_CLIPBOARD] = true;
    struct Case
    {
        Item item;
        uint32_t tag;
        bool enabled, marked;
    };
    const Case cases[] = {
        {Item::ToggleRecording, 0, true, false},
        {Item::ViewCertificate, 0, false, false},
        {Item::KeyThisComputer, 0, true, false},
        {Item::KeyRemoteComputer, 0, false, true},
        {Item::KeyFullScreen, 0, true, false},
        {Item::ViewOnlyMode, 0, true, true},
        {Item::SendCtrlAltDel, 0, false, false},
        {Item::TypeClipboard, 0, false, false}, /* input off */
        {Item::Fullscreen, 0, true, false},
        {Item::ZoomAuto, 0, true, true},
        {Item::Zoom100, 0, true, false},
        {Item::ZoomIn, 0, false, false},
        {Item::ZoomOut, 0, false, false},
        {Item::DisplaySelect, 2, false, true},
        {Item::DisplaySelect, 3, true, false},
        {Item::AccessControl, ORU_FEATURE_CHAT, false, true},
        {Item::AccessControl, ORU_FEATURE_CLIPBOARD, true, false},
        {Item::AccessControl, 7, false, false},
        {Item::Bookmark, 0, true, false},
        {Item::Exec, 0, false, false},
        {Item::FileTransfer, 0, false, false}, /* feature off */
    };
    for (const Case& c : cases)
    {
        const OruMenuItemState r = OruSessionWindow_MenuItemState(c.item, s, c.tag);
        EXPECT_EQ(r.enabled, c.enabled) << static_cast<int>(c.item) << " " << c.tag;
        EXPECT_EQ(r.marked, c.marked) << static_cast<int>(c.item) << " " << c.tag;
    }
    s.inputEnabled = true;
    EXPECT_TRUE(OruSessionWindow_MenuItemState(Item::TypeClipboard, s, 0).enabled);
    s.clipboardTypable = false;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::TypeClipboard, s, 0).enabled);
    s.ctrlAltDelAvailable = true;
    EXPECT_TRUE(OruSessionWindow_MenuItemState(Item::SendCtrlAltDel, s, 0).enabled);
    s.interactEnabled = false;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::SendCtrlAltDel, s, 0).enabled);
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::ViewOnlyMode, s, 0).enabled);
    s.featureEnabled[ORU_FEATURE_FILE_TRANSFER] = true;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::FileTransfer, s, 0).enabled);
    s.fileTransferStarted = true;
    EXPECT_TRUE(OruSessionWindow_MenuItemState(Item::FileTransfer, s, 0).enabled);

    s.featureEnabled[ORU_FEATURE_CHAT] = true;
    s.chatAvailable = false;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::ShowChat, s, 0).enabled);
    s.chatAvailable = true;
    EXPECT_TRUE(OruSessionWindow_MenuItemState(Item::ShowChat, s, 0).enabled);
    s.featureEnabled[ORU_FEATURE_CHAT] = false;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::ShowChat, s, 0).enabled);

    /* System Report: the exec right, the started channel and the Wisp style, all three. */
    s.featureEnabled[ORU_FEATURE_EXEC] = true;
    s.execStarted = true;
    s.execServerStyles = 0x47;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::Exec, s, 0).enabled);
    s.execServerStyles = 0xC7;
    EXPECT_TRUE(OruSessionWindow_MenuItemState(Item::Exec, s, 0).enabled);
    s.execStarted = false;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::Exec, s, 0).enabled);
    s.execStarted = true;
    s.featureEnabled[ORU_FEATURE_EXEC] = false;
    EXPECT_FALSE(OruSessionWindow_MenuItemState(Item::Exec, s, 0).enabled);

    EXPECT_FALSE(OruSessionWindow_ClipboardTypable(0));
    EXPECT_TRUE(OruSessionWindow_ClipboardTypable(1));
    EXPECT_TRUE(OruSessionWindow_ClipboardTypable(256));
    EXPECT_FALSE(OruSessionWindow_ClipboardTypable(257));
}

TEST(SessionWindowModelTest, DisplayItemsShowAtMostSixteen)
{
    /* Surface i: 100 x 50 at (100 i - 100, -10), id 10 + i. */
    ORU_SURFACE_DEF surfaces[17] = {};
    for (int i = 0; i < 17; i++)
    {
        const auto left = static_cast<int16_t>(100 * i - 100);
        surfaces[i].surface_id = static_cast<uint16_t>(10 + i);
        surfaces[i].rect = {left, -10, static_cast<int16_t>(left + 100), 40};
    }
    struct Case
    {
        size_t count;
        size_t shown;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {3, 3}, {16, 16}, {17, 16}};
    for (const Case& c : cases)
    {
        const std::vector<OruDisplayItem> items = OruSessionWindow_DisplayItems(surfaces, c.count);
        ASSERT_EQ(items.size(), c.shown) << c.count;
        for (size_t i = 0; i < items.size(); i++)
            EXPECT_EQ(items[i].surfaceId, 10 + i);
    }
    const std::vector<OruDisplayItem> three = OruSessionWindow_DisplayItems(surfaces, 3);
    EXPECT_EQ(three[0].title, "[0] 100x50 -100-10");
    EXPECT_EQ(three[1].title, "[1] 100x50 +0-10");
    EXPECT_EQ(three[2].title, "[2] 100x50 +100-10");
    EXPECT_TRUE(OruSessionWindow_DisplayItems(nullptr, 3).empty());
}

TEST(SessionWindowModelTest, TypeClipboardEvents)
{
    std::vector<OruUnicodeEvent> events;
    ASSERT_EQ(OruSessionWindow_ClipboardEvents("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", &events),
              1);
    const struct
    {
        uint8_t flags;
        const char* bytes;
    } expected[] = {{0, "a"}, {64, "\xC3\xA9"}, {128, "\xE2\x82\xAC"}, {192, "\xF0\x9F\x98\x80"}};
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++)
    {
        EXPECT_EQ(events[i].flags, expected[i].flags) << i;
        EXPECT_EQ(events[i].bytes, expected[i].bytes) << i;
    }
    /* Nothing is sent for an empty or broken text. */
    const std::string refused[] = {"", "a\xC3", "\xE2\x28\xA1", "\xC0\xAF", std::string("a\0b", 3)};
    for (const std::string& text : refused)
    {
        EXPECT_EQ(OruSessionWindow_ClipboardEvents(text, &events), 0) << text.size();
        EXPECT_TRUE(events.empty());
    }
}

} // namespace
