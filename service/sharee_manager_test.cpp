/*
 * The sharee manager with real viewer sessions of the session engine:
 * ids, unregistration and the session list with its JSON form.
 */
#include "service/sharee_manager.h"

#include <gtest/gtest.h>

#include "session/sharee_private.h"
#include "session/shared.h"
#include "service/client_control/protocol.h"

namespace
{

using quor::Uuid;
using quor::client_control::uuid_from_guid;
using quor::sharee_manager::ShareeManager;

class ShareeManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { OruSharee_SetManagerOps(ShareeManager_GetOps()); }
    void TearDown() override
    {
        for (OruSharee* session : sessions_)
            OruSharee_Free(session);
        OruSharee_SetManagerOps(nullptr);
    }
    OruSharee* NewSession()
    {
        OruSharee* session = OruSharee_New(OruSettings_New(0, nullptr));
        EXPECT_NE(session, nullptr);
        sessions_.push_back(session);
        return session;
    }
    static GUID IdOf(OruSharee* session)
    {
        GUID id{};
        OruSharee_GetSessionId(session, &id);
        return id;
    }
    std::vector<OruSharee*> sessions_;
};

/* With no session the list is "[]". */
TEST_F(ShareeManagerTest, EmptyList)
{
    EXPECT_EQ(quor::sharee_manager::to_json(ShareeManager::get_session_list_static()), "[]");
}

/* Two sessions get different version-4 ids and both are registered. */
TEST_F(ShareeManagerTest, FreshVersion4Ids)
{
    const GUID a = IdOf(NewSession());
    const GUID b = IdOf(NewSession());
    const Uuid ua = uuid_from_guid(a);
    const Uuid ub = uuid_from_guid(b);
    EXPECT_NE(ua, ub);
    for (const Uuid& id : {ua, ub})
    {
        EXPECT_EQ(id.as_bytes()[6] >> 4, 4);
        EXPECT_EQ(id.as_bytes()[8] & 0xC0, 0x80);
    }
    EXPECT_TRUE(OruShareeManager_IsRegistered(&a));
    EXPECT_TRUE(OruShareeManager_IsRegistered(&b));
    EXPECT_EQ(ShareeManager::get_session_list_static().size(), 2u);
}

/* After Unregister the id is unknown and the session holds the nil id;
 * the nil id, an unknown id and NULL change nothing. */
TEST_F(ShareeManagerTest, Unregister)
{
    OruSharee* kept = NewSession();
    OruSharee* dropped = NewSession();
    const GUID keptId = IdOf(kept);
    const GUID droppedId = IdOf(dropped);
    const GUID nil{};
    const GUID unknown = quor::client_control::guid_from_uuid(Uuid::new_v4());
    OruShareeManager_Unregister(&nil);
    OruShareeManager_Unregister(&unknown);
    OruShareeManager_Unregister(nullptr);
    EXPECT_FALSE(OruShareeManager_IsRegistered(nullptr));
    EXPECT_EQ(ShareeManager::get_session_list_static().size(), 2u);

    OruShareeManager_Unregister(&droppedId);
    EXPECT_FALSE(OruShareeManager_IsRegistered(&droppedId));
    EXPECT_EQ(uuid_from_guid(IdOf(dropped)), Uuid());
    EXPECT_TRUE(OruShareeManager_IsRegistered(&keptId));
    EXPECT_EQ(uuid_from_guid(IdOf(kept)), uuid_from_guid(keptId));
    EXPECT_EQ(ShareeManager::get_session_list_static().size(), 1u);
}

/* States list as lower-case names; a value above 8 is "unknown". */
TEST_F(ShareeManagerTest, StateNames)
{
    OruSharee* session = NewSession();
    const struct
    {
        int32_t state;
        const char* name;
    } cases[] = {{0, "initial"}, {7, "active"}, {8, "final"}, {9, "unknown"}};
    for (const auto& c : cases)
    {
        OruSharee_TransitionToState(session, c.state);
        auto list = ShareeManager::get_session_list_static();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].protocol_state, c.name) << c.state;
    }
    OruSharee_TransitionToState(session, ORU_SHARED_STATE_FINAL);
}

/* The JSON form: keys in order, compact. */
TEST(ShareeManagerJson, SessionInfoForm)
{
    const quor::sharee_manager::SessionInfo info{
        Uuid::parse("00112233-4455-4677-8899-aabbccddeeff").value(), "tcp://h:4489", "active",
        1700000000};
    EXPECT_EQ(info.to_json(),
              R"({"sessionId":"00112233-4455-4677-8899-aabbccddeeff","connectUrl":"tcp://h:4489",)"
              R"("protocolState":"active","startTime":1700000000})");
    EXPECT_EQ(quor::sharee_manager::to_json({info, info}),
              "[" + info.to_json() + "," + info.to_json() + "]");
}

} // namespace
