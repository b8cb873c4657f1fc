/*
 * Tests of the PEM text functions: finding, counting and splitting the
 * certificate blocks of a text (markers with bare line feeds only), and
 * encoding and decoding labelled blocks, checked against openssl.
 */
#include "utils/pem.h"

#include "utils/cert_test_support.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

const std::string kBlockA = "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----\n";
const std::string kBlockB = "-----BEGIN CERTIFICATE-----\nQkJC\nQkJC\n-----END CERTIFICATE-----\n";

std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

struct CountCase
{
    const char* name;
    std::string text;
    size_t expected;
};

} // namespace

/* Counting complete blocks over a table of texts. */
TEST(OruPemTest, CountCertsTable)
{
    const std::vector<CountCase> cases = {
        {"empty", "", 0},
        {"one", kBlockA, 1},
        {"two", kBlockA + kBlockB, 2},
        {"text around", "junk\n" + kBlockA + "middle\n" + kBlockB + "tail", 2},
        {"crlf", Crlf(kBlockA + kBlockB), 0},
        {"begin only", "-----BEGIN CERTIFICATE-----\nQUFB\n", 0},
        {"second unfinished", kBlockA + "-----BEGIN CERTIFICATE-----\nQUFB\n", 1},
        {"end marker without line feed",
         "-----BEGIN CERTIFICATE-----\nQUFB\n-----END CERTIFICATE-----", 0},
        {"other label", "-----BEGIN PRIVATE KEY-----\nQUFB\n-----END PRIVATE KEY-----\n", 0},
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(OruPem_CountCerts(c.text.c_str()), c.expected) << c.name;
    EXPECT_EQ(OruPem_CountCerts(nullptr), 0u);
}

/* FindCert gives the bounds of the first complete block. */
TEST(OruPemTest, FindCertBounds)
{
    const std::string text = "lead\n" + kBlockA + kBlockB;
    const char* begin = nullptr;
    const char* end = nullptr;
    ASSERT_TRUE(OruPem_FindCert(text.c_str(), &begin, &end));
    EXPECT_EQ(begin, text.c_str() + 5);
    EXPECT_EQ(std::string(begin, end), kBlockA);
}

/* FindCert reports which marker is missing. */
TEST(OruPemTest, FindCertMissingMarkers)
{
    const char* begin = reinterpret_cast<const char*>(1);
    const char* end = reinterpret_cast<const char*>(1);
    EXPECT_FALSE(OruPem_FindCert("no block here", &begin, &end));
    EXPECT_EQ(begin, nullptr);
    EXPECT_EQ(end, nullptr);
    const std::string open = "x-----BEGIN CERTIFICATE-----\nQUFB\n";
    EXPECT_FALSE(OruPem_FindCert(open.c_str(), &begin, &end));
    EXPECT_EQ(begin, open.c_str() + 1);
    EXPECT_EQ(end, nullptr);
    EXPECT_FALSE(OruPem_FindCert(nullptr, &begin, &end));
    EXPECT_FALSE(OruPem_FindCert(kBlockA.c_str(), nullptr, &end));
    EXPECT_FALSE(OruPem_FindCert(kBlockA.c_str(), &begin, nullptr));
}

/* SplitCerts copies each block, in order, into one NULL-terminated array. */
TEST(OruPemTest, SplitCertsCopiesBlocks)
{
    const std::string text = "junk\n" + kBlockA + "between\n" + kBlockB + "tail";
    size_t count = 99;
    char** blocks = OruPem_SplitCerts(text.c_str(), &count);
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(blocks[0]), kBlockA);
    EXPECT_EQ(std::string(blocks[1]), kBlockB);
    EXPECT_EQ(blocks[2], nullptr);
    free(blocks);
}

/* A text that is exactly one block fits its allocation (checked by the
 * address sanitizer), as does a text of many small blocks. */
