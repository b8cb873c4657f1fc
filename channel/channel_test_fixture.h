/*
 * Test fixture shared by the channel tests: a loopback of two channel
 * managers, a viewing one and a sharing one, each with its access-control
 * object, whose "Write" callbacks feed the other side's receive path. It
 * stands in for the two sessions: CHANNEL messages and channel data go to
 * OruChannelManager_RecvMsg, ACCESS messages to OruAccessControl_RecvAccessMsg,
 * access enables to OruChannelManager_OnAccessControlEnable, and ACTIVATE is
 * an ordered step in the sharer's inbox.
 *
 * Delivery is either pumped (frames wait in an inbox until the test calls
 * Settle, all on the test's thread) or threaded (each side has a receive
 * thread that handles its inbox in order, as a session's receive thread
 * does). Channel workers write from their own threads in both modes. The
 * session rules of what each side passes to its manager are applied by
 * default (CHANNEL messages only during the negotiation, on the viewer also
 * once Active; channel data only once Active).
 *
 * InTestHost stands in for the channel-host process of a loopback whose
 * sharer runs its channels out of process.
 *
 * The recording channel (ProbeChannel) and the log-level scope that the
 * tests use with it are in channel_test_probe.h.
 *
 * It records every frame each side wrote, the manager callbacks ("Open",
 * "Start", "Stop", "Close", "OnChannelStateChange") and the lines the
 * service-layer channels print. Every wait is bounded. Tests only.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <winpr/wlog.h>

#include "channel/channel_binding.h"
#include "channel/channel_host.h"
#include "channel/channel_hosting.h"
#include "channel/channel_test_probe.h"
#include "channel/channel_manager.h"
#include "channel/nng_socket.h"
#include "core/access_control.h"
#include "core/proto.h"
#include "core/proto_control.h"
#include "utils/stream.h"
#include "tests/support/wait.h"

namespace quor::channel_test
{

using Bytes = std::vector<uint8_t>;

enum class Side
{
    Viewer = 0,
    Sharer = 1,
};

inline Side Peer(Side side) { return side == Side::Viewer ? Side::Sharer : Side::Viewer; }

enum class Delivery
{
    Pump,
    Thread,
};

/* One frame as written: its kind (flags low nibble), type and body. */
struct Frame
{
    uint8_t kind = 0;
    uint8_t type = 0;
    Bytes body;
};

/* Builds one session frame around a body. */
inline Bytes MakeFrame(uint8_t kind, uint8_t type, const Bytes& body)
{
    Bytes out;
    OruStream* stream = OruStream_New(nullptr, body.size() + 32, TRUE);
    ORU_MSG_FRAME frame{};
    if (stream && OruProto_Prologue(stream) == 1 && OruStream_CheckSafeWrite(stream, body.size()))
    {
        if (!body.empty())
            OruStream_Write(stream, body.data(), body.size());
        if (OruProto_Epilogue(stream, &frame, type, kind) == 1)
            out.assign(frame.frame, frame.frame + frame.frame_length);
    }
    OruStream_Free(stream);
    return out;
}

/* A CHANNEL body: subtype, flags 0, count, records {u32, u8 length, name, NUL}. */
inline Bytes ChannelBody(uint8_t subtype,
                         const std::vector<std::pair<uint32_t, std::string>>& records)
{
    Bytes body = {subtype, 0, static_cast<uint8_t>(records.size())};
    for (const auto& [value, name] : records)
    {
        for (int shift = 0; shift < 32; shift += 8)
            body.push_back(static_cast<uint8_t>(value >> shift));
        body.push_back(static_cast<uint8_t>(name.size()));
        body.insert(body.end(), name.begin(), name.end());
        body.push_back(0);
    }
    return body;
}

struct LoopbackOptions
{
    Delivery delivery = Delivery::Pump;
    bool sessionRules = true;
    /* The sharer's channels run in a channel host dialed through its
     * "StartChannelHost" callback, which the test registers before Load. */
    bool sharerOutOfProcess = false;
    uint32_t channelsStateOnOpen = 0; /* the sharer's */
    /* Both sides' access-control list: clipboard may be enabled, file
     * transfer enabled, exec off, chat enabled and may be enabled. */
    std::vector<ORU_ACCESS_CONTROL_DEF> access = {
        {ORU_ACCESS_CONTROL_CLIPBOARD, ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE},
        {ORU_ACCESS_CONTROL_FILE_TRANSFER, ORU_ACCESS_CONTROL_FLAG_ENABLED},
        {ORU_ACCESS_CONTROL_EXEC, 0},
        {ORU_ACCESS_CONTROL_CHAT,
         ORU_ACCESS_CONTROL_FLAG_ENABLED | ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE},
    };
    /* Called from the manager's "Open" with the channel's open context (the
     * channel's own record), before the channel starts. */
    std::function<void(Side side, const char* name, void* openContext)> onOpen;
    /* Called from the manager's "Start", which a channel fires when it
     * starts, with its open context: where an owner starts its worker. */
    std::function<void(Side side, const char* name, void* openContext)> onStart;
    /* Called from the manager's "Close" with the channel's open context. */
    std::function<void(Side side, const char* name, void* openContext)> onClose;
};

