/*
 * Tests of the capability sets: known CAPABILITIES bodies read and written,
 * unknown and repeated sets, codec definitions of other sizes, malformed
 * sets, the sharer's own access rights, the lists and their copies, and
 * the sets each side builds and the order it sends them in.
 */
#include "core/capabilities.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"
#include "core/settings_accessors.h"
#include "core/settings_test_support.h"

using namespace quor::proto_test;

namespace
{

struct CapabilitiesDeleter
{
    void operator()(OruCapabilities* capabilities) const { OruCapabilities_Free(capabilities); }
};
using Capabilities = std::unique_ptr<OruCapabilities, CapabilitiesDeleter>;

std::string HexOf(const std::string& bytes) { return ToHex(Bytes(bytes.begin(), bytes.end())); }

/* One set on the wire: the size (the real one plus sizeDelta), the name and
 * the body. */
std::string Set(const std::string& name, const std::string& bodyHex, int sizeDelta = 0)
{
    const size_t body = Hex(bodyHex).size();
    const int size = static_cast<int>(2 + 1 + name.size() + 1 + body) + sizeDelta;
    char head[8];
    snprintf(head, sizeof(head), "%02x%02x", size & 0xFF, (size >> 8) & 0xFF);
    char length[4];
    snprintf(length, sizeof(length), "%02x", static_cast<unsigned>(name.size()));
    return std::string(head) + length + HexOf(name) + "00" + bodyHex;
}

std::string Body(std::initializer_list<std::string> sets)
{
    char count[4];
    snprintf(count, sizeof(count), "%02x", static_cast<unsigned>(sets.size()));
    std::string body = std::string("00000000") + count;
    for (const std::string& s : sets)
        body += s;
    return body;
}

int Recv(OruCapabilities* capabilities, const std::string& hex)
{
    OruStreamPtr in = ReadStream(Hex(hex));
    return OruCapabilities_Recv(capabilities, in.get());
}

std::vector<std::string> Names(const ORU_CAPSET_LIST* list)
{
    std::vector<std::string> names;
    for (uint8_t i = 0; i < list->count; i++)
        names.emplace_back(list->sets[i]->name.text);
    return names;
}

Bytes WriteList(ORU_CAPSET_LIST* list)
{
    _ORU_CAPABILITIES_MSG msg{};
    msg.list = list;
    OruStreamPtr out = WriteStream(1);
    EXPECT_EQ(OruProto_WriteCapabilitiesMsg(out.get(), &msg), 1);
    return Written(out.get());
}

const std::string kSurfaceList = "01 00 0000 8007 3804 01 1000 0900 0000 0000 0000 0000 8007 3804";
const std::string kSystemRecord = "0100 0000 03 03 0c00 0000 0000 00 00 02 4f53 00";
const std::string kNetwork = "01 00 01 00 0c00 0200 0000 0000 c0a80001";

/* A sharer's whole CAPABILITIES body, set by set. */
std::string SharerBody()
{
    return Body({
        Set("OruTransport", "00000000"),
        Set("OruSurface", "03000000" + kSurfaceList),
        Set("OruUpdate", "00000000 00 00 0000 00000000 02 0800 0200 01000000 0800 0300 00000000"),
        Set("OruInput", "00000000 00000000 02 1000 0000 1100 0100"),
        Set("OruMouse", "01000000 01 00 0000"),
        Set("OruAccess", "00000000 00000000 02 0100 0100 0200 0200"),
        Set("OruNetwork", "01000000" + kNetwork),
        Set("OruSystem", "01000000" + kSystemRecord),
    });
}

/* Records the calls the viewer's build makes on its codec. */
struct FakeCodec
{
    std::vector<uint16_t> supported;
    std::vector<std::pair<uint16_t, uint32_t>> defs;
    uint16_t codecId = 0;
    uint32_t quality = 0;
};

FakeCodec* AsFake(const OruCodec* codec)
{
    return reinterpret_cast<FakeCodec*>(const_cast<OruCodec*>(codec));
}

OruCodecOps FakeOps(FakeCodec* fake)
{
    OruCodecOps ops{};
    ops.codec = reinterpret_cast<OruCodec*>(fake);
    ops.IsSupported = [](const OruCodec* codec, uint16_t id)
    {
        for (uint16_t s : AsFake(codec)->supported)
        {
            if (s == id)
                return 1;
        }
        return 0;
    };
    ops.SetCodecDef = [](OruCodec* codec, const ORU_CODEC_DEF* def)
    {
        AsFake(codec)->defs.emplace_back(def->codecId, def->flags);
        return 1;
    };
    ops.SetCodecId = [](OruCodec* codec, uint16_t id)
    {
        AsFake(codec)->codecId = id;
        return 1;
    };
    ops.SetQualityMode = [](OruCodec* codec, uint32_t mode) { AsFake(codec)->quality = mode; };
    return ops;
}

/* The screen back end the sharer's build asks. */
struct FakeBackEnd
{
    std::vector<ORU_SURFACE_DEF> surfaces;
    uint16_t captureId = 0;
    int dimensionsResult = 1;
    uint32_t height = 0, width = 0;
    bool jpeg = true;
    int systemResult = 1;
    bool hasSystem = true;
};

OruCapabilitiesSharerSource SharerSource(FakeBackEnd* backEnd, const OruSettings* settings,
                                         const OruCodecOps* codec)
{
    OruCapabilitiesSharerSource source{};
    source.settings = settings;
    source.codec = codec;
    source.context = backEnd;
    source.EnumSurfaces = [](void* context, ORU_SURFACE_DEF* out, uint32_t capacity)
    {
        auto* b = static_cast<FakeBackEnd*>(context);
        uint32_t n = 0;
        for (; n < b->surfaces.size() && n < capacity; n++)
            out[n] = b->surfaces[n];
        return static_cast<int>(n);
    };
    source.GetCaptureSurfaceId = [](void* context)
    { return static_cast<FakeBackEnd*>(context)->captureId; };
    source.SetSurfaceDimensions = [](void* context, uint32_t height, uint32_t width)
    {
        auto* b = static_cast<FakeBackEnd*>(context);
        b->height = height;
        b->width = width;
        return b->dimensionsResult;
    };
    source.IsCodecSupported = [](void* context, uint16_t id)
    { return static_cast<FakeBackEnd*>(context)->jpeg && id == 2 ? TRUE : FALSE; };
    if (backEnd->hasSystem)
        source.GetSystemInfo = [](void* context, ORU_SYSTEM_INFO* info)
        {
            EXPECT_EQ(+info->hdr.typ, 1);
            info->platform = 3;
            return static_cast<FakeBackEnd*>(context)->systemResult;
        };
    return source;
}

ORU_SURFACE_DEF Surface(uint16_t id, uint16_t flags, int16_t left, int16_t right, int16_t bottom)
{
    ORU_SURFACE_DEF d{};
    d.size = 32;
    d.surface_id = id;
    d.flags = flags;
    d.rect = ORU_EDGE_RECT{left, 0, right, bottom};
    return d;
}

} // namespace

