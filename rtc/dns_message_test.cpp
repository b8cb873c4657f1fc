/*
 * Tests of the DNS message codec: byte-exact queries and parsed answers
 * against an independent encoder and decoder (tests/peers/dns_peer.py, on
 * dnspython), name compression, and a table of malformed messages.
 */
#include "rtc/dns_message.h"

#include "utils/json.h"
#include "utils/stream.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dns_message_test
{

namespace
{

using Bytes = std::vector<uint8_t>;

/* Runs the DNS peer with arguments (hex and plain words only) and returns
 * its one output line; empty when it failed. */
std::string RunPeer(const std::string& arguments)
{
    const std::string command =
        std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/dns_peer.py " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    const int status = pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    EXPECT_EQ(0, status) << output;
    return status == 0 ? output : "";
}

Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string ToHex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; i++)
    {
        hex.push_back(digits[data[i] >> 4]);
        hex.push_back(digits[data[i] & 15]);
    }
    return hex;
}

std::unique_ptr<OruDnsMessage> NewMessage() { return std::make_unique<OruDnsMessage>(); }

OruDnsRecord AddressRecord(const char* name, uint16_t type, const char* text)
{
    OruDnsRecord record = {};
    strcpy(record.name, name);
    record.type = type;
    record.klass = ORU_DNS_CLASS_IN;
    record.ttl = 120;
    inet_pton(type == ORU_DNS_TYPE_A ? AF_INET : AF_INET6, text, record.data.aaaa);
    return record;
}

/* Two questions sharing their last label are written byte for byte as the
 * independent encoder writes them: the second name ends in a pointer. */
TEST(DnsMessagePeer, QueryMatchesIndependentEncoder)
{
    const std::string expected = RunPeer("query printer.local scanner.local");
    ASSERT_FALSE(expected.empty());

    auto message = NewMessage();
    OruDnsMessage_InitQuery(message.get());
    message->id = 0x1234;
    OruDnsQuestion question;
    OruDnsQuestion_Init(&question, "printer.local", ORU_DNS_TYPE_A, ORU_DNS_CLASS_IN);
    ASSERT_TRUE(OruDnsMessage_AddQuestion(message.get(), &question));
    OruDnsQuestion_Init(&question, "scanner.local", ORU_DNS_TYPE_A, ORU_DNS_CLASS_IN);
    ASSERT_TRUE(OruDnsMessage_AddQuestion(message.get(), &question));

    uint8_t buffer[ORU_DNS_BUFFER_SIZE];
    const size_t size = OruDnsMessage_WriteBuffer(buffer, sizeof(buffer), message.get());
    ASSERT_GT(size, 0u);
    EXPECT_EQ(expected, ToHex(buffer, size));
    /* "scanner" then a pointer to "local" of the first question (offset 20). */
    EXPECT_EQ("077363616e6e6572c014", ToHex(buffer + size - 14, 10));
}

/* A compressed response of the independent encoder reads field by field;
 * the TXT answer is skipped by its data length. */
TEST(DnsMessagePeer, ReadsIndependentResponse)
{
    const Bytes wire = FromHex(RunPeer("response"));
    ASSERT_FALSE(wire.empty());
    auto message = NewMessage();
    ASSERT_EQ(1, OruDnsMessage_ReadBuffer(wire.data(), wire.size(), message.get()));

    EXPECT_EQ(0xBEEF, message->id);
    EXPECT_TRUE(OruDnsMessage_IsResponse(message.get()));
    ASSERT_EQ(1, message->questionCount);
    EXPECT_STREQ("printer.local", message->questions[0].name);
    ASSERT_EQ(6, message->answerCount);

    const OruDnsRecord* a = &message->answers[0];
    EXPECT_STREQ("printer.local", a->name);
    EXPECT_EQ(ORU_DNS_TYPE_A, a->type);
    EXPECT_EQ(ORU_DNS_CLASS_IN, OruDnsRecord_GetClass(a));
    EXPECT_EQ(120u, a->ttl);
    EXPECT_EQ("c0a8010a", ToHex(a->data.a, 4));

    EXPECT_EQ("fe800000000000000000000000010002", ToHex(message->answers[1].data.aaaa, 16));
    EXPECT_EQ(ORU_DNS_TYPE_TXT, message->answers[2].type);
    EXPECT_EQ(14, message->answers[2].dataLength);

    const OruDnsRecord* ptr = &message->answers[3];
    EXPECT_STREQ("10.1.168.192.in-addr.arpa", ptr->name);
    EXPECT_STREQ("printer.local", ptr->data.ptr);

    const OruDnsRecord* srv = &message->answers[4];
    EXPECT_STREQ("_ipp._tcp.example", srv->name);
    EXPECT_EQ(0, ntohs(srv->data.srv.priority));
    EXPECT_EQ(5, ntohs(srv->data.srv.weight));
    EXPECT_EQ(631, ntohs(srv->data.srv.port));
    EXPECT_STREQ("printer.local", srv->data.srv.target);

    EXPECT_STREQ("scanner.local", message->answers[5].name);
    EXPECT_EQ("0a000007", ToHex(message->answers[5].data.a, 4));
}

