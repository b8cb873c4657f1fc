/*
 * The system host end to end: our client and server with the headless back
 * end over inproc (every request and notification, graphics updates decoded
 * back to the pattern, input in order, stop and restart, failures), and over
 * ipc against the independent peer tests/peers/system_host_peer.py, which
 * checks our bytes from its own encoding of the records, as our server's
 * client and as our client's server.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "codec/codec.h"
#include "core/log.h"
#include "core/platform.h"
#include "rtc/net_test_support.h"
#include "service/logging.h"
#include "service/system_host/client.h"
#include "service/system_host/server.h"
#include "tests/headless/system_headless.h"

namespace
{

using quor::headless::Input;
using quor::nng_test::IpcFolder;
using quor::nng_test::LogRecorder;
using quor::nng_test::WaitUntil;

/* What the sharer hooks received, for one client. */
struct RecordingSharer
{
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<uint8_t> cursorBlocks;
    OruSystemHostClient* client = nullptr; /* answers DisplayChange */

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
};

RecordingSharer* Of(OruSharer* sharer) { return reinterpret_cast<RecordingSharer*>(sharer); }

const OruSharerHostHooks kHooks = {
    [](OruSharer* s, uint8_t state) { Of(s)->Add("state " + std::to_string(state)); },
    [](OruSharer* s, uint8_t flags, int32_t x, int32_t y)
    {
        Of(s)->Add("position " + std::to_string(flags) + " " + std::to_string(x) + " " +
                   std::to_string(y));
    },
    [](OruSharer* s, const ORU_MOUSE_CURSOR_DEF* cursor)
    {
        RecordingSharer* r = Of(s);
        std::lock_guard<std::mutex> guard(r->lock);
        r->events.push_back("cursor " + std::to_string(cursor->xHot) + "," +
                            std::to_string(cursor->yHot) + " " + std::to_string(cursor->width) +
                            "x" + std::to_string(cursor->height));
        for (const auto& [block, length] : {std::pair{cursor->andMask, cursor->andMaskLength},
                                            std::pair{cursor->colorData, cursor->colorLength},
                                            std::pair{cursor->image, cursor->imageLength}})
            r->cursorBlocks.insert(r->cursorBlocks.end(), block, block + length);
    },
    [](OruSharer* s, const ORU_SURFACE_LIST_REQ_MSG* list)
    {
        std::string text = "surfaces " + std::to_string(list->surfaceCount);
        for (int i = 0; i < list->surfaceCount; i++)
            text += " " + std::to_string(list->surfaces[i].rect.right);
        Of(s)->Add(text);
    },
    [](OruSharer* s)
    {
        Of(s)->Add("ready");
        EXPECT_EQ(OruSystemHostClient_ReadyForSurfaceUpdate(Of(s)->client), 1);
    },
};

OruSharer* AsSharer(RecordingSharer* sharer) { return reinterpret_cast<OruSharer*>(sharer); }

class SystemHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        (void)Logging_Init(ORU_LOG_TRACE);
        ASSERT_EQ(
            OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, OruPlatform_Proc(OruHeadless_New)),
            1);
        OruSharer_SetHostHooks(&kHooks);
    }
    void TearDown() override
    {
        OruSystemHostClient_Free(client_);
        OruSystemHostServer_Free(server_);
        OruSharer_SetHostHooks(nullptr);
        ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, nullptr), 1);
    }

    /* A listening server and a connected client on the transport. */
    void Start(bool inProcess)
    {
        server_ = OruSystemHostServer_New(inProcess);
        ASSERT_NE(server_, nullptr);
        ASSERT_EQ(OruSystemHostServer_Listen(server_), 1);
        Connect(inProcess);
    }
    void Connect(bool inProcess)
    {
        OruSystemHostClient_Free(client_);
        client_ = OruSystemHostClient_New(AsSharer(&sharer_), inProcess);
        sharer_.client = client_;
        ASSERT_NE(client_, nullptr);
        ASSERT_EQ(OruSystemHostClient_Connect(client_), 1);
        /* The server learns of the client on its own pipe threads; events
         * fired before that are dropped by design. */
        if (server_)
        {
            ASSERT_TRUE(WaitUntil([&] { return server_->has_client(); }));
        }
    }
    OruSystem* System() { return server_->system(); }

    RecordingSharer sharer_;
    OruSystemHostServer* server_ = nullptr;
    OruSystemHostClient* client_ = nullptr;
};

