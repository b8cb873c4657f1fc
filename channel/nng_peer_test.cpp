/*
 * Tests of the message-socket channel against an independent peer: nngcat
 * (nng-utils) sends hand-built frames to our ipc listener and prints our
 * reply in hex, and, when the tests run as root, a peer running as another
 * user is refused by the peer check.
 */
#include "channel/nng_channel.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"

namespace
{

using namespace quor::nng_test;

OruNngMessage* Answer(OruNngMessage* request, void*)
{
    return NewTextMessage("ok:" + PayloadOf(request));
}

struct PipeCount
{
    std::atomic<int> connected{0};
};

void CountPipe(OruNngConnectionContext*, void* context)
{
    static_cast<PipeCount*>(context)->connected++;
}

/* A started polyamorous ipc listener that answers "ok:" and the payload. */
Channel StartAnsweringListener(const std::string& url, PipeCount* pipes)
{
    Channel channel(OruNngChannel_New(OruNngSocket_ListenEx(url.c_str(), ORU_NNG_MODE_PAIR, TRUE)));
    if (!channel)
        return channel;
    EXPECT_TRUE(OruNngChannel_RegisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_REQUEST,
                                               OruCallback_Proc(Answer), nullptr));
    EXPECT_TRUE(OruNngChannel_RegisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_PIPE_CONNECTED,
                                               OruCallback_Proc(CountPipe), pipes));
    if (OruNngChannel_Start(channel.get()) != 1)
        channel.reset();
    return channel;
}

} // namespace

/* nngcat sends hand-built frames; a request gets our response, a malformed frame nothing. */
TEST(NngPeer, NngcatFramesInHex)
{
    if (!HaveProgram("nngcat"))
        GTEST_SKIP() << "nngcat (nng-utils) is not installed";
    IpcFolder folder;
    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    PipeCount pipes;
    Channel server = StartAnsweringListener(url, &pipes);
    ASSERT_TRUE(server);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> frame;
        std::string printed;
    };
    const Case cases[] = {
        {"request kind 1, id 7, \"abc\"",
         {0x01, 0, 0, 0, 0x07, 0, 0, 0, 0x03, 0, 0, 0, 'a', 'b', 'c'},
         "\"\\x02\\x00\\x00\\x00\\x07\\x00\\x00\\x00\\x06\\x00\\x00\\x00"
         "\\x6f\\x6b\\x3a\\x61\\x62\\x63\"\n"},
        {"request with an extra byte",
         {0x01, 0, 0, 0, 0x10, 0x20, 0, 0, 0x01, 0, 0, 0, 'z', 'y'},
         "\"\\x02\\x00\\x00\\x00\\x10\\x20\\x00\\x00\\x04\\x00\\x00\\x00"
         "\\x6f\\x6b\\x3a\\x7a\"\n"},
        {"11 bytes", {0x01, 0, 0, 0, 0x07, 0, 0, 0, 0x03, 0, 0}, ""},
        {"length word past the frame", {0x01, 0, 0, 0, 0x07, 0, 0, 0, 0xFF, 0, 0, 0, 'a'}, ""},
    };
    const std::string file = folder.Path() + "/frame.bin";
    for (const Case& c : cases)
    {
        WriteBytes(file, c.frame);
        const std::string printed = RunProgram(
            {"nngcat", "--pair1", "--dial", url, "--file", file, "--hex", "--recv-timeout", "1"});
        EXPECT_EQ(printed, c.printed) << c.what;
    }
    EXPECT_TRUE(log.Has("invalid message length", WLOG_ERROR));
    EXPECT_EQ(pipes.connected.load(), 4);
}

/* A peer running as another user never becomes a pipe, even where the socket file would let it in.
 */
TEST(NngPeer, OtherUserRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user (the check itself is "
                        "NngSocket.PeerCheckTable)";
    if (!HaveProgram("nngcat") || !HaveProgram("setpriv"))
        GTEST_SKIP() << "nngcat or setpriv is missing";
    /* Under /tmp, so that the other user can reach the socket file. */
    const char* saved = getenv("TMPDIR");
    const std::string savedTmp = saved ? saved : "";
    setenv("TMPDIR", "/tmp", 1);
    IpcFolder folder;
    if (saved)
        setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);

    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    PipeCount pipes;
    Channel server = StartAnsweringListener(url, &pipes);
    ASSERT_TRUE(server);
    /* Open the file itself, as a careless umask or folder could. */
    ASSERT_EQ(chmod(url.c_str() + strlen("ipc://"), 0666), 0);

    RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "nngcat", "--pair1",
                "--dial", url, "--data", "hello", "--recv-timeout", "1"});
    EXPECT_TRUE(log.WaitFor("refused a peer of user 65534 on " + url));
    EXPECT_EQ(pipes.connected.load(), 0);
    EXPECT_FALSE(OruNngChannel_IsConnected(server.get()));

    /* Our own user still gets through. */
    const std::string file = folder.Path() + "/frame.bin";
    WriteBytes(file, {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0});
    const std::string printed = RunProgram(
        {"nngcat", "--pair1", "--dial", url, "--file", file, "--hex", "--recv-timeout", "1"});
    EXPECT_EQ(printed, "\"\\x02\\x00\\x00\\x00\\x01\\x00\\x00\\x00\\x03\\x00\\x00\\x00"
                       "\\x6f\\x6b\\x3a\"\n");
}
