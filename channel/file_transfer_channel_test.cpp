/*
 * The file-transfer channel: its messages, names and collisions against a
 * recording channel, and whole transfers between two session ends on the
 * loopback fixture.
 */
#include "channel/file_transfer_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "channel/channel_test_fixture.h"
#include "channel/nng_test_support.h"
#include "core/status.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace file_transfer_channel_test
{

namespace
{

namespace fs = std::filesystem;
using namespace quor::channel_test;
using quor::test::TempFolder;

/* ---- A channel whose sends are recorded ---- */

struct Sent
{
    uint8_t type, flags;
    uint16_t id;
    uint32_t status, chunkSize;
};

struct Recorder
{
    std::vector<Sent> sent;
    std::string folder;
    std::vector<uint16_t> completed, aborted; /* ids the owner heard of */
};

int Record(OruFileTransferChannel* channel, const OruFileTransferMsg* msg)
{
    static_cast<Recorder*>(channel->context)
        ->sent.push_back({msg->type, msg->flags, msg->id, msg->status, msg->chunkSize});
    return 1;
}

const char* FolderOf(OruFileTransferChannel* channel)
{
    return static_cast<Recorder*>(channel->context)->folder.c_str();
}

struct RecordingChannel
{
    explicit RecordingChannel(bool server, std::string folder = {})
    {
        channel = OruFileTransferChannel_New(server);
        rec.folder = std::move(folder);
        channel->context = &rec;
        channel->enabled = 1;
        channel->GetDownloadPath = FolderOf;
        OruFileTransferMsgFn* sends[] = {
            &channel->SendCapsetReq, &channel->SendCapsetRsp,   &channel->SendAbort,
            &channel->SendCreateReq, &channel->SendCreateRsp,   &channel->SendRetryReq,
            &channel->SendRetryRsp,  &channel->SendSuspendReq,  &channel->SendSuspendRsp,
            &channel->SendResumeReq, &channel->SendResumeRsp,   &channel->SendCancelReq,
            &channel->SendCancelRsp, &channel->SendCompleteReq, &channel->SendCompleteRsp,
            &channel->SendData};
        for (OruFileTransferMsgFn* slot : sends)
            *slot = Record;
        channel->OnComplete = [](OruFileTransferChannel* c, OruFileTransferSessionContext* t)
        {
            static_cast<Recorder*>(c->context)->completed.push_back(t->GetId(t));
            return 1;
        };
        channel->OnAbort = [](OruFileTransferChannel* c, OruFileTransferSessionContext* t,
                              const OruFileTransferMsg*)
        {
            static_cast<Recorder*>(c->context)->aborted.push_back(t->GetId(t));
            return 1;
        };
    }
    ~RecordingChannel() { OruFileTransferChannel_Free(channel); }
    int CreateReq(uint16_t id, const char* name, uint64_t size, bool retry = false)
    {
        OruFileTransferMsg msg{};
        msg.type = retry ? ORU_FILE_TRANSFER_RETRY_REQ : ORU_FILE_TRANSFER_CREATE_REQ;
        msg.id = id;
        msg.size = size;
        msg.name = name;
        return retry ? channel->RecvRetryReq(channel, &msg) : channel->RecvCreateReq(channel, &msg);
    }
    /* A message from the peer (data for a data message), through the
     * channel's decoder; the receive result. */
    int Peer(uint8_t type, uint16_t id, const std::string& data = {})
    {
        OruFileTransferMsg msg{};
        msg.type = type;
        msg.id = id;
        msg.status = type == ORU_FILE_TRANSFER_ABORT ? NSTATUS_FILE_TRANSFER_FAILURE : 0;
        msg.dataSize = static_cast<uint32_t>(data.size());
        msg.data = reinterpret_cast<const uint8_t*>(data.data());
        std::vector<uint8_t> bytes;
        if (OruProto_WriteFileTransferMsg(bytes, &msg) != 1)
            return -2;
        return OruFileTransferChannel_RecvMsg(channel, bytes.data(), bytes.size());
    }
    const Sent& Last() const { return rec.sent.back(); }
    OruFileTransferChannel* channel;
    Recorder rec;
};

std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Touch(const std::string& path, const std::string& content = {})
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Known answers and malformed input: short bodies, names without their NUL, data past the end.
TEST(FileTransferMsg, EncodeDecodeTable)
{
    OruFileTransferMsg create{};
    create.type = ORU_FILE_TRANSFER_CREATE_REQ;
    create.id = 0x0102;
    create.size = 5;
    create.name = "ab";
    std::vector<uint8_t> bytes;
    ASSERT_EQ(OruProto_WriteFileTransferMsg(bytes, &create), 1);
    EXPECT_EQ(bytes,
              (std::vector<uint8_t>{16, 0, 2, 1, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'a', 'b', 0}));
    OruFileTransferMsg back{};
    ASSERT_EQ(OruProto_ReadFileTransferMsg(bytes.data(), bytes.size(), &back), 1);
    EXPECT_EQ(back.size, 5u);
    EXPECT_STREQ(back.name, "ab");

    const struct
    {
        std::vector<uint8_t> bytes;
        int result;
        uint32_t status;
    } cases[] = {
        {{0, 0, 0}, -1, 0},                                             // header cut
        {{0, 0, 0, 0, 1, 2, 3}, -1, 0},                                 // capset cut
        {{2, 0, 1, 0, 1, 2}, -1, 0},                                    // abort cut
        {{16, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'a', 'b'}, -1, 0}, // no NUL
        {{16, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'a', 0, 0}, 1, 0}, // NUL inside: the handler's
        {{16, 0, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0, 9, 0, 'a', 'b', 0}, -1, 0}, // length past end
        {{32, 0, 1, 0, 5, 0, 0, 0, 1, 2}, -1, 0},                          // data past end
        {{21, 0x80, 1, 0}, 1, 0},                                          // status absent: 0
        {{21, 0x80, 1, 0, 0xFF, 0xFF, 0x82, 0x80}, 1, 0x8082FFFF},         // status present
        {{21, 0x80, 1, 0, 0xFF}, -1, 0},                                   // status cut
        {{5, 0, 1, 0, 9, 9}, 1, 0}, // unknown type: header only
    };
    for (const auto& c : cases)
    {
        OruFileTransferMsg msg{};
        EXPECT_EQ(OruProto_ReadFileTransferMsg(c.bytes.data(), c.bytes.size(), &msg), c.result)
            << int(c.bytes[0]);
        if (c.result == 1)
        {
            EXPECT_EQ(msg.status, c.status);
        }
    }
}

// Hostile names from the peer end as a base name inside the folder, or are refused.
TEST(FileTransferNames, HostileNamesStayInside)
{
    TempFolder root;
    struct
    {
        std::string Path() const { return path; }
        std::string path;
    } temp{root.Path() + "/in"};
    const struct
    {
        const char* name;
        const char* saved; /* nullptr: refused */
    } cases[] = {{"../x", "x"},   {"/etc/y", "y"},  {"a/b", "b"},   {"a\\c", "c"},
                 {"..", nullptr}, {"", nullptr},    {".", nullptr}, {"d/..", nullptr},
                 {"l\nf", "l_f"}, {"e\x01z", "e_z"}};
    for (const auto& c : cases)
    {
        const std::string path =
            OruFileTransferSessionContext_GetSafeFile(temp.Path().c_str(), c.name);
        if (!c.saved)
        {
            EXPECT_EQ(path, "") << c.name;
            continue;
        }
        EXPECT_EQ(path, temp.Path() + "/" + c.saved) << c.name;
        EXPECT_TRUE(fs::is_regular_file(path)) << c.name;
    }
    EXPECT_EQ(Listing(root.Path()), std::vector<std::string>{"in"});
}

// Taken names get " - N" before the extension; with 2 to 254 taken the name is refused.
TEST(FileTransferNames, CollisionsTable)
{
    TempFolder temp;
    const std::string dir = temp.Path() + "/";
    const struct
    {
        std::vector<std::string> existing;
        const char* name;
        const char* chosen;
    } cases[] = {{{"report.txt"}, "report.txt", "report - 2.txt"},
                 {{"report - 2.txt"}, "report.txt", "report - 3.txt"},
                 {{".profile"}, ".profile", ".profile - 2"},
                 {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar - 2.gz"},
                 {{"plain"}, "plain", "plain - 2"}};
    for (const auto& c : cases)
    {
        for (const auto& name : c.existing)
            Touch(dir + name, "keep");
        EXPECT_EQ(OruFileTransferSessionContext_GetSafeFile(temp.Path().c_str(), c.name),
                  dir + c.chosen)
            << c.name;
    }
    for (int n = 2; n <= 254; n++)
        Touch(dir + "full - " + std::to_string(n) + ".bin");
    Touch(dir + "full.bin");
    EXPECT_EQ(OruFileTransferSessionContext_GetSafeFile(temp.Path().c_str(), "full.bin"), "");
    EXPECT_EQ(ReadAll(dir + "report.txt"), "keep");
}

// A file already there and a link planted at the partial path are never touched, by create or
// retry.
TEST(FileTransferChannel, PlantedLinkAndExistingFileUntouched)
{
    TempFolder temp, outside;
    const std::string dir = temp.Path() + "/";
    const std::string victim = outside.Path() + "/victim";
    Touch(victim, "secret");
    Touch(dir + "f.txt", "mine");
    for (bool retry : {false, true})
    {
        RecordingChannel rc(false, temp.Path());
        ASSERT_EQ(symlink(victim.c_str(), (dir + "f - 2.txt.7.part").c_str()), 0);
        EXPECT_EQ(rc.CreateReq(7, "f.txt", 3, retry), 1);
        EXPECT_EQ(rc.Last().flags, ORU_FILE_TRANSFER_FLAG_FAILURE);
        EXPECT_EQ(rc.Last().status, NSTATUS_FILE_TRANSFER_FAILURE);
        OruFileTransferMsg abort{};
        abort.type = ORU_FILE_TRANSFER_ABORT;
        abort.id = 7;
        EXPECT_EQ(rc.channel->RecvAbort(rc.channel, &abort), 1);
        EXPECT_EQ(ReadAll(victim), "secret");
        EXPECT_EQ(ReadAll(dir + "f.txt"), "mine");
        EXPECT_EQ(Listing(temp.Path()), (std::vector<std::string>{"f - 2.txt.7.part", "f.txt"}));
        ASSERT_EQ(unlink((dir + "f - 2.txt.7.part").c_str()), 0);
    }
}

// Chunk sizes: the server keeps its largest for a larger offer, takes the 8192 of a peer with
// small chunks and 4096, and ignores 0; the client takes the same from the answer.
TEST(FileTransferChannel, CapabilityChunkSizes)
{
    const struct
    {
        uint32_t offered, kept;
    } cases[] = {{2 * ORU_FILE_TRANSFER_CHUNK_MAX, ORU_FILE_TRANSFER_CHUNK_MAX},
                 {8192, 8192},
                 {4096, 4096},
                 {0, ORU_FILE_TRANSFER_CHUNK_MAX}};
    for (const auto& c : cases)
    {
        RecordingChannel server(true), client(false);
        OruFileTransferMsg req{};
        req.type = ORU_FILE_TRANSFER_CAPSET_REQ;
        req.chunkSize = c.offered;
        EXPECT_EQ(server.channel->RecvCapsetReq(server.channel, &req), 1);
        EXPECT_EQ(server.Last().type, ORU_FILE_TRANSFER_CAPSET_RSP);
        EXPECT_EQ(server.Last().chunkSize, c.kept);
        OruFileTransferMsg rsp{};
        rsp.type = ORU_FILE_TRANSFER_CAPSET_RSP;
        rsp.chunkSize = c.offered;
        EXPECT_EQ(client.channel->RecvCapsetRsp(client.channel, &rsp), 1);
        EXPECT_EQ(client.channel->chunkSize.load(), c.kept);
    }
}

// Ids wrap from 65534 to 0, follow the peer's (40 gives 41), and Retry refuses a listed id.
TEST(FileTransferChannel, IdsWrapAndFollowPeer)
{
    TempFolder temp;
    const std::string source = temp.Path() + "/src";
    Touch(source, "abc");
    RecordingChannel rc(false, temp.Path() + "/in");
    rc.channel->nextId = 65534;
    OruFileTransferSessionContext* t = nullptr;
    for (uint16_t expected : {65534, 0, 1})
    {
        ASSERT_EQ(OruFileTransferChannel_Create(rc.channel, &t, source.c_str()), 1);
        EXPECT_EQ(t->GetId(t), expected);
        EXPECT_EQ(rc.Last().type, ORU_FILE_TRANSFER_CREATE_REQ);
    }
    EXPECT_EQ(OruFileTransferChannel_Retry(rc.channel, &t, source.c_str(), 0), -1);
    EXPECT_EQ(rc.CreateReq(40, "x", 1), 1);
    EXPECT_EQ(rc.Last().flags, 0);
    EXPECT_EQ(OruFileTransferChannel_GetNextId(rc.channel), 41);
}

// Data beyond the announced size aborts and removes the partial file and the reservation.
TEST(FileTransferChannel, DataPastAnnouncedSizeAborts)
{
    TempFolder temp;
    RecordingChannel rc(false, temp.Path());
    ASSERT_EQ(rc.CreateReq(3, "a.bin", 3), 1);
    EXPECT_EQ(Listing(temp.Path()), (std::vector<std::string>{"a.bin", "a.bin.3.part"}));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    OruFileTransferMsg data{};
    data.type = ORU_FILE_TRANSFER_DATA;
    data.id = 3;
    data.dataSize = 4;
    data.data = bytes;
    EXPECT_EQ(rc.channel->RecvData(rc.channel, &data), 1);
    EXPECT_EQ(rc.Last().type, ORU_FILE_TRANSFER_ABORT);
    EXPECT_TRUE(Listing(temp.Path()).empty());
    EXPECT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), 0u);
}

// A create or retry request whose name holds a NUL (first, inside, last) is well formed and gets
// the failure answer under its id; nothing is reserved or listed.
TEST(FileTransferChannel, NameWithNulGetsFailureAnswer)
{
    TempFolder temp;
    RecordingChannel rc(false, temp.Path());
    uint16_t id = 10;
    for (uint8_t type : {ORU_FILE_TRANSFER_CREATE_REQ, ORU_FILE_TRANSFER_RETRY_REQ})
    {
        for (const std::string& name :
             {std::string("\0ab", 3), std::string("a\0b", 3), std::string("ab\0", 3)})
        {
            SCOPED_TRACE(std::to_string(type) + " NUL at " + std::to_string(name.find('\0')));
            id++;
            std::vector<uint8_t> bytes = {
                type, 0, static_cast<uint8_t>(id),          0, 5, 0, 0, 0, 0, 0,
                0,    0, static_cast<uint8_t>(name.size()), 0};
            bytes.insert(bytes.end(), name.begin(), name.end());
            bytes.push_back(0);
            EXPECT_EQ(OruFileTransferChannel_RecvMsg(rc.channel, bytes.data(), bytes.size()), 1);
            ASSERT_FALSE(rc.rec.sent.empty());
            EXPECT_EQ(rc.Last().type, type + 1);
            EXPECT_EQ(rc.Last().id, id);
            EXPECT_EQ(rc.Last().flags, ORU_FILE_TRANSFER_FLAG_FAILURE);
            EXPECT_EQ(rc.Last().status, NSTATUS_FILE_TRANSFER_FAILURE);
            EXPECT_TRUE(Listing(temp.Path()).empty());
            EXPECT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), 0u);
        }
    }
}

