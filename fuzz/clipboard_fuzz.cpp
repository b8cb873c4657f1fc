/*
 * Fuzz target: the clipboard channel's messages and the virtual clipboard's
 * converters. The bytes are decoded as a message (a decoded message must
 * encode again), and offered under each format name whose synthesizers read
 * peer data ("HTML Format", "text/html", the text names, "CF_DIB",
 * "image/bmp") and converted to every available format.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "channel/clipboard_channel.h"
#include "channel/virtual_clipboard.h"
#include "fuzz/fuzz_support.h"

namespace
{

void Message(const uint8_t* data, size_t size)
{
    OruStream stream{};
    if (!OruStream_Init(&stream, const_cast<uint8_t*>(data), size, FALSE))
        return;
    auto msg = std::make_unique<ORU_CLIPBOARD_MSG>();
    if (OruProto_ReadClipboardMsg(&stream, msg.get()) == 1)
    {
        OruStreamPtr out(OruStream_New(nullptr, 64, TRUE));
        if (out && OruProto_WriteClipboardMsg(out.get(), msg.get()) != 1)
            abort(); /* what was decoded encodes again */
    }
    free(msg->formatData);
    OruStream_Uninit(&stream);
}

void Convert(OruVirtualClipboard* clipboard, const char* from, const uint8_t* data, size_t size)
{
    const uint32_t id = OruVirtualClipboard_GetFormatId(clipboard, from);
    if (OruVirtualClipboard_SetDataFormats(clipboard, &id, 1) != 1)
        return;
    uint32_t ids[256];
    const uint32_t count = OruVirtualClipboard_GetDataFormats(clipboard, ids, 256);
    for (uint32_t i = 0; i < count && i < 256; i++)
    {
        uint8_t* result = nullptr;
        int32_t resultSize = 0;
        (void)OruVirtualClipboard_ConvertDataFormat(
            clipboard, ids[i], data, static_cast<int32_t>(size), &result, &resultSize);
        free(result);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    Message(data, size);
    if (size > (1u << 20))
        return 0;
    OruVirtualClipboard* clipboard = OruVirtualClipboard_New();
    if (!clipboard)
        return 0;
    for (const char* from : {"HTML Format", "text/html", "CF_UNICODETEXT", "CF_TEXT", "CF_DIB",
                             "image/bmp", "public.rtf"})
        Convert(clipboard, from, data, size);
    OruVirtualClipboard_Free(clipboard);
    return 0;
}
