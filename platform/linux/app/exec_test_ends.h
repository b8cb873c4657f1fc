/*
 * Test support: both ends of a session over the channel loopback fixture
 * (receive threads), each with its front-end exec object; the sharing side
 * runs real commands with a short abort grace period. The constructor
 * waits until the viewer has the sharing side's styles (Run, Command and
 * Shell Script at least; Wisp too once its tool is ready).
 *
 * The sharing side's package repository lives under a temporary HOME; unless
 * the test gives the ends a content server, its base points where nothing
 * listens, so the Wisp tool is never ready and never fetched from outside.
 *
 * Hosted, the sharing side's channels run behind the proxies of a real
 * channel-host process (quor-oru channel-host, started by the sharer's
 * manager with the default host callbacks), whose exec object and manager
 * are the product's own; the test then has no sharing object of its own
 * (sharer stays NULL) and sets the process's environment first
 * (HostProcessEnv of channel_host_process_test_support.h).
 *
 * Recorder is a delegate that records what the viewer's exec object tells
 * it, for any thread.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channel/channel_test_fixture.h"
#include "channel/exec_channel.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/channel_host_process_test_support.h"
#include "core/binary_repo.h"
#include "platform/linux/app/exec_manager.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace quor::exec_test
{

using channel_test::ChannelLoopback;
using channel_test::Delivery;
using channel_test::LoopbackOptions;
using channel_test::Side;

/* Records what the viewer's delegate hears. */
class Recorder : public OruExecChannelDelegate
{
public:
    void onSessionCreated(OruExecSession* created, const char* command) override
    {
        std::lock_guard<std::mutex> guard(lock);
        session = created;
        commands.push_back(command);
    }
    void onSessionOutput(OruExecSession*, const uint8_t* data, uint32_t size, BOOL eof) override
    {
        std::lock_guard<std::mutex> guard(lock);
        if (size)
            output.append(reinterpret_cast<const char*>(data), size);
        ended = ended || eof;
    }
    void onSessionResult(OruExecSession*, uint32_t status) override
    {
        std::lock_guard<std::mutex> guard(lock);
        results.push_back(status);
    }
    void onSessionAborted(OruExecSession*, uint32_t status) override
    {
        std::lock_guard<std::mutex> guard(lock);
        aborted.push_back(status);
        /* A command that exited with another status than 0 ends so. */
        ended = ended || (status & ORU_EXEC_STATUS_EXITED_MASK) == ORU_EXEC_STATUS_EXITED;
    }
    bool Ended()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ended;
    }

    std::mutex lock;
    OruExecSession* session = nullptr; /* the last one created */
    std::vector<std::string> commands;
    std::string output;
    bool ended = false;
    std::vector<uint32_t> results;
    std::vector<uint32_t> aborted;
};

/* The package repository's home and content server for a test (the
 * built-in base again afterwards). The home is made outside a TMPDIR the
 * test may have set (tests check that folder for what the sharer leaves
 * behind). */
class PackageHome
{
public:
    explicit PackageHome(const std::string& base = "") : home_(Outside())
    {
        env_.Set("HOME", home_->Path());
        EXPECT_TRUE(OruBinaryRepo_SetBaseUrl(base.empty() ? ORU_TEST_UNREACHABLE_PACKAGE_BASE
                                                          : base.c_str()));
    }
    ~PackageHome() { (void)OruBinaryRepo_SetBaseUrl(nullptr); }
    PackageHome(const PackageHome&) = delete;
    PackageHome& operator=(const PackageHome&) = delete;
    const std::string& Path() const { return home_->Path(); }

private:
    static std::unique_ptr<test::TempFolder> Outside()
    {
        test::ScopedEnv plain;
        plain.Set("TMPDIR", nullptr);
        return std::make_unique<test::TempFolder>();
    }

    std::unique_ptr<test::TempFolder> home_;
    test::ScopedEnv env_;
};

/* Where the sharing side's channels run. */
enum class Sharing
{
    InProcess,
    HostProcess, /* the program ORU_ENV_CHANNEL_HOST names */
};

/* Both ends with their front-end exec objects. */
class Ends
{
public:
    /* packageBase: the sharing side's content server (in process only). */
    explicit Ends(bool enabled, Sharing sharing = Sharing::InProcess,
                  const std::string& packageBase = "")
        : home(packageBase)
    {
        const bool hosted = sharing == Sharing::HostProcess;
        LoopbackOptions options;
        options.delivery = Delivery::Thread;
        options.sharerOutOfProcess = hosted;
        /* Hosted, the right can be given later (the sharer's access response). */
        for (ORU_ACCESS_CONTROL_DEF& def : options.access)
            if (def.featureId == ORU_ACCESS_CONTROL_EXEC)
                def.flags = enabled  ? ORU_ACCESS_CONTROL_FLAG_ENABLED
                            : hosted ? ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE
                                     : 0;
        options.onOpen = [this, hosted](Side side, const char* name, void* openContext)
        {
            /* Hosted, the sharer's manager opens proxies, not exec channels. */
            if (strcmp(name, ORU_CHANNEL_NAME_EXEC) != 0 || (hosted && side == Side::Sharer))
                return;
            OruExecChannelEx* object =
                OruExecChannelEx_New(static_cast<OruExecChannel*>(openContext));
            (side == Side::Viewer ? viewer : sharer) = object;
            if (side == Side::Sharer && object)
                OruExecManager_SetGraceMs(object->manager, 300);
        };
        options.onClose = [this, hosted](Side side, const char* name, void*)
        {
            if (strcmp(name, ORU_CHANNEL_NAME_EXEC) != 0 || (hosted && side == Side::Sharer))
                return;
            OruExecChannelEx*& object = side == Side::Viewer ? viewer : sharer;
            OruExecChannelEx_Free(object);
            object = nullptr;
        };
        loop = std::make_unique<ChannelLoopback>(std::move(options));
        EXPECT_EQ(OruExecClient_ChannelEntry(loop->Interface(Side::Viewer)), 1);
        if (hosted)
            EXPECT_TRUE(host_test::UseHostProcess(loop->Manager(Side::Sharer)));
        else
            EXPECT_EQ(OruExecServer_ChannelEntry(loop->Interface(Side::Sharer)), 1);
        EXPECT_EQ(loop->Connect(), 1);
        EXPECT_TRUE(loop->WaitFor(
            [&] { return (OruExecChannelEx_GetServerCapset(viewer) & 0x07u) == 0x07u; }));
    }

    int Execute(uint32_t style, const char* command, uint32_t flags = 0)
    {
        OruExecParams params{};
        params.execStyle = style;
        params.execFlags = flags;
        params.command = command;
        return OruExecChannelEx_Execute(viewer, &params, nullptr);
    }

    PackageHome home; /* made first, gone last */
    OruExecChannelEx* viewer = nullptr;
    OruExecChannelEx* sharer = nullptr;
    std::unique_ptr<ChannelLoopback> loop;
};

} // namespace quor::exec_test