// A create larger than the folder's free space is refused.
TEST(FileTransferChannel, CreateLargerThanFreeSpaceRefused)
{
    TempFolder temp;
    RecordingChannel rc(false, temp.Path());
    ASSERT_EQ(rc.CreateReq(2, "huge", UINT64_MAX / 2), 1);
    EXPECT_EQ(rc.Last().status, NSTATUS_FILE_TRANSFER_FAILURE);
    EXPECT_TRUE(Listing(temp.Path()).empty());
}

std::string RandomBytes(size_t size)
{
    std::string bytes(size, '\0');
    std::mt19937 gen(static_cast<uint32_t>(size));
    for (char& b : bytes)
        b = static_cast<char>(gen());
    return bytes;
}

// At most ORU_FILE_TRANSFER_RECEIVING_MAX received transfers are open at once, by create or
// retry: the request past the bound gets the failure answer and reserves nothing, the open ones
// go on, and each one that ends frees a place.
TEST(FileTransferChannel, OpenReceivingTransfersBounded)
{
    const uint16_t bound = ORU_FILE_TRANSFER_RECEIVING_MAX;
    for (bool retry : {false, true})
    {
        SCOPED_TRACE(retry ? "retry" : "create");
        const uint8_t rspType = retry ? ORU_FILE_TRANSFER_RETRY_RSP : ORU_FILE_TRANSFER_CREATE_RSP;
        TempFolder temp;
        RecordingChannel rc(false, temp.Path());
        for (uint16_t id = 1; id <= bound; id++)
        {
            ASSERT_EQ(rc.CreateReq(id, ("f" + std::to_string(id)).c_str(), 1, retry), 1);
            ASSERT_EQ(rc.Last().flags, 0) << id;
        }
        const std::vector<std::string> open = Listing(temp.Path());
        EXPECT_EQ(open.size(), 2u * bound); /* reservations and partial files */

        EXPECT_EQ(rc.CreateReq(bound + 1, "over", 1, retry), 1);
        EXPECT_EQ(rc.Last().type, rspType);
        EXPECT_EQ(rc.Last().id, bound + 1);
        EXPECT_EQ(rc.Last().flags, ORU_FILE_TRANSFER_FLAG_FAILURE);
        EXPECT_EQ(rc.Last().status, NSTATUS_FILE_TRANSFER_FAILURE);
        EXPECT_EQ(Listing(temp.Path()), open);
        EXPECT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), bound);
        /* Nothing is listed for it, so the sender's abort finds nothing. */
        EXPECT_EQ(rc.Peer(ORU_FILE_TRANSFER_ABORT, bound + 1), -1);

        /* The open ones are unaffected: one finishes whole, one is aborted. */
        EXPECT_EQ(rc.Peer(ORU_FILE_TRANSFER_DATA, 1, "x"), 1);
        EXPECT_EQ(rc.Peer(ORU_FILE_TRANSFER_COMPLETE_REQ, 1), 1);
        EXPECT_EQ(rc.Last().type, ORU_FILE_TRANSFER_COMPLETE_RSP);
        EXPECT_EQ(rc.Last().flags, 0);
        EXPECT_EQ(ReadAll(temp.Path() + "/f1"), "x");
        EXPECT_EQ(rc.Peer(ORU_FILE_TRANSFER_ABORT, 2), 1);
        EXPECT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), bound - 2u);

        for (uint16_t id : {bound + 1, bound + 2})
        {
            EXPECT_EQ(rc.CreateReq(id, ("again" + std::to_string(id)).c_str(), 1, retry), 1);
            EXPECT_EQ(rc.Last().flags, 0) << id;
        }
        EXPECT_EQ(rc.CreateReq(bound + 3, "over", 1, retry), 1);
        EXPECT_EQ(rc.Last().flags, ORU_FILE_TRANSFER_FLAG_FAILURE);
        EXPECT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), bound);
    }
}