/* A parsed graphics update reply. */
struct Update
{
    int32_t result = 0;
    size_t length = 0;
    _ORU_UPDATE_MSG msg = {};
    std::vector<uint8_t> data;
};

Update TakeUpdate(OruSystemHostClient* client)
{
    Update update;
    OruNngMessage* reply = nullptr;
    EXPECT_EQ(OruSystemHostClient_GetGraphicsUpdate(client, &reply), 1);
    if (!reply)
        return update;
    const uint8_t* data = OruNngMessage_GetData(reply);
    update.length = OruNngMessage_GetLength(reply);
    memcpy(&update.result, data + 4, 4);
    if (update.length > 8)
    {
        std::vector<uint8_t> frameBytes(data + 8, data + update.length);
        ORU_MSG_FRAME frame = {};
        EXPECT_EQ(OruProto_ReadFrame(frameBytes.data(), frameBytes.size(), &frame), 1);
        EXPECT_EQ(frame.header_size, ORU_FRAME_LONG_HEADER_SIZE);
        EXPECT_EQ(frame.msg_type, ORU_UPDATE_MSG);
        OruStream stream;
        EXPECT_NE(OruStream_Init(&stream, frame.body, frame.body_length, FALSE), nullptr);
        EXPECT_EQ(OruProto_ReadUpdateMsg(&stream, &update.msg), 1);
        update.data.assign(update.msg.graphics.data,
                           update.msg.graphics.data + update.msg.graphics.dataLength);
        OruStream_Uninit(&stream);
    }
    OruNngMessage_Free(reply);
    return update;
}

/* Decodes the update into a BGRA canvas of the frame's size. */
void Decode(OruCodec* codec, const Update& update, std::vector<uint8_t>& canvas, uint32_t width)
{
    const ORU_SIZE_RECT& r = update.msg.graphics.rect;
    ASSERT_EQ(OruCodec_Decode(codec, canvas.data(), width * 4, r.x, r.y, r.width, r.height,
                              update.data.data(), static_cast<uint32_t>(update.data.size()),
                              update.msg.graphics.codecId),
              1);
}

/* The hook events split by the endpoint that carried them, each in order. */
void ExpectPerEndpoint(const std::vector<std::string>& events,
                       const std::vector<std::string>& control,
                       const std::vector<std::string>& graphics)
{
    std::vector<std::string> gotControl, gotGraphics;
    for (const std::string& event : events)
        (event.starts_with("surfaces") || event == "ready" ? gotGraphics : gotControl)
            .push_back(event);
    EXPECT_EQ(gotControl, control);
    EXPECT_EQ(gotGraphics, graphics);
}

/* The mean absolute difference of two BGR images, alpha left out. */
double MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
    {
        if (i % 4 == 3)
            continue;
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        count++;
    }
    return count ? sum / static_cast<double>(count) : 255.0;
}

} // namespace