class ChannelLoopback
{
public:
    /* How long a bounded wait lasts before it gives up: twenty seconds on a
     * quiet machine, grown by the run's slowdown factor. */
    static std::chrono::milliseconds WaitLimit()
    {
        return quor::test::Scaled(std::chrono::seconds(20));
    }

    explicit ChannelLoopback(LoopbackOptions options = {}) : options_(std::move(options))
    {
        channel::set_print_sink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> guard(recordLock_);
                printed_.push_back(line);
            });
        for (int i = 0; i < 2; i++)
        {
            Endpoint& end = ends_[i];
            end.owner = this;
            end.side = static_cast<Side>(i);
            end.access = OruAccessControl_New(i == 0 ? ORU_ACCESS_CONTROL_SIDE_VIEWER
                                                     : ORU_ACCESS_CONTROL_SIDE_SHARER);
            ORU_ACCESS_CONTROL_LIST list{};
            list.count = static_cast<uint8_t>(options_.access.size());
            for (size_t k = 0; k < options_.access.size(); k++)
                list.defs[k] = options_.access[k];
            EXPECT_TRUE(OruAccessControl_SetList(end.access, &list));
            EXPECT_TRUE(OruAccessControl_RegisterCallback(end.access, "Write",
                                                          OruCallback_Proc(&Write), &end));
            EXPECT_TRUE(OruAccessControl_RegisterCallback(end.access, "OnEnable",
                                                          OruCallback_Proc(&OnEnable), &end));
            end.manager = OruChannelManager_New(
                i == 1, i == 1 && options_.sharerOutOfProcess ? TRUE : FALSE, end.access);
            const struct
            {
                const char* name;
                OruCallbackProc function;
            } handlers[] = {{"Write", OruCallback_Proc(&Write)},
                            {"Open", OruCallback_Proc(&OnOpen)},
                            {"Start", OruCallback_Proc(&OnStart)},
                            {"Stop", OruCallback_Proc(&OnStop)},
                            {"Close", OruCallback_Proc(&OnClose)},
                            {"OnChannelStateChange", OruCallback_Proc(&OnState)}};
            for (const auto& slot : handlers)
                EXPECT_EQ(
                    OruChannelManager_RegisterCallback(end.manager, slot.name, slot.function, &end),
                    1)
                    << slot.name;
        }
        EXPECT_EQ(OruChannelManager_SetChannelsStateOnOpen(ends_[1].manager,
                                                           options_.channelsStateOnOpen),
                  1);
        if (options_.delivery == Delivery::Thread)
        {
            for (Endpoint& end : ends_)
                end.thread = std::thread([this, &end] { ReceiveLoop(end); });
        }
    }

    ~ChannelLoopback()
    {
        Settle();
        StopThreads();
        for (Endpoint& end : ends_)
            OruChannelManager_Free(end.manager);
        for (Endpoint& end : ends_)
            OruAccessControl_Free(end.access);
        channel::set_print_sink(nullptr);
    }

    ChannelLoopback(const ChannelLoopback&) = delete;
    ChannelLoopback& operator=(const ChannelLoopback&) = delete;

    bool Ok() const
    {
        return ends_[0].manager && ends_[1].manager && ends_[0].access && ends_[1].access;
    }
    OruChannelManager* Manager(Side side) { return End(side).manager; }
    ORU_CHANNEL_MANAGER* Interface(Side side)
    {
        return OruChannelManager_GetInterface(End(side).manager);
    }
    OruAccessControl* Access(Side side) { return End(side).access; }
    /* The open context the side's named channel gave when it opened, or NULL. */
    void* OpenContext(Side side, const std::string& name)
    {
        std::lock_guard<std::mutex> guard(End(side).lock);
        auto at = End(side).contexts.find(name);
        return at == End(side).contexts.end() ? nullptr : at->second;
    }
    bool Active(Side side)
    {
        std::lock_guard<std::mutex> guard(End(side).lock);
        return End(side).active;
    }

    /* Runs fn where the side's session code runs (its receive thread, or
     * the test's thread when pumped) and returns its result. Not from
     * inside another RunOn task. */
    int RunOn(Side side, std::function<int()> fn)
    {
        if (options_.delivery == Delivery::Pump)
            return fn();
        auto task = std::make_shared<std::packaged_task<int()>>(std::move(fn));
        std::future<int> result = task->get_future();
        Post(End(side), Item{{}, [task] { (*task)(); }});
        if (result.wait_for(WaitLimit()) != std::future_status::ready)
        {
            ADD_FAILURE() << "a task on the receive thread did not finish";
            return -1;
        }
        return result.get();
    }

    /* Delivers until both inboxes are empty and both sides idle; FALSE when
     * that did not happen within the bound. */
    bool Settle()
    {
        if (options_.delivery == Delivery::Pump)
        {
            for (int round = 0; round < 100000; round++)
            {
                bool any = false;
                for (Endpoint& end : ends_)
                    any = DeliverOne(end) || any;
                if (!any)
                    return true;
            }
            ADD_FAILURE() << "the loopback never settled";
            return false;
        }
        std::unique_lock<std::mutex> guard(idleLock_);
        const bool idle = idle_.wait_for(guard, WaitLimit(), [this] { return AllIdle(); });
        if (!idle)
            ADD_FAILURE() << "the loopback never settled";
        return idle;
    }

    /* Settles, then waits (bounded) until pred holds, re-checking after
     * every delivery and every frame a channel worker writes. */
    bool WaitFor(const std::function<bool()>& pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + WaitLimit();
        while (std::chrono::steady_clock::now() < deadline)
        {
            Settle();
            if (pred())
                return true;
            std::unique_lock<std::mutex> guard(idleLock_);
            idle_.wait_for(guard, std::chrono::milliseconds(10));
        }
        return pred();
    }

    /* Loads both managers (the viewer first) on their receive threads. */
    int Load()
    {
        const int viewer =
            RunOn(Side::Viewer, [this] { return OruChannelManager_Load(Manager(Side::Viewer)); });
        const int sharer =
            RunOn(Side::Sharer, [this] { return OruChannelManager_Load(Manager(Side::Sharer)); });
        return viewer == 1 && sharer == 1 ? 1 : -1;
    }

    /* The viewer begins; the exchange runs until both reach state 3. */
    int Negotiate()
    {
        const int begun =
            RunOn(Side::Viewer, [this] { return OruChannelManager_Begin(Manager(Side::Viewer)); });
        Settle();
        return begun > 0 &&
                       OruChannelManager_GetState(Manager(Side::Viewer)) ==
                           ORU_CHANNEL_MANAGER_STATE_OPENED &&
                       OruChannelManager_GetState(Manager(Side::Sharer)) ==
                           ORU_CHANNEL_MANAGER_STATE_OPENED
                   ? 1
                   : -1;
    }

    /* The viewer becomes Active, "sends ACTIVATE" (an ordered step in the
     * sharer's inbox) and activates its manager; the sharer activates when
     * the step arrives. */
    int Activate()
    {
        Endpoint& sharer = End(Side::Sharer);
        const int viewer =
            RunOn(Side::Viewer,
                  [this]
                  {
                      Endpoint& end = End(Side::Viewer);
                      SetActive(end);
                      Post(End(Side::Sharer), Item{{},
                                                   [this]
                                                   {
                                                       Endpoint& s = End(Side::Sharer);
                                                       SetActive(s);
                                                       s.activateResult =
                                                           OruChannelManager_Activate(s.manager);
                                                   }});
                      return OruChannelManager_Activate(end.manager);
                  });
        Settle();
        return viewer == 1 && sharer.activateResult == 1 ? 1 : -1;
    }

    /* Load, Negotiate and Activate. */
    int Connect()
    {
        if (Load() != 1 || Negotiate() != 1)
            return -1;
        return Activate();
    }

    /* Hands a frame to the side's manager as if received, bypassing the
     * session rules; RecvMsg's result. */
    int Inject(Side to, uint8_t kind, uint8_t type, const Bytes& body)
    {
        Bytes bytes = MakeFrame(kind, type, body);
        return RunOn(to,
                     [this, to, &bytes]
                     {
                         ORU_MSG_FRAME frame{};
                         if (OruProto_ReadFrame(bytes.data(), bytes.size(), &frame) != 1)
                             return -2;
                         return OruChannelManager_RecvMsg(Manager(to), &frame);
                     });
    }

    /* Frames written by a side, in order. */
    std::vector<Frame> Sent(Side side)
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        return sent_[static_cast<int>(side)];
    }
    /* Frames written by a side with that kind and type. */
    std::vector<Frame> SentOf(Side side, uint8_t kind, uint8_t type)
    {
        std::vector<Frame> out;
        for (const Frame& frame : Sent(side))
        {
            if (frame.kind == kind && frame.type == type)
                out.push_back(frame);
        }
        return out;
    }
    /* Manager callbacks of a side: "Open OruDummy 0", "Start ...", "Stop
     * ...", "Close ...", and "State OruDummy Started". */
    std::vector<std::string> Events(Side side)
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        return events_[static_cast<int>(side)];
    }
    std::vector<std::string> Printed()
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        return printed_;
    }
    size_t CountPrinted(const std::string& line)
    {
        size_t count = 0;
        for (const std::string& text : Printed())
            count += text == line ? 1 : 0;
        return count;
    }
    /* Frames a side held back under the session rules. */
    size_t Withheld(Side side)
    {
        std::lock_guard<std::mutex> guard(End(side).lock);
        return End(side).withheld;
    }
    void ClearRecords()
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        for (auto& list : sent_)
            list.clear();
        for (auto& list : events_)
            list.clear();
        printed_.clear();
    }
    /* Frames a side writes from now on are dropped (recorded, never
     * delivered) while drop is true. */
    void DropWrites(Side side, bool drop)
    {
        std::lock_guard<std::mutex> guard(End(side).lock);
        End(side).dropWrites = drop;
    }
    /* What a side's "Write" answers (above 0 by default: the length). */
    void SetWriteResult(Side side, int result)
    {
        std::lock_guard<std::mutex> guard(End(side).lock);
        End(side).writeResult = result;
    }