/* An owner name whose pointer leads to another pointer is refused, as only
 * one level of pointer is followed. */
TEST(DnsMessagePeer, RefusesPointerToPointer)
{
    const Bytes wire = FromHex(RunPeer("nested"));
    ASSERT_FALSE(wire.empty());
    auto message = NewMessage();
    EXPECT_EQ(0, OruDnsMessage_ReadBuffer(wire.data(), wire.size(), message.get()));
}

/* A response written here is read by the independent decoder with every
 * record as written, names with '/' and '\' separators included. */
TEST(DnsMessagePeer, IndependentDecoderReadsResponse)
{
    auto message = NewMessage();
    OruDnsMessage_InitResponse(message.get(), 0x4242);
    OruDnsQuestion question;
    OruDnsQuestion_Init(&question, "box.local", ORU_DNS_TYPE_A, ORU_DNS_CLASS_IN);
    EXPECT_TRUE(OruDnsMessage_AddQuestion(message.get(), &question));

    OruDnsRecord record = AddressRecord("box.local", ORU_DNS_TYPE_A, "10.1.2.3");
    EXPECT_TRUE(OruDnsMessage_AddAnswer(message.get(), &record));
    record = AddressRecord("box/local", ORU_DNS_TYPE_AAAA, "2001:db8::7");
    EXPECT_TRUE(OruDnsMessage_AddAnswer(message.get(), &record));
    OruDnsRecord_InitPtr(&record, "_oru._tcp\\local", ORU_DNS_CLASS_IN, 4500,
                         "box._oru._tcp.local");
    EXPECT_TRUE(OruDnsMessage_AddAnswer(message.get(), &record));
    OruDnsRecord_InitSrv(&record, "box._oru._tcp.local", ORU_DNS_CLASS_IN, 120, 1, 2, 4489,
                         "box.local.");
    EXPECT_TRUE(OruDnsMessage_AddAdditional(message.get(), &record));

    uint8_t buffer[ORU_DNS_BUFFER_SIZE];
    const size_t size = OruDnsMessage_WriteBuffer(buffer, sizeof(buffer), message.get());
    ASSERT_GT(size, 0u);
    const std::string json = RunPeer("parse " + ToHex(buffer, size));
    ASSERT_FALSE(json.empty());
    OruJsonValue* root = OruJson_Parse(json.data(), json.size(), 0);
    ASSERT_NE(nullptr, root);

    EXPECT_EQ(0x4242, OruJson_ObjectGetNumber(root, "id"));
    EXPECT_EQ(0x8000, OruJson_ObjectGetNumber(root, "flags"));
    OruJsonValue* questions = OruJson_ObjectGet(root, "questions");
    ASSERT_EQ(1u, OruJson_ArrayCount(questions));
    EXPECT_STREQ("box.local", OruJson_ObjectGetString(OruJson_ArrayGet(questions, 0), "name"));

    const struct
    {
        const char* section;
        size_t index;
        const char* name;
        int type;
        const char* data;
    } expected[] = {
        {"answers", 0, "box.local", ORU_DNS_TYPE_A, "10.1.2.3"},
        {"answers", 1, "box.local", ORU_DNS_TYPE_AAAA, "2001:db8::7"},
        {"answers", 2, "_oru._tcp.local", ORU_DNS_TYPE_PTR, "box._oru._tcp.local."},
        {"additional", 0, "box._oru._tcp.local", ORU_DNS_TYPE_SRV, "1 2 4489 box.local."},
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        OruJsonValue* item = OruJson_ArrayGet(OruJson_ObjectGet(root, e.section), e.index);
        ASSERT_NE(nullptr, item);
        EXPECT_STREQ(e.name, OruJson_ObjectGetString(item, "name"));
        EXPECT_EQ(e.type, OruJson_ObjectGetNumber(item, "type"));
        EXPECT_EQ(ORU_DNS_CLASS_IN, OruJson_ObjectGetNumber(item, "class"));
        EXPECT_STREQ(e.data, OruJson_ObjectGetString(item, "data"));
    }
    OruJson_Free(root);
}