// Freeing a channel with received transfers still open (created, retried part-way, suspended,
// refused and waiting for the sender's abort) deletes their partial files and reservations; the
// finished file, a file that was there before the retry and the source of an offer stay.
TEST(FileTransferChannel, FreeDeletesOnlyUnfinishedReceivedFiles)
{
    TempFolder temp;
    const std::string dir = temp.Path() + "/";
    Touch(dir + "r.txt", "theirs");
    Touch(dir + "out.bin", "source");
    {
        RecordingChannel rc(false, temp.Path());
        ASSERT_EQ(rc.CreateReq(1, "created.bin", 10), 1);
        ASSERT_EQ(rc.CreateReq(2, "r.txt", 10, true), 1);
        ASSERT_EQ(rc.Peer(ORU_FILE_TRANSFER_DATA, 2, "half"), 1);
        ASSERT_EQ(rc.CreateReq(3, "paused.bin", 10), 1);
        ASSERT_EQ(rc.Peer(ORU_FILE_TRANSFER_SUSPEND_REQ, 3), 1);
        ASSERT_EQ(rc.CreateReq(4, "done.bin", 2), 1);
        ASSERT_EQ(rc.Peer(ORU_FILE_TRANSFER_DATA, 4, "ok"), 1);
        ASSERT_EQ(rc.Peer(ORU_FILE_TRANSFER_COMPLETE_REQ, 4), 1);
        ASSERT_EQ(rc.Last().flags, 0);
        rc.channel->OnCreateReq = [](OruFileTransferChannel*, OruFileTransferSessionContext*,
                                     const OruFileTransferMsg*) { return 0; };
        ASSERT_EQ(rc.CreateReq(5, "refused.bin", 10), 1);
        ASSERT_EQ(rc.Last().status, ORU_FILE_TRANSFER_STATUS_REFUSED);
        OruFileTransferSessionContext* offer = nullptr;
        ASSERT_EQ(OruFileTransferChannel_Create(rc.channel, &offer, (dir + "out.bin").c_str()), 1);
        ASSERT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), 5u);
        EXPECT_EQ(Listing(temp.Path()),
                  (std::vector<std::string>{"created.bin", "created.bin.1.part", "done.bin",
                                            "out.bin", "paused.bin", "paused.bin.3.part",
                                            "r - 2.txt", "r - 2.txt.2.part", "r.txt"}));
    }
    EXPECT_EQ(Listing(temp.Path()), (std::vector<std::string>{"done.bin", "out.bin", "r.txt"}));
    EXPECT_EQ(ReadAll(dir + "done.bin"), "ok");
    EXPECT_EQ(ReadAll(dir + "out.bin"), "source");
    EXPECT_EQ(ReadAll(dir + "r.txt"), "theirs");
}