// A body with no sets is the 5 bytes 00000000 00, both ways.
TEST(Capabilities, EmptyBody)
{
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(Recv(viewer.get(), "00000000 00"), 1);
    EXPECT_EQ(viewer->remoteList.count, 0);
    EXPECT_EQ(ToHex(WriteList(&viewer->localList)), "0000000000");
    _ORU_CAPABILITIES_MSG noList{};
    OruStreamPtr out = WriteStream(1);
    EXPECT_EQ(OruProto_WriteCapabilitiesMsg(out.get(), &noList), -1);
}

// The viewer reads every set of a sharer's body into its records, in arrival order.
TEST(Capabilities, ViewerReadsSharerBody)
{
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    ASSERT_EQ(Recv(viewer.get(), SharerBody()), 1);
    EXPECT_EQ(Names(&viewer->remoteList),
              (std::vector<std::string>{"OruTransport", "OruSurface", "OruUpdate", "OruInput",
                                        "OruMouse", "OruAccess", "OruNetwork", "OruSystem"}));
    const ORU_CAPSETS& r = viewer->remote;
    EXPECT_EQ(r.surface.head.flags, 3u);
    EXPECT_EQ(+r.surface.surface.list.surfaceCount, 1);
    EXPECT_EQ(+r.surface.surface.list.surfaces[0].flags, 9);
    EXPECT_EQ(+r.surface.surface.list.desktopWidth, 1920);
    ASSERT_EQ(r.update.codecCount, 2);
    EXPECT_EQ(r.update.codecs[0].codecId, 2);
    EXPECT_EQ(r.update.codecs[0].flags, 1u);
    EXPECT_EQ(r.update.codecs[1].codecId, 3);
    EXPECT_EQ(r.mouse.value1, 1);
    EXPECT_EQ(+r.network.network.firstCount, 1);
    EXPECT_EQ(r.network.network.first[0].ipv4[0], 192);
    EXPECT_STREQ(r.system.info.displayVersion.text, "OS");
    EXPECT_EQ(r.update.head.size, Hex(Set("OruUpdate", "00000000 00 00 0000 00000000 02 0800 0200 "
                                                       "01000000 0800 0300 00000000"))
                                      .size());
    // The sharer's lists are the remote ones on the viewer.
    ASSERT_NE(OruCapabilities_GetAccessControlDef(viewer.get(), 2), nullptr);
    EXPECT_EQ(+OruCapabilities_GetAccessControlDef(viewer.get(), 2)->flags, 2);
    EXPECT_EQ(OruCapabilities_GetAccessControlDef(viewer.get(), 3), nullptr);
    ASSERT_NE(OruCapabilities_GetInputActionDef(viewer.get(), 17), nullptr);
    EXPECT_EQ(+OruCapabilities_GetInputActionDef(viewer.get(), 17)->flags, 1);
    EXPECT_NE(OruCapabilities_GetRemoteCapset(viewer.get(), "OruSystem"), nullptr);
    EXPECT_EQ(OruCapabilities_GetLocalCapset(viewer.get(), "OruSystem"), nullptr);
}