/* Requests on both endpoints in process reach the back end and return its answers. */
TEST_F(SystemHost, InProcessRequests)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    ORU_SURFACE_DEF surfaces[16] = {};
    ASSERT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 16), 2);
    EXPECT_EQ(surfaces[0].flags, ORU_SURFACE_FLAG_MAIN);
    EXPECT_EQ(surfaces[1].surface_id, 1);
    EXPECT_EQ(surfaces[1].rect.right, quor::headless::kMainWidth + quor::headless::kSecondWidth);
    EXPECT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 1), -1);

    ORU_SYSTEM_INFO info = {};
    info.edition.length = 4;
    memcpy(info.edition.text, "mine", 4);
    EXPECT_EQ(OruSystemHostClient_GetSystemInfo(client_, &info), 1);
    EXPECT_EQ(info.platform, ORU_SYSTEM_PLATFORM_LINUX);
    EXPECT_EQ(std::string(info.edition.text, info.edition.length), "mine");

    EXPECT_EQ(OruSystemHostClient_IsCodecSupported(client_, ORU_CODEC_JPEG), 1);
    EXPECT_EQ(OruSystemHostClient_IsCodecSupported(client_, 7), 0);
    const ORU_CODEC_DEF definition = {0, ORU_CODEC_JPEG, ORU_CODEC_JPEG_FLAG_YCOCGR};
    EXPECT_EQ(OruSystemHostClient_SetCodecDef(client_, &definition), 1);
    EXPECT_EQ(OruSystemHostClient_SetSurfaceDimensions(client_, 40, 72), 1);
    EXPECT_EQ(OruSystemHostClient_GetCaptureSurfaceId(client_), 0);
    EXPECT_EQ(OruSystemHostClient_SetCaptureSurfaceId(client_, 1), 1);
    EXPECT_EQ(OruSystemHostClient_GetCaptureSurfaceId(client_), 1);
    EXPECT_EQ(OruSystemHostClient_SetSurfaceId(client_, 0x10001), 1);
    EXPECT_EQ(OruSystemHostClient_SetCodecQualityMode(client_, ORU_QUALITY_MODE_FULL), 1);
    EXPECT_EQ(OruSystemHostClient_SetCodecId(client_, ORU_CODEC_JPEG), 1);
    EXPECT_EQ(OruSystemHostClient_SetPerformanceFlags(client_, 0x55), 1);
    EXPECT_EQ(OruSystemHostClient_ReadyForSurfaceUpdate(client_), 1);
    /* Later requests on each channel settle the notifications before them. */
    EXPECT_EQ(OruSystemHostClient_IsCodecSupported(client_, ORU_CODEC_GFWX), 1);
    EXPECT_EQ(OruSystemHostClient_GetCaptureSurfaceId(client_), 1);

    const quor::headless::Stats stats = OruHeadless_GetStats(System());
    EXPECT_EQ(stats.inits, 1);
    EXPECT_EQ(stats.codec_defs, 1);
    EXPECT_EQ(stats.codec_def.flags, ORU_CODEC_JPEG_FLAG_YCOCGR);
    EXPECT_EQ(stats.dimensions_height, 40u);
    EXPECT_EQ(stats.dimensions_width, 72u);
    EXPECT_EQ(stats.surface_id, 1);
    EXPECT_EQ(stats.quality_mode, static_cast<uint32_t>(ORU_QUALITY_MODE_FULL));
    EXPECT_EQ(stats.codec_id, ORU_CODEC_JPEG);
    EXPECT_EQ(stats.performance_flags, 0x55u);
    EXPECT_EQ(stats.ready_for_surface_updates, 1);
}

/* Input events reach the back end in order, cut to their fields and with their signs. */
TEST_F(SystemHost, InputInOrder)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const uint8_t euro[4] = {0xE2, 0x82, 0xAC, 0};
    OruSystemHostClient_MouseEvent(client_, 0x181, -1, 70000);
    OruSystemHostClient_ScrollEvent(client_, 2, 0, -120);
    OruSystemHostClient_KeyboardEvent(client_, 0x80, 0x1001E);
    OruSystemHostClient_UnicodeEvent(client_, 0x80, euro);
    OruSystemHostClient_ToggleEvent(client_, 0, 5);
    OruSystemHostClient_ActionEvent(client_, 1, 9);
    /* Fewer than the channel's incoming queue holds: a longer burst may meet
     * the socket's send time-out while the host catches up. */
    for (int16_t x = 0; x < 10; x++)
        OruSystemHostClient_MouseEvent(client_, 0, x, -x);
    EXPECT_EQ(OruSystemHostClient_IsCodecSupported(client_, ORU_CODEC_JPEG), 1);

    std::vector<Input> expected = {
        {3, 0x81, -1, 4464, {}}, {4, 2, 0, -120, {}},
        {5, 0x80, 0x1E, 0, {}},  {6, 0x80, 0, 0, {0xE2, 0x82, 0xAC, 0}},
        {7, 0, 5, 0, {}},        {8, 1, 9, 0, {}},
    };
    for (int x = 0; x < 10; x++)
        expected.push_back({3, 0, x, -x, {}});
    EXPECT_EQ(OruHeadless_GetInputs(System()), expected);
}

