/*
 * WebM writer of one recording: pacing of incoming frames, 4:2:0
 * conversion, VP8 encoding with libvpx and the WebM container, which
 * libavformat writes as a plain muxer over a file that this writer opens
 * and closes itself. Called by the recorder on the viewer session's
 * receiving thread.
 */
#include "codec/webm.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vpx/vp8.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
extern "C"
{
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "codec/codec_clock.h"
#include "primitives/primitives.h"
#include "utils/file.h"
#include "utils/log_macros.h"

#define TAG "OruWebm"

namespace
{

constexpr size_t kPathMax = 512;
constexpr int kIoBufferSize = 64 * 1024;
constexpr uint64_t kNsPerMs = 1000000;
/* The encoder holds back at most a few frames; this bounds the flush. */
constexpr int kMaxFlushSteps = 64;

} // namespace

struct OruWebM
{
    char path[kPathMax];       /* the file's path */
    uint32_t frameRate;        /* frames per second of the pacing, 1..30 */
    uint64_t frames;           /* calls of the write step so far */
    uint64_t fillTime;         /* ms when the pending image was last filled */
    uint64_t startTime;        /* ms of the first frame handed over */
    uint64_t lastWrite;        /* ms of the last write step */
    uint64_t presentationTime; /* sum of the written frames' durations, ms */
    vpx_image_t image;         /* I420, width x height */
    bool imageReady;
    vpx_codec_ctx_t encoder;
    bool encoderReady;
    vpx_codec_enc_cfg_t config;
    FILE* file;             /* open for writing while the file is being made */
    uint64_t lastBlockTime; /* ns of the last block added; 0 = no block yet */
    BYTE pending;           /* the image holds a frame not yet written */
    AVFormatContext* muxer; /* the container writer and its one video track */
    AVIOContext* io;        /* the muxer's output, on file */
    AVPacket* packet;
    bool headerWritten;
    bool initialised;
    bool finalized;
    uint32_t width, height;
};

namespace
{

int WriteToFile(void* opaque, uint8_t* data, int size)
{
    FILE* file = static_cast<FILE*>(opaque);
    if (size <= 0)
        return 0;
    return fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)
               ? size
               : AVERROR(EIO);
}

int64_t SeekInFile(void* opaque, int64_t offset, int whence)
{
    FILE* file = static_cast<FILE*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
    {
        const int64_t here = OruFile_Tell(file);
        if (here < 0 || OruFile_Seek(file, 0, SEEK_END) != 0)
            return AVERROR(EIO);
        const int64_t size = OruFile_Tell(file);
        return OruFile_Seek(file, here, SEEK_SET) == 0 ? size : AVERROR(EIO);
    }
    if (OruFile_Seek(file, offset, whence) != 0)
        return AVERROR(EIO);
    return OruFile_Tell(file);
}

/* A new file at path, owner-only; never an existing file or a link someone
 * left there (the default folder is the shared temporary folder). */
FILE* CreateFile(const char* path)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "wb");
    if (!file)
    {
        close(fd);
        unlink(path);
    }
    return file;
}

/* The current UTC time as the muxer's creation-time text. */
void CreationTime(char* text, size_t size)
{
    const auto now = std::chrono::system_clock::now();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(micros / 1000000);
    struct tm utc = {};
    gmtime_r(&seconds, &utc);
    char base[32];
    strftime(base, sizeof(base), "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(text, size, "%s.%06" PRId64 "Z", base, static_cast<int64_t>(micros % 1000000));
}

bool OpenMuxer(OruWebM* writer)
{
    if (avformat_alloc_output_context2(&writer->muxer, nullptr, "webm", nullptr) < 0 ||
        !writer->muxer)
        return false;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer)
        return false;
    writer->io = avio_alloc_context(buffer, kIoBufferSize, 1, writer->file, nullptr, WriteToFile,
                                    SeekInFile);
    if (!writer->io)
    {
        av_free(buffer);
        return false;
    }
    writer->muxer->pb = writer->io;
    writer->muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* track = avformat_new_stream(writer->muxer, nullptr);
    writer->packet = av_packet_alloc();
    return track && writer->packet;
}

/* Segment set-up: a seekable file (cues, duration and seek entries are
 * written at the end), 1 ms time codes, the writing application, the date
 * and one VP8 video track of width x height. */
bool StartSegment(OruWebM* writer)
{
    char application[128];
    snprintf(application, sizeof(application), "%s %s", "vpxenc", vpx_codec_version_str());
    char date[64];
    CreationTime(date, sizeof(date));
    if (av_dict_set(&writer->muxer->metadata, "encoding_tool", application, 0) < 0 ||
        av_dict_set(&writer->muxer->metadata, "creation_time", date, 0) < 0)
        return false;

    AVStream* track = writer->muxer->streams[0];
    track->time_base = AVRational{1, 1000};
    track->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    track->codecpar->codec_id = AV_CODEC_ID_VP8;
    track->codecpar->width = static_cast<int>(writer->width);
    track->codecpar->height = static_cast<int>(writer->height);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "live", "0", 0);
    const int result = avformat_write_header(writer->muxer, &options);
    av_dict_free(&options);
    if (result < 0)
        return false;
    writer->headerWritten = true;
    return true;
}

