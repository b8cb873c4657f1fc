/*
 * Session recorder: file opening and closing, file names, frame-rate and
 * quality options, bit rate, and the minimum-frame-rate time-out. Runs on
 * the viewer session's receiving thread (decode, time-out, enabling).
 */
#include "codec/recorder.h"
#include "codec/recorder_private.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <winpr/path.h>

#include "codec/codec_clock.h"
#include "codec/webm.h"
#include "utils/file.h"
#include "utils/path.h"
#include "utils/timer.h"

namespace
{

/* Longest file-name component the file systems take. */
constexpr size_t kNameMax = 255;

uint32_t Clamp(int32_t value, uint32_t high)
{
    if (value < 1)
        return 1;
    return std::min(static_cast<uint32_t>(value), high);
}

/* Length of text cut to at most limit bytes, not inside a UTF-8 sequence. */
size_t CutLength(const char* text, size_t limit)
{
    size_t length = strnlen(text, limit + 1);
    if (length <= limit)
        return length;
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        length--;
    return length;
}

} // namespace

BOOL OruRecorder_BuildPath(const char* folder, const char* prefix, int64_t unixTime,
                           uint32_t number, char* path, size_t size)
{
    if (!folder || !*folder || !path || size == 0)
        return FALSE;
    const time_t when = static_cast<time_t>(unixTime);
    struct tm local = {};
    char stamp[64] = "";
    if (!localtime_r(&when, &local) || strftime(stamp, sizeof(stamp), "%FT%T", &local) == 0)
        return FALSE;

    char tail[128];
    const int tailLength = snprintf(tail, sizeof(tail), "%s-%" PRIu32 ".webm", stamp, number);
    if (tailLength <= 0 || static_cast<size_t>(tailLength) >= sizeof(tail))
        return FALSE;

    /* The prefix is the peer's or user's id: its control characters go, and
     * it is shortened so that the whole name stays one component. */
    std::string name;
    if (prefix && *prefix)
    {
        const size_t room = kNameMax - static_cast<size_t>(tailLength) - 1;
        name.assign(prefix, CutLength(prefix, room));
        for (char& c : name)
        {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '_';
        }
        name += "-";
    }
    name += tail;

    /* Separators become "_", so the name cannot leave the folder. */
    char* safe = OruFile_SanitizeName(name.c_str(), '_');
    if (!safe)
        return FALSE;
    const bool usable = *safe && strcmp(safe, ".") != 0 && strcmp(safe, "..") != 0;
    const BOOL ok =
        usable && OruPath_Combine(path, std::min<size_t>(size, ORU_PATH_MAX), folder, safe);
    free(safe);
    return ok;
}

namespace
{

bool OpenFile(OruRecorder* recorder)
{
    char path[ORU_PATH_MAX];
    if (!OruRecorder_BuildPath(recorder->folder, recorder->prefix, OruUnixTime_Get(),
                               recorder->fileNumber, path, sizeof(path)))
        return false;
    recorder->writer = OruWebM_New();
    if (!recorder->writer)
        return false;
    const uint32_t bitRate = OruRecorder_CalculateBitRate(
        recorder->width, recorder->height, recorder->frameRate, recorder->videoQuality);
    if (!OruWebM_Init(recorder->writer, recorder->width, recorder->height, recorder->frameRate,
                      bitRate, path))
    {
        OruWebM_Free(recorder->writer);
        recorder->writer = nullptr;
        return false;
    }
    recorder->open = 1;
    return true;
}

void CloseFile(OruRecorder* recorder)
{
    OruWebM_Finalize(recorder->writer);
    OruWebM_Free(recorder->writer);
    recorder->writer = nullptr;
    recorder->open = 0;
    recorder->lastWrite = 0;
    recorder->fileNumber++;
}

} // namespace

OruRecorder* OruRecorder_New(void)
{
    OruRecorder* recorder = static_cast<OruRecorder*>(calloc(1, sizeof(OruRecorder)));
    if (!recorder)
        return nullptr;
    if (!OruPath_CombineKnown(recorder->folder, sizeof(recorder->folder), KNOWN_PATH_TEMP, nullptr))
    {
        free(recorder);
        return nullptr;
    }
    recorder->frameRate = 24;
    recorder->minFrameRate = 5;
    recorder->fileNumber = 1;
    return recorder;
}

