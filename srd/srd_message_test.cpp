/*
 * Unit tests of the delegation messages: byte layouts, round trips, the
 * acceptance check, accessors, error texts and a malformed-input table.
 */
#include "srd/srd_message.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srd/srd_test_support.h"

namespace srd_message_test
{

using namespace quor::srd;
using quor::srd_test::Hex;
using quor::srd_test::ToHex;

namespace
{

SrdBytes32 Filled(uint8_t value)
{
    SrdBytes32 b;
    b.fill(value);
    return b;
}

std::vector<uint8_t> Write(const SrdMessage& m)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(m.write(&out, nullptr));
    return out;
}

SrdOffer MakeOffer(uint16_t key_size, const std::vector<uint8_t>& public_key)
{
    std::vector<uint8_t> prime(key_size, 0xC5);
    SrdOffer offer;
    EXPECT_TRUE(SrdOffer::make(1, true, 0x300, key_size, Hex("02").data(), 1, prime.data(),
                               prime.size(), public_key.data(), public_key.size(), Filled(0x4E),
                               &offer, nullptr));
    return offer;
}

SrdAccept MakeAccept(uint16_t key_size)
{
    std::vector<uint8_t> pub(key_size, 0x71);
    SrdAccept accept;
    EXPECT_TRUE(SrdAccept::make(2, false, 0x200, key_size, pub.data(), pub.size(), Filled(0x21),
                                Filled(0x22), &accept, nullptr));
    accept.mac = Filled(0x23);
    return accept;
}

SrdDelegate MakeDelegate(size_t blob_length)
{
    SrdDelegate d;
    EXPECT_TRUE(SrdDelegate::make(4, true, std::vector<uint8_t>(blob_length, 0xB1), &d, nullptr));
    d.mac = Filled(0x5D);
    return d;
}

bool Read(const std::vector<uint8_t>& bytes, SrdMessage* m, SrdError* error)
{
    return SrdMessage::read(bytes.data(), bytes.size(), m, error);
}

} // namespace

/* A default Initiate is 16 bytes laid out field by field, little-endian. */
TEST(SrdMessageTest, InitiateLayout)
{
    std::vector<uint8_t> bytes = Write(SrdInitiate::make(0, false, 0x300, 256));
    EXPECT_EQ(ToHex(bytes), "53524400010000000003000000010000");
    bytes = Write(SrdInitiate::make(0, true, 0x300, 1024));
    EXPECT_EQ(ToHex(bytes), "53524400010002000003000000040000");
}

/* Header constructor: flags are 2 x binding + MAC. */
TEST(SrdMessageTest, HeaderFlags)
{
    EXPECT_EQ(SrdHeader::make(3, 2, false, false).flags, 0);
    EXPECT_EQ(SrdHeader::make(3, 2, false, true).flags, SRD_FLAG_MAC);
    EXPECT_EQ(SrdHeader::make(3, 2, true, false).flags, SRD_FLAG_CBT);
    EXPECT_EQ(SrdHeader::make(3, 2, true, true).flags, SRD_FLAG_CBT | SRD_FLAG_MAC);
    EXPECT_EQ(SrdHeader::make(3, 2, true, true).signature, SRD_SIGNATURE);
}

/* Every message reads back as written, with its stated size. */
TEST(SrdMessageTest, RoundTrips)
{
    const SrdMessage messages[] = {
        SrdInitiate::make(0, true, 0x301, 512),
        MakeOffer(256, std::vector<uint8_t>(256, 0x99)),
        MakeOffer(1024, std::vector<uint8_t>(5, 0x99)),
        MakeAccept(256),
        MakeAccept(512),
        SrdConfirm::make(3, true, Filled(0xCB)),
        MakeDelegate(48),
        MakeDelegate(0),
    };
    const size_t sizes[] = {16, 560, 2096, 368, 624, 72, 92, 44};
    for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); i++)
    {
        SCOPED_TRACE(i);
        std::vector<uint8_t> bytes = Write(messages[i]);
        EXPECT_EQ(bytes.size(), sizes[i]);
        SrdMessage back;
        SrdError error;
        ASSERT_TRUE(Read(bytes, &back, &error)) << error.to_string();
        EXPECT_TRUE(back.validate(nullptr));
        EXPECT_EQ(Write(back), bytes);
        EXPECT_EQ(back.msg_type(), messages[i].msg_type());
        EXPECT_EQ(back.seq_num(), messages[i].seq_num());
    }
}

