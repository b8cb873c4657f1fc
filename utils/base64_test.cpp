/*
 * Tests of base64: both alphabets against python3's base64 module and
 * coreutils' basenc over random inputs of 0 to 64 bytes, the buffer
 * convention of the C exports, and the texts decoding refuses.
 */
#include "utils/base64.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/cert_test_support.h"

namespace
{

using quor::base64::Alphabet;

/* The output of a command (a failure when it could not run). */
std::string Output(const std::string& command)
{
    std::string output;
    EXPECT_EQ(OruTestRun(command, &output), 0) << command;
    return output;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char digits[3];
    for (const uint8_t byte : bytes)
    {
        snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

std::string WithoutPadding(std::string text)
{
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

} // namespace

/* Random inputs encode as python3 and basenc encode them, and decode back. */
TEST(Base64, AgreesWithPythonAndBasenc)
{
    quor::test::TempFolder folder;
    std::mt19937 random(20240611);
    std::vector<std::vector<uint8_t>> inputs;
    std::string arguments;
    for (size_t length = 0; length <= 64; length++)
    {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random());
        if (length == 3)
            bytes = {0xfb, 0xff, 0xbf}; /* 6-bit groups 62 and 63 */
        arguments += " x" + Hex(bytes);
        inputs.push_back(bytes);
    }
    const std::string script = "import base64, sys\n"
                               "for a in sys.argv[1:]:\n"
                               "    b = bytes.fromhex(a[1:])\n"
                               "    print(base64.urlsafe_b64encode(b).decode().rstrip('='), "
                               "base64.b64encode(b).decode())\n";
    const std::string scriptPath = folder.Path("b64.py");
    std::ofstream(scriptPath) << script;
    const std::string python = Output(std::string(ORU_PYTHON) + " " + scriptPath + arguments);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = python.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(python.substr(start, end - start));
    ASSERT_EQ(lines.size(), inputs.size());
    std::string basencCommand;
    for (size_t i = 0; i < inputs.size(); i++)
    {
        const std::string file = folder.Path("in" + std::to_string(i));
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(inputs[i].data()),
                   static_cast<std::streamsize>(inputs[i].size()));
        basencCommand += "basenc --base64url -w0 " + file + "; echo .;";
    }
    const std::string basenc = Output(basencCommand);
    size_t at = 0;
    for (size_t i = 0; i < inputs.size(); i++)
    {
        const std::string url = quor::base64::encode(inputs[i], Alphabet::UrlSafe);
        const std::string standard = quor::base64::encode(inputs[i], Alphabet::Standard);
        EXPECT_EQ(url + " " + standard, lines[i]) << i;
        const size_t end = basenc.find(".\n", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(url, WithoutPadding(basenc.substr(at, end - at))) << i;
        at = end + 2;
        EXPECT_EQ(quor::base64::decode(url, Alphabet::UrlSafe), inputs[i]) << i;
        EXPECT_EQ(quor::base64::decode(standard, Alphabet::Standard), inputs[i]) << i;
    }
    EXPECT_EQ(quor::base64::encode(inputs[3], Alphabet::UrlSafe), "-_-_");
}

/* The C exports' buffer convention, for both directions. */
TEST(Base64, BufferConvention)
{
    const uint8_t twenty[20] = {};
    EXPECT_EQ(OruBase64_EncodeUrlSafe(twenty, 20, nullptr, 0), 28);
    const uint8_t two[2] = {0xff, 0xee};
    const struct
    {
        size_t size;
        int result;
    } encodes[] = {{4, 4}, {3, -1}, {10, 4}};
    for (const auto& c : encodes)
    {
        char buffer[10];
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(OruBase64_EncodeUrlSafe(two, 2, buffer, c.size), c.result) << c.size;
        if (c.result > 0)
            EXPECT_STREQ(buffer, "_-4");
        else
            EXPECT_EQ(buffer[0], '#');
    }
    char empty[1] = {'#'};
    EXPECT_EQ(OruBase64_EncodeUrlSafe(nullptr, 0, empty, 1), 1);
    EXPECT_EQ(empty[0], '\0');

    const struct
    {
        size_t size;
        int result;
    } decodes[] = {{3, 3}, {2, -1}};
    for (const auto& c : decodes)
    {
        uint8_t buffer[3] = {'#', '#', '#'};
        EXPECT_EQ(OruBase64_DecodeUrlSafe("_-4", 3, buffer, c.size), c.result) << c.size;
        if (c.result > 0)
        {
            EXPECT_EQ(buffer[0], 0xff);
            EXPECT_EQ(buffer[1], 0xee);
            EXPECT_EQ(buffer[2], 0);
        }
        else
        {
            EXPECT_EQ(buffer[0], '#');
        }
    }
    EXPECT_EQ(OruBase64_DecodeUrlSafe("_-4", 3, nullptr, 0), 3);
    char standard[8];
    EXPECT_EQ(OruBase64_Encode(two, 2, standard, sizeof(standard)), 5);
    EXPECT_STREQ(standard, "/+4=");
    uint8_t decoded[3];
    EXPECT_EQ(OruBase64_Decode("/+4=", 4, decoded, sizeof(decoded)), 3);
    EXPECT_EQ(decoded[1], 0xee);
}

/* Texts outside the alphabet or of an impossible length are refused
 * whatever the buffer. */
TEST(Base64, RefusedTexts)
{
    const struct
    {
        const char* text;
        Alphabet alphabet;
    } cases[] = {
        {"ab+c", Alphabet::UrlSafe},      {"ab/c", Alphabet::UrlSafe},
        {"abcde", Alphabet::UrlSafe},     {"a", Alphabet::UrlSafe},
        {"ab==", Alphabet::UrlSafe},      {"ab c", Alphabet::UrlSafe},
        {"ab-_", Alphabet::Standard},     {"abc", Alphabet::Standard},
        {"a===", Alphabet::Standard},     {"ab=c", Alphabet::Standard},
        {"ab==ab==", Alphabet::Standard},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(quor::base64::decode(c.text, c.alphabet)) << c.text;
        uint8_t buffer[16];
        int (*decode)(const char*, size_t, uint8_t*, size_t) =
            c.alphabet == Alphabet::UrlSafe ? OruBase64_DecodeUrlSafe : OruBase64_Decode;
        EXPECT_EQ(decode(c.text, strlen(c.text), nullptr, 0), -1) << c.text;
        EXPECT_EQ(decode(c.text, strlen(c.text), buffer, sizeof(buffer)), -1) << c.text;
    }
}
