/*
 * Growing text buffer. Called on whichever thread owns the builder. Sizes are
 * unsigned 64-bit and every sum or doubling is checked before it is used.
 */
#include "utils/string_builder.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint64_t kInitialCapacity = 32;

/* Makes room for needed bytes (text and NUL). */
bool Reserve(OruStringBuilder* builder, uint64_t needed)
{
    if (needed <= builder->capacity)
        return true;

    uint64_t capacity = builder->capacity ? builder->capacity : kInitialCapacity;
    /* Ends after at most 64 doublings: each one at least doubles, and the
     * overflow case jumps straight to the largest size. */
    while (capacity < needed)
        capacity = capacity > UINT64_MAX / 2 ? UINT64_MAX : capacity * 2;
    if (capacity > SIZE_MAX)
        return false;

    auto* buffer = static_cast<char*>(realloc(builder->buffer, static_cast<size_t>(capacity)));
    if (!buffer)
        return false;
    builder->buffer = buffer;
    builder->capacity = capacity;
    return true;
}

} // namespace

OruStringBuilder* OruStringBuilder_New(void)
{
    auto* builder = static_cast<OruStringBuilder*>(calloc(1, sizeof(OruStringBuilder)));
    if (!builder)
        return nullptr;
    builder->buffer = static_cast<char*>(malloc(kInitialCapacity));
    if (!builder->buffer)
    {
        free(builder);
        return nullptr;
    }
    builder->buffer[0] = '\0';
    builder->capacity = kInitialCapacity;
    builder->length = 0;
    return builder;
}

BOOL OruStringBuilder_AppendString(OruStringBuilder* builder, const char* text, size_t n)
{
    if (!builder || !text)
        return FALSE;
    const size_t count = n ? strnlen(text, n) : strlen(text);
    if (count == 0)
        return FALSE;

    const uint64_t length = builder->length;
    if (length > UINT64_MAX - 1 - count)
        return FALSE;
    if (!Reserve(builder, length + count + 1))
        return FALSE;

    memcpy(builder->buffer + length, text, count);
    builder->buffer[length + count] = '\0';
    builder->length = length + count;
    return TRUE;
}

BOOL OruStringBuilder_AppendStringF(OruStringBuilder* builder, const char* format, ...)
{
    if (!builder || !format)
        return FALSE;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);

    char* text = nullptr;
    if (size > 0)
    {
        text = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
        if (text && vsnprintf(text, static_cast<size_t>(size) + 1, format, again) != size)
        {
            free(text);
            text = nullptr;
        }
    }
    va_end(again);

    if (!text)
        return FALSE;
    /* A NUL produced by %c ends the piece there, as for any other text. */
    const BOOL appended = OruStringBuilder_AppendString(builder, text, static_cast<size_t>(size));
    free(text);
    return appended;
}

const char* OruStringBuilder_Peek(const OruStringBuilder* builder)
{
    return builder ? builder->buffer : nullptr;
}

size_t OruStringBuilder_Length(const OruStringBuilder* builder)
{
    return builder ? static_cast<size_t>(builder->length) : 0;
}

void OruStringBuilder_Free(OruStringBuilder* builder)
{
    if (!builder)
        return;
    free(builder->buffer);
    free(builder);
}