// However a received transfer of 100 announced bytes ends short of success (abort, cancel from
// either side, data while suspended, too much data, a complete request short of the size), its
// partial file and reservation are gone and the owner never hears of a completion.
TEST(FileTransferChannel, FailedOrCancelledTransfersLeaveNoFile)
{
    constexpr uint8_t kOwnCancel = 0xF0; /* the owner's Cancel, not a peer message */
    constexpr uint16_t kId = 9;
    const struct
    {
        const char* what;
        std::vector<std::pair<uint8_t, size_t>> steps; /* message type, data bytes */
        Sent last;                                     /* type, flags, status of the last sent */
        bool aborted;                                  /* the owner heard OnAbort */
    } cases[] = {
        {"sender aborts",
         {{ORU_FILE_TRANSFER_DATA, 5}, {ORU_FILE_TRANSFER_ABORT, 0}},
         {ORU_FILE_TRANSFER_CREATE_RSP, 0, kId, 0, 0},
         true},
        {"sender cancels",
         {{ORU_FILE_TRANSFER_DATA, 5}, {ORU_FILE_TRANSFER_CANCEL_REQ, 0}},
         {ORU_FILE_TRANSFER_CANCEL_RSP, 0, kId, 0, 0},
         false},
        {"receiver cancels",
         {{ORU_FILE_TRANSFER_DATA, 5}, {kOwnCancel, 0}, {ORU_FILE_TRANSFER_CANCEL_RSP, 0}},
         {ORU_FILE_TRANSFER_CANCEL_REQ, 0, kId, 0, 0},
         false},
        {"data while suspended",
         {{ORU_FILE_TRANSFER_DATA, 5},
          {ORU_FILE_TRANSFER_SUSPEND_REQ, 0},
          {ORU_FILE_TRANSFER_DATA, 5}},
         {ORU_FILE_TRANSFER_ABORT, 0, kId, NSTATUS_FILE_TRANSFER_FAILURE, 0},
         true},
        {"data past the size after a full file",
         {{ORU_FILE_TRANSFER_DATA, 100}, {ORU_FILE_TRANSFER_DATA, 1}},
         {ORU_FILE_TRANSFER_ABORT, 0, kId, NSTATUS_FILE_TRANSFER_FAILURE, 0},
         true},
        {"complete after data past the size",
         {{ORU_FILE_TRANSFER_DATA, 100},
          {ORU_FILE_TRANSFER_DATA, 1},
          {ORU_FILE_TRANSFER_COMPLETE_REQ, 0}},
         {ORU_FILE_TRANSFER_COMPLETE_RSP, ORU_FILE_TRANSFER_FLAG_FAILURE, kId,
          NSTATUS_FILE_TRANSFER_FAILURE, 0},
         true},
        {"complete after 5 of 100 bytes",
         {{ORU_FILE_TRANSFER_DATA, 5}, {ORU_FILE_TRANSFER_COMPLETE_REQ, 0}},
         {ORU_FILE_TRANSFER_COMPLETE_RSP, ORU_FILE_TRANSFER_FLAG_FAILURE, kId,
          NSTATUS_FILE_TRANSFER_FAILURE, 0},
         true},
        {"complete without data",
         {{ORU_FILE_TRANSFER_COMPLETE_REQ, 0}},
         {ORU_FILE_TRANSFER_COMPLETE_RSP, ORU_FILE_TRANSFER_FLAG_FAILURE, kId,
          NSTATUS_FILE_TRANSFER_FAILURE, 0},
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        RecordingChannel rc(false, temp.Path());
        ASSERT_EQ(rc.CreateReq(kId, "x.bin", 100), 1);
        ASSERT_EQ(rc.Last().flags, 0);
        for (const auto& [type, bytes] : c.steps)
        {
            if (type == kOwnCancel)
            {
                OruFileTransferSessionContext* t =
                    OruFileTransferChannel_GetSessionById(rc.channel, kId);
                ASSERT_NE(t, nullptr);
                EXPECT_EQ(OruFileTransferChannel_Cancel(rc.channel, t), 1);
                continue;
            }
            EXPECT_EQ(rc.Peer(type, kId, std::string(bytes, 'd')), 1) << int(type);
        }
        EXPECT_EQ(rc.Last().type, c.last.type);
        EXPECT_EQ(rc.Last().flags, c.last.flags);
        EXPECT_EQ(rc.Last().id, kId);
        EXPECT_EQ(rc.Last().status, c.last.status);
        EXPECT_TRUE(Listing(temp.Path()).empty());
        EXPECT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), 0u);
        EXPECT_TRUE(rc.rec.completed.empty());
        EXPECT_EQ(rc.rec.aborted, c.aborted ? std::vector<uint16_t>{kId} : std::vector<uint16_t>{});
    }
}

