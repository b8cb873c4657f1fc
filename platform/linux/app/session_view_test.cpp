/*
 * The session view widget: geometry and scale, mouse and wheel forwarding
 * through the delegate, the remote cursor, the overlay kept centred, and
 * the event tap that cannot exist on X11.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <vector>

#include "platform/linux/app/session_overlay.h"
#include "platform/linux/app/session_view.h"

namespace
{

using namespace quor::app;

struct Recorder : OruSessionViewDelegate
{
    struct Input
    {
        uint8_t buttons;
        int32_t x, y;
    };
    std::vector<Input> inputs;
    std::vector<std::pair<float, float>> scrolls;
    void OnMouseScroll(float x, float y) override { scrolls.emplace_back(x, y); }
    void OnMouseInput(uint8_t buttons, int32_t x, int32_t y) override
    {
        inputs.push_back({buttons, x, y});
    }
    struct Key
    {
        uint32_t code;
        uint8_t mask;
        bool autoRepeat;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;
    int OnKeyInput(uint32_t code, uint8_t mask, bool autoRepeat) override
    {
        keys.push_back({code, mask, autoRepeat});
        return 1;
    }
};

void Mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

TEST(SessionViewTest, GeometryAndScale)
{
    OruSessionView view;
    ASSERT_TRUE(view.SetSurfaceSize(1023, 767));
    EXPECT_EQ(view.size(), QSize(1024, 768));
    EXPECT_EQ(view.SurfaceStep(), 4096u);
    EXPECT_EQ(view.SurfaceSize(), 3145728u);
    EXPECT_EQ(view.Renderer()->size(), QSize(1024, 768));
    view.SetRenderScale(10.0f, false);
    EXPECT_EQ(view.size(), QSize(4096, 3072));
    view.SetRenderScale(0.1f, false);
    EXPECT_EQ(view.size(), QSize(204, 153));
    view.SetRenderScale(0.1f, true);
    EXPECT_EQ(view.size(), QSize(102, 76));
    EXPECT_EQ(view.Renderer()->size(), view.size());
    /* Without a session no codec is touched and nothing decodes. */
    const uint8_t payload[4] = {};
    EXPECT_EQ(view.UpdateSurface(payload, 4, 2, 0, 0, 2, 2), 0);
}

