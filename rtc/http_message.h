/*
 * HTTP/1.1 messages spoken by hand: the WebSocket client handshake, the
 * reply of an HTTP proxy to CONNECT and the directory client's tunnelled
 * requests and replies. These functions cut a message that is already
 * complete in memory into lines, parse the status line, find a header value
 * and take out the body; reading from the network is the caller's business.
 * They are pure functions over byte buffers, callable from any thread; they
 * keep no state, take no lock and never log.
 *
 * A message is a head of lines ended by CR LF, an empty line (CR LF CR LF
 * in all) and a body of every byte after it. A header line is a field name,
 * a colon and a value that starts two characters after the colon (the colon
 * and one separating space are skipped, whatever that second character is).
 * Everything handed out is one malloc'd block that the caller releases with
 * free(), unless a function says otherwise. Out arguments are untouched on
 * failure unless a function says otherwise.
 *
 * Results: OruHttp_SplitHeaderLines gives the number of lines, -1 on
 * failure; the others 1 or a negative code.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"
#include "utils/json.h"

#include <winpr/wtypes.h>

/* Results of OruHttp_ParseStatusLine, one per defect, tested in this order
 * (positions count from 0). */
#define ORU_HTTP_STATUS_NULL (-1000)         /* the line is NULL */
#define ORU_HTTP_STATUS_SHORT (-1001)        /* shorter than 15 characters */
#define ORU_HTTP_STATUS_PREFIX (-1002)       /* does not start with "HTTP/" */
#define ORU_HTTP_STATUS_MAJOR (-1003)        /* position 5 is not a digit */
#define ORU_HTTP_STATUS_DOT (-1004)          /* position 6 is not '.' */
#define ORU_HTTP_STATUS_MINOR (-1005)        /* position 7 is not a digit */
#define ORU_HTTP_STATUS_SPACE (-1006)        /* position 8 is not a space */
#define ORU_HTTP_STATUS_CODE_FIRST (-1007)   /* position 9 is not '0' to '5' */
#define ORU_HTTP_STATUS_CODE_SECOND (-1008)  /* position 10 is not a digit */
#define ORU_HTTP_STATUS_CODE_THIRD (-1009)   /* position 11 is not a digit */
#define ORU_HTTP_STATUS_REASON_SPACE (-1010) /* position 12 is not a space */

/* Shortest message the line splitter and the body extractors accept. */
#define ORU_HTTP_MIN_MESSAGE 16

/* Parses "HTTP/<d>.<d> <ddd> <reason>" (at least 15 characters). Returns 1
 * with the major and minor version, the status code (100 x first + 10 x
 * second + third digit) and the reason (a pointer into line at position 13)
 * written to the outs that are not NULL, or the ORU_HTTP_STATUS_* code of
 * the first defect found. */
ORU_MUST_CHECK int OruHttp_ParseStatusLine(const char* line, int* major, int* minor,
                                           int* statusCode, const char** reason);

/* Splits the first length bytes of text (which need no NUL and may hold
 * any byte) at every CR LF whose CR stands before length - 2. *lines
 * receives one block: count + 1 pointers (the last NULL) followed by a copy
 * of the text in which every counted CR LF is overwritten by two NULs, so
 * each pointer designates one line. Text after the last counted break gets
 * no pointer (the empty line that ends a head is never in the array).
 * Returns the count (0 or more); -1 when text or lines is NULL, length is
 * below ORU_HTTP_MIN_MESSAGE or above INT32_MAX, or the allocation fails
 * (nothing is handed out). */
ORU_MUST_CHECK int OruHttp_SplitHeaderLines(const char* text, uint64_t length, char*** lines);

/* The value inside the first of the first count lines (stopping early at a
 * NULL entry) whose field name equals name, ignoring ASCII case. Lines
 * without a colon, with the colon first or with nothing after it are
 * skipped. NULL when none matches or an argument is NULL. The value points
 * into lines. */
const char* OruHttp_GetFieldValue(char* const* lines, int count, const char* name);

/* Takes out the body of a whole message of length bytes. The message is
 * split into lines; its header lines (those before the empty line that ends
 * the head) are searched. With contentType given, the first Content-Type
 * value must equal it exactly (case-sensitive, parameters included). The
 * body length is the first Content-Length value (decimal) or, without one,
 * the rest of the message; the body must be at least one byte and fill the
 * message exactly. Returns 1 with a NUL-terminated copy in *body and its
 * length in *bodyLength (when not NULL); -1 otherwise (length below
 * ORU_HTTP_MIN_MESSAGE, no line, no empty line, type mismatch, a length that
 * does not fit, a NULL argument or a lack of memory), *body then NULL when
 * body is not NULL. */
ORU_MUST_CHECK int OruHttp_GetContent(const char* message, uint32_t length, char** body,
                                      uint32_t* bodyLength, const char* contentType);

/* A NUL-terminated copy of every byte after the first CR LF CR LF, searched
 * at start positions 0 to length - 5 (so a blank line that ends the message
 * counts as none). 1, or -1 for a NULL argument, a length below
 * ORU_HTTP_MIN_MESSAGE or above INT32_MAX, no empty line or a lack of
 * memory. */
ORU_MUST_CHECK int OruHttp_GetBody(const char* message, uint64_t length, char** body);

/* Finds the body as OruHttp_GetBody does and parses it as strict JSON (no
 * comments). Returns 1 when it is an object: *value receives the new
 * document (freed with OruJson_Free) and *object the same handle. -1 when
 * there is no body or an argument is NULL (outs untouched), when the body
 * is not JSON (*value NULL) or when it is JSON but not an object (*value
 * still receives the document, which the caller frees; *object NULL). */
ORU_MUST_CHECK int OruHttp_GetJsonBody(const char* message, uint64_t length, OruJsonValue** value,
                                       OruJsonValue** object);

/* Pointer to the first byte after the first CR LF CR LF of the message, also
 * when that marker ends the message (the result is then message + length).
 * NULL for a NULL message, a length of 0 or no empty line. */
const char* OruHttp_FindBody(const char* message, uint32_t length);

/* A new NUL-terminated copy for logging in which the head (up to and
 * including the first CR LF CR LF) has lost every CR byte; the body is
 * copied unchanged. NULL for a NULL message, a length of 0, no empty line
 * or a lack of memory. */
ORU_MUST_CHECK char* OruHttp_FormatString(const char* message, uint32_t length);
