/*
 * Decoding of branding images (branding_image.h).
 */
#include "platform/linux/lib/shared/branding_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the pixels are laid out for a little-endian machine"
#endif

namespace
{

/* The largest chunk libpng may keep in memory, and how many ancillary
 * chunks it may keep: a branding image needs none but its transparency
 * and palette. */
constexpr png_alloc_size_t kMaxPngChunk = 256 * 1024;
constexpr png_uint_32 kMaxPngCachedChunks = 16;
/* The working memory libjpeg may take besides the image. */
constexpr long kMaxJpegMemory = 96l * 1024 * 1024;

/* Ancillary PNG chunks skipped unread: texts (zTXt and iTXt inflate),
 * colour profiles (inflate), palettes, histograms, times, metadata. */
const png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0hIST\0tIME\0pCAL\0sCAL\0"
                                  "bKGD\0pHYs\0oFFs\0sBIT\0cHRM\0sRGB\0gAMA\0";
constexpr int kSkippedChunkCount = 17;

bool Fits(uint64_t width, uint64_t height, uint64_t maxBytes)
{
    return width > 0 && height > 0 && width <= ORU_BRANDING_IMAGE_MAX_SIDE &&
           height <= ORU_BRANDING_IMAGE_MAX_SIDE && width * height * 4 <= maxBytes;
}

/* Multiplies each pixel's colours by its alpha (B, G, R, A pixels). */
void Premultiply(std::vector<uint8_t>* pixels)
{
    for (size_t at = 0; at + 3 < pixels->size(); at += 4)
    {
        uint8_t* pixel = pixels->data() + at;
        const unsigned alpha = pixel[3];
        if (alpha == 255)
            continue;
        for (int i = 0; i < 3; i++)
            pixel[i] = static_cast<uint8_t>((pixel[i] * alpha + 127) / 255);
    }
}

/* ---- PNG ---- */

struct PngSource
{
    const uint8_t* data;
    size_t size;
    size_t at;
    const char* why;
};

void PngRead(png_structp png, png_bytep into, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->at)
        png_error(png, "the image ends early");
    memcpy(into, source->data + source->at, length);
    source->at += length;
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngWarning(png_structp, png_const_charp) {}

const char* DecodePng(const uint8_t* data, size_t size, uint64_t maxBytes, OruBrandingImage* image)
{
    PngSource source{data, size, 0, "it cannot be decoded"};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return "memory ran out";
    }
    /* The rows live in the image, which outlives the jump. */
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png)) == 0)
    {
        png_set_user_limits(png, ORU_BRANDING_IMAGE_MAX_SIDE, ORU_BRANDING_IMAGE_MAX_SIDE);
        png_set_chunk_cache_max(png, kMaxPngCachedChunks);
        png_set_chunk_malloc_max(png, kMaxPngChunk);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                    kSkippedChunkCount);
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_read_fn(png, &source, PngRead);
        png_read_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        if (!Fits(width, height, maxBytes))
        {
            source.why = "its pixels take more memory than allowed";
            png_longjmp(png, 1);
        }
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        (void)png_set_interlace_handling(png);
        png_read_update_info(png, info);
        if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
            png_longjmp(png, 1);
        image->pixels.resize(static_cast<size_t>(width) * height * 4);
        rows.resize(height);
        for (png_uint_32 y = 0; y < height; y++)
            rows[y] = image->pixels.data() + static_cast<size_t>(y) * width * 4;
        png_read_image(png, rows.data());
        Premultiply(&image->pixels);
        image->width = width;
        image->height = height;
        source.why = nullptr;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (source.why)
    {
        image->pixels.clear();
        image->width = image->height = 0;
    }
    return source.why;
}

/* ---- JPEG ---- */

struct JpegError
{
    jpeg_error_mgr manager;
    jmp_buf jump;
    const char* why;
};

void JpegExit(j_common_ptr common) { longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1); }

void JpegMessage(j_common_ptr) {}

/* Stops a decoder that has met more scans than a progressive image needs:
 * a progressive image is decoded over again for each one. */
void JpegProgress(j_common_ptr common)
{
    auto* decoder = reinterpret_cast<j_decompress_ptr>(common);
    if (decoder->input_scan_number > ORU_BRANDING_IMAGE_MAX_SCANS)
    {
        reinterpret_cast<JpegError*>(common->err)->why =
            "a JPEG image of more scans than a progressive image needs";
        longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
    }
}

const char* DecodeJpeg(const uint8_t* data, size_t size, uint64_t maxBytes, OruBrandingImage* image)
{
    jpeg_decompress_struct decoder = {};
    JpegError error = {};
    error.why = "it cannot be decoded";
    decoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegExit;
    error.manager.output_message = JpegMessage;
    jpeg_progress_mgr progress = {};
    progress.progress_monitor = JpegProgress;
    if (setjmp(error.jump) == 0)
    {
        jpeg_create_decompress(&decoder);
        decoder.progress = &progress;
        decoder.mem->max_memory_to_use = kMaxJpegMemory;
        jpeg_mem_src(&decoder, data, static_cast<unsigned long>(size));
        (void)jpeg_read_header(&decoder, TRUE);
        if (!Fits(decoder.image_width, decoder.image_height, maxBytes))
        {
            error.why = "its pixels take more memory than allowed";
            longjmp(error.jump, 1);
        }
        decoder.out_color_space = JCS_EXT_BGRA;
        (void)jpeg_start_decompress(&decoder);
        const size_t stride = static_cast<size_t>(decoder.output_width) * 4;
        if (decoder.output_components != 4 ||
            !Fits(decoder.output_width, decoder.output_height, maxBytes))
            longjmp(error.jump, 1);
        image->pixels.resize(stride * decoder.output_height);
        while (decoder.output_scanline < decoder.output_height)
        {
            JSAMPROW row = image->pixels.data() + stride * decoder.output_scanline;
            if (jpeg_read_scanlines(&decoder, &row, 1) != 1)
                longjmp(error.jump, 1);
        }
        image->width = decoder.output_width;
        image->height = decoder.output_height;
        error.why = nullptr;
    }
    jpeg_destroy_decompress(&decoder);
    if (error.why)
    {
        image->pixels.clear();
        image->width = image->height = 0;
    }
    return error.why;
}

} // namespace

const char* OruBrandingImage_Decode(const uint8_t* data, size_t size, uint64_t maxBytes,
                                    OruBrandingImage* image)
{
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!data || !image)
        return "there is no image";
    *image = {};
    if (size >= sizeof(kPng) && memcmp(data, kPng, sizeof(kPng)) == 0)
        return DecodePng(data, size, maxBytes, image);
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return DecodeJpeg(data, size, maxBytes, image);
    return "only PNG and JPEG images are read";
}
