/*
 * Cursor images: conversions between the cursor forms that desktop systems
 * use (a monochrome AND mask with a monochrome XOR bitmap, or a 24-bit or
 * 32-bit colour bitmap with an optional AND mask, as MOUSE subtype 2
 * carries them) and the 32-bit images with alpha in which the viewing side
 * draws its cursors; scaling and squaring of an image cursor; row copies.
 * Pure functions over caller buffers, any thread. The images they create
 * are allocated with malloc for the caller, who frees them with free().
 *
 * Forms:
 *   32-bit image: width x height pixels of 4 bytes, rows of 4 x width bytes
 *     without padding; as a little-endian 32-bit value a pixel is
 *     (alpha << 24) | (red << 16) | (green << 8) | blue.
 *   Monochrome mask or bitmap: 1 bit per pixel, most significant bit first;
 *     each row is (width + 7) / 8 bytes rounded up to an even number.
 *   24-bit colour: 3 bytes per pixel (blue, green, red), rows of 3 x width.
 *
 * Every width and height is checked before any size is computed: a side of
 * 0 or above ORU_MOUSE_IMAGE_MAX_SIDE is refused, so that no size computed
 * here can overflow, and every block length is checked against the bytes
 * its rows need before anything is read.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto_graphics.h"

/* The largest cursor side handled: the largest the MOUSE message carries. */
#define ORU_MOUSE_IMAGE_MAX_SIDE ORU_MOUSE_CURSOR_MAX_SIDE

/* Bytes of one monochrome row: (width + 7) / 8 rounded up to even. */
uint32_t OruMouse_GetMaskRowSize(uint32_t width);

/* A new 32-bit image (*image, 4 x width x height bytes) from a cursor of
 * bitsPerPixel 1, 24 or 32. X is the bit of the XOR (colour) bitmap, A the
 * bit of the AND mask.
 *   1 bit: the mask is required; colour and mask must each hold mask-row
 *     size x height bytes. A=0 X=0 opaque black, A=0 X=1 opaque white,
 *     A=1 X=0 transparent, A=1 X=1 opaque black (an inverting pixel).
 *   24 bits: colour length >= 3 x width x height; the pixel is the colour
 *     with alpha 0xFF; where A is 1, white becomes opaque black and black
 *     becomes transparent.
 *   32 bits: colour length >= 4 x width x height; the pixel is the stored
 *     value; where its alpha is 0 and A is 1, a colour part of 0xFFFFFF
 *     becomes opaque black; pixels with alpha above 0 ignore the mask.
 * With 24 and 32 bits the mask is optional; a mask given must hold mask-row
 * size x height bytes. Then, with premultiply, the colour channels are
 * multiplied by alpha. 1, or -1 (nothing allocated) for a NULL image or
 * colour pointer, an empty colour block, a side out of range, another bit
 * depth, data shorter than its rows need or an allocation failure. */
ORU_MUST_CHECK int OruMouse_MakeAlphaFromCursor(uint8_t** image, uint32_t width, uint32_t height,
                                                BOOL premultiply, const uint8_t* colorData,
                                                uint32_t colorLength, const uint8_t* mask,
                                                uint32_t maskLength, uint32_t bitsPerPixel);

/* A new 32-bit colour image (*colorData, *colorLength = 4 x width x
 * height) and a new monochrome mask (*mask, *maskLength = mask-row size x
 * height), both zero-filled, from a 32-bit image of imageLength bytes. A
 * pixel of alpha 0 becomes 0 and sets its mask bit; another pixel is copied,
 * or, when the image is premultiplied, has each colour byte become byte x
 * 255 / alpha (integer division, kept to 8 bits). 1, or -1 (nothing
 * allocated) for a NULL argument, a side out of range, an image shorter
 * than 4 x width x height or an allocation failure. */
ORU_MUST_CHECK int OruMouse_MakeCursorFromAlpha(const uint8_t* image, uint32_t imageLength,
                                                uint32_t width, uint32_t height, BOOL premultiplied,
                                                uint8_t** colorData, uint32_t* colorLength,
                                                uint8_t** mask, uint32_t* maskLength);

/* Scales the 32-bit image of a cursor definition (kind 2, its image block
 * holding 4 x width x height bytes) to width x height with the bilinear
 * scaler: the old image block is freed and the block, its length, width
 * and height are replaced. A size that already matches changes nothing. 1,
 * or -1 (the definition unchanged) when it is not such an image, a size is
 * out of range or memory runs out. */
ORU_MUST_CHECK int OruMouse_MakeScaledCursor(ORU_MOUSE_CURSOR_DEF* cursor, uint32_t width,
                                             uint32_t height);

/* The side a cursor of that size is squared to: the larger side, raised to
 * 32 up to 32, to 64 up to 64, else rounded up to a multiple of 16. */
uint32_t OruMouse_GetSquareSide(uint32_t width, uint32_t height);

/* Puts the 32-bit image of a cursor definition at the top left of a
 * zero-filled side x side image (OruMouse_GetSquareSide); the old block is
 * freed and the block, its length, width and height replaced. A cursor
 * already square at that side changes nothing. 1, or -1 (unchanged) as for
 * OruMouse_MakeScaledCursor. */
ORU_MUST_CHECK int OruMouse_MakeSquareCursor(ORU_MOUSE_CURSOR_DEF* cursor);

/* Copies rows of bytes: shorter source rows are copied and the rest of each
 * destination row zero-filled; longer ones are cut to the destination row
 * size; rows of equal size are copied at once. The third argument is not
 * used. The buffers must hold rows x their row size. 1, or -1 for a NULL
 * buffer with rows above 0. */
int OruMouse_Copy(uint8_t* destination, size_t destinationRowSize, size_t unused, size_t rows,
                  const uint8_t* source, size_t sourceRowSize);

/* Copies height rows of width 4-byte pixels, exchanging each pixel's first
 * and third bytes (red and blue); rows advance by their strides. A width
 * or height of 0 or less copies nothing. 1, or -1 for a NULL buffer when
 * something would be copied. */
ORU_MUST_CHECK int OruMouse_CopySwapRGB(uint8_t* destination, int32_t destinationStride,
                                        int32_t width, int32_t height, const uint8_t* source,
                                        int32_t sourceStride);
