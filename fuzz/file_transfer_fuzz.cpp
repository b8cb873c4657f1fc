/*
 * Fuzz target: the file-transfer channel's receiving side as a peer drives
 * it. The input is a stream of messages, each a u16 length and that many
 * bytes, handed to the channel's receive path in order; files go to a
 * private folder that is emptied after each input and removed at exit.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "channel/file_transfer_channel.h"
#include "fuzz/fuzz_support.h"

namespace
{

int Sent(OruFileTransferChannel*, const OruFileTransferMsg*) { return 1; }

/* The private folder, made on first use and removed when the process ends. */
struct PrivateFolder
{
    PrivateFolder()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/oru-ft.XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~PrivateFolder()
    {
        std::error_code error;
        if (!path.empty())
            std::filesystem::remove_all(path, error);
    }
    std::string path;
};

const char* Folder(OruFileTransferChannel*)
{
    static const PrivateFolder folder;
    return folder.path.c_str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (!*Folder(nullptr))
        return 0;
    OruFileTransferChannel* channel = OruFileTransferChannel_New(size > 0 && (data[0] & 1));
    if (!channel)
        return 0;
    channel->enabled = 1;
    channel->GetDownloadPath = Folder;
    OruFileTransferMsgFn* sends[] = {
        &channel->SendCapsetReq, &channel->SendCapsetRsp,   &channel->SendAbort,
        &channel->SendCreateReq, &channel->SendCreateRsp,   &channel->SendRetryReq,
        &channel->SendRetryRsp,  &channel->SendSuspendReq,  &channel->SendSuspendRsp,
        &channel->SendResumeReq, &channel->SendResumeRsp,   &channel->SendCancelReq,
        &channel->SendCancelRsp, &channel->SendCompleteReq, &channel->SendCompleteRsp,
        &channel->SendData};
    for (OruFileTransferMsgFn* slot : sends)
        *slot = Sent;
    size_t at = size > 0 ? 1 : 0;
    for (int count = 0; count < 64 && at + 2 <= size; count++)
    {
        const size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at)
            break;
        (void)OruFileTransferChannel_RecvMsg(channel, data + at, length);
        at += length;
    }
    OruFileTransferChannel_Free(channel);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(nullptr), error))
        std::filesystem::remove_all(entry.path(), error);
    return 0;
}