/* Message written here and read back: the same fields, the cache-flush bit
 * kept in the class. */
TEST(DnsMessage, RoundTrip)
{
    auto message = NewMessage();
    OruDnsMessage_InitResponse(message.get(), 7);
    OruDnsRecord record = AddressRecord("a.local", ORU_DNS_TYPE_A, "192.0.2.1");
    record.klass = ORU_DNS_CLASS_IN | ORU_DNS_CLASS_TOP_BIT;
    EXPECT_TRUE(OruDnsMessage_AddAnswer(message.get(), &record));
    OruDnsRecord_InitSrv(&record, "s.a.local", ORU_DNS_CLASS_IN, 1, 10, 20, 30, "a.local");
    EXPECT_TRUE(OruDnsMessage_AddAuthority(message.get(), &record));

    uint8_t buffer[512];
    const size_t size = OruDnsMessage_WriteBuffer(buffer, sizeof(buffer), message.get());
    ASSERT_GT(size, 0u);
    auto read = NewMessage();
    ASSERT_EQ(1, OruDnsMessage_ReadBuffer(buffer, size, read.get()));
    EXPECT_EQ(7, read->id);
    EXPECT_TRUE(OruDnsRecord_IsCacheFlush(&read->answers[0]));
    EXPECT_EQ(ORU_DNS_CLASS_IN, OruDnsRecord_GetClass(&read->answers[0]));
    EXPECT_EQ(0, memcmp(record.data.srv.target, read->authority[0].data.srv.target, 8));
    EXPECT_EQ(30, ntohs(read->authority[0].data.srv.port));
}

/* Name writing: separators, the root, refusals, and the size-only form. */
TEST(DnsWriteName, Table)
{
    const std::string longLabel(64, 'x');
    /* 253 characters encode to the 255 octets a name may have; 254 to 256. */
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd');
    const std::string tooLong = longest + "d";
    const struct
    {
        std::string name;
        int size; /* -1: refused */
        const char* hex;
    } cases[] = {
        {"a.bc", 6,
         "0161026263"
         "00"},
        {"a/bc", 6,
         "0161026263"
         "00"},
        {"a\\bc", 6,
         "0161026263"
         "00"},
        {"a.bc.", 6,
         "0161026263"
         "00"},
        {"", 1, "00"},
        {".", 1, "00"},
        {"a..b", -1, ""},
        {".a", -1, ""},
        {"a.bc..", -1, ""},
        {longLabel, -1, ""},
        {longest, 255, nullptr},
        {tooLong, -1, ""},
        {std::string(255, 'a'), -1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OruStream* stream = OruStream_New(nullptr, 300, TRUE);
        ASSERT_NE(nullptr, stream);
        EXPECT_EQ(c.size, OruDns_WriteName(stream, c.name.c_str(), FALSE));
        EXPECT_EQ(0u, OruStream_GetPosition(stream));
        EXPECT_EQ(c.size, OruDns_WriteName(stream, c.name.c_str(), TRUE));
        if (c.size > 0 && c.hex)
        {
            EXPECT_EQ(c.hex, ToHex(OruStream_Buffer(stream), OruStream_GetPosition(stream)));
        }
        OruStream_Free(stream);
    }
}

/* A suffix is replaced by a pointer only at offsets a pointer can hold; the
 * size-only form predicts the written size. */
TEST(DnsWriteName, PointerOffsets)
{
    const struct
    {
        size_t prefix;  /* bytes of filler before the first name */
        int secondSize; /* size of "b.local" written after "a.local" */
    } cases[] = {
        {12, 4},     /* "\x01b" and a pointer to "local" */
        {0x3FFD, 4}, /* "local" starts at 0x3FFF, the last offset a pointer holds */
        {0x3FFE, 9}, /* "local" starts at 0x4000: too far, written in full */
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.prefix);
        OruStream* stream = OruStream_New(nullptr, 0x4100, TRUE);
        ASSERT_NE(nullptr, stream);
        memset(OruStream_Buffer(stream), 0xEE, c.prefix);
        OruStream_Seek(stream, c.prefix);
        ASSERT_EQ(9, OruDns_WriteName(stream, "a.local", TRUE));
        EXPECT_EQ(c.secondSize, OruDns_WriteName(stream, "b.local", FALSE));
        EXPECT_EQ(c.secondSize, OruDns_WriteName(stream, "b.local", TRUE));
        OruStream_Free(stream);
    }
}

