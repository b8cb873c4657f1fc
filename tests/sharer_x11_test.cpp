/*
 * The X11 screen back end (platform/linux/lib/sharer) under an Xvfb of each
 * test's own, through the system host's server and client (in process), with
 * python3-xlib peers (tests/peers/x11_peer.py) that log the injected input,
 * set monitors and check reply bytes with the system host's Python codec,
 * and ImageMagick's import as the reference of the captured pixels. The
 * loss of the X server during capture ends the capture, not the process.
 */
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "codec/codec.h"
#include "core/log.h"
#include "core/platform.h"
#include "platform/linux/lib/sharer/system_x11.h"
#include "rtc/net_test_support.h"
#include "service/logging.h"
#include "service/system_host/client.h"
#include "service/system_host/server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"
#include "tests/xvfb_test_support.h"

/* Last: Xlib defines names (None, Bool, Status) that others use. */
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace
{

using quor::nng_test::IpcFolder;
using quor::nng_test::LogRecorder;
using quor::nng_test::WaitUntil;

constexpr int kWidth = 1366;
constexpr int kHeight = 768;
const std::string kPeer = std::string(ORU_PEERS_DIR) + "/x11_peer.py";

/* What the sharer hooks received. */
struct Recorder
{
    std::mutex lock;
    std::vector<ORU_MOUSE_CURSOR_DEF> cursors;
    std::vector<std::vector<uint8_t>> cursorImages;
    std::vector<ORU_SURFACE_LIST_REQ_MSG> lists;

    size_t Cursors()
    {
        std::lock_guard<std::mutex> guard(lock);
        return cursors.size();
    }
    size_t Lists()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lists.size();
    }
};

Recorder* g_recorder = nullptr;

const OruSharerHostHooks kHooks = {
    nullptr,
    nullptr,
    [](OruSharer*, const ORU_MOUSE_CURSOR_DEF* cursor)
    {
        std::lock_guard<std::mutex> guard(g_recorder->lock);
        g_recorder->cursors.push_back(*cursor);
        g_recorder->cursorImages.emplace_back(cursor->image, cursor->image + cursor->imageLength);
    },
    [](OruSharer*, const ORU_SURFACE_LIST_REQ_MSG* list)
    {
        std::lock_guard<std::mutex> guard(g_recorder->lock);
        g_recorder->lists.push_back(*list);
    },
    nullptr,
};

/* A parsed graphics update reply. */
struct Update
{
    int32_t result = 0;
    std::vector<uint8_t> bytes;
    _ORU_UPDATE_MSG msg = {};
    std::vector<uint8_t> data;
    /* The rectangle and frame number of every UPDATE frame of the reply
     * (a change of separate parts brings one frame per part). */
    std::vector<std::pair<ORU_SIZE_RECT, uint16_t>> frames;
};

Update TakeUpdate(OruSystemHostClient* client)
{
    Update update;
    OruNngMessage* reply = nullptr;
    EXPECT_EQ(OruSystemHostClient_GetGraphicsUpdate(client, &reply), 1);
    if (!reply)
        return update;
    const uint8_t* data = OruNngMessage_GetData(reply);
    update.bytes.assign(data, data + OruNngMessage_GetLength(reply));
    OruNngMessage_Free(reply);
    if (update.bytes.size() < 8)
        return update;
    memcpy(&update.result, update.bytes.data() + 4, 4);
    for (size_t offset = 8; offset < update.bytes.size();)
    {
        ORU_MSG_FRAME frame = {};
        if (OruProto_ReadFrame(update.bytes.data() + offset, update.bytes.size() - offset,
                               &frame) != 1)
        {
            ADD_FAILURE() << "a partial frame at " << offset;
            break;
        }
        EXPECT_EQ(frame.header_size, ORU_FRAME_LONG_HEADER_SIZE);
        _ORU_UPDATE_MSG msg = {};
        OruStream stream;
        EXPECT_NE(OruStream_Init(&stream, frame.body, frame.body_length, FALSE), nullptr);
        EXPECT_EQ(OruProto_ReadUpdateMsg(&stream, &msg), 1);
        if (offset == 8)
        {
            update.msg = msg;
            update.data.assign(msg.graphics.data, msg.graphics.data + msg.graphics.dataLength);
        }
        update.frames.emplace_back(msg.graphics.rect, msg.graphics.frameNumber);
        OruStream_Uninit(&stream);
        offset += frame.header_size + frame.body_length;
    }
    return update;
}

