/*
 * Tests of the sharer's frame store and of the surface manager: buffer and
 * plane sizes, alignment and swapping; the surface list, the SURFACE
 * callbacks, the select request and the surface names.
 */
#include "core/surface.h"
#include "core/surface_manager.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"

using namespace quor::proto_test;

namespace
{

struct SurfaceDeleter
{
    void operator()(OruSurface* surface) const { OruSurface_Free(surface); }
};
using Surface = std::unique_ptr<OruSurface, SurfaceDeleter>;

struct ManagerDeleter
{
    void operator()(OruSurfaceManager* manager) const { OruSurfaceManager_Free(manager); }
};
using Manager = std::unique_ptr<OruSurfaceManager, ManagerDeleter>;

ORU_SURFACE_DEF Def(uint16_t flags, uint16_t id, int16_t l, int16_t t, int16_t r, int16_t b)
{
    ORU_SURFACE_DEF d{};
    d.size = 16;
    d.flags = flags;
    d.surface_id = id;
    d.rect = ORU_EDGE_RECT{l, t, r, b};
    return d;
}

/* Records which callbacks fired, with the subtype and the frames written. */
struct Recorder
{
    std::vector<std::string> fired;
    std::vector<Bytes> frames;
    int result = 1;
};

template <int Slot> int OnMsg(void* context, _ORU_SURFACE_MSG* msg)
{
    static const char* const names[] = {"OnListReq", "OnListRsp", "OnSelectReq", "OnSelectRsp"};
    auto* recorder = static_cast<Recorder*>(context);
    recorder->fired.push_back(std::string(names[Slot]) + ":" + std::to_string(msg->head.subtype));
    return recorder->result;
}

int OnWrite(void* context, const uint8_t* data, size_t length)
{
    static_cast<Recorder*>(context)->frames.emplace_back(data, data + length);
    return 7;
}

Manager ViewerWithRecorder(Recorder* recorder, uint8_t side = ORU_SURFACE_MANAGER_SIDE_VIEWER)
{
    Manager manager(OruSurfaceManager_New(side));
    EXPECT_TRUE(OruSurfaceManager_RegisterCallback(manager.get(), "OnListReq",
                                                   OruCallback_Proc(OnMsg<0>), recorder));
    EXPECT_TRUE(OruSurfaceManager_RegisterCallback(manager.get(), "OnListRsp",
                                                   OruCallback_Proc(OnMsg<1>), recorder));
    EXPECT_TRUE(OruSurfaceManager_RegisterCallback(manager.get(), "OnSelectReq",
                                                   OruCallback_Proc(OnMsg<2>), recorder));
    EXPECT_TRUE(OruSurfaceManager_RegisterCallback(manager.get(), "OnSelectRsp",
                                                   OruCallback_Proc(OnMsg<3>), recorder));
    EXPECT_TRUE(OruSurfaceManager_RegisterCallback(manager.get(), "Write",
                                                   OruCallback_Proc(OnWrite), recorder));
    return manager;
}

bool Aligned(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer) % 16 == 0; }

} // namespace

// Pixel steps, plane steps and plane sizes for a table of frame sizes.
TEST(Surface, BufferLayout)
{
    const struct
    {
        uint32_t width, height;
        uint32_t pixelStep;
        uint32_t chromaStep, lumaSize, chromaSize;
    } cases[] = {
        {1920, 1080, 7680, 960, 2073600, 518400},
        {6, 4, 32, 3, 24, 6},
        {2, 2, 16, 1, 4, 1},
        // An odd width or height gives the last column or row its chroma samples.
        {1919, 1081, 7688, 960, 1919 * 1081, 960 * 541},
        {5, 3, 24, 3, 15, 6},
        {1, 1, 8, 1, 1, 1},
    };
    for (const auto& c : cases)
    {
        Surface surface(OruSurface_New());
        ASSERT_NE(surface, nullptr);
        OruSurface_SetSize(surface.get(), c.width, c.height);
        ASSERT_EQ(OruSurface_Create(surface.get()), 1) << c.width << "x" << c.height;
        EXPECT_EQ(OruSurface_GetRgbSize(surface.get()), c.pixelStep * c.height) << c.width;
        uint32_t step = 0;
        uint8_t* pixels = nullptr;
        ASSERT_TRUE(OruSurface_GetRgbBuffer(surface.get(), &step, &pixels));
        EXPECT_EQ(step, c.pixelStep) << c.width;
        EXPECT_TRUE(Aligned(pixels)) << c.width;
        for (const ORU_SURFACE_PLANES* set : {&surface->prev, &surface->next})
        {
            EXPECT_EQ(set->steps[0], c.width) << c.width;
            EXPECT_EQ(set->steps[1], c.chromaStep) << c.width;
            EXPECT_EQ(set->steps[2], c.chromaStep) << c.width;
            EXPECT_EQ(set->sizes[0], c.lumaSize) << c.width;
            EXPECT_EQ(set->sizes[1], c.chromaSize) << c.width;
            EXPECT_EQ(set->sizes[2], c.chromaSize) << c.width;
            EXPECT_TRUE(Aligned(set->planes[0])) << c.width;
            EXPECT_EQ(set->planes[1], set->planes[0] + c.lumaSize) << c.width;
            EXPECT_EQ(set->planes[2], set->planes[1] + c.chromaSize) << c.width;
            // Every byte of the three planes is there and zeroed.
            for (uint32_t i = 0; i < c.lumaSize + 2 * c.chromaSize; i += 997)
                EXPECT_EQ(set->planes[0][i], 0);
            set->planes[2][c.chromaSize - 1] = 1;
        }
        memset(pixels, 0xFF, OruSurface_GetRgbSize(surface.get()));
    }
}

