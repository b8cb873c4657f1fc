/*
 * GUIDs: generation, comparison and the 36-character text form of the
 * platform layer's 16-byte GUID. Called from any thread; nothing here keeps
 * state, locks or logs.
 *
 * Memory layout: Data1 (32 bits), Data2 and Data3 (16 bits each) in host,
 * that is little-endian, order, then the eight Data4 bytes. The text form
 * prints the three numbers as numbers, so their bytes appear reversed
 * relative to memory, and Data4 byte by byte:
 * bytes 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff read
 * "33221100-5544-7766-8899-aabbccddeeff". Wire formats carry the 16 bytes as
 * they lie in memory. The nil GUID is 16 zero bytes; where an argument is
 * documented as nullable, NULL stands for it.
 *
 * Results: OruGuid_Compare gives -1, 0 or 1 as an order; the others
 * TRUE/FALSE.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Flag of OruGuid_BinToStr: digits A-F instead of a-f. */
#define ORU_GUID_UPPER 1

/* Characters of the text form, without and with its NUL. */
#define ORU_GUID_STRING_LENGTH 36
#define ORU_GUID_STRING_SIZE 37

/* Fills all 16 bytes from the strong random generator; no version or variant
 * bits are set. FALSE for NULL or when the generator fails (guid is then
 * unspecified). */
ORU_MUST_CHECK BOOL OruGuid_Generate(GUID* guid);

/* Copies the 16 bytes of src into dst. FALSE when either is NULL. */
BOOL OruGuid_Copy(GUID* dst, const GUID* src);

/* Sets all 16 bytes to zero. FALSE for NULL. */
BOOL OruGuid_SetNil(GUID* guid);

/* TRUE when all 16 bytes are zero. guid is nullable. */
ORU_MUST_CHECK BOOL OruGuid_IsNil(const GUID* guid);

/* TRUE when the 16 bytes of a and b are equal. Both are nullable. */
ORU_MUST_CHECK BOOL OruGuid_IsEqual(const GUID* a, const GUID* b);

/* -1, 0 or 1 as a sorts before, with or after b: unsigned comparison of
 * Data1, then Data2, then Data3, then the Data4 bytes in order. Both are
 * nullable. */
ORU_MUST_CHECK int OruGuid_Compare(const GUID* a, const GUID* b);

/* Writes the 36-character text form and a NUL into buffer, which holds at
 * least ORU_GUID_STRING_SIZE bytes; lower-case digits unless flags has
 * ORU_GUID_UPPER. FALSE when either pointer is NULL. */
BOOL OruGuid_BinToStr(const GUID* guid, char* buffer, uint32_t flags);

/* Parses the 36-character text form: '-' at positions 8, 13, 18 and 23 and
 * a hex digit of either case everywhere else, nothing before or after (no
 * braces). FALSE for NULL arguments or any other text; guid is written only
 * on TRUE. */
ORU_MUST_CHECK BOOL OruGuid_StrToBin(const char* text, GUID* guid);
