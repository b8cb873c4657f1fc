/*
 * Test helper for the MessagePack layer and the codecs built on it: hex
 * conversions, packing into a fresh stream, and one run of the independent
 * MessagePack peer (tests/peers/msgpack_peer.py on python3-msgpack) over a
 * batch of commands. The test target defines ORU_PYTHON and ORU_PEERS_DIR.
 * Tests only.
 */
#pragma once

#include "tests/support/temp_folder.h"
#include "utils/stream.h"
#include "utils/stream_mpack.h"
#include "utils/string.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quor::test
{

using Bytes = std::vector<uint8_t>;

inline std::string ToHex(const uint8_t* data, size_t size)
{
    std::string hex(2 * size, '\0');
    if (size && !OruString_BinToHex(data, hex.data(), size, ORU_HEX_NO_NUL))
        return "";
    return hex;
}

inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

inline Bytes FromHex(const std::string& hex)
{
    Bytes bytes(hex.size() / 2);
    if (!bytes.empty() &&
        !OruString_HexToBin(hex.c_str(), bytes.data(), static_cast<int>(bytes.size())))
        return {};
    return bytes;
}

/* What write packs through a writer bound to a fresh stream, and the
 * writer's error in *error. */
inline Bytes Pack(const std::function<void(OruMpackWriter*)>& write, int* error = nullptr)
{
    OruStreamPtr stream(OruStream_New(nullptr, 64, TRUE));
    if (!stream)
        return {};
    OruMpackWriter writer;
    oru_stream_mpack_writer_init(&writer, stream.get());
    write(&writer);
    const int status = OruMpackWriter_Destroy(&writer);
    if (error)
        *error = status;
    return Bytes(OruStream_Buffer(stream.get()),
                 OruStream_Buffer(stream.get()) + OruStream_GetLength(stream.get()));
}

/* Runs the peer once with the commands (one per line) and returns its
 * answers, one per command; empty (with a test failure) when it failed. */
inline std::vector<std::string> RunMsgpackPeer(const std::vector<std::string>& commands)
{
    TempFolder folder;
    EXPECT_TRUE(folder.Ok());
    std::string input;
    for (const std::string& command : commands)
        input += command + "\n";
    WriteText(folder.Path("commands"), input);

    const std::string line = std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/msgpack_peer.py < " +
                             folder.Path("commands");
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
    {
        ADD_FAILURE() << "cannot run " << line;
        return {};
    }
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
    const int status = pclose(pipe);
    EXPECT_EQ(0, status) << output;

    std::vector<std::string> answers;
    std::istringstream lines(output);
    std::string answer;
    while (std::getline(lines, answer))
        answers.push_back(answer);
    EXPECT_EQ(commands.size(), answers.size()) << output;
    if (status != 0 || answers.size() != commands.size())
        return {};
    return answers;
}

} // namespace quor::test