// The sets read are written back byte for byte.
TEST(Capabilities, RoundTrip)
{
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    ASSERT_EQ(Recv(viewer.get(), SharerBody()), 1);
    EXPECT_EQ(ToHex(WriteList(&viewer->remoteList)), ToHex(Hex(SharerBody())));
}

// A set of an unknown name is skipped whole and not listed.
TEST(Capabilities, UnknownNameSkipped)
{
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    const std::string unknown = Set("OruFuture", "0102030405060708090a0b0c0d0e0f1011");
    ASSERT_EQ(Hex(unknown).size(), 30u);
    ASSERT_EQ(Recv(viewer.get(), Body({unknown, Set("OruMouse", "01000000 01 00 0000")})), 1);
    EXPECT_EQ(Names(&viewer->remoteList), std::vector<std::string>{"OruMouse"});
}

// A second set of a name replaces the first's values and is listed once.
TEST(Capabilities, DuplicateReplaced)
{
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    const std::string first =
        Set("OruUpdate", "00000000 03 00 0300 01000000 01 0800 0300 00000000");
    const std::string second = Set("OruUpdate", "00000000 01 00 0200 00000000 00");
    ASSERT_EQ(Recv(viewer.get(), Body({first, Set("OruTransport", "00000000"), second})), 1);
    EXPECT_EQ(Names(&viewer->remoteList), (std::vector<std::string>{"OruUpdate", "OruTransport"}));
    const ORU_CAPSET_UPDATE& update = viewer->remote.update;
    EXPECT_EQ(update.qualityMode, 1);
    EXPECT_EQ(update.codecId, 2);
    EXPECT_EQ(update.performanceFlags, 0u);
    EXPECT_EQ(update.codecCount, 0);
    EXPECT_EQ(update.codecs[0].codecId, 0); // the first set's definitions are gone
}

