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
 * its word range; a read past it shows in its error check and yields zero bits.
 * Values of the decoder are 32-bit with wrap-around, so hostile codes
 * cannot overflow anything. Plain objects on the caller's stack; one thread
 * each.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* The block loops keep a writer or reader in registers only when every
 * call on it is inlined. */
#define ORU_GFWX_INLINE [[gnu::always_inline]] inline
/* The same for a lambda, after its parameter list: a block loop's row
 * lambda left out of line would keep the coder's state in memory. */
#define ORU_GFWX_LAMBDA_INLINE __attribute__((always_inline))

namespace quor::gfwx
{

/* The unary prefix of U(x, k) stops after this many zero bits. */
constexpr int kEscapeZeros = 12;
/* An escape raises k by 4 up to this value. */
constexpr uint32_t kMaxPot = 24;
/* The decoder stops following escapes once k reaches this (hostile input). */
constexpr uint32_t kEscapeLimit = 108;

/* A 32-bit word, aligned or not; its type keeps the compiler from
 * assuming that a store of one changes the coder's own state. */
typedef uint32_t UnalignedWord __attribute__((aligned(1)));

/* Stores word at p, little-endian. */
ORU_GFWX_INLINE void StoreWord(uint8_t* p, uint32_t word)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    *reinterpret_cast<UnalignedWord*>(p) = word;
#else
    p[0] = static_cast<uint8_t>(word);
    p[1] = static_cast<uint8_t>(word >> 8);
    p[2] = static_cast<uint8_t>(word >> 16);
    p[3] = static_cast<uint8_t>(word >> 24);
#endif
}

class BitWriter
{
public:
    /* Writes words to out, little-endian, at most capacityWords of them. */
    BitWriter(uint8_t* out, size_t capacityWords) : out_(out), capacity_(capacityWords) {}

    /* Appends the low n bits of value (n at most 32), most significant
     * first. */
    ORU_GFWX_INLINE void Put(uint32_t value, int n) { PutExact(value & LowBits(n), n); }

    /* Appends value, which has no bits set at or above bit n (n at most
     * 32). Fewer than 32 bits are held between calls, so the 64-bit
     * accumulator never loses one. */
    ORU_GFWX_INLINE void PutExact(uint32_t value, int n)
    {
        acc_ = (acc_ << n) | value;
        bits_ += n;
        /* Whether a word is complete varies from code to code, so the
         * candidate word is stored either way, in the next free place
         * (which a later word or the flush then overwrites) and counted only
         * when complete. */
        const int full = bits_ >= 32 ? 1 : 0;
        const int shift = bits_ - 32 * full;
        if (words_ < capacity_) [[likely]]
        {
            StoreWord(out_ + 4 * words_, static_cast<uint32_t>(acc_ >> shift));
            words_ += static_cast<size_t>(full);
        }
        else
            overflow_ = overflow_ || full;
        bits_ = shift;
    }

    /* Appends n zero bits (n at most 32). */
    ORU_GFWX_INLINE void Zeros(int n) { Put(0, n); }

    /* Pads with zero bits to the next word boundary. */
    void Flush()
    {
        if (bits_ > 0)
            Emit(static_cast<uint32_t>(acc_ << (32 - bits_)));
        bits_ = 0;
    }

    /* U(x, k): the limited-length Golomb-Rice code. */
    ORU_GFWX_INLINE void Golomb(uint32_t x, uint32_t k)
    {
        for (;;)
        {
            const uint32_t y = x >> k;
            if (y < kEscapeZeros)
            {
                Zeros(static_cast<int>(y));
                Put((1u << k) | (x & LowBits(static_cast<int>(k))), static_cast<int>(k) + 1);
                return;
            }
            Zeros(kEscapeZeros);
            x -= static_cast<uint32_t>(kEscapeZeros) << k;
            k = k < 20 ? k + 4 : kMaxPot;
        }
    }

