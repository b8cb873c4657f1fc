// The toolkit's parsers and signing-string builder (service/sigil_toolkit.h);
// the signatures themselves are checked against Python in
// tests/sigil_peer_test.py.
#include "service/sigil_toolkit.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

using namespace quor::sigil;

namespace
{

quor::Result<RequestHead, std::string> parse(std::string_view text)
{
    return parse_request_head({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

} // namespace

// A head with CR LF or LF line ends gives its method, target and trimmed fields.
TEST(SigilToolkitTest, RequestHeadParses)
{
    auto head = parse("POST /a?b HTTP/1.1\r\nHost:  x \r\nX-A: 1\n\r\nbody");
    ASSERT_TRUE(head);
    EXPECT_EQ(head.value().method, "POST");
    EXPECT_EQ(head.value().target, "/a?b");
    ASSERT_EQ(head.value().fields.size(), 2u);
    EXPECT_EQ(head.value().fields[0].name, "Host");
    EXPECT_EQ(head.value().fields[0].value, "x");
}

// Malformed heads are refused.
TEST(SigilToolkitTest, RequestHeadMalformedTable)
{
    std::string tooMany = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 33; i++)
        tooMany += "X-" + std::to_string(i) + ": v\r\n";
    tooMany += "\r\n";
    const std::vector<std::string> cases = {
        "",
        "GET / HTTP/1.1\r\nHost: x\r\n",
        "GET /  HTTP/1.1\r\n\r\n",
        "GET / HTTP/2\r\n\r\n",
        "GET /a b HTTP/1.1\r\n\r\n",
        " / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon\r\n\r\n",
        "GET / HTTP/1.1\r\n: empty\r\n\r\n",
        "GET / HTTP/1.1\r\nBad Name: v\r\n\r\n",
        std::string("GET / HTTP/1.1\r\nA: \x01\r\n\r\n"),
        tooMany,
    };
    for (const auto& text : cases)
        EXPECT_FALSE(parse(text)) << text;
}

// Quoted and bare values, the scheme word and escapes are read.
TEST(SigilToolkitTest, SignatureParses)
{
    auto quoted = parse_signature(
        R"(Signature keyId="a\"b",created=1,expires=61,headers="(created) Host",signature="c2ln")");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(quoted.value().key_id, "a\"b");
    EXPECT_EQ(quoted.value().created, 1);
    EXPECT_EQ(quoted.value().expires, 61);
    EXPECT_EQ(quoted.value().headers, (std::vector<std::string>{"(created)", "host"}));
    auto bare = parse_signature("keyId=K, headers=, signature=abc, algorithm=hs2019");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare.value().key_id, "K");
    EXPECT_TRUE(bare.value().headers.empty());
    EXPECT_FALSE(bare.value().created);
}

// Malformed signature values are refused.
TEST(SigilToolkitTest, SignatureMalformedTable)
{
    for (const char* text :
         {"Bearer abc", "keyId=K", "signature=s", "keyId=K,signature=s,", "keyId=\"K,signature=s",
          "keyId=K,keyId=L,signature=s", "keyId=K,signature=s,created=x", "keyId=K signature=s",
          "keyId=K,signature=s,created=1.5", ""})
        EXPECT_FALSE(parse_signature(text)) << text;
}

// The builder writes the draft's lines and names a missing header.
TEST(SigilToolkitTest, SigningStringKnownAnswer)
{
    const std::vector<std::string> headers = {"(request-target)", "(created)", "(expires)",
                                              "Kiln-Peer-Id"};
    auto values = [](std::string_view name) -> quor::Result<std::string, std::string>
    {
        if (name == "kiln-peer-id")
            return std::string("id, two");
        return quor::Err(std::string("missing"));
    };
    auto text = build_signing_string(headers, {"POST", "/x", 5, 65}, values);
    ASSERT_TRUE(text);
    EXPECT_EQ(text.value(),
              "(request-target): post /x\n(created): 5\n(expires): 65\nkiln-peer-id: id, two");
    const std::vector<std::string> other = {"host"};
    EXPECT_FALSE(build_signing_string(other, {"GET", "/", 1, 2}, values));
    const std::vector<std::string> created = {"(created)"};
    EXPECT_FALSE(build_signing_string(created, {"GET", "/", std::nullopt, 2}, values));
}

// Both base64 alphabets are read for the signature bytes.
TEST(SigilToolkitTest, SignatureBase64Alphabets)
{
    EXPECT_EQ(decode_signature("+/8="), (std::vector<uint8_t>{0xfb, 0xff}));
    EXPECT_EQ(decode_signature("-_8"), (std::vector<uint8_t>{0xfb, 0xff}));
    EXPECT_FALSE(decode_signature("-_8="));
}

// PEM blocks of any label are found, with their end offset.
TEST(SigilToolkitTest, PemBlocks)
{
    const std::string text = "junk\n-----BEGIN THING-----\nAAEC\n-----END THING-----\n"
                             "-----BEGIN OTHER-----\nAw==\n-----END OTHER-----\n";
    auto first = parse_pem(text);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.value().label, "THING");
    EXPECT_EQ(first.value().der, (std::vector<uint8_t>{0, 1, 2}));
    auto second = parse_pem(text, first.value().end);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.value().label, "OTHER");
    EXPECT_FALSE(parse_pem("-----BEGIN X-----\nAAEC\n"));
    EXPECT_FALSE(parse_pem("no block"));
}
