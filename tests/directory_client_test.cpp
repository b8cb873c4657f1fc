/*
 * Tests of the directory client against the test directory
 * (tests/peers/directory_server.py): its states and connect sequence, the
 * identity steps over the RPC link, its files, on-demand links, Wait and
 * Resolve, machine registration, and the pure helpers (HTTP URL, plain
 * names, snapshots).
 */
#include "directory/kiln.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "directory/cert_data.h"
#include "directory/directory_server_test_support.h"
#include "directory/kiln_client_info.h"
#include "directory/kiln_http_client.h"
#include "directory/kiln_ops.h"
#include "directory/kiln_private.h"
#include "directory/kiln_util.h"
#include "core/settings.h"
#include "utils/chrono.h"
#include "service/sigil.h"
#include "utils/cert.h"
#include "utils/event.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/log_capture_test.h"

namespace
{

struct KilnReleaser
{
    void operator()(OruKiln* kiln) const { OruKiln_Release(kiln); }
};
using KilnPtr = std::unique_ptr<OruKiln, KilnReleaser>;

struct EventCloser
{
    void operator()(void* event) const { oru_event_close(event); }
};
using EventPtr = std::unique_ptr<void, EventCloser>;

int Mode(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

ino_t Inode(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

/* The header object of a "LINK ..." line. */
OruJsonValue* LinkHeaders(const std::string& line)
{
    const size_t at = line.find('{');
    return at == std::string::npos ? nullptr
                                   : OruJson_Parse(line.c_str() + at, line.size() - at, 0);
}

bool WaitState(OruKiln* kiln, uint32_t state)
{
    for (int waited = 0; waited <= 3 * kOruTestPatience; waited += 20)
    {
        if (OruKiln_GetState(kiln) == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int Sign(char* output, size_t size, const char* keyId, const char* text, const uint8_t* key,
         size_t keyLength, uint32_t hash)
{
    const SigilHttpSigSignConf conf{keyId, text, key, keyLength, hash};
    return Sigil_HttpSigSign(output, size, &conf);
}

/* The table the application fills: the service layer's signature and date. */
const OruKilnOps kOps = []
{
    OruKilnOps ops{};
    ops.httpSigSign = Sign;
    ops.getHttpDateHeader = OruChrono_GetHttpDateHeader;
    return ops;
}();

} // namespace

/* ---- Helpers without a server ---- */

TEST(KilnUtilTest, HttpUrl)
{
    struct Case
    {
        const char* url;
        int result;
        const char* http;
    };
    const Case cases[] = {
        {"ws://kiln.test:8080/", 1, "http://kiln.test:8080"},
        {"wss://kiln.test", 1, "https://kiln.test:443"},
        {"https://kiln.test:8443/base/", 1, "https://kiln.test:8443/base"},
        {"http://kiln.test", 1, "http://kiln.test:80"},
        {"ftp://kiln.test", -1, ""},
        {"not a url", -1, ""},
    };
    for (const Case& c : cases)
    {
        char buffer[256] = "";
        EXPECT_EQ(OruKilnUtil_GetKilnHttpUrl(buffer, sizeof(buffer), c.url), c.result) << c.url;
        if (c.result == 1)
        {
            EXPECT_STREQ(buffer, c.http) << c.url;
        }
    }
    /* The api form only for the configured hosts. */
    char buffer[256];
    OruKilnUtil_SetApiHosts("one.example, Kiln.Example");
    ASSERT_EQ(OruKilnUtil_GetKilnHttpUrl(buffer, sizeof(buffer), "wss://kiln.example/x"), 1);
    EXPECT_STREQ(buffer, "https://api.kiln.example");
    OruKilnUtil_SetApiHosts(nullptr);
    ASSERT_EQ(OruKilnUtil_GetKilnHttpUrl(buffer, sizeof(buffer), "wss://kiln.example"), 1);
    EXPECT_STREQ(buffer, "https://kiln.example:443");
}

TEST(KilnUtilTest, PlainNames)
{
    const std::string long129(129, 'a');
    const std::string long128(128, 'a');
    struct Case
    {
        const char* text;
        BOOL plain;
    };
    const Case cases[] = {
        {"realm", TRUE}, {"machine-1", TRUE}, {long128.c_str(), TRUE},  {"", FALSE},
        {".", FALSE},    {"..", FALSE},       {"../x", FALSE},          {"a/b", FALSE},
        {"a\\b", FALSE}, {"a\nb", FALSE},     {long129.c_str(), FALSE}, {nullptr, FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OruKilnUtil_IsPlainName(c.text), c.plain) << (c.text ? c.text : "(null)");
}

/* NULL texts stay NULL, empty ones empty; a clone outlives its source. */
TEST(KilnClientInfoTest, TextsAndClone)
{
    OruKilnClientInfo* none = OruKilnClientInfo_New(1, nullptr, nullptr, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(OruKilnClientInfo_GetLocalId(none), nullptr);
    EXPECT_EQ(OruKilnClientInfo_GetUrl(none), nullptr);
    EXPECT_EQ(OruKilnClientInfo_GetConnectionInfo(none), nullptr);
    OruKilnClientInfo_Free(none);

    OruKilnClientInfo* empty = OruKilnClientInfo_New(3, "", "", "");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(OruKilnClientInfo_GetLocalId(empty), "");
    EXPECT_STREQ(OruKilnClientInfo_GetConnectionInfo(empty), "");
    OruKilnClientInfo_Free(empty);

    OruKilnClientInfo* source = OruKilnClientInfo_New(3, "machine-1", "wss://k", "info");
    OruKilnClientInfo* clone = OruKilnClientInfo_Clone(source);
    OruKilnClientInfo_Free(source);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(OruKilnClientInfo_GetState(clone), 3u);
    EXPECT_STREQ(OruKilnClientInfo_GetLocalId(clone), "machine-1");
    EXPECT_STREQ(OruKilnClientInfo_GetUrl(clone), "wss://k");
    EXPECT_STREQ(OruKilnClientInfo_GetConnectionInfo(clone), "info");
    OruKilnClientInfo_Free(clone);
    OruKilnClientInfo_Free(nullptr);
    EXPECT_EQ(OruKilnClientInfo_GetState(nullptr), 7u);
}

/* The object without a thread: instances, edit, version, NULL. */
TEST(KilnObjectTest, InstancesEditAndVersion)
{
    EXPECT_EQ(OruKiln_GetState(nullptr), 7u);
    EXPECT_STREQ(OruKiln_GetLocalId(nullptr), "");

    OruKiln* first = OruKiln_Get("wss://same.test");
    ASSERT_NE(first, nullptr);
    OruKiln* second = OruKiln_Get("wss://same.test");
    EXPECT_EQ(first, second);
    EXPECT_EQ(OruKiln_GetRef(first), 2);
    OruKiln_Release(second);
    EXPECT_EQ(OruKiln_GetRef(first), 1);
    EXPECT_EQ(OruKiln_GetState(first), 1u);
    EXPECT_STREQ(OruKiln_GetLocalId(first), "");

    OruKiln_EditEnter(first);
    OruKiln_SetUrl(first, "wss://other.test");
    EXPECT_TRUE(OruKiln_EditLeave(first));
    OruKiln_EditEnter(first);
    OruKiln_SetUrl(first, "wss://other.test");
    EXPECT_FALSE(OruKiln_EditLeave(first));
    OruKiln_EditEnter(first);
    OruKiln_SetOnDemand(first, TRUE);
    EXPECT_TRUE(OruKiln_EditLeave(first));
    OruKiln_Release(first);

    struct Case
    {
        const char* value;
        uint32_t version;
    };
    const Case cases[] = {{"1", 2}, {"3", 3}, {"4", 2}, {"x", 2}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(OruEnv_Set(ORU_KILN_VERSION_ENV, c.value));
        OruKiln* kiln = OruKiln_Get((std::string("wss://v") + c.value + ".test").c_str());
        ASSERT_NE(kiln, nullptr);
        EXPECT_EQ(OruKiln_GetVersion(kiln), c.version) << c.value;
        OruKiln_Release(kiln);
    }
    unsetenv(ORU_KILN_VERSION_ENV);

    /* Disabled: Wait and Resolve fail at once. */
    OruKiln* disabled = OruKiln_Get("wss://disabled.test");
    ASSERT_NE(disabled, nullptr);
    OruKiln_SetEnabled(disabled, FALSE);
    ASSERT_EQ(OruKiln_Start(disabled), 1);
    uint32_t peer = 0;
    EXPECT_EQ(OruKiln_Wait(disabled, 10000, nullptr), -1);
    EXPECT_EQ(OruKiln_Resolve(disabled, "machine-1", &peer, 10000, nullptr), -1);
    EXPECT_EQ(OruKiln_Resolve(disabled, "", &peer, 10000, nullptr), -1);
    EXPECT_EQ(OruKiln_GetState(disabled), 1u);
    OruKiln_Release(disabled);
}

/* ---- Against the test directory ---- */

class KilnTest : public OruDirectoryServerTest
{
protected:
    static void SetUpTestSuite()
    {
        OruDirectoryServerTest::SetUpTestSuite();
        OruKiln_SetOps(&kOps);
    }
    static void TearDownTestSuite()
    {
        OruKiln_SetOps(nullptr);
        OruDirectoryServerTest::TearDownTestSuite();
    }
    KilnPtr NewClient(BOOL onDemand)
    {
        KilnPtr kiln(OruKiln_Get(Url().c_str()));
        EXPECT_NE(kiln, nullptr);
        if (kiln)
        {
            OruKiln_SetEnabled(kiln.get(), TRUE);
            OruKiln_SetOnDemand(kiln.get(), onDemand);
            log_.Attach(kiln.get());
        }
        return kiln;
    }
    /* Refresh of a client whose link is wanted: dropped (1) and back (3). */
    bool Reconnect(OruKiln* kiln)
    {
        const size_t before = log_.States().size();
        if (OruKiln_Refresh(kiln) != 1)
            return false;
        for (int waited = 0; waited <= 3 * kOruTestPatience; waited += 20)
        {
            const std::vector<uint32_t> states = log_.States();
            bool dropped = false;
            for (size_t i = before; i < states.size(); i++)
            {
                dropped = dropped || states[i] == 1;
                if (dropped && states[i] == 3)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    OruKilnStateLog log_;
};

/* Connects by itself: states 1 -> 2 -> 3, files in place, the ID
 * certificate requested and loaded; a refresh registers again under the same
 * id without a new certificate and without rewriting the state file. */
TEST_F(KilnTest, ConnectRegisterAndFiles)
{
    KilnPtr kiln = NewClient(FALSE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_TRUE(log_.WaitSequence({2, 3})) << server_->Output();
    ASSERT_TRUE(WaitLines("GIVEN ", 1));
    const std::string given = Lines("GIVEN ")[0];
    const std::string id = given.substr(given.rfind(' ') + 1);
    EXPECT_STREQ(OruKiln_GetLocalId(kiln.get()), id.c_str());
    EXPECT_EQ(OruKiln_GetCapabilities(kiln.get()), 0x01u);
    EXPECT_EQ(std::string(OruKiln_GetConnectionInfo(kiln.get())).rfind(Url() + " | v2 | ", 0), 0u);

    /* The first registration names no id; a desktop without a server. */
    const std::vector<std::string> registers = Lines("LINK ");
    OruJsonValue* headers = nullptr;
    for (const std::string& line : registers)
    {
        if (line.find("/quor/register") != std::string::npos)
        {
            headers = LinkHeaders(line);
            break;
        }
    }
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(OruJson_ObjectGet(headers, "Kiln-Id"), nullptr);
    EXPECT_EQ(OruJson_ObjectGet(headers, "Kiln-Token"), nullptr);
    EXPECT_STREQ(OruJson_ObjectGetString(headers, "Oru-Client-Type"), "desktop");
    EXPECT_STREQ(OruJson_ObjectGetString(headers, "Oru-Server-Type"), "none");
    EXPECT_STREQ(OruJson_ObjectGetString(headers, "Kiln-Version"), "2");
    EXPECT_NE(OruJson_ObjectGet(headers, "Oru-Client-Unique-Id"), nullptr);
    EXPECT_EQ(OruJson_ObjectGet(headers, "Authorization"), nullptr);
    OruJson_Free(headers);

    const std::string folder = RealmFolder(realm_);
    EXPECT_EQ(Mode(folder), 0700);
    EXPECT_EQ(Mode(folder + "/.state"), 0600);
    EXPECT_EQ(Mode(folder + "/kiln-pub.pem"), 0600);
    EXPECT_EQ(Mode(folder + "/" + id + ".key"), 0600);
    EXPECT_TRUE(OruFile_Exists((folder + "/" + id + ".crt").c_str()));
    EXPECT_NE(OruKiln_GetServerCert(kiln.get()), nullptr);
    size_t certificates = 0;
    for (const std::string& line : Lines("LINK "))
        certificates += line.find("/pki/certificate 200") != std::string::npos;
    EXPECT_EQ(certificates, 1u);
    OruJsonValue* state = OruJson_ParseFile((folder + "/.state").c_str(), 0);
    ASSERT_NE(state, nullptr);
    EXPECT_STREQ(OruJson_ObjectGetString(state, "kilnId"), id.c_str());
    OruJson_Free(state);
    const ino_t before = Inode(folder + "/.state");

    ASSERT_EQ(OruKiln_Refresh(kiln.get()), 1);
    ASSERT_TRUE(log_.WaitSequence({2, 3, 4, 5, 1, 2, 3}));
    ASSERT_TRUE(WaitLines("VERIFY ", 2));
    EXPECT_EQ(Lines("GIVEN ").size(), 1u);
    EXPECT_STREQ(OruKiln_GetLocalId(kiln.get()), id.c_str());
    OruJsonValue* again = nullptr;
    certificates = 0;
    for (const std::string& line : Lines("LINK "))
    {
        certificates += line.find("/pki/certificate 200") != std::string::npos;
        if (line.find("/quor/register") != std::string::npos)
        {
            OruJson_Free(again);
            again = LinkHeaders(line);
        }
    }
    EXPECT_EQ(certificates, 1u);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(OruJson_ObjectGetString(again, "Kiln-Id"), id.c_str());
    EXPECT_NE(OruJson_ObjectGet(again, "Kiln-Token"), nullptr);
    OruJson_Free(again);
    EXPECT_EQ(Inode(folder + "/.state"), before);
}

/* A failed Verify: 7, then 5, and a retry after the reconnect delay that
 * succeeds once the directory verifies again. */
TEST_F(KilnTest, FailedVerifyRetries)
{
    Set("fail_verify 1");
    KilnPtr kiln = NewClient(FALSE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_TRUE(log_.WaitSequence({2, 7, 5}));
    ASSERT_TRUE(WaitLines("VERIFY ", 2)) << "no retry";
    EXPECT_EQ(Lines("VERIFY ").back().substr(Lines("VERIFY ").back().size() - 3), "bad");
    Set("fail_verify 0");
    ASSERT_TRUE(log_.WaitSequence({2, 7, 5, 2, 3}));
}

/* The failures of each step end in state 5; the identity ones pass 7. */
TEST_F(KilnTest, FailedSteps)
{
    struct Case
    {
        const char* set;
        bool failureState;
    };
    const Case cases[] = {
        {"fail_config 500", false},     {"omit realm", false},       {"fail_key 500", true},
        {"fail_caps 500", true},        {"fail_register 500", true}, {"register_mode no_pop", true},
        {"register_mode bad_id", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.set);
        Set(c.set);
        KilnPtr kiln = NewClient(TRUE);
        ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
        EXPECT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), -1);
        EXPECT_EQ(OruKiln_GetState(kiln.get()), 5u);
        const std::vector<uint32_t> states = log_.States();
        EXPECT_EQ(std::find(states.begin(), states.end(), 7u) != states.end(), c.failureState);
        /* A registration that failed wrote no state file. */
        EXPECT_FALSE(OruFile_Exists((RealmFolder(realm_) + "/.state").c_str()));
        kiln.reset();
        SetUp();
    }
}

/* A realm that is not a plain name fails the connect and writes nothing
 * outside the data folder's "kiln" folder. */
TEST_F(KilnTest, RealmOutsideRefused)
{
    Set("realm ../x");
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    EXPECT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), -1);
    EXPECT_FALSE(OruFile_Exists((data_ + "/x").c_str()));
    EXPECT_FALSE(OruFile_Exists((data_ + "/server/x").c_str()));
}

/* Capabilities answers: 1 stays 1, 7 gives 2, login_required gives 0x41. */
TEST_F(KilnTest, CapabilitiesAnswers)
{
    struct Case
    {
        const char* version;
        const char* login;
        uint32_t expectVersion;
        uint32_t caps;
    };
    const Case cases[] = {{"1", "0", 1, 0x01}, {"7", "0", 2, 0x01}, {"2", "1", 2, 0x41}};
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    for (const Case& c : cases)
    {
        Set(std::string("caps_version ") + c.version);
        Set(std::string("login_required ") + c.login);
        ASSERT_TRUE(Reconnect(kiln.get())) << c.version;
        EXPECT_EQ(OruKiln_GetVersion(kiln.get()), c.expectVersion) << c.version;
        EXPECT_EQ(OruKiln_GetCapabilities(kiln.get()), c.caps) << c.version;
        EXPECT_EQ(OruKiln_LoginRequired(kiln.get()), c.caps == 0x41 ? TRUE : FALSE);
    }
}

/* On demand: 1 until Wait; the link stays without sessions; after the last
 * session is released it is dropped after the idle delay. A Wait whose
 * cancel event is set gives 0. */
TEST_F(KilnTest, OnDemandAndIdle)
{
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    EXPECT_EQ(OruKiln_GetState(kiln.get()), 1u);
    EXPECT_TRUE(Lines("CONNECTED ").empty());

    EventPtr cancel(oru_event_create(TRUE, TRUE));
    EXPECT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, cancel.get()), 0);

    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    EXPECT_EQ(OruKiln_GetState(kiln.get()), 3u);
    int session = 0;
    ASSERT_GE(OruKiln_AddSession(kiln.get(), &session), 0);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln.get()), 1);
    ASSERT_TRUE(OruKiln_RemoveSession(kiln.get(), &session));
    ASSERT_TRUE(WaitState(kiln.get(), 1));
    EXPECT_TRUE(WaitLines("CLOSED ", 1));
    EXPECT_EQ(OruKiln_GetState(kiln.get()), 1u);
}

/* Resolve: an id registered by another client resolves, an unknown name
 * does not, a cancelled resolve gives 0. */
TEST_F(KilnTest, Resolve)
{
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    const std::string id = OruKiln_GetLocalId(kiln.get());
    ASSERT_FALSE(id.empty());
    uint32_t peer = 0;
    EXPECT_EQ(OruKiln_Resolve(kiln.get(), id.c_str(), &peer, kOruTestPatience, nullptr), 1);
    EXPECT_EQ(peer, OruKiln_GetCrakePeerId(kiln.get()));
    EXPECT_EQ(OruKiln_Resolve(kiln.get(), "nobody", &peer, kOruTestPatience, nullptr), -1);
    Set("resolve_delay_ms 5000");
    EventPtr cancel(oru_event_create(TRUE, FALSE));
    /* Whether the cancel comes before or during the resolve, it gives 0. */
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            oru_event_set(cancel.get());
        });
    EXPECT_EQ(OruKiln_Resolve(kiln.get(), id.c_str(), &peer, kOruTestPatience, cancel.get()), 0);
    canceller.join();
}

/* The older place of id and token: read from the settings when the state
 * file lacks them, removed once the state file is written; the directory
 * keeps an id it gave. An empty "publish/key" keeps the key. */
TEST_F(KilnTest, LegacySettingsAndEmptyKey)
{
    KilnPtr first = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(first.get()), 1);
    ASSERT_EQ(OruKiln_Wait(first.get(), kOruTestPatience, nullptr), 1);
    const std::string id = OruKiln_GetId(first.get());
    const std::string token = OruKiln_GetToken(first.get());
    const std::string key = OruKiln_GetPublicKey(first.get());
    first.reset();

    /* A new realm: no state file, the settings hold the id. */
    Set("realm " + realm_ + "-b");
    OruSettings* settings = OruSettings_New(0, nullptr);
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(OruSettings_SetStringOption(settings, "KilnId", id.c_str()), 0);
    ASSERT_EQ(OruSettings_SetStringOption(settings, "KilnToken", token.c_str()), 0);
    ASSERT_EQ(OruSettings_SetStringOption(settings, "KilnUrl", Url().c_str()), 0);
    ASSERT_EQ(OruSettings_SetBoolOption(settings, "KilnOnDemand", TRUE), 0);
    Set("empty_key 1");
    KilnPtr second = NewClient(TRUE);
    OruKiln_SetSettings(second.get(), settings);
    OruKiln_SetPublicKey(second.get(), key.c_str());
    ASSERT_EQ(OruKiln_Start(second.get()), 1);
    ASSERT_EQ(OruKiln_Wait(second.get(), kOruTestPatience, nullptr), 1);
    EXPECT_EQ(OruKiln_GetId(second.get()), id);
    EXPECT_EQ(Lines("GIVEN ").size(), 1u);
    EXPECT_FALSE(OruSettings_HasValue(settings, "KilnId"));
    EXPECT_FALSE(OruSettings_HasValue(settings, "KilnToken"));
    EXPECT_STREQ(OruKiln_GetPublicKey(second.get()), key.c_str());
    second.reset();
    OruSettings_Free(settings);
}

/* The ID certificate is renewed when the chain changes and when it is
 * about to expire (20 days left). */
TEST_F(KilnTest, IdCertificateRenewal)
{
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    auto certificates = [this]
    {
        size_t count = 0;
        for (const std::string& line : Lines("LINK "))
            count += line.find("/pki/certificate 200") != std::string::npos;
        return count;
    };
    Set("cert_days 20");
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    EXPECT_EQ(certificates(), 1u);
    Set("cert_days 365");
    ASSERT_TRUE(Reconnect(kiln.get()));
    EXPECT_EQ(certificates(), 2u) << "20 days left";
    ASSERT_TRUE(Reconnect(kiln.get()));
    EXPECT_EQ(certificates(), 2u) << "valid";
    Set("rotate_ca 1");
    ASSERT_TRUE(Reconnect(kiln.get()));
    EXPECT_EQ(certificates(), 3u) << "chain changed";
    EXPECT_NE(OruKiln_GetServerCert(kiln.get()), nullptr);
}

/* Machine registration: not registered without a certificate (no request),
 * registered after RegisterMachine, 401 and 404 give 0, 500 -1; the
 * registration signs the next directory registration; unregistering
 * deletes the files only after a 200 answer. */
TEST_F(KilnTest, MachineRegistration)
{
    OruKilnHttpClient* client = OruKilnHttpClient_New();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(OruKilnHttpClient_Init(client, Url().c_str(), nullptr), 1);
    EXPECT_EQ(OruKilnHttpClient_LoadCertificate(client, 0), -1);
    EXPECT_EQ(OruKilnHttpClient_IsMachineRegistered(client, nullptr), 0);
    EXPECT_TRUE(Lines("HTTPS GET /machine/").empty());

    long status = 0;
    EXPECT_EQ(OruKilnHttpClient_RegisterMachine(client, "", &status), -1);
    ASSERT_EQ(OruKilnHttpClient_RegisterMachine(client, "test-token", &status), 1);
    EXPECT_EQ(status, 200);
    EXPECT_NE(OruKilnHttpClient_GetCert(client), nullptr);
    EXPECT_EQ(OruKilnHttpClient_IsMachineRegistered(client, &status), 1);
    EXPECT_EQ(Lines("SIGNED ").back().substr(Lines("SIGNED ").back().size() - 2), "ok");
    struct Case
    {
        const char* code;
        int result;
    };
    for (const Case& c : {Case{"401", 0}, Case{"404", 0}, Case{"500", -1}})
    {
        Set(std::string("fail_machine_get ") + c.code);
        EXPECT_EQ(OruKilnHttpClient_IsMachineRegistered(client, &status), c.result) << c.code;
        EXPECT_EQ(status, atoi(c.code));
    }
    Set("fail_machine_get 0");

    /* The directory client signs its registration with the machine key. */
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    EXPECT_TRUE(OruKiln_IsMachineRegistered(kiln.get()));
    bool signedRegister = false;
    for (const std::string& line : Lines("LINK "))
    {
        if (line.find("/quor/register") == std::string::npos)
            continue;
        OruJsonValue* headers = LinkHeaders(line);
        const char* auth = OruJson_ObjectGetString(headers, "Authorization");
        signedRegister = auth && strncmp(auth, "Signature keyId=", 16) == 0 &&
                         OruJson_ObjectGet(headers, "Date");
        OruJson_Free(headers);
    }
    EXPECT_TRUE(signedRegister);
    kiln.reset();

    OruCertData* data = OruKilnHttpClient_GetCertData(client);
    const std::string certPath = OruCertData_GetCertPath(data);
    const std::string keyPath = OruCertData_GetKeyFilePath(data);
    Set("fail_machine_delete 500");
    EXPECT_EQ(OruKilnHttpClient_UnregisterMachine(client, "test-token", &status), -1);
    EXPECT_TRUE(OruFile_Exists(certPath.c_str()));
    EXPECT_TRUE(OruFile_Exists(keyPath.c_str()));
    Set("fail_machine_delete 0");
    EXPECT_EQ(OruKilnHttpClient_UnregisterMachine(client, "test-token", &status), 1);
    EXPECT_FALSE(OruFile_Exists(certPath.c_str()));
    EXPECT_FALSE(OruFile_Exists(keyPath.c_str()));
    OruKilnHttpClient_Free(client);
}

/* In service-process mode the client type is "none" and no client unique
 * id is sent. */
TEST_F(KilnTest, ServiceProcessHeaders)
{
    KilnPtr kiln = NewClient(TRUE);
    OruKiln_SetServiceProcess(kiln.get(), TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    OruJsonValue* headers = nullptr;
    for (const std::string& line : Lines("LINK "))
    {
        if (line.find("/quor/register") != std::string::npos)
            headers = LinkHeaders(line);
    }
    ASSERT_NE(headers, nullptr);
    EXPECT_STREQ(OruJson_ObjectGetString(headers, "Oru-Client-Type"), "none");
    EXPECT_EQ(OruJson_ObjectGet(headers, "Oru-Client-Unique-Id"), nullptr);
    OruJson_Free(headers);
}

/* The log never shows the token or the proof-of-possession token, not
 * even at the most detailed level. */
TEST_F(KilnTest, NoTokenInLog)
{
    OruLogCapture capture;
    WLog_SetLogLevel(WLog_GetRoot(), WLOG_TRACE);
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    const std::string token = OruKiln_GetToken(kiln.get());
    const std::string pop = OruKiln_GetPopToken(kiln.get());
    kiln.reset();
    WLog_SetLogLevel(WLog_GetRoot(), WLOG_WARN);
    ASSERT_FALSE(token.empty());
    ASSERT_FALSE(pop.empty());
    bool identity = false;
    for (const std::string& text : capture.Texts())
    {
        EXPECT_EQ(text.find(token), std::string::npos) << text;
        EXPECT_EQ(text.find(pop), std::string::npos) << text;
        identity = identity || text.rfind("Identity after Register", 0) == 0;
    }
    EXPECT_TRUE(identity);
}

/* ---- Version 3 through the entry table ---- */

namespace
{

std::atomic<int64_t> gClockDiff{0};
std::atomic<int> gClientRegistrations{0};
std::atomic<int> gHostRegistrations{0};
std::atomic<int> gPeerRequests{0};
std::string gSignUrl;

int CapabilitiesV3(OruKiln* kiln, uint32_t, HANDLE)
{
    OruKiln_SetVersion(kiln, 3);
    OruKiln_SetClockDiff(kiln, gClockDiff);
    return 1;
}

int RegisterClientV3(OruKiln*, const char* keyFile, const char* certFile, uint32_t, HANDLE)
{
    gClientRegistrations++;
    return OruFile_Exists(keyFile) && OruFile_Exists(certFile) ? 1 : -1;
}

int RegisterHostV3(OruKiln* kiln, const char*, const char*, uint32_t, HANDLE)
{
    gHostRegistrations++;
    OruKiln_SetId(kiln, "machine-v3");
    OruKiln_SetPopToken(kiln, "pop-v3");
    return 1;
}

/* Signs the request beside the key by the test directory's stand-in. */
int SignPeer(const char* peerId, const char* keyFile, char* buffer, size_t size)
{
    gPeerRequests++;
    std::string csrPath = keyFile;
    csrPath.replace(csrPath.size() - 4, 4, ".csr");
    char* csr = OruFile_Load(csrPath.c_str(), nullptr, 0);
    if (!csr)
        return -1;
    OruJsonValue* request = OruJson_NewObject();
    const bool built = request && OruJson_ObjectSetString(request, "csr", csr) == 1 &&
                       OruJson_ObjectSetString(request, "cn", peerId) == 1;
    free(csr);
    char* text = built ? OruJson_Serialize(request, 0) : nullptr;
    OruJson_Free(request);
    if (!text)
        return -1;
    const std::string body = text;
    free(text);
    static const long kAccepted[] = {200, 0};
    std::string reply;
    if (OruKilnUtil_HttpRequest("POST", gSignUrl.c_str(), "TestSign", nullptr, &body, kAccepted,
                                nullptr, &reply) != 1)
        return -1;
    OruJsonValue* answer = OruJson_Parse(reply.data(), reply.size(), 0);
    const char* pem = OruJson_ObjectGetString(answer, "certificate");
    const int result = pem && snprintf(buffer, size, "%s", pem) < static_cast<int>(size) ? 1 : -1;
    OruJson_Free(answer);
    return result;
}

int RequestPeerIdV3(OruKiln*, const char* peerId, const char* keyFile, char* buffer, size_t size,
                    uint32_t, HANDLE)
{
    return SignPeer(peerId, keyFile, buffer, size);
}

int RenewPeerIdV3(OruKiln*, const char* peerId, const char* keyFile, const char*, char* buffer,
                  size_t size, uint32_t, HANDLE)
{
    return SignPeer(peerId, keyFile, buffer, size);
}

const OruKilnOps kOpsV3 = []
{
    OruKilnOps ops = kOps;
    ops.capabilitiesV3 = CapabilitiesV3;
    ops.registerClientV3 = RegisterClientV3;
    ops.registerHostV3 = RegisterHostV3;
    ops.requestPeerIdV3 = RequestPeerIdV3;
    ops.renewPeerIdV3 = RenewPeerIdV3;
    return ops;
}();

} // namespace

class KilnV3Test : public KilnTest
{
protected:
    void SetUp() override
    {
        KilnTest::SetUp();
        ASSERT_TRUE(OruEnv_Set(ORU_KILN_VERSION_ENV, "3"));
        gSignUrl = Url() + "/test/sign";
        gClockDiff = 0;
        gClientRegistrations = 0;
        gHostRegistrations = 0;
        gPeerRequests = 0;
        OruKiln_SetOps(&kOpsV3);
    }
    void TearDown() override
    {
        OruKiln_SetOps(&kOps);
        unsetenv(ORU_KILN_VERSION_ENV);
    }
};

/* A viewer without a server: only its client peer registers, no Verify;
 * its peer certificate is requested once, then renewed when 20 days are
 * left or the chain changed; the state file lies under the server folder. */
TEST_F(KilnV3Test, ViewerClientPeerOnly)
{
    Set("cert_days 20");
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    EXPECT_EQ(OruKiln_GetVersion(kiln.get()), 3u);
    EXPECT_EQ(gClientRegistrations.load(), 1);
    EXPECT_EQ(gHostRegistrations.load(), 0);
    EXPECT_EQ(gPeerRequests.load(), 1);
    EXPECT_TRUE(Lines("VERIFY ").empty());
    EXPECT_TRUE(OruFile_Exists((data_ + "/server/kiln/" + realm_ + "/.state").c_str()));
    EXPECT_FALSE(OruFile_Exists((RealmFolder(realm_) + "/.state").c_str()));

    Set("cert_days 365");
    ASSERT_TRUE(Reconnect(kiln.get()));
    EXPECT_EQ(gPeerRequests.load(), 2) << "20 days left";
    ASSERT_TRUE(Reconnect(kiln.get()));
    EXPECT_EQ(gPeerRequests.load(), 2) << "valid";
    Set("rotate_ca 1");
    ASSERT_TRUE(Reconnect(kiln.get()));
    EXPECT_EQ(gPeerRequests.load(), 3) << "chain changed";
}

/* The clock check: 10800 s pass, 10801 s either way fail; a service
 * process registers its host peer and verifies. */
TEST_F(KilnV3Test, ClockAndServiceProcess)
{
    struct Case
    {
        int64_t diff;
        int result;
    };
    for (const Case& c : {Case{10800, 1}, Case{10801, -1}, Case{-10801, -1}})
    {
        gClockDiff = c.diff;
        KilnPtr kiln = NewClient(TRUE);
        ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
        EXPECT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), c.result) << c.diff;
    }
    gClockDiff = 0;
    KilnPtr kiln = NewClient(TRUE);
    OruKiln_SetServiceProcess(kiln.get(), TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    /* The directory knows no "machine-v3" on this link: Verify fails. */
    EXPECT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), -1);
    EXPECT_GE(gHostRegistrations.load(), 1);
    EXPECT_TRUE(WaitLines("VERIFY ", 1));
}

/* Without the version-3 entries every step fails like a failed step. */
TEST_F(KilnV3Test, EmptyTableFails)
{
    OruKiln_SetOps(&kOps);
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    EXPECT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), -1);
    const std::vector<uint32_t> states = log_.States();
    EXPECT_NE(std::find(states.begin(), states.end(), 7u), states.end());
}

/* The link over the other schemes of the router: the configuration names a
 * tls, ws or wss router, which the client reaches and checks against the
 * trust anchors. */
class KilnRouterSchemeTest : public KilnTest
{
protected:
    static void SetUpTestSuite()
    {
        router_ = "wss";
        KilnTest::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        KilnTest::TearDownTestSuite();
        router_ = "tcp";
    }
};

TEST_F(KilnRouterSchemeTest, ConnectsOverWss)
{
    KilnPtr kiln = NewClient(TRUE);
    ASSERT_EQ(OruKiln_Start(kiln.get()), 1);
    ASSERT_EQ(OruKiln_Wait(kiln.get(), kOruTestPatience, nullptr), 1);
    EXPECT_EQ(Lines("VERIFY ").size(), 1u);
    EXPECT_NE(std::string(OruKiln_GetLocalId(kiln.get())), "");
}
