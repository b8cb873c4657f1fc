/*
 * Tests of the PAM logon check. The checks that reach PAM run in a child
 * copy of this test binary started under pam_wrapper, with a service file
 * of the test's own that uses pam_matrix and a password file of test users
 * (PamChild.*); in a plain run those tests skip, and the PamWrapper.* tests
 * start the children and collect their results. The children also run
 * whole delegated-credentials rounds between two authentication objects
 * with the PAM check as the sharer's "OnLogon" handler.
 */
#include "platform/linux/lib/shared/pam_logon.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth.h"
#include "auth/auth_test_support.h"
#include "core/status.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace
{

/* The service the children use, and where the parent tells them the
 * scratch folder is. */
constexpr const char* kService = "quor-oru-test";
constexpr const char* kChildDirVariable = "ORU_PAM_TEST_DIR";

/* Test users: alice may use the test service, bob only another one. */
constexpr const char* kPassdb = "alice:right-horse:quor-oru-test\n"
                                "bob:hunter2:other-service\n";

const char* ChildDir() { return getenv(kChildDirVariable); }

/* Skips a child test in a plain run; on success marks it passed for the
 * parent, which cannot see a skipped test from the exit code alone. */
class PamChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ChildDir())
            GTEST_SKIP() << "runs under pam_wrapper only (started by PamWrapper.*)";
    }
    void TearDown() override
    {
        if (!ChildDir() || HasFailure())
            return;
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::ofstream(std::string(ChildDir()) + "/" + info->name() + ".passed") << "ok\n";
    }
};

/* The sharer's front end for a delegated round: registers the PAM check as
 * "OnLogon" when a round starts. */
struct Sharer
{
    OruAuth* auth = nullptr;
    int begins = 0;
    static int OnServerBegin(void* context)
    {
        auto* self = static_cast<Sharer*>(context);
        self->begins++;
        if (OruAuth_Init(self->auth) < 1 || !OruAuth_GetSrd(self->auth))
            return -1;
        EXPECT_TRUE(OruSrd_RegisterCallback(OruAuth_GetSrd(self->auth), "OnLogon",
                                            OruCallback_Proc(&OruPamLogon_OnLogon),
                                            const_cast<char*>(kService)));
        return 1;
    }
};

/* The viewer's front end: delegated system credentials. */
struct Viewer
{
    const char* username = "alice";
    const char* password = "right-horse";
    static int Credentials(void* context, ORU_AUTH_CREDENTIALS* record)
    {
        auto* self = static_cast<Viewer*>(context);
        record->kind = ORU_AUTH_CRED_TYPE_SYSTEM;
        snprintf(record->username, sizeof(record->username), "%s", self->username);
        snprintf(record->password, sizeof(record->password), "%s", self->password);
        return 1;
    }
};

/* A viewer and a sharer after NEGOTIATE, both offering SRD. tamper names a
 * frame (in the order sent) whose last byte is changed on the way. */
struct Round
{
    OruAuth* viewer = OruAuth_New(ORU_AUTH_SIDE_CLIENT);
    OruAuth* sharer = OruAuth_New(ORU_AUTH_SIDE_SERVER);
    FrameRecorder toSharer;
    FrameRecorder toViewer;
    Sharer sharerEnd;
    Viewer viewerEnd;

    Round()
    {
        const uint8_t viewerList[] = {1, 2, 8};
        const uint8_t sharerList[] = {2, 1, 8};
        toSharer.Attach(viewer);
        toViewer.Attach(sharer);
        sharerEnd.auth = sharer;
        OruAuth_SetLocalList(viewer, viewerList, sizeof(viewerList));
        OruAuth_SetRemoteList(viewer, sharerList, sizeof(sharerList));
        OruAuth_SetRemoteList(sharer, viewerList, sizeof(viewerList));
        OruAuth_SetLocalList(sharer, sharerList, sizeof(sharerList));
        EXPECT_TRUE(OruAuth_RegisterCallback(sharer, "OnServerBegin",
                                             OruCallback_Proc(&Sharer::OnServerBegin), &sharerEnd));
        EXPECT_TRUE(OruAuth_RegisterCallback(viewer, "Credentials",
                                             OruCallback_Proc(&Viewer::Credentials), &viewerEnd));
    }
    ~Round()
    {
        OruAuth_Free(viewer);
        OruAuth_Free(sharer);
    }
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

    void Run(int tamper = -1)
    {
        EXPECT_EQ(OruAuth_Begin(viewer), 1);
        for (int sent = 0; sent < 16; sent++)
        {
            const bool forSharer = !toSharer.frames.empty();
            FrameRecorder& queue = forSharer ? toSharer : toViewer;
            if (queue.frames.empty())
                return;
            Bytes frame = queue.frames.front();
            queue.frames.pop_front();
            if (sent == tamper)
                frame.back() ^= 0x01;
            OruAuth* receiver = forSharer ? sharer : viewer;
            if (OruAuth_GetState(receiver) <= ORU_AUTH_STATE_FAILURE)
                Deliver(receiver, frame);
        }
        ADD_FAILURE() << "the round did not settle";
    }
};

/* Writes a file with the given text; false on failure. */
bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out);
}

/* Runs one PamChild test in a copy of this binary under pam_wrapper; true
 * when it ran and passed. */
