/*
 * The platform I/O error of the relay code and the service layer: a
 * category, the operating system's error number when there is one, and a
 * text. The HTTP line parsers (rtc/http_line.h) fail with InvalidData and a
 * fixed text; the relay error type (rtc/zib_error.h) carries one as its Io
 * kind and turns into one of the Other category. Plain values; any thread.
 */
#pragma once

#include <string>

namespace quor
{

enum class IoErrorKind
{
    Other,
    InvalidData,
};

struct IoError
{
    IoErrorKind kind = IoErrorKind::Other;
    int code = 0; /* the system's error number; 0 when the error has none */
    std::string message;

    bool operator==(const IoError& other) const = default;
};

} // namespace quor
