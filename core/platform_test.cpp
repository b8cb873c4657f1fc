/*
 * Tests of the platform entry registry (private and process-wide tables,
 * names compared exactly, calls through empty and filled entries) and of
 * the system back end's shims and callback table, over a recording back end.
 */
#include "core/platform.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

const char* const kNames[] = {
    ORU_PLATFORM_SYSTEM, ORU_PLATFORM_CHANNEL_HOST, ORU_PLATFORM_SYSTEM_HOST_SERVER_NEW,
    ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN, ORU_PLATFORM_SYSTEM_HOST_SERVER_FREE};

/* What the recording entries saw. */
struct Seen
{
    void* argument = nullptr;
    BOOL inProcess = FALSE;
    void* freed = nullptr;
};
Seen g_seen;
OruSystem g_system = {};
int g_server = 0;

OruSystem* SystemNew(void* argument)
{
    g_seen.argument = argument;
    return &g_system;
}
void* ChannelHostNew(void* host)
{
    g_seen.argument = host;
    return &g_server;
}
void* ServerNew(BOOL inProcess)
{
    g_seen.inProcess = inProcess;
    return &g_server;
}
int ServerListen(void* server)
{
    g_seen.argument = server;
    return 1;
}
void ServerFree(void* server) { g_seen.freed = server; }

OruPlatformProc Recording(int slot)
{
    switch (slot)
    {
    case 0:
        return OruPlatform_Proc(SystemNew);
    case 1:
        return OruPlatform_Proc(ChannelHostNew);
    case 2:
        return OruPlatform_Proc(ServerNew);
    case 3:
        return OruPlatform_Proc(ServerListen);
    default:
        return OruPlatform_Proc(ServerFree);
    }
}

} // namespace

// Each of the five names stores into the given table and leaves the process-wide one empty.
TEST(Platform, PrivateTableKeepsItsEntries)
{
    OruPlatformEntries table = {};
    for (int slot = 0; slot < ORU_PLATFORM_ENTRY_COUNT; slot++)
    {
        EXPECT_EQ(OruPlatform_SetEntry(&table, kNames[slot], Recording(slot)), 1) << kNames[slot];
        EXPECT_EQ(OruPlatform_GetEntry(&table, kNames[slot]), Recording(slot)) << kNames[slot];
        EXPECT_EQ(OruPlatform_GetEntry(nullptr, kNames[slot]), nullptr) << kNames[slot];
    }
}

// Unknown names, names in another letter case and NULL are refused and store nothing.
TEST(Platform, UnknownNamesAreRefused)
{
    OruPlatformEntries table = {};
    const char* const names[] = {"orusystem", "ORUSYSTEM",  "OruSystem ", "OruSystemHost",
                                 "",          "OruChannel", nullptr};
    for (const char* name : names)
    {
        EXPECT_EQ(OruPlatform_SetEntry(&table, name, Recording(0)), 0) << (name ? name : "NULL");
        EXPECT_EQ(OruPlatform_GetEntry(&table, name), nullptr);
    }
    for (OruPlatformProc entry : table.entries)
        EXPECT_EQ(entry, nullptr);
}

// Empty entries give NULL, -1 or nothing; filled ones get their arguments unchanged.
TEST(Platform, CallsThroughEntries)
{
    OruPlatformEntries table = {};
    int argument = 0;
    EXPECT_EQ(OruPlatform_SystemNew(&table, &argument), nullptr);
    EXPECT_EQ(OruPlatform_ChannelHostNew(&table, &argument), nullptr);
    EXPECT_EQ(OruPlatform_SystemHostServerNew(&table, TRUE), nullptr);
    EXPECT_EQ(OruPlatform_SystemHostServerListen(&table, &argument), -1);
    OruPlatform_SystemHostServerFree(&table, &argument);

    for (int slot = 0; slot < ORU_PLATFORM_ENTRY_COUNT; slot++)
        ASSERT_EQ(OruPlatform_SetEntry(&table, kNames[slot], Recording(slot)), 1);
    g_seen = Seen();
    EXPECT_EQ(OruPlatform_SystemNew(&table, &argument), &g_system);
    EXPECT_EQ(g_seen.argument, &argument);
    EXPECT_EQ(OruPlatform_ChannelHostNew(&table, &g_system), &g_server);
    EXPECT_EQ(g_seen.argument, &g_system);
    EXPECT_EQ(OruPlatform_SystemHostServerNew(&table, TRUE), &g_server);
    EXPECT_EQ(g_seen.inProcess, TRUE);
    EXPECT_EQ(OruPlatform_SystemHostServerListen(&table, &argument), 1);
    EXPECT_EQ(g_seen.argument, &argument);
    OruPlatform_SystemHostServerFree(&table, &g_server);
    EXPECT_EQ(g_seen.freed, &g_server);
}