// Files of exactly their announced size, in chunks of at most the largest size, complete with
// success and arrive byte for byte under their own name, with nothing beside them.
TEST(FileTransferChannel, ExactSizeCompletes)
{
    const size_t sizes[] = {0, 1, 8192, 8193, 20000, ORU_FILE_TRANSFER_CHUNK_MAX + 1};
    TempFolder temp;
    RecordingChannel rc(false, temp.Path());
    std::vector<std::string> names;
    uint16_t id = 1;
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        const std::string name = "n" + std::to_string(size) + ".bin";
        const std::string bytes = RandomBytes(size);
        ASSERT_EQ(rc.CreateReq(id, name.c_str(), size), 1);
        ASSERT_EQ(rc.Last().flags, 0);
        size_t at = 0;
        do
        {
            const size_t n = std::min<size_t>(bytes.size() - at, ORU_FILE_TRANSFER_CHUNK_MAX);
            ASSERT_EQ(rc.Peer(ORU_FILE_TRANSFER_DATA, id, bytes.substr(at, n)), 1);
            at += n;
        } while (at < bytes.size());
        ASSERT_EQ(rc.Peer(ORU_FILE_TRANSFER_COMPLETE_REQ, id), 1);
        EXPECT_EQ(rc.Last().type, ORU_FILE_TRANSFER_COMPLETE_RSP);
        EXPECT_EQ(rc.Last().flags, 0);
        EXPECT_EQ(rc.Last().status, 0u);
        EXPECT_EQ(ReadAll(temp.Path() + "/" + name), bytes);
        EXPECT_EQ(rc.rec.completed.back(), id);
        names.push_back(name);
        id++;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Listing(temp.Path()), names);
    EXPECT_TRUE(rc.rec.aborted.empty());
    EXPECT_EQ(OruFileTransferChannel_GetSessionCount(rc.channel), 0u);
}

/* ---- Two session ends ---- */

struct Owner
{
    std::string folder;
    std::mutex lock;
    std::vector<uint16_t> completed, aborted, cancelled;
    std::atomic<int> refuse{0};
    std::atomic<int> suspendOnProgress{0}, cancelOnProgress{0};
    OruFileTransferSessionContext* progressed = nullptr;
};

Owner* OwnerOf(OruFileTransferChannel* c) { return static_cast<Owner*>(c->context); }

/* Makes owner the channel's owner: its folder, its records, its refusals and
 * its actions from the receiving side's progress. */
