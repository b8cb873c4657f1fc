/*
 * The remote-execution channel between a viewing and a sharing channel
 * manager (the loopback fixture with receive threads), with a recording
 * owner on each side whose output reader follows a script; and the
 * channel's codec, summary and credential record on their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "channel/channel_test_fixture.h"
#include "channel/exec_channel.h"
#include "core/binary_repo.h"
#include "core/status.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace exec_channel_test
{

namespace
{

using namespace quor::channel_test;
using quor::test::ReadText;
using quor::test::TempFolder;

/* One poll of the script: bytes to report and whether the output ends. */
struct Poll
{
    uint32_t size;
    bool end;
};

/* The owner of one side: records what the channel tells it; the server's
 * reader reports the scripted polls in order (nothing, and no end, once the
 * script is used up). */
struct Owner
{
    std::mutex lock;
    OruExecChannel* channel = nullptr;
    std::deque<Poll> script;
    std::vector<uint8_t> dataFlags; /* client: flags of each data message */
    std::vector<uint32_t> dataSizes;
    std::string output;
    std::vector<uint32_t> results;
    std::vector<uint32_t> aborted;
    std::vector<uint32_t> cancelled;
    std::vector<uint8_t> capsets; /* flags of each capability message received */
    int runs = 0;
    int cancelRequests = 0;
    int peerAborts = 0;
    int32_t accept = 1;
    uint32_t styles = 0;            /* what FillCapset announces */
    std::vector<BOOL> packageReady; /* server: OnPackageReady's ok values */
    bool wispStarted = false;       /* server: a ready Wisp command "runs" */

    template <typename F> auto Read(F f)
    {
        std::lock_guard<std::mutex> guard(lock);
        return f();
    }
};

Owner* OwnerOf(OruExecChannel* channel) { return static_cast<Owner*>(channel->context); }

void Install(OruExecChannel* channel, Owner* owner)
{
    owner->channel = channel;
    channel->context = owner;
    channel->OnCapset = [](OruExecChannel* c, const OruExecMsg* msg)
    { OwnerOf(c)->Read([&] { OwnerOf(c)->capsets.push_back(msg->flags); }); };
    channel->FillCapset = [](OruExecChannel* c, OruExecMsg* msg)
    { msg->execStyles = OwnerOf(c)->styles; };
    auto request = [](OruExecChannel* c, OruExecSession*, const OruExecMsg*) -> int32_t
    {
        Owner* o = OwnerOf(c);
        return o->Read(
            [&]
            {
                o->runs++;
                return o->accept;
            });
    };
    channel->OnRun = request;
    channel->OnCmd = request;
    channel->OnShell = request;
    channel->OnWisp = request;
    channel->OnPackageReady = [](OruExecChannel* c, OruExecSession*, BOOL ok)
    {
        Owner* o = OwnerOf(c);
        o->Read(
            [&]
            {
                o->packageReady.push_back(ok);
                o->wispStarted = ok != FALSE;
            });
    };
    channel->ReadOutput = [](OruExecChannel* c, OruExecSession* session, uint8_t* buffer,
                             uint32_t capacity, uint32_t* size, BOOL* end) -> int32_t
    {
        Owner* o = OwnerOf(c);
        return o->Read(
            [&]
            {
                *size = 0;
                *end = FALSE;
                /* As the exec server does for a command that never started. */
                if (OruExecSession_IsWisp(session) && !o->wispStarted)
                    return static_cast<int32_t>(NSTATUS_EXEC_INVALID_EXECUTABLE);
                if (o->script.empty())
                    return 0;
                const Poll poll = o->script.front();
                o->script.pop_front();
                *size = poll.size < capacity ? poll.size : capacity;
                memset(buffer, 'a' + static_cast<int>(o->script.size() % 26), *size);
                *end = poll.end ? TRUE : FALSE;
                return 1;
            });
    };
    channel->OnCancelReq = [](OruExecChannel* c, OruExecSession*, const OruExecMsg*)
    { OwnerOf(c)->Read([&] { OwnerOf(c)->cancelRequests++; }); };
    channel->OnAbort = [](OruExecChannel* c, OruExecSession*, const OruExecMsg*)
    { OwnerOf(c)->Read([&] { OwnerOf(c)->peerAborts++; }); };
    channel->OnData = [](OruExecChannel* c, OruExecSession*, const OruExecMsg* msg) -> int32_t
    {
        Owner* o = OwnerOf(c);
        o->Read(
            [&]
            {
                o->dataFlags.push_back(msg->flags);
                o->dataSizes.push_back(msg->size);
                if (msg->size)
                    o->output.append(reinterpret_cast<const char*>(msg->data), msg->size);
            });
        return 1;
    };
    channel->OnSessionResult = [](OruExecChannel* c, OruExecSession*, uint32_t status, void*)
    { OwnerOf(c)->Read([&] { OwnerOf(c)->results.push_back(status); }); };
    channel->OnSessionAborted = [](OruExecChannel* c, OruExecSession*, uint32_t status, void*)
    { OwnerOf(c)->Read([&] { OwnerOf(c)->aborted.push_back(status); }); };
    channel->OnSessionCancelled = [](OruExecChannel* c, OruExecSession*, uint32_t status, void*)
    { OwnerOf(c)->Read([&] { OwnerOf(c)->cancelled.push_back(status); }); };
}

