/*
 * Little-endian cursor helpers for the delegation package's formats.
 * Internal to srd/. A reader never reads past its length and never sizes a
 * vector beyond the bytes that remain; a writer appends to a vector.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "utils/attributes.h"

namespace quor::srd
{

class SrdReader
{
public:
    SrdReader(const uint8_t* data, size_t length) : data_(data), length_(data ? length : 0) {}

    size_t remaining() const { return length_ - pos_; }

    ORU_MUST_CHECK bool bytes(uint8_t* out, size_t n)
    {
        if (remaining() < n)
            return false;
        if (n)
            memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }

    /* Resizes out to n only once n bytes are known to be present. */
    template <typename Vector> ORU_MUST_CHECK bool vector(size_t n, Vector* out)
    {
        if (remaining() < n)
            return false;
        out->assign(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return true;
    }

    ORU_MUST_CHECK bool skip(size_t n)
    {
        if (remaining() < n)
            return false;
        pos_ += n;
        return true;
    }

    ORU_MUST_CHECK bool u8(uint8_t* v) { return bytes(v, 1); }

    ORU_MUST_CHECK bool u16(uint16_t* v)
    {
        uint8_t b[2];
        if (!bytes(b, 2))
            return false;
        *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }

    ORU_MUST_CHECK bool u32(uint32_t* v)
    {
        uint8_t b[4];
        if (!bytes(b, 4))
            return false;
        *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
             (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

template <typename Vector> class SrdVectorWriter
{
public:
    explicit SrdVectorWriter(Vector* out) : out_(out) {}

    void bytes(const uint8_t* data, size_t n)
    {
        if (n)
            out_->insert(out_->end(), data, data + n);
    }
    void u8(uint8_t v) { out_->push_back(v); }
    void u16(uint16_t v)
    {
        out_->push_back(static_cast<uint8_t>(v));
        out_->push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

private:
    Vector* out_;
};

using SrdWriter = SrdVectorWriter<std::vector<uint8_t>>;

} // namespace quor::srd