    /* U(x, k), then tail (extra bits, 0 or 1) for k at most 4: one write
     * when no escape is needed (at most 11 + 1 + 4 + 1 bits). */
    ORU_GFWX_INLINE void GolombThen(uint32_t x, uint32_t k, uint32_t tail, int extra)
    {
        const uint32_t y = x >> k;
        if (y < kEscapeZeros) [[likely]]
        {
            const uint32_t code = (((1u << k) | (x & ((1u << k) - 1))) << extra) | (tail & extra);
            PutExact(code, static_cast<int>(y + 1 + k) + extra);
            return;
        }
        Golomb(x, k);
        PutExact(tail & extra, extra);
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

    /* The n low bits set (n at most 32). */
    static uint32_t LowBits(int n) { return static_cast<uint32_t>((uint64_t{1} << n) - 1); }

private:
    ORU_GFWX_INLINE void Emit(uint32_t word)
    {
        if (words_ >= capacity_)
        {
            overflow_ = true;
            return;
        }
        StoreWord(out_ + 4 * words_++, word);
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
    ORU_GFWX_INLINE uint32_t Get(int n)
    {
        if (held_ < n)
            Fill();
        const uint32_t value = n > 0 ? static_cast<uint32_t>(acc_ >> (64 - n)) : 0u;
        Consume(n);
        return value;
    }

    /* Inverse of U(x, k), with 32-bit wrap-around for hostile lengths. */
    ORU_GFWX_INLINE uint32_t Golomb(uint32_t k)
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

    /* Golomb(k) for k at most 4: the common code (no escape) is read
     * from the held bits at once. */
    ORU_GFWX_INLINE uint32_t GolombShort(uint32_t k)
    {
        /* One word tops the held bits up to at least 32 while words remain:
         * room for a short code (at most 11 + 1 + 4 bits and a sign). */
        FillOnce();
        const int zeros = acc_ ? __builtin_clzll(acc_) : 64;
        if (zeros < kEscapeZeros) [[likely]]
        {
            const uint32_t low = static_cast<uint32_t>(((acc_ << (zeros + 1)) >> 1) >> (63 - k));
            Consume(zeros + 1 + static_cast<int>(k));
            return (static_cast<uint32_t>(zeros) << k) + low;
        }
        return Golomb(k);
    }

    /* S(k) when isSigned is 1, else I(k), for k at most 4; *magnitude
     * gets the value's magnitude, worked out from the code without waiting
     * for the value. */
    ORU_GFWX_INLINE int32_t Coded(uint32_t k, uint32_t isSigned, uint32_t* magnitude)
    {
        FillOnce();
        const int zeros = acc_ ? __builtin_clzll(acc_) : 64;
        uint32_t m;
        uint32_t positive;
        if (zeros < kEscapeZeros) [[likely]]
        {
            /* The magnitude and the sign bit after it, consumed at once. */
            const int n = zeros + 1 + static_cast<int>(k);
            m = (static_cast<uint32_t>(zeros) << k) +
                static_cast<uint32_t>(((acc_ << (zeros + 1)) >> 1) >> (63 - k));
            positive = static_cast<uint32_t>((acc_ << n) >> 63);
            Consume(n + static_cast<int>(isSigned & (m != 0)));
        }
        else
        {
            m = Golomb(k);
            positive = isSigned && m != 0 ? Get(1) : 0;
        }
        /* |S| is m (in 32 bits, where m above 2^31 wraps round); |I| is
         * half of m, rounded up. */
        *magnitude = isSigned ? (m <= 0x80000000u ? m : 0u - m) : (m >> 1) + (m & 1);
        const uint32_t signedValue = positive ? m : 0u - m;
        const uint32_t interleaved = (m & 1) ? (m >> 1) + 1 : 0u - (m >> 1);
        return static_cast<int32_t>(isSigned ? signedValue : interleaved);
    }

    int32_t Signed(uint32_t k) { return WithSign(Golomb(k)); }

    int32_t Interleaved(uint32_t k) { return Uninterleave(Golomb(k)); }

    /* A read went past the last word. */
    bool Error() const { return held_ < 0; }

private:
    static int32_t Uninterleave(uint32_t m)
    {
        return static_cast<int32_t>((m & 1) ? (m >> 1) + 1 : 0u - (m >> 1));
    }

    int32_t WithSign(uint32_t magnitude)
    {
        if (magnitude == 0)
            return 0;
        return static_cast<int32_t>(Get(1) ? magnitude : 0u - magnitude);
    }

    /* Tops the held bits up to more than 32 while words remain. The held
     * bits sit at the top of acc_, and every bit below them is 0. */
    ORU_GFWX_INLINE void Fill()
    {
        FillOnce();
        if (held_ <= 32 && pos_ < end_)
            FillOnce();
    }

    /* Adds the next word below the held bits when at most 32 are held and
     * a word remains, without a branch on the number held (it varies from
     * code to code). */
    ORU_GFWX_INLINE void FillOnce()
    {
        if (pos_ >= end_)
            return;
        const uint64_t take = held_ <= 32 ? 1 : 0;
        const uint64_t word = LoadWord(data_ + 4 * pos_);
        acc_ |= (word << ((32 - held_) & 63)) & (0 - take);
        held_ += static_cast<int64_t>(32 * take);
        pos_ += take;
    }

    /* Drops n bits (n at most 63); taking more than are held is a read
     * past the last word, and the bits read there are zeros. Every read
     * tops the held bits up first while words remain, so the count goes
     * below zero only once they are all taken; from then on it only falls
     * (nothing is added), and Error() sees it at the end. 64 bits: a
     * hostile block can read far past its end. */
    ORU_GFWX_INLINE void Consume(int n)
    {
        acc_ <<= n;
        held_ -= n;
    }

    /* Consumes zero bits up to kEscapeZeros and the one that ends them, if
     * it comes first; returns the number of zeros. */
    ORU_GFWX_INLINE int CountZeros()
    {
        Fill();
        const int zeros = acc_ ? __builtin_clzll(acc_) : 64;
        if (zeros >= kEscapeZeros)
        {
            Consume(kEscapeZeros);
            return kEscapeZeros;
        }
        Consume(zeros + 1);
        return zeros;
    }

    const uint8_t* data_;
    size_t end_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    int64_t held_ = 0;
};

} // namespace quor::gfwx