// Sizes beyond a set's known bytes are skipped: a larger mouse set and a 12-byte codec definition.
TEST(Capabilities, LargerSizesSkipped)
{
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    const std::string mouse = Set("OruMouse", "01000000 01 00 0000 aabbccdd");
    const std::string update =
        Set("OruUpdate", "00000000 02 00 0200 00000000 02 0c00 0200 01000000 eeeeeeee"
                         "0800 0300 00000000");
    ASSERT_EQ(Recv(viewer.get(), Body({mouse, update, Set("OruTransport", "05000000")})), 1);
    EXPECT_EQ(viewer->remote.mouse.head.size, 24);
    EXPECT_EQ(viewer->remote.mouse.value1, 1);
    ASSERT_EQ(viewer->remote.update.codecCount, 2);
    EXPECT_EQ(viewer->remote.update.codecs[0].reserved, 12);
    EXPECT_EQ(viewer->remote.update.codecs[0].flags, 1u);
    EXPECT_EQ(viewer->remote.update.codecs[1].codecId, 3);
    EXPECT_EQ(viewer->remote.transport.head.flags, 5u);
    // Definitions go out with the 8 bytes written, whatever size they arrived with.
    const Bytes written = WriteList(&viewer->remoteList);
    EXPECT_NE(ToHex(written).find("0800020001000000"), std::string::npos);
}

// Malformed sets fail the whole message.
TEST(Capabilities, MalformedInput)
{
    const struct
    {
        const char* what;
        std::string hex;
    } cases[] = {
        {"no count", "00000000"},
        {"fewer sets than counted", "00000000 02" + Set("OruTransport", "00000000")},
        {"empty name", Body({Set("", "00000000")})},
        {"name length of 64", "00000000 01 4800 40" + std::string(128, '4') + "00 00000000"},
        {"size pointing back into the name", Body({Set("OruTransport", "00000000", -8)})},
        {"size below the body read", Body({Set("OruMouse", "01000000 01 00 0000", -1)})},
        {"size past the body", Body({Set("OruTransport", "00000000", 1)})},
        {"size past the body, unknown name", Body({Set("OruOther", "00", 200)})},
        {"truncated transport", Body({Set("OruTransport", "000000")})},
        {"truncated mouse", Body({Set("OruMouse", "01000000 01 00 00")})},
        {"codec definition of 6 bytes",
         Body({Set("OruUpdate", "00000000 00 00 0000 00000000 01 0600 0200 0100")})},
        {"codec definitions cut short",
         Body({Set("OruUpdate", "00000000 00 00 0000 00000000 02 0800 0200 01000000")})},
        {"update without its codec count",
         Body({Set("OruUpdate", "00000000 00 00 0000 00000000")})},
        {"input definitions cut short", Body({Set("OruInput", "00000000 00000000 02 1000 0000")})},
        {"access without its count", Body({Set("OruAccess", "00000000 00000000")})},
        {"surface list of another subtype",
         Body({Set("OruSurface", "01000000 02 00 0000 00000000")})},
        {"network of another subtype", Body({Set("OruNetwork", "01000000 02 00")})},
        {"system record of typ 2", Body({Set("OruSystem", "01000000 0200 0000")})},
        {"surface flag without its list", Body({Set("OruSurface", "01000000")})},
    };
    for (const auto& c : cases)
    {
        Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
        EXPECT_EQ(Recv(viewer.get(), c.hex), -1) << c.what;
    }
}

