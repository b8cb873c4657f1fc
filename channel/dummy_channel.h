/*
 * The test channel "OruDummy": a minimal service-layer channel that
 * exercises the whole channel interface end to end. When it starts, each
 * side sends a Test1 message; each side answers every Test1 it receives
 * with a Test2; everything it does is printed (quor::channel::print_line). It is
 * not in the entry tables: a host that wants it calls one of its entry
 * functions with a channel interface.
 *
 * Threads: events arrive on the channel manager's threads; received
 * requests are handled one at a time, in arrival order, on the channel's
 * own worker thread (the binding's RequestWorker), which ends on the stop
 * record queued behind them.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "utils/attributes.h"
#include "channel/channel.h"
#include "channel/channel_binding.h"

namespace quor::dummy
{

#define ORU_DUMMY_TEST1 1
#define ORU_DUMMY_TEST2 2

/* Registration flags of the two entries. */
#define ORU_DUMMY_CLIENT_FLAGS 0x00070000u
#define ORU_DUMMY_SERVER_FLAGS 0x00060000u

/* The worker's stop record. */
#define ORU_DUMMY_STOP_REQUEST 0xFFFFFFFFu

/* [u8 subtype][u8 flags]: 0 when sent, ignored when received. */
struct DummyMsgHdr : channel::Message
{
    uint8_t subtype = 0;
    uint8_t flags = 0;
    size_t size() const override { return 2; }
    channel::Result<bool> encode(std::vector<uint8_t>& out) const override;
};

/* [u32 x][s16 y]. */
struct DummyTest1Msg : channel::Message
{
    uint32_t x = 0;
    int16_t y = 0;
    size_t size() const override { return 6; }
    channel::Result<bool> encode(std::vector<uint8_t>& out) const override;
};

/* [u8 a][u8 b]. */
struct DummyTest2Msg : channel::Message
{
    uint8_t a = 0;
    uint8_t b = 0;
    size_t size() const override { return 2; }
    channel::Result<bool> encode(std::vector<uint8_t>& out) const override;
};

/* Test1 (8 bytes) or Test2 (4 bytes): the header, then the body of its
 * subtype. Its whole size is not fixed: asking for it is a programming
 * error. */
struct DummyMsg : channel::Message
{
    DummyMsgHdr header;
    DummyTest1Msg test1;
    DummyTest2Msg test2;

    static DummyMsg Test1(uint32_t x, int16_t y);
    static DummyMsg Test2(uint8_t a, uint8_t b);

    size_t size() const override;
    channel::Result<bool> encode(std::vector<uint8_t>& out) const override;
    /* Bytes beyond the message are ignored; a short payload gives the
     * short-buffer Io error, another subtype UnknownMsgType. */
    static channel::Result<DummyMsg> decode(const uint8_t* data, size_t size);
};

} // namespace quor::dummy

/* The entry functions: Init with no context, no output, "OruDummy",
 * 0x70000 (client) or 0x60000 (server) and OruDummyServer_InitEvent. */
ORU_MUST_CHECK int OruDummyClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);
ORU_MUST_CHECK int OruDummyServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);

/* The init event function of both entries: EVENT_OPEN creates and opens
 * the channel object, EVENT_CLOSE joins its worker, then closes and frees
 * it; other events answer -1. */
ORU_MUST_CHECK int OruDummyServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                                            OruChannelInitHandle initHandle, int event, void* arg1,
                                            void* arg2);

/* The open event function: EVENT_IRP queues a copy for the worker,
 * EVENT_START sends Test1 and starts the worker, EVENT_STOP queues the stop
 * record. Always 1. */
int OruDummyChannel_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                              void* arg2);