LoopbackOptions ExecOptions(bool enabled)
{
    LoopbackOptions options;
    options.delivery = Delivery::Thread;
    for (ORU_ACCESS_CONTROL_DEF& def : options.access)
    {
        if (def.featureId == ORU_ACCESS_CONTROL_EXEC)
            def.flags =
                enabled ? ORU_ACCESS_CONTROL_FLAG_ENABLED : ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE;
    }
    return options;
}

/* The package repository of this test: its folder under a temporary HOME,
 * and a content server where nothing listens (port 1 of loopback), so an
 * update of the Wisp tool fails at once. */
class PackageHome
{
public:
    PackageHome()
    {
        env_.Set("HOME", home_.Path());
        EXPECT_TRUE(OruBinaryRepo_SetBaseUrl("https://127.0.0.1:1/packages"));
    }
    ~PackageHome() { (void)OruBinaryRepo_SetBaseUrl(nullptr); }
    PackageHome(const PackageHome&) = delete;
    PackageHome& operator=(const PackageHome&) = delete;

private:
    TempFolder home_;
    quor::test::ScopedEnv env_;
};

/* Two session ends with the exec channel open and started on both. */
class ExecPair
{
public:
    explicit ExecPair(bool enabled = true, uint32_t serverStyles = 0x07) : loop_(Options(enabled))
    {
        server_.styles = serverStyles;
        client_.styles = 0xFF;
        EXPECT_EQ(OruExecClient_ChannelEntry(loop_.Interface(Side::Viewer)), 1);
        EXPECT_EQ(OruExecServer_ChannelEntry(loop_.Interface(Side::Sharer)), 1);
        EXPECT_EQ(loop_.Connect(), 1);
        /* The client's capability message and the server's answer. */
        EXPECT_TRUE(loop_.WaitFor([&] { return Capsets(client_) == 1 && Capsets(server_) == 1; }));
    }

    ChannelLoopback& Loop() { return loop_; }
    Owner& Client() { return client_; }
    Owner& Server() { return server_; }

    OruExecSession* Execute(uint32_t style, const char* command, const char* outputPath = nullptr)
    {
        OruExecParams params{};
        params.execStyle = style;
        params.command = command;
        if (outputPath)
        {
            params.outputToDisk = 1;
            strncpy(params.outputPath, outputPath, sizeof(params.outputPath) - 1);
        }
        OruExecSession* session = nullptr;
        EXPECT_GT(OruExecChannel_Execute(client_.channel, &session, &params, this), 0);
        return session;
    }

    bool WaitState(OruExecSession* session, uint32_t state)
    {
        return loop_.WaitFor([&] { return OruExecSession_GetState(session) == state; });
    }

    /* The server's session with the id, once it exists. */
    OruExecSession* ServerSession(uint16_t id)
    {
        OruExecSession* found = nullptr;
        loop_.WaitFor(
            [&]
            {
                std::lock_guard<std::mutex> guard(server_.channel->lock);
                for (OruExecSession* s : server_.channel->sessions)
                    if (s->id == id)
                        found = s;
                return found != nullptr;
            });
        return found;
    }