// The sharer takes access rights only from its own settings: a viewer's "OruAccess" changes
// nothing.
TEST(Capabilities, SharerIgnoresViewerAccessSet)
{
    quor::test::Settings settings(OruSettings_New(0, nullptr));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(OruSettings_SetAccessControlExec(settings.get(), 4), 0);
    Capabilities sharer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_SHARER));
    FakeBackEnd backEnd;
    backEnd.surfaces = {Surface(0, 1, 0, 1920, 1080)};
    const OruCapabilitiesSharerSource source = SharerSource(&backEnd, settings.get(), nullptr);
    ASSERT_EQ(OruCapabilities_BuildSharerSets(sharer.get(), &source), 1);

    const std::string grabAll = Set("OruAccess", "00000000 00000000 06 0100 0100 0200 0100"
                                                 "0300 0100 0400 0100 0500 0100 0600 0100");
    ASSERT_EQ(Recv(sharer.get(), Body({Set("OruTransport", "00000000"), grabAll})), 1);
    EXPECT_EQ(Names(&sharer->remoteList), std::vector<std::string>{"OruTransport"});
    EXPECT_EQ(sharer->remote.access.list.count, 0);
    const ORU_ACCESS_CONTROL_LIST* list = OruCapabilities_GetAccessControlList(sharer.get());
    EXPECT_EQ(list, &sharer->local.access.list);
    ASSERT_NE(OruCapabilities_GetAccessControlDef(sharer.get(), 5), nullptr);
    EXPECT_EQ(+OruCapabilities_GetAccessControlDef(sharer.get(), 5)->flags, 4);
    EXPECT_EQ(+OruCapabilities_GetAccessControlDef(sharer.get(), 1)->flags, 1);
    // A malformed one is still refused: the set's framing is checked before it is skipped.
    EXPECT_EQ(Recv(sharer.get(), Body({Set("OruAccess", "00", 300)})), -1);
}

// List find and add: names written into the head, the 255th set the last one taken.
TEST(Capabilities, ListFindAndAdd)
{
    ORU_CAPSET_LIST list{};
    std::vector<ORU_CAPSET> sets(256);
    EXPECT_EQ(OruCapsetList_Add(&list, &sets[0], "OruMouse"), 0);
    EXPECT_EQ(OruCapsetList_Add(&list, &sets[1], "OruUpdate"), 1);
    EXPECT_STREQ(sets[1].name.text, "OruUpdate");
    EXPECT_EQ(sets[1].name.length, 9);
    EXPECT_EQ(OruCapsetList_Find(&list, "OruUpdate"), &sets[1]);
    EXPECT_EQ(OruCapsetList_Find(&list, "OruUpdat"), nullptr);
    EXPECT_EQ(OruCapsetList_Find(nullptr, "OruUpdate"), nullptr);
    sets[2].name = sets[0].name;
    EXPECT_EQ(OruCapsetList_Add(&list, &sets[2], nullptr), 2); // name kept as it is
    for (int i = 3; i < 255; i++)
        EXPECT_EQ(OruCapsetList_Add(&list, &sets[i], "X"), i);
    EXPECT_EQ(OruCapsetList_Add(&list, &sets[255], "X"), -1);
    EXPECT_EQ(list.count, 255);
}

// A list copy holds every set in one block; unknown sets are copied up to their name.
TEST(Capabilities, ListCopy)
{
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    ASSERT_EQ(Recv(viewer.get(), SharerBody()), 1);
    ORU_CAPSET unknown{};
    unknown.flags = 77;
    OruCapsetList_Add(&viewer->remoteList, &unknown, "OruLater");
    ORU_CAPSET_LIST copy;
    ASSERT_EQ(OruCapsetList_Copy(&copy, &viewer->remoteList), 1);
    ASSERT_EQ(copy.count, 9);
    EXPECT_NE(copy.sets[2], viewer->remoteList.sets[2]);
    const auto* update = reinterpret_cast<const ORU_CAPSET_UPDATE*>(copy.sets[2]);
    EXPECT_EQ(update->codecs[1].codecId, 3);
    EXPECT_STREQ(copy.sets[8]->name.text, "OruLater");
    EXPECT_EQ(copy.sets[8]->flags, 0u);
    EXPECT_EQ(ToHex(WriteList(&copy)), ToHex(WriteList(&viewer->remoteList)));
    OruCapsetList_FreeCopy(&copy);
    EXPECT_EQ(copy.count, 0);

    ORU_CAPSET_LIST empty{};
    ASSERT_EQ(OruCapsetList_Copy(&copy, &empty), 1);
    OruCapsetList_FreeCopy(&copy);
    EXPECT_EQ(OruCapset_GetRecordSize("OruUpdate"), sizeof(ORU_CAPSET_UPDATE));
    EXPECT_EQ(OruCapset_GetRecordSize("Other"), offsetof(ORU_CAPSET, flags));
}

