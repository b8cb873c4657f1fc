/*
 * Tests of the named callback tables: copies, lookup, registration and the
 * warning for unknown names.
 */
#include "utils/callback.h"

#include <string>

#include <gtest/gtest.h>

#include <winpr/wlog.h>

namespace
{

const OruCallback kTemplate[] = {
    {"OnAccept", nullptr, nullptr},
    {"GraphicsUpdate", nullptr, nullptr},
    {"OnClose", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

int Add(void* context, int value) { return *static_cast<int*>(context) + value; }

/* Fires the slot at position i the way an owning module does: the handler's
 * result, or the slot's default when nothing is registered. */
int FireAdd(const OruCallback* table, size_t i, int value, int defaultResult)
{
    using Fn = int(void*, int);
    const OruCallback* slot = OruCallback_GetSlot(table, i);
    if (!slot)
        return defaultResult;
    return OruCallback_Function<Fn>(slot)(slot->context, value);
}

// The count is the number of names before the terminator.
TEST(Callback, CountsEntries)
{
    EXPECT_EQ(OruCallback_Count(kTemplate), 3u);
    EXPECT_EQ(OruCallback_Count(nullptr), 0u);
}

// A registered handler is fired with its context; after unregistering the
// slot yields its default result again.
TEST(Callback, RegisterFireUnregister)
{
    OruCallback table[4];
    ASSERT_TRUE(OruCallback_Init(table, kTemplate));
    int base = 40;
    ASSERT_TRUE(OruCallback_Register(table, "GraphicsUpdate", OruCallback_Proc(Add), &base));
    EXPECT_EQ(FireAdd(table, 1, 2, -1), 42);
    ASSERT_TRUE(OruCallback_Unregister(table, "GraphicsUpdate"));
    EXPECT_EQ(FireAdd(table, 1, 2, -1), -1);
    EXPECT_EQ(table[1].context, nullptr);
}

// A slot is found by position only while a function is set in it.
TEST(Callback, GetSlotOnlyWhenSet)
{
    OruCallback table[4];
    ASSERT_TRUE(OruCallback_Init(table, kTemplate));
    int ctx = 0;
    ASSERT_TRUE(OruCallback_Register(table, "OnClose", OruCallback_Proc(Add), &ctx));
    EXPECT_EQ(OruCallback_GetSlot(table, 2), &table[2]);
    EXPECT_EQ(OruCallback_GetSlot(table, 0), nullptr);
    EXPECT_EQ(OruCallback_GetSlot(nullptr, 0), nullptr);
    ASSERT_TRUE(OruCallback_Unregister(table, "OnClose"));
    EXPECT_EQ(OruCallback_GetSlot(table, 2), nullptr);
}

// Find distinguishes set and unset slots only when asked to.
TEST(Callback, FindOnlyIfSet)
{
    OruCallback* table = OruCallback_New(kTemplate);
    ASSERT_TRUE(table);
    EXPECT_EQ(OruCallback_Find(table, "OnClose", TRUE), nullptr);
    EXPECT_EQ(OruCallback_Find(table, "OnClose", FALSE), &table[2]);
    int ctx = 0;
    ASSERT_TRUE(OruCallback_Register(table, "OnClose", OruCallback_Proc(Add), &ctx));
    EXPECT_EQ(OruCallback_Find(table, "OnClose", TRUE), &table[2]);
    EXPECT_EQ(OruCallback_Find(table, "Missing", FALSE), nullptr);
    EXPECT_EQ(OruCallback_Find(nullptr, "OnClose", FALSE), nullptr);
    OruCallback_Free(table);
}

// Two tables made from one template have independent slots.
TEST(Callback, CopiesAreIndependent)
{
    OruCallback* a = OruCallback_New(kTemplate);
    OruCallback* b = OruCallback_New(kTemplate);
    ASSERT_TRUE(a && b);
    int ctx = 1;
    ASSERT_TRUE(OruCallback_Register(a, "OnAccept", OruCallback_Proc(Add), &ctx));
    EXPECT_NE(a[0].function, nullptr);
    EXPECT_EQ(b[0].function, nullptr);
    EXPECT_EQ(kTemplate[0].function, nullptr);
    OruCallback_Free(a);
    OruCallback_Free(b);
}

/* Records the warnings written through the logging facility's callback appender. */
std::string gLastMessage;
BOOL RecordMessage(const wLogMessage* msg)
{
    if (msg->TextString)
        gLastMessage = msg->TextString;
    return TRUE;
}
BOOL Ignore(const wLogMessage*) { return TRUE; }

// An unknown name, or one that differs only in case, fails with the warning
// and leaves the table unchanged.
TEST(Callback, UnknownNameWarnsAndFails)
{
    wLog* root = WLog_GetRoot();
    ASSERT_TRUE(WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK));
    wLogCallbacks callbacks{};
    callbacks.message = RecordMessage;
    callbacks.data = Ignore;
    callbacks.image = Ignore;
    callbacks.package = Ignore;
    ASSERT_TRUE(WLog_ConfigureAppender(WLog_GetLogAppender(root), "callbacks", &callbacks));
    ASSERT_TRUE(WLog_OpenAppender(root));

    OruCallback table[4];
    OruCallback_Init(table, kTemplate);
    int ctx = 0;
    const char* names[] = {"onaccept", "OnAccept ", "Unknown"};
    for (const char* name : names)
    {
        gLastMessage.clear();
        EXPECT_FALSE(OruCallback_Register(table, name, OruCallback_Proc(Add), &ctx)) << name;
        EXPECT_EQ(gLastMessage, std::string("OruCallback_Register(") + name + ") failure");
    }
    EXPECT_FALSE(OruCallback_Register(nullptr, "OnAccept", OruCallback_Proc(Add), &ctx));
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(table[i].function, nullptr);

    WLog_SetLogAppenderType(root, WLOG_APPENDER_CONSOLE);
}

} // namespace