// Sizes that are zero or above the limit are refused with nothing allocated.
TEST(Surface, CreateRefusals)
{
    const uint32_t sizes[][2] = {{0, 10}, {10, 0}, {16385, 10}, {10, 0xFFFFFFFFu}};
    for (const auto& s : sizes)
    {
        Surface surface(OruSurface_New());
        OruSurface_SetSize(surface.get(), s[0], s[1]);
        EXPECT_EQ(OruSurface_Create(surface.get()), -1) << s[0] << "x" << s[1];
        EXPECT_EQ(surface->pixels, nullptr);
        EXPECT_EQ(surface->prev.planes[0], nullptr);
    }
    EXPECT_EQ(OruSurface_Create(nullptr), -1);
    EXPECT_FALSE(OruSurface_GetRgbBuffer(nullptr, nullptr, nullptr));
}

// Swapping exchanges the previous and next planes; Destroy clears the pointers; re-Create works.
TEST(Surface, UpdatePreviousFrameAndDestroy)
{
    Surface surface(OruSurface_New());
    OruSurface_SetSize(surface.get(), 64, 32);
    ASSERT_EQ(OruSurface_Create(surface.get()), 1);
    uint32_t prevSteps[3], nextSteps[3];
    uint8_t *prev[3], *next[3];
    ASSERT_TRUE(OruSurface_GetPrevBuffer(surface.get(), prevSteps, prev));
    ASSERT_TRUE(OruSurface_GetNextBuffer(surface.get(), nextSteps, next));
    EXPECT_NE(prev[0], next[0]);
    OruSurface_UpdatePreviousFrame(surface.get());
    uint8_t* after[3];
    EXPECT_TRUE(OruSurface_GetPrevBuffer(surface.get(), prevSteps, after));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(after[i], next[i]);
    EXPECT_EQ(prevSteps[1], 32u);

    OruSurface_SetSize(surface.get(), 128, 64);
    ASSERT_EQ(OruSurface_Create(surface.get()), 1); // the old blocks are released first
    EXPECT_EQ(OruSurface_GetWidth(surface.get()), 128u);
    EXPECT_EQ(OruSurface_GetHeight(surface.get()), 64u);
    EXPECT_EQ(OruSurface_Destroy(surface.get()), 1);
    EXPECT_EQ(surface->pixels, nullptr);
    EXPECT_EQ(surface->next.planes[2], nullptr);
}