void Adopt(OruFileTransferChannel* c, Owner* owner)
{
    c->context = owner;
    c->GetDownloadPath = [](OruFileTransferChannel* ch) { return OwnerOf(ch)->folder.c_str(); };
    c->OnComplete = [](OruFileTransferChannel* ch, OruFileTransferSessionContext* t)
    {
        std::lock_guard<std::mutex> g(OwnerOf(ch)->lock);
        OwnerOf(ch)->completed.push_back(t->GetId(t));
        return 1;
    };
    c->OnAbort =
        [](OruFileTransferChannel* ch, OruFileTransferSessionContext* t, const OruFileTransferMsg*)
    {
        std::lock_guard<std::mutex> g(OwnerOf(ch)->lock);
        OwnerOf(ch)->aborted.push_back(t->GetId(t));
        return 1;
    };
    c->OnCreateReq = [](OruFileTransferChannel* ch, OruFileTransferSessionContext*,
                        const OruFileTransferMsg*) { return OwnerOf(ch)->refuse.load() ? 0 : 1; };
    c->OnProgress = [](OruFileTransferChannel* ch, OruFileTransferSessionContext* t)
    {
        Owner* o = OwnerOf(ch);
        /* The receiving side may act from its callbacks. */
        if (!t->sending && o->suspendOnProgress.exchange(0))
        {
            o->progressed = t;
            EXPECT_EQ(OruFileTransferChannel_Suspend(ch, t), 1);
        }
        if (!t->sending && o->cancelOnProgress.exchange(0))
        {
            EXPECT_EQ(OruFileTransferChannel_Cancel(ch, t), 1);
        }
        return 1;
    };
    c->SetProgressInterval(c, 0);
}

class FileTransferPair : public ::testing::Test
{
protected:
    /* TRUE where the sharer's channel runs in a channel host (unattended sharing). */
    virtual bool Hosted() const { return false; }

    void SetUp() override
    {
        LoopbackOptions options;
        options.delivery = Delivery::Thread;
        options.sharerOutOfProcess = Hosted();
        /* As the front end does: the owner takes the channel and starts its
         * worker when the channel says it started. */
        options.onStart = [this](Side side, const char* name, void* openContext)
        {
            if (strcmp(name, ORU_CHANNEL_NAME_FILE_TRANSFER) != 0 || !openContext)
                return;
            auto* c = static_cast<OruFileTransferChannel*>(openContext);
            Adopt(c, side == Side::Viewer ? &viewer : &sharer);
            EXPECT_EQ(OruFileTransferChannel_Start(c), 1);
            started[static_cast<int>(side)].store(true);
        };
        loop = std::make_unique<ChannelLoopback>(options);
        viewer.folder = inV.Path() + "/Downloads";
        sharer.folder = inS.Path() + "/Downloads";
        if (Hosted())
        {
            ASSERT_NO_FATAL_FAILURE(InstallHost());
        }
        /* Loading registers "OruFileTransfer" on both sides from the entry tables. */
        ASSERT_EQ(loop->Connect(), 1);
        Owner* owners[2] = {&viewer, &sharer};
        for (int i = 0; i < 2; i++)
        {
            if (i == 1 && Hosted())
            {
                /* The host adopted and started it when it opened. */
                ASSERT_TRUE(loop->WaitFor([&] { return hostedChannel.load() != nullptr; }));
                channels[i] = hostedChannel.load();
                continue;
            }
            auto* c = static_cast<OruFileTransferChannel*>(
                loop->OpenContext(static_cast<Side>(i), ORU_CHANNEL_NAME_FILE_TRANSFER));
            ASSERT_NE(c, nullptr);
            ASSERT_TRUE(loop->WaitFor([&] { return started[i].load(); }))
                << "the channel's start did not reach its owner";
            ASSERT_EQ(c->context, static_cast<void*>(owners[i]));
            channels[i] = c;
        }
        ASSERT_TRUE(loop->WaitFor(
            [&] { return channels[0]->chunkSize.load() == ORU_FILE_TRANSFER_CHUNK_MAX; }));
    }

    /* The sharer's manager starts a channel host in this process that dials
     * its control channel over ipc and loads the file-transfer server entry;
     * the host's "Open" makes the sharer the channel's owner, its "Start"
     * starts the worker, as the front end's host does. */
    void InstallHost()
    {
        ipc = std::make_unique<quor::nng_test::IpcFolder>();
        host = std::make_unique<InTestHost>(
            std::vector<OruChannelEntryFn>{OruFileTransferServer_ChannelEntry},
            [this](const char* name, void* openContext)
            {
                if (strcmp(name, ORU_CHANNEL_NAME_FILE_TRANSFER) == 0 && openContext)
                    Adopt(static_cast<OruFileTransferChannel*>(openContext), &sharer);
            },
            [this](const char* name, void* openContext)
            {
                if (strcmp(name, ORU_CHANNEL_NAME_FILE_TRANSFER) != 0 || !openContext)
                    return;
                auto* c = static_cast<OruFileTransferChannel*>(openContext);
                EXPECT_EQ(OruFileTransferChannel_Start(c), 1);
                hostedChannel.store(c);
            });
        host->Install(loop->Manager(Side::Sharer));
    }

    std::string MakeFile(TempFolder& where, const std::string& name, size_t size)
    {
        const std::string path = where.Path() + "/" + name;
        Touch(path, RandomBytes(size));
        return path;
    }

    static std::string Sha256(const std::string& path)
    {
        std::string out;
        FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
        if (!p)
            return out;
        char line[128] = {};
        if (fgets(line, sizeof(line), p))
            out.assign(line, 64);
        pclose(p);
        return out;
    }

    bool Done(Owner& o, size_t completed)
    {
        return loop->WaitFor(
            [&]
            {
                std::lock_guard<std::mutex> g(o.lock);
                return o.completed.size() >= completed;
            });
    }

    void TearDown() override { loop.reset(); }