    static size_t Capsets(Owner& owner)
    {
        return owner.Read([&] { return owner.capsets.size(); });
    }

private:
    LoopbackOptions Options(bool enabled)
    {
        LoopbackOptions options = ExecOptions(enabled);
        options.onOpen = [this](Side side, const char* name, void* openContext)
        {
            if (strcmp(name, ORU_CHANNEL_NAME_EXEC) == 0)
                Install(static_cast<OruExecChannel*>(openContext),
                        side == Side::Viewer ? &client_ : &server_);
        };
        return options;
    }

    /* The owners outlive the loop, whose teardown closes the channels. */
    Owner client_;
    Owner server_;
    ChannelLoopback loop_;
};

// A Run whose reader ends at once with no bytes: result 1, then one empty data message 0x0B.
TEST(ExecChannel, RunEndsWithOneEmptyFirstAndLastMessage)
{
    ExecPair pair;
    pair.Server().script = {{0, true}};
    OruExecSession* session = pair.Execute(ORU_EXEC_STYLE_RUN, "sleep 1");
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(pair.WaitState(session, ORU_EXEC_STATE_COMPLETE));
    EXPECT_EQ(pair.Client().results, (std::vector<uint32_t>{1}));
    EXPECT_EQ(pair.Client().dataFlags, (std::vector<uint8_t>{0x0B}));
    EXPECT_EQ(pair.Client().dataSizes, (std::vector<uint32_t>{0}));
    EXPECT_EQ(OruExecSession_GetState(pair.ServerSession(0)), ORU_EXEC_STATE_COMPLETE);
    EXPECT_TRUE(OruExecSession_IsFinished(session));
}

// Output of 4096, 4096 and 1808 bytes then an empty end: 0x09, 0x08, 0x08, 0x0A; an empty
// first poll sends nothing and the first flag waits for the next message; the file gets it all.
TEST(ExecChannel, OutputPiecesCarryFirstAndLastFlags)
{
    TempFolder folder;
    ExecPair pair;
    pair.Server().script = {{0, false}, {4096, false}, {4096, false}, {1808, false}, {0, true}};
    OruExecSession* session =
        pair.Execute(ORU_EXEC_STYLE_CMD, "cat big", folder.Path("out.txt").c_str());
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(pair.WaitState(session, ORU_EXEC_STATE_COMPLETE));
    EXPECT_EQ(pair.Client().dataFlags, (std::vector<uint8_t>{0x09, 0x08, 0x08, 0x0A}));
    EXPECT_EQ(pair.Client().dataSizes, (std::vector<uint32_t>{4096, 4096, 1808, 0}));
    EXPECT_EQ(ReadText(folder.Path("out.txt")), pair.Client().output);
    EXPECT_EQ(pair.Client().output.size(), 10000u);
    EXPECT_TRUE(pair.Client().aborted.empty());
}

