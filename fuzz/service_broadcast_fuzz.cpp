/*
 * Fuzz target: service broadcast bodies as a local publisher sends them. The
 * input is one message body; its type (and a directed message's process
 * id) is read as the subscriber reads it, then the record of that type is
 * viewed and its texts read.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "service/records.h"
#include "service/service_broadcast/protocol.h"

namespace
{

using namespace quor::service_broadcast;
using quor::nng_channel::NngMessage;

void ReadRecord(const MessageType& type, const NngMessage& message)
{
    if (!type.directed)
    {
        if (const auto record = message.view<UpdateKilnStateMessage>())
        {
            (void)quor::records::to_text(record->local_id);
            (void)quor::records::to_text(record->url);
            (void)quor::records::to_text(record->connection_info);
        }
        return;
    }
    switch (type.kind)
    {
    case DirectedMessageType::UpdateChannelState:
        if (const auto record = message.view<UpdateChannelStateMessage>())
            (void)quor::records::to_text(record->channel_name);
        break;
    case DirectedMessageType::UpdateAccessControlState:
        (void)message.view<UpdateAccessControlStateMessage>();
        break;
    case DirectedMessageType::UpdateSharerState:
        (void)message.view<UpdateSharerStateMessage>();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    auto created = NngMessage::create();
    if (!created)
        return 0;
    NngMessage message = std::move(created).value();
    if (!message.append_bytes(std::span<const uint8_t>(data, size)))
        return 0;
    message.rewind();
    const auto type = MessageType::from_message(message);
    if (type)
        ReadRecord(type.value(), message);
    return 0;
}
