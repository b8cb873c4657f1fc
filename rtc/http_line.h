/*
 * HTTP line parsers of the relay code: the few HTTP/1.1 texts of the relay
 * protocol (connect and accept requests and their replies), the query of
 * candidate URLs and the response header lines that the HTTP request object
 * collects are taken apart here one line at a time. Results borrow from the
 * input text; only the query map owns its texts. Pure functions; any
 * thread; nothing logs. Failures are I/O errors of the InvalidData kind with
 * the fixed texts "Invalid HTTP method", "Invalid HTTP response line" and
 * "Invalid HTTP request line".
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/attributes.h"
#include "utils/result.h"
#include "rtc/io_error.h"

namespace quor::http
{

/* Request methods; each is named by exactly its upper-case text. */
enum class Method : uint8_t
{
    Get = 0,
    Head = 1,
    Post = 2,
    Put = 3,
    Delete = 4,
    Connect = 5,
    Options = 6,
    Trace = 7,
    Patch = 8,
};

/* "GET" ... "PATCH". */
const char* method_text(Method method);

/* The method whose text equals text exactly (letter case matters), or the
 * error "Invalid HTTP method". */
ORU_MUST_CHECK Result<Method, IoError> method_from_text(std::string_view text);

/* The reason phrase of the status ("OK" for 200, "Not Found" for 404 ...),
 * "Unexpected reason" for a code outside the table. */
const char* get_reason_phrase(uint16_t status);

struct StatusLine
{
    uint16_t status;
    std::string_view reason;
};

/* "HTTP/1.<d> <ddd> <reason>" without CR LF: at least 15 bytes, "HTTP/" at
 * 0, a digit at 5 (which must be 1) and 7, "." at 6, spaces at 8 and 12,
 * bytes 9 to 11 an unsigned decimal number (a leading "+" allowed); the
 * reason is everything from byte 13. Otherwise "Invalid HTTP response
 * line". */
ORU_MUST_CHECK Result<StatusLine, IoError> parse_status_line(std::string_view line);

struct RequestLine
{
    std::string_view method; /* one of the method texts */
    std::string_view target;
    std::string_view version; /* not checked */
};

/* The fields of text between runs of Unicode White_Space characters; white
 * space at either end gives no empty field. */
std::vector<std::string_view> split_whitespace(std::string_view text);

/* Splits the line at runs of Unicode white space: exactly three pieces, else
 * "Invalid HTTP request line"; the first a method text, else "Invalid HTTP
 * method". */
ORU_MUST_CHECK Result<RequestLine, IoError> parse_request_line(std::string_view line);

struct HeaderLine
{
    std::string_view name;
    std::string_view value;
};

/* Name and value around the first ": " (neither trimmed nor case-changed);
 * nothing without ": ". */
std::optional<HeaderLine> parse_header_line(std::string_view line);

/* The value of the first line after the first whose name (parse_header_line)
 * equals name byte for byte; nothing when none does. */
std::optional<std::string_view> get_field_value(const std::vector<std::string_view>& lines,
                                                std::string_view name);

/* The key=value pieces between "&" separators, without percent-decoding;
 * pieces without "=" are skipped and a later key replaces an earlier one.
 * Empty for no query. */
std::map<std::string, std::string> parse_query_pairs(std::optional<std::string_view> query);

/* The text's lines: split at LF, one CR at the end of each line dropped; a
 * final LF starts no further line; no line for an empty text. */
std::vector<std::string_view> split_lines(std::string_view text);

/* The text with A to Z turned into a to z; other bytes as they are. */
std::string ascii_lowercase(std::string_view text);

} // namespace quor::http
