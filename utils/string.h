/*
 * Text helpers on NUL-terminated UTF-8 strings: copies, trimming, character
 * removal and replacement, comparisons, digit checks and grouping, integer
 * parsing, splitting and joining, hex conversion and UTF-8 sequence stepping.
 * Called from every layer of the core, on any thread: the functions hold no
 * state, take no lock and never log.
 *
 * A function documented as returning a "new" text returns memory the caller
 * owns and releases with free(); it returns NULL when the allocation fails.
 * The comparisons treat case as ASCII only, whatever the locale.
 *
 * Results: OruString_SplitByChar gives the number of pieces (-1 on failure),
 * OruString_HexDigitValue a digit's value (-1 for another character),
 * OruString_CopyOut the size needed or written (-1 when it does not fit),
 * OruString_GetUtf8SeqLen and OruString_GetUtf8Sequence a sequence length (0
 * for an invalid one; GetUtf8Sequence -1 for a NULL cursor or a cut
 * sequence); the others TRUE/FALSE, a text or NULL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Flags of OruString_BinToHex. */
#define ORU_HEX_UPPER 1  /* digits A-F instead of a-f */
#define ORU_HEX_NO_NUL 2 /* no NUL after the digits: the buffer needs exactly 2n bytes */

/* ---- Copies and edits: each returns a new text. ---- */

/* New copy of at most maximum bytes of text (fewer when the text ends
 * first), NUL-terminated. text must not be NULL (NULL gives NULL). */
ORU_MUST_CHECK char* OruString_Strndup(const char* text, size_t maximum);

/* New copy without the leading and trailing ' ' characters (other white
 * space stays). A text of spaces gives the empty text. NULL for NULL. */
ORU_MUST_CHECK char* OruString_Trim(const char* text);

/* New copy without the leading and trailing characters found among the
 * setSize bytes of set. A text made only of such characters gives the empty
 * text. NULL when text or set is NULL. */
ORU_MUST_CHECK char* OruString_TrimAll(const char* text, const char* set, size_t setSize);

/* New copy without any occurrence of c. NULL for NULL. */
ORU_MUST_CHECK char* OruString_RemoveChar(const char* text, char c);

/* New copy without space, tab, line feed, vertical tab, form feed and
 * carriage return. NULL for NULL. */
ORU_MUST_CHECK char* OruString_RemoveWhitespace(const char* text);

/* New copy with every c replaced by the whole replacement text (which may be
 * empty). NULL when either text is NULL. */
ORU_MUST_CHECK char* OruString_ReplaceChar(const char* text, char c, const char* replacement);

/* Changes ASCII 'a'-'z' to upper case in place; other bytes, UTF-8 included,
 * stay. Returns the text's length (0 for an empty text or NULL). */
size_t OruString_StringToUpper(char* text);

/* New text with separator between groups of groupSize digits counted from
 * the right ("1234567", 3, ',' gives "1,234,567"). A text that is empty or
 * not all digits comes back as an unchanged copy. NULL for a NULL text or a
 * groupSize of 0 or less. */
ORU_MUST_CHECK char* OruString_GroupDigits(const char* digits, int groupSize, char separator);

/* ---- Predicates. ---- */

/* TRUE when text holds nothing but white space (see RemoveWhitespace); the
 * empty text is empty. text must not be NULL (NULL counts as empty). */
ORU_MUST_CHECK BOOL OruString_IsEmpty(const char* text);

/* TRUE when every character is '0'-'9', also for the empty text; FALSE for
 * NULL. Signs and spaces are not digits. */
ORU_MUST_CHECK BOOL OruString_IsAllDigits(const char* text);

/* TRUE when a and b are equal; the I form ignores ASCII case. Both must not
 * be NULL (a NULL gives FALSE). */
ORU_MUST_CHECK BOOL OruString_Equals(const char* a, const char* b);
ORU_MUST_CHECK BOOL OruString_IEquals(const char* a, const char* b);

/* TRUE when pattern occurs in text; the empty pattern occurs everywhere.
 * Both must not be NULL (a NULL gives FALSE). */
ORU_MUST_CHECK BOOL OruString_Contains(const char* text, const char* pattern);

/* TRUE when prefix is non-empty, not longer than text, and starts it. FALSE
 * when either is NULL. The I form ignores ASCII case. */
ORU_MUST_CHECK BOOL OruString_StartsWith(const char* text, const char* prefix);
ORU_MUST_CHECK BOOL OruString_IStartsWith(const char* text, const char* prefix);