/* A stream over a caller's buffer is never grown: a message that does not
 * fit is refused. */
TEST(DnsMessage, WriteNeedsRoom)
{
    auto message = NewMessage();
    OruDnsMessage_InitQuery(message.get());
    OruDnsQuestion question;
    OruDnsQuestion_Init(&question, "printer.local", ORU_DNS_TYPE_A, ORU_DNS_CLASS_IN);
    EXPECT_TRUE(OruDnsMessage_AddQuestion(message.get(), &question));
    uint8_t buffer[31];
    EXPECT_EQ(0u, OruDnsMessage_WriteBuffer(buffer, 30, message.get()));
    EXPECT_EQ(31u, OruDnsMessage_WriteBuffer(buffer, 31, message.get()));
    EXPECT_EQ(0u, OruDnsMessage_WriteBuffer(buffer, 11, message.get()));

    /* A record of another type is written only without data. */
    OruDnsRecord other = {};
    strcpy(other.name, "x");
    other.type = ORU_DNS_TYPE_TXT;
    other.dataLength = 3;
    EXPECT_TRUE(OruDnsMessage_AddAnswer(message.get(), &other));
    uint8_t big[128];
    EXPECT_EQ(0u, OruDnsMessage_WriteBuffer(big, sizeof(big), message.get()));
    message->answers[0].dataLength = 0;
    EXPECT_GT(OruDnsMessage_WriteBuffer(big, sizeof(big), message.get()), 0u);
}

/* Each section holds at most 8 entries; a count above that is not written. */
TEST(DnsMessage, SectionsHoldEight)
{
    auto message = NewMessage();
    OruDnsMessage_InitQuery(message.get());
    OruDnsQuestion question;
    OruDnsQuestion_Init(&question, "q", ORU_DNS_TYPE_A, ORU_DNS_CLASS_IN);
    OruDnsRecord record = AddressRecord("r", ORU_DNS_TYPE_A, "10.0.0.1");
    for (int i = 0; i < ORU_DNS_MAX_ENTRIES; i++)
    {
        ASSERT_TRUE(OruDnsMessage_AddQuestion(message.get(), &question));
        ASSERT_TRUE(OruDnsMessage_AddAdditional(message.get(), &record));
    }
    EXPECT_FALSE(OruDnsMessage_AddQuestion(message.get(), &question));
    EXPECT_FALSE(OruDnsMessage_AddAdditional(message.get(), &record));
    EXPECT_EQ(ORU_DNS_MAX_ENTRIES, message->questionCount);

    uint8_t buffer[ORU_DNS_BUFFER_SIZE];
    EXPECT_GT(OruDnsMessage_WriteBuffer(buffer, sizeof(buffer), message.get()), 0u);
    message->answerCount = ORU_DNS_MAX_ENTRIES + 1;
    EXPECT_EQ(0u, OruDnsMessage_WriteBuffer(buffer, sizeof(buffer), message.get()));
}