// A new output file is owner-only; a link in the output file's place is not followed: the
// command aborts with the exec failure and the link's target stays as it was.
TEST(ExecChannel, OutputFileIsPrivateAndNoLinkIsFollowed)
{
    TempFolder folder;
    {
        ExecPair pair;
        pair.Server().script = {{3, true}};
        OruExecSession* session =
            pair.Execute(ORU_EXEC_STYLE_CMD, "echo", folder.Path("new.txt").c_str());
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(pair.WaitState(session, ORU_EXEC_STATE_COMPLETE));
        struct stat info
        {
        };
        ASSERT_EQ(stat(folder.Path("new.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    quor::test::WriteText(folder.Path("target.txt"), "kept");
    ASSERT_EQ(symlink(folder.Path("target.txt").c_str(), folder.Path("link.txt").c_str()), 0);
    ExecPair pair;
    pair.Server().script = {{3, true}};
    OruExecSession* session =
        pair.Execute(ORU_EXEC_STYLE_CMD, "echo", folder.Path("link.txt").c_str());
    ASSERT_NE(session, nullptr);
    /* Output already on its way meets the aborted session and aborts it again. */
    ASSERT_TRUE(pair.Loop().WaitFor(
        [&] { return pair.Client().Read([&] { return pair.Client().aborted.size(); }) >= 1; }));
    EXPECT_EQ(pair.Client().Read([&] { return pair.Client().aborted.front(); }),
              NSTATUS_EXEC_FAILURE);
    EXPECT_EQ(OruExecSession_GetState(session), ORU_EXEC_STATE_ABORTED);
    EXPECT_EQ(ReadText(folder.Path("target.txt")), "kept");
}

// A short write to the output file aborts with the exec failure on both sides.
TEST(ExecChannel, ShortWriteToOutputFileAborts)
{
    ExecPair pair;
    pair.Server().script = {{100, false}};
    OruExecSession* session = pair.Execute(ORU_EXEC_STYLE_CMD, "yes", "/dev/full");
    ASSERT_NE(session, nullptr);
    /* The state changes before the owner hears of the abort: wait for the owner. */
    ASSERT_TRUE(pair.Loop().WaitFor(
        [&] { return pair.Client().Read([&] { return pair.Client().aborted.size(); }) == 1; }));
    EXPECT_EQ(OruExecSession_GetState(session), ORU_EXEC_STATE_ABORTED);
    EXPECT_EQ(pair.Client().Read([&] { return pair.Client().aborted; }),
              (std::vector<uint32_t>{NSTATUS_EXEC_FAILURE}));
    ASSERT_TRUE(pair.Loop().WaitFor(
        [&] { return pair.Server().Read([&] { return pair.Server().peerAborts; }) == 1; }));
    EXPECT_EQ(OruExecSession_GetState(pair.ServerSession(0)), ORU_EXEC_STATE_ABORTED);
}

// Each side's capability message is answered once with 0x40; the answer is never answered.
TEST(ExecChannel, CapabilitiesAnsweredOnce)
{
    ExecPair pair(true, 0x07);
    pair.Loop().Settle();
    EXPECT_EQ(pair.Server().capsets, (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(pair.Client().capsets, (std::vector<uint8_t>{0x40}));
    EXPECT_EQ(OruExecChannel_GetServerCapset(pair.Client().channel), 0x07u);
}

// Announce sends the styles again with 0x40 once the first went: the client takes them and
// does not answer.
TEST(ExecChannel, AnnounceSendsTheStylesAgainUnanswered)
{
    ExecPair pair(true, 0x07);
    pair.Server().Read([&] { pair.Server().styles = 0x87; });
    OruExecChannel_Announce(pair.Server().channel);
    ASSERT_TRUE(pair.Loop().WaitFor(
        [&] { return OruExecChannel_GetServerCapset(pair.Client().channel) == 0x87u; }));
    pair.Loop().Settle();
    EXPECT_EQ(pair.Client().Read([&] { return pair.Client().capsets; }),
              (std::vector<uint8_t>{0x40, 0x40}));
    EXPECT_EQ(pair.Server().Read([&] { return pair.Server().capsets; }),
              (std::vector<uint8_t>{0x00}));
}

// An accepted Wisp request is answered with 1 while its tool is brought up to date; when that
// fails (no content server here) the owner hears it, nothing starts, and the first poll aborts
// the command with the invalid-executable status on both sides.
TEST(ExecChannel, WispWhoseToolUpdateFailsIsAborted)
{
    PackageHome home;
    ExecPair pair;
    OruExecSession* session = pair.Execute(ORU_EXEC_STYLE_WISP, "SELECT 1");
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(pair.Loop().WaitFor(
        [&] { return pair.Client().Read([&] { return pair.Client().aborted.size(); }) == 1; }));
    EXPECT_EQ(pair.Client().Read([&] { return pair.Client().results; }),
              (std::vector<uint32_t>{1}));
    EXPECT_EQ(pair.Client().Read([&] { return pair.Client().aborted; }),
              (std::vector<uint32_t>{NSTATUS_EXEC_INVALID_EXECUTABLE}));
    EXPECT_EQ(pair.Server().Read([&] { return pair.Server().packageReady; }),
              (std::vector<BOOL>{FALSE}));
    EXPECT_EQ(OruExecSession_GetState(pair.ServerSession(0)), ORU_EXEC_STATE_ABORTED);
}

// Ids come from the counter: 0, then 1; a server that takes id 9 continues at 10.
TEST(ExecChannel, IdsFollowTheCounter)
{
    ExecPair pair;
    pair.Server().script = {{0, true}, {0, true}, {0, true}};
    OruExecSession* first = pair.Execute(ORU_EXEC_STYLE_RUN, "a");
    OruExecSession* second = pair.Execute(ORU_EXEC_STYLE_RUN, "b");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(OruExecSession_GetId(first), 0);
    EXPECT_EQ(OruExecSession_GetId(second), 1);
    pair.Client().channel->nextId = 9;
    OruExecSession* ninth = pair.Execute(ORU_EXEC_STYLE_RUN, "c");
    ASSERT_NE(ninth, nullptr);
    ASSERT_TRUE(pair.WaitState(ninth, ORU_EXEC_STATE_COMPLETE));
    EXPECT_EQ(pair.Server().channel->nextId.load(), 10);
}

// Before the exec right is on, the server takes no request and answers nothing; after, it does.
TEST(ExecChannel, RefusedBeforeEnabled)
{
    ExecPair pair(false);
    pair.Server().script = {{0, true}};
    OruExecSession* refused = pair.Execute(ORU_EXEC_STYLE_RUN, "true");
    ASSERT_NE(refused, nullptr);
    /* A capability message behind the request shows that the server is past it. */
    OruExecMsg capset;
    capset.flags = ORU_EXEC_FLAG_CAPSET_REPLY;
    ASSERT_GT(OruExecChannel_SendMsg(pair.Client().channel, &capset), 0);
    ASSERT_TRUE(pair.Loop().WaitFor([&] { return ExecPair::Capsets(pair.Server()) == 2; }));
    EXPECT_EQ(pair.Server().runs, 0);
    EXPECT_TRUE(pair.Client().results.empty());
    EXPECT_EQ(OruExecSession_GetState(refused), ORU_EXEC_STATE_REQUESTED);

    /* Both ends switch the right on, as the sessions' access exchange does. */
    for (Side side : {Side::Viewer, Side::Sharer})
        ASSERT_EQ(pair.Loop().RunOn(side,
                                    [&] {
                                        return OruAccessControl_Enable(pair.Loop().Access(side),
                                                                       ORU_ACCESS_CONTROL_EXEC);
                                    }),
                  1);
    ASSERT_TRUE(
        pair.Loop().WaitFor([&] { return OruExecChannel_IsEnabled(pair.Server().channel); }));
    OruExecSession* accepted = pair.Execute(ORU_EXEC_STYLE_RUN, "true");
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(pair.WaitState(accepted, ORU_EXEC_STATE_COMPLETE));
    EXPECT_EQ(pair.Server().runs, 1);
}

// A style the server has no handler for, or that its owner refuses, gets a failure result.
TEST(ExecChannel, RefusedStylesGetAFailureResult)
{
    const struct
    {
        uint32_t style;
        int32_t accept;
        uint32_t status;
    } cases[] = {
        {ORU_EXEC_STYLE_PROCESS, 1, NSTATUS_EXEC_FAILURE},
        {ORU_EXEC_STYLE_POWERSHELL, 1, NSTATUS_EXEC_FAILURE},
        {ORU_EXEC_STYLE_CMD, static_cast<int32_t>(NSTATUS_EXEC_FILE_NOT_FOUND),
         NSTATUS_EXEC_FILE_NOT_FOUND},
    };
    for (const auto& c : cases)
    {
        ExecPair pair;
        pair.Server().accept = c.accept;
        OruExecSession* session = pair.Execute(c.style, "x");
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(pair.Loop().WaitFor(
            [&] { return pair.Client().Read([&] { return pair.Client().aborted.size(); }) == 1; }))
            << c.style;
        EXPECT_EQ(OruExecSession_GetState(session), ORU_EXEC_STATE_ABORTED);
        EXPECT_EQ(pair.Client().Read([&] { return pair.Client().results; }),
                  (std::vector<uint32_t>{c.status}))
            << c.style;
        EXPECT_EQ(pair.Client().Read([&] { return pair.Client().aborted; }),
                  (std::vector<uint32_t>{NSTATUS_EXEC_FAILURE}));
        /* The refused session is gone on the server. */
        std::lock_guard<std::mutex> guard(pair.Server().channel->lock);
        EXPECT_TRUE(pair.Server().channel->sessions.empty()) << c.style;
    }
}

// Cancel reaches the executing owner and comes back as a cancel response with status 0.
TEST(ExecChannel, CancelIsAnswered)
{
    ExecPair pair;
    OruExecSession* session = pair.Execute(ORU_EXEC_STYLE_SHELL, "sleep 100");
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(pair.WaitState(session, ORU_EXEC_STATE_RUNNING));
    ASSERT_GT(OruExecChannel_Cancel(pair.Client().channel, session), 0);
    ASSERT_TRUE(pair.Loop().WaitFor(
        [&] { return pair.Client().Read([&] { return pair.Client().cancelled.size(); }) == 1; }));
    EXPECT_EQ(pair.Client().cancelled, (std::vector<uint32_t>{0}));
    EXPECT_EQ(pair.Server().cancelRequests, 1);
    EXPECT_EQ(OruExecSession_GetState(pair.ServerSession(0)), ORU_EXEC_STATE_CANCELLED);
}

// Execute refuses what cannot be sent and keeps no session.
TEST(ExecChannel, ExecuteRefusesBadParameters)
{
    ExecPair pair;
    OruExecParams params{};
    OruExecSession* session = nullptr;
    params.execStyle = ORU_EXEC_STYLE_CMD;
    params.command = "";
    EXPECT_EQ(OruExecChannel_Execute(pair.Client().channel, &session, &params, nullptr), -1);
    params.command = "ls";
    params.execStyle = 3;
    EXPECT_EQ(OruExecChannel_Execute(pair.Client().channel, &session, &params, nullptr), -1);
    EXPECT_EQ(OruExecChannel_Execute(pair.Client().channel, nullptr, &params, nullptr), -1);
    EXPECT_EQ(session, nullptr);
    std::lock_guard<std::mutex> guard(pair.Client().channel->lock);
    EXPECT_TRUE(pair.Client().channel->sessions.empty());
}

// The summary keeps printable characters, at most 63, ending in "..." when full.
TEST(ExecChannel, Summary)
{
    const std::string sixty(60, 'x');
    const struct
    {
        std::string command;
        std::string summary;
    } cases[] = {
        {"ls -l\n/tmp\t", "ls -l/tmp"},
        {std::string(62, 'y'), std::string(62, 'y')},
        {std::string(63, 'y'), std::string(60, 'y') + "..."},
        {sixty + "\n" + "abcdef", sixty + "..."},
        {"\x01\x02", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruExecChannel_Summarize(c.command.c_str()), c.summary) << c.command;
}

// Known answers of the codec, and what it refuses.
TEST(ExecChannel, CodecKnownAnswersAndMalformedInput)
{
    OruExecMsg run;
    run.type = ORU_EXEC_MSG_RUN;
    run.id = 0x0102;
    run.execFlags = 5;
    run.command = "ls";
    std::vector<uint8_t> bytes;
    ASSERT_EQ(OruProto_WriteExecMsg(bytes, run), 1);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{16, 0, 2, 1, 5, 0, 0, 0, 2, 'l', 's', 0}));

    OruExecMsg shell;
    shell.type = ORU_EXEC_MSG_SHELL;
    shell.command = "a";
    shell.shell = "sh";
    bytes.clear();
    ASSERT_EQ(OruProto_WriteExecMsg(bytes, shell), 1);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{19, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 2, 0, 's', 'h', 0}));
    OruExecMsg decoded;
    ASSERT_EQ(OruProto_ReadExecMsg(bytes.data(), bytes.size(), &decoded), 1);
    EXPECT_EQ(decoded.shell, "sh");
    EXPECT_EQ(decoded.command, "a");

    const std::vector<std::vector<uint8_t>> malformed = {
        {},
        {5, 8, 0},
        {5, 8, 0, 0, 4, 0, 0, 0, 'a'},     /* data shorter than its size */
        {0, 0, 0, 0, 1, 0, 0, 0},          /* capset without styles */
        {16, 0, 0, 0, 0, 0, 0, 0, 5, 'a'}, /* command shorter than its length */
        {18, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'a', 0, 9, 0},
        {4, 0, 1, 0, 1},
    };
    for (const auto& input : malformed)
    {
        OruExecMsg msg;
        EXPECT_EQ(OruProto_ReadExecMsg(input.data(), input.size(), &msg), -1) << input.size();
    }
    /* An unknown type is its header alone. */
    const uint8_t unknown[] = {9, 0, 3, 0};
    OruExecMsg msg;
    EXPECT_EQ(OruProto_ReadExecMsg(unknown, sizeof(unknown), &msg), 1);
    EXPECT_EQ(msg.id, 3);
}

} // namespace

} // namespace exec_channel_test
