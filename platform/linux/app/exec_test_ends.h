/*
 * Test support: both ends of a session over the channel loopback fixture
 * (receive threads), each with its front-end exec object; the sharing side
 * runs real commands with a short abort grace period. The constructor
 * waits until the viewer has the sharing side's styles.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "channel/channel_test_fixture.h"
#include "channel/exec_channel.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/exec_manager.h"

namespace quor::exec_test
{

using channel_test::ChannelLoopback;
using channel_test::Delivery;
using channel_test::LoopbackOptions;
using channel_test::Side;

/* Both ends with their front-end exec objects. */
class Ends
{
public:
    explicit Ends(bool enabled)
    {
        LoopbackOptions options;
        options.delivery = Delivery::Thread;
        for (ORU_ACCESS_CONTROL_DEF& def : options.access)
            if (def.featureId == ORU_ACCESS_CONTROL_EXEC)
                def.flags = enabled ? ORU_ACCESS_CONTROL_FLAG_ENABLED : 0;
        options.onOpen = [this](Side side, const char* name, void* openContext)
        {
            if (strcmp(name, ORU_CHANNEL_NAME_EXEC) != 0)
                return;
            OruExecChannelEx* object =
                OruExecChannelEx_New(static_cast<OruExecChannel*>(openContext));
            (side == Side::Viewer ? viewer : sharer) = object;
            if (side == Side::Sharer && object)
                OruExecManager_SetGraceMs(object->manager, 300);
        };
        options.onClose = [this](Side side, const char* name, void*)
        {
            if (strcmp(name, ORU_CHANNEL_NAME_EXEC) != 0)
                return;
            OruExecChannelEx*& object = side == Side::Viewer ? viewer : sharer;
            OruExecChannelEx_Free(object);
            object = nullptr;
        };
        loop = std::make_unique<ChannelLoopback>(std::move(options));
        EXPECT_EQ(OruExecClient_ChannelEntry(loop->Interface(Side::Viewer)), 1);
        EXPECT_EQ(OruExecServer_ChannelEntry(loop->Interface(Side::Sharer)), 1);
        EXPECT_EQ(loop->Connect(), 1);
        EXPECT_TRUE(
            loop->WaitFor([&] { return OruExecChannelEx_GetServerCapset(viewer) == 0x07u; }));
    }

    int Execute(uint32_t style, const char* command)
    {
        OruExecParams params{};
        params.execStyle = style;
        params.command = command;
        return OruExecChannelEx_Execute(viewer, &params, nullptr);
    }

    OruExecChannelEx* viewer = nullptr;
    OruExecChannelEx* sharer = nullptr;
    std::unique_ptr<ChannelLoopback> loop;
};

} // namespace quor::exec_test