/* Requests updates until one carries a frame (damage reaches the capture
 * thread asynchronously); the empty ones must be the no-change reply. */
Update NextFrame(OruSystemHostClient* client)
{
    const std::vector<uint8_t> nothing = {1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 500; i++)
    {
        Update update = TakeUpdate(client);
        if (update.bytes.size() > 8)
            return update;
        EXPECT_EQ(update.bytes, nothing);
        usleep(10 * 1000);
    }
    ADD_FAILURE() << "no frame arrived";
    return {};
}

/* Every frame's rectangle as {x, y, width, height}, in reply order. */
std::vector<std::vector<int>> FrameRects(const Update& update)
{
    std::vector<std::vector<int>> rects;
    for (const auto& frame : update.frames)
        rects.push_back({frame.first.x, frame.first.y, frame.first.width, frame.first.height});
    return rects;
}

void ExpectRect(const Update& update, int x, int y, int width, int height)
{
    const ORU_SIZE_RECT& r = update.msg.graphics.rect;
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.width, width);
    EXPECT_EQ(r.height, height);
}

class SharerX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!quor::x11_test::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        xvfb_ = std::make_unique<quor::x11_test::Xvfb>(kWidth, kHeight);
        ASSERT_FALSE(xvfb_->Name().empty()) << "Xvfb did not start";
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        (void)Logging_Init(ORU_LOG_TRACE);
        ASSERT_EQ(
            OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, OruPlatform_Proc(OruSystemEx_New)),
            1);
        g_recorder = &recorder_;
        OruSharer_SetHostHooks(&kHooks);
    }
    void TearDown() override
    {
        OruSystemHostClient_Free(client_);
        OruSystemHostServer_Free(server_);
        /* Stopping joins the capture thread: none is left behind. */
        EXPECT_TRUE(quor::test::WaitUntil(
            [] { return quor::test::ThreadsNamed("OruCapture") == 0; }, 1000));
        OruSharer_SetHostHooks(nullptr);
        (void)OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, nullptr);
        if (display_)
            XCloseDisplay(display_);
        xvfb_.reset();
    }

    void Start(bool inProcess = true)
    {
        server_ = OruSystemHostServer_New(inProcess);
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(OruSystemHostServer_Listen(server_), 1);
        if (!inProcess)
            return;
        client_ = OruSystemHostClient_New(reinterpret_cast<OruSharer*>(&recorder_), TRUE);
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(OruSystemHostClient_Connect(client_), 1);
    }
    /* Waits until the control channel handled what was sent before. */
    void SettleControl() { EXPECT_EQ(OruSystemHostClient_IsCodecSupported(client_, 2), 1); }

    void Fill(int x, int y, int width, int height, unsigned long pixel)
    {
        GC gc = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
        XSetForeground(display_, gc, pixel);
        XFillRectangle(display_, DefaultRootWindow(display_), gc, x, y, width, height);
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

    /* The root as ImageMagick's import reads it: R, G, B per pixel. */
    std::vector<uint8_t> Import()
    {
        quor::test::TempFolder folder;
        const std::string path = folder.Path() + "/root.rgb";
        const std::string command = "import -window root -depth 8 rgb:" + path + " >/dev/null 2>&1";
        EXPECT_EQ(system(command.c_str()), 0);
        std::ifstream file(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }

    std::unique_ptr<quor::x11_test::Xvfb> xvfb_;
    Display* display_ = nullptr;
    Recorder recorder_;
    OruSystemHostServer* server_ = nullptr;
    OruSystemHostClient* client_ = nullptr;
};

} // namespace

