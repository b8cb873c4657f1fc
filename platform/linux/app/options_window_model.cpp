#include "platform/linux/app/options_window_model.h"

#include <cstdlib>

#include "codec/recorder.h"
#include "utils/string.h"

namespace quor::app
{

int OruOptions_AccessItemForValue(int32_t value)
{
    switch (value)
    {
    case 2:
        return 1;
    case 4:
        return 2;
    default:
        return 0;
    }
}

int32_t OruOptions_AccessValueForItem(int item)
{
    switch (item)
    {
    case 1:
        return 2;
    case 2:
        return 4;
    default:
        return 1;
    }
}

int OruOptions_CodecItemForValue(int32_t value)
{
    switch (value)
    {
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

int32_t OruOptions_CodecValueForItem(int item)
{
    switch (item)
    {
    case 1:
        return 2;
    case 2:
        return 3;
    default:
        return 0;
    }
}

std::array<int32_t, 3> OruOptions_FpsLabelValues(int32_t minimum, int32_t maximum)
{
    return {minimum, (minimum + maximum) / 2, maximum};
}

uint64_t OruOptions_BytesPerMinute(uint32_t kbitPerSecond)
{
    return uint64_t{kbitPerSecond} * 1000u / 8u * 60u;
}

uint64_t OruOptions_RecordingBytesPerMinute(uint32_t frameRate, uint32_t quality)
{
    return OruOptions_BytesPerMinute(OruRecorder_CalculateBitRate(
        kOruRecordingHintWidth, kOruRecordingHintHeight, frameRate, quality));
}

namespace
{

std::string WithoutTrailingSlash(const std::string& path)
{
    if (path.size() > 1 && path.back() == '/')
        return path.substr(0, path.size() - 1);
    return path;
}

} // namespace

bool OruOptions_IsDefaultRecordingPath(const std::string& path, const std::string& temp)
{
    return WithoutTrailingSlash(path) == WithoutTrailingSlash(temp);
}

bool OruOptions_ShouldStoreFolder(const std::string& path, const std::string& defaultFolder,
                                  bool settingPresent)
{
    return settingPresent || !OruOptions_IsDefaultRecordingPath(path, defaultFolder);
}

std::string OruOptions_CleanUrl(const std::string& text)
{
    char* cleaned = OruString_RemoveWhitespace(text.c_str());
    if (!cleaned)
        return std::string();
    std::string result(cleaned);
    free(cleaned);
    return result;
}

} // namespace quor::app
