/*
 * Tests of access control: the ACCESS requests, responses and notifications
 * as sent frames, the handling of received ones on each side (unlisted
 * features, requests nobody can grant), the enable rule with the
 * Interact-to-Viewing cascade, the hooks of the session record, and the
 * feature and reason texts.
 */
#include "core/access_control.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/session_test_support.h"

using namespace quor::session_test;

namespace
{

struct Def
{
    uint16_t id;
    uint16_t flags;
};

/* An access-control object with a recording "Write" and recording
 * callbacks; the events read "enable:2", "request:3:30", "failure:4:2",
 * "state:1:1". */
class AccessTest : public ::testing::Test
{
protected:
    void Make(uint8_t side, const std::vector<Def>& defs, bool withRequestHandler = true)
    {
        ac_ = OruAccessControl_New(side);
        ASSERT_NE(ac_, nullptr);
        EXPECT_TRUE(OruAccessControl_RegisterCallback(
            ac_, "Write", OruCallback_Proc(FrameRecorder::Write), &sent_));
        EXPECT_TRUE(
            OruAccessControl_RegisterCallback(ac_, "OnEnable", OruCallback_Proc(OnEnable), this));
        if (withRequestHandler)
        {
            EXPECT_TRUE(OruAccessControl_RegisterCallback(ac_, "OnRequest",
                                                          OruCallback_Proc(OnRequest), this));
        }
        EXPECT_TRUE(
            OruAccessControl_RegisterCallback(ac_, "OnFailure", OruCallback_Proc(OnFailure), this));
        EXPECT_TRUE(OruAccessControl_RegisterCallback(ac_, "OnStateChange",
                                                      OruCallback_Proc(OnStateChange), this));
        ORU_ACCESS_CONTROL_LIST list{};
        for (const Def& d : defs)
        {
            list.defs[list.count].featureId = d.id;
            list.defs[list.count].flags = d.flags;
            list.count++;
        }
        ASSERT_TRUE(OruAccessControl_SetList(ac_, &list));
        events_.clear();
    }
    void TearDown() override { OruAccessControl_Free(ac_); }

    /* Feeds an ACCESS body [subtype][flags][u16 id][u16 value]. */
    int Receive(uint8_t subtype, uint8_t flags, uint16_t id, uint16_t value)
    {
        uint8_t body[6] = {subtype,
                           flags,
                           static_cast<uint8_t>(id),
                           static_cast<uint8_t>(id >> 8),
                           static_cast<uint8_t>(value),
                           static_cast<uint8_t>(value >> 8)};
        OruStream* stream = OruStream_New(body, sizeof(body), FALSE);
        const int result = OruAccessControl_RecvAccessMsg(ac_, stream);
        OruStream_Free(stream);
        return result;
    }

    uint16_t Flags(uint16_t id)
    {
        ORU_ACCESS_CONTROL_DEF def{};
        EXPECT_TRUE(OruAccessControl_GetDef(ac_, id, &def)) << id;
        return def.flags;
    }

    static Bytes Body(uint8_t subtype, uint8_t flags, uint16_t id, uint16_t value)
    {
        return {subtype,
                flags,
                static_cast<uint8_t>(id),
                static_cast<uint8_t>(id >> 8),
                static_cast<uint8_t>(value),
                static_cast<uint8_t>(value >> 8)};
    }

    static void OnEnable(void* context, OruAccessControl*, uint16_t id)
    {
        static_cast<AccessTest*>(context)->events_.push_back("enable:" + std::to_string(id));
    }
    static void OnRequest(void* context, OruAccessControl*, uint16_t id, uint16_t timeout)
    {
        static_cast<AccessTest*>(context)->events_.push_back("request:" + std::to_string(id) + ":" +
                                                             std::to_string(timeout));
    }
    static void OnFailure(void* context, OruAccessControl*, uint16_t id, uint16_t reason)
    {
        static_cast<AccessTest*>(context)->events_.push_back("failure:" + std::to_string(id) + ":" +
                                                             std::to_string(reason));
    }
    static void OnStateChange(void* context, OruAccessControl*, uint16_t id, uint16_t flags)
    {
        static_cast<AccessTest*>(context)->events_.push_back("state:" + std::to_string(id) + ":" +
                                                             std::to_string(flags));
    }