/* The back end's events reach the sharer hooks; a DisplayChange is answered. */
TEST_F(SystemHost, HostNotifications)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    const uint8_t andMask[2] = {1, 2}, color[3] = {3, 4, 5}, image[1] = {6};
    ORU_MOUSE_CURSOR_DEF cursor = {};
    cursor.kind = ORU_MOUSE_CURSOR_KIND_COLOR;
    cursor.xHot = 3;
    cursor.yHot = 4;
    cursor.width = cursor.height = 2;
    cursor.andMaskLength = 2;
    cursor.colorLength = 3;
    cursor.imageLength = 1;
    cursor.andMask = const_cast<uint8_t*>(andMask);
    cursor.colorData = const_cast<uint8_t*>(color);
    cursor.image = const_cast<uint8_t*>(image);

    OruHeadless_FireMousePosition(System(), 1, -5, 700);
    OruHeadless_FireMouseCursor(System(), &cursor);
    EXPECT_EQ(server_->send_mouse_state(3), 1);
    OruHeadless_FireSurfaceChange(System());
    OruHeadless_FireDisplayChange(System());
    server_->enqueue_update_desktop();
    ASSERT_TRUE(WaitUntil([&] { return sharer_.Events().size() == 5; }));
    ASSERT_TRUE(WaitUntil([&] { return OruHeadless_GetStats(System()).update_desktops == 1; }));
    ASSERT_TRUE(
        WaitUntil([&] { return OruHeadless_GetStats(System()).ready_for_surface_updates == 1; }));

    /* In order on each endpoint; the two endpoints interleave freely. */
    ExpectPerEndpoint(sharer_.Events(), {"position 1 -5 700", "cursor 3,4 2x2", "state 3"},
                      {"surfaces 2 96 160", "ready"});
    EXPECT_EQ(sharer_.cursorBlocks, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    /* A cursor whose length has no block is not sent. */
    cursor.image = nullptr;
    EXPECT_EQ(server_->send_mouse_cursor(&cursor), -1);
}

/* Graphics updates decode back to the pattern: the whole surface first,
 * then only what changed, nothing when nothing did. */
TEST_F(SystemHost, GraphicsUpdatesDecodeToPattern)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    OruHeadless_SetPattern(System(), 7);
    EXPECT_EQ(OruSystemHostClient_SetCodecQualityMode(client_, ORU_QUALITY_MODE_FULL), 1);
    EXPECT_EQ(OruSystemHostClient_IsCodecSupported(client_, ORU_CODEC_JPEG), 1);
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> pattern = OruHeadless_GetFrame(System(), &width, &height);

    OruCodec* decoder = OruCodec_New(0);
    ASSERT_NE(decoder, nullptr);
    OruCodec_SetSize(decoder, width, height);
    std::vector<uint8_t> canvas(pattern.size(), 0);

    const Update whole = TakeUpdate(client_);
    ASSERT_GT(whole.result, 1);
    EXPECT_EQ(whole.msg.graphics.subtype, ORU_UPDATE_GRAPHICS);
    EXPECT_EQ(whole.msg.graphics.frameNumber, 0);
    EXPECT_EQ(whole.msg.graphics.rect.width, width);
    EXPECT_EQ(whole.msg.graphics.rect.height, height);
    EXPECT_EQ(whole.data.size(), static_cast<size_t>(whole.result));
    ASSERT_NO_FATAL_FAILURE(Decode(decoder, whole, canvas, width));
    EXPECT_LT(MeanError(canvas, pattern), 6.0);

    const Update none = TakeUpdate(client_);
    EXPECT_EQ(none.length, 8u);
    EXPECT_EQ(none.result, 1);

    /* One pixel at (5, 6) changes the 4-pixel box around it. */
    OruHeadless_FillRect(System(), 5, 6, 1, 1, 0xFFFFFFFF);
    const Update box = TakeUpdate(client_);
    ASSERT_GT(box.result, 1);
    EXPECT_EQ(box.msg.graphics.frameNumber, 1);
    EXPECT_EQ(box.msg.graphics.rect.x, 4);
    EXPECT_EQ(box.msg.graphics.rect.y, 4);
    EXPECT_EQ(box.msg.graphics.rect.width, 4);
    EXPECT_EQ(box.msg.graphics.rect.height, 4);
    ASSERT_NO_FATAL_FAILURE(Decode(decoder, box, canvas, width));
    const std::vector<uint8_t> changed = OruHeadless_GetFrame(System(), &width, &height);
    EXPECT_LT(MeanError(canvas, changed), 6.0);
    OruCodec_Free(decoder);
}