TEST(SessionViewTest, MouseAndWheelGoToTheDelegate)
{
    OruSessionView view;
    ASSERT_TRUE(view.SetSurfaceSize(1920, 1080));
    view.SetRenderScale(0.5f, false); /* 960 x 540 */
    Recorder recorder;
    /* Nothing is forwarded without a delegate. */
    Mouse(&view, QEvent::MouseButtonPress, {1, 1}, Qt::LeftButton, Qt::LeftButton);
    Mouse(&view, QEvent::MouseButtonRelease, {1, 1}, Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(recorder.inputs.empty());
    view.SetDelegate(&recorder);

    Mouse(&view, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
    Mouse(&view, QEvent::MouseButtonPress, {100, 100}, Qt::BackButton,
          Qt::LeftButton | Qt::BackButton);
    Mouse(&view, QEvent::MouseMove, {0, 540}, Qt::NoButton, Qt::LeftButton | Qt::BackButton);
    Mouse(&view, QEvent::MouseButtonRelease, {0, 0}, Qt::LeftButton, Qt::BackButton);
    Mouse(&view, QEvent::MouseButtonPress, {0, 0}, Qt::ForwardButton,
          Qt::BackButton | Qt::ForwardButton);
    Mouse(&view, QEvent::MouseButtonPress, {0, 0}, Qt::RightButton,
          Qt::BackButton | Qt::ForwardButton | Qt::RightButton);
    Mouse(&view, QEvent::MouseButtonPress, {0, 0}, Qt::MiddleButton,
          Qt::BackButton | Qt::ForwardButton | Qt::RightButton | Qt::MiddleButton);
    const Recorder::Input expected[] = {{0x01, 200, 200}, {0x11, 200, 200}, {0x11, 0, 1080},
                                        {0x10, 0, 0},     {0x30, 0, 0},     {0x32, 0, 0},
                                        {0x36, 0, 0}};
    ASSERT_EQ(recorder.inputs.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++)
    {
        EXPECT_EQ(recorder.inputs[i].buttons, expected[i].buttons) << i;
        EXPECT_EQ(recorder.inputs[i].x, expected[i].x) << i;
        EXPECT_EQ(recorder.inputs[i].y, expected[i].y) << i;
    }

    /* A notched wheel: one notch is ten pixels; a precise one as given. */
    QWheelEvent notch({10, 10}, view.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &notch);
    QWheelEvent precise({10, 10}, view.mapToGlobal(QPointF(10, 10)), QPoint(3, 7), QPoint(0, 120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &precise);
    ASSERT_EQ(recorder.scrolls.size(), 2u);
    EXPECT_FLOAT_EQ(recorder.scrolls[0].first, 0.0f);
    EXPECT_FLOAT_EQ(recorder.scrolls[0].second, -10.0f);
    EXPECT_FLOAT_EQ(recorder.scrolls[1].first, 3.0f);
    EXPECT_FLOAT_EQ(recorder.scrolls[1].second, 7.0f);
}

TEST(SessionViewTest, RemoteCursorAsDelivered)
{
    OruSessionView view;
    EXPECT_FALSE(view.HasRemoteCursor());
    ORU_MOUSE_CURSOR_DEF cursor = {};
    cursor.kind = 2;
    cursor.width = 2;
    cursor.height = 2;
    cursor.xHot = 1;
    cursor.yHot = 0;
    /* Without an image the cursor stays as it was. */
    view.UpdateMouseCursor(&cursor);
    EXPECT_FALSE(view.HasRemoteCursor());
    /* B, G, R, A: blue opaque, red half transparent, ... */
    uint8_t pixels[16] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0x80, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0};
    cursor.image = pixels;
    cursor.imageLength = sizeof(pixels);
    view.UpdateMouseCursor(&cursor);
    ASSERT_TRUE(view.HasRemoteCursor());
    const QCursor shown = view.cursor();
    EXPECT_EQ(shown.hotSpot(), QPoint(1, 0));
    const QImage image = shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0x80);
    EXPECT_EQ(qRed(image.pixel(1, 0)), 0xFF);
    EXPECT_EQ(image.pixel(0, 1), 0xFF00FF00u);
    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
}

TEST(SessionViewTest, OverlayStaysCentredAndLetsMiceThrough)
{
    QWidget viewport;
    viewport.resize(200, 100);
    viewport.show();
    OruSessionOverlayView overlay(&viewport);
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay.geometry(), QRect(68, 18, 64, 64));
    /* Both state images are drawn, 64 pixels square, different. */
    QImage shown[2];
    int i = 0;
    for (const char* name : {"img_viewing_overlay", "img_paused_overlay"})
    {
        overlay.SetImage(QString::fromLatin1(name));
        EXPECT_EQ(overlay.ImageName(), QString::fromLatin1(name));
        EXPECT_FALSE(overlay.isHidden());
        shown[i] = overlay.pixmap().toImage();
        EXPECT_EQ(shown[i].size(), QSize(64, 64)) << name;
        /* Opaque in the middle, transparent in the corner. */
        EXPECT_GT(qAlpha(shown[i].pixel(32, 32)), 0) << name;
        EXPECT_EQ(qAlpha(shown[i].pixel(0, 0)), 0) << name;
        i++;
    }
    EXPECT_NE(shown[0], shown[1]);
    viewport.resize(400, 300);
    EXPECT_EQ(overlay.geometry(), QRect(168, 118, 64, 64));
    overlay.SetImage(QString());
    EXPECT_TRUE(overlay.isHidden());
    EXPECT_TRUE(overlay.pixmap().isNull());
}

TEST(SessionViewTest, EveryKeyGoesToTheDelegateWithItsXKeycode)
{
    OruSessionView view;
    Recorder recorder;
    view.SetDelegate(&recorder);
    /* A menu shortcut would take the key first: the view claims it. */
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_F, Qt::MetaModifier | Qt::ShiftModifier,
                       41, 0, 0);
    override.ignore();
    QCoreApplication::sendEvent(&view, &override);
    EXPECT_TRUE(override.isAccepted());

    const struct
    {
        QEvent::Type type;
        Qt::Key key;
        uint32_t code;
        bool autoRepeat;
    } events[] = {{QEvent::KeyPress, Qt::Key_Tab, 23, false},
                  {QEvent::KeyRelease, Qt::Key_Tab, 23, false},
                  {QEvent::KeyPress, Qt::Key_A, 38, false},
                  {QEvent::KeyRelease, Qt::Key_A, 38, true},
                  {QEvent::KeyPress, Qt::Key_A, 38, true}};
    for (const auto& e : events)
    {
        QKeyEvent event(e.type, e.key, Qt::NoModifier, e.code, 0, 0, QString(), e.autoRepeat);
        QCoreApplication::sendEvent(&view, &event);
    }
    const std::vector<Recorder::Key> expected = {
        {23, 1, false}, {23, 0, false}, {38, 1, false}, {38, 0, true}, {38, 1, true}};
    EXPECT_EQ(recorder.keys, expected);

    /* Without a delegate (a closing window) nothing goes out. */
    view.SetDelegate(nullptr);
    EXPECT_EQ(view.SendKeyInput(38, 1, false), 0);
    EXPECT_EQ(recorder.keys.size(), expected.size());
}

TEST(SessionViewTest, EventTapCannotBeInstalled)
{
    OruEventTap tap;
    EXPECT_FALSE(tap.Create(0, 0, ~0ull, nullptr, nullptr));
    EXPECT_FALSE(tap.Enabled());
    tap.SetEnabled(true);
    EXPECT_FALSE(tap.Enabled());
    EXPECT_FALSE(tap.Create(0, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(tap.Enabled());
}

} // namespace
