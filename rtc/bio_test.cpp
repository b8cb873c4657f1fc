/*
 * Tests of the chained I/O objects: definitions and the installed standard
 * operations, chain freeing, the reactor's capacity, and the buffered
 * operations over a fake buffered layer stacked on a fake source layer that
 * hands out scripted chunks.
 */
#include "rtc/bio.h"

#include "utils/bip_buffer.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

/* Calls the fakes saw, in order, across all bios. */
std::vector<std::string> gCalls;

/* ---- A source layer: Read hands out the next scripted chunk, or 0. ---- */

struct Source
{
    std::deque<std::string> chunks;
    HANDLE ready; /* set while chunks are pending */
};

void SourceUpdate(Source* s)
{
    if (s->chunks.empty())
        oru_event_reset(s->ready);
    else
        oru_event_set(s->ready);
}

int SourceEvent(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    if (flags & ORU_BIO_EVENT_READ)
        OruBioReactor_AddEvent(reactor, static_cast<Source*>(bio->context)->ready);
    if (bio->next)
        OruBio_Event(bio->next, reactor, flags);
    return 0;
}

int SourceRead(OruBio* bio, void* buffer, size_t size, uint32_t)
{
    Source* s = static_cast<Source*>(bio->context);
    if (s->chunks.empty())
        return 0;
    std::string& front = s->chunks.front();
    const size_t n = std::min(size, front.size());
    memcpy(buffer, front.data(), n);
    front.erase(0, n);
    if (front.empty())
        s->chunks.pop_front();
    SourceUpdate(s);
    return static_cast<int>(n);
}

int SourceClose(OruBio* bio, uint32_t)
{
    gCalls.push_back(std::string("Close ") + bio->name);
    return 1;
}

int SourceUninit(OruBio* bio)
{
    gCalls.push_back(std::string("Uninit ") + bio->name);
    return 1;
}

int OwnBufferedOp(OruBio*, uint32_t) { return 42; }

OruBioDef SourceDef()
{
    OruBioDef def{};
    def.type = 0x100;
    strcpy(def.name, "Source");
    def.Uninit = SourceUninit;
    def.Event = SourceEvent;
    def.Read = SourceRead;
    def.Close = SourceClose;
    def.FillData = OwnBufferedOp;
    return def;
}
const OruBioDef kSourceDef = SourceDef();

/* ---- A buffered layer: answers the bip-buffer control code. ---- */

int BufferedCall(OruBio* bio, int code, void* pointer, intptr_t)
{
    if (code != ORU_BIO_CTRL_GET_BIP_BUFFER)
        return 0;
    *static_cast<OruBipBuffer**>(pointer) = static_cast<OruBipBuffer*>(bio->context);
    return 0;
}

int BufferedEvent(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    return bio->next ? OruBio_Event(bio->next, reactor, flags) : 0;
}

int OwnWait(OruBio*, uint32_t, uint32_t) { return 7; }

OruBioDef BufferedDef()
{
    OruBioDef def{};
    def.type = 0x200;
    strcpy(def.name, "Buffered");
    def.Uninit = SourceUninit;
    def.Event = BufferedEvent;
    def.Call = BufferedCall;
    def.Close = SourceClose;
    return def;
}
OruBioDef OwnWaitDef()
{
    OruBioDef def{};
    def.type = 0x300;
    strcpy(def.name, "OwnWait");
    def.Wait = OwnWait;
    return def;
}
const OruBioDef kBufferedDef = BufferedDef();
const OruBioDef kOwnWaitDef = OwnWaitDef();

/* ---- A layer whose Init answers with the layer's own value. ---- */

struct InitLayer
{
    int answer;
};

int LayerInit(OruBio* bio, uint32_t flags)
{
    const int answer = static_cast<InitLayer*>(bio->context)->answer;
    if (answer == 1)
        bio->flags |= flags;
    return answer;
}