void OruRecorder_Free(OruRecorder* recorder)
{
    if (!recorder)
        return;
    if (recorder->open)
        CloseFile(recorder);
    free(recorder);
}

void OruRecorder_SetMinimumFrameRate(OruRecorder* recorder, int32_t rate)
{
    if (recorder)
        recorder->minFrameRate = Clamp(rate, 30);
}

void OruRecorder_SetFrameRate(OruRecorder* recorder, int32_t rate)
{
    if (recorder)
        recorder->frameRate = Clamp(rate, 30);
}

void OruRecorder_SetVideoQuality(OruRecorder* recorder, int32_t quality)
{
    if (recorder)
        recorder->videoQuality = Clamp(quality, 10);
}

void OruRecorder_SetFilename(OruRecorder* recorder, const char* prefix)
{
    if (!recorder)
        return;
    const size_t length = prefix ? CutLength(prefix, sizeof(recorder->prefix) - 1) : 0;
    if (length)
        memcpy(recorder->prefix, prefix, length);
    recorder->prefix[length] = '\0';
}

void OruRecorder_SetDirectory(OruRecorder* recorder, const char* folder)
{
    if (!recorder || !folder)
        return;
    const size_t length = strnlen(folder, sizeof(recorder->folder));
    if (length >= sizeof(recorder->folder))
        return;
    memcpy(recorder->folder, folder, length + 1);
}

void OruRecorder_SetEnabled(OruRecorder* recorder, BOOL enabled)
{
    if (recorder)
        recorder->enabled = enabled ? 1 : 0;
}

BOOL OruRecorder_IsEnabled(const OruRecorder* recorder)
{
    return recorder && recorder->enabled ? TRUE : FALSE;
}

void OruRecorder_SetFrameSize(OruRecorder* recorder, uint32_t width, uint32_t height)
{
    if (!recorder)
        return;
    recorder->width = width;
    recorder->height = height;
}

uint32_t OruRecorder_CalculateBitRate(uint32_t width, uint32_t height, uint32_t frameRate,
                                      uint32_t quality)
{
    const double q = std::clamp<uint32_t>(quality, 1, 10);
    const double f = std::clamp<uint32_t>(frameRate, 1, 30);
    const double rate = ((static_cast<double>(width) * q) * height * f / 10) / 1024 / 18.75;
    if (rate > 2048)
        return 2048;
    return static_cast<uint32_t>(std::max(rate, 32.0));
}

int OruRecorder_Update(OruRecorder* recorder, const BYTE* frame, uint32_t width, uint32_t height)
{
    if (!recorder || !frame)
        return -1;
    if (recorder->enabled)
    {
        if (recorder->open && (width != recorder->width || height != recorder->height))
            CloseFile(recorder);
        if (!recorder->open)
        {
            recorder->width = width;
            recorder->height = height;
            if (!OpenFile(recorder))
                return -1;
        }
        /* The writer was opened at this size just above. */
        (void)OruWebM_Encode(recorder->writer, frame, width, height);
        recorder->lastWrite = OruCodecClock_Now();
    }
    else if (recorder->open)
        CloseFile(recorder);
    return 1;
}

int32_t OruRecorder_GetTimeout(const OruRecorder* recorder)
{
    if (!recorder || !recorder->enabled || recorder->lastWrite == 0)
        return -1;
    const uint64_t due = recorder->lastWrite + 1000 / std::max<uint32_t>(recorder->minFrameRate, 1);
    const uint64_t now = OruCodecClock_Now();
    return now >= due ? 0 : static_cast<int32_t>(due - now);
}

void OruRecorder_Timeout(OruRecorder* recorder)
{
    if (!recorder || !recorder->enabled || !recorder->writer)
        return;
    /* Without a frame it only writes the pending image. */
    (void)OruWebM_Encode(recorder->writer, nullptr, recorder->width, recorder->height);
    recorder->lastWrite = OruCodecClock_Now();
}