// The first definition of a codec id is found; others give NULL.
TEST(Capabilities, FindCodecDef)
{
    ORU_CODEC_DEF defs[] = {{8, 2, 1}, {8, 3, 0}, {8, 2, 5}};
    EXPECT_EQ(OruProto_FindCodecDef(defs, 3, 2), &defs[0]);
    EXPECT_EQ(OruProto_FindCodecDef(defs, 3, 3), &defs[1]);
    EXPECT_EQ(OruProto_FindCodecDef(defs, 1, 3), nullptr);
    EXPECT_EQ(OruProto_FindCodecDef(nullptr, 3, 2), nullptr);
}

// The viewer sends transport, update and mouse; its codec gets each definition, id and quality.
TEST(Capabilities, ViewerSets)
{
    quor::test::Settings settings(OruSettings_New(0, nullptr));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(OruSettings_SetQualityMode(settings.get(), 3), 0);
    EXPECT_EQ(OruSettings_SetDisableWallpaper(settings.get(), TRUE), 0);
    EXPECT_EQ(OruSettings_SetDisableMenuAnimations(settings.get(), TRUE), 0);
    FakeCodec fake;
    fake.supported = {2, 3};
    const OruCodecOps ops = FakeOps(&fake);
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    ASSERT_EQ(OruCapabilities_BuildViewerSets(viewer.get(), settings.get(), &ops), 1);
    EXPECT_EQ(ToHex(WriteList(&viewer->localList)),
              ToHex(Hex(Body({
                  Set("OruTransport", "00000000"),
                  Set("OruUpdate", "00000000 03 00 0300 05000000 02 0800 0200 01000000 0800 0300 "
                                   "00000000"),
                  Set("OruMouse", "01000000 01 00 0000"),
              }))));
    EXPECT_EQ(fake.defs, (std::vector<std::pair<uint16_t, uint32_t>>{{2, 1}, {3, 0}}));
    EXPECT_EQ(fake.codecId, 3);
    EXPECT_EQ(fake.quality, 3u);
}

// The preferred codec is asked for only when the sharer lists it.
TEST(Capabilities, ViewerPreferredCodec)
{
    const struct
    {
        const char* what;
        int32_t preferred;
        std::string sharerCodecs;
        uint16_t expected;
    } cases[] = {
        {"sharer lists only GFWX", 2, "01 0800 0300 00000000", 3},
        {"sharer lists JPEG", 2, "02 0800 0300 00000000 0800 0200 01000000", 2},
        {"no preference", 0, "01 0800 0200 01000000", 3},
        {"no sharer set", 2, "", 3},
    };
    for (const auto& c : cases)
    {
        quor::test::Settings settings(OruSettings_New(0, nullptr));
        EXPECT_EQ(OruSettings_SetPreferredCodecId(settings.get(), c.preferred), 0);
        Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
        if (!c.sharerCodecs.empty())
        {
            ASSERT_EQ(Recv(viewer.get(), Body({Set("OruUpdate", "00000000 00 00 0000 00000000" +
                                                                    c.sharerCodecs)})),
                      1)
                << c.what;
        }
        ASSERT_EQ(OruCapabilities_BuildViewerSets(viewer.get(), settings.get(), nullptr), 1);
        EXPECT_EQ(viewer->local.update.codecId, c.expected) << c.what;
        EXPECT_EQ(viewer->local.update.codecCount, 0) << c.what; // no codec: no definitions
    }
}

