/*
 * Internal helper of the session protocol codecs: puts a stream's read
 * position back where an item started unless the reader commits, so that a
 * reader that fails part-way leaves the stream as it found it. Used on the
 * thread that owns the stream.
 */
#pragma once

#include <cstddef>

#include "utils/stream.h"

class OruProtoStreamGuard
{
public:
    explicit OruProtoStreamGuard(OruStream* stream)
        : stream_(stream), position_(OruStream_GetPosition(stream))
    {
    }
    ~OruProtoStreamGuard()
    {
        if (!committed_)
            OruStream_SetPosition(stream_, position_);
    }
    OruProtoStreamGuard(const OruProtoStreamGuard&) = delete;
    OruProtoStreamGuard& operator=(const OruProtoStreamGuard&) = delete;

    /* The item was read whole: keep the new position. */
    void Commit() { committed_ = true; }

private:
    OruStream* stream_;
    size_t position_;
    bool committed_ = false;
};