private:
    struct Item
    {
        Bytes frame;                /* a frame to receive, or */
        std::function<void()> task; /* a step to run */
    };

    struct Endpoint
    {
        ChannelLoopback* owner = nullptr;
        Side side = Side::Viewer;
        OruAccessControl* access = nullptr;
        OruChannelManager* manager = nullptr;
        std::mutex lock; /* guards the fields below */
        std::condition_variable wake;
        std::deque<Item> inbox;
        bool busy = false;
        bool stop = false;
        bool active = false;
        bool dropWrites = false;
        int writeResult = 0; /* 0: answer the frame's length */
        size_t withheld = 0;
        int activateResult = 0;
        std::map<std::string, void*> contexts; /* open context by channel name */
        std::thread thread;
    };

    Endpoint& End(Side side) { return ends_[static_cast<int>(side)]; }

    void SetActive(Endpoint& end)
    {
        std::lock_guard<std::mutex> guard(end.lock);
        end.active = true;
    }

    void Post(Endpoint& end, Item item)
    {
        {
            std::lock_guard<std::mutex> guard(end.lock);
            end.inbox.push_back(std::move(item));
        }
        end.wake.notify_one();
        NotifyIdle();
    }

    void NotifyIdle()
    {
        std::lock_guard<std::mutex> guard(idleLock_);
        idle_.notify_all();
    }

    bool AllIdle()
    {
        for (Endpoint& end : ends_)
        {
            std::lock_guard<std::mutex> guard(end.lock);
            if (end.busy || !end.inbox.empty())
                return false;
        }
        return true;
    }

    /* Handles one inbox item of a pumped side; FALSE when there was none. */
    bool DeliverOne(Endpoint& end)
    {
        Item item;
        {
            std::lock_guard<std::mutex> guard(end.lock);
            if (end.inbox.empty())
                return false;
            item = std::move(end.inbox.front());
            end.inbox.pop_front();
        }
        Handle(end, item);
        return true;
    }

    void ReceiveLoop(Endpoint& end)
    {
        for (;;)
        {
            Item item;
            {
                std::unique_lock<std::mutex> guard(end.lock);
                end.wake.wait(guard, [&end] { return end.stop || !end.inbox.empty(); });
                if (end.inbox.empty())
                    return;
                item = std::move(end.inbox.front());
                end.inbox.pop_front();
                end.busy = true;
            }
            Handle(end, item);
            {
                std::lock_guard<std::mutex> guard(end.lock);
                end.busy = false;
            }
            NotifyIdle();
        }
    }

    void StopThreads()
    {
        for (Endpoint& end : ends_)
        {
            {
                std::lock_guard<std::mutex> guard(end.lock);
                end.stop = true;
                end.inbox.clear();
            }
            end.wake.notify_one();
            if (end.thread.joinable())
                end.thread.join();
        }
    }

    /* What a session passes on, by the rules of its side. */
    bool Passes(Endpoint& end, const ORU_MSG_FRAME& frame)
    {
        if (!options_.sessionRules)
            return true;
        std::lock_guard<std::mutex> guard(end.lock);
        const uint32_t state = OruChannelManager_GetState(end.manager);
        bool pass = true;
        if (OruProto_GetFrameKind(&frame) == ORU_FRAME_KIND_CHANNEL)
            pass = end.active;
        else if (frame.msg_type == ORU_CHANNEL_MSG)
            pass = end.side == Side::Viewer ? (state <= 2 || end.active) : state < 3;
        if (!pass)
            end.withheld++;
        return pass;
    }

    void Handle(Endpoint& end, Item& item)
    {
        if (item.task)
        {
            item.task();
            return;
        }
        ORU_MSG_FRAME frame{};
        if (OruProto_ReadFrame(item.frame.data(), item.frame.size(), &frame) != 1)
        {
            ADD_FAILURE() << "a malformed frame crossed the loopback";
            return;
        }
        const uint8_t kind = OruProto_GetFrameKind(&frame);
        if (kind == ORU_FRAME_KIND_MESSAGE && frame.msg_type == ORU_ACCESS_MSG)
        {
            OruStream stream{};
            EXPECT_NE(OruStream_Init(&stream, frame.body, frame.body_length, FALSE), nullptr);
            EXPECT_EQ(OruAccessControl_RecvAccessMsg(end.access, &stream), 1);
            OruStream_Uninit(&stream);
            return;
        }
        if (!Passes(end, frame))
            return;
        if (OruChannelManager_RecvMsg(end.manager, &frame) < 0)
            ADD_FAILURE() << "RecvMsg refused a frame of type " << int(frame.msg_type);
    }

    static int Write(void* context, const uint8_t* data, size_t length)
    {
        auto* end = static_cast<Endpoint*>(context);
        ChannelLoopback* self = end->owner;
        Frame record;
        Bytes copy(data, data + length);
        ORU_MSG_FRAME frame{};
        if (OruProto_ReadFrame(copy.data(), copy.size(), &frame) == 1 &&
            frame.frame_length == length)
        {
            record.kind = OruProto_GetFrameKind(&frame);
            record.type = frame.msg_type;
            record.body.assign(frame.body, frame.body + frame.body_length);
        }
        else
            ADD_FAILURE() << "Write got a malformed frame of " << length << " bytes";
        {
            std::lock_guard<std::mutex> guard(self->recordLock_);
            self->sent_[static_cast<int>(end->side)].push_back(record);
        }
        int result = static_cast<int>(length);
        bool drop = false;
        {
            std::lock_guard<std::mutex> guard(end->lock);
            if (end->writeResult != 0)
                result = end->writeResult;
            drop = end->dropWrites || result <= 0;
        }
        if (!drop)
            self->Post(self->End(Peer(end->side)), Item{std::move(copy), {}});
        return result;
    }

    void Record(Endpoint* end, std::string text)
    {
        std::lock_guard<std::mutex> guard(recordLock_);
        events_[static_cast<int>(end->side)].push_back(std::move(text));
    }

    static void OnEnable(void* context, OruAccessControl*, uint16_t featureId)
    {
        auto* end = static_cast<Endpoint*>(context);
        OruChannelManager_OnAccessControlEnable(end->manager, featureId);
    }

    static std::string Describe(const char* what, const char* name, int32_t id)
    {
        return std::string(what) + " " + name + " " + std::to_string(id);
    }
    static int OnOpen(void* context, const char* name, int32_t id, void* openContext)
    {
        auto* end = static_cast<Endpoint*>(context);
        {
            std::lock_guard<std::mutex> guard(end->lock);
            end->contexts[name] = openContext;
        }
        if (end->owner->options_.onOpen)
            end->owner->options_.onOpen(end->side, name, openContext);
        end->owner->Record(end, Describe("Open", name, id));
        return 1;
    }
    static int OnStart(void* context, const char* name, int32_t id, void* openContext)
    {
        auto* end = static_cast<Endpoint*>(context);
        if (end->owner->options_.onStart)
            end->owner->options_.onStart(end->side, name, openContext);
        end->owner->Record(end, Describe("Start", name, id));
        return 1;
    }
    static int OnStop(void* context, const char* name, int32_t id, void*)
    {
        auto* end = static_cast<Endpoint*>(context);
        end->owner->Record(end, Describe("Stop", name, id));
        return 1;
    }
    static int OnClose(void* context, const char* name, int32_t id, void* openContext)
    {
        auto* end = static_cast<Endpoint*>(context);
        if (end->owner->options_.onClose)
            end->owner->options_.onClose(end->side, name, openContext);
        end->owner->Record(end, Describe("Close", name, id));
        return 1;
    }
    static int OnState(void* context, const char* name, uint32_t state)
    {
        auto* end = static_cast<Endpoint*>(context);
        end->owner->Record(end, std::string("State ") + name + " " +
                                    OruChannel_GetStateName(static_cast<int64_t>(state)));
        return 1;
    }

    LoopbackOptions options_;
    Endpoint ends_[2];
    std::mutex idleLock_;
    std::condition_variable idle_;
    std::mutex recordLock_;
    std::vector<Frame> sent_[2];
    std::vector<std::string> events_[2];
    std::vector<std::string> printed_;
};

