/*
 * Tests of the test channel against a recording channel interface: its
 * messages (known answers and malformed input), its events, its worker and
 * its printed lines.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "channel/channel_binding.h"
#include "channel/dummy_channel.h"
#include "tests/support/wait.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using quor::dummy::DummyMsg;

/* A channel interface that records Init, Open, Close and the payloads of
 * Send requests (completing each with 1), and the lines printed. */
class FakeInterface
{
public:
    FakeInterface()
    {
        table_.cbSize = ORU_CHANNEL_MANAGER_CB_SIZE;
        table_.Init = [](ORU_CHANNEL_MANAGER*, void*, OruChannelInitHandle*, const char* name,
                         uint32_t flags, OruChannelInitEventFn fn)
        {
            Self()->inits.push_back({name, flags, fn});
            return 1;
        };
        table_.Open = [](OruChannelInitHandle, void* context, OruChannelOpenHandle* out,
                         OruChannelOpenEventFn fn)
        {
            Self()->context = context;
            Self()->openEvent = fn;
            *out = kOpenHandle;
            return Self()->openResult;
        };
        table_.Close = [](OruChannelOpenHandle handle)
        {
            Self()->closes += handle == kOpenHandle ? 1 : 100;
            Self()->payloadsAtClose = Self()->Payloads().size();
            return 1;
        };
        table_.Call = [](OruChannelOpenHandle, ORU_IO_REQUEST* irp, int32_t value)
        {
            Self()->Sent(Bytes(irp->input.data, irp->input.data + irp->input.size), value);
            OruIoRequest_Complete(irp, 1);
            return 1;
        };
        Self() = this;
        quor::channel::set_print_sink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> guard(lock_);
                lines_.push_back(line);
                changed_.notify_all();
            });
    }
    ~FakeInterface()
    {
        quor::channel::set_print_sink(nullptr);
        Self() = nullptr;
    }

    struct Init
    {
        std::string name;
        uint32_t flags;
        OruChannelInitEventFn fn;
    };

    ORU_CHANNEL_MANAGER* Table() { return &table_; }
    int Raise(int event, void* arg1 = nullptr)
    {
        return OruDummyServer_InitEvent(&table_, nullptr, nullptr, event, arg1,
                                        event == EVENT_CLOSE ? kOpenHandle : nullptr);
    }
    int RaiseOpen(int event, void* arg1 = nullptr)
    {
        return openEvent(context, kOpenHandle, event, arg1, nullptr);
    }
    /* Waits (bounded) until at least count lines were printed. */
    std::vector<std::string> Lines(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, quor::test::Scaled(std::chrono::seconds(20)),
                          [&] { return lines_.size() >= count; });
        return lines_;
    }
    std::vector<Bytes> Payloads()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return payloads_;
    }

    static inline const OruChannelOpenHandle kOpenHandle =
        reinterpret_cast<OruChannelOpenHandle>(0x40);
    std::vector<Init> inits;
    void* context = nullptr;
    OruChannelOpenEventFn openEvent = nullptr;
    int openResult = 1;
    int closes = 0;
    size_t payloadsAtClose = 0; /* Send payloads recorded when Close came */
    std::vector<int32_t> values;

private:
    static FakeInterface*& Self()
    {
        static FakeInterface* self = nullptr;
        return self;
    }
    void Sent(Bytes bytes, int32_t value)
    {
        std::lock_guard<std::mutex> guard(lock_);
        payloads_.push_back(std::move(bytes));
        values.push_back(value);
    }

    ORU_CHANNEL_MANAGER table_{};
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<Bytes> payloads_;
};

/* A received payload as the manager hands it: a Recv request on the stack
 * with borrowed input, whose completion is recorded. */
struct Received
{
    static int Complete(ORU_IO_REQUEST* irp)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Statuses().push_back(irp->status);
        return OruIoRequest_CompleteDefault(irp);
    }
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<int32_t>& Statuses()
    {
        static std::vector<int32_t> statuses;
        return statuses;
    }
    static std::vector<int32_t> Take()
    {
        std::lock_guard<std::mutex> guard(Lock());
        std::vector<int32_t> out = Statuses();
        Statuses().clear();
        return out;
    }
};

ORU_IO_REQUEST RecvRequest(Bytes& bytes)
{
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = ORU_CHANNEL_IRP_RECV;
    irp.input.data = bytes.data();
    irp.input.size = static_cast<uint32_t>(bytes.size());
    irp.complete = Received::Complete;
    return irp;
}

