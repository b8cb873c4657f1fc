/*
 * Unit tests of the delegated blob's plaintext encoding and the typed
 * blobs: sizes and paddings, name characters, round trips and a
 * malformed-input table.
 */
#include "srd/srd_message.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "srd/srd_test_support.h"

using namespace quor::srd;
using quor::srd_test::Hex;
using quor::srd_test::ToHex;

namespace
{

uint16_t U16At(const OruSecretBytes& b, size_t offset)
{
    return static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
}

OruSecretBytes Encode(const SrdBlob& blob)
{
    OruSecretBytes out;
    SrdError error;
    EXPECT_TRUE(blob.encode(&out, &error)) << error.to_string();
    return out;
}

} // namespace

/* "Logon" with 10 data bytes: 32 bytes, type size 6, paddings 2 and 6. */
TEST(SrdBlobTest, LogonTenBytesLayout)
{
    std::vector<uint8_t> data(10, 0xD7);
    OruSecretBytes e = Encode(SrdBlob("Logon", data.data(), data.size()));
    ASSERT_EQ(e.size(), 32u);
    EXPECT_EQ(U16At(e, 0), 6);
    EXPECT_EQ(U16At(e, 2), 2);
    EXPECT_EQ(U16At(e, 4), 10);
    EXPECT_EQ(U16At(e, 6), 6);
    EXPECT_EQ(std::string(e.begin() + 8, e.begin() + 13), "Logon");
    EXPECT_EQ(e[13], 0);
    EXPECT_EQ(std::vector<uint8_t>(e.begin() + 16, e.begin() + 26), data);
}

/* 16 data bytes take a whole block of padding: 48 bytes in all. */
TEST(SrdBlobTest, FullBlockDataPadding)
{
    std::vector<uint8_t> data(16, 1);
    OruSecretBytes e = Encode(SrdBlob("Logon", data.data(), data.size()));
    EXPECT_EQ(e.size(), 48u);
    EXPECT_EQ(U16At(e, 6), 16);
}

/* Every name and data length gives a multiple of 16 and paddings of 1 to 16. */
TEST(SrdBlobTest, PaddingRule)
{
    for (size_t name_length = 0; name_length < 40; name_length++)
    {
        for (size_t data_length = 0; data_length < 40; data_length++)
        {
            std::vector<uint8_t> data(data_length, 0x3C);
            SrdBlob blob(std::string(name_length, 'n'), data.data(), data.size());
            OruSecretBytes e = Encode(blob);
            ASSERT_EQ(e.size() % 16, 0u);
            const uint16_t type_padding = U16At(e, 2);
            const uint16_t data_padding = U16At(e, 6);
            EXPECT_EQ(type_padding, 16 - ((name_length + 9) % 16));
            EXPECT_EQ(data_padding, 16 - (data_length % 16));
            EXPECT_EQ((8 + name_length + 1 + type_padding) % 16, 0u);
            SrdBlob back;
            ASSERT_TRUE(SrdBlob::decode(e.data(), e.size(), &back, nullptr));
            EXPECT_EQ(back.blob_type(), blob.blob_type());
            EXPECT_EQ(back.data(), blob.data());
        }
    }
}

/* The fillers are random: two encodings of one blob differ, and decode alike. */
TEST(SrdBlobTest, FillersAreRandom)
{
    std::vector<uint8_t> data(10, 0);
    SrdBlob blob("Logon", data.data(), data.size());
    OruSecretBytes a = Encode(blob);
    OruSecretBytes b = Encode(blob);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 14),
              std::vector<uint8_t>(b.begin(), b.begin() + 14));
}

/* A character above U+00FF keeps only its low 8 bits on the wire. */
TEST(SrdBlobTest, NameKeepsLowEightBits)
{
    /* U+0141 is 0x41 ('A') once cut to 8 bits; U+00E9 stays 0xE9. */
    OruSecretBytes e = Encode(SrdBlob("\xC5\x81x\xC3\xA9", nullptr, 0));
    EXPECT_EQ(U16At(e, 0), 4);
    EXPECT_EQ(e[8], 0x41);
    EXPECT_EQ(e[9], 'x');
    EXPECT_EQ(e[10], 0xE9);
    SrdBlob back;
    ASSERT_TRUE(SrdBlob::decode(e.data(), e.size(), &back, nullptr));
    EXPECT_EQ(back.blob_type(), "Ax\xC3\xA9");
}

/* A received name byte 0xE9 reads back as U+00E9. */
TEST(SrdBlobTest, NameByteReadsAsCodePoint)
{
    std::vector<uint8_t> e = Hex("0200060000001000e9000000000000000000000000000000");
    e.resize(32, 0);
    SrdBlob back;
    ASSERT_TRUE(SrdBlob::decode(e.data(), e.size(), &back, nullptr));
    EXPECT_EQ(back.blob_type(), "\xC3\xA9");
    EXPECT_TRUE(back.data().empty());
}