int LayerUninit(OruBio* bio)
{
    gCalls.push_back(bio->context ? "Uninit with layer" : "Uninit without layer");
    return 1;
}

OruBioDef LayerDef()
{
    OruBioDef def{};
    def.type = 0x400;
    strcpy(def.name, "Layer");
    def.Init = LayerInit;
    def.Uninit = LayerUninit;
    return def;
}
const OruBioDef kLayerDef = LayerDef();

/* A buffered bio over a source bio. */
class BufferedChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gCalls.clear();
        source_.ready = oru_event_create(TRUE, FALSE);
        buffer_ = OruBipBuffer_New(64, FALSE);
        bottom_ = OruBio_New(&kSourceDef);
        top_ = OruBio_New(&kBufferedDef);
        ASSERT_TRUE(source_.ready && buffer_ && bottom_ && top_);
        OruBio_SetContext(bottom_, &source_);
        OruBio_SetContext(top_, buffer_);
        OruBio_SetNext(top_, bottom_);
    }
    void TearDown() override
    {
        OruBio_ChainFree(top_);
        OruBipBuffer_Free(buffer_);
        oru_event_close(source_.ready);
    }
    void Script(std::initializer_list<const char*> chunks)
    {
        for (const char* c : chunks)
            source_.chunks.emplace_back(c);
        SourceUpdate(&source_);
    }
    std::string Buffered()
    {
        const size_t n = OruBipBuffer_UsedSize(buffer_);
        const uint8_t* p = OruBio_ViewData(top_, n);
        return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }

    Source source_{};
    OruBipBuffer* buffer_ = nullptr;
    OruBio* bottom_ = nullptr;
    OruBio* top_ = nullptr;
};

} // namespace

/* A definition without Wait gets the default one, its own buffered slots are
 * replaced, and a definition's own Wait is kept. */
TEST(Bio, NewInstallsStandardOperations)
{
    OruBio* bio = OruBio_New(&kSourceDef);
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(bio->Wait, &OruStdBio_Wait);
    EXPECT_EQ(bio->FillData, &OruStdBio_FillData);
    EXPECT_EQ(bio->WaitMarker, &OruStdBio_WaitMarker);
    EXPECT_STREQ(OruBio_GetName(bio), "Source");
    EXPECT_EQ(OruBio_GetNext(bio), nullptr);
    EXPECT_EQ(OruBio_GetContext(bio), nullptr);
    OruBio_Free(bio);

    OruBio* own = OruBio_New(&kOwnWaitDef);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(OruBio_Wait(own, 0, ORU_BIO_EVENT_DEFAULT), 7);
    OruBio_Free(own);
}

/* NewOver binds the layer and initialises the bio with the flags; when Init
 * fails the bio goes without its Uninit seeing the layer, and without a
 * layer or a definition nothing is made. */
TEST(Bio, NewOverBindsAndInitialises)
{
    gCalls.clear();
    InitLayer good{1};
    InitLayer bad{-1};
    OruBio* bio = OruBio_NewOver(&kLayerDef, &good, ORU_BIO_FLAG_OWNER);
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(OruBio_GetContext(bio), &good);
    EXPECT_TRUE(OruBio_IsOwner(bio));
    OruBio_Free(bio);
    EXPECT_EQ(OruBio_NewOver(&kLayerDef, &bad, ORU_BIO_FLAG_OWNER), nullptr);
    EXPECT_EQ(OruBio_NewOver(&kLayerDef, nullptr, 0), nullptr);
    EXPECT_EQ(OruBio_NewOver(nullptr, &good, 0), nullptr);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"Uninit with layer", "Uninit without layer"}));
}