bool AddBlock(OruWebM* writer, const vpx_codec_cx_pkt_t* compressed, uint64_t timestampNs)
{
    AVStream* track = writer->muxer->streams[0];
    const AVRational ms{1, 1000};
    const int64_t timestamp =
        av_rescale_q(static_cast<int64_t>(timestampNs / kNsPerMs), ms, track->time_base);
    if (compressed->data.frame.sz > static_cast<size_t>(INT32_MAX))
        return false;
    AVPacket* packet = writer->packet;
    av_packet_unref(packet);
    packet->data = static_cast<uint8_t*>(compressed->data.frame.buf);
    packet->size = static_cast<int>(compressed->data.frame.sz);
    packet->pts = packet->dts = timestamp;
    packet->duration =
        av_rescale_q(static_cast<int64_t>(compressed->data.frame.duration), ms, track->time_base);
    packet->stream_index = 0;
    packet->flags = (compressed->data.frame.flags & VPX_FRAME_IS_KEY) ? AV_PKT_FLAG_KEY : 0;
    const int result = av_write_frame(writer->muxer, packet);
    packet->data = nullptr;
    packet->size = 0;
    if (result < 0)
        ORU_WLOG_WARN(TAG, "block of %" PRIu64 " ms not written: %d", timestampNs / kNsPerMs,
                      result);
    return result >= 0;
}

/* Encodes image (or flushes with NULL) and adds every packet the encoder
 * gives as a block. 1 when a block was added, 0 when none, -1 when the
 * encoder failed (counters unchanged). */
int WriteStep(OruWebM* writer, vpx_image_t* image, int64_t presentation, uint64_t duration)
{
    writer->lastWrite = OruCodecClock_Now();
    const vpx_enc_frame_flags_t flags =
        (writer->frames % (15 * static_cast<uint64_t>(writer->frameRate)) == 0) ? VPX_EFLAG_FORCE_KF
                                                                                : 0;
    if (vpx_codec_encode(&writer->encoder, image, presentation, duration, flags, VPX_DL_REALTIME) !=
        VPX_CODEC_OK)
        return -1;

    bool added = false;
    vpx_codec_iter_t iterator = nullptr;
    const vpx_codec_cx_pkt_t* compressed = nullptr;
    while ((compressed = vpx_codec_get_cx_data(&writer->encoder, &iterator)) != nullptr)
    {
        if (compressed->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        const int64_t pts = std::max<int64_t>(compressed->data.frame.pts, 0);
        uint64_t timestamp = static_cast<uint64_t>(pts) * kNsPerMs;
        if (timestamp <= writer->lastBlockTime)
            timestamp = writer->lastBlockTime + kNsPerMs;
        writer->lastBlockTime = timestamp;
        added = AddBlock(writer, compressed, timestamp) || added;
    }
    writer->presentationTime += duration;
    writer->frames++;
    return added ? 1 : 0;
}

/* Writes the pending image with the duration since the last write, or since
 * it was filled when nothing has been written yet. The encoder refuses a
 * duration of 0 (an image written in the millisecond it was filled), which
 * would lose the image, so such a write lasts 1 ms. */
void WritePending(OruWebM* writer, uint64_t now)
{
    const uint64_t since = writer->presentationTime ? writer->lastWrite : writer->fillTime;
    WriteStep(writer, &writer->image, static_cast<int64_t>(writer->presentationTime),
              now > since ? now - since : 1);
}

} // namespace

OruWebM* OruWebM_New(void) { return static_cast<OruWebM*>(calloc(1, sizeof(OruWebM))); }

void OruWebM_Free(OruWebM* writer)
{
    if (!writer)
        return;
    OruWebM_Uninit(writer);
    free(writer);
}

