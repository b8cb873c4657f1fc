/*
 * Secret handling shared by the authentication mechanisms and the SRD
 * engine: texts and byte vectors that hold passwords, exponents, verifiers
 * and session keys are overwritten before their memory goes back to the
 * heap. Header-only; any thread, no state.
 */
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/attributes.h"

/* Overwrites length bytes with zeros in a way the compiler keeps even when
 * the memory is freed right after. NULL or length 0 does nothing. */
inline void OruSecret_Wipe(void* data, size_t length)
{
    if (data && length)
        explicit_bzero(data, length);
}

/* Wipes a NUL-terminated text up to its NUL and frees it (free()). NULL
 * does nothing. */
inline void OruSecret_FreeText(char* text)
{
    if (!text)
        return;
    OruSecret_Wipe(text, strlen(text));
    free(text);
}

/* A malloc'ed copy of text, or NULL for NULL text or when memory is short
 * (*failed is then set when given). */
ORU_MUST_CHECK inline char* OruSecret_CopyText(const char* text, bool* failed = nullptr)
{
    if (failed)
        *failed = false;
    if (!text)
        return nullptr;
    char* copy = strdup(text);
    if (!copy && failed)
        *failed = true;
    return copy;
}

/* An allocator that wipes every block it gives back, so that a vector of
 * secret bytes leaves nothing behind when it grows or dies. */
template <typename T> struct OruWipeAllocator
{
    using value_type = T;
    OruWipeAllocator() = default;
    template <typename U> OruWipeAllocator(const OruWipeAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, size_t n)
    {
        OruSecret_Wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U> bool operator==(const OruWipeAllocator<U>&) const { return true; }
    template <typename U> bool operator!=(const OruWipeAllocator<U>&) const { return false; }
};

/* Bytes that must not outlive their use (secret exponents, S, K, x, v). */
using OruSecretBytes = std::vector<uint8_t, OruWipeAllocator<uint8_t>>;