/* The first update covers the monitor and decodes to what import reads. */
TEST_F(SharerX11, FirstUpdateMatchesImport)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    Fill(0, 0, 683, 384, 0x3070C0);
    Fill(683, 0, 683, 384, 0xE0A020);
    Fill(0, 384, 1366, 384, 0x20A040);
    Fill(200, 200, 400, 300, 0xFFFFFF);
    ORU_SURFACE_DEF surfaces[16] = {};
    ASSERT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 16), 1);
    EXPECT_EQ(surfaces[0].flags, ORU_SURFACE_FLAG_MAIN | ORU_SURFACE_FLAG_DEFAULT);
    EXPECT_EQ(surfaces[0].rect.right, kWidth);
    EXPECT_EQ(surfaces[0].rect.bottom, kHeight);
    EXPECT_EQ(OruSystemHostClient_SetCodecQualityMode(client_, ORU_QUALITY_MODE_FULL), 1);
    ASSERT_EQ(OruSystemHostClient_SetSurfaceDimensions(client_, kHeight, kWidth), 1);
    SettleControl();

    const Update whole = TakeUpdate(client_);
    ASSERT_GT(whole.result, 1);
    EXPECT_EQ(whole.msg.graphics.frameNumber, 0);
    ExpectRect(whole, 0, 0, kWidth, kHeight);

    OruCodec* decoder = OruCodec_New(0);
    ASSERT_NE(decoder, nullptr);
    OruCodec_SetSize(decoder, kWidth, kHeight);
    std::vector<uint8_t> canvas(static_cast<size_t>(kWidth) * kHeight * 4);
    EXPECT_EQ(OruCodec_Decode(decoder, canvas.data(), kWidth * 4, 0, 0, kWidth, kHeight,
                              whole.data.data(), static_cast<uint32_t>(whole.data.size()),
                              whole.msg.graphics.codecId),
              1);
    OruCodec_Free(decoder);
    const std::vector<uint8_t> reference = Import();
    ASSERT_EQ(reference.size(), static_cast<size_t>(kWidth) * kHeight * 3);
    double sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; i++)
    {
        for (int c = 0; c < 3; c++)
            sum += std::abs(int(canvas[i * 4 + 2 - c]) - int(reference[i * 3 + c]));
    }
    EXPECT_LT(sum / (kWidth * kHeight * 3.0), 3.0);
}