    TempFolder inV, inS, srcV, srcS;
    Owner viewer, sharer;
    OruFileTransferChannel* channels[2] = {};
    std::unique_ptr<quor::nng_test::IpcFolder> ipc;
    /* The host goes after the loopback, whose teardown stops it. */
    std::unique_ptr<InTestHost> host;
    std::unique_ptr<ChannelLoopback> loop;
    std::atomic<OruFileTransferChannel*> hostedChannel{nullptr};
    std::atomic<bool> started[2] = {false, false};
};

// Files of 0, 1, 8192, 8193 and 300000 bytes go both ways at once and arrive whole (sha256sum).
TEST_F(FileTransferPair, BothWaysAtOnce)
{
    const size_t sizes[] = {0, 1, 8192, 8193, 300000};
    std::vector<std::pair<std::string, std::string>> pairs;
    /* The sharer offers once it has followed the viewer's ids, while the viewer's files are
     * still under way: offers made at the same instant on both ends would take the same id. */
    OruFileTransferSessionContext* t = nullptr;
    for (size_t size : sizes)
    {
        const std::string name = "f" + std::to_string(size) + ".bin";
        const std::string fromV = MakeFile(srcV, name, size);
        ASSERT_EQ(OruFileTransferChannel_Create(channels[0], &t, fromV.c_str()), 1);
        pairs.emplace_back(fromV, sharer.folder + "/" + name);
    }
    ASSERT_TRUE(loop->WaitFor(
        [&]
        {
            return OruFileTransferChannel_GetNextId(channels[1]) ==
                   OruFileTransferChannel_GetNextId(channels[0]);
        }));
    for (size_t size : sizes)
    {
        const std::string name = "f" + std::to_string(size) + ".bin";
        const std::string fromS = MakeFile(srcS, name, size + 1);
        ASSERT_EQ(OruFileTransferChannel_Create(channels[1], &t, fromS.c_str()), 1);
        pairs.emplace_back(fromS, viewer.folder + "/" + name);
    }
    ASSERT_TRUE(Done(viewer, 2 * std::size(sizes)));
    ASSERT_TRUE(Done(sharer, 2 * std::size(sizes)));
    ASSERT_TRUE(loop->WaitFor(
        [&]
        {
            return OruFileTransferChannel_GetSessionCount(channels[0]) == 0 &&
                   OruFileTransferChannel_GetSessionCount(channels[1]) == 0;
        }));
    for (const auto& [from, to] : pairs)
        EXPECT_EQ(Sha256(from), Sha256(to)) << to;
    EXPECT_EQ(Listing(sharer.folder).size(), std::size(sizes));
    EXPECT_EQ(Listing(viewer.folder).size(), std::size(sizes));
}

// The receiver suspends on its first progress, the sender stops; resume finishes the file whole.
TEST_F(FileTransferPair, SuspendAndResume)
{
    const std::string from = MakeFile(srcV, "big.bin", 4 << 20);
    sharer.suspendOnProgress = 1;
    OruFileTransferSessionContext* t = nullptr;
    ASSERT_EQ(OruFileTransferChannel_Create(channels[0], &t, from.c_str()), 1);
    ASSERT_TRUE(
        loop->WaitFor([&] { return t->state.load() == ORU_FILE_TRANSFER_STATE_SUSPENDED; }));
    EXPECT_LT(t->GetTransferSize(t), t->GetFileSize(t));
    ASSERT_EQ(OruFileTransferChannel_Resume(channels[1], sharer.progressed), 1);
    ASSERT_TRUE(Done(sharer, 1));
    ASSERT_TRUE(
        loop->WaitFor([&] { return OruFileTransferChannel_GetSessionCount(channels[1]) == 0; }));
    EXPECT_EQ(Sha256(from), Sha256(sharer.folder + "/big.bin"));
}

// A cancel from the receiver releases both ends and leaves no file behind.
TEST_F(FileTransferPair, CancelLeavesNothing)
{
    const std::string from = MakeFile(srcV, "big.bin", 4 << 20);
    sharer.cancelOnProgress = 1;
    OruFileTransferSessionContext* t = nullptr;
    ASSERT_EQ(OruFileTransferChannel_Create(channels[0], &t, from.c_str()), 1);
    ASSERT_TRUE(loop->WaitFor(
        [&]
        {
            return OruFileTransferChannel_GetSessionCount(channels[0]) == 0 &&
                   OruFileTransferChannel_GetSessionCount(channels[1]) == 0;
        }));
    /* The receiver's worker removes its partial file after the session has
     * gone from the count: wait for that (bounded) rather than race it. */
    EXPECT_TRUE(loop->WaitFor([&] { return Listing(sharer.folder).empty(); }))
        << Listing(sharer.folder).size() << " entries left";
    std::lock_guard<std::mutex> g(sharer.lock);
    EXPECT_TRUE(sharer.completed.empty());
}

// Ending the session while a received file is suspended part-way deletes its partial file and
// its reservation on the receiving end; the sender's source stays whole.
TEST_F(FileTransferPair, SessionEndLeavesNoPartialFile)
{
    const std::string from = MakeFile(srcV, "big.bin", 4 << 20);
    const std::string digest = Sha256(from);
    sharer.suspendOnProgress = 1;
    OruFileTransferSessionContext* t = nullptr;
    ASSERT_EQ(OruFileTransferChannel_Create(channels[0], &t, from.c_str()), 1);
    ASSERT_TRUE(
        loop->WaitFor([&] { return t->state.load() == ORU_FILE_TRANSFER_STATE_SUSPENDED; }));
    EXPECT_EQ(Listing(sharer.folder).size(), 2u); /* the reservation and the partial file */
    loop.reset();
    EXPECT_TRUE(Listing(sharer.folder).empty());
    EXPECT_EQ(Sha256(from), digest);
}

