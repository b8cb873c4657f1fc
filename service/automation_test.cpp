/*
 * The automation service on a free loopback port, asked by curl (an
 * independent HTTP client) with the token it wrote, answering over the real
 * client control from a recording proxy whose session start makes real
 * viewer sessions. Also the service's run and stop.
 */
#include "service/automation.h"

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service/client_control/client_control_test_support.h"
#include "service/client_control/server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace
{

using namespace quor::automation;
using quor::client_control::test::Recorder;
namespace cc = quor::client_control;

struct CurlAnswer
{
    int status = 0;
    std::string body;
};

/* Runs curl with args (no shell: every argument is one of ours); the body
 * and the status. */
CurlAnswer Curl(const std::vector<std::string>& args)
{
    std::string command = "curl -s -g --max-time 20 -o - -w '\\n%{http_code}'";
    for (const std::string& arg : args)
    {
        std::string quoted = "'";
        for (char c : arg)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " " + quoted + "'";
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, count);
    pclose(pipe);
    const size_t newline = output.rfind('\n');
    if (newline == std::string::npos)
        return {};
    return CurlAnswer{atoi(output.c_str() + newline + 1), output.substr(0, newline)};
}

class AutomationService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        (void)cc::test::RecordingLog::install();
        OruSharee_SetManagerOps(ShareeManager_GetOps());
        proxy_ = cc::test::NewRecordingProxy(&recorder_);
        ASSERT_NE(proxy_, nullptr);
        const std::string url = cc::test::UniqueUrl("automation");
        auto channel = cc::server::create_with_url(url, proxy_);
        ASSERT_TRUE(channel.is_ok());
        server_ = std::make_unique<quor::nng_channel::NngChannel>(std::move(channel).value());
        ASSERT_TRUE(server_->start().is_ok());
        service_ = Automation::create(Options{0, url, folder_.Path()});
        ASSERT_NE(service_, nullptr);
        runner_ = std::thread([this] { ran_ = service_->run().is_ok() ? 1 : -1; });
        ASSERT_TRUE(quor::test::WaitUntil([this] { return service_->port() > 0; }));
        token_ = quor::test::ReadText(service_->token_path());
        ASSERT_EQ(token_.size(), 64u);
    }
    void TearDown() override
    {
        if (service_)
        {
            EXPECT_TRUE(service_->stop().is_ok());
            runner_.join();
            EXPECT_EQ(ran_, 1);
        }
        server_.reset();
        cc::test::FreeSessions(recorder_);
        OruClientControlProxy_Free(proxy_);
        OruSharee_SetManagerOps(nullptr);
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(service_->port()); }
    /* A request with the token. */
    CurlAnswer Ask(const std::string& method, const std::string& path,
                   std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"-X", method, "-H", "Authorization: Bearer " + token_};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(Base() + path);
        return Curl(args);
    }

    quor::test::TempFolder folder_;
    Recorder recorder_;
    OruClientControlProxy* proxy_ = nullptr;
    std::unique_ptr<quor::nng_channel::NngChannel> server_;
    std::unique_ptr<Automation> service_;
    std::thread runner_;
    std::atomic<int> ran_{0};
    std::string token_;
};

/* The routes that need no session, by method and path. */
TEST_F(AutomationService, RouteTable)
{
    const struct
    {
        const char* method;
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"GET", "/quor/oru/health", 200, "Quor Oru is running!"},
        {"GET", "/quor/oru/health?x=1&y", 200, "Quor Oru is running!"},
        {"GET", "/quor/oru/Health", 404, "Not Found!"},
        {"PUT", "/quor/oru/health", 404, "Not Found!"},
        {"GET", "/quor/oru/client", 501, ""},
        {"GET", "/quor/oru/client/anything", 501, ""},
        {"GET", "/quor/oru/server", 501, ""},
        {"GET", "/quor/oru/config", 501, ""},
        {"POST", "/quor/oru/clientX", 501, ""},
        {"GET", "/quor/oru/sessions", 200, "[]"},
        {"DELETE", "/quor/oru/sessions", 501, ""},
        {"GET", "/quor/oru/sessions/not-a-uuid", 404, ""},
        {"DELETE", "/quor/oru/sessions/not-a-uuid", 404, ""},
        {"POST", "/quor/oru/sessions/abc", 501, ""},
        {"GET", "/quor/oru/invitations", 501, ""},
        {"POST", "/quor/oru/invitations", 501, ""},
        {"GET", "/quor/oru/invitations/abc", 501, ""},
        {"DELETE", "/quor/oru/invitations/abc", 501, ""},
        {"POST", "/quor/oru/invitations/abc", 404, "Not Found!"},
        {"GET", "/quor/oru/invitations/a.b", 404, "Not Found!"},
        {"GET", "/quor/oru/kiln", 200, R"({"kilnId":"","kilnUrl":"","kilnState":"initial"})"},
        {"POST", "/quor/oru/sessions?target=&password=x", 500, ""},
        {"POST", "/quor/oru/sessions", 500, ""},
        {"GET", "/", 404, "Not Found!"},
    };
    for (const auto& c : cases)
    {
        const CurlAnswer answer = Ask(c.method, c.path);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
    }
    /* HEAD has no body to compare. */
    EXPECT_EQ(
        Curl({"-I", "-H", "Authorization: Bearer " + token_, Base() + "/quor/oru/health"}).status,
        404);
}

/* Requests without the token, with another Host or with an Origin are
 * refused before any route runs; a body is refused by the library. */