/* Later updates carry the aligned box of what changed, or nothing. */
TEST_F(SharerX11, ChangedBoxes)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(OruSystemHostClient_SetSurfaceDimensions(client_, kHeight, kWidth), 1);
    EXPECT_GT(TakeUpdate(client_).result, 1);
    EXPECT_EQ(TakeUpdate(client_).bytes, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));

    Fill(5, 6, 1, 1, 0xFFFFFF);
    const Update pixel = NextFrame(client_);
    ExpectRect(pixel, 4, 4, 4, 4);
    EXPECT_EQ(pixel.msg.graphics.frameNumber, 1);

    Fill(kWidth - 1, 100, 1, 1, 0xFFFFFF);
    ExpectRect(NextFrame(client_), 1364, 100, 2, 4);

    /* Both drawn while the server serves no one else: one damage report,
     * whose two far parts come as two frames of one reply, their aligned
     * boxes, without the unchanged pixels of their bounding box. */
    /* Two fills while the server serves no one else: one damage report. */
    auto fillTogether = [this](const std::array<int, 4>& a, const std::array<int, 4>& b)
    {
        XGrabServer(display_);
        Fill(a[0], a[1], a[2], a[3], 0xFF0000);
        Fill(b[0], b[1], b[2], b[3], 0x00FF00);
        XUngrabServer(display_);
        XSync(display_, False);
    };
    fillTogether({10, 10, 2, 2}, {1000, 700, 3, 3});
    const Update far = NextFrame(client_);
    ASSERT_EQ(FrameRects(far), (std::vector<std::vector<int>>{{8, 8, 4, 4}, {1000, 700, 4, 4}}));
    EXPECT_EQ(far.frames[0].second, 3);
    EXPECT_EQ(far.frames[1].second, 4);

    /* Parts that fill most of their box are sent as the box. */
    fillTogether({100, 100, 40, 40}, {144, 100, 40, 40});
    const Update near = NextFrame(client_);
    ASSERT_EQ(near.frames.size(), 1u);
    ExpectRect(near, 100, 100, 84, 40);

    /* A strip drawn again in its own colour but for two squares far apart:
     * the damage is the strip, and only the squares' 16-pixel column groups
     * with their aligned rows are sent, as two frames. */
    Fill(0, 300, kWidth, 40, 0x0000FF);
    ExpectRect(NextFrame(client_), 0, 300, kWidth, 40);
    XGrabServer(display_);
    Fill(0, 300, kWidth, 40, 0x0000FF);
    Fill(20, 310, 8, 8, 0xFFFFFF);
    Fill(1200, 324, 8, 8, 0xFFFFFF);
    XUngrabServer(display_);
    XSync(display_, False);
    EXPECT_EQ(FrameRects(NextFrame(client_)),
              (std::vector<std::vector<int>>{{16, 308, 16, 12}, {1200, 324, 16, 8}}));

    /* A square drawn again as it is: damage, and nothing to send (a held
     * request wakes on the damage and finds no change); then the next
     * real change alone. */
    Fill(20, 310, 8, 8, 0xFFFFFF);
    XSync(display_, False);
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(TakeUpdate(client_).bytes, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
    Fill(600, 500, 4, 4, 0xFF0000);
    const Update real = NextFrame(client_);
    ASSERT_EQ(real.frames.size(), 1u);
    ExpectRect(real, 600, 500, 4, 4);
}

/* The injected input reaches an X client as keysyms and buttons. */
TEST_F(SharerX11, InputReachesClient)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    OruTestProcess logger({ORU_PYTHON, kPeer, "logger"});
    ASSERT_TRUE(logger.WaitFor("READY\n")) << logger.Output();

    OruSystemHostClient_MouseEvent(client_, 0x01, 100, 200);
    OruSystemHostClient_MouseEvent(client_, 0x00, 101, 200);
    OruSystemHostClient_MouseEvent(client_, 0x02, 102, 200);
    OruSystemHostClient_MouseEvent(client_, 0x00, 102, 200);
    OruSystemHostClient_MouseEvent(client_, 0x04, 103, 201);
    OruSystemHostClient_MouseEvent(client_, 0x00, 103, 201);
    OruSystemHostClient_KeyboardEvent(client_, 1, 0xA0); /* left Shift */
    OruSystemHostClient_KeyboardEvent(client_, 1, 0x41); /* A */
    OruSystemHostClient_KeyboardEvent(client_, 0, 0x41);
    OruSystemHostClient_KeyboardEvent(client_, 0, 0xA0);
    const uint8_t euro[4] = {0xE2, 0x82, 0xAC, 0};
    const uint8_t grin[4] = {0xF0, 0x9F, 0x98, 0x80};
    OruSystemHostClient_UnicodeEvent(client_, 2 << 6, euro);
    OruSystemHostClient_UnicodeEvent(client_, 3 << 6, grin);
    OruSystemHostClient_ScrollEvent(client_, 0, 0, 25);  /* two up, 5 kept */
    OruSystemHostClient_ScrollEvent(client_, 0, 0, 5);   /* the third */
    OruSystemHostClient_ScrollEvent(client_, 0, -10, 0); /* one right */
    SettleControl();
    ASSERT_TRUE(logger.WaitFor("button release 7 103 201\n")) << logger.Output();

    const std::string expected = "READY\n"
                                 "button press 1 100 200\n"
                                 "button release 1 101 200\n"
                                 "button press 3 102 200\n"
                                 "button release 3 102 200\n"
                                 "button press 2 103 201\n"
                                 "button release 2 103 201\n"
                                 "key press ffe1\n"
                                 "key press 41\n"
                                 "key release 41\n"
                                 "key release ffe1\n"
                                 "key press 10020ac\n"
                                 "key release 10020ac\n"
                                 "key press 101f600\n"
                                 "key release 101f600\n"
                                 "button press 4 103 201\n"
                                 "button release 4 103 201\n"
                                 "button press 4 103 201\n"
                                 "button release 4 103 201\n"
                                 "button press 4 103 201\n"
                                 "button release 4 103 201\n"
                                 "button press 7 103 201\n"
                                 "button release 7 103 201\n";
    EXPECT_EQ(logger.Output(), expected);
}

