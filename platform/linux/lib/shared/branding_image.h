/*
 * Decoding of a branding archive's PNG and JPEG images straight with libpng
 * and libjpeg, in the archive's reading process (resource_archive.h), under
 * bounds the decoders themselves enforce: the image's sides and pixels, a
 * PNG's ancillary chunks (text, profiles and the like are skipped without
 * being inflated; any chunk the decoder keeps is held to a small size),
 * a JPEG's scans and working memory. Decoding time is bounded by the
 * reading process's processor limit.
 *
 * Any thread; no Qt.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/* A decoded image: width x height pixels of 4 bytes, B, G, R, A with the
 * colours premultiplied by alpha, row after row: the 32-bit premultiplied
 * ARGB pixels a little-endian machine's windowing draws without a
 * conversion. */
struct OruBrandingImage
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

/* The most pixels a side may hold. */
#define ORU_BRANDING_IMAGE_MAX_SIDE 8192u
/* The most scans a JPEG image may have: a progressive image needs about
 * ten (a band of coefficients, or a refinement, of one component each). */
#define ORU_BRANDING_IMAGE_MAX_SCANS 32

/* Decodes the PNG or JPEG image in data into *image when its pixels take
 * at most maxBytes (4 bytes a pixel). NULL when decoded; otherwise why not
 * (a static text), and *image is left empty. */
const char* OruBrandingImage_Decode(const uint8_t* data, size_t size, uint64_t maxBytes,
                                    OruBrandingImage* image);
