/*
 * Tests of the service control protocol module: type names, the cut of a
 * text to its field, the application's reading of registration statuses and
 * the error texts. The bytes of every record are checked against the
 * independent Python peer (tests/service_control_peer_test.py).
 */
#include "service/service_control/protocol.h"

#include <gtest/gtest.h>

#include "service/records.h"

namespace service_control_protocol_test
{

namespace
{

using namespace quor::service_control;

} // namespace

/* Values 1 to 16 are the types, named as in the protocol; others are unknown. */
TEST(ServiceControlProtocol, MessageTypes)
{
    EXPECT_FALSE(message_type_from_u32(0));
    EXPECT_FALSE(message_type_from_u32(17));
    EXPECT_EQ(to_string(*message_type_from_u32(1)), "UpdateKilnState");
    EXPECT_EQ(to_string(*message_type_from_u32(12)), "SendAccessControlNotification");
    EXPECT_EQ(to_string(*message_type_from_u32(16)), "OnPfpNegotiate");
}

/* A 70-byte channel name travels as its first 64 bytes with length byte 64. */
TEST(ServiceControlProtocol, NameCutToField)
{
    const std::string name(70, 'c');
    const GetChannelStateRequest record = make_get_channel_state(name);
    EXPECT_EQ(record.type, 2u);
    EXPECT_EQ(record.channel_name.length, 64);
    EXPECT_EQ(quor::records::to_text(record.channel_name), name.substr(0, 64));
}

/* Registration statuses as the application reads them. */
TEST(ServiceControlProtocol, RegistrationResults)
{
    EXPECT_TRUE(registration_result({1, 0}));
    EXPECT_EQ(registration_result({-1, 403}).error(), Error::http(403));
    EXPECT_EQ(registration_result({-1, 0}).error(), Error::status(-1));
    EXPECT_EQ(registration_result({0, 0}).error(), Error::status(0));
    EXPECT_TRUE(is_registered_result({1, 0}).value());
    EXPECT_FALSE(is_registered_result({0, 0}).value());
    EXPECT_EQ(is_registered_result({-1, 401}).error(), Error::http(401));
    EXPECT_EQ(is_registered_result({-1, 0}).error(), Error::status(-1));
}

/* Each variant's text and debug form; a channel error converts into Channel. */
TEST(ServiceControlProtocol, ErrorTexts)
{
    struct Case
    {
        Error error;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {Error::status(-1), "The peer returned -1", "Status(-1)"},
        {Error::invalid_response(), "The peer returned an invalid response", "InvalidResponse"},
        {quor::nng_channel::Error::timeout(), "A channel error occured: The request timed out",
         "Channel(Timeout)"},
        {Error::invalid_message_type(99), "Invalid message type 99", "InvalidMessageType(99)"},
        {Error::http(403), "Http error 403", "Http(403)"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug_string(), c.debug);
    }
    EXPECT_EQ(Error(quor::nng_channel::Error::channel()).kind(), Error::Kind::Channel);
}

} // namespace service_control_protocol_test
