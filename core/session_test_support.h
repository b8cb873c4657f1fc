/*
 * Helpers shared by the tests of the session's sub-objects (access
 * control, sharing, input): a recording "Write" callback that keeps each
 * frame and cuts out its body, the English language loaded for a test,
 * and a scope that installs a recording session-record hook table. Tests
 * only.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto.h"
#include "core/shared_hooks.h"
#include "utils/i18n.h"

namespace quor::session_test
{

using Bytes = std::vector<uint8_t>;

/* One frame handed to "Write": its type, flags and body. */
struct SentFrame
{
    uint8_t type = 0;
    uint8_t flags = 0;
    Bytes body;
};

/* The "Write" callback's fake: records every frame and returns result. */
struct FrameRecorder
{
    std::vector<SentFrame> frames;
    int result = 1;

    static int Write(void* context, const uint8_t* data, size_t length)
    {
        auto* self = static_cast<FrameRecorder*>(context);
        SentFrame sent;
        Bytes copy(data, data + length);
        ORU_MSG_FRAME frame{};
        if (OruProto_ReadFrame(copy.data(), copy.size(), &frame) == 1 &&
            frame.frame_length == length)
        {
            sent.type = frame.msg_type;
            sent.flags = static_cast<uint8_t>(frame.msg_flags & ORU_FRAME_KIND_MASK);
            sent.body.assign(frame.body, frame.body + frame.body_length);
        }
        else
            ADD_FAILURE() << "Write got a malformed frame of " << length << " bytes";
        self->frames.push_back(sent);
        return self->result;
    }
};

/* The process-wide language chain with the embedded English file, for the
 * life of the scope. */
class EnglishScope
{
public:
    EnglishScope() : i18n_(OruI18n_New(TRUE)) {}
    ~EnglishScope() { OruI18n_Free(i18n_); }
    EnglishScope(const EnglishScope&) = delete;
    EnglishScope& operator=(const EnglishScope&) = delete;
    bool Ok() const { return i18n_ != nullptr; }

private:
    OruI18n* i18n_;
};

/* What the session record heard from its sub-objects. */
struct HookLog
{
    std::vector<std::string> events; /* "enable:2", "suspend:reason", "resume" */
    OruSharing* sharing = nullptr;   /* what GetSharing answers */
};

/* Installs a hook table that records into a HookLog while it lives. */
class HooksScope
{
public:
    explicit HooksScope(HookLog* log)
    {
        Log() = log;
        OruShared_SetHooks(&kHooks);
    }
    ~HooksScope()
    {
        OruShared_SetHooks(nullptr);
        Log() = nullptr;
    }
    HooksScope(const HooksScope&) = delete;
    HooksScope& operator=(const HooksScope&) = delete;

    /* A stand-in for a session record: never dereferenced by the hooks. */
    static OruShared* FakeRecord()
    {
        static int record;
        return reinterpret_cast<OruShared*>(&record);
    }

private:
    static HookLog*& Log()
    {
        static HookLog* log = nullptr;
        return log;
    }
    static int OnEnable(OruShared*, OruAccessControl*, uint16_t featureId)
    {
        Log()->events.push_back("enable:" + std::to_string(featureId));
        return 1;
    }
    static int OnSuspend(OruShared*, OruSharing*, const char* reason)
    {
        Log()->events.push_back(std::string("suspend:") + (reason ? reason : "<NULL>"));
        return 1;
    }
    static int OnResume(OruShared*, OruSharing*)
    {
        Log()->events.push_back("resume");
        return 1;
    }
    static OruSharing* GetSharing(OruShared*) { return Log()->sharing; }

    static constexpr OruSharedHooks kHooks = {OnEnable, OnSuspend, OnResume, GetSharing};
};

} // namespace quor::session_test