/* A client that goes stops capture; the next client's first update is the whole surface again. */
TEST_F(SystemHost, StopAndRestart)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_GT(TakeUpdate(client_).result, 1);
    EXPECT_EQ(TakeUpdate(client_).result, 1);
    OruSystemHostClient_Free(client_);
    client_ = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return OruHeadless_GetStats(System()).uninits == 1; }));

    /* Listening again while listening keeps the channels; stopping and
     * listening again serves a new client. */
    EXPECT_EQ(OruSystemHostServer_Listen(server_), 1);
    /* Without a client an event is dropped at once; without channels it is
     * refused with its log line. */
    EXPECT_EQ(server_->send_mouse_state(1), -1);
    OruSystemHostServer_Stop(server_);
    LogRecorder log;
    EXPECT_EQ(server_->send_display_change(), -1);
    EXPECT_TRUE(log.Has("called send_display_change on closed channel"));
    EXPECT_EQ(OruSystemHostServer_Listen(server_), 1);
    ASSERT_NO_FATAL_FAILURE(Connect(true));
    const Update again = TakeUpdate(client_);
    EXPECT_EQ(again.msg.graphics.rect.width, quor::headless::kMainWidth);
    EXPECT_EQ(OruHeadless_GetStats(System()).starts, 2);
}

/* Back-to-back sessions: the server takes one client at a time, and the last session's client
 * may be reported gone only once the next one's is connected and capturing. That late report
 * does not stop the back end under the next client; the back end stops once no client is left. */
TEST_F(SystemHost, LateLeaveKeepsTheNextClientsCapture)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    EXPECT_GT(TakeUpdate(client_).result, 1);
    server_->graphics_client_left();
    EXPECT_EQ(OruHeadless_GetStats(System()).uninits, 0);
    /* A whole surface here would mean that capture started again. */
    EXPECT_EQ(TakeUpdate(client_).result, 1);
    OruSystemHostClient_Free(client_);
    client_ = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return OruHeadless_GetStats(System()).uninits >= 1; }));
    EXPECT_EQ(OruHeadless_GetStats(System()).uninits, 1);
}

/* Back-to-back sessions, the next one joining while the last one's client is still connected
 * and leaving (as when a viewer takes over from the one before, or joins before the one that
 * has just left is freed): the server turns the new pipes away while the last client holds its
 * place. Connecting ends only once the server has kept the client, so its first requests on
 * both endpoints are answered. */
TEST_F(SystemHost, NextClientIsKeptWhileTheLastLeaves)
{
    ASSERT_NO_FATAL_FAILURE(Start(true));
    constexpr int kClients = 20;
    int early = 0; /* connected while the last client still held its place */
    int unanswered = 0;
    for (int i = 0; i < kClients; i++)
    {
        OruSystemHostClient* last = client_;
        std::atomic<bool> lastLeaves{false};
        std::thread leaving(
            [last, &lastLeaves]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                lastLeaves = true;
                OruSystemHostClient_Free(last);
            });
        client_ = OruSystemHostClient_New(AsSharer(&sharer_), TRUE);
        sharer_.client = client_;
        const int connected = client_ ? OruSystemHostClient_Connect(client_) : -1;
        early += lastLeaves.load() ? 0 : 1;
        leaving.join();
        ASSERT_EQ(connected, 1) << "client " << i;
        ORU_SURFACE_DEF surfaces[ORU_SURFACE_MAX_COUNT] = {};
        ORU_SYSTEM_INFO info = {};
        if (OruSystemHostClient_EnumSurfaces(client_, surfaces, ORU_SURFACE_MAX_COUNT) <= 0 ||
            OruSystemHostClient_GetSystemInfo(client_, &info) != 1)
            unanswered++;
    }
    EXPECT_EQ(early, 0) << "of " << kClients;
    EXPECT_EQ(unanswered, 0) << "of " << kClients;
}