// Test1 {1, 2} and Test2 {55, 66} encode to the known bytes; the parts have fixed sizes.
TEST(DummyMsg, KnownAnswers)
{
    Bytes test1, test2;
    ASSERT_TRUE(DummyMsg::Test1(1, 2).encode(test1).ok());
    ASSERT_TRUE(DummyMsg::Test2(55, 66).encode(test2).ok());
    EXPECT_EQ(test1, (Bytes{1, 0, 1, 0, 0, 0, 2, 0}));
    EXPECT_EQ(test2, (Bytes{2, 0, 0x37, 0x42}));
    EXPECT_EQ(quor::dummy::DummyMsgHdr().size(), 2u);
    EXPECT_EQ(quor::dummy::DummyTest1Msg().size(), 6u);
    EXPECT_EQ(quor::dummy::DummyTest2Msg().size(), 2u);
    Bytes negative;
    ASSERT_TRUE(DummyMsg::Test1(0xFFFFFFFF, -2).encode(negative).ok());
    EXPECT_EQ(negative, (Bytes{1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF}));
}

struct DecodeCase
{
    Bytes bytes;
    const char* error; /* nullptr when it decodes */
    uint8_t subtype;
};

// Decoding: short payloads give the short-buffer error, unknown subtypes UnknownMsgType.
TEST(DummyMsg, DecodeTable)
{
    const char* eof = "Io(UnexpectedEof, \"failed to fill whole buffer\")";
    const DecodeCase cases[] = {
        {{}, eof, 0},
        {{1}, eof, 0},
        {{1, 0, 1, 0}, eof, 0},
        {{1, 0, 1, 0, 0, 0, 2}, eof, 0},
        {{2, 0, 0x37}, eof, 0},
        {{3, 0}, "UnknownMsgType", 0},
        {{0, 0}, "UnknownMsgType", 0},
        {{1, 0x80, 1, 0, 0, 0, 2, 0}, nullptr, 1},
        {{2, 0, 0x37, 0x42, 9, 9}, nullptr, 2},
    };
    for (const DecodeCase& c : cases)
    {
        const auto result =
            DummyMsg::decode(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
        if (c.error)
        {
            ASSERT_FALSE(result.ok()) << c.bytes.size();
            EXPECT_EQ(result.error().debug(), c.error);
        }
        else
        {
            ASSERT_TRUE(result.ok());
            EXPECT_EQ(result.value().header.subtype, c.subtype);
        }
    }
    const auto t1 = DummyMsg::decode(Bytes{1, 0, 1, 0, 0, 0, 0xFE, 0xFF}.data(), 8);
    ASSERT_TRUE(t1.ok());
    EXPECT_EQ(t1.value().test1.x, 1u);
    EXPECT_EQ(t1.value().test1.y, -2);
}

// The entries register "OruDummy" with 0x70000 (client) and 0x60000 (server).
TEST(DummyChannel, EntryFlags)
{
    FakeInterface fake;
    EXPECT_EQ(OruDummyClient_ChannelEntry(fake.Table()), 1);
    EXPECT_EQ(OruDummyServer_ChannelEntry(fake.Table()), 1);
    ASSERT_EQ(fake.inits.size(), 2u);
    EXPECT_EQ(fake.inits[0].name, "OruDummy");
    EXPECT_EQ(fake.inits[0].flags, 0x70000u);
    EXPECT_EQ(fake.inits[1].flags, 0x60000u);
    EXPECT_EQ(fake.inits[0].fn, OruDummyServer_InitEvent);
}

// Start sends Test1; a Test1 is answered with Test2; Test2 and bad payloads only print.
TEST(DummyChannel, EchoAgainstRecordingInterface)
{
    FakeInterface fake;
    ASSERT_EQ(fake.Raise(EVENT_OPEN), 1);
    Bytes early = {1, 0, 1, 0, 0, 0, 2, 0};
    ORU_IO_REQUEST before = RecvRequest(early);
    /* Before EVENT_START there is no queue: the payload is ignored. */
    EXPECT_EQ(fake.RaiseOpen(EVENT_IRP, &before), 1);
    ASSERT_EQ(fake.RaiseOpen(EVENT_START), 1);
    EXPECT_EQ(fake.Payloads(), std::vector<Bytes>{Bytes({1, 0, 1, 0, 0, 0, 2, 0})});
    EXPECT_EQ(fake.values, std::vector<int32_t>{-1});

    Received::Take();
    std::vector<Bytes> inputs = {
        {1, 0, 1, 0, 0, 0, 2, 0}, {2, 0, 0x37, 0x42}, {1, 0, 1, 0}, {3, 0}};
    for (Bytes& input : inputs)
    {
        ORU_IO_REQUEST irp = RecvRequest(input);
        EXPECT_EQ(fake.RaiseOpen(EVENT_IRP, &irp), 1);
    }
    const std::vector<std::string> expected = {
        "Dummy: EVENT_OPEN",
        "Dummy: EVENT_IRP",
        "Dummy: EVENT_START",
        "Dummy: Sending Test1, x = 1, y = 2",
        "Dummy: EVENT_IRP",
        "Dummy: EVENT_IRP",
        "Dummy: EVENT_IRP",
        "Dummy: EVENT_IRP",
        "Dummy: Received Test1, x = 1, y = 2",
        "Dummy: Sending Test2, a = 55, b = 66",
        "Dummy: Received Test2, a = 55, b = 66",
        "Dummy: Failed to parse message: Io(UnexpectedEof, \"failed to fill whole buffer\") ",
        "Dummy: Failed to parse message: UnknownMsgType ",
    };
    const auto lines = fake.Lines(expected.size());
    /* The worker's lines follow the event lines in order; the two groups
     * interleave by thread timing, so each group is checked on its own. */
    std::vector<std::string> events, worker;
    for (const std::string& line : lines)
    {
        const bool fromEvents = line.find("EVENT_") != std::string::npos ||
                                line == "Dummy: Sending Test1, x = 1, y = 2";
        (fromEvents ? events : worker).push_back(line);
    }
    EXPECT_EQ(events, (std::vector<std::string>(expected.begin(), expected.begin() + 8)));
    EXPECT_EQ(worker, (std::vector<std::string>(expected.begin() + 8, expected.end())));

    EXPECT_EQ(fake.RaiseOpen(EVENT_STOP), 1);
    EXPECT_EQ(fake.Raise(EVENT_CLOSE, fake.context), 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.Payloads(), (std::vector<Bytes>{{1, 0, 1, 0, 0, 0, 2, 0}, {2, 0, 0x37, 0x42}}));
    EXPECT_EQ(Received::Take(), (std::vector<int32_t>{1, 1, 1, 1}));
}

// A close without a stop first still ends the worker and returns.
TEST(DummyChannel, CloseWithoutStop)
{
    FakeInterface fake;
    ASSERT_EQ(fake.Raise(EVENT_OPEN), 1);
    ASSERT_EQ(fake.RaiseOpen(EVENT_START), 1);
    EXPECT_EQ(fake.Raise(EVENT_CLOSE, fake.context), 1);
    EXPECT_EQ(fake.closes, 1);
}

// Close comes only after the worker has ended, so a reply it still sends
// never uses a closed handle: the Test2 answer precedes the Close.
TEST(DummyChannel, CloseJoinsWorkerBeforeClosing)
{
    Received::Take();
    FakeInterface fake;
    ASSERT_EQ(fake.Raise(EVENT_OPEN), 1);
    ASSERT_EQ(fake.RaiseOpen(EVENT_START), 1);
    Bytes test1 = {1, 0, 1, 0, 0, 0, 2, 0};
    ORU_IO_REQUEST irp = RecvRequest(test1);
    EXPECT_EQ(fake.RaiseOpen(EVENT_IRP, &irp), 1);
    EXPECT_EQ(fake.RaiseOpen(EVENT_STOP), 1);
    EXPECT_EQ(fake.Raise(EVENT_CLOSE, fake.context), 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.payloadsAtClose, 2u);
    EXPECT_EQ(Received::Take(), std::vector<int32_t>{1});
}

// A channel closed without having started has no worker to join; a second start replaces it.
TEST(DummyChannel, CloseUnstartedAndRestart)
{
    FakeInterface fake;
    ASSERT_EQ(fake.Raise(EVENT_OPEN), 1);
    EXPECT_EQ(fake.Raise(EVENT_CLOSE, fake.context), 1);
    ASSERT_EQ(fake.Raise(EVENT_OPEN), 1);
    ASSERT_EQ(fake.RaiseOpen(EVENT_START), 1);
    ASSERT_EQ(fake.RaiseOpen(EVENT_START), 1);
    EXPECT_EQ(fake.Payloads().size(), 2u);
    EXPECT_EQ(fake.RaiseOpen(EVENT_STOP), 1);
    EXPECT_EQ(fake.Raise(EVENT_CLOSE, fake.context), 1);
    EXPECT_EQ(fake.closes, 2);
}

// Other init events answer -1; a failed Open answers its result and frees the object.
TEST(DummyChannel, InitEventResults)
{
    FakeInterface fake;
    for (int event : {EVENT_REGISTER, EVENT_UNREGISTER, EVENT_ACCESS, EVENT_START})
        EXPECT_EQ(fake.Raise(event), -1) << event;
    fake.openResult = -1;
    EXPECT_EQ(fake.Raise(EVENT_OPEN), -1);
    EXPECT_EQ(fake.Lines(1), std::vector<std::string>{"Dummy: EVENT_OPEN"});
}

} // namespace
