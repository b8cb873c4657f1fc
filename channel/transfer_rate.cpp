/*
 * Rate samples and display texts of transfers (see transfer_rate.h).
 */
#include "channel/transfer_rate.h"

#include <cstdio>
#include <new>

#include "utils/i18n.h"

OruTransferRate* OruTransferRate_New(int32_t capacity)
{
    if (capacity < 1)
        return nullptr;
    auto* rate = new (std::nothrow) OruTransferRate{};
    if (!rate)
        return nullptr;
    rate->samples = new (std::nothrow) int32_t[capacity]();
    if (!rate->samples)
    {
        delete rate;
        return nullptr;
    }
    rate->capacity = capacity;
    return rate;
}

uint64_t OruTransferRate_Add(OruTransferRate* rate, int32_t sample)
{
    if (!rate || !rate->samples)
        return 0;
    rate->samples[rate->position] = sample;
    rate->position = (rate->position + 1) % rate->capacity;
    if (rate->count < rate->capacity)
        rate->count++;
    int64_t sum = 0;
    for (int32_t i = 0; i < rate->count; i++)
        sum += rate->samples[i];
    return static_cast<uint64_t>(sum / rate->count);
}

int OruTransferRate_Reset(OruTransferRate* rate)
{
    if (!rate)
        return 1;
    rate->position = 0;
    rate->count = 0;
    for (int32_t i = 0; i < rate->capacity; i++)
        rate->samples[i] = 0;
    return 1;
}

void OruTransferRate_Free(OruTransferRate* rate)
{
    if (!rate)
        return;
    delete[] rate->samples;
    delete rate;
}

int OruFileTransfer_GetSizeString(uint64_t n, char* buffer)
{
    if (!buffer)
        return -1;
    const size_t size = ORU_TRANSFER_SIZE_STRING_SIZE;
    const double d = static_cast<double>(n);
    if (n <= 1024)
        snprintf(buffer, size, "%d %s", static_cast<int>(n),
                 OruT_P("size.byte", static_cast<int64_t>(n)));
    else if (n <= 1048576ull)
        snprintf(buffer, size, "%.1f %s", d / 1024.0, OruT("size.KB"));
    else if (n <= 1073741824ull)
        snprintf(buffer, size, "%.1f %s", d / 1048576.0, OruT("size.MB"));
    else if (n <= 1099511627776ull)
        snprintf(buffer, size, "%.1f %s", d / 1073741824.0, OruT("size.GB"));
    else
        snprintf(buffer, size, "%.1f %s", d / 1099511627776.0, OruT("size.TB"));
    return 1;
}

int OruFileTransfer_GetTimeString(uint64_t t, char* buffer, int32_t parts)
{
    if (!buffer)
        return -1;
    const size_t size = ORU_TRANSFER_TIME_STRING_SIZE;
    const uint64_t days = t / 86400000ull;
    const uint64_t hours = (t / 3600000ull) % 24;
    const uint64_t minutes = (t / 60000ull) % 60;
    const uint64_t seconds = (t / 1000ull) % 60;
    uint64_t first = seconds, second = 0;
    const char* firstKey = "time.second";
    const char* secondKey = nullptr;
    if (t >= 86400000ull)
    {
        first = days, firstKey = "time.day";
        second = hours, secondKey = "time.hour";
    }
    else if (hours > 0)
    {
        first = hours, firstKey = "time.hour";
        second = minutes, secondKey = "time.minute";
    }
    else if (minutes > 0)
    {
        first = minutes, firstKey = "time.minute";
        second = seconds, secondKey = "time.second";
    }
    const char* firstText = OruT_P(firstKey, static_cast<int64_t>(first));
    if (parts >= 2 && secondKey)
        snprintf(buffer, size, "%d %s, %d %s", static_cast<int>(first), firstText ? firstText : "",
                 static_cast<int>(second), OruT_P(secondKey, static_cast<int64_t>(second)) ?: "");
    else
        snprintf(buffer, size, "%d %s", static_cast<int>(first), firstText ? firstText : "");
    return 1;
}