// The process-wide table is the one NULL selects; a NULL function clears an entry.
TEST(Platform, ProcessWideTable)
{
    ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN, Recording(3)),
              1);
    EXPECT_EQ(OruPlatform_SystemHostServerListen(nullptr, &g_server), 1);
    ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN, nullptr), 1);
    EXPECT_EQ(OruPlatform_SystemHostServerListen(nullptr, &g_server), -1);
}

namespace
{

/* A back end that records the calls of the slots whose argument order
 * matters. */
struct RecordingSystem
{
    OruSystem base;
    std::vector<std::string> calls;
};

RecordingSystem* Of(OruSystem* system) { return reinterpret_cast<RecordingSystem*>(system); }

int Mouse(OruSystem* s, uint8_t flags, int16_t x, int16_t y)
{
    Of(s)->calls.push_back("mouse " + std::to_string(flags) + " " + std::to_string(x) + " " +
                           std::to_string(y));
    return 1;
}
int Scroll(OruSystem* s, uint8_t flags, int16_t dx, int16_t dy)
{
    Of(s)->calls.push_back("scroll " + std::to_string(flags) + " " + std::to_string(dx) + " " +
                           std::to_string(dy));
    return 1;
}
int Dimensions(OruSystem* s, uint32_t height, uint32_t width)
{
    Of(s)->calls.push_back("dimensions h" + std::to_string(height) + " w" + std::to_string(width));
    return 1;
}
int Unicode(OruSystem* s, uint8_t count, const uint8_t* characters)
{
    Of(s)->calls.push_back("unicode " +
                           std::string(reinterpret_cast<const char*>(characters), count));
    return 1;
}
int Enum(OruSystem* s, ORU_SURFACE_DEF*, uint32_t capacity)
{
    Of(s)->calls.push_back("enum " + std::to_string(capacity));
    return 2;
}
uint16_t CaptureId(OruSystem*) { return 3; }

} // namespace

// The shims pass their arguments in order and return the slot's result.
TEST(OruSystem, ShimsForwardArguments)
{
    RecordingSystem recording{};
    OruSystem* system = &recording.base;
    system->MouseEvent = Mouse;
    system->ScrollEvent = Scroll;
    system->SetSurfaceDimensions = Dimensions;
    system->UnicodeEvent = Unicode;
    system->EnumSurfaces = Enum;
    system->GetCaptureSurfaceId = CaptureId;

    EXPECT_EQ(OruSystem_MouseEvent(system, 1, -5, 300), 1);
    EXPECT_EQ(OruSystem_ScrollEvent(system, 2, 0, -120), 1);
    EXPECT_EQ(OruSystem_SetSurfaceDimensions(system, 1080, 1920), 1);
    const uint8_t euro[] = {0xe2, 0x82, 0xac};
    EXPECT_EQ(OruSystem_UnicodeEvent(system, 3, euro), 1);
    EXPECT_EQ(OruSystem_EnumSurfaces(system, nullptr, 16), 2);
    EXPECT_EQ(OruSystem_GetCaptureSurfaceId(system), 3);
    const std::vector<std::string> expected = {"mouse 1 -5 300", "scroll 2 0 -120",
                                               "dimensions h1080 w1920", "unicode \xe2\x82\xac",
                                               "enum 16"};
    EXPECT_EQ(recording.calls, expected);
}

namespace
{
void OnCursor(void*) {}
} // namespace

// The back end's callback table holds the three names; another name is refused.
TEST(OruSystem, CallbackTable)
{
    OruSystem system = {};
    ASSERT_TRUE(OruSystem_InitCallbacks(&system));
    system.RegisterCallback = OruSystem_RegisterCallbackDefault;
    int context = 0;
    for (const char* name : {"OnMouseCursor", "OnMousePosition", "OnSurfaceChange"})
    {
        EXPECT_TRUE(OruSystem_RegisterCallback(&system, name, OruCallback_Proc(OnCursor), &context))
            << name;
        const OruCallback* entry = OruCallback_Find(system.callbacks, name, TRUE);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->context, &context);
    }
    EXPECT_FALSE(OruSystem_RegisterCallback(&system, "OnDisplayChange", OruCallback_Proc(OnCursor),
                                            &context));
    EXPECT_EQ(OruCallback_Count(system.callbacks), 3u);
}