// With CODEC_JPEG_STANDARD true a JPEG definition asks for YCbCr (flags 0).
TEST(Capabilities, JpegStandardEnvironment)
{
    quor::test::Settings settings(OruSettings_New(0, nullptr));
    FakeCodec fake;
    fake.supported = {2};
    const OruCodecOps ops = FakeOps(&fake);
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    setenv(ORU_CODEC_JPEG_STANDARD_ENV, "true", 1);
    ASSERT_EQ(OruCapabilities_BuildViewerSets(viewer.get(), settings.get(), &ops), 1);
    unsetenv(ORU_CODEC_JPEG_STANDARD_ENV);
    ASSERT_EQ(viewer->local.update.codecCount, 1);
    EXPECT_EQ(viewer->local.update.codecs[0].flags, 0u);
}

// The sharer sends its seven sets in order, with the shown surface flagged and the back end told
// its size.
TEST(Capabilities, SharerSets)
{
    quor::test::Settings settings(OruSettings_New(0, nullptr));
    EXPECT_EQ(OruSettings_SetAccessControlViewing(settings.get(), 1), 0);
    EXPECT_EQ(OruSettings_SetAccessControlInteract(settings.get(), 2), 0);
    EXPECT_EQ(OruSettings_SetAccessControlChat(settings.get(), 4), 0);
    FakeCodec fake;
    fake.supported = {3};
    const OruCodecOps ops = FakeOps(&fake);
    FakeBackEnd backEnd;
    backEnd.surfaces = {Surface(0, 0x01, 0, 1920, 1080), Surface(1, 0x10, 1920, 3200, 1024)};
    OruSurfaceManager* manager = OruSurfaceManager_New(ORU_SURFACE_MANAGER_SIDE_SHARER);
    OruSurfaceManager_SetMultiEnabled(manager, TRUE);
    OruCapabilitiesSharerSource source = SharerSource(&backEnd, settings.get(), &ops);
    source.surfaceManager = manager;
    Capabilities sharer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_SHARER));
    ASSERT_EQ(OruCapabilities_BuildSharerSets(sharer.get(), &source), 1);
    OruSurfaceManager_Free(manager);

    EXPECT_EQ(Names(&sharer->localList),
              (std::vector<std::string>{"OruTransport", "OruSurface", "OruUpdate", "OruInput",
                                        "OruMouse", "OruAccess", "OruSystem"}));
    const ORU_CAPSETS& l = sharer->local;
    EXPECT_EQ(l.surface.head.flags, 1u | 2u | 4u);
    EXPECT_EQ(+l.surface.surface.list.surfaces[1].flags, 0x18);
    EXPECT_EQ(+l.surface.surface.list.surfaces[0].flags, 0x01);
    EXPECT_EQ(+l.surface.surface.list.desktopWidth, 1280);
    EXPECT_EQ(+l.surface.surface.list.desktopHeight, 1024);
    EXPECT_EQ(backEnd.width, 1280u);
    EXPECT_EQ(backEnd.height, 1024u);
    ASSERT_EQ(l.update.codecCount, 2);
    EXPECT_EQ(l.update.codecs[0].codecId, 2);
    EXPECT_EQ(l.update.codecs[1].codecId, 3);
    EXPECT_EQ(l.update.codecId, 0);
    ASSERT_EQ(l.input.list.count, 7);
    EXPECT_EQ(+l.input.list.actions[3].actionId, 20);
    EXPECT_EQ(l.mouse.head.flags, 1u);
    ASSERT_EQ(l.access.list.count, 6);
    EXPECT_EQ(+l.access.list.defs[1].flags, 2);
    EXPECT_EQ(+l.access.list.defs[5].featureId, 6);
    EXPECT_EQ(+l.access.list.defs[5].flags, 4);
    EXPECT_EQ(l.system.head.flags, 1u);
    EXPECT_EQ(l.system.info.platform, 3);
    // What the sharer writes, a viewer reads back.
    Capabilities viewer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_VIEWER));
    const Bytes body = WriteList(&sharer->localList);
    OruStreamPtr in = ReadStream(body);
    ASSERT_EQ(OruCapabilities_Recv(viewer.get(), in.get()), 1);
    EXPECT_EQ(Names(&viewer->remoteList), Names(&sharer->localList));
    EXPECT_EQ(+OruCapabilities_GetInputActionDef(viewer.get(), 23)->flags, 0);
}