int OruWebM_Init(OruWebM* writer, uint32_t width, uint32_t height, uint32_t frameRate,
                 uint32_t bitRate, const char* path)
{
    if (!writer || writer->initialised || !path || width == 0 || height == 0 ||
        width > ORU_WEBM_MAX_DIMENSION || height > ORU_WEBM_MAX_DIMENSION ||
        strnlen(path, kPathMax) >= kPathMax)
        return 0;
    writer->width = width;
    writer->height = height;
    writer->frameRate = std::clamp<uint32_t>(frameRate, 1, 30);

    bool ok = vpx_img_alloc(&writer->image, VPX_IMG_FMT_I420, width, height, 16) != nullptr;
    writer->imageReady = ok;
    ok = ok && vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &writer->config, 0) == VPX_CODEC_OK;
    if (ok)
    {
        writer->config.g_w = width;
        writer->config.g_h = height;
        writer->config.g_timebase.num = 1;
        writer->config.g_timebase.den = 1000;
        writer->config.rc_target_bitrate = bitRate;
        writer->config.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
        memcpy(writer->path, path, strlen(path) + 1);
        writer->file = CreateFile(path);
        if (!writer->file)
        {
            ORU_WLOG_ERR(TAG, "failed to create recording file %s", path);
            ok = false;
        }
    }
    ok = ok && OpenMuxer(writer);
    ok = ok && vpx_codec_enc_init(&writer->encoder, vpx_codec_vp8_cx(), &writer->config, 0) ==
                   VPX_CODEC_OK;
    writer->encoderReady = ok;
    ok = ok && StartSegment(writer);
    if (!ok)
    {
        OruWebM_Uninit(writer);
        return 0;
    }
    writer->initialised = true;
    return 1;
}

int OruWebM_Encode(OruWebM* writer, const BYTE* frame, uint32_t width, uint32_t height)
{
    if (!writer || !writer->initialised || writer->finalized ||
        (frame && (width != writer->width || height != writer->height)))
        return -1;
    const uint64_t now = OruCodecClock_Now();
    if (writer->pending)
    {
        if (!frame || now - writer->lastWrite >= 1000 / writer->frameRate)
            WritePending(writer, now);
        if (!frame)
            return 0;
    }
    else
    {
        writer->startTime = now;
        if (!frame)
            return 0;
    }

    BYTE* planes[3] = {writer->image.planes[VPX_PLANE_Y], writer->image.planes[VPX_PLANE_U],
                       writer->image.planes[VPX_PLANE_V]};
    const int32_t steps[3] = {writer->image.stride[VPX_PLANE_Y], writer->image.stride[VPX_PLANE_U],
                              writer->image.stride[VPX_PLANE_V]};
    /* The planes and the size are the writer's own. */
    (void)Lumo_RGBToYCbCr420_8u_P3AC4R(frame, static_cast<int32_t>(4 * width), planes, steps, width,
                                       height);
    writer->fillTime = now;
    writer->pending = 1;
    return 1;
}

void OruWebM_Finalize(OruWebM* writer)
{
    if (!writer || !writer->initialised || writer->finalized)
        return;
    /* The last image becomes the reference, so that its final write costs
     * next to nothing. */
    vpx_ref_frame_t reference = {};
    reference.frame_type = VP8_LAST_FRAME;
    reference.img = writer->image;
    vpx_codec_control(&writer->encoder, VP8_SET_REFERENCE, &reference);

    const uint64_t now = OruCodecClock_Now();
    if (writer->pending)
        WritePending(writer, now);
    else
        writer->startTime = now;
    writer->pending = 0;
    for (int step = 0; step < kMaxFlushSteps && WriteStep(writer, nullptr, -1, 1) == 1; step++)
    {
    }
    writer->finalized = true;

    const uint64_t elapsed = writer->lastWrite - writer->startTime;
    const uint64_t seconds = elapsed / 1000;
    ORU_WLOG_DBG(
        TAG,
        "encoded %" PRIu64 " frames in %" PRIu64 "ms %" PRIu64 "/%" PRIu32 " fps (actual/limit)",
        writer->frames, elapsed, seconds ? writer->frames / seconds : 0, writer->frameRate);
}

void OruWebM_Uninit(OruWebM* writer)
{
    if (!writer)
        return;
    if (writer->imageReady)
        vpx_img_free(&writer->image);
    writer->imageReady = false;
    if (writer->encoderReady)
        vpx_codec_destroy(&writer->encoder);
    writer->encoderReady = false;
    /* A file with no block in it is an empty recording: it is not finished
     * but removed. */
    const bool written = writer->lastBlockTime > 0;
    if (writer->muxer)
    {
        if (writer->headerWritten && written)
            av_write_trailer(writer->muxer);
        avformat_free_context(writer->muxer);
        writer->muxer = nullptr;
    }
    if (writer->io)
    {
        av_freep(&writer->io->buffer);
        avio_context_free(&writer->io);
    }
    av_packet_free(&writer->packet);
    if (writer->file)
    {
        fclose(writer->file);
        writer->file = nullptr;
        if (!written)
            /* Best effort: an empty file left behind does no harm. */
            (void)OruFile_Delete(writer->path);
    }
    writer->headerWritten = false;
    writer->initialised = false;
}

uint64_t OruWebM_FrameCount(const OruWebM* writer) { return writer ? writer->frames : 0; }

uint64_t OruWebM_Duration(const OruWebM* writer)
{
    return writer && writer->lastWrite > writer->startTime ? writer->lastWrite - writer->startTime
                                                           : 0;
}