/* A viewer that goes with Ctrl and a button down leaves nothing pressed. */
TEST_F(SharerX11, DisconnectReleasesHeldInput)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    OruSystemHostClient_KeyboardEvent(client_, 1, 0xA2); /* left Ctrl */
    OruSystemHostClient_MouseEvent(client_, 0x01, 10, 10);
    SettleControl();
    const auto keysDown = [&]
    {
        char keys[32] = {};
        XQueryKeymap(display_, keys);
        int count = 0;
        for (char byte : keys)
            count += __builtin_popcount(static_cast<unsigned char>(byte));
        return count;
    };
    const auto buttonsDown = [&]
    {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy,
                      &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask);
    };
    EXPECT_EQ(keysDown(), 1);
    EXPECT_NE(buttonsDown(), 0u);
    OruSystemHostClient_Free(client_);
    client_ = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return keysDown() == 0 && buttonsDown() == 0; }));
}

/* The cursor is reported once per shape: at the first mouse event, then
 * after it changed. */
TEST_F(SharerX11, CursorChangeReportedOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    OruSystemHostClient_MouseEvent(client_, 0, 10, 10);
    SettleControl();
    ASSERT_TRUE(WaitUntil([&] { return recorder_.Cursors() == 1; }));
    OruSystemHostClient_MouseEvent(client_, 0, 20, 10);
    SettleControl();
    EXPECT_EQ(recorder_.Cursors(), 1u);

    XDefineCursor(display_, DefaultRootWindow(display_), XCreateFontCursor(display_, XC_xterm));
    XSync(display_, False);
    OruSystemHostClient_MouseEvent(client_, 0, 30, 10);
    SettleControl();
    ASSERT_TRUE(WaitUntil([&] { return recorder_.Cursors() == 2; }));
    OruSystemHostClient_MouseEvent(client_, 0, 40, 10);
    SettleControl();
    EXPECT_EQ(recorder_.Cursors(), 2u);

    std::lock_guard<std::mutex> guard(recorder_.lock);
    const ORU_MOUSE_CURSOR_DEF& cursor = recorder_.cursors[1];
    EXPECT_EQ(cursor.kind, ORU_MOUSE_CURSOR_KIND_ALPHA);
    EXPECT_GT(cursor.width, 0);
    EXPECT_EQ(cursor.imageLength, static_cast<uint32_t>(cursor.width) * cursor.height * 4);
    EXPECT_EQ(cursor.andMaskLength + cursor.colorLength, 0u);
    /* Opaque pixels are not premultiplied: some are white, alpha 255. */
    const std::vector<uint8_t>& image = recorder_.cursorImages[1];
    bool white = false;
    for (size_t i = 0; i + 3 < image.size(); i += 4)
        white |=
            image[i] == 255 && image[i + 1] == 255 && image[i + 2] == 255 && image[i + 3] == 255;
    EXPECT_TRUE(white);
}

/* Two monitors set by a client beside Xvfb's own: listed in order, the
 * primary flagged, selectable, an odd width padded; a surface past the end
 * is refused. */
