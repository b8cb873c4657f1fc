/*
 * Test helpers shared by the channel tests: a recording channel that
 * registers on any channel interface, and a scope that sets a logger's
 * level. Tests only.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <winpr/wlog.h>

#include "channel/channel.h"
#include "core/io_request.h"
#include "utils/log_capture_test.h"

namespace quor::channel_test
{

using Bytes = std::vector<uint8_t>;

using LogLevelScope = ::OruLogLevelScope;

/* A recording channel for tests: registers under a name with the given
 * flags, opens itself on EVENT_OPEN (unless told not to), closes itself on
 * EVENT_CLOSE, and records every event with the bytes it received. Its
 * records are guarded, since events arrive on several threads. */
class ProbeChannel
{
public:
    struct Event
    {
        bool open = false; /* raised on the open event function */
        int event = 0;
        uintptr_t arg1 = 0;
    };

    ProbeChannel(std::string name, uint32_t flags) : name_(std::move(name)), flags_(flags) {}
    ProbeChannel(const ProbeChannel&) = delete;
    ProbeChannel& operator=(const ProbeChannel&) = delete;

    /* Init on the table; Init's result. */
    int Register(ORU_CHANNEL_MANAGER* table)
    {
        table_ = table;
        return table->Init(table, this, &initHandle_, name_.c_str(), flags_, InitEvent);
    }

    bool refuseOpen = false; /* EVENT_OPEN does not open */
    int irpAnswer = 1;       /* the answer to EVENT_IRP */
    int localAnswer = 1;     /* the answer to EVENT_LOCAL */

    OruChannelInitHandle InitHandle() const { return initHandle_; }
    OruChannelOpenHandle OpenHandle() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return openHandle_;
    }
    ORU_CHANNEL_MANAGER* Table() const { return table_; }
    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    /* The events raised, as numbers, in order. */
    std::vector<int> EventNumbers() const
    {
        std::vector<int> out;
        for (const Event& e : Events())
            out.push_back(e.event);
        return out;
    }
    size_t Count(int event) const
    {
        size_t n = 0;
        for (const Event& e : Events())
            n += e.event == event ? 1 : 0;
        return n;
    }
    /* Payloads received through EVENT_IRP or EVENT_DATA. */
    std::vector<Bytes> Received() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return received_;
    }
    /* Kinds of the requests received through EVENT_IRP or EVENT_LOCAL. */
    std::vector<uint32_t> RequestKinds() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return kinds_;
    }

private:
    void Note(bool open, int event, void* arg1)
    {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back({open, event, OruChannelEvent_Value(arg1)});
    }

    static int InitEvent(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle init,
                         int event, void* arg1, void* arg2)
    {
        auto* self = static_cast<ProbeChannel*>(context);
        self->Note(false, event, arg1);
        if (event == EVENT_OPEN && !self->refuseOpen)
        {
            OruChannelOpenHandle handle = nullptr;
            const int result = table->Open(init, self, &handle, OpenEvent);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->openHandle_ = handle;
            return result;
        }
        if (event == EVENT_CLOSE)
            return table->Close(static_cast<OruChannelOpenHandle>(arg2));
        return 1;
    }

    static int OpenEvent(void* context, OruChannelOpenHandle, int event, void* arg1, void* arg2)
    {
        auto* self = static_cast<ProbeChannel*>(context);
        self->Note(true, event, arg1);
        if (event == EVENT_IRP || event == EVENT_LOCAL)
        {
            auto* irp = static_cast<ORU_IO_REQUEST*>(arg1);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->kinds_.push_back(irp->type);
            if (event == EVENT_IRP)
            {
                if (irp->input.size > 0 && irp->input.data)
                    self->received_.emplace_back(irp->input.data,
                                                 irp->input.data + irp->input.size);
                else
                    self->received_.emplace_back();
                return self->irpAnswer;
            }
            return self->localAnswer;
        }
        if (event == EVENT_DATA)
        {
            auto* bytes = static_cast<const uint8_t*>(arg1);
            std::lock_guard<std::mutex> guard(self->lock_);
            self->received_.emplace_back(bytes, bytes + OruChannelEvent_Value(arg2));
        }
        return 1;
    }

    std::string name_;
    uint32_t flags_;
    ORU_CHANNEL_MANAGER* table_ = nullptr;
    OruChannelInitHandle initHandle_ = nullptr;
    mutable std::mutex lock_;
    OruChannelOpenHandle openHandle_ = nullptr;
    std::vector<Event> events_;
    std::vector<Bytes> received_;
    std::vector<uint32_t> kinds_;
};

} // namespace quor::channel_test
