/*
 * The session view's computations: buffer geometry, render scale, button
 * bits, point mapping, wheel deltas, cursor images, the surface's
 * refusal of rectangles outside it, the part of a scaled view a change
 * shows in, and the changes waiting for one repaint.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "platform/linux/app/session_view_model.h"

namespace
{

using namespace quor::app;

TEST(SessionViewModelTest, Geometry)
{
    struct Case
    {
        uint32_t w, h, width, height, step, size;
    };
    const Case cases[] = {
        {1023, 767, 1024, 768, 4096, 3145728},
        {1920, 1080, 1920, 1080, 7680, 7680u * 1080u},
        {1, 1, 2, 2, 8, 16},
        {0, 0, 0, 0, 0, 0},
        {65535, 65535, 0, 0, 0, 0}, /* beyond 32-bit sizes: no buffer */
    };
    for (const Case& c : cases)
    {
        const OruSurfaceGeometry g = OruSessionView_Geometry(c.w, c.h);
        EXPECT_EQ(g.width, c.width) << c.w;
        EXPECT_EQ(g.height, c.height) << c.h;
        EXPECT_EQ(g.step, c.step) << c.w;
        EXPECT_EQ(g.size, c.size) << c.w;
    }
}

TEST(SessionViewModelTest, ScaleButtonsMappingAndWheel)
{
    EXPECT_FLOAT_EQ(OruSessionView_RenderScale(10.0f, false), 4.0f);
    EXPECT_FLOAT_EQ(OruSessionView_RenderScale(0.1f, false), 0.2f);
    EXPECT_FLOAT_EQ(OruSessionView_RenderScale(0.1f, true), 0.1f);
    EXPECT_FLOAT_EQ(OruSessionView_RenderScale(1.5f, false), 1.5f);

    EXPECT_EQ(OruSessionView_ButtonBit(OruViewButton::Left), 0x01);
    EXPECT_EQ(OruSessionView_ButtonBit(OruViewButton::Right), 0x02);
    EXPECT_EQ(OruSessionView_ButtonBit(OruViewButton::Middle), 0x04);
    EXPECT_EQ(OruSessionView_ButtonBit(OruViewButton::Back), 0x10);
    EXPECT_EQ(OruSessionView_ButtonBit(OruViewButton::Forward), 0x20);
    EXPECT_EQ(OruSessionView_ButtonBit(OruViewButton::Other), 0x04);
    EXPECT_EQ(OruSessionView_ButtonBit(OruViewButton::Left) |
                  OruSessionView_ButtonBit(OruViewButton::Back),
              0x11);

    struct Case
    {
        double x, y, w, h;
        uint32_t sw, sh;
        int32_t ex, ey;
    };
    const Case cases[] = {
        {0, 0, 1024, 768, 1023, 767, 0, 0},         /* top left */
        {0, 768, 1024, 768, 1024, 768, 0, 768},     /* bottom left: the height */
        {100, 100, 960, 540, 1920, 1080, 200, 200}, /* half size */
        {959.9, 539.9, 960, 540, 1920, 1080, 1919, 1079},
        {5, 5, 0, 0, 1920, 1080, 0, 0}, /* empty view */
    };
    for (const Case& c : cases)
    {
        int32_t x = -1, y = -1;
        OruSessionView_TranslateToServer(c.x, c.y, c.w, c.h, c.sw, c.sh, &x, &y);
        EXPECT_EQ(x, c.ex) << c.x << "," << c.y;
        EXPECT_EQ(y, c.ey) << c.x << "," << c.y;
    }

    float dx = 0, dy = 0;
    OruSessionView_WheelDelta(3, -4, 120, 120, &dx, &dy);
    EXPECT_FLOAT_EQ(dx, 3.0f);
    EXPECT_FLOAT_EQ(dy, -4.0f);
    OruSessionView_WheelDelta(0, 0, -240, 120, &dx, &dy);
    EXPECT_FLOAT_EQ(dx, -20.0f);
    EXPECT_FLOAT_EQ(dy, 10.0f);
}

TEST(SessionViewModelTest, CursorImages)
{
    std::vector<uint8_t> image;
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x7F);
    ORU_MOUSE_CURSOR_DEF cursor = {};
    cursor.kind = 2;
    cursor.width = 4;
    cursor.height = 4;
    /* No image: the previous cursor stays. */
    EXPECT_EQ(OruSessionView_CursorImage(&cursor, &image), 0);
    /* As delivered, when its block holds the pixels. */
    cursor.image = pixels.data();
    cursor.imageLength = static_cast<uint32_t>(pixels.size());
    ASSERT_EQ(OruSessionView_CursorImage(&cursor, &image), 1);
    EXPECT_EQ(image, pixels);
    cursor.imageLength = static_cast<uint32_t>(pixels.size() - 1);
    EXPECT_EQ(OruSessionView_CursorImage(&cursor, &image), -1);
    /* Colour data shorter than width x height need. */
    cursor.kind = 1;
    cursor.image = nullptr;
    cursor.colorData = pixels.data();
    cursor.colorLength = 4 * 4 * 4 - 4;
    EXPECT_EQ(OruSessionView_CursorImage(&cursor, &image), -1);
    cursor.colorLength = 4 * 4 * 4;
    EXPECT_EQ(OruSessionView_CursorImage(&cursor, &image), 1);
    EXPECT_EQ(image.size(), pixels.size());
}

