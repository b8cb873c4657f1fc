/*
 * Tests of the sockets of the local message layer: endpoint URLs, socket
 * creation and its failures, the ipc socket file's permissions and folder,
 * the peer check and stopping.
 */
#include "channel/nng_socket.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "channel/nng_private.h"
#include "channel/nng_test_support.h"

namespace
{

using quor::nng_test::IpcFolder;
using quor::nng_test::LogRecorder;
using quor::nng_test::Socket;
using quor::nng_test::UniqueUrl;

std::string Format(uint32_t transport, const char* name, size_t size = ORU_NNG_URL_SIZE)
{
    char buffer[ORU_NNG_URL_SIZE];
    const int length = OruNngTransport_FormatUrl(buffer, size, transport, name);
    return length < 0 ? std::string("<-1>") : std::string(buffer, static_cast<size_t>(length));
}

/* Permission bits of the socket file behind an ipc URL; -1 when absent. */
int FileMode(const std::string& url)
{
    struct stat info
    {
    };
    if (stat(url.c_str() + strlen("ipc://"), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

} // namespace

/* URLs of endpoint names, with the ipc folder at its default. */
TEST(NngTransport, FormatUrlTable)
{
    unsetenv(ORU_ENV_IPC_DIR);
    struct Case
    {
        uint32_t transport;
        const char* name;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {2, "quor_service_control", 512, "ipc:///run/quor/quor_service_control"},
        {1, "quor_client_control", 512, "inproc://quor_client_control"},
        {3, "name", 512, "://name"},
        {0, "name", 512, "://name"},
        {1, "quor_client_control", 29, "inproc://quor_client_control"},
        {1, "quor_client_control", 28, "<-1>"}, /* would be cut */
        {2, "", 512, "<-1>"},
        {2, ".", 512, "<-1>"},
        {2, "..", 512, "<-1>"},
        {2, "../etc/x", 512, "<-1>"},
        {2, "a/b", 512, "<-1>"},
        {1, "a/b", 512, "inproc://a/b"},
        {2, nullptr, 512, "<-1>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(c.transport, c.name, c.size), c.expected)
            << c.transport << " " << (c.name ? c.name : "NULL") << " " << c.size;
}

/* No buffer or a zero size gives -1. */
TEST(NngTransport, FormatUrlWithoutBuffer)
{
    char buffer[8];
    EXPECT_EQ(OruNngTransport_FormatUrl(nullptr, 8, 1, "x"), -1);
    EXPECT_EQ(OruNngTransport_FormatUrl(buffer, 0, 1, "x"), -1);
}

/* QUOR_IPC_DIR moves the ipc folder when it holds an absolute path. */
TEST(NngTransport, IpcFolderFromEnvironment)
{
    struct Case
    {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"/tmp/oru-a", "ipc:///tmp/oru-a/n"},
        {"/tmp/oru-b/", "ipc:///tmp/oru-b/n"},
        {"relative/dir", "ipc:///run/quor/n"},
        {"", "ipc:///run/quor/n"},
        {"/", "ipc:///n"},
    };
    for (const Case& c : cases)
    {
        setenv(ORU_ENV_IPC_DIR, c.value, 1);
        EXPECT_EQ(Format(2, "n"), c.expected) << c.value;
    }
    unsetenv(ORU_ENV_IPC_DIR);
}

/* Socket creation refuses bad modes, bad URLs and other transports, each with its log line. */
TEST(NngSocket, CreationFailures)
{
    struct Case
    {
        const char* url;
        uint32_t mode;
        bool listen;
        const char* logged;
    };
    const Case cases[] = {
        {"inproc://oru_mode", 2, false, "failed to open socket ("},
        {"inproc://oru_mode", 7, true, "failed to open socket ("},
        {"tcp://127.0.0.1:5555", 0, false, "tcp is not a supported transport"},
        {"ws://127.0.0.1:5555", 0, true, "ws is not a supported transport"},
        {"not a url", 0, false, "not a url does not appear to be a valid url"},
    };
    for (const Case& c : cases)
    {
        LogRecorder log;
        OruNngSocket* socket = c.listen ? OruNngSocket_ListenEx(c.url, c.mode, FALSE)
                                        : OruNngSocket_ConnectEx(c.url, c.mode);
        EXPECT_EQ(socket, nullptr) << c.url;
        EXPECT_TRUE(log.Has(c.logged, WLOG_ERROR)) << c.url;
        OruNngSocket_Free(socket);
    }
    EXPECT_EQ(OruNngSocket_Connect(nullptr), nullptr);
}

/* The records keep URL, role, mode, transport and the polyamorous flag (listening pair sockets
 * only). */
TEST(NngSocket, RecordsWhatWasAsked)
{
    IpcFolder folder;
    struct Case
    {
        uint32_t transport;
        uint32_t mode;
        bool listen;
        BOOL polyamorous;
        BOOL expectedPolyamorous;
    };
    const Case cases[] = {
        {1, 0, true, TRUE, TRUE},  {1, 0, true, FALSE, FALSE},  {2, 0, true, TRUE, TRUE},
        {1, 1, true, TRUE, FALSE}, {1, 0, false, FALSE, FALSE}, {2, 1, false, FALSE, FALSE},
    };
    for (const Case& c : cases)
    {
        const std::string url = UniqueUrl(c.transport);
        Socket socket(c.listen ? OruNngSocket_ListenEx(url.c_str(), c.mode, c.polyamorous)
                               : OruNngSocket_ConnectEx(url.c_str(), c.mode));
        ASSERT_TRUE(socket) << url;
        EXPECT_STREQ(OruNngSocket_GetUrl(socket.get()), url.c_str());
        EXPECT_EQ(OruNngSocket_IsListener(socket.get()), c.listen ? TRUE : FALSE);
        EXPECT_EQ(OruNngSocket_GetTransport(socket.get()), c.transport);
        EXPECT_EQ(OruNngSocket_GetMode(socket.get()), c.mode);
        EXPECT_EQ(OruNngSocket_GetPolyamorous(socket.get()), c.expectedPolyamorous);
    }
}

/* An ipc socket file is owner-only, or open to every user when that was asked before listening. */
TEST(NngSocket, IpcPermissions)
{
    IpcFolder folder;
    const std::string owner = UniqueUrl(2);
    const std::string all = UniqueUrl(2);
    Socket ownerSocket(OruNngSocket_Listen(owner.c_str()));
    Socket allSocket(OruNngSocket_ListenEx(all.c_str(), ORU_NNG_MODE_PUBSUB, FALSE));
    ASSERT_TRUE(ownerSocket && allSocket);
    EXPECT_EQ(OruNngSocket_AllowAccessAllUsers(allSocket.get()), 1);
    ASSERT_EQ(OruNngSocket_Start(ownerSocket.get()), 1);
    ASSERT_EQ(OruNngSocket_Start(allSocket.get()), 1);
    EXPECT_EQ(FileMode(owner), 0600);
    EXPECT_EQ(FileMode(all), 0666);
    /* Too late once listening. */
    EXPECT_EQ(OruNngSocket_AllowAccessAllUsers(ownerSocket.get()), -1);
}

/* Admitted users join our own user and root at an ipc listener, whose socket file they must be
 * able to reach; nothing else takes such a list. */
TEST(NngSocket, AllowedUsers)
{
    IpcFolder folder;
    const uint64_t self = geteuid();
    const uint64_t named = self == 65534 ? 65533 : 65534;
    const std::string url = UniqueUrl(2);
    Socket listener(OruNngSocket_Listen(url.c_str()));
    ASSERT_TRUE(listener);
    EXPECT_FALSE(OruNngSocket_IsPeerAllowed(listener.get(), named));
    ASSERT_EQ(OruNngSocket_AllowUser(listener.get(), named), 1);
    struct Case
    {
        uint64_t uid;
        BOOL allowed;
    };
    const Case cases[] = {{named, TRUE}, {self, TRUE}, {0, TRUE}, {named + 1, FALSE}};
    for (const Case& c : cases)
        EXPECT_EQ(OruNngSocket_IsPeerAllowed(listener.get(), c.uid), c.allowed) << c.uid;
    for (int i = 1; i < ORU_NNG_ALLOWED_USERS_MAX; i++)
        EXPECT_EQ(OruNngSocket_AllowUser(listener.get(), 1000 + i), 1);
    EXPECT_EQ(OruNngSocket_AllowUser(listener.get(), 2000), -1);
    ASSERT_EQ(OruNngSocket_Start(listener.get()), 1);
    EXPECT_EQ(FileMode(url), 0666);
    EXPECT_EQ(OruNngSocket_AllowUser(listener.get(), 3000), -1);

    Socket dialer(OruNngSocket_Connect(url.c_str()));
    Socket inproc(OruNngSocket_Listen(UniqueUrl(1).c_str()));
    ASSERT_TRUE(dialer && inproc);
    EXPECT_EQ(OruNngSocket_AllowUser(dialer.get(), named), -1);
    EXPECT_EQ(OruNngSocket_AllowUser(inproc.get(), named), -1);
    EXPECT_EQ(OruNngSocket_AllowUser(nullptr, named), -1);
}

/* Sockets without a socket file only log that there is nothing to alter. */
TEST(NngSocket, AllowAccessAllUsersElsewhere)
{
    IpcFolder folder;
    const std::string urls[] = {UniqueUrl(1), UniqueUrl(2)};
    for (const std::string& url : urls)
    {
        LogRecorder log;
        Socket socket(url.rfind("inproc", 0) == 0 ? OruNngSocket_Listen(url.c_str())
                                                  : OruNngSocket_Connect(url.c_str()));
        ASSERT_TRUE(socket);
        EXPECT_EQ(OruNngSocket_AllowAccessAllUsers(socket.get()), 1);
        EXPECT_TRUE(log.Has("altering socket permissions is not implemented", WLOG_WARN));
    }
    EXPECT_EQ(OruNngSocket_AllowAccessAllUsers(nullptr), -1);
}

/* The peer check: our own user and root always; others only on a listener opened to all, or at a
 * root dialer. */
TEST(NngSocket, PeerCheckTable)
{
    IpcFolder folder;
    const uint64_t self = geteuid();
    const uint64_t other = self == 65534 ? 65533 : 65534;
    struct Case
    {
        bool listen;
        bool allUsers;
        uint64_t uid;
        BOOL allowed;
    };
    const Case cases[] = {
        {true, false, self, TRUE},
        {true, false, 0, TRUE},
        {true, false, other, FALSE},
        {true, true, other, TRUE},
        {false, false, self, TRUE},
        {false, false, 0, TRUE},
        {false, false, other, self == 0 ? TRUE : FALSE},
        {true, false, 1000000, self == 1000000 ? TRUE : FALSE},
    };
    for (const Case& c : cases)
    {
        const std::string url = UniqueUrl(2);
        Socket socket(c.listen ? OruNngSocket_Listen(url.c_str())
                               : OruNngSocket_Connect(url.c_str()));
        ASSERT_TRUE(socket);
        if (c.allUsers)
        {
            ASSERT_EQ(OruNngSocket_AllowAccessAllUsers(socket.get()), 1);
        }
        EXPECT_EQ(OruNngSocket_IsPeerAllowed(socket.get(), c.uid), c.allowed)
            << c.listen << c.allUsers << " " << c.uid;
    }
    EXPECT_EQ(OruNngSocket_IsPeerAllowed(nullptr, self), FALSE);
}

/* A listener creates its missing ipc folder. */
TEST(NngSocket, ListenerCreatesIpcFolder)
{
    IpcFolder folder;
    const std::string inner = folder.Path() + "/inner";
    setenv(ORU_ENV_IPC_DIR, inner.c_str(), 1);
    const std::string url = UniqueUrl(2);
    Socket socket(OruNngSocket_Listen(url.c_str()));
    ASSERT_TRUE(socket);
    EXPECT_EQ(OruNngSocket_Start(socket.get()), 1);
    EXPECT_EQ(FileMode(url), 0600);
}

/* A blocking dial to nobody fails at once with the library's error; a non-blocking one starts. */
TEST(NngSocket, DialWithoutListener)
{
    IpcFolder folder;
    for (uint32_t transport : {1u, 2u})
    {
        LogRecorder log;
        const std::string url = UniqueUrl(transport);
        Socket blocking(OruNngSocket_Connect(url.c_str()));
        Socket background(OruNngSocket_Connect(url.c_str()));
        ASSERT_TRUE(blocking && background);
        const int rv = OruNngSocket_Start(blocking.get());
        EXPECT_NE(rv, 1);
        EXPECT_TRUE(log.Has("socket failed to dial on " + url, WLOG_ERROR));
        OruNngSocket_SetNonBlocking(background.get(), TRUE);
        EXPECT_EQ(OruNngSocket_Start(background.get()), 1);
    }
}

/* Stop closes the listener once; a second Stop finds it closed and still succeeds. */
TEST(NngSocket, StopTwice)
{
    IpcFolder folder;
    LogRecorder log;
    const std::string url = UniqueUrl(2);
    Socket socket(OruNngSocket_Listen(url.c_str()));
    ASSERT_TRUE(socket);
    OruNngSocket_SetLinger(socket.get(), TRUE);
    ASSERT_EQ(OruNngSocket_Start(socket.get()), 1);
    EXPECT_TRUE(log.Has("socket listening on " + url, WLOG_DEBUG));
    OruNngSocket_MarkSent(socket.get());
    EXPECT_EQ(OruNngSocket_Stop(socket.get()), 1);
    EXPECT_EQ(OruNngSocket_Stop(socket.get()), 1);
    EXPECT_TRUE(log.Has("dialler or listener was already closed", WLOG_TRACE));
    EXPECT_EQ(OruNngSocket_Stop(nullptr), -1);
    EXPECT_EQ(OruNngSocket_Start(nullptr), -1);
}
