/*
 * Invitations, client data and the sharer's password rule against the test
 * link service (tests/peers/link_service.py) over HTTPS on loopback.
 */
#include "directory/client_data.h"
#include "directory/invitation.h"
#include "directory/link_service.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "core/auth_type.h"
#include "directory/identity_provider_test_support.h"
#include "core/settings_accessors.h"
#include "analytics/analytics.h"
#include "utils/guid.h"

namespace
{

using quor::test::Text;

struct LinkServicePeer
{
    static constexpr const char* kScript = "link_service.py";
};

using InvitationPtr = std::unique_ptr<OruInvitation, decltype(&OruInvitation_Free)>;
using SettingsPtr = std::unique_ptr<OruSettings, decltype(&OruSettings_Free)>;

InvitationPtr NewInvitation() { return InvitationPtr(OruInvitation_New(), OruInvitation_Free); }
SettingsPtr NewSettings() { return SettingsPtr(OruSettings_New(0, nullptr), OruSettings_Free); }

class LinkServiceTest : public OruHttpsPeerTest<LinkServicePeer>
{
protected:
    void SetUp() override
    {
        OruLinkService_SetBaseUrl(Base().c_str());
        OruHttpsPeerTest::SetUp();
    }
    void TearDown() override
    {
        Command("answer POST /inv 0");
        OruInvitation_Hold(nullptr);
    }

    /* A link made by the service for a document. */
    std::string Publish(const std::string& path, const std::string& document)
    {
        Command("put " + path + " " + document);
        return Base() + path;
    }