/* Failures: nothing listening, taken endpoints, a failing back end, bad arguments. */
TEST_F(SystemHost, Failures)
{
    LogRecorder log;
    OruSystemHostClient* lonely = OruSystemHostClient_New(AsSharer(&sharer_), TRUE);
    EXPECT_EQ(OruSystemHostClient_Connect(lonely), -1);
    EXPECT_EQ(OruSystemHostClient_GetCaptureSurfaceId(lonely), -1);
    EXPECT_EQ(OruSystemHostClient_SetSurfaceId(lonely, 1), -1);
    OruSystemHostClient_Free(lonely);

    ASSERT_NO_FATAL_FAILURE(Start(true));
    OruSystemHostServer* second = OruSystemHostServer_New(TRUE);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(OruSystemHostServer_Listen(second), -1);
    OruSystemHostServer_Free(second);

    EXPECT_EQ(OruSystemHostClient_GetGraphicsUpdate(client_, nullptr), -1);
    EXPECT_EQ(OruSystemHostClient_ConnectWithOwner(client_, "\xC3\x28"), -1);
    OruHeadless_SetFailUpdates(System(), true);
    OruNngMessage* reply = nullptr;
    EXPECT_EQ(OruSystemHostClient_GetGraphicsUpdate(client_, &reply), -1);
    EXPECT_TRUE(log.Has("get_graphics_update failed with -1"));
    EXPECT_TRUE(log.Has("get_graphics_update failed with incorrect data length"));

    ORU_SURFACE_DEF surfaces[16] = {};
    OruHeadless_SetSurfaceCount(System(), 0);
    EXPECT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 16), -1);
    EXPECT_TRUE(log.Has("enum_surfaces invalid surface count 0"));
    OruHeadless_SetSurfaceCount(System(), 3);
    EXPECT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 2), -1);
    EXPECT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 3), 3);

    /* Without a back end no server is made. */
    ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, nullptr), 1);
    EXPECT_EQ(OruSystemHostServer_New(TRUE), nullptr);
}

