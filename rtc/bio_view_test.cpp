/*
 * Tests of the bio and reactor views: the receive and send loops over a TCP
 * bio on one end of a socket pair (the test writes and reads the other end
 * directly), the stop event, a scripted writer for the send loop's edge
 * cases, the reactor's capacity and the ownership of the chain.
 */
#include "rtc/bio_view.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/tcp.h"
#include "utils/event.h"

namespace
{

using quor::rtc::bio::Bio;
using quor::rtc::bio::BioReactor;

/* A view owning a TCP bio over one end of a socket pair; the test holds
 * the other end. */
class SocketPairBio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        peer_ = ends[1];
        OruBio* tcp = OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
        ASSERT_NE(tcp, nullptr);
        SOCKET socket = static_cast<SOCKET>(ends[0]);
        (void)OruBio_Call(tcp, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
        bio_.set_handle(tcp);
        stop_ = oru_event_create(TRUE, FALSE);
    }
    void TearDown() override
    {
        if (peer_ >= 0)
            close(peer_);
        oru_event_close(stop_);
    }
    void PeerWrite(size_t count)
    {
        const std::vector<uint8_t> bytes(count, 0x5A);
        ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(count));
    }

    Bio bio_;
    int peer_ = -1;
    HANDLE stop_ = nullptr;
};

/* A write slot that takes at most gChunk bytes per call (0: refuses). */
size_t gChunk = 0;
std::string gWritten;
int gUninits = 0;

int ScriptedWrite(OruBio*, const void* data, size_t length, uint32_t)
{
    const size_t n = std::min(length, gChunk);
    gWritten.append(static_cast<const char*>(data), n);
    return static_cast<int>(n);
}

int CountUninit(OruBio*)
{
    gUninits++;
    return 1;
}

OruBio* ScriptedBio()
{
    static const OruBioDef def = []
    {
        OruBioDef d = {};
        d.type = ORU_BIO_TYPE_MOCK;
        snprintf(d.name, sizeof(d.name), "Scripted");
        d.Uninit = CountUninit;
        d.Write = ScriptedWrite;
        return d;
    }();
    return OruBio_New(&def);
}

} // namespace

/* One recv asks the chain for at most 4096 bytes, whatever the maximum. */
TEST_F(SocketPairBio, RecvReadsAtMost4096)
{
    PeerWrite(10000);
    std::vector<uint8_t> out;
    const int got = bio_.recv(out, 10000, 10000, stop_);
    EXPECT_GT(got, 0);
    EXPECT_LE(got, 4096);
    EXPECT_EQ(out.size(), static_cast<size_t>(got));
    /* The rest stays on the chain for later calls. */
    EXPECT_EQ(bio_.recv_all(out, 10000 - out.size(), 10000, stop_), 10000 - got);
    EXPECT_EQ(out.size(), 10000u);
}

/* recv_all of 100 bytes after only 60 arrived times out with 0 and keeps
 * the 60; a maximum or count of 0 reads nothing. */
TEST_F(SocketPairBio, RecvAllTimesOutKeepingWhatCame)
{
    PeerWrite(60);
    std::vector<uint8_t> out;
    EXPECT_EQ(bio_.recv_all(out, 100, 50, stop_), 0);
    EXPECT_EQ(out.size(), 60u);
    EXPECT_EQ(bio_.recv(out, 0, 50, stop_), 0);
    EXPECT_EQ(bio_.recv_all(out, 0, 50, stop_), 0);
    EXPECT_EQ(out.size(), 60u);
}

/* The stop event ends a long wait from another thread; once set, recv
 * returns 0 without reading what is there. */
TEST_F(SocketPairBio, StopEventEndsTheWait)
{
    std::vector<uint8_t> out;
    std::thread stopper(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            oru_event_set(stop_);
        });
    /* Longer than the test's time-out: only the stop event can end it. */
    EXPECT_EQ(bio_.recv(out, 100, 3600000, stop_), 0);
    stopper.join();
    PeerWrite(10);
    EXPECT_EQ(bio_.recv(out, 100, 120000, stop_), 0);
    EXPECT_TRUE(out.empty());
    oru_event_reset(stop_);
    EXPECT_EQ(bio_.recv_all(out, 10, 10000, stop_), 10);
}

/* A peer that closes makes recv fail; send_all delivers every byte. */
TEST_F(SocketPairBio, SendAllAndPeerClose)
{
    const std::string text = "relay message";
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_EQ(bio_.send_all(data, data.size(), 0), static_cast<int>(text.size()));
    char received[64] = {};
    ASSERT_EQ(read(peer_, received, sizeof(received)), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(std::string(received), text);
    close(peer_);
    peer_ = -1;
    std::vector<uint8_t> out;
    EXPECT_LT(bio_.recv(out, 100, 10000, stop_), 0);
}

/* send_all loops over partial writes, stops at a count cut to the data,
 * and gives -1 when a write returns 0. */
TEST(BioView, SendAllLoopAndRefusedWrite)
{
    Bio bio = Bio::from_handle(ScriptedBio());
    const uint8_t data[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    gWritten.clear();
    gChunk = 3;
    EXPECT_EQ(bio.send_all(data, 7, 0), 7);
    EXPECT_EQ(gWritten, "abcdefg");
    EXPECT_EQ(bio.send_all(data, 100, 0), 7);
    EXPECT_EQ(bio.send_all(data, 0, 0), 0);
    gChunk = 0;
    EXPECT_EQ(bio.send_all(data, 7, 0), -1);
    EXPECT_EQ(bio.write(data, 100, 0), 0);
}

/* A full reactor of 64 handles stays unchanged and answers 64. */
TEST(BioView, ReactorHoldsAtMost64)
{
    HANDLE event = oru_event_create(TRUE, FALSE);
    BioReactor reactor;
    EXPECT_EQ(reactor.count(), 0u);
    for (uint32_t i = 1; i <= 64; i++)
        ASSERT_EQ(reactor.add_event(event), i);
    EXPECT_EQ(reactor.add_event(event), 64u);
    EXPECT_EQ(reactor.wait(0), ORU_BIO_WAIT_TIMEOUT);
    oru_event_set(event);
    EXPECT_EQ(reactor.wait(0), 0);
    oru_event_close(event);
}

/* A view frees the chain it holds when dropped or given another; taking
 * the handle or moving the view hands the chain on without freeing it. */
TEST(BioView, Ownership)
{
    gUninits = 0;
    {
        Bio bio = Bio::from_handle(ScriptedBio());
        EXPECT_EQ(bio.get_type(), ORU_BIO_TYPE_MOCK);
        bio.set_handle(ScriptedBio());
        EXPECT_EQ(gUninits, 1);
        Bio moved = std::move(bio);
        EXPECT_EQ(bio.get_handle(), nullptr);
        OruBio* taken = moved.take_handle();
        EXPECT_EQ(moved.get_handle(), nullptr);
        EXPECT_EQ(gUninits, 1);
        moved.set_handle(taken);
        moved.clear_handle();
        EXPECT_EQ(gUninits, 2);
        moved.set_handle(ScriptedBio());
    }
    EXPECT_EQ(gUninits, 3);
    Bio none;
    EXPECT_EQ(none.get_type(), 0u);
}