TEST_F(AutomationService, CallerChecks)
{
    EXPECT_EQ(Curl({Base() + "/quor/oru/health"}).status, 401);
    EXPECT_EQ(Curl({"-H", "Authorization: Bearer wrong", Base() + "/quor/oru/health"}).status, 401);
    EXPECT_EQ(Ask("GET", "/quor/oru/health", {"-H", "Host: evil.example"}).status, 403);
    EXPECT_EQ(Ask("GET", "/quor/oru/health", {"-H", "Origin: http://127.0.0.1"}).status, 403);
    EXPECT_EQ(Ask("GET", "/quor/oru/health",
                  {"-H", "Host: localhost:" + std::to_string(service_->port())})
                  .status,
              200);
    EXPECT_EQ(Ask("POST", "/quor/oru/client/terminate", {"--data", "x=1"}).status, 413);
    EXPECT_TRUE(recorder_.seen().empty());
    struct stat info = {};
    ASSERT_EQ(stat(service_->token_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

/* A started session is answered with its quoted id, listed, shown alone,
 * and stopped. */
TEST_F(AutomationService, StartListShowStop)
{
    const CurlAnswer started =
        Ask("POST", "/quor/oru/sessions?target=host%2B1&username=&password=a+b");
    ASSERT_EQ(started.status, 200);
    ASSERT_EQ(started.body.size(), 38u);
    const std::string id = started.body.substr(1, 36);
    {
        std::lock_guard<std::mutex> held(recorder_.lock);
        EXPECT_EQ(std::string(recorder_.lastStart.target.text), "host+1");
        EXPECT_EQ(recorder_.lastStart.username.length, 0);
        EXPECT_EQ(std::string(recorder_.lastStart.password.text), "a b");
    }
    const CurlAnswer list = Ask("GET", "/quor/oru/sessions");
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("\"sessionId\":\"" + id + "\""), std::string::npos) << list.body;
    const CurlAnswer one = Ask("GET", "/quor/oru/sessions/" + id);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ("[" + one.body + "]", list.body);
    std::string simple = id;
    std::erase(simple, '-');
    for (char& c : simple)
        c = static_cast<char>(toupper(c));
    EXPECT_EQ(Ask("GET", "/quor/oru/sessions/" + simple).status, 200);
    EXPECT_EQ(Ask("DELETE", "/quor/oru/sessions/" + id).status, 200);
}

/* Terminate answers 200 when the application accepts, 500 when it refuses. */
TEST_F(AutomationService, Terminate)
{
    EXPECT_EQ(Ask("POST", "/quor/oru/client/terminate").status, 200);
    recorder_.terminateResult = -1;
    EXPECT_EQ(Ask("POST", "/quor/oru/client/terminate").status, 500);
    EXPECT_EQ(recorder_.seen(), (std::vector<std::string>{"ClientTerminate", "ClientTerminate"}));
}

/* Without the application's channel every route that needs it answers 500
 * and the service keeps running. */
TEST(AutomationNoApplication, ChannelRoutesAnswer500)
{
    quor::test::TempFolder folder;
    auto service = Automation::create(Options{0, cc::test::UniqueUrl("none"), folder.Path()});
    ASSERT_NE(service, nullptr);
    std::thread runner([&] { EXPECT_TRUE(service->run().is_ok()); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return service->port() > 0; }));
    const std::string token = quor::test::ReadText(service->token_path());
    const std::string base = "http://127.0.0.1:" + std::to_string(service->port());
    for (const char* path : {"/quor/oru/kiln", "/quor/oru/client/terminate"})
        EXPECT_EQ(Curl({"-X", std::string(path).ends_with("kiln") ? "GET" : "POST", "-H",
                        "Authorization: Bearer " + token, base + path})
                      .status,
                  500)
            << path;
    EXPECT_EQ(Curl({"-H", "Authorization: Bearer " + token, base + "/quor/oru/health"}).status,
              200);
    EXPECT_TRUE(service->stop().is_ok());
    runner.join();
    EXPECT_EQ(service->token_path(), "");
}

/* Stop before run returns at once; the C entry points accept NULL. */
TEST(AutomationLifecycle, StopBeforeRunAndNull)
{
    void* service = Automation_New();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(Automation_Stop(service), 1);
    EXPECT_EQ(Automation_Stop(service), 1);
    Automation_Free(service);
    EXPECT_EQ(Automation_Run(nullptr), -1);
    EXPECT_EQ(Automation_Stop(nullptr), -1);
    Automation_Free(nullptr);
    const OruAutomationOps* ops = Automation_GetOps();
    EXPECT_EQ(ops->New, &Automation_New);
}

/* Errors become their statuses; their debug forms name the variant. */
TEST(AutomationErrors, StatusAndDebugForm)
{
    EXPECT_EQ(Error::internal().status(), 500);
    EXPECT_EQ(Error::not_found().status(), 404);
    EXPECT_EQ(Error::not_implemented("x").status(), 501);
    EXPECT_EQ(Error::server("e").status(), 500);
    EXPECT_EQ(Error::not_implemented("/p").debug_string(), "NotImplemented(\"/p\")");
    EXPECT_EQ(Error::internal().debug_string(), "Internal");
}

/* The router alone: paths of absolute and authority targets. */
TEST(AutomationRouter, TargetForms)
{
    EXPECT_EQ(route("GET", "http://127.0.0.1/quor/oru/health?q", "inproc://x").status, 200);
    EXPECT_EQ(route("GET", "127.0.0.1:4490", "inproc://x").status, 404);
    EXPECT_EQ(route("GET", "/quor/oru/sessions/\xC3\xA9t\xC3\xA9", "inproc://x").status, 404);
    EXPECT_EQ(route("GET", "/quor/oru/invitations/\xC3\xA9t\xC3\xA9_1|2", "inproc://x").status,
              501);
}

} // namespace
