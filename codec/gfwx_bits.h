/*
 * Bit packing and the entropy codes of the GFWX coefficient stream, for the
 * block coder (codec/gfwx_coder.cpp) and its tests. A stream is a sequence
 * of 32-bit words stored little-endian, filled most significant bit first;
 * each block ends on a word boundary. Codes: the limited-length
 * Golomb-Rice code U(x, k) (at most 12 zero bits of unary prefix; an escape
 * goes on with k raised by 4, capped at 24), the signed code S (magnitude,
 * then a sign bit, 1 positive, only for non-zero values) and the
 * interleaved code I (0, 1, -1, 2, -2 ... as 0, 1, 2, 3, 4 ...).
 *
 * The writer fills a caller's buffer and never writes past its capacity; a
 * word that does not fit sets its overflow flag. The reader stays inside
 * its word range; a read past it sets its error flag and yields zero bits.
 * Values of the decoder are 32-bit with wrap-around, so hostile codes
 * cannot overflow anything. Plain objects on the caller's stack; one thread
 * each.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace quor::gfwx
{

/* The unary prefix of U(x, k) stops after this many zero bits. */
constexpr int kEscapeZeros = 12;
/* An escape raises k by 4 up to this value. */
constexpr uint32_t kMaxPot = 24;
/* The decoder stops following escapes once k reaches this (hostile input). */
constexpr uint32_t kEscapeLimit = 108;

class BitWriter
{
public:
    /* Writes words to out, little-endian, at most capacityWords of them. */
    BitWriter(uint8_t* out, size_t capacityWords) : out_(out), capacity_(capacityWords) {}

    /* Appends the low n bits of value (n at most 32), most significant
     * first. */
    void Put(uint32_t value, int n)
    {
        acc_ = (acc_ << n) | (value & Mask(n));
        bits_ += n;
        if (bits_ >= 32)
        {
            bits_ -= 32;
            Emit(static_cast<uint32_t>(acc_ >> bits_));
        }
    }

    /* Appends n zero bits (n at most 32). */
    void Zeros(int n) { Put(0, n); }

    /* Pads with zero bits to the next word boundary. */
    void Flush()
    {
        if (bits_ > 0)
            Emit(static_cast<uint32_t>(acc_ << (32 - bits_)));
        bits_ = 0;
    }

    /* U(x, k): the limited-length Golomb-Rice code. */
    void Golomb(uint32_t x, uint32_t k)
    {
        for (;;)
        {
            const uint32_t y = x >> k;
            if (y < kEscapeZeros)
            {
                Zeros(static_cast<int>(y));
                Put((1u << k) | (x & Mask(static_cast<int>(k))), static_cast<int>(k) + 1);
                return;
            }
            Zeros(kEscapeZeros);
            x -= static_cast<uint32_t>(kEscapeZeros) << k;
            k = k < 20 ? k + 4 : kMaxPot;
        }
    }

    /* S(v, k): magnitude, then 1 for positive or 0 for negative. */
    void Signed(int32_t v, uint32_t k)
    {
        Golomb(Magnitude(v), k);
        if (v != 0)
            Put(v > 0 ? 1u : 0u, 1);
    }

    /* I(v, k): 0, 1, -1, 2, -2 ... coded as 0, 1, 2, 3, 4 ... */
    void Interleaved(int32_t v, uint32_t k)
    {
        const uint32_t m = v > 0 ? 2 * static_cast<uint32_t>(v) - 1 : 2 * Magnitude(v);
        Golomb(m, k);
    }

    /* Words written so far. */
    size_t Words() const { return words_; }

    /* A word did not fit (it and all later ones were dropped). */
    bool Overflow() const { return overflow_; }

    static uint32_t Magnitude(int32_t v)
    {
        return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    }

private:
    static uint32_t Mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

    void Emit(uint32_t word)
    {
        if (words_ >= capacity_)
        {
            overflow_ = true;
            return;
        }
        uint8_t* p = out_ + 4 * words_++;
        p[0] = static_cast<uint8_t>(word);
        p[1] = static_cast<uint8_t>(word >> 8);
        p[2] = static_cast<uint8_t>(word >> 16);
        p[3] = static_cast<uint8_t>(word >> 24);
    }

    uint8_t* out_;
    size_t capacity_;
    size_t words_ = 0;
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool overflow_ = false;
};

/* The little-endian 32-bit word at p. */
inline uint32_t LoadWord(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class BitReader
{
public:
    /* Reads the words [0, countWords) at data. */
    BitReader(const uint8_t* data, size_t countWords) : data_(data), end_(countWords) {}

    /* The next n bits (n at most 32), most significant first. */
    uint32_t Get(int n)
    {
        if (bits_ < n && !Refill())
            return 0;
        bits_ -= n;
        return static_cast<uint32_t>(acc_ >> bits_) & Mask(n);
    }

    /* Inverse of U(x, k), with 32-bit wrap-around for hostile lengths. */
    uint32_t Golomb(uint32_t k)
    {
        uint32_t value = 0;
        for (;;)
        {
            const uint32_t pot = k < kMaxPot ? k : kMaxPot;
            const int zeros = CountZeros();
            if (zeros == kEscapeZeros && k < kEscapeLimit)
            {
                value += static_cast<uint32_t>(kEscapeZeros) << pot;
                k += 4;
                continue;
            }
            return value + (static_cast<uint32_t>(zeros) << pot) + Get(static_cast<int>(pot));
        }
    }

    int32_t Signed(uint32_t k)
    {
        const uint32_t magnitude = Golomb(k);
        if (magnitude == 0)
            return 0;
        return static_cast<int32_t>(Get(1) ? magnitude : 0u - magnitude);
    }

    int32_t Interleaved(uint32_t k)
    {
        const uint32_t m = Golomb(k);
        return static_cast<int32_t>((m & 1) ? (m >> 1) + 1 : 0u - (m >> 1));
    }

    /* A read went past the last word. */
    bool Error() const { return error_; }

private:
    static uint32_t Mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

    /* Adds the next word below the bits held; false (and the error flag)
     * when there is none. At most 32 bits are held before a refill. */
    bool Refill()
    {
        if (pos_ >= end_)
        {
            error_ = true;
            bits_ = 32; /* the following reads yield zero bits */
            acc_ = 0;
            return false;
        }
        acc_ = (acc_ << 32) | LoadWord(data_ + 4 * pos_++);
        bits_ += 32;
        return true;
    }

    /* Consumes zero bits up to kEscapeZeros and the one that ends them, if
     * it comes first; returns the number of zeros. */
    int CountZeros()
    {
        int zeros = 0;
        for (;;)
        {
            if (bits_ == 0 && !Refill())
                return kEscapeZeros;
            const uint64_t held = acc_ & ((uint64_t{1} << bits_) - 1);
            const int lead = held ? bits_ - (64 - __builtin_clzll(held)) : bits_;
            if (zeros + lead >= kEscapeZeros)
            {
                bits_ -= kEscapeZeros - zeros;
                return kEscapeZeros;
            }
            if (held)
            {
                bits_ -= lead + 1;
                return zeros + lead;
            }
            zeros += lead;
            bits_ = 0;
        }
    }

    const uint8_t* data_;
    size_t end_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    int bits_ = 0;
    bool error_ = false;
};

} // namespace quor::gfwx