/* Accessors tolerate NULL, and FindByType walks down the chain. */
TEST_F(BufferedChain, AccessorsAndFindByType)
{
    EXPECT_FALSE(OruBio_IsOwner(nullptr));
    EXPECT_FALSE(OruBio_IsOwner(top_));
    EXPECT_EQ(OruBio_GetType(top_), 0x200u);
    EXPECT_EQ(OruBio_FindByType(top_, 0x100), bottom_);
    EXPECT_EQ(OruBio_FindByType(bottom_, 0x200), nullptr);
    EXPECT_EQ(OruBio_GetBipBuffer(top_), buffer_);
    EXPECT_EQ(OruBio_GetBipBuffer(bottom_), nullptr);
}

/* Dispatching an empty slot fails instead of calling through NULL. */
TEST(Bio, EmptySlotFails)
{
    OruBio* bio = OruBio_New(&kOwnWaitDef);
    ASSERT_NE(bio, nullptr);
    char byte = 0;
    EXPECT_EQ(OruBio_Peek(bio, &byte, 1, 0), -1);
    EXPECT_EQ(OruBio_Write(bio, &byte, 1, 0), -1);
    EXPECT_EQ(OruBio_Read(nullptr, &byte, 1, 0), -1);
    OruBio_Free(bio);
}

/* ChainFree closes and uninitialises every bio from the top down. */
TEST_F(BufferedChain, ChainFreeClosesThenUninitsTopDown)
{
    OruBio_ChainFree(top_);
    top_ = nullptr;
    EXPECT_EQ(gCalls, (std::vector<std::string>{"Close Buffered", "Uninit Buffered", "Close Source",
                                                "Uninit Source"}));
}

/* A reactor takes 64 handles; the 65th is refused and the set is unchanged. */
TEST(BioReactor, HoldsAtMost64Handles)
{
    HANDLE event = oru_event_create(TRUE, FALSE);
    ASSERT_NE(event, nullptr);
    OruBioReactor reactor;
    OruBioReactor_Init(&reactor);
    for (int i = 0; i < ORU_BIO_REACTOR_MAX; i++)
        ASSERT_EQ(OruBioReactor_AddEvent(&reactor, event), 1);
    EXPECT_EQ(OruBioReactor_AddEvent(&reactor, event), 0);
    EXPECT_EQ(reactor.count, 64u);
    EXPECT_EQ(OruBioReactor_Wait(&reactor, 0), ORU_BIO_WAIT_TIMEOUT);
    oru_event_set(event);
    EXPECT_EQ(OruBioReactor_Wait(&reactor, 0), 0);
    OruBioReactor_Uninit(&reactor);
    EXPECT_EQ(OruBioReactor_Wait(&reactor, 0), -1);
    oru_event_close(event);
}

/* The default Wait gathers the chain's handles: time-out, then the index. */
TEST_F(BufferedChain, DefaultWaitGathersChainHandles)
{
    EXPECT_EQ(OruBio_Wait(top_, 0, ORU_BIO_EVENT_DEFAULT), ORU_BIO_WAIT_TIMEOUT);
    Script({"x"});
    EXPECT_EQ(OruBio_Wait(top_, 0, ORU_BIO_EVENT_DEFAULT), 0);
}

/* FillData reads once and commits; View, Seek and FindMarker see the bytes;
 * a marker at offset 0 reads as no match. */
TEST_F(BufferedChain, FillViewSeekAndFindMarker)
{
    Script({"ab\r\n\r\nrest"});
    EXPECT_EQ(OruBio_FillData(top_, 0), 10);
    EXPECT_EQ(Buffered(), "ab\r\n\r\nrest");
    EXPECT_EQ(OruBio_FindMarker(top_, "\r\n\r\n", 4), 2);
    EXPECT_EQ(OruBio_FindMarker(top_, "ab", 2), 0);
    EXPECT_EQ(OruBio_FindMarker(top_, "zz", 2), 0);
    EXPECT_EQ(OruBio_FindMarker(top_, "", 0), 0);
    EXPECT_EQ(OruBio_SeekData(top_, 6), 1);
    EXPECT_EQ(Buffered(), "rest");
    EXPECT_EQ(OruBio_FillData(top_, 0), 0);
}

