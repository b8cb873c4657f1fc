/*
 * The listening server on loopback, in unattended mode (no system host):
 * how accepted connections are classified (relay requests to the relay
 * host server, HTTP to WebSocket sessions, plain sessions refused when
 * encryption is required), pending sessions that fail, the host candidates
 * text, the loopback check, the certificate pair and the attachment rules.
 */
#include "session/server.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/settings_accessors.h"
#include "rtc/net_test_support.h"
#include "rtc/zib_host_server.h"
#include "rtc/zib_request.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "utils/log_capture_test.h"
#include "session/session_test_support.h"

namespace session_server_test
{

namespace
{

using quor::test::WaitUntil;

using quor::Uuid;
using quor::zib::HostServer;
using quor::zib::ZibConnectReq;

const Uuid kAssociation = *Uuid::parse("6a1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const Uuid kCandidate = *Uuid::parse("21111111-2222-3333-4444-555555555555");

/* A short session frame holding a HANDSHAKE body. */
std::string HandshakeFrame()
{
    std::string frame = {64, 0, 1, static_cast<char>(0x80), 20, 1, 7, 0};
    frame.resize(4 + 64, '\0');
    return frame;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* The server's owner: counts its callbacks. */
struct Owner
{
    std::atomic<int> accepted{0};
    std::atomic<int> attached{0};
    std::atomic<int> detached{0};
    static void OnAccept(void* context, OruSharer*) { static_cast<Owner*>(context)->accepted++; }
    static void OnAttach(void* context, OruSharer*) { static_cast<Owner*>(context)->attached++; }
    static int OnDetach(void* context, OruSharer*)
    {
        static_cast<Owner*>(context)->detached++;
        return 1;
    }
};

class ServerTest : public OruSessionSuite
{
protected:
    void TearDown() override
    {
        OruServer_Free(server_);
        OruSettings_Free(settings_);
    }

    /* An unattended server on 127.0.0.1 at a port of the system's choice. */
    void Start(bool encryption)
    {
        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
        OruSettings_SetSourceHostname(settings_, "127.0.0.1:4489");
        ASSERT_GE(OruSettings_SetSourcePort(settings_, 0), 0);
        ASSERT_GE(OruSettings_SetEncryptionEnabled(settings_, encryption ? TRUE : FALSE), 0);
        server_ = OruServer_New(settings_);
        ASSERT_NE(server_, nullptr);
        OruServer_SetUnattendedMode(server_, TRUE);
        ASSERT_TRUE(OruServer_RegisterCallback(server_, "OnAccept",
                                               OruCallback_Proc(&Owner::OnAccept), &owner_));
        ASSERT_TRUE(OruServer_RegisterCallback(server_, "OnSharerAttach",
                                               OruCallback_Proc(&Owner::OnAttach), &owner_));
        ASSERT_TRUE(OruServer_RegisterCallback(server_, "OnSharerDetach",
                                               OruCallback_Proc(&Owner::OnDetach), &owner_));
        ASSERT_EQ(OruServer_Start(server_), 1);
        port_ = OruServer_GetListenerPort(server_);
        ASSERT_GT(port_, 0);
    }

    OruSettings* settings_ = nullptr;
    OruServer* server_ = nullptr;
    Owner owner_;
    int port_ = 0;
};

// A plain session handshake becomes a pending session without encryption and
// is refused with it; an HTTP upgrade becomes a WebSocket session; first
// bytes of no known protocol make a session that fails on its first frame.
TEST_F(ServerTest, ClassifiesByFirstBytesAndPolicy)
{
    struct Case
    {
        const char* name;
        bool encryption;
        std::string first;
        bool session;
    };
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const Case cases[] = {
        {"plain session", false, HandshakeFrame(), true},
        {"websocket", false, upgrade, true},
        {"plain session, encryption on", true, HandshakeFrame(), false},
        {"http, encryption on", true, upgrade, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Start(c.encryption);
        const int fd = OruTestConnect(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(OruTestWrite(fd, c.first));
        if (c.session)
        {
            EXPECT_TRUE(WaitUntil([&] { return owner_.accepted.load() == 1; }));
            EXPECT_TRUE(WaitUntil([&] { return OruServer_GetClientCount(server_) == 1; }));
            if (c.first == upgrade)
            {
                EXPECT_EQ(OruTestReadUntil(fd, "\r\n\r\n").substr(0, 12), "HTTP/1.1 101");
            }
            /* The peer goes: the pending session fails and is detached. */
            close(fd);
            EXPECT_TRUE(WaitUntil([&] { return OruServer_GetClientCount(server_) == 0; }));
            EXPECT_TRUE(WaitUntil([&] { return owner_.detached.load() == 1; }));
        }
        else
        {
            EXPECT_TRUE(OruTestSeesClose(fd));
            close(fd);
            EXPECT_EQ(owner_.accepted.load(), 0);
        }
        OruServer_Free(server_);
        server_ = nullptr;
        OruSettings_Free(settings_);
        settings_ = nullptr;
        owner_.accepted = 0;
        owner_.detached = 0;
    }

    Start(false);
    const int fd = OruTestConnect(port_);
    ASSERT_TRUE(OruTestWrite(fd, "abcdefgh"));
    EXPECT_TRUE(OruTestSeesClose(fd));
    close(fd);
    EXPECT_TRUE(WaitUntil([&] { return owner_.detached.load() == 1; }));
    EXPECT_EQ(OruServer_GetClientCount(server_), 0u);
}

// A relay connect request on the listening port goes to the relay host
// server (parked under its association), never to a session.
TEST_F(ServerTest, RelayRequestsGoToTheHostServer)
{
    Start(true);
    HostServer::Register(kAssociation);
    auto ask = [this](const Uuid& association)
    {
        const int fd = OruTestConnect(port_);
        std::vector<uint8_t> request;
        if (fd < 0 || !ZibConnectReq{2, "127.0.0.1", association, kCandidate}.write(request) ||
            !OruTestWrite(fd, std::string(request.begin(), request.end())))
            return std::string();
        const std::string header = OruTestRead(fd, 8);
        std::string payload;
        if (header.size() == 8)
        {
            const size_t size =
                (static_cast<uint8_t>(header[4]) << 8) | static_cast<uint8_t>(header[5]);
            payload = OruTestRead(fd, size - 8);
            for (char& ch : payload)
                ch = static_cast<char>(ch ^ header[7]);
        }
        close(fd);
        return payload;
    };
    EXPECT_EQ(ask(kAssociation).substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(ask(kCandidate).substr(0, 22), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(HostServer::Unregister(kAssociation));
    EXPECT_EQ(owner_.accepted.load(), 0);
}

// The host candidates name every listener in order with its id and URL
// (an IPv6 address in brackets); the loopback check knows exactly their
// address and port.
TEST_F(ServerTest, HostCandidatesAndLoopbackCheck)
{
    Start(false);
    OruSettings_SetSourceHostname(settings_, "127.0.0.2:4489");
    ASSERT_GE(OruSettings_SetSourcePort(settings_, port_), 0);
    ASSERT_EQ(OruServer_OpenListeners(server_), 1);
    char* text = nullptr;
    ASSERT_EQ(OruServer_GatherHosts(server_, "machine-1", &text), 1);
    const std::string json = text;
    free(text);
    const std::string url1 = "tcp://127.0.0.1:" + std::to_string(port_);
    const std::string url2 = "tcp://127.0.0.2:" + std::to_string(port_);
    EXPECT_EQ(json.rfind("{\"id\":\"machine-1\",\"candidates\":[{\"id\":\"", 0), 0u) << json;
    ASSERT_NE(json.find(url1), std::string::npos) << json;
    ASSERT_NE(json.find(url2), std::string::npos) << json;
    EXPECT_LT(json.find(url1), json.find(url2));
    EXPECT_EQ(OruServer_GatherHosts(server_, nullptr, &text), -1);
    EXPECT_EQ(OruServer_GatherHosts(server_, "\xff", &text), -1);

    EXPECT_TRUE(OruServer_IsConnectionLoopback(server_, "127.0.0.2", port_));
    EXPECT_FALSE(OruServer_IsConnectionLoopback(server_, "127.0.0.2", port_ + 1));
    EXPECT_FALSE(OruServer_IsConnectionLoopback(server_, "127.0.0.3", port_));
    EXPECT_FALSE(OruServer_IsConnectionLoopback(nullptr, "127.0.0.1", port_));

    /* An IPv6 listener's URL holds its address in brackets. */
    if (!OruTestHasIpv6Loopback())
        return;
    ASSERT_EQ(OruServer_CloseListeners(server_), 1);
    OruSettings_SetSourceHostname(settings_, "::1");
    ASSERT_GE(OruSettings_SetSourcePort(settings_, 0), 0);
    ASSERT_EQ(OruServer_OpenListeners(server_), 1);
    ASSERT_EQ(OruServer_GatherHosts(server_, "machine-1", &text), 1);
    const std::string json6 = text;
    free(text);
    const std::string url6 = "tcp://[::1]:" + std::to_string(OruServer_GetListenerPort(server_));
    EXPECT_NE(json6.find("\"url\":\"" + url6 + "\""), std::string::npos) << json6;
}

// A port another program listens on: no listener opens, OpenListeners
// reports it and the log names the address and the reason; once the port
// is free the server thread listens there by itself and says so.
TEST_F(ServerTest, PortTakenIsReportedAndTriedAgain)
{
    Start(false);
    ASSERT_EQ(OruServer_CloseListeners(server_), 1);
    int port = 0;
    {
        OruTestLoopback other;
        port = other.Port();
        ASSERT_GE(OruSettings_SetSourcePort(settings_, port), 0);
        OruLogCapture capture;
        EXPECT_EQ(OruServer_OpenListeners(server_), -1);
        EXPECT_EQ(OruServer_GetListenerPort(server_), -1);
        const std::vector<std::string> texts = capture.Texts();
        const std::string reason =
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + strerror(EADDRINUSE);
        const std::string summary =
            "no connection can be accepted: nothing listens at port " + std::to_string(port);
        for (const std::string& text : {reason, summary})
            EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
        /* The owner gets the address and the reason to show. */
        OruListenFailure failure;
        ASSERT_TRUE(OruServer_GetListenFailure(server_, &failure));
        EXPECT_EQ(failure.address, "127.0.0.1:" + std::to_string(port));
        EXPECT_STREQ(failure.reason, strerror(EADDRINUSE));
    }
    OruLogCapture capture;
    /* Freed: the next try, at most one retry period away. */
    EXPECT_TRUE(WaitUntil([&] { return OruServer_GetListenerPort(server_) == port; },
                          static_cast<int>(4 * ORU_SERVER_LISTEN_RETRY)));
    /* At info level: where it listens, then that the retry succeeded. */
    const std::string where = "Listening on 127.0.0.1:" + std::to_string(port) + "/TCP";
    const std::string listening = "listening at port " + std::to_string(port);
    for (const std::string& text : {where, listening})
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                const std::vector<std::string> texts = capture.TextsAtLeast(WLOG_INFO);
                return std::find(texts.begin(), texts.end(), text) != texts.end();
            }))
            << text;
    OruListenFailure failure;
    EXPECT_FALSE(OruServer_GetListenFailure(server_, &failure));
}

// The certificate pair is made once with an owner-only key and kept; a
// pair whose key does not match is replaced by a new one.
TEST_F(ServerTest, CertificatePairMadeKeptAndReplaced)
{
    const std::string cert = data_->Path() + "/" + ORU_SERVER_CERT_FILE;
    const std::string key = data_->Path() + "/" + ORU_SERVER_KEY_FILE;
    OruServer* first = OruServer_New(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(OruServer_TlsInit(first), 1);
    EXPECT_TRUE(OruCert_ValidKey(OruServer_GetCert(first)));
    struct stat info
    {
    };
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string made = ReadFile(cert);
    OruServer_Free(first);

    OruServer* second = OruServer_New(nullptr);
    ASSERT_EQ(OruServer_TlsInit(second), 1);
    EXPECT_EQ(ReadFile(cert), made);
    OruServer_Free(second);

    /* A key of another pair. */
    OruTestTlsFiles other;
    ASSERT_TRUE(other.Ok());
    std::ofstream(key, std::ios::trunc) << ReadFile(other.Key());
    OruServer* third = OruServer_New(nullptr);
    ASSERT_EQ(OruServer_TlsInit(third), 1);
    EXPECT_NE(ReadFile(cert), made);
    EXPECT_TRUE(OruCert_ValidKey(OruServer_GetCert(third)));
    OruServer_Free(third);
}

// Attended mode keeps one attached session; unattended mode attaches
// nothing and only tells the owner.
TEST_F(ServerTest, AttachmentRules)
{
    settings_ = OruSettings_New(0, nullptr);
    server_ = OruServer_New(settings_);
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(OruServer_RegisterCallback(server_, "OnSharerAttach",
                                           OruCallback_Proc(&Owner::OnAttach), &owner_));
    ASSERT_TRUE(OruServer_RegisterCallback(server_, "OnSharerDetach",
                                           OruCallback_Proc(&Owner::OnDetach), &owner_));
    OruSharer* a = OruSharer_New(settings_);
    OruSharer* b = OruSharer_New(settings_);
    ASSERT_TRUE(a && b);
    OruServer_Attach(server_, a);
    EXPECT_EQ(OruServer_GetAttachment(server_), a);
    OruServer_Attach(server_, b);
    EXPECT_EQ(OruServer_GetAttachment(server_), b);
    EXPECT_EQ(owner_.attached.load(), 2);
    EXPECT_EQ(owner_.detached.load(), 1);
    OruServer_Attach(server_, nullptr);
    EXPECT_EQ(OruServer_GetAttachment(server_), nullptr);
    EXPECT_EQ(owner_.attached.load(), 2);
    EXPECT_EQ(owner_.detached.load(), 2);

    OruServer_SetUnattendedMode(server_, TRUE);
    OruServer_Attach(server_, a);
    EXPECT_EQ(owner_.attached.load(), 3);
    EXPECT_EQ(OruServer_GetAttachment(server_), nullptr);
    OruServer_Detach(server_);
    EXPECT_EQ(owner_.detached.load(), 2);
    EXPECT_EQ(OruServer_DetachSpecific(server_, a), 1);
    EXPECT_EQ(owner_.detached.load(), 3);

    /* The client list refuses what is not on it. */
    EXPECT_EQ(OruServer_AttachClient(server_, a), 1);
    EXPECT_EQ(OruServer_GetClientCount(server_), 1u);
    EXPECT_EQ(OruServer_DetachClient(server_, b), -1);
    EXPECT_EQ(OruServer_DetachClient(server_, a), 1);
    OruSharer_Free(a);
    OruSharer_Free(b);
}

} // namespace

} // namespace session_server_test