TEST(OruPemTest, SplitCertsSizesExactly)
{
    for (const std::string& text : {kBlockA, kBlockA + kBlockA + kBlockA + kBlockA})
    {
        size_t count = 0;
        char** blocks = OruPem_SplitCerts(text.c_str(), &count);
        ASSERT_NE(blocks, nullptr);
        ASSERT_EQ(count, text.size() / kBlockA.size());
        for (size_t i = 0; i < count; i++)
            EXPECT_EQ(std::string(blocks[i]), kBlockA);
        EXPECT_EQ(blocks[count], nullptr);
        free(blocks);
    }
}

/* SplitCerts of a text without blocks is an empty array; NULL leaves the
 * count alone. */
TEST(OruPemTest, SplitCertsEmptyAndNull)
{
    size_t count = 7;
    char** blocks = OruPem_SplitCerts(Crlf(kBlockA).c_str(), &count);
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(blocks[0], nullptr);
    free(blocks);
    count = 7;
    EXPECT_EQ(OruPem_SplitCerts(nullptr, &count), nullptr);
    EXPECT_EQ(count, 7u);
}

/* Encode and Decode round-trip bytes through a labelled block. */
TEST(OruPemTest, EncodeDecodeRoundTrip)
{
    std::vector<uint8_t> der(200);
    for (size_t i = 0; i < der.size(); i++)
        der[i] = static_cast<uint8_t>(i * 7);
    size_t textLength = 0;
    char* text = OruPem_Encode("TEST DATA", der.data(), der.size(), &textLength);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(textLength, strlen(text));
    EXPECT_EQ(std::string(text).rfind("-----BEGIN TEST DATA-----\n", 0), 0u);
    size_t length = 0;
    uint8_t* back = OruPem_Decode(text, "TEST DATA", &length);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(back, back + length), der);
    EXPECT_EQ(OruPem_Decode(text, "OTHER", &length), nullptr);
    free(back);
    free(text);
}

/* Labels with markers, line breaks or too many characters are refused. */
TEST(OruPemTest, EncodeRefusesBadLabels)
{
    const uint8_t byte = 1;
    const std::vector<std::string> labels = {"", "A-----B", "A\nB", std::string(65, 'A')};
    for (const std::string& label : labels)
        EXPECT_EQ(OruPem_Encode(label.c_str(), &byte, 1, nullptr), nullptr) << label;
    EXPECT_EQ(OruPem_Encode(nullptr, &byte, 1, nullptr), nullptr);
    EXPECT_EQ(OruPem_Encode("A", nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(OruPem_Encode("A", &byte, 0, nullptr), nullptr);
}

/* A certificate encoded here is read by openssl, and openssl's PEM decodes
 * here to its DER bytes. */
TEST(OruPemTest, MatchesOpenssl)
{
    OruTestFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string key = folder.Path("k.pem");
    const std::string cert = folder.Path("c.pem");
    const std::string der = folder.Path("c.der");
    ASSERT_TRUE(OruTestMakeEcKey(key));
    ASSERT_TRUE(OruTestMakeSelfSigned(key, cert, "pem.test"));
    ASSERT_EQ(OruTestRun("openssl x509 -in " + OruTestQuote(cert) + " -outform DER -out " +
                         OruTestQuote(der)),
              0);
    const std::string derBytes = OruTestReadFile(der);
    size_t length = 0;
    uint8_t* decoded = OruPem_Decode(OruTestReadFile(cert).c_str(), "CERTIFICATE", &length);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), derBytes);
    free(decoded);
    char* text = OruPem_Encode("CERTIFICATE", reinterpret_cast<const uint8_t*>(derBytes.data()),
                               derBytes.size(), nullptr);
    ASSERT_NE(text, nullptr);
    const std::string ours = folder.Path("ours.pem");
    OruTestWriteFile(ours, text);
    free(text);
    std::string out;
    ASSERT_EQ(OruTestRun("openssl x509 -in " + OruTestQuote(ours) + " -outform DER -out " +
                         OruTestQuote(folder.Path("ours.der"))),
              0);
    EXPECT_EQ(OruTestReadFile(folder.Path("ours.der")), derBytes);
}