// Surface choice: the default surface, else the captured one, an id beyond the list becoming 0.
TEST(Capabilities, SharerSurfaceChoice)
{
    const struct
    {
        const char* what;
        std::vector<ORU_SURFACE_DEF> surfaces;
        uint16_t captureId;
        int shown; // -1: none
    } cases[] = {
        {"captured surface", {Surface(0, 1, 0, 10, 10), Surface(1, 0, 10, 30, 10)}, 1, 1},
        {"captured id beyond the list",
         {Surface(0, 1, 0, 10, 10), Surface(1, 0, 10, 30, 10)},
         5,
         0},
        {"default wins", {Surface(0, 0x10, 0, 10, 10), Surface(1, 0, 10, 30, 10)}, 1, 0},
        {"a stale shown flag is cleared",
         {Surface(0, 0x08, 0, 10, 10), Surface(1, 0, 10, 30, 10)},
         1,
         1},
        {"no surfaces", {}, 0, -1},
    };
    for (const auto& c : cases)
    {
        quor::test::Settings settings(OruSettings_New(0, nullptr));
        FakeBackEnd backEnd;
        backEnd.surfaces = c.surfaces;
        backEnd.captureId = c.captureId;
        const OruCapabilitiesSharerSource source = SharerSource(&backEnd, settings.get(), nullptr);
        Capabilities sharer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_SHARER));
        ASSERT_EQ(OruCapabilities_BuildSharerSets(sharer.get(), &source), 1) << c.what;
        const ORU_SURFACE_LIST_REQ_MSG& list = sharer->local.surface.surface.list;
        for (int i = 0; i < list.surfaceCount; i++)
            EXPECT_EQ((list.surfaces[i].flags & 0x08) != 0, i == c.shown) << c.what << " " << i;
        if (c.shown >= 0)
        {
            EXPECT_EQ(backEnd.width, static_cast<uint32_t>(c.surfaces[c.shown].rect.right -
                                                           c.surfaces[c.shown].rect.left))
                << c.what;
        }
    }
}

// A back end refusing the dimensions fails the build and leaves nothing to send.
TEST(Capabilities, SharerDimensionsRefused)
{
    quor::test::Settings settings(OruSettings_New(0, nullptr));
    FakeBackEnd backEnd;
    backEnd.surfaces = {Surface(0, 1, 0, 10, 10)};
    backEnd.dimensionsResult = 0;
    const OruCapabilitiesSharerSource source = SharerSource(&backEnd, settings.get(), nullptr);
    Capabilities sharer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_SHARER));
    EXPECT_EQ(OruCapabilities_BuildSharerSets(sharer.get(), &source), -1);
    EXPECT_EQ(sharer->localList.count, 0);
}

// The system set carries the record only when the back end filled it.
TEST(Capabilities, SharerSystemSet)
{
    const struct
    {
        bool hasSystem;
        int result;
        uint32_t flags;
        size_t setSize;
    } cases[] = {{true, 1, 1, 2 + 11 + 4 + 4 + 8 + 2 + 2},
                 {true, 0, 0, 2 + 11 + 4},
                 {false, 1, 0, 2 + 11 + 4}};
    for (const auto& c : cases)
    {
        quor::test::Settings settings(OruSettings_New(0, nullptr));
        FakeBackEnd backEnd;
        backEnd.hasSystem = c.hasSystem;
        backEnd.systemResult = c.result;
        backEnd.jpeg = false;
        const OruCapabilitiesSharerSource source = SharerSource(&backEnd, settings.get(), nullptr);
        Capabilities sharer(OruCapabilities_New(ORU_CAPABILITIES_SIDE_SHARER));
        ASSERT_EQ(OruCapabilities_BuildSharerSets(sharer.get(), &source), 1);
        EXPECT_EQ(sharer->local.system.head.flags, c.flags);
        EXPECT_EQ(sharer->local.update.codecCount, 0);
        WriteList(&sharer->localList);
        EXPECT_EQ(sharer->local.system.head.size, c.setSize);
    }
}