/* An Offer for key size 256 is 560 bytes even when its public value is short. */
TEST(SrdMessageTest, OfferPadsFields)
{
    std::vector<uint8_t> pub = {0x00, 0x00, 0x12, 0x34};
    SrdOffer offer = MakeOffer(256, pub);
    std::vector<uint8_t> bytes = Write(offer);
    ASSERT_EQ(bytes.size(), 560u);
    EXPECT_EQ(ToHex(offer.generator), "0002");
    EXPECT_EQ(offer.public_key.size(), 256u);
    EXPECT_EQ(offer.public_key[254], 0x12);
    EXPECT_EQ(offer.public_key[255], 0x34);
    EXPECT_EQ(offer.public_key[0], 0);
    EXPECT_EQ(ToHex(bytes.data() + 14, 2), "0002");
    EXPECT_EQ(bytes[16], 0xC5);
    EXPECT_EQ(bytes[16 + 256 + 254], 0x12);
}

/* A value wider than its field is an Internal error, leading zeros aside. */
TEST(SrdMessageTest, ConstructorsRefuseWideValues)
{
    std::vector<uint8_t> wide(257, 0x01);
    std::vector<uint8_t> zero_led(257, 0x01);
    zero_led[0] = 0;
    std::vector<uint8_t> prime(256, 0xC5);
    SrdOffer offer;
    SrdError error;
    EXPECT_FALSE(SrdOffer::make(1, false, 0x300, 256, Hex("0002").data(), 2, prime.data(), 256,
                                wide.data(), wide.size(), Filled(0), &offer, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Internal);
    EXPECT_FALSE(SrdOffer::make(1, false, 0x300, 256, Hex("010002").data(), 3, prime.data(), 256,
                                prime.data(), 256, Filled(0), &offer, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Internal);
    EXPECT_TRUE(SrdOffer::make(1, false, 0x300, 256, Hex("000002").data(), 3, prime.data(), 256,
                               zero_led.data(), zero_led.size(), Filled(0), &offer, &error));
    SrdAccept accept;
    EXPECT_FALSE(SrdAccept::make(2, false, 0x200, 256, wide.data(), wide.size(), Filled(0),
                                 Filled(0), &accept, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::Internal);
}

/* Writing a message whose fields disagree with its sizes is refused. */
TEST(SrdMessageTest, WriteRefusesInconsistentFields)
{
    SrdOffer offer = MakeOffer(256, std::vector<uint8_t>(256, 1));
    offer.prime.pop_back();
    SrdAccept accept = MakeAccept(256);
    accept.key_size = 512;
    SrdDelegate delegate = MakeDelegate(32);
    delegate.size = 33;
    for (const SrdMessage& m : {SrdMessage(offer), SrdMessage(accept), SrdMessage(delegate)})
    {
        std::vector<uint8_t> out;
        SrdError error;
        EXPECT_FALSE(m.write(&out, &error));
        EXPECT_EQ(error.kind, SrdErrorKind::Internal);
    }
}

/* Constructors set the MAC flag only where a mac belongs, with a zero mac. */
TEST(SrdMessageTest, ConstructorFlags)
{
    EXPECT_FALSE(SrdMessage(SrdInitiate::make(0, false, 0x300, 256)).has_mac());
    EXPECT_FALSE(SrdMessage(MakeOffer(256, {1})).has_mac());
    SrdAccept accept;
    ASSERT_TRUE(SrdAccept::make(2, true, 0x200, 256, Hex("05").data(), 1, Filled(1), Filled(2),
                                &accept, nullptr));
    EXPECT_EQ(accept.mac, Filled(0));
    EXPECT_EQ(accept.reserved, 0);
    SrdMessage m(accept);
    EXPECT_TRUE(m.has_mac());
    EXPECT_TRUE(m.has_cbt());
    EXPECT_FALSE(m.has_skip());
    EXPECT_TRUE(SrdMessage(SrdConfirm::make(3, false, Filled(0))).has_mac());
    EXPECT_TRUE(SrdMessage(MakeDelegate(16)).has_mac());
    EXPECT_EQ(SrdConfirm::make(3, false, Filled(0)).mac, Filled(0));
}

/* mac() exists only on Accept, Confirm and Delegate; setting it elsewhere fails. */
TEST(SrdMessageTest, MacAccessors)
{
    SrdMessage initiate = SrdInitiate::make(0, false, 0x300, 256);
    SrdMessage offer = MakeOffer(256, {1});
    EXPECT_EQ(initiate.mac(), nullptr);
    EXPECT_EQ(offer.mac(), nullptr);
    SrdError error;
    EXPECT_FALSE(initiate.set_mac(Filled(1), &error));
    EXPECT_EQ(error.to_string(), "Protocol error: No mac on an initiate message");
    EXPECT_FALSE(offer.set_mac(Filled(1), &error));
    EXPECT_EQ(error.to_string(), "Protocol error: No mac on an offer message");
    for (SrdMessage m :
         {SrdMessage(MakeAccept(256)), SrdMessage(SrdConfirm::make(3, false, Filled(0))),
          SrdMessage(MakeDelegate(16))})
    {
        ASSERT_TRUE(m.set_mac(Filled(0x6C), nullptr));
        ASSERT_NE(m.mac(), nullptr);
        EXPECT_EQ(*m.mac(), Filled(0x6C));
        std::vector<uint8_t> bytes = Write(m);
        EXPECT_EQ(ToHex(bytes.data() + bytes.size() - 32, 32), ToHex(Filled(0x6C)));
    }
}

/* The skip flag is set on the first four messages and never on a Delegate. */
TEST(SrdMessageTest, SkipFlag)
{
    SrdMessage messages[] = {SrdInitiate::make(0, false, 0x300, 256), MakeOffer(256, {1}),
                             MakeAccept(256), SrdConfirm::make(3, false, Filled(0)),
                             MakeDelegate(16)};
    for (size_t i = 0; i < 5; i++)
    {
        messages[i].set_skip_flag();
        EXPECT_EQ(messages[i].has_skip(), i < 4);
        SrdMessage back;
        ASSERT_TRUE(Read(Write(messages[i]), &back, nullptr));
        EXPECT_EQ(back.has_skip(), i < 4);
    }
}

/* Confirm: 31 mac bytes is InvalidDataLength; 40 bytes keep the last 32 as the mac. */
TEST(SrdMessageTest, TrailingMacTakenFromTheEnd)
{
    std::vector<uint8_t> bytes = Write(SrdConfirm::make(3, false, Filled(0xCB)));
    bytes.resize(8 + 32 + 31);
    SrdMessage m;
    SrdError error;
    EXPECT_FALSE(Read(bytes, &m, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidDataLength);
    bytes.resize(8 + 32);
    for (int i = 0; i < 40; i++)
        bytes.push_back(static_cast<uint8_t>(i));
    ASSERT_TRUE(Read(bytes, &m, &error));
    ASSERT_NE(m.mac(), nullptr);
    EXPECT_EQ((*m.mac())[0], 8);
    EXPECT_EQ((*m.mac())[31], 39);
    EXPECT_EQ(m.as<SrdConfirm>()->cbt, Filled(0xCB));
}

/* Delegate sizes: 16384 is read, 16385 is InvalidDataLength before the blob. */
TEST(SrdMessageTest, DelegateSizeLimit)
{
    SrdMessage m;
    SrdError error;
    ASSERT_TRUE(Read(Write(MakeDelegate(16384)), &m, &error));
    EXPECT_EQ(m.as<SrdDelegate>()->encrypted_blob.size(), 16384u);
    std::vector<uint8_t> big = Write(MakeDelegate(16385));
    EXPECT_FALSE(Read(big, &m, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidDataLength);
    /* Only the header and a huge size: refused without reading on. */
    std::vector<uint8_t> header_only = Hex("535244000504010000000100");
    EXPECT_FALSE(Read(header_only, &m, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidDataLength);
    header_only = Hex("53524400050401000000ffff");
    EXPECT_FALSE(Read(header_only, &m, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::InvalidDataLength);
}

/* Bytes after an Initiate or an Offer are ignored. */
TEST(SrdMessageTest, TrailingBytesIgnored)
{
    for (SrdMessage msg :
         {SrdMessage(SrdInitiate::make(0, false, 0x300, 256)), SrdMessage(MakeOffer(256, {7}))})
    {
        std::vector<uint8_t> bytes = Write(msg);
        const size_t length = bytes.size();
        bytes.insert(bytes.end(), 50, 0xEE);
        SrdMessage m;
        ASSERT_TRUE(Read(bytes, &m, nullptr));
        EXPECT_EQ(Write(m).size(), length);
    }
}

/* Malformed input: every case fails with the stated kind and text. */
TEST(SrdMessageTest, MalformedInput)
{
    const std::vector<uint8_t> initiate = Write(SrdInitiate::make(0, false, 0x300, 256));
    const std::vector<uint8_t> offer = Write(MakeOffer(256, {7}));
    const std::vector<uint8_t> accept = Write(MakeAccept(256));
    const std::vector<uint8_t> delegate = Write(MakeDelegate(32));
    auto cut = [](const std::vector<uint8_t>& v, size_t n)
    { return std::vector<uint8_t>(v.begin(), v.begin() + n); };
    auto with_type = [&](uint8_t type)
    {
        std::vector<uint8_t> v = initiate;
        v[4] = type;
        return v;
    };
    std::vector<uint8_t> bad_signature = initiate;
    bad_signature[3] = 1;
    std::vector<uint8_t> big_offer = cut(offer, 12);
    big_offer.push_back(0x00);
    big_offer.push_back(0x04); /* key size 1024 */
    big_offer.insert(big_offer.end(), 600, 0x55);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        SrdErrorKind kind;
    };
    const Case cases[] = {
        {"empty", {}, SrdErrorKind::Io},
        {"3 bytes", cut(initiate, 3), SrdErrorKind::Io},
        {"signature only", cut(initiate, 4), SrdErrorKind::Io},
        {"7 bytes", cut(initiate, 7), SrdErrorKind::Io},
        {"15-byte initiate", cut(initiate, 15), SrdErrorKind::Io},
        {"bad signature", bad_signature, SrdErrorKind::InvalidSignature},
        {"bad signature, 4 bytes", cut(bad_signature, 4), SrdErrorKind::InvalidSignature},
        {"type 0", with_type(0), SrdErrorKind::UnknownMsgType},
        {"type 6", with_type(6), SrdErrorKind::UnknownMsgType},
        {"type 255", with_type(255), SrdErrorKind::UnknownMsgType},
        {"offer without generator", cut(offer, 15), SrdErrorKind::Io},
        {"offer short prime", cut(offer, 16 + 255), SrdErrorKind::Io},
        {"offer short public key", cut(offer, 16 + 256 + 100), SrdErrorKind::Io},
        {"offer short nonce", cut(offer, 559), SrdErrorKind::Io},
        {"offer larger key size", big_offer, SrdErrorKind::Io},
        {"accept short public key", cut(accept, 100), SrdErrorKind::Io},
        {"accept short cbt", cut(accept, 16 + 256 + 32 + 31), SrdErrorKind::Io},
        {"accept short mac", cut(accept, accept.size() - 1), SrdErrorKind::InvalidDataLength},
        {"confirm short cbt", Hex("5352440004030100aabb"), SrdErrorKind::Io},
        {"delegate no size", cut(delegate, 10), SrdErrorKind::Io},
        {"delegate short blob", cut(delegate, 12 + 31), SrdErrorKind::Io},
        {"delegate short mac", cut(delegate, delegate.size() - 1), SrdErrorKind::InvalidDataLength},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SrdMessage m;
        SrdError error;
        EXPECT_FALSE(Read(c.bytes, &m, &error));
        EXPECT_EQ(error.kind, c.kind);
        if (c.kind == SrdErrorKind::Io)
        {
            EXPECT_EQ(error.to_string(), "failed to fill whole buffer");
        }
    }
}

/* validate: MAC flag rules per type and the Initiate's key size. */
TEST(SrdMessageTest, Validate)
{
    SrdMessage initiate_mac = SrdInitiate::make(0, false, 0x300, 256);
    std::get<SrdInitiate>(initiate_mac.variant()).header.flags |= SRD_FLAG_MAC;
    SrdMessage offer_mac = MakeOffer(256, {1});
    std::get<SrdOffer>(offer_mac.variant()).header.flags |= SRD_FLAG_MAC;
    SrdMessage accept_nomac = MakeAccept(256);
    std::get<SrdAccept>(accept_nomac.variant()).header.flags &= ~SRD_FLAG_MAC;
    SrdMessage confirm_nomac = SrdConfirm::make(3, false, Filled(0));
    std::get<SrdConfirm>(confirm_nomac.variant()).header.flags = SRD_FLAG_CBT;
    SrdMessage delegate_nomac = MakeDelegate(16);
    std::get<SrdDelegate>(delegate_nomac.variant()).header.flags = 0;
    struct Case
    {
        SrdMessage message;
        const char* text;
    };
    const Case cases[] = {
        {initiate_mac, "Protocol error: SRD_FLAG_MAC must not be set in message type 1"},
        {offer_mac, "Protocol error: SRD_FLAG_MAC must not be set in message type 2"},
        {accept_nomac, "Protocol error: SRD_FLAG_MAC must be set in message type 3"},
        {confirm_nomac, "Protocol error: SRD_FLAG_MAC must be set in message type 4"},
        {delegate_nomac, "Protocol error: SRD_FLAG_MAC must be set in message type 5"},
        {SrdInitiate::make(0, false, 0x300, 2048), "Key Size error"},
        {SrdInitiate::make(0, false, 0x300, 0), "Key Size error"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        /* The parser reads them all; validate refuses them. */
        SrdMessage read;
        ASSERT_TRUE(Read(Write(c.message), &read, nullptr));
        SrdError error;
        EXPECT_FALSE(read.validate(&error));
        EXPECT_EQ(error.to_string(), c.text);
    }
    for (uint16_t size : {256, 512, 1024})
        EXPECT_TRUE(SrdMessage(SrdInitiate::make(0, false, 0x300, size)).validate(nullptr));
    /* Only the Initiate's key size is checked here. */
    EXPECT_TRUE(SrdMessage(MakeOffer(300, {1})).validate(nullptr));
}

/* Every error kind prints its short text and describes itself. */
TEST(SrdMessageTest, ErrorTexts)
{
    struct Case
    {
        SrdError error;
        const char* text;
        const char* description;
    };
    const Case cases[] = {
        {SrdError_Io(), "failed to fill whole buffer", "failed to fill whole buffer"},
        {SrdError(SrdErrorKind::Ffi), "FFI error",
         "There was an error while manipulating null-terminated strings"},
        {SrdError(SrdErrorKind::BadSequence), "Sequence error", "Unexpected packet received"},
        {SrdError(SrdErrorKind::Crypto), "Cryptographic error", "There was a cryptographic error"},
        {SrdError(SrdErrorKind::MissingBlob), "Blob error", "No blob specified"},
        {SrdError(SrdErrorKind::BlobFormatError), "Blob format error", "Blob format error"},
        {SrdError(SrdErrorKind::Cipher), "Cipher error",
         "There is a problem with supported ciphers"},
        {SrdError(SrdErrorKind::Rng), "RNG error", "Couldn't generate random keys"},
        {SrdError(SrdErrorKind::InvalidKeySize), "Key Size error",
         "Key size must be 256, 512 or 1024"},
        {SrdError(SrdErrorKind::InvalidMac), "MAC error", "Message authentication code is invalid"},
        {SrdError(SrdErrorKind::InvalidCbt), "CBT error", "Channel binding token is invalid"},
        {SrdError(SrdErrorKind::InvalidCert), "Certificate error",
         "Certificate is invalid or absent"},
        {SrdError(SrdErrorKind::InvalidCredentials), "Credentials error",
         "Received credentials are invalid!"},
        {SrdError(SrdErrorKind::InvalidCstr), "String encoding error",
         "Username or password is not null-terminated"},
        {SrdError(SrdErrorKind::InvalidDataLength), "Data length error",
         "The length of the data to be encrypted or decrypted is invalid"},
        {SrdError(SrdErrorKind::InvalidSignature), "Signature error",
         "Packet signature is invalid"},
        {SrdError(SrdErrorKind::UnknownMsgType), "Unknown message type", "Unknown message type"},
        {SrdError_Proto("x y"), "Protocol error: x y", "Protocol error"},
        {SrdError_Internal("z"), "Internal error: z", "Internal error"},
    };
    static_assert(sizeof(cases) / sizeof(cases[0]) == 19);
    for (size_t i = 0; i < 19; i++)
    {
        EXPECT_EQ(static_cast<size_t>(cases[i].error.kind), i);
        EXPECT_EQ(cases[i].error.to_string(), cases[i].text);
        EXPECT_EQ(cases[i].error.description(), cases[i].description);
    }
}

} // namespace srd_message_test
