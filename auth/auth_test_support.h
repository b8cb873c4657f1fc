/*
 * Test helpers of auth/: a recording "Write" callback, frame and
 * AUTHENTICATE decoding, hex conversion, and a scripted random source for
 * the SRP mechanism. Tests run on one thread.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth.h"
#include "auth/srp_math.h"
#include "core/proto.h"
#include "core/proto_connection.h"

using Bytes = std::vector<uint8_t>;

inline std::string ToHex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes)
    {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

inline Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

/* Frames written through "Write"; result is what the callback returns. */
struct FrameRecorder
{
    std::deque<Bytes> frames;
    int result = 1;

    static int Write(void* context, const uint8_t* data, size_t length)
    {
        auto* self = static_cast<FrameRecorder*>(context);
        self->frames.emplace_back(data, data + length);
        return self->result;
    }

    void Attach(OruAuth* auth)
    {
        ASSERT_TRUE(OruAuth_RegisterCallback(auth, "Write", OruCallback_Proc(&Write), this));
    }
};

/* The body of one whole frame of message type 3; empty on any mismatch. */
inline Bytes AuthenticateBody(const Bytes& frame)
{
    Bytes copy = frame;
    ORU_MSG_FRAME parsed = {};
    if (OruProto_ReadFrame(copy.data(), copy.size(), &parsed) != 1 ||
        parsed.frame_length != copy.size() || parsed.msg_type != ORU_AUTHENTICATE_MSG ||
        OruProto_GetFrameKind(&parsed) != ORU_FRAME_KIND_MESSAGE)
        return {};
    return Bytes(parsed.body, parsed.body + parsed.body_length);
}

/* A decoded AUTHENTICATE body; token copied out. */
struct AuthMsg
{
    bool ok = false;
    uint8_t subtype = 0;
    uint8_t flags = 0;
    uint8_t authType = 0;
    uint32_t status = 0;
    Bytes token;
};

inline AuthMsg DecodeFrame(const Bytes& frame)
{
    AuthMsg out;
    Bytes body = AuthenticateBody(frame);
    if (body.empty())
        return out;
    OruStream* stream = OruStream_New(body.data(), body.size(), FALSE);
    _ORU_AUTHENTICATE_MSG msg = {};
    out.ok = OruProto_ReadAuthenticateMsg(stream, &msg) == 1;
    OruStream_Free(stream);
    out.subtype = msg.subtype;
    out.flags = msg.flags;
    out.authType = msg.authType;
    out.status = msg.status;
    if (msg.token)
        out.token.assign(msg.token, msg.token + msg.length);
    free(msg.token);
    return out;
}

/* Hands one whole frame's body to OruAuth_RecvMsg. */
inline int Deliver(OruAuth* auth, const Bytes& frame)
{
    Bytes body = AuthenticateBody(frame);
    EXPECT_FALSE(body.empty());
    OruStream* stream = OruStream_New(body.data(), body.size(), FALSE);
    const int result = OruAuth_RecvMsg(auth, stream);
    OruStream_Free(stream);
    return result;
}

/* Delivers a raw body (for malformed and hand-made messages). */
inline int DeliverBody(OruAuth* auth, Bytes body)
{
    OruStream* stream = OruStream_New(body.empty() ? nullptr : body.data(), body.size(), FALSE);
    const int result = OruAuth_RecvMsg(auth, stream);
    OruStream_Free(stream);
    return result;
}

/* The SRP random source scripted by a test: each request takes the next
 * queued value when its length matches, else a fixed pattern. Installed
 * for the life of the object. */
class ScriptedRandom
{
public:
    ScriptedRandom() { OruSrp_SetRandomSourceForTests(&Fill); }
    ~ScriptedRandom()
    {
        OruSrp_SetRandomSourceForTests(nullptr);
        Queue().clear();
    }
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;

    void Push(const Bytes& value) { Queue().push_back(value); }

private:
    static std::deque<Bytes>& Queue()
    {
        static std::deque<Bytes> queue;
        return queue;
    }
    static BOOL Fill(void* buffer, size_t length)
    {
        auto* out = static_cast<uint8_t*>(buffer);
        if (!Queue().empty() && Queue().front().size() == length)
        {
            memcpy(out, Queue().front().data(), length);
            Queue().pop_front();
            return TRUE;
        }
        for (size_t i = 0; i < length; i++)
            out[i] = static_cast<uint8_t>(0x5A ^ (i * 7));
        return TRUE;
    }
};
