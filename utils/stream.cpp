/*
 * Byte stream allocation, growth, bounds checks, formatted writes and search.
 * Called by every wire codec on whichever thread owns the stream.
 */
#include "utils/stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

OruStream* OruStream_Init(OruStream* stream, uint8_t* buffer, size_t size, BOOL owner)
{
    if (!stream)
        return nullptr;

    uint8_t* memory = buffer;
    if (!memory)
    {
        /* malloc(0) may return NULL; a zero-size stream still needs a valid record. */
        memory = static_cast<uint8_t*>(malloc(size ? size : 1));
        if (!memory)
            return nullptr;
        owner = TRUE;
    }

    stream->buffer = memory;
    stream->pointer = memory;
    stream->length = size;
    stream->capacity = size;
    stream->owner = owner ? true : false;
    return stream;
}

OruStream* OruStream_New(uint8_t* buffer, size_t size, BOOL owner)
{
    auto* stream = static_cast<OruStream*>(calloc(1, sizeof(OruStream)));
    if (!stream)
        return nullptr;
    if (!OruStream_Init(stream, buffer, size, owner))
    {
        free(stream);
        return nullptr;
    }
    return stream;
}

void OruStream_Uninit(OruStream* stream)
{
    if (!stream)
        return;
    if (stream->owner)
        free(stream->buffer);
    stream->buffer = nullptr;
    stream->pointer = nullptr;
    stream->length = 0;
    stream->capacity = 0;
    stream->owner = false;
}

void OruStream_Free(OruStream* stream)
{
    if (!stream)
        return;
    OruStream_Uninit(stream);
    free(stream);
}

BOOL OruStream_CheckSafeRead(const OruStream* stream, size_t n)
{
    if (stream->pointer < stream->buffer)
        return FALSE;
    const uint64_t position = OruStream_GetPosition(stream);
    if (position > stream->length)
        return FALSE;
    return (stream->length - position) >= n ? TRUE : FALSE;
}

BOOL OruStream_EnsureCapacity(OruStream* stream, size_t n)
{
    const uint64_t oldCapacity = stream->capacity;
    if (oldCapacity == 0)
        return FALSE;
    if (oldCapacity >= n)
        return TRUE;

    uint64_t newCapacity = oldCapacity;
    while (newCapacity < n)
    {
        /* A doubling past the largest allocatable size fails rather than wraps. */
        if (newCapacity > std::numeric_limits<size_t>::max() / 2)
            return FALSE;
        newCapacity *= 2;
    }

    const size_t position = OruStream_GetPosition(stream);
    uint8_t* memory = nullptr;
    if (stream->owner)
    {
        memory = static_cast<uint8_t*>(realloc(stream->buffer, newCapacity));
        if (!memory)
            return FALSE;
    }
    else
    {
        memory = static_cast<uint8_t*>(malloc(newCapacity));
        if (!memory)
            return FALSE;
        memcpy(memory, stream->buffer, oldCapacity);
    }

    memset(memory + oldCapacity, 0, newCapacity - oldCapacity);
    stream->buffer = memory;
    stream->pointer = memory + position;
    stream->capacity = newCapacity;
    stream->length = newCapacity;
    stream->owner = true;
    return TRUE;
}

BOOL OruStream_CheckSafeWrite(OruStream* stream, size_t n)
{
    const uint64_t position = OruStream_GetPosition(stream);
    if (position <= stream->capacity && n <= stream->capacity - position)
        return TRUE;
    if (n > std::numeric_limits<size_t>::max() - stream->capacity)
        return FALSE;
    return OruStream_EnsureCapacity(stream, static_cast<size_t>(stream->capacity + n));
}

BOOL OruStream_EnsureRemainingCapacity(OruStream* stream, size_t n)
{
    return OruStream_CheckSafeWrite(stream, n);
}

int OruStream_Format(OruStream* stream, const char* format, ...)
{
    const size_t position = OruStream_GetPosition(stream);
    size_t space = position <= stream->capacity ? stream->capacity - position : 0;

    va_list args;
    va_start(args, format);
    int count = vsnprintf(reinterpret_cast<char*>(stream->pointer), space, format, args);
    va_end(args);
    if (count < 0)
        return -1;

    if (static_cast<size_t>(count) >= space)
    {
        /* The text and its NUL did not fit: grow once to hold both, then format again. */
        const size_t needed = static_cast<size_t>(count) + 1;
        if (position + needed > stream->capacity)
        {
            if (needed > std::numeric_limits<size_t>::max() - stream->capacity)
                return -1;
            if (!OruStream_EnsureCapacity(stream, static_cast<size_t>(stream->capacity) + needed))
                return -1;
        }
        space = position <= stream->capacity ? stream->capacity - position : 0;
        va_start(args, format);
        count = vsnprintf(reinterpret_cast<char*>(stream->pointer), space, format, args);
        va_end(args);
        if (count < 0 || static_cast<size_t>(count) >= space)
            return -1;
    }

    stream->pointer += count;
    return count;
}

BOOL OruStream_Find(const OruStream* stream, const uint8_t* pattern, size_t n, size_t* offset)
{
    if (!pattern || n == 0 || !OruStream_CheckSafeRead(stream, n))
        return FALSE;

    const size_t remaining = OruStream_GetRemainingLength(stream);
    const uint8_t* start = stream->pointer;
    for (size_t i = 0; i + n <= remaining; i++)
    {
        if (start[i] == pattern[0] && memcmp(start + i, pattern, n) == 0)
        {
            if (offset)
                *offset = i;
            return TRUE;
        }
    }
    return FALSE;
}