/* Our server over ipc answers the independent peer's records byte for byte. */
TEST_F(SystemHost, IpcServerAgainstPeer)
{
    IpcFolder folder;
    LogRecorder log;
    server_ = OruSystemHostServer_New(FALSE);
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(OruSystemHostServer_Listen(server_), 1);
    OruTestProcess peer(
        {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/system_host_peer.py", "client", folder.Path()});
    ASSERT_TRUE(peer.WaitFor("OK\n")) << peer.Output();

    const std::vector<Input> expected = {
        {3, 0x81, -1, 300, {}}, {4, 2, 0, -120, {}},
        {5, 0x80, 0x1E, 0, {}}, {6, 0x80, 0, 0, {0xE2, 0x82, 0xAC, 0}},
        {7, 0, 5, 0, {}},       {8, 0, 9, 0, {}},
    };
    EXPECT_EQ(OruHeadless_GetInputs(System()), expected);
    const quor::headless::Stats stats = OruHeadless_GetStats(System());
    EXPECT_EQ(stats.quality_mode, 4u);
    EXPECT_EQ(stats.performance_flags, 0x1234u);
    EXPECT_EQ(stats.surface_id, 1);
    EXPECT_EQ(stats.ready_for_surface_updates, 1);
    EXPECT_EQ(stats.update_desktops, 1);
    EXPECT_EQ(stats.dimensions_height, 48u);
    EXPECT_EQ(stats.dimensions_width, 80u);
    ASSERT_TRUE(WaitUntil([&] { return OruHeadless_GetStats(System()).uninits >= 1; }));
    for (const char* line :
         {"read out of bounds", "invalid message length", "unknown message type",
          "invalid message type 14", "invalid message type 26", "invalid message type 2",
          "Unhandled message type, discarding: SessionChange",
          "Unhandled message type, discarding: MouseEvent"})
        EXPECT_TRUE(log.Has(line)) << line;
}

/* Our client over ipc sends the independent peer's records byte for byte and
 * delivers its notifications. */
TEST_F(SystemHost, IpcClientAgainstPeer)
{
    IpcFolder folder;
    LogRecorder log;
    OruTestProcess peer(
        {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/system_host_peer.py", "server", folder.Path()});
    ASSERT_TRUE(peer.WaitFor("READY\n")) << peer.Output();
    client_ = OruSystemHostClient_New(AsSharer(&sharer_), FALSE);
    sharer_.client = client_;
    ASSERT_EQ(OruSystemHostClient_ConnectWithOwner(client_, "owner"), 1);

    EXPECT_EQ(OruSystemHostClient_IsCodecSupported(client_, ORU_CODEC_JPEG), 1);
    const ORU_CODEC_DEF definition = {0, ORU_CODEC_JPEG, ORU_CODEC_JPEG_FLAG_YCOCGR};
    EXPECT_EQ(OruSystemHostClient_SetCodecDef(client_, &definition), 1);
    ORU_SYSTEM_INFO info = {};
    info.hdr.typ = ORU_SYSTEM_INFO_GENERAL;
    info.edition.length = 11;
    memcpy(info.edition.text, "from client", 11);
    EXPECT_EQ(OruSystemHostClient_GetSystemInfo(client_, &info), 1);
    EXPECT_EQ(info.versionMajor, 12);
    EXPECT_EQ(std::string(info.displayVersion.text, info.displayVersion.length), "Peer 12.4.0");
    EXPECT_EQ(OruSystemHostClient_SetCodecQualityMode(client_, 3), 1);
    EXPECT_EQ(OruSystemHostClient_SetCodecId(client_, ORU_CODEC_JPEG), 1);
    EXPECT_EQ(OruSystemHostClient_SetPerformanceFlags(client_, 0xA5), 1);
    const uint8_t euro[4] = {0xE2, 0x82, 0xAC, 0};
    OruSystemHostClient_MouseEvent(client_, 0x81, -1, 300);
    OruSystemHostClient_ScrollEvent(client_, 2, 70000, -120);
    OruSystemHostClient_KeyboardEvent(client_, 0x80, 0x1E);
    OruSystemHostClient_UnicodeEvent(client_, 0x80, euro);
    OruSystemHostClient_ToggleEvent(client_, 0, 5);
    OruSystemHostClient_ActionEvent(client_, 0x1234, 0x15678);

    ORU_SURFACE_DEF surfaces[16] = {};
    EXPECT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 16), 3);
    EXPECT_EQ(surfaces[2].rect.left, -1280);
    EXPECT_EQ(OruSystemHostClient_EnumSurfaces(client_, surfaces, 2), -1);
    EXPECT_EQ(OruSystemHostClient_GetCaptureSurfaceId(client_), 0x1234);
    EXPECT_EQ(OruSystemHostClient_SetCaptureSurfaceId(client_, 2), 1);
    EXPECT_EQ(OruSystemHostClient_SetSurfaceId(client_, 1), 1);
    EXPECT_EQ(OruSystemHostClient_SetSurfaceDimensions(client_, 1080, 1920), 1);
    EXPECT_EQ(OruSystemHostClient_SetSurfaceDimensions(client_, 480, 640), 0);
    const Update nothing = TakeUpdate(client_);
    EXPECT_EQ(nothing.length, 8u);
    EXPECT_EQ(nothing.result, 1);
    OruNngMessage* reply = nullptr;
    EXPECT_EQ(OruSystemHostClient_GetGraphicsUpdate(client_, &reply), -1);
    EXPECT_EQ(OruSystemHostClient_ReadyForSurfaceUpdate(client_), 1);

    ASSERT_TRUE(peer.WaitFor("OK\n")) << peer.Output();
    ASSERT_TRUE(WaitUntil([&] { return sharer_.Events().size() == 5; }));
    ExpectPerEndpoint(sharer_.Events(), {"state 3", "position 1 -2 5", "cursor 3,4 2x2"},
                      {"surfaces 3 1920 3200 0", "ready"});
    EXPECT_EQ(sharer_.cursorBlocks, (std::vector<uint8_t>{0x11, 0x22, 0x22, 0x33, 0x33, 0x33}));
    for (const char* line :
         {"MouseCursor message is too short, discarding.", "read out of bounds",
          "unknown message type", "Unhandled message type, discarding: KeyboardEvent",
          "invalid message length", "get_graphics_update failed with incorrect data length"})
        EXPECT_TRUE(log.Has(line)) << line;
}

/* The core reaches the server through the platform entries it is registered under. */
TEST_F(SystemHost, ThroughPlatformEntries)
{
    OruPlatformEntries table = {};
    ASSERT_EQ(OruPlatform_SetEntry(&table, ORU_PLATFORM_SYSTEM_HOST_SERVER_NEW,
                                   OruPlatform_Proc(OruSystemHostServer_New)),
              1);
    ASSERT_EQ(OruPlatform_SetEntry(&table, ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN,
                                   OruPlatform_Proc(OruSystemHostServer_Listen)),
              1);
    ASSERT_EQ(OruPlatform_SetEntry(&table, ORU_PLATFORM_SYSTEM_HOST_SERVER_FREE,
                                   OruPlatform_Proc(OruSystemHostServer_Free)),
              1);
    void* server = OruPlatform_SystemHostServerNew(&table, TRUE);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(OruPlatform_SystemHostServerListen(&table, server), 1);
    ASSERT_NO_FATAL_FAILURE(Connect(true));
    EXPECT_EQ(OruSystemHostClient_GetCaptureSurfaceId(client_), 0);
    OruSystemHostClient_Free(client_);
    client_ = nullptr;
    OruPlatform_SystemHostServerFree(&table, server);
}