// The callback slots are named in template order; unknown names are refused.
TEST(SurfaceManager, NewAndCallbacks)
{
    Manager manager(OruSurfaceManager_New(ORU_SURFACE_MANAGER_SIDE_VIEWER));
    ASSERT_NE(manager, nullptr);
    const char* names[] = {"OnListReq", "OnListRsp", "OnSelectReq", "OnSelectRsp", "Write"};
    for (size_t i = 0; i < 5; i++)
        EXPECT_STREQ(manager->callbacks[i].name, names[i]);
    EXPECT_EQ(manager->callbacks[5].name, nullptr);
    EXPECT_TRUE(OruSurfaceManager_IsSelectEnabled(manager.get()));
    EXPECT_FALSE(OruSurfaceManager_IsMultiEnabled(manager.get()));
    EXPECT_FALSE(OruSurfaceManager_RegisterCallback(manager.get(), "OnOther", nullptr, nullptr));
    EXPECT_FALSE(OruSurfaceManager_IsMultiEnabled(nullptr));
    EXPECT_EQ(OruSurfaceManager_GetSurfaceId(nullptr), 0);
    OruSurfaceManager_SetMultiEnabled(manager.get(), TRUE);
    OruSurfaceManager_SetSelectEnabled(manager.get(), FALSE);
    EXPECT_TRUE(OruSurfaceManager_IsMultiEnabled(manager.get()));
    EXPECT_FALSE(OruSurfaceManager_IsSelectEnabled(manager.get()));
}

// The surface id follows the last definition flagged as shown; none flagged keeps it.
TEST(SurfaceManager, SetSurfaceList)
{
    Manager manager(OruSurfaceManager_New(ORU_SURFACE_MANAGER_SIDE_VIEWER));
    const ORU_SURFACE_DEF flagged[] = {Def(0x08, 4, 0, 0, 10, 10), Def(0x09, 6, 10, 0, 20, 10)};
    ASSERT_EQ(OruSurfaceManager_SetSurfaceList(manager.get(), flagged, 2), 1);
    EXPECT_EQ(OruSurfaceManager_GetSurfaceId(manager.get()), 6);
    EXPECT_EQ(OruSurfaceManager_GetSurfaceCount(manager.get()), 2);
    const ORU_SURFACE_DEF plain[] = {Def(0x01, 1, 0, 0, 10, 10)};
    ASSERT_EQ(OruSurfaceManager_SetSurfaceList(manager.get(), plain, 1), 1);
    EXPECT_EQ(OruSurfaceManager_GetSurfaceId(manager.get()), 6);
    EXPECT_EQ(OruSurfaceManager_GetSurface(manager.get(), 0)->surface_id, 1);
    EXPECT_EQ(OruSurfaceManager_GetSurface(manager.get(), 1), nullptr);
    ORU_SURFACE_DEF out[4];
    EXPECT_EQ(OruSurfaceManager_GetSurfaces(manager.get(), out, 4), 1u);
    EXPECT_EQ(OruSurfaceManager_GetSurfaces(manager.get(), out, 0), 0u);
    // More than 16 definitions keep the first 16.
    std::vector<ORU_SURFACE_DEF> many(20, Def(0, 2, 0, 0, 1, 1));
    ASSERT_EQ(OruSurfaceManager_SetSurfaceList(manager.get(), many.data(), many.size()), 1);
    EXPECT_EQ(OruSurfaceManager_GetSurfaceCount(manager.get()), 16);
}

// Each received subtype fires its callback, whose result is returned; a list is stored first.
TEST(SurfaceManager, RecvMsgFiresCallbacks)
{
    const struct
    {
        const char* hex;
        const char* fired;
        int result;
    } cases[] = {
        {"01 00 0900 8007 3804 02 1000 0000 0300 0000 0000 0000 8007 3804"
         "1000 0800 0500 0000 8007 0000 000f 3804",
         "OnListReq:1", 5},
        {"02 00 0700 01000000", "OnListRsp:2", 5},
        {"05 00 0700 0000 0200", "OnSelectReq:5", 5},
        {"06 00 0700 0000 0200", "OnSelectRsp:6", 5},
        {"03 00 0100 2003 5802 00", nullptr, 1},
        {"04 00 0000 00000000", nullptr, 1},
        {"09 00 0000", nullptr, 1},
    };
    for (const auto& c : cases)
    {
        Recorder recorder;
        recorder.result = 5;
        Manager manager = ViewerWithRecorder(&recorder);
        OruStreamPtr in = ReadStream(Hex(c.hex));
        EXPECT_EQ(OruSurfaceManager_RecvMsg(manager.get(), in.get()), c.result) << c.hex;
        if (c.fired)
            EXPECT_EQ(recorder.fired, std::vector<std::string>{c.fired}) << c.hex;
        else
            EXPECT_TRUE(recorder.fired.empty()) << c.hex;
    }
    Recorder recorder;
    Manager manager = ViewerWithRecorder(&recorder);
    OruStreamPtr in = ReadStream(Hex(cases[0].hex));
    EXPECT_EQ(OruSurfaceManager_RecvMsg(manager.get(), in.get()), 1);
    EXPECT_EQ(manager->sequenceId.load(), 9);
    EXPECT_EQ(OruSurfaceManager_GetSurfaceCount(manager.get()), 2);
    EXPECT_EQ(OruSurfaceManager_GetSurfaceId(manager.get()), 5);
}