bool RunChild(const std::string& test)
{
    const quor::test::TempFolder folder;
    if (!folder.Ok())
        return false;
    const std::string base = folder.Path();
    const std::string services = base + "/services";
    const std::string passdb = base + "/passdb";
    const std::string module = ORU_PAM_MATRIX_MODULE;
    std::string stack;
    for (const char* kind : {"auth", "account", "password", "session"})
        stack += std::string(kind) + " required " + module + " passdb=" + passdb + "\n";
    bool ok = mkdir(services.c_str(), 0700) == 0 && WriteFile(passdb, kPassdb) &&
              WriteFile(services + "/" + kService, stack);

    std::vector<std::string> env;
    for (char** entry = environ; *entry; entry++)
    {
        const std::string text = *entry;
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0)
            env.push_back(text);
    }
    /* The sanitizer runtime wants to come first; pam_wrapper only needs to
     * be loaded before PAM is used. */
    const char* asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    env.push_back(std::string("LD_PRELOAD=") + ORU_PAM_WRAPPER_LIBRARY);
    env.push_back("PAM_WRAPPER=1");
    /* Deep binding breaks the sanitizer runtime; this version of
     * pam_wrapper reads the variable under uid_wrapper's name. */
    env.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
    env.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
    env.push_back("PAM_WRAPPER_SERVICE_DIR=" + services);
    env.push_back(std::string(kChildDirVariable) + "=" + base);
    std::vector<char*> envp;
    for (std::string& text : env)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=PamChild." + test;
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (ok && posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) == 0)
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    else
        ok = false;
    const std::string marker = base + "/" + test + ".passed";
    ok = ok && access(marker.c_str(), F_OK) == 0;
    return ok;
}

} // namespace

// Arguments that never reach PAM: empty or missing user or password, and
// service names that are not a plain file name.
TEST(PamLogon, RefusedArguments)
{
    struct Case
    {
        const char* service;
        const char* username;
        const char* password;
    };
    const std::string tooLong(ORU_PAM_MAX_SERVICE + 1, 's');
    const Case cases[] = {
        {kService, nullptr, "pw"},        {kService, "", "pw"},     {kService, "alice", nullptr},
        {kService, "alice", ""},          {nullptr, "alice", "pw"}, {"", "alice", "pw"},
        {"../etc/x", "alice", "pw"},      {"..", "alice", "pw"},    {".", "alice", "pw"},
        {tooLong.c_str(), "alice", "pw"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(-1, OruPamLogon_Check(c.service, c.username, c.password))
            << (c.service ? c.service : "(null)");
    }
}

// The service name comes from the "PamService" setting when it is usable,
// else the default.
TEST(PamLogon, ServiceFromSettings)
{
    EXPECT_STREQ(ORU_PAM_DEFAULT_SERVICE, OruPamLogon_GetService(nullptr));
    struct Case
    {
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {{nullptr, ORU_PAM_DEFAULT_SERVICE},
                          {"custom-login", "custom-login"},
                          {"../shadow", ORU_PAM_DEFAULT_SERVICE},
                          {"", ORU_PAM_DEFAULT_SERVICE}};
    for (const Case& c : cases)
    {
        OruSettings* settings = OruSettings_New(0, nullptr);
        ASSERT_NE(nullptr, settings);
        if (c.stored)
        {
            EXPECT_EQ(1, OruSettings_SetStrValue(settings, ORU_PAM_SERVICE_SETTING, c.stored));
        }
        EXPECT_STREQ(c.expected, OruPamLogon_GetService(settings));
        OruSettings_Free(settings);
    }
}

// Each PAM test passes in its child under pam_wrapper.
TEST(PamWrapper, ChildrenPass)
{
    for (const char* test : {"CheckAcceptsAndRefuses", "DelegatedRoundAccepted",
                             "DelegatedRoundRefused", "DelegatedRoundTampered"})
        EXPECT_TRUE(RunChild(test)) << test;
}

// The right password of a user allowed on the service logs on; a wrong
// password, a user of another service and an unknown user do not.
TEST_F(PamChild, CheckAcceptsAndRefuses)
{
    struct Case
    {
        const char* username;
        const char* password;
        int result;
    };
    const Case cases[] = {
        {"alice", "right-horse", 0}, {"alice", "wrong-horse", -1}, {"alice", "right-hors", -1},
        {"bob", "hunter2", -1},      {"carol", "right-horse", -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.result, OruPamLogon_Check(kService, c.username, c.password)) << c.username;
        EXPECT_EQ(c.result,
                  OruPamLogon_OnLogon(const_cast<char*>(kService), nullptr, c.username, c.password))
            << c.username;
    }
}

// A whole delegated round between two authentication objects, checked by
// PAM on the sharer, ends in Success on both sides.
TEST_F(PamChild, DelegatedRoundAccepted)
{
    Round round;
    round.Run();
    EXPECT_EQ(ORU_AUTH_TYPE_SRD, OruAuth_GetType(round.viewer));
    EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(round.sharer));
    EXPECT_EQ(ORU_AUTH_STATE_SUCCESS, OruAuth_GetState(round.viewer));
    EXPECT_EQ(1, round.sharerEnd.begins);
}

// PAM refusing the delegated password fails the round on both sides with
// NSTATUS_AUTH_FAILURE and a retry allowed.
TEST_F(PamChild, DelegatedRoundRefused)
{
    for (const char* user : {"alice", "bob"})
    {
        Round round;
        round.viewerEnd.username = user;
        round.viewerEnd.password = "wrong-horse";
        round.Run();
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(round.sharer)) << user;
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(round.viewer)) << user;
        EXPECT_EQ(NSTATUS_AUTH_FAILURE, OruAuth_GetStatus(round.viewer)) << user;
        EXPECT_TRUE(OruAuth_ShouldRetry(round.viewer)) << user;
    }
}

// A round with a changed Accept, Confirm or Delegate fails even with the
// right password.
TEST_F(PamChild, DelegatedRoundTampered)
{
    for (int frame : {2, 3, 4})
    {
        Round round;
        round.Run(frame);
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(round.sharer)) << frame;
        EXPECT_EQ(ORU_AUTH_STATE_FAILURE, OruAuth_GetState(round.viewer)) << frame;
    }
}