    /* The last request recorded to path (its "path" member holds any query). */
    std::string LastBody(const std::string& path)
    {
        std::vector<OruJsonValue*> records = Records(path);
        std::string body =
            records.empty() ? "<none>" : Text(OruJson_ObjectGetString(records.back(), "body"));
        for (OruJsonValue* value : records)
            OruJson_Free(value);
        return body;
    }
};

/* A new invitation has a 16-character password of the generator's alphabet
 * and a lower-case GUID text as "id"; each invitation is new. */
TEST_F(LinkServiceTest, NewInvitationHasPasswordAndId)
{
    InvitationPtr a = NewInvitation();
    InvitationPtr b = NewInvitation();
    ASSERT_TRUE(a && b);
    const std::string password = Text(OruInvitation_GetPassword(a.get()));
    ASSERT_EQ(password.size(), 16u);
    EXPECT_EQ(password.find_first_not_of(ORU_CREDENTIALS_ALPHABET), std::string::npos);
    const std::string id = Text(OruInvitation_GetId(a.get(), nullptr));
    ASSERT_EQ(id.size(), 36u);
    for (size_t i = 0; i < id.size(); i++)
    {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(id[i], '-') << id;
        else
            EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
    }
    EXPECT_NE(password, Text(OruInvitation_GetPassword(b.get())));
    EXPECT_NE(id, Text(OruInvitation_GetId(b.get(), nullptr)));
}

/* Create posts the compact document with the link-service headers, and the
 * link it gets back leads to the same document. */
TEST_F(LinkServiceTest, CreateThenFetchRoundTrips)
{
    OruLinkService_SetInvitationPageUrl("https://example.invalid/invite");
    InvitationPtr made = NewInvitation();
    ASSERT_TRUE(made);
    ASSERT_TRUE(OruInvitation_SetTargetId(made.get(), "123456789"));
    ASSERT_TRUE(OruInvitation_SetKilnUrl(made.get(), "wss://kiln.example"));
    ASSERT_EQ(OruInvitation_Create(made.get()), 1);
    const std::string link = OruInvitation_GetQuorLink(made.get());
    EXPECT_EQ(link.rfind(Base() + "/l", 0), 0u) << link;

    std::vector<OruJsonValue*> records = Records("/inv");
    ASSERT_EQ(records.size(), 1u);
    OruJsonValue* headers = OruJson_ObjectGet(records[0], "headers");
    EXPECT_EQ(Text(OruJson_ObjectGetString(headers, "tollgate-dsturl")),
              "https://example.invalid/invite");
    EXPECT_EQ(Text(OruJson_ObjectGetString(headers, "tollgate-idparam")), "id");
    const std::string body = Text(OruJson_ObjectGetString(records[0], "body"));
    EXPECT_EQ(body.find("{\"password\":"), 0u) << body;
    EXPECT_LT(body.find("\"id\":"), body.find("\"targetId\":"));
    EXPECT_LT(body.find("\"targetId\":"), body.find("\"kilnUrl\":"));
    for (OruJsonValue* value : records)
        OruJson_Free(value);

    InvitationPtr fetched = NewInvitation();
    ASSERT_EQ(OruInvitation_Fetch(fetched.get(), link.c_str()), 1);
    EXPECT_EQ(Text(OruInvitation_GetPassword(fetched.get())),
              Text(OruInvitation_GetPassword(made.get())));
    EXPECT_EQ(Text(OruInvitation_GetTargetId(fetched.get())), "123456789");
}

/* The link is the reply trimmed of blanks, CR and LF and cut at 255
 * characters; an error status gives no link. */
TEST_F(LinkServiceTest, CreateReadsTheLink)
{
    const std::string longLink(300, 'x');
    struct Case
    {
        std::string answer;
        int result;
        std::string link;
    } cases[] = {
        {"200   abc\\r\\n", 1, "abc"},
        {"200 " + longLink, 1, longLink.substr(0, 255)},
        {"500 https://error.page/oops", -1002, ""},
        {"302 https://elsewhere/", -1002, ""},
    };
    for (const Case& c : cases)
    {
        Command("answer POST /inv " + c.answer);
        InvitationPtr invitation = NewInvitation();
        ASSERT_TRUE(invitation);
        EXPECT_EQ(OruInvitation_Create(invitation.get()), c.result) << c.answer;
        EXPECT_EQ(Text(OruInvitation_GetQuorLink(invitation.get())), c.link) << c.answer;
    }
}

/* Fetch errors: no URL, no key URL, an error status, a reply that is not a
 * JSON object and a service that cannot be reached; the held document
 * stays. */
TEST_F(LinkServiceTest, FetchFailures)
{
    const std::string array = Publish("/array", "[1,2]");
    const std::string text = Publish("/text", "<html>");
    Command("answer GET /key/broken 500 {\"password\":\"x\"}");
    struct Case
    {
        std::string link;
        int result;
    } cases[] = {
        {array, -1005},
        {text, -1005},
        {Base() + "/broken", -1003},
        {Base() + "/", -1002},
        {"http://127.0.0.1:1/abc", -1001},
        {"https://127.0.0.1:1/abc", ORU_INVITATION_UNREACHABLE},
    };
    for (const Case& c : cases)
    {
        InvitationPtr invitation = NewInvitation();
        ASSERT_TRUE(invitation);
        const std::string password = Text(OruInvitation_GetPassword(invitation.get()));
        EXPECT_EQ(OruInvitation_Fetch(invitation.get(), c.link.c_str()), c.result) << c.link;
        EXPECT_EQ(Text(OruInvitation_GetPassword(invitation.get())), password) << c.link;
    }
    EXPECT_EQ(OruInvitation_Fetch(nullptr, nullptr), -1000);
    Command("answer GET /key/broken 0");
}

/* Loading fills the next connection's settings from the members that are
 * strings; "inv+" alone without "id"; no "password" leaves the password and
 * the authentication type; a failure changes nothing. */
TEST_F(LinkServiceTest, LoadInvitationAppliesMembers)
{
    struct Case
    {
        std::string document;
        int result;
        std::string targetId;
        std::string kilnUrl;
        std::string password;
        int32_t authType;
        std::string user;
    } cases[] = {
        {R"({"password":"pw1","id":"0a1b2c3d-0000-4000-8000-00000000abcd","targetId":"987654321",)"
         R"("kilnUrl":"wss://kiln.test"})",
         1, "987654321", "wss://kiln.test", "pw1", ORU_AUTH_TYPE_SRP,
         "inv+0a1b2c3d-0000-4000-8000-00000000abcd"},
        {R"({"targetId":"111","id":7})", 1, "111", "<kiln>", "<pw>", 0, "inv+"},
        {R"([{"password":"pw"}])", -1005, "555", "<kiln>", "<pw>", 0, "<user>"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SettingsPtr settings = NewSettings();
        ASSERT_TRUE(settings);
        OruSettings_SetTargetId(settings.get(), "555");
        ASSERT_EQ(OruSettings_SetKilnUrl(settings.get(), "<kiln>"), 0);
        ASSERT_TRUE(OruSettings_SetTargetPassword(settings.get(), "<pw>"));
        ASSERT_EQ(OruSettings_SetTargetUsername(settings.get(), "<user>"), 0);
        const std::string link = Publish("/doc" + std::to_string(++n), c.document);
        EXPECT_EQ(OruInvitation_LoadInvitation(link.c_str(), settings.get()), c.result);
        EXPECT_EQ(Text(OruSettings_GetTargetId(settings.get())), c.targetId) << c.document;
        EXPECT_EQ(Text(OruSettings_GetKilnUrl(settings.get())), c.kilnUrl) << c.document;
        EXPECT_EQ(Text(OruSettings_GetTargetPassword(settings.get())), c.password);
        EXPECT_EQ(OruSettings_GetAuthenticationType(settings.get()), c.authType);
        EXPECT_EQ(Text(OruSettings_GetTargetUsername(settings.get())), c.user);
    }
    EXPECT_EQ(OruInvitation_LoadInvitation(Base().c_str(), nullptr), -1);
}

/* A link loaded into the connection's copy leaves the saved settings, and
 * their file, as they were. */
TEST_F(LinkServiceTest, LoadIntoCopyKeepsSettingsFile)
{
    const std::string file = folder_->Path("settings-copy.json");
    SettingsPtr saved = NewSettings();
    ASSERT_TRUE(saved);
    ASSERT_EQ(OruSettings_SetKilnUrl(saved.get(), "wss://mine.test"), 0);
    ASSERT_EQ(OruSettings_WriteFile(saved.get(), file.c_str()), 1);
    const std::string before = quor::test::ReadText(file);
    SettingsPtr copy(OruSettings_Clone(saved.get()), OruSettings_Free);
    ASSERT_TRUE(copy);
    const std::string link = Publish("/copy", R"({"kilnUrl":"wss://other.test","password":"p"})");
    ASSERT_EQ(OruInvitation_LoadInvitation(link.c_str(), copy.get()), 1);
    EXPECT_EQ(Text(OruSettings_GetKilnUrl(copy.get())), "wss://other.test");
    EXPECT_EQ(Text(OruSettings_GetKilnUrl(saved.get())), "wss://mine.test");
    EXPECT_EQ(quor::test::ReadText(file), before);
}

/* The held invitation's password answers only its own "inv+<id>" user
 * name; every other name, or no held invitation, gets the personal one. */
TEST_F(LinkServiceTest, SrpPasswordRule)
{
    char buffer[64];
    EXPECT_EQ(OruInvitation_SelectSrpPassword("inv+x", "personal", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "personal");

    InvitationPtr invitation = NewInvitation();
    ASSERT_TRUE(invitation);
    const std::string id = Text(OruInvitation_GetId(invitation.get(), nullptr));
    const std::string password = Text(OruInvitation_GetPassword(invitation.get()));
    OruInvitation_Hold(invitation.release());
    struct Case
    {
        std::string user;
        int which;
    } cases[] = {
        {"inv+" + id, 1}, {"inv+00000000-0000-0000-0000-000000000000", 0},
        {"inv+", 0},      {"inv+" + id + "x", 0},
        {id, 0},          {"alice", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(
            OruInvitation_SelectSrpPassword(c.user.c_str(), "personal", buffer, sizeof(buffer)),
            c.which)
            << c.user;
        EXPECT_EQ(std::string(buffer), c.which ? password : "personal") << c.user;
    }
    EXPECT_EQ(OruInvitation_SelectSrpPassword(nullptr, nullptr, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(OruInvitation_SelectSrpPassword(("inv+" + id).c_str(), "p", buffer, 4), -1);
}

/* A new invitation logs "create" and a fetched one "open" in the user
 * events; the link peer stands in for the usage-analytics service (it
 * records the batch, whatever it answers). */
TEST_F(LinkServiceTest, UsageEvents)
{
    SettingsPtr settings = NewSettings();
    ASSERT_TRUE(settings);
    ASSERT_EQ(OruSettings_SetAnalyticsUrl(settings.get(), Base().c_str()), 0);
    ASSERT_EQ(OruSettings_SetAnalyticsProjectId(settings.get(), "0123456789abcdef01234567"), 0);
    ASSERT_EQ(
        OruSettings_SetAnalyticsWriteKey(
            settings.get(), "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"),
        0);
    OruSettings_SetAnalyticsEnabled(settings.get(), TRUE);
    ASSERT_EQ(OruAnalytics_Init(settings.get()), 1);
    {
        InvitationPtr made = NewInvitation();
        ASSERT_TRUE(made);
        ASSERT_EQ(OruInvitation_Create(made.get()), 1);
        InvitationPtr fetched = NewInvitation();
        ASSERT_EQ(OruInvitation_Fetch(fetched.get(), OruInvitation_GetQuorLink(made.get())), 1);
    }
    (void)OruAnalytics_Flush(TRUE);
    while (OruAnalytics_Release() > 0)
    {
    }
    std::string kinds;
    for (OruJsonValue* record : Records())
    {
        const std::string body = Text(OruJson_ObjectGetString(record, "body"));
        OruJsonValue* batch = OruJson_Parse(body.c_str(), body.size(), 0);
        OruJsonValue* events = OruJson_ObjectGet(batch, "user_events");
        for (size_t i = 0; i < OruJson_ArrayCount(events); i++)
        {
            OruJsonValue* event = OruJson_ArrayGet(events, i);
            if (Text(OruJson_ObjectGetString(event, "event_type")) == "invitation")
                kinds += Text(OruJson_ObjectGetString(event, "event_type_ex")) + " ";
        }
        OruJson_Free(batch);
        OruJson_Free(record);
    }
    EXPECT_EQ(kinds, "create create open ");
}

/* ---- Client data ---- */

GUID Guid(uint8_t last)
{
    GUID guid = {};
    guid.Data1 = 0x01234567;
    guid.Data4[7] = last;
    return guid;
}

std::string KeyPath(const GUID& guid)
{
    char text[ORU_GUID_STRING_SIZE] = {};
    (void)OruGuid_BinToStr(&guid, text, 0);
    return std::string("/key/") + text;
}

/* The pair is stored beside the other members, and read back when the
 * directory URL matches in any letter case. */
TEST_F(LinkServiceTest, ClientDataPersistAndRetrieve)
{
    const GUID guid = Guid(1);
    Command("put " + KeyPath(guid).substr(4) + R"( {"other":{"keep":true},"targetId":"old"})");
    ASSERT_TRUE(OruClientData_PersistTargetId(&guid, "wss://Kiln.Test", "424242"));
    const std::string stored = LastBody(KeyPath(guid));
    EXPECT_NE(stored.find("\"other\":{\"keep\":true}"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"targetId\":\"424242\""), std::string::npos) << stored;
    std::vector<OruJsonValue*> records = Records(KeyPath(guid));
    ASSERT_FALSE(records.empty());
    OruJsonValue* headers = OruJson_ObjectGet(records.back(), "headers");
    EXPECT_EQ(Text(OruJson_ObjectGetString(headers, "tollgate-expiration")), "0");
    for (OruJsonValue* value : records)
        OruJson_Free(value);

    char buffer[64];
    EXPECT_TRUE(OruClientData_RetrieveTargetId(&guid, "WSS://kiln.test", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "424242");
    EXPECT_FALSE(OruClientData_RetrieveTargetId(&guid, "wss://other", buffer, sizeof(buffer)));
    EXPECT_TRUE(OruClientData_RetrieveTargetId(&guid, "wss://kiln.test", buffer, 4));
    EXPECT_STREQ(buffer, "424");
}

/* The first publication under a key that holds nothing yet (404) stores
 * the pair. */
TEST_F(LinkServiceTest, ClientDataFirstPersistStores)
{
    const GUID guid = Guid(5);
    ASSERT_TRUE(OruClientData_PersistTargetId(&guid, "wss://k", "machine-9"));
    EXPECT_EQ(LastBody(KeyPath(guid)), R"({"kilnUrl":"wss://k","targetId":"machine-9"})");
    char buffer[16];
    EXPECT_TRUE(OruClientData_RetrieveTargetId(&guid, "wss://k", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "machine-9");
}

/* A page that is not JSON is replaced by a document of the two members, and
 * reads back as nothing; a failed store is a failure. */
TEST_F(LinkServiceTest, ClientDataNonJsonAndStoreFailure)
{
    const GUID guid = Guid(2);
    Command("answer GET " + KeyPath(guid) + " 200 <html>maintenance</html>");
    ASSERT_TRUE(OruClientData_PersistTargetId(&guid, "wss://k", "7"));
    EXPECT_EQ(LastBody(KeyPath(guid)), R"({"kilnUrl":"wss://k","targetId":"7"})");
    char buffer[16];
    EXPECT_FALSE(OruClientData_RetrieveTargetId(&guid, "wss://k", buffer, sizeof(buffer)));
    Command("answer GET " + KeyPath(guid) + " 0");

    Command("answer POST " + KeyPath(guid) + " 500 {}");
    EXPECT_FALSE(OruClientData_PersistTargetId(&guid, "wss://k", "8"));
    Command("answer POST " + KeyPath(guid) + " 0");
}

/* A 300-character target id reaches the settings cut to 255 characters. */
TEST_F(LinkServiceTest, ClientDataLoadCutsTargetId)
{
    const std::string longId(300, '9');
    const std::string link =
        Publish("/uni", R"({"kilnUrl":"wss://k.test","targetId":")" + longId + "\"}");
    SettingsPtr settings = NewSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(OruClientData_LoadClientData(link.c_str(), "wss://K.test", settings.get()), 1);
    EXPECT_EQ(Text(OruSettings_GetTargetId(settings.get())), longId.substr(0, 255));
    EXPECT_EQ(OruClientData_LoadClientData(link.c_str(), nullptr, settings.get()), -1);
    EXPECT_EQ(OruClientData_LoadClientData(link.c_str(), "wss://other", settings.get()), -1);
}

/* Without a GUID nothing is read or written: there is no shared key. */
TEST_F(LinkServiceTest, ClientDataNilGuidSendsNothing)
{
    const GUID nil = {};
    const size_t before = CountRecords(KeyPath(nil));
    char buffer[16];
    EXPECT_FALSE(OruClientData_PersistTargetId(&nil, "wss://k", "1"));
    EXPECT_FALSE(OruClientData_RetrieveTargetId(&nil, "wss://k", buffer, sizeof(buffer)));
    OruClientData* data = OruClientData_New(nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(OruClientData_GetUrl(data), nullptr);
    EXPECT_EQ(OruClientData_Fetch(data), -1);
    EXPECT_EQ(OruClientData_Store(data), -1);
    EXPECT_EQ(OruClientData_SetGuid(data, &nil), -1);
    OruClientData_Free(data);
    EXPECT_EQ(CountRecords(KeyPath(nil)), before);
}

} // namespace
