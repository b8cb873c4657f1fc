/*
 * Helpers shared by the session protocol codec tests: hex byte vectors,
 * owned streams over given bytes or fresh room, the bytes a writer produced,
 * and a scope that lets "OruProto" debug lines through to a log capture.
 * Tests only. Fields of the packed records are compared as values
 * (EXPECT_EQ(+r.status, ...)): the assertions bind their arguments to
 * references, which a field at an unaligned offset cannot take.
 */
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <winpr/wlog.h>

#include "utils/stream.h"

namespace quor::proto_test
{

using Bytes = std::vector<uint8_t>;

/* "01 0a FF" -> {0x01, 0x0A, 0xFF}; spaces are ignored. */
inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    std::string digits;
    for (char c : text)
    {
        if (!isspace(static_cast<unsigned char>(c)))
            digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

/* Lower-case hex without separators, for readable failures. */
inline std::string ToHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

/* A stream owning a copy of bytes, positioned at 0, length = size. An empty
 * vector still gets one byte of memory, with length 0. */
inline OruStreamPtr ReadStream(const Bytes& bytes)
{
    OruStream* stream = OruStream_New(nullptr, bytes.empty() ? 1 : bytes.size(), TRUE);
    if (stream)
    {
        if (!bytes.empty())
            memcpy(OruStream_Buffer(stream), bytes.data(), bytes.size());
        OruStream_SetLength(stream, bytes.size());
    }
    return OruStreamPtr(stream);
}

/* A fresh growing stream for writers. */
inline OruStreamPtr WriteStream(size_t size = 16)
{
    return OruStreamPtr(OruStream_New(nullptr, size, TRUE));
}

/* The bytes between the start and the position. */
inline Bytes Written(const OruStream* stream)
{
    const uint8_t* start = OruStream_Buffer(stream);
    return Bytes(start, start + OruStream_GetPosition(stream));
}

/* Lets debug records of "OruProto" through while it lives; afterwards the
 * logger follows the root's level again. */
class DebugLogScope
{
public:
    DebugLogScope() : log_(WLog_Get("OruProto")) { WLog_SetLogLevel(log_, WLOG_DEBUG); }
    ~DebugLogScope() { WLog_SetLogLevel(log_, WLOG_LEVEL_INHERIT); }
    DebugLogScope(const DebugLogScope&) = delete;
    DebugLogScope& operator=(const DebugLogScope&) = delete;

private:
    wLog* log_;
};

/* One known message body: a record that fill sets up, its wire bytes, and
 * a check of what the reader stores. write writes the filled record; read
 * reads into a fresh record, runs the check on success when asked, and
 * hands the record to release (for readers that allocate). Records are
 * large (CHANNEL holds 256 entries), so they live on the heap. */
struct Vector
{
    const char* what;
    const char* hex;
    std::function<int(OruStream*)> write;
    std::function<int(OruStream*, bool check)> read;
};

template <typename Record>
Vector Make(const char* what, const char* hex, std::function<void(Record&)> fill,
            int (*writer)(OruStream*, Record*), int (*reader)(OruStream*, Record*),
            std::function<void(const Record&)> check,
            std::function<void(Record&)> release = nullptr)
{
    Vector v{what, hex, nullptr, nullptr};
    v.write = [fill, writer](OruStream* s)
    {
        auto r = std::make_unique<Record>();
        fill(*r);
        return writer(s, r.get());
    };
    v.read = [reader, check, release](OruStream* s, bool checkFields)
    {
        auto r = std::make_unique<Record>();
        const int status = reader(s, r.get());
        if (status == 1 && checkFields)
            check(*r);
        if (release)
            release(*r);
        return status;
    };
    return v;
}

/* Each known body is written exactly, read back field by field and consumed
 * whole. */
inline void ExpectKnownAnswers(const std::vector<Vector>& vectors)
{
    for (const Vector& v : vectors)
    {
        OruStreamPtr out = WriteStream(1);
        ASSERT_EQ(v.write(out.get()), 1) << v.what;
        EXPECT_EQ(ToHex(Written(out.get())), ToHex(Hex(v.hex))) << v.what;
        OruStreamPtr in = ReadStream(Hex(v.hex));
        EXPECT_EQ(v.read(in.get(), true), 1) << v.what;
        EXPECT_EQ(OruStream_GetRemainingLength(in.get()), 0u) << v.what;
    }
}

/* Every truncation of every known body is refused with the position left at
 * the body's start. */
inline void ExpectTruncationsRefused(const std::vector<Vector>& vectors)
{
    for (const Vector& v : vectors)
    {
        const Bytes body = Hex(v.hex);
        for (size_t n = 0; n < body.size(); n++)
        {
            OruStreamPtr in = ReadStream(Bytes(body.begin(), body.begin() + n));
            EXPECT_EQ(v.read(in.get(), false), -1) << v.what << " cut to " << n;
            EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << v.what << " cut to " << n;
        }
    }
}

} // namespace quor::proto_test