// A refused offer aborts on both ends; the retry under the same id starts from byte 0 and lands
// beside the file that arrived meanwhile, without replacing it.
TEST_F(FileTransferPair, RetryAfterRefusal)
{
    const std::string from = MakeFile(srcV, "r.txt", 20000);
    sharer.refuse = 1;
    OruFileTransferSessionContext* t = nullptr;
    uint16_t id = 0;
    ASSERT_EQ(OruFileTransferChannel_CreateEx(channels[0], &t, from.c_str(), &id), 1);
    ASSERT_TRUE(loop->WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> g(viewer.lock);
            /* The sender hears of the abort before it drops the transfer:
             * the id is free for the retry once both ends hold none. */
            return viewer.aborted.size() == 1 &&
                   OruFileTransferChannel_GetSessionCount(channels[0]) == 0 &&
                   OruFileTransferChannel_GetSessionCount(channels[1]) == 0;
        }));
    EXPECT_TRUE(Listing(sharer.folder).empty());
    Touch(sharer.folder + "/r.txt", "theirs");
    sharer.refuse = 0;
    ASSERT_EQ(OruFileTransferChannel_Retry(channels[0], &t, from.c_str(), id), 1);
    ASSERT_TRUE(Done(sharer, 1));
    ASSERT_TRUE(
        loop->WaitFor([&] { return OruFileTransferChannel_GetSessionCount(channels[1]) == 0; }));
    EXPECT_EQ(ReadAll(sharer.folder + "/r.txt"), "theirs");
    EXPECT_EQ(Sha256(from), Sha256(sharer.folder + "/r - 2.txt"));
}

/* The receiving channel's own data handler, behind the slow one below. */
std::atomic<OruFileTransferMsgFn> gRecvData{nullptr};
/* Holds the first data message until the queue in front of the worker is
 * full (a disk that stalls), then lets every message through after a pause
 * (a slow disk). */
std::atomic<bool> gStalled{false};
int SlowRecvData(OruFileTransferChannel* channel, const OruFileTransferMsg* msg)
{
    if (!gStalled.exchange(true))
    {
        const auto full = [channel]
        {
            std::lock_guard<std::mutex> guard(channel->backlogLock);
            return channel->backlogBytes + ORU_FILE_TRANSFER_CHUNK_MAX >=
                   ORU_FILE_TRANSFER_BACKLOG_MAX;
        };
        EXPECT_TRUE(quor::test::WaitUntil(full)) << "the queue never filled";
        /* Stalled on: the queue grows no more (or, were it unbounded, grows
         * well past the bound) before the disk comes back. */
        const auto held = [channel]
        {
            std::lock_guard<std::mutex> guard(channel->backlogLock);
            return channel->backlogBytes;
        };
        for (int i = 0; i < 100 && held() < 2 * size_t{ORU_FILE_TRANSFER_BACKLOG_MAX}; i++)
        {
            const size_t before = held();
            std::this_thread::sleep_for(
                std::chrono::duration<double, std::milli>(100 * quor::test::Slowdown()));
            if (held() == before)
                break;
        }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return gRecvData.load()(channel, msg);
}

// A receiver whose disk is slow holds at most ORU_FILE_TRANSFER_BACKLOG_MAX bytes of received data
// (and one message) in front of its worker: the session's delivery waits instead, and the file of
// three times the bound arrives whole.
TEST_F(FileTransferPair, SlowDiskHoldsAtMostTheBound)
{
    const size_t size = 3 * size_t{ORU_FILE_TRANSFER_BACKLOG_MAX};
    const std::string from = MakeFile(srcV, "big.bin", size);
    gStalled = false;
    gRecvData = channels[1]->RecvData;
    channels[1]->RecvData = SlowRecvData;
    OruFileTransferSessionContext* t = nullptr;
    ASSERT_EQ(OruFileTransferChannel_Create(channels[0], &t, from.c_str()), 1);
    ASSERT_TRUE(Done(sharer, 1));
    ASSERT_TRUE(
        loop->WaitFor([&] { return OruFileTransferChannel_GetSessionCount(channels[1]) == 0; }));
    EXPECT_EQ(Sha256(from), Sha256(sharer.folder + "/big.bin"));
    const size_t peak = OruFileTransferChannel_TakeBacklogPeak(channels[1]);
    const size_t message = ORU_FILE_TRANSFER_CHUNK_MAX + 64; /* a data message with its headers */
    EXPECT_GE(peak + message, ORU_FILE_TRANSFER_BACKLOG_MAX) << "the bound was never reached";
    EXPECT_LT(peak, ORU_FILE_TRANSFER_BACKLOG_MAX + message);
}

/* The same two ends with the sharer's channel in a channel host behind its
 * proxy, as in unattended sharing. */
class FileTransferHosted : public FileTransferPair
{
protected:
    bool Hosted() const override { return true; }
};

// With the sharer's channel hosted, the offer is answered and a small file crosses each way whole.
TEST_F(FileTransferHosted, OneFileEachWay)
{
    OruFileTransferSessionContext* t = nullptr;
    const std::string fromV = MakeFile(srcV, "to-sharer.bin", 20000);
    ASSERT_EQ(OruFileTransferChannel_Create(channels[0], &t, fromV.c_str()), 1);
    ASSERT_TRUE(Done(sharer, 1));
    const std::string fromS = MakeFile(srcS, "to-viewer.txt", 9000);
    ASSERT_EQ(OruFileTransferChannel_Create(channels[1], &t, fromS.c_str()), 1);
    ASSERT_TRUE(Done(viewer, 1));
    ASSERT_TRUE(loop->WaitFor(
        [&]
        {
            return OruFileTransferChannel_GetSessionCount(channels[0]) == 0 &&
                   OruFileTransferChannel_GetSessionCount(channels[1]) == 0;
        }));
    EXPECT_EQ(Sha256(fromV), Sha256(sharer.folder + "/to-sharer.bin"));
    EXPECT_EQ(Sha256(fromS), Sha256(viewer.folder + "/to-viewer.txt"));
    std::lock_guard<std::mutex> g(viewer.lock);
    EXPECT_TRUE(viewer.aborted.empty());
}

} // namespace

} // namespace file_transfer_channel_test