TEST(SessionViewModelTest, RectanglesOutsideTheSurfaceWriteNothing)
{
    OruSessionSurface surface;
    EXPECT_EQ(surface.Decode(nullptr, nullptr, 0, 2, 0, 0, 2, 2), 0);
    ASSERT_TRUE(surface.Create(OruSessionView_Geometry(64, 64)));
    OruCodec* codec = OruCodec_New(0);
    ASSERT_NE(codec, nullptr);
    OruCodec_SetSize(codec, 64, 64);
    const std::vector<uint8_t> payload(256, 0xAB);
    struct Case
    {
        uint32_t x, y, w, h;
    };
    const Case cases[] = {{60, 0, 8, 8},
                          {0, 62, 2, 4},
                          {64, 0, 2, 2},
                          {0, 0, 0, 2},
                          {UINT32_MAX - 1, 0, 4, 4},
                          {0, 2, UINT32_MAX, 2},
                          {0, 0, 2, 2} /* inside, but the payload does not decode */};
    for (const Case& c : cases)
        EXPECT_EQ(surface.Decode(codec, payload.data(), static_cast<uint32_t>(payload.size()), 2,
                                 c.x, c.y, c.w, c.h),
                  -1)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    /* Without a codec an update is ignored. */
    EXPECT_EQ(surface.Decode(nullptr, payload.data(), 4, 2, 0, 0, 2, 2), 0);
    auto lock = surface.Lock();
    const uint8_t* buffer = surface.Buffer();
    EXPECT_TRUE(
        std::all_of(buffer, buffer + surface.Geometry().size, [](uint8_t b) { return b == 0; }));
    OruCodec_Free(codec);
}

TEST(SessionViewModelTest, ViewRectOfAChange)
{
    struct Case
    {
        QRect rect;
        QSize surface, view;
        QRect want;
    };
    const Case cases[] = {
        /* One to one: the rectangle itself, cut to the view. */
        {{10, 20, 30, 40}, {100, 100}, {100, 100}, {10, 20, 30, 40}},
        {{90, 90, 20, 20}, {100, 100}, {100, 100}, {90, 90, 10, 10}},
        /* Four times: the cells it covers and a pixel around them. */
        {{1, 0, 1, 1}, {4, 2}, {16, 8}, {3, 0, 6, 5}},
        /* Half: edges rounded outwards (6.5 to 7), then the pixel around. */
        {{10, 10, 3, 3}, {100, 100}, {50, 50}, {4, 4, 4, 4}},
        {{1919, 1079, 1, 1}, {1920, 1080}, {960, 540}, {958, 538, 2, 2}},
        /* Products beyond 32 bits. */
        {{0, 0, 65534, 65534}, {65534, 65534}, {262136, 262136}, {0, 0, 262136, 262136}},
        /* Nothing to show. */
        {{0, 0, 10, 10}, {100, 100}, {0, 0}, {}},
        {{0, 0, 10, 10}, {0, 0}, {100, 100}, {}},
        {{200, 200, 10, 10}, {100, 100}, {50, 50}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OruSessionView_ViewRect(c.rect, c.surface, c.view), c.want)
            << c.rect.x() << "," << c.rect.y() << " " << c.view.width();
}

/* A producer thread adds changes as a receiving thread does and "posts" a
 * repaint when Add says so; the consumer takes them as the GUI thread does,
 * after the posted repaint left the queue. However the two interleave, at
 * most one repaint waits and every change reaches a repaint. */
TEST(SessionViewModelTest, ChangesWaitInOneRepaint)
{
    OruSurfaceChanges changes;
    EXPECT_TRUE(changes.Add(QRect(5, 5, 2, 2)));
    EXPECT_FALSE(changes.Add(QRect(50, 5, 2, 2)));
    EXPECT_EQ(changes.Take(), QRegion(5, 5, 2, 2) + QRegion(50, 5, 2, 2));
    EXPECT_TRUE(changes.Take().isEmpty());

    constexpr int kChanges = 20000;
    std::atomic<int> waiting{0};
    std::atomic<int> mostWaiting{0};
    std::atomic<bool> done{false};
    std::thread producer(
        [&]
        {
            for (int i = 0; i < kChanges; i++)
            {
                if (!changes.Add(QRect(i % 200, i / 200, 1, 1)))
                    continue;
                const int now = ++waiting;
                int most = mostWaiting.load();
                while (now > most && !mostWaiting.compare_exchange_weak(most, now))
                {
                }
            }
            done = true;
        });
    QRegion repainted;
    int repaints = 0;
    /* Bounded: the producer ends after kChanges adds. */
    while (!done.load() || waiting.load() > 0)
    {
        if (waiting.load() == 0)
        {
            std::this_thread::yield();
            continue;
        }
        --waiting;
        repainted += changes.Take();
        repaints++;
    }
    producer.join();
    EXPECT_EQ(mostWaiting.load(), 1);
    EXPECT_LE(repaints, kChanges);
    EXPECT_EQ(repainted, QRegion(0, 0, 200, kChanges / 200));
}

} // namespace