/* The sharing side's channels in a channel host in the test process,
 * dialed over ipc as the channel-host process does: a loopback whose sharer
 * runs out of process (LoopbackOptions::sharerOutOfProcess) starts it from
 * "StartChannelHost" and the given server entries load into it. The host's
 * "Open" and "Start" hand each hosted channel's name and record to the hooks,
 * on the host's thread. The test provides the ipc folder. */
class InTestHost
{
public:
    using Hook = std::function<void(const char* name, void* openContext)>;

    InTestHost(std::vector<OruChannelEntryFn> entries, Hook onOpen, Hook onStart = {})
        : entries_(std::move(entries)), onOpen_(std::move(onOpen)), onStart_(std::move(onStart))
    {
    }
    InTestHost(const InTestHost&) = delete;
    InTestHost& operator=(const InTestHost&) = delete;

    /* Registers the host callbacks on the sharer's manager, before Connect. */
    void Install(OruChannelManager* manager)
    {
        OruChannelHosting_Install();
        ASSERT_EQ(OruChannelManager_RegisterCallback(manager, "StartChannelHost",
                                                     OruCallback_Proc(StartHost), this),
                  1);
        ASSERT_EQ(OruChannelManager_RegisterCallback(manager, "StopChannelHost",
                                                     OruCallback_Proc(StopHost), this),
                  1);
    }
    OruChannelHost* Host() const { return host_; }

private:
    static int StartHost(void* context)
    {
        auto* self = static_cast<InTestHost*>(context);
        char url[ORU_NNG_URL_SIZE];
        if (OruNngTransport_FormatUrl(url, sizeof(url), ORU_NNG_TRANSPORT_IPC,
                                      "quor_control_channels_global") < 0)
            return -1;
        self->host_ = OruChannelHost_New(nullptr, url);
        if (!self->host_ ||
            OruChannelHost_RegisterCallback(self->host_, ORU_CHANNEL_HOST_CB_OPEN,
                                            OruCallback_Proc(OnOpen), self) != 1 ||
            OruChannelHost_RegisterCallback(self->host_, ORU_CHANNEL_HOST_CB_START,
                                            OruCallback_Proc(OnStart), self) != 1 ||
            OruChannelHost_Start(self->host_) != 1)
            return -1;
        return OruChannelHost_LoadChannels(self->host_, self->entries_.data(),
                                           self->entries_.size()) == 0
                   ? 1
                   : -1;
    }
    static void StopHost(void* context)
    {
        auto* self = static_cast<InTestHost*>(context);
        OruChannelHost_Free(self->host_);
        self->host_ = nullptr;
    }
    static int OnOpen(void* context, const char* name, uint32_t, void* openContext,
                      OruChannelOpenHandle*)
    {
        auto* self = static_cast<InTestHost*>(context);
        if (self->onOpen_)
            self->onOpen_(name, openContext);
        return 1;
    }
    static int OnStart(void* context, const char* name, uint32_t, void* openContext)
    {
        auto* self = static_cast<InTestHost*>(context);
        if (self->onStart_)
            self->onStart_(name, openContext);
        return 1;
    }

    std::vector<OruChannelEntryFn> entries_;
    Hook onOpen_;
    Hook onStart_;
    OruChannelHost* host_ = nullptr;
};

} // namespace quor::channel_test