    OruAccessControl* ac_ = nullptr;
    FrameRecorder sent_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

} // namespace

// A request carries its time-out in seconds; 0 goes out as 30 and large values are clamped.
TEST_F(AccessTest, RequestTimeouts)
{
    Make(ORU_ACCESS_CONTROL_SIDE_VIEWER, {{ORU_ACCESS_CONTROL_CLIPBOARD, 2}});
    const struct
    {
        uint32_t given;
        uint16_t sent;
    } cases[] = {{0, 30}, {1, 1}, {45, 45}, {65535, 65535}, {70000, 65535}};
    for (const auto& c : cases)
    {
        sent_.frames.clear();
        EXPECT_EQ(OruAccessControl_SendRequest(ac_, ORU_ACCESS_CONTROL_CLIPBOARD, c.given), 1);
        ASSERT_EQ(sent_.frames.size(), 1u) << c.given;
        EXPECT_EQ(sent_.frames[0].type, ORU_ACCESS_MSG);
        EXPECT_EQ(sent_.frames[0].body, Body(1, 0, ORU_ACCESS_CONTROL_CLIPBOARD, c.sent))
            << c.given;
    }
}

// A request for a feature that is not listed or may not be enabled sends nothing and returns 0.
TEST_F(AccessTest, RequestRefusedLocally)
{
    Make(ORU_ACCESS_CONTROL_SIDE_VIEWER,
         {{ORU_ACCESS_CONTROL_VIEWING, 1}, {ORU_ACCESS_CONTROL_EXEC, 4}});
    const uint16_t ids[] = {ORU_ACCESS_CONTROL_VIEWING, ORU_ACCESS_CONTROL_EXEC,
                            ORU_ACCESS_CONTROL_CHAT, 99};
    for (uint16_t id : ids)
        EXPECT_EQ(OruAccessControl_SendRequest(ac_, id, 0), 0) << id;
    EXPECT_TRUE(sent_.frames.empty());
}

// The sending functions return the write's result, and -1 without a "Write" callback.
TEST_F(AccessTest, WriteResultAndMissingWrite)
{
    Make(ORU_ACCESS_CONTROL_SIDE_VIEWER, {{ORU_ACCESS_CONTROL_CHAT, 2}});
    sent_.result = -7;
    EXPECT_EQ(OruAccessControl_SendRequest(ac_, ORU_ACCESS_CONTROL_CHAT, 10), -7);
    EXPECT_TRUE(OruAccessControl_RegisterCallback(ac_, "Write", nullptr, nullptr));
    EXPECT_EQ(OruAccessControl_SendRequest(ac_, ORU_ACCESS_CONTROL_CHAT, 10), -1);
    EXPECT_FALSE(OruAccessControl_RegisterCallback(ac_, "OnNothing", nullptr, nullptr));
}

// Requests arriving at the sharer: who is asked, and who is answered at once with reason 1.
TEST_F(AccessTest, SharerHandlesRequests)
{
    const struct
    {
        const char* what;
        uint16_t id;
        bool handler;
        Events events;
        bool deniedAtOnce;
    } cases[] = {
        {"offered on request, handler registered", 3, true, {"request:3:30"}, false},
        {"unlisted feature", 9, true, {}, true},
        {"listed without the request bit", 1, true, {}, true},
        {"offered on request, no handler", 3, false, {}, true},
    };
    for (const auto& c : cases)
    {
        Make(ORU_ACCESS_CONTROL_SIDE_SHARER,
             {{ORU_ACCESS_CONTROL_VIEWING, 1}, {ORU_ACCESS_CONTROL_CLIPBOARD, 2}}, c.handler);
        EXPECT_EQ(Receive(1, 0, c.id, 30), 1) << c.what;
        EXPECT_EQ(events_, c.events) << c.what;
        if (c.deniedAtOnce)
        {
            ASSERT_EQ(sent_.frames.size(), 1u) << c.what;
            EXPECT_EQ(sent_.frames[0].body, Body(2, 0x80, c.id, 1)) << c.what;
        }
        else
            EXPECT_TRUE(sent_.frames.empty()) << c.what;
        OruAccessControl_Free(ac_);
        ac_ = nullptr;
        sent_.frames.clear();
    }
}

// A response and a notification are acted on only by the viewer; a request only by the sharer.
TEST_F(AccessTest, MessagesForTheOtherSideIgnored)
{
    Make(ORU_ACCESS_CONTROL_SIDE_SHARER, {{ORU_ACCESS_CONTROL_CLIPBOARD, 2}});
    EXPECT_EQ(Receive(2, 0, ORU_ACCESS_CONTROL_CLIPBOARD, 0), 1);
    EXPECT_EQ(Receive(3, 0, ORU_ACCESS_CONTROL_CLIPBOARD, 1), 1);
    EXPECT_EQ(Flags(ORU_ACCESS_CONTROL_CLIPBOARD), 2);
    OruAccessControl_Free(ac_);

    Make(ORU_ACCESS_CONTROL_SIDE_VIEWER, {{ORU_ACCESS_CONTROL_CLIPBOARD, 2}});
    EXPECT_EQ(Receive(1, 0, ORU_ACCESS_CONTROL_CLIPBOARD, 30), 1);
    EXPECT_EQ(Receive(7, 0, ORU_ACCESS_CONTROL_CLIPBOARD, 0), 1);
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(sent_.frames.empty());
}

// The viewer enables a granted feature and reports a refused one with its reason.
TEST_F(AccessTest, ViewerHandlesResponses)
{
    Make(ORU_ACCESS_CONTROL_SIDE_VIEWER,
         {{ORU_ACCESS_CONTROL_CLIPBOARD, 2}, {ORU_ACCESS_CONTROL_FILE_TRANSFER, 2}});
    EXPECT_EQ(Receive(2, 0x80, ORU_ACCESS_CONTROL_FILE_TRANSFER, 2), 1);
    EXPECT_EQ(Receive(2, 0, ORU_ACCESS_CONTROL_CLIPBOARD, 0), 1);
    EXPECT_EQ(Receive(2, 0, ORU_ACCESS_CONTROL_CHAT, 0), 1); /* unlisted */
    EXPECT_EQ(events_, (Events{"failure:4:2", "enable:3", "state:3:1"}));
    EXPECT_TRUE(OruAccessControl_IsEnabled(ac_, ORU_ACCESS_CONTROL_CLIPBOARD));
    EXPECT_FALSE(OruAccessControl_IsEnabled(ac_, ORU_ACCESS_CONTROL_FILE_TRANSFER));
    EXPECT_TRUE(sent_.frames.empty());
}

// A notification enables a listed feature on the viewer only when its request bit allows.
TEST_F(AccessTest, ViewerHandlesNotifications)
{
    Make(ORU_ACCESS_CONTROL_SIDE_VIEWER,
         {{ORU_ACCESS_CONTROL_CHAT, 3}, {ORU_ACCESS_CONTROL_EXEC, 4}});
    Receive(3, 0, ORU_ACCESS_CONTROL_CHAT, 1);
    Receive(3, 0, ORU_ACCESS_CONTROL_EXEC, 1);
    EXPECT_EQ(Flags(ORU_ACCESS_CONTROL_CHAT), 1);
    EXPECT_EQ(Flags(ORU_ACCESS_CONTROL_EXEC), 4);
    EXPECT_EQ(events_, (Events{"enable:6", "state:6:1"}));
}

// The enable rule by flags: only the request bit allows it, and the upper bits are kept.
TEST_F(AccessTest, EnableRule)
{
    const struct
    {
        uint16_t before;
        int result;
        uint16_t after;
    } cases[] = {
        {1, 0, 1}, {2, 1, 1}, {3, 1, 1}, {4, 0, 4}, {0x0102, 1, 0x0101}, {0x000E, 1, 0x0001},
    };
    for (const auto& c : cases)
    {
        Make(ORU_ACCESS_CONTROL_SIDE_SHARER, {{ORU_ACCESS_CONTROL_CHAT, c.before}});
        EXPECT_EQ(OruAccessControl_Enable(ac_, ORU_ACCESS_CONTROL_CHAT), c.result) << c.before;
        EXPECT_EQ(Flags(ORU_ACCESS_CONTROL_CHAT), c.after) << c.before;
        OruAccessControl_Free(ac_);
        ac_ = nullptr;
    }
    Make(ORU_ACCESS_CONTROL_SIDE_SHARER, {});
    EXPECT_EQ(OruAccessControl_Enable(ac_, ORU_ACCESS_CONTROL_CHAT), 0);
}

// Enabling Interact also enables Viewing when Viewing may be enabled; the record hears both.
TEST_F(AccessTest, InteractEnablesViewing)
{
    HookLog hooks;
    HooksScope scope(&hooks);
    const struct
    {
        uint16_t viewing;
        Events events;
        uint16_t viewingAfter;
        std::vector<std::string> hooked;
    } cases[] = {
        {2, {"enable:2", "state:2:1", "enable:1", "state:1:1"}, 1, {"enable:2", "enable:1"}},
        {1, {"enable:2", "state:2:1"}, 1, {"enable:2"}},
        {4, {"enable:2", "state:2:1"}, 4, {"enable:2"}},
    };
    for (const auto& c : cases)
    {
        hooks.events.clear();
        Make(ORU_ACCESS_CONTROL_SIDE_SHARER,
             {{ORU_ACCESS_CONTROL_VIEWING, c.viewing}, {ORU_ACCESS_CONTROL_INTERACT, 2}});
        OruAccessControl_SetShared(ac_, HooksScope::FakeRecord());
        EXPECT_EQ(OruAccessControl_Enable(ac_, ORU_ACCESS_CONTROL_INTERACT), 1);
        EXPECT_EQ(events_, c.events) << c.viewing;
        EXPECT_EQ(Flags(ORU_ACCESS_CONTROL_VIEWING), c.viewingAfter) << c.viewing;
        EXPECT_EQ(hooks.events, c.hooked) << c.viewing;
        OruAccessControl_Free(ac_);
        ac_ = nullptr;
    }
}

// Without a session record set, enabling tells nobody but the callbacks.
TEST_F(AccessTest, NoRecordNoHook)
{
    HookLog hooks;
    HooksScope scope(&hooks);
    Make(ORU_ACCESS_CONTROL_SIDE_SHARER, {{ORU_ACCESS_CONTROL_CHAT, 2}});
    EXPECT_EQ(OruAccessControl_Enable(ac_, ORU_ACCESS_CONTROL_CHAT), 1);
    EXPECT_TRUE(hooks.events.empty());
}

// A response of reason 0 enables the feature on the sharer after sending; others do not.
TEST_F(AccessTest, SendResponse)
{
    Make(ORU_ACCESS_CONTROL_SIDE_SHARER,
         {{ORU_ACCESS_CONTROL_CLIPBOARD, 2}, {ORU_ACCESS_CONTROL_CHAT, 2}});
    EXPECT_EQ(OruAccessControl_SendResponse(ac_, ORU_ACCESS_CONTROL_CLIPBOARD, 0), 1);
    EXPECT_EQ(OruAccessControl_SendResponse(ac_, ORU_ACCESS_CONTROL_CHAT, 2), 1);
    ASSERT_EQ(sent_.frames.size(), 2u);
    EXPECT_EQ(sent_.frames[0].body, Body(2, 0, ORU_ACCESS_CONTROL_CLIPBOARD, 0));
    EXPECT_EQ(sent_.frames[1].body, Body(2, 0x80, ORU_ACCESS_CONTROL_CHAT, 2));
    EXPECT_TRUE(OruAccessControl_IsEnabled(ac_, ORU_ACCESS_CONTROL_CLIPBOARD));
    EXPECT_FALSE(OruAccessControl_IsEnabled(ac_, ORU_ACCESS_CONTROL_CHAT));
    EXPECT_TRUE(OruAccessControl_CanEnable(ac_, ORU_ACCESS_CONTROL_CHAT));
}

// Notifications go out for kind 1 only and enable the feature locally.
TEST_F(AccessTest, SendNotification)
{
    Make(ORU_ACCESS_CONTROL_SIDE_SHARER,
         {{ORU_ACCESS_CONTROL_CHAT, 2}, {ORU_ACCESS_CONTROL_EXEC, 1}});
    EXPECT_EQ(OruAccessControl_SendNotification(ac_, ORU_ACCESS_CONTROL_CHAT, 2), 0);
    EXPECT_EQ(OruAccessControl_SendNotification(ac_, ORU_ACCESS_CONTROL_EXEC, 1), 0);
    EXPECT_TRUE(sent_.frames.empty());
    EXPECT_EQ(OruAccessControl_SendNotification(ac_, ORU_ACCESS_CONTROL_CHAT, 1), 1);
    ASSERT_EQ(sent_.frames.size(), 1u);
    EXPECT_EQ(sent_.frames[0].body, Body(3, 0, ORU_ACCESS_CONTROL_CHAT, 1));
    EXPECT_EQ(Flags(ORU_ACCESS_CONTROL_CHAT), 1);
}

// A new list fires one state change per definition; queries answer from it.
TEST_F(AccessTest, SetListAndQueries)
{
    OruAccessControl* ac = OruAccessControl_New(ORU_ACCESS_CONTROL_SIDE_VIEWER);
    ASSERT_NE(ac, nullptr);
    ac_ = ac;
    EXPECT_TRUE(OruAccessControl_RegisterCallback(ac, "OnStateChange",
                                                  OruCallback_Proc(OnStateChange), this));
    ORU_ACCESS_CONTROL_LIST list{};
    for (uint16_t id = 1; id <= 6; id++)
    {
        list.defs[list.count].featureId = id;
        list.defs[list.count].flags = static_cast<uint16_t>(id % 4 + 1);
        list.count++;
    }
    EXPECT_FALSE(OruAccessControl_SetList(ac, nullptr));
    EXPECT_TRUE(OruAccessControl_SetList(ac, &list));
    EXPECT_EQ(events_, (Events{"state:1:2", "state:2:3", "state:3:4", "state:4:1", "state:5:2",
                               "state:6:3"}));
    ORU_ACCESS_CONTROL_DEF def{0xAAAA, 0xBBBB};
    EXPECT_FALSE(OruAccessControl_GetDef(ac, 7, &def));
    EXPECT_EQ(+def.featureId, 0xAAAA);
    EXPECT_TRUE(OruAccessControl_GetDef(ac, 3, &def));
    EXPECT_EQ(+def.flags, 4);
    EXPECT_TRUE(OruAccessControl_IsEnabled(ac, 2));
    EXPECT_TRUE(OruAccessControl_CanEnable(ac, 2));
    EXPECT_FALSE(OruAccessControl_IsEnabled(ac, 1));
    EXPECT_FALSE(OruAccessControl_CanEnable(ac, 4));
    EXPECT_FALSE(OruAccessControl_IsEnabled(ac, 7));
}

// Truncated or empty ACCESS bodies are ignored and still give 1.
TEST_F(AccessTest, UnreadableBodiesIgnored)
{
    Make(ORU_ACCESS_CONTROL_SIDE_SHARER, {{ORU_ACCESS_CONTROL_CHAT, 2}});
    const Bytes bodies[] = {{}, {1}, {1, 0, 6, 0}, {1, 0, 6, 0, 30}};
    for (const Bytes& body : bodies)
    {
        Bytes copy = body;
        copy.push_back(0); /* room for a zero-length stream's buffer */
        OruStream* stream = OruStream_New(copy.data(), body.size(), FALSE);
        EXPECT_EQ(OruAccessControl_RecvAccessMsg(ac_, stream), 1);
        OruStream_Free(stream);
    }
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(sent_.frames.empty());
}

// Two threads enabling the same feature report the change once.
TEST_F(AccessTest, ConcurrentEnableReportsOnce)
{
    Make(ORU_ACCESS_CONTROL_SIDE_SHARER, {{ORU_ACCESS_CONTROL_CHAT, 2}});
    EXPECT_TRUE(OruAccessControl_RegisterCallback(ac_, "OnEnable", nullptr, nullptr));
    EXPECT_TRUE(OruAccessControl_RegisterCallback(ac_, "OnStateChange", nullptr, nullptr));
    int results[2] = {};
    std::thread a([&] { results[0] = OruAccessControl_Enable(ac_, ORU_ACCESS_CONTROL_CHAT); });
    std::thread b([&] { results[1] = OruAccessControl_Enable(ac_, ORU_ACCESS_CONTROL_CHAT); });
    a.join();
    b.join();
    EXPECT_EQ(results[0] + results[1], 1);
}

// Constant names and description keys by feature, with the unknown fallbacks.
TEST(AccessControlNames, ConstNamesAndKeys)
{
    const struct
    {
        uint16_t id;
        const char* name;
        const char* key;
    } cases[] = {
        {1, "ORU_ACCESS_CONTROL_VIEWING", "accessControl.txtViewing"},
        {2, "ORU_ACCESS_CONTROL_INTERACT", "accessControl.txtInteract"},
        {3, "ORU_ACCESS_CONTROL_CLIPBOARD", "accessControl.txtClipboard"},
        {4, "ORU_ACCESS_CONTROL_FILE_TRANSFER", "accessControl.txtFileTransfer"},
        {5, "ORU_ACCESS_CONTROL_EXEC", "accessControl.txtRemoteExec"},
        {6, "ORU_ACCESS_CONTROL_CHAT", "accessControl.txtChat"},
        {0, "ORU_ACCESS_CONTROL_UNKNOWN", "unknown"},
        {7, "ORU_ACCESS_CONTROL_UNKNOWN", "unknown"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(OruAccessControl_GetConstName(c.id), c.name);
        EXPECT_STREQ(OruAccessControl_GetDescriptionKey(c.id), c.key);
    }
}

// Descriptions, request and reason texts come from the English file; unknown reasons use their key.
TEST(AccessControlNames, Texts)
{
    EnglishScope english;
    ASSERT_TRUE(english.Ok());
    for (uint16_t id = 0; id <= 7; id++)
    {
        const char* description = OruAccessControl_GetDescription(id);
        ASSERT_NE(description, nullptr) << id;
        EXPECT_STREQ(description, OruT(OruAccessControl_GetDescriptionKey(id)));
    }
    const struct
    {
        uint16_t reason;
        const char* key;
    } reasons[] = {
        {0, "accessControl.reason.success"}, {1, "accessControl.reason.denied"},
        {2, "accessControl.reason.timeout"}, {3, "accessControl.reason.disabled"},
        {7, "accessControl.reason.unknown"},
    };
    const std::string clipboard = OruAccessControl_GetDescription(3);
    for (const auto& r : reasons)
    {
        EXPECT_STREQ(OruAccessControl_GetReasonKey(r.reason), r.key);
        char* text = OruAccessControl_GetReasonText(3, r.reason);
        ASSERT_NE(text, nullptr) << r.key;
        char* expected = OruI18n_FormatNew(OruT(r.key), clipboard.c_str());
        ASSERT_NE(expected, nullptr) << r.key;
        EXPECT_STREQ(text, expected) << r.key;
        EXPECT_NE(std::string(text).find(clipboard), std::string::npos) << r.key;
        free(expected);
        free(text);
    }
    char* request = OruAccessControl_GetRequestText(1);
    ASSERT_NE(request, nullptr);
    EXPECT_NE(std::string(request).find(OruAccessControl_GetDescription(1)), std::string::npos);
    free(request);
}

// A reason text whose translation is not a one-%s format is refused rather than formatted.
TEST(AccessControlNames, HostileTranslationRefused)
{
    OruI18n* i18n = OruI18n_New(TRUE);
    ASSERT_NE(i18n, nullptr);
    ASSERT_GT(OruI18n_InsertLanguage(i18n, "xx",
                                     R"({"accessControl": {"reason": {"denied": "%s %n %s"}}})"),
              0);
    EXPECT_EQ(OruAccessControl_GetReasonText(1, 1), nullptr);
    OruI18n_Free(i18n);
}

// The list helpers find the first entry by id and copy count and entries.
TEST(AccessControlList, FindAndCopy)
{
    ORU_ACCESS_CONTROL_LIST list{};
    list.count = 3;
    list.defs[0] = {1, 2};
    list.defs[1] = {5, 3};
    list.defs[2] = {5, 4};
    ASSERT_NE(OruAccessControlList_Find(&list, 5), nullptr);
    EXPECT_EQ(+OruAccessControlList_Find(&list, 5)->flags, 3);
    EXPECT_EQ(OruAccessControlList_Find(&list, 6), nullptr);
    EXPECT_EQ(OruAccessControlList_Find(nullptr, 1), nullptr);
    ORU_ACCESS_CONTROL_LIST copy{};
    OruAccessControlList_Copy(&copy, &list);
    EXPECT_EQ(copy.count, 3);
    EXPECT_EQ(+copy.defs[2].flags, 4);
}