/* WaitData gathers pieces until enough bytes are buffered, and times out
 * when they never come. */
TEST_F(BufferedChain, WaitDataGathersPieces)
{
    Script({"ab", "cd", "ef"});
    EXPECT_EQ(OruBio_WaitData(top_, 5, 1000), 1);
    EXPECT_GE(OruBipBuffer_UsedSize(buffer_), 5u);
    EXPECT_EQ(OruBio_WaitData(top_, 100, 20), 0);
}

/* WaitData for more than the buffer holds grows it; a size that cannot be
 * reserved fails with the logged error. */
TEST_F(BufferedChain, WaitDataGrowsOrFails)
{
    const size_t before = OruBipBuffer_BufferSize(buffer_);
    std::string big(before * 3, 'x');
    source_.chunks.push_back(big);
    SourceUpdate(&source_);
    EXPECT_EQ(OruBio_WaitData(top_, big.size(), 1000), 1);
    EXPECT_GT(OruBipBuffer_BufferSize(buffer_), before);

    OruLogCapture capture;
    EXPECT_EQ(OruBio_WaitData(top_, SIZE_MAX, 0), -1);
    bool logged = false;
    for (const std::string& text : capture.Texts())
        logged |= text == "failed to reserve bip buffer write area";
    EXPECT_TRUE(logged);
}

/* WaitMarker finds a marker split across pieces and times out without it. */
TEST_F(BufferedChain, WaitMarkerAcrossPieces)
{
    Script({"HTTP/1.1 200 OK\r", "\n\r", "\nbody"});
    EXPECT_EQ(OruBio_WaitMarker(top_, "\r\n\r\n", 4, 1000, 0), 1);
    EXPECT_EQ(OruBio_FindMarker(top_, "\r\n\r\n", 4), 15);
    EXPECT_EQ(OruBio_WaitMarker(top_, "none", 4, 20, 0), 0);
}

/* With a limit, a head that does not end within it is refused once the
 * limit is buffered, whether its end is still to come or comes past it. */
TEST_F(BufferedChain, WaitMarkerStopsAtItsLimit)
{
    Script({"aaaaaaaaaa", "bbbbbbbbbb", "\r\n\r\n"});
    EXPECT_EQ(OruBio_WaitMarker(top_, "\r\n\r\n", 4, 1000, 16), ORU_BIO_MARKER_TOO_FAR);
    EXPECT_LT(OruBipBuffer_UsedSize(buffer_), 24u);
    EXPECT_EQ(OruBio_WaitMarker(top_, "\r\n\r\n", 4, 1000, 23), ORU_BIO_MARKER_TOO_FAR);
    EXPECT_EQ(OruBio_WaitMarker(top_, "\r\n\r\n", 4, 1000, 24), 1);
}

/* Buffered operations fail on a bio without a receive buffer. */
TEST_F(BufferedChain, BufferedOperationsNeedABuffer)
{
    OruBio* plain = OruBio_New(&kSourceDef);
    ASSERT_NE(plain, nullptr);
    OruBio_SetContext(plain, &source_);
    OruBio_SetNext(plain, bottom_);
    EXPECT_EQ(OruBio_FillData(plain, 0), -1);
    EXPECT_EQ(OruBio_WaitData(plain, 1, 0), -1);
    EXPECT_EQ(OruBio_ViewData(plain, 1), nullptr);
    EXPECT_EQ(OruBio_SeekData(plain, 1), 0);
    EXPECT_EQ(OruBio_FindMarker(plain, "x", 1), 0);
    EXPECT_EQ(OruBio_WaitMarker(plain, "x", 1, 0, 0), -1);
    OruBio_SetNext(plain, nullptr);
    EXPECT_EQ(OruBio_FindMarker(plain, "x", 1), -1);
    OruBio_Free(plain);
}