TEST_F(SharerX11, TwoMonitors)
{
    OruTestProcess monitors({ORU_PYTHON, kPeer, "monitors"});
    ASSERT_TRUE(monitors.WaitFor("READY\n")) << monitors.Output();
    ASSERT_NO_FATAL_FAILURE(Start());
    ORU_SURFACE_DEF surfaces[16] = {};
    ASSERT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 16), 3);
    const struct
    {
        int left, right, flags;
    } expected[3] = {{683, 1366, 0x11}, {0, 683, 0}, {0, 1366, 0}};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(surfaces[i].surface_id, i);
        EXPECT_EQ(surfaces[i].rect.left, expected[i].left) << i;
        EXPECT_EQ(surfaces[i].rect.right, expected[i].right) << i;
        EXPECT_EQ(surfaces[i].rect.bottom, kHeight) << i;
        EXPECT_EQ(surfaces[i].flags, expected[i].flags) << i;
    }

    EXPECT_EQ(OruSystemHostClient_SetSurfaceId(client_, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return recorder_.Lists() == 1; }));
    {
        std::lock_guard<std::mutex> guard(recorder_.lock);
        const ORU_SURFACE_LIST_REQ_MSG& list = recorder_.lists[0];
        EXPECT_EQ(list.surfaceCount, 3);
        EXPECT_EQ(uint16_t{list.desktopWidth}, 683);
        EXPECT_EQ(uint16_t{list.desktopHeight}, kHeight);
        EXPECT_EQ(uint16_t{list.surfaces[1].flags}, ORU_SURFACE_FLAG_SHARED);
        EXPECT_EQ(uint16_t{list.surfaces[0].flags}, 0x11);
        EXPECT_EQ(uint16_t{list.sequenceId}, 1);
    }
    EXPECT_EQ(OruSystemHostClient_SetSurfaceId(client_, 3), 1);
    EXPECT_EQ(OruSystemHostClient_GetCaptureSurfaceId(client_), 1);

    const Update whole = TakeUpdate(client_);
    ExpectRect(whole, 0, 0, 684, kHeight);
    Fill(682, 50, 1, 1, 0xFFFFFF);
    ExpectRect(NextFrame(client_), 680, 48, 4, 4);

    EXPECT_EQ(OruSystemHostClient_SetSurfaceId(client_, 0), 1);
    ExpectRect(TakeUpdate(client_), 0, 0, 684, kHeight);
    Fill(700, 20, 1, 1, 0x00FF00);
    ExpectRect(NextFrame(client_), 16, 20, 4, 4);
}

/* A RandR change while capture runs is taken over: one update answers 0,
 * the surface list is reported, and capture starts again. */
TEST_F(SharerX11, RandrChangeRunsReconfiguration)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(OruSystemHostClient_SetSurfaceDimensions(client_, kHeight, kWidth), 1);
    EXPECT_GT(TakeUpdate(client_).result, 1);
    (void)system("xrandr --output screen --off >/dev/null 2>&1");
    (void)system("xrandr --output screen --auto >/dev/null 2>&1");
    bool takenOver = false;
    for (int i = 0; i < 300 && !takenOver; i++)
    {
        const Update update = TakeUpdate(client_);
        takenOver = update.bytes == std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0};
        usleep(10 * 1000);
    }
    EXPECT_TRUE(takenOver);
    EXPECT_TRUE(WaitUntil([&] { return recorder_.Lists() >= 1; }));
    /* A later RandR event may be taken over too; then capture runs again. */
    Update again;
    for (int i = 0; i < 300 && again.bytes.size() <= 8; i++)
    {
        again = TakeUpdate(client_);
        usleep(10 * 1000);
    }
    ExpectRect(again, 0, 0, kWidth, kHeight);
}

/* Our server over ipc, checked byte for byte by the Python codec of the
 * system host records. */
TEST_F(SharerX11, RepliesCheckedByPythonCodec)
{
    IpcFolder folder;
    ASSERT_NO_FATAL_FAILURE(Start(false));
    OruTestProcess peer({ORU_PYTHON, kPeer, "client", folder.Path(), std::to_string(kWidth),
                         std::to_string(kHeight)});
    EXPECT_TRUE(peer.WaitFor("OK\n")) << peer.Output();
}