/* A name that is not UTF-8 is InvalidCstr; oversized fields are BlobFormatError. */
TEST(SrdBlobTest, EncodeRefusals)
{
    OruSecretBytes out;
    SrdError error;
    for (const char* bad : {"\xC3", "\xFF", "\xC0\x80", "\xED\xA0\x80", "a\x80"})
    {
        EXPECT_FALSE(SrdBlob(bad, nullptr, 0).encode(&out, &error));
        EXPECT_EQ(error.kind, SrdErrorKind::InvalidCstr);
    }
    std::vector<uint8_t> big(65536, 1);
    EXPECT_FALSE(SrdBlob("Logon", big.data(), big.size()).encode(&out, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::BlobFormatError);
    EXPECT_TRUE(SrdBlob("Logon", big.data(), 65535).encode(&out, &error));
    EXPECT_FALSE(SrdBlob(std::string(65535, 'n'), nullptr, 0).encode(&out, &error));
    EXPECT_EQ(error.kind, SrdErrorKind::BlobFormatError);
    EXPECT_TRUE(SrdBlob(std::string(65534, 'n'), nullptr, 0).encode(&out, &error));
}

/* Malformed encodings: every short read is the Io error. */
TEST(SrdBlobTest, MalformedInput)
{
    std::vector<uint8_t> data(10, 0xD7);
    OruSecretBytes good = Encode(SrdBlob("Logon", data.data(), data.size()));
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    std::vector<uint8_t> type_size_zero(good.begin(), good.end());
    type_size_zero[0] = 0;
    type_size_zero[1] = 0;
    std::vector<uint8_t> huge_data(good.begin(), good.end());
    huge_data[4] = 0xFF;
    huge_data[5] = 0xFF;
    std::vector<uint8_t> huge_padding(good.begin(), good.end());
    huge_padding[2] = 0xFF;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"partial header", cut(7)},
        {"header only", cut(8)},
        {"short name", cut(11)},
        {"no terminator", cut(13)},
        {"short type padding", cut(15)},
        {"short data", cut(20)},
        {"short data padding", cut(31)},
        {"type size 0", type_size_zero},
        {"data size past end", huge_data},
        {"type padding past end", huge_padding},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SrdBlob blob;
        SrdError error;
        EXPECT_FALSE(SrdBlob::decode(c.bytes.data(), c.bytes.size(), &blob, &error));
        EXPECT_EQ(error.kind, SrdErrorKind::Io);
        EXPECT_EQ(error.to_string(), "failed to fill whole buffer");
    }
    SrdBlob blob;
    EXPECT_TRUE(SrdBlob::decode(good.data(), good.size(), &blob, nullptr));
}

/* The terminator and fillers are skipped unchecked; trailing bytes are ignored. */
TEST(SrdBlobTest, DecodeIsLenient)
{
    std::vector<uint8_t> data(10, 0xD7);
    OruSecretBytes e = Encode(SrdBlob("Logon", data.data(), data.size()));
    e[13] = 0x7F;
    e.insert(e.end(), 16, 0xAA);
    SrdBlob back;
    ASSERT_TRUE(SrdBlob::decode(e.data(), e.size(), &back, nullptr));
    EXPECT_EQ(back.blob_type(), "Logon");
    EXPECT_EQ(std::vector<uint8_t>(back.data().begin(), back.data().end()), data);
}

/* Copies of the name and the data are independent of the blob. */
TEST(SrdBlobTest, Copies)
{
    std::vector<uint8_t> data = {1, 2, 3};
    SrdBlob blob("Change", data.data(), data.size());
    std::string name = blob.blob_type_copy();
    OruSecretBytes bytes = blob.data_copy();
    name[0] = 'X';
    bytes[0] = 9;
    EXPECT_EQ(blob.blob_type(), "Change");
    EXPECT_EQ(blob.data()[0], 1);
}

/* The typed blobs carry a user name, a password and their type names. */
TEST(SrdBlobTest, TypedBlobs)
{
    BasicBlob basic("alice", "secret");
    LogonBlob logon("bob", "hunter2");
    EXPECT_EQ(basic.username(), "alice");
    EXPECT_EQ(basic.password(), "secret");
    EXPECT_STREQ(BasicBlob::blob_type(), "Basic");
    EXPECT_EQ(logon.username(), "bob");
    EXPECT_EQ(logon.password(), "hunter2");
    EXPECT_STREQ(LogonBlob::blob_type(), "Logon");
}