// A SURFACE body that cannot be read, or runs past its end, fires nothing and gives 1.
TEST(SurfaceManager, RecvMsgMalformedFiresNothing)
{
    const char* const bodies[] = {
        "",
        "01",
        "01 00 0900 8007 3804 02 1000 0000 0300",
        "01 00 0000 0000 0000 11",
        "02 00 0700 0100",
        "05 00 0700 00",
    };
    for (const char* hex : bodies)
    {
        Recorder recorder;
        Manager manager = ViewerWithRecorder(&recorder);
        OruStreamPtr in = ReadStream(Hex(hex));
        EXPECT_EQ(OruSurfaceManager_RecvMsg(manager.get(), in.get()), 1) << hex;
        EXPECT_TRUE(recorder.fired.empty()) << hex;
        EXPECT_EQ(OruSurfaceManager_GetSurfaceCount(manager.get()), 0) << hex;
    }
}

// The viewer's select request is one SURFACE frame through "Write"; the sharer sends nothing.
TEST(SurfaceManager, SelectSurface)
{
    Recorder recorder;
    Manager viewer = ViewerWithRecorder(&recorder);
    viewer->sequenceId = 0x0102;
    EXPECT_EQ(OruSurfaceManager_SelectSurface(viewer.get(), 3), 7);
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(ToHex(recorder.frames[0]), ToHex(Hex("0800 41 80 05 00 0201 0000 0300")));

    Recorder sharerRecorder;
    Manager sharer = ViewerWithRecorder(&sharerRecorder, ORU_SURFACE_MANAGER_SIDE_SHARER);
    EXPECT_EQ(OruSurfaceManager_SelectSurface(sharer.get(), 3), 1);
    EXPECT_TRUE(sharerRecorder.frames.empty());

    Manager silent(OruSurfaceManager_New(ORU_SURFACE_MANAGER_SIDE_VIEWER));
    EXPECT_EQ(OruSurfaceManager_SelectSurface(silent.get(), 3), -1);
}

// The default surface is the first flagged 0x10; an empty list has none.
TEST(SurfaceManager, DefaultSurfaceId)
{
    const ORU_SURFACE_DEF list[] = {Def(0x01, 3, 0, 0, 1, 1), Def(0x10, 7, 0, 0, 1, 1),
                                    Def(0x10, 9, 0, 0, 1, 1)};
    EXPECT_EQ(OruSurfaceManager_GetDefaultSurfaceId(list, 3), 7);
    EXPECT_EQ(OruSurfaceManager_GetDefaultSurfaceId(list, 1), -1);
    EXPECT_EQ(OruSurfaceManager_GetDefaultSurfaceId(list, 0), -1);
    EXPECT_EQ(OruSurfaceManager_GetDefaultSurfaceId(nullptr, 0), -1);
}

// Surface names carry a sign before each edge: "+" when non-negative, the minus of its own
// otherwise.
TEST(SurfaceManager, SurfaceName)
{
    const struct
    {
        int index;
        ORU_SURFACE_DEF def;
        const char* name;
    } cases[] = {
        {2, Def(0, 0, -1280, 0, 0, 1024), "[2] 1280x1024 -1280+0"},
        {0, Def(0, 0, 0, 0, 1920, 1080), "[0] 1920x1080 +0+0"},
        {1, Def(0, 0, 1920, -200, 3840, 880), "[1] 1920x1080 +1920-200"},
        {-1, Def(0, 0, -32768, -32768, 32767, 32767), "[-1] 65535x65535 -32768-32768"},
    };
    for (const auto& c : cases)
    {
        char buffer[ORU_SURFACE_NAME_SIZE];
        ASSERT_EQ(OruSurfaceManager_GetSurfaceName(nullptr, &c.def, c.index, buffer), 1);
        EXPECT_STREQ(buffer, c.name);
    }
    char buffer[ORU_SURFACE_NAME_SIZE];
    EXPECT_EQ(OruSurfaceManager_GetSurfaceName(nullptr, nullptr, 0, buffer), -1);
}