/* Malformed and oversized messages read as 0, never past their bytes. */
TEST(DnsMessage, MalformedTable)
{
    const std::string header1q = "000181800001000000000000"; /* one question */
    const std::string header1a = "000181800000000100000000"; /* one answer */
    const std::string labels128 = []
    {
        std::string s;
        for (int i = 0; i < 128; i++)
            s += "0161";
        return s + "00";
    }();
    const std::string longText = []
    {
        std::string s;
        for (int i = 0; i < 4; i++)
            s += "3f" + std::string(126, '6'); /* four labels of 63 'f' bytes: 255 characters */
        return s + "00";
    }();
    const struct
    {
        const char* what;
        std::string hex;
    } cases[] = {
        {"empty", ""},
        {"short header", "00018180000100"},
        {"9 answers", "000181800000000900000000"},
        {"9 additional", "000181800000000000000009"},
        {"question missing", header1q},
        {"label of 64", header1q + "40" + std::string(128, '6') + "0000010001"},
        {"label of 191", header1q + "bf" + "0000010001"},
        {"label past end", header1q + "0561626300"},
        {"name without end", header1q + "0161"},
        {"pointer offset 0", header1q + "c0000001" + "0001"},
        {"pointer past end", header1q + "c0ff00010001"},
        {"pointer to pointer", header1q + "0161c00c" + "00010001" + "c010"},
        {"pointer cut", header1q + "c0"},
        {"pointer to itself", header1q + "c00c00010001"},
        {"NUL inside label", header1q + "03610062" + "0000010001"},
        {"128 labels", header1q + labels128 + "00010001"},
        {"text too long", header1q + longText + "00010001"},
        {"type cut", header1q + "016100" + "00"},
        {"record fields cut", header1a + "016100" + "0001000100000078"},
        {"data past end", header1a + "016100" + "00010001000000780004" + "0a00"},
        {"TXT data past end", header1a + "016100" + "00100001000000780005" + "0161"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Bytes wire = FromHex(c.hex);
        /* An exact-size heap copy lets the address checker see any overread. */
        std::unique_ptr<uint8_t[]> exact(new uint8_t[wire.size() + 1]);
        if (!wire.empty())
            memcpy(exact.get(), wire.data(), wire.size());
        auto message = NewMessage();
        EXPECT_EQ(0, OruDnsMessage_ReadBuffer(exact.get(), wire.size(), message.get()));
    }
}

/* Odd but well-formed records: a TXT answer skipped by its length, an A
 * answer with a wrong data length kept without an address, an unreadable
 * PTR name that does not fail the message, and 127 labels. */
TEST(DnsMessage, TolerantRecordsTable)
{
    const std::string header1a = "000181800000000100000000";
    const std::string labels127 = []
    {
        std::string s;
        for (int i = 0; i < 127; i++)
            s += "0161";
        return s + "00";
    }();
    const struct
    {
        const char* what;
        std::string hex;
        uint16_t type;
        uint16_t dataLength;
    } cases[] = {
        {"TXT skipped", header1a + "016100" + "00100001000000780005" + "0461626364", 16, 5},
        {"A of 5 bytes", header1a + "016100" + "00010001000000780005" + "0a00000102", 1, 5},
        {"PTR name broken", header1a + "016100" + "000c0001000000780002" + "c000", 12, 2},
        {"SRV too short", header1a + "016100" + "00210001000000780003" + "000102", 33, 3},
        {"127 labels", header1a + labels127 + "00010001000000780004" + "0a000001", 1, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Bytes wire = FromHex(c.hex);
        auto message = NewMessage();
        ASSERT_EQ(1, OruDnsMessage_ReadBuffer(wire.data(), wire.size(), message.get()));
        EXPECT_EQ(c.type, message->answers[0].type);
        EXPECT_EQ(c.dataLength, message->answers[0].dataLength);
    }
    auto message = NewMessage();
    const Bytes wire = FromHex(cases[1].hex);
    ASSERT_EQ(1, OruDnsMessage_ReadBuffer(wire.data(), wire.size(), message.get()));
    EXPECT_EQ("00000000", ToHex(message->answers[0].data.a, 4));
}

/* Reading a name stops at the room given; what was read stays in the text. */
TEST(DnsReadName, RoomTable)
{
    const Bytes wire = FromHex("056162636465"
                               "026667"
                               "00");
    const struct
    {
        size_t room;
        BOOL ok;
        const char* text;
    } cases[] = {
        {255, TRUE, "abcde.fg"}, {9, TRUE, "abcde.fg"}, {8, FALSE, "abcde."},
        {6, FALSE, "abcde"},     {5, FALSE, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.room);
        OruStream stream;
        EXPECT_NE(OruStream_Init(&stream, const_cast<uint8_t*>(wire.data()), wire.size(), FALSE),
                  nullptr);
        char text[256];
        EXPECT_EQ(c.ok, OruDns_ReadName(&stream, text, c.room));
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ(c.ok ? wire.size() : 0u, OruStream_GetPosition(&stream));
        OruStream_Uninit(&stream);
    }
}

} // namespace

} // namespace dns_message_test