/* Refusals and edge answers of the back end itself. */
TEST_F(SharerX11, Refusals)
{
    LogRecorder log;
    OruSystem* system = OruSystemEx_New(nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(OruSystem_Init(system), 1);
    EXPECT_EQ(OruSystem_ActionEvent(system, 0, 19), 0);
    EXPECT_EQ(OruSystem_ActionEvent(system, 0, 20), 1);
    const uint8_t bad[4] = {0xC3, 0x28, 0, 0};
    EXPECT_EQ(OruSystem_UnicodeEvent(system, 1 << 6, bad), 0);
    const uint8_t two[4] = {'a', 'b', 0, 0};
    EXPECT_EQ(OruSystem_UnicodeEvent(system, 1 << 6, two), 0);
    EXPECT_TRUE(log.Has("a character that is not one printable UTF-8 character is refused"));

    ORU_SYSTEM_INFO info = {};
    EXPECT_EQ(OruSystem_GetInfo(system, &info), 0);
    info.hdr.typ = ORU_SYSTEM_INFO_GENERAL;
    EXPECT_EQ(OruSystem_GetInfo(system, &info), 1);
    EXPECT_EQ(info.platform, ORU_SYSTEM_PLATFORM_LINUX);

    /* No display-change event here (a new size is a surface change), and
     * no warning about it either. */
    EXPECT_FALSE(
        OruSystem_RegisterCallback(system, ORU_SYSTEM_ON_DISPLAY_CHANGE, nullptr, nullptr));
    EXPECT_FALSE(log.Has("OruCallback_Register(OnDisplayChange) failure"));
    EXPECT_EQ(OruSystem_SetSurfaceId(system, 1), -1);
    EXPECT_EQ(OruSystem_SetCaptureSurfaceId(system, 1), -1);
    EXPECT_EQ(OruSystem_GetCaptureSurfaceId(system), 0);

    /* Without a surface size no update carries a frame. */
    OruNngMessage* message = OruNngMessage_New();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(OruSystem_GetGraphicsUpdate(system, message), 1);
    EXPECT_EQ(OruNngMessage_GetLength(message), 8u);
    const int32_t* head = reinterpret_cast<const int32_t*>(OruNngMessage_GetData(message));
    EXPECT_EQ(head[0], 1);
    EXPECT_EQ(head[1], 1);
    /* A surface too large to allocate is refused; updates stay empty. */
    EXPECT_EQ(OruSystem_SetSurfaceDimensions(system, 20000, 20000), -1);
    EXPECT_EQ(OruSystem_GetGraphicsUpdate(system, message), 1);
    EXPECT_EQ(OruNngMessage_GetLength(message), 8u);
    OruNngMessage_Free(message);
    OruSystem_Free(system);
}

/* The X server goes away while capture runs: the back end says so, its
 * capture thread ends, graphics updates fail (which ends a session), input
 * and the release return at once, and the process goes on. */
TEST_F(SharerX11, ServerGoneEndsCaptureNotProcess)
{
    LogRecorder log;
    OruSystem* system = OruSystemEx_New(nullptr);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(OruSystem_Init(system), 1);
    ASSERT_EQ(OruSystem_SetSurfaceDimensions(system, kHeight, kWidth), 1);
    OruNngMessage* message = OruNngMessage_New();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(OruSystem_GetGraphicsUpdate(system, message), 1);
    EXPECT_GT(OruNngMessage_GetLength(message), 8u);

    /* The test's own connection first: Xlib would end the process for it. */
    XCloseDisplay(display_);
    display_ = nullptr;
    xvfb_.reset();

    EXPECT_TRUE(
        WaitUntil([&] { return log.Has("screen capture ends: the X connection is lost"); }));
    EXPECT_TRUE(log.Has("the connection to the X server"));
    EXPECT_TRUE(WaitUntil([&] { return OruSystem_GetGraphicsUpdate(system, message) < 0; }));
    (void)OruSystem_MouseEvent(system, 0x00, 10, 10);
    OruNngMessage_Free(message);
    OruSystem_Free(system);
}