/* TRUE when text and suffix are both non-empty, the suffix is not longer
 * than the text, and ends it. FALSE when either is NULL. The I form ignores
 * ASCII case. */
ORU_MUST_CHECK BOOL OruString_EndsWith(const char* text, const char* suffix);
ORU_MUST_CHECK BOOL OruString_IEndsWith(const char* text, const char* suffix);

/* ---- Numbers. ---- */

/* Parses a signed decimal integer (strtol rules: leading white space and a
 * sign are accepted). TRUE only when the whole text was consumed and the
 * number fits in a long; the empty text gives 0 and TRUE. *value is written
 * only on TRUE. FALSE for a NULL text or a NULL value. */
ORU_MUST_CHECK BOOL OruString_ConvertToLong(const char* text, long* value);

/* ---- Splitting and joining. ---- */

/* Splits text at each separator found before its last character. *pieces
 * receives one allocation holding count + 1 pointers (the last is NULL)
 * followed by the pieces themselves; the caller frees it with one free().
 * A final piece longer than one character loses a trailing separator, so
 * "a,b," gives "a" and "b", "a,,b" gives "a", "" and "b", "," gives "," and
 * "" gives one empty piece. Returns the number of pieces, or -1 for a NULL
 * argument or a failed allocation (*pieces is then left alone). */
ORU_MUST_CHECK int OruString_SplitByChar(const char* text, char separator, char*** pieces);

/* New text of the non-NULL items among the first count joined by separator
 * (a NUL separator joins them with nothing between). NULL for a NULL array,
 * a count of 0 or a NULL first item. */
ORU_MUST_CHECK char* OruString_Join(const char* const* items, size_t count, char separator);

/* ---- Handing a text out through a caller's buffer. ---- */

/* The buffer convention of the text exports: with a NULL buffer returns
 * length + 1 (the size needed) and writes nothing; with a size below length
 * + 1 returns -1 and writes nothing; otherwise copies the length bytes of
 * text, adds a NUL and returns length + 1. -1 as well when length + 1 does
 * not fit an int or text is NULL with a length. */
ORU_MUST_CHECK int OruString_CopyOut(const char* text, size_t length, char* buffer, size_t size);

/* ---- Hex and UTF-8. ---- */

/* Converts the first 2n characters of hex (either case, high nibble first)
 * to n bytes. A character that is not a hex digit counts as 0, and so does
 * every position past the text's NUL, which is never read beyond. With a
 * NULL buffer, n bytes are allocated (the caller frees them). Returns the
 * buffer; for n <= 0 the buffer comes back unfilled (NULL when none was
 * given). NULL for a NULL hex text or a failed allocation. */
ORU_MUST_CHECK uint8_t* OruString_HexToBin(const char* hex, uint8_t* buffer, int n);

/* Writes two hex digits per byte of data, high nibble first, then a NUL
 * unless ORU_HEX_NO_NUL is set (ORU_HEX_UPPER selects A-F). A caller's
 * buffer needs 2n + 1 bytes, or 2n with ORU_HEX_NO_NUL. With a NULL buffer,
 * 2n + 2 bytes are allocated and always NUL-terminated. Returns the buffer,
 * or NULL for NULL data with n > 0, an overflowing size or a failed
 * allocation. */
ORU_MUST_CHECK char* OruString_BinToHex(const uint8_t* data, char* buffer, size_t n,
                                        uint32_t flags);

/* Value 0-15 of a hex digit of either case; -1 for any other character. */
ORU_MUST_CHECK int OruString_HexDigitValue(char c);

/* Length of the UTF-8 sequence that lead starts: 1 for 0x00-0x7F, 2 for
 * 0xC2-0xDF, 3 for 0xE0-0xEF, 4 for 0xF0-0xF4; 0 for a continuation byte,
 * an overlong lead (0xC0, 0xC1) or 0xF5-0xFF. */
ORU_MUST_CHECK int OruString_GetUtf8SeqLen(uint8_t lead);

/* Steps over the UTF-8 sequence at *cursor, of which remaining bytes may be
 * read. Returns its length by the OruString_GetUtf8SeqLen rule, 0 for a NUL
 * or an invalid lead byte, and -1 when cursor or *cursor is NULL or fewer
 * bytes remain than the sequence needs. Only when buffer is given and has
 * room for the sequence are its bytes copied (followed by a NUL when there
 * is room for that too) and *cursor advanced past it; otherwise the cursor
 * stays. Continuation bytes are not validated. */
ORU_MUST_CHECK int OruString_GetUtf8Sequence(const char** cursor, size_t remaining, char* buffer,
                                             size_t bufferSize);
