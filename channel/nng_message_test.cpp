/*
 * Tests of the messages of the local message sockets: payload sizes, the
 * frame header on the way out and on the way in (with malformed frames),
 * and clones.
 */
#include "channel/nng_message.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/nng_private.h"
#include "channel/nng_test_support.h"

namespace nng_message_test
{

namespace
{

using quor::nng_test::LogRecorder;
using quor::nng_test::Message;
using quor::nng_test::NewTextMessage;

std::vector<uint8_t> BodyOf(nng_msg* message)
{
    const auto* body = static_cast<const uint8_t*>(nng_msg_body(message));
    return std::vector<uint8_t>(body, body + nng_msg_len(message));
}

/* A library message holding exactly the given bytes. */
nng_msg* RawMessage(const std::vector<uint8_t>& bytes)
{
    nng_msg* message = nullptr;
    if (nng_msg_alloc(&message, 0) != 0)
        return nullptr;
    if (!bytes.empty() && nng_msg_append(message, bytes.data(), bytes.size()) != 0)
    {
        nng_msg_free(message);
        return nullptr;
    }
    return message;
}

std::vector<uint8_t> Frame(uint32_t kind, uint32_t id, uint32_t length, const std::string& tail)
{
    std::vector<uint8_t> bytes;
    for (uint32_t value : {kind, id, length})
    {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

} // namespace

/* A new message is a notification with id 0 and an empty payload. */
TEST(NngMessage, NewIsEmptyNotification)
{
    Message message(OruNngMessage_New());
    ASSERT_TRUE(message);
    EXPECT_EQ(OruNngMessage_GetKind(message.get()), ORU_NNG_MESSAGE_NOTIFICATION);
    EXPECT_EQ(OruNngMessage_GetId(message.get()), 0u);
    EXPECT_EQ(OruNngMessage_GetLength(message.get()), 0u);
    EXPECT_EQ(OruNngMessage_GetPipe(message.get()), 0u);
}

/* Payload lengths up to 16 MiB are taken; larger ones are refused and keep the old length. */
TEST(NngMessage, SetLengthHonoursTheLimit)
{
    struct Case
    {
        size_t length;
        int result;
    };
    const Case cases[] = {
        {0, 1}, {1, 1}, {4096, 1}, {0x1000000, 1}, {0x1000001, -1}, {SIZE_MAX, -1},
    };
    for (const Case& c : cases)
    {
        LogRecorder log;
        Message message(NewTextMessage("xyz"));
        ASSERT_TRUE(message);
        EXPECT_EQ(OruNngMessage_SetLength(message.get(), c.length), c.result) << c.length;
        EXPECT_EQ(OruNngMessage_GetLength(message.get()), c.result == 1 ? c.length : 3u);
        EXPECT_EQ(log.Has("cannot allocate a message larger than 16777216", WLOG_WARN),
                  c.result != 1);
    }
}

/* NULL arguments give the documented neutral results. */
TEST(NngMessage, NullArguments)
{
    OruNngMessage_Free(nullptr);
    EXPECT_EQ(OruNngMessage_Clone(nullptr), nullptr);
    EXPECT_EQ(OruNngMessage_GetLength(nullptr), 0u);
    EXPECT_EQ(OruNngMessage_SetLength(nullptr, 1), -1);
    EXPECT_EQ(OruNngMessage_GetData(nullptr), nullptr);
    EXPECT_EQ(OruNngMessage_GetPipe(nullptr), 0u);
}

/* Kind 1, id 7 and "abc" go out as the 15 known bytes; taking the header off restores the payload.
 */
TEST(NngMessage, HeaderKnownAnswer)
{
    Message message(NewTextMessage("abc"));
    ASSERT_TRUE(message);
    message->kind = ORU_NNG_MESSAGE_REQUEST;
    message->id = 7;
    ASSERT_EQ(OruNngMessage_WriteHeader(message.get()), 1);
    const std::vector<uint8_t> expected = {0x01, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                                           0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63};
    EXPECT_EQ(BodyOf(message->message), expected);
    OruNngMessage_RemoveHeader(message.get());
    EXPECT_EQ(quor::nng_test::PayloadOf(message.get()), "abc");
}

/* Arriving frames: short ones and length words past the bytes or the limit are refused, extra bytes
 * dropped. */
TEST(NngMessage, ReadTable)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
        uint32_t kind;
        uint32_t id;
        std::string payload;
    };
    const Case cases[] = {
        {"11 bytes", std::vector<uint8_t>(11, 0), -1, 0, 0, ""},
        {"empty", {}, -1, 0, 0, ""},
        {"header only", Frame(0, 0, 0, ""), 1, 0, 0, ""},
        {"request", Frame(1, 7, 3, "abc"), 1, 1, 7, "abc"},
        {"trailing bytes dropped", Frame(2, 9, 2, "hello"), 1, 2, 9, "he"},
        {"length past the bytes", Frame(0, 1, 4, "abc"), -1, 0, 0, ""},
        {"length past the limit", Frame(0, 1, 0x1000001, "abc"), -1, 0, 0, ""},
        {"length word all ones", Frame(0, 1, 0xFFFFFFFF, "abc"), -1, 0, 0, ""},
        {"kind kept as sent", Frame(7, 3, 1, "z"), 1, 7, 3, "z"},
    };
    for (const Case& c : cases)
    {
        LogRecorder log;
        nng_msg* raw = RawMessage(c.bytes);
        ASSERT_NE(raw, nullptr);
        OruNngMessage* message = nullptr;
        EXPECT_EQ(OruNngMessage_Read(raw, &message), c.result) << c.what;
        if (c.result != 1)
        {
            EXPECT_EQ(message, nullptr) << c.what;
            EXPECT_TRUE(log.Has("invalid message length", WLOG_ERROR)) << c.what;
            nng_msg_free(raw);
            continue;
        }
        Message owned(message);
        EXPECT_EQ(OruNngMessage_GetKind(message), c.kind) << c.what;
        EXPECT_EQ(OruNngMessage_GetId(message), c.id) << c.what;
        EXPECT_EQ(quor::nng_test::PayloadOf(message), c.payload) << c.what;
    }
}

/* A clone has the same header fields, payload, flag and pipe, and its own storage. */
TEST(NngMessage, CloneCopiesEverything)
{
    Message message(NewTextMessage("payload"));
    ASSERT_TRUE(message);
    message->kind = ORU_NNG_MESSAGE_RESPONSE;
    message->id = 42;
    OruNngMessage_SetNonBlocking(message.get(), TRUE);
    nng_pipe pipe = NNG_PIPE_INITIALIZER;
    pipe.id = 1234;
    nng_msg_set_pipe(message->message, pipe);

    Message clone(OruNngMessage_Clone(message.get()));
    ASSERT_TRUE(clone);
    EXPECT_EQ(OruNngMessage_GetKind(clone.get()), ORU_NNG_MESSAGE_RESPONSE);
    EXPECT_EQ(OruNngMessage_GetId(clone.get()), 42u);
    EXPECT_EQ(clone->nonBlocking, 1);
    EXPECT_EQ(OruNngMessage_GetPipe(clone.get()), 1234u);
    EXPECT_EQ(quor::nng_test::PayloadOf(clone.get()), "payload");
    OruNngMessage_GetData(clone.get())[0] = 'P';
    EXPECT_EQ(quor::nng_test::PayloadOf(message.get()), "payload");
}

} // namespace nng_message_test
