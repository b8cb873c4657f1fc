/*
 * Line splitting, status-line parsing, header lookup and body extraction of
 * HTTP/1.1 messages held in memory; see http_message.h. Pure functions, any
 * thread.
 */
#include "rtc/http_message.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{

constexpr char kBlankLine[] = "\r\n\r\n";
constexpr size_t kBlankLineSize = 4;
constexpr int kMinStatusLine = 15;
constexpr int kReasonOffset = 13;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/* Counts the line breaks of text as the splitter does: a CR LF counts when
 * its CR stands before length - 2. When copy (a copy of text) is given,
 * each counted break in it is overwritten by two NULs and the start of the
 * line it ends is recorded in lines. */
int WalkLines(const char* text, size_t length, char* copy, char** lines)
{
    int count = 0;
    size_t lineStart = 0;
    size_t i = 0;
    while (length >= 2 && i < length - 2)
    {
        if (text[i] == '\r' && text[i + 1] == '\n')
        {
            if (copy)
            {
                copy[i] = '\0';
                copy[i + 1] = '\0';
                lines[count] = copy + lineStart;
            }
            count++;
            i += 2;
            lineStart = i;
        }
        else
        {
            i++;
        }
    }
    return count;
}

/* Position of the first CR LF CR LF starting at 0 to last (inclusive). */
bool FindBlankLine(const char* message, size_t length, size_t last, size_t* position)
{
    if (length < kBlankLineSize)
        return false;
    const size_t limit = std::min(last, length - kBlankLineSize);
    for (size_t i = 0; i <= limit; i++)
    {
        if (memcmp(message + i, kBlankLine, kBlankLineSize) == 0)
        {
            *position = i;
            return true;
        }
    }
    return false;
}

/* The first blank line at start positions 0 to length - 5: the rule of the
 * body extractors, under which a blank line that ends the message is none. */
bool FindBlankLineBeforeEnd(const char* message, size_t length, size_t* position)
{
    if (length < kBlankLineSize + 1)
        return false;
    return FindBlankLine(message, length, length - kBlankLineSize - 1, position);
}

/* A NUL-terminated copy of n bytes. */
char* CopyBytes(const char* data, size_t n)
{
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, data, n);
    copy[n] = '\0';
    return copy;
}

/* Reads a body length as a decimal number the way strtol does (leading
 * white space, an optional sign, the digits that follow). FALSE for no
 * digits, a negative value or one above limit; digits are not read past
 * limit, so nothing overflows. */
bool ReadContentLength(const char* text, uint64_t limit, uint64_t* value)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        p++;
    if (*p == '-')
        return false;
    if (*p == '+')
        p++;
    if (!IsDigit(*p))
        return false;
    uint64_t result = 0;
    for (; IsDigit(*p); p++)
    {
        result = result * 10 + static_cast<uint64_t>(*p - '0');
        if (result > limit)
            return false;
    }
    *value = result;
    return true;
}

/* The body of GetBody, also with its length. */
int TakeBody(const char* message, uint64_t length, char** body, size_t* bodyLength)
{
    if (!message || !body || length < ORU_HTTP_MIN_MESSAGE ||
        length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return -1;
    size_t blank = 0;
    const size_t size = static_cast<size_t>(length);
    if (!FindBlankLineBeforeEnd(message, size, &blank))
        return -1;
    const size_t start = blank + kBlankLineSize;
    char* copy = CopyBytes(message + start, size - start);
    if (!copy)
        return -1;
    *body = copy;
    if (bodyLength)
        *bodyLength = size - start;
    return 1;
}

} // namespace

int OruHttp_ParseStatusLine(const char* line, int* major, int* minor, int* statusCode,
                            const char** reason)
{
    if (!line)
        return ORU_HTTP_STATUS_NULL;
    if (strnlen(line, kMinStatusLine) < static_cast<size_t>(kMinStatusLine))
        return ORU_HTTP_STATUS_SHORT;
    if (strncmp(line, "HTTP/", 5) != 0)
        return ORU_HTTP_STATUS_PREFIX;
    if (!IsDigit(line[5]))
        return ORU_HTTP_STATUS_MAJOR;
    if (line[6] != '.')
        return ORU_HTTP_STATUS_DOT;
    if (!IsDigit(line[7]))
        return ORU_HTTP_STATUS_MINOR;
    if (line[8] != ' ')
        return ORU_HTTP_STATUS_SPACE;
    if (line[9] < '0' || line[9] > '5')
        return ORU_HTTP_STATUS_CODE_FIRST;
    if (!IsDigit(line[10]))
        return ORU_HTTP_STATUS_CODE_SECOND;
    if (!IsDigit(line[11]))
        return ORU_HTTP_STATUS_CODE_THIRD;
    if (line[12] != ' ')
        return ORU_HTTP_STATUS_REASON_SPACE;

    if (major)
        *major = line[5] - '0';
    if (minor)
        *minor = line[7] - '0';
    if (statusCode)
        *statusCode = 100 * (line[9] - '0') + 10 * (line[10] - '0') + (line[11] - '0');
    if (reason)
        *reason = line + kReasonOffset;
    return 1;
}

int OruHttp_SplitHeaderLines(const char* text, uint64_t length, char*** lines)
{
    if (!text || !lines || length < ORU_HTTP_MIN_MESSAGE ||
        length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return -1;

    const size_t size = static_cast<size_t>(length);
    const int count = WalkLines(text, size, nullptr, nullptr);
    const size_t pointers = (static_cast<size_t>(count) + 1) * sizeof(char*);
    char* block = static_cast<char*>(malloc(pointers + size + 1));
    if (!block)
        return -1;

    char** array = reinterpret_cast<char**>(block);
    char* copy = block + pointers;
    memcpy(copy, text, size);
    copy[size] = '\0';
    WalkLines(text, size, copy, array);
    array[count] = nullptr;
    *lines = array;
    return count;
}

const char* OruHttp_GetFieldValue(char* const* lines, int count, const char* name)
{
    if (!lines || !name)
        return nullptr;
    const size_t nameLength = strlen(name);
    for (int i = 0; i < count && lines[i]; i++)
    {
        const char* line = lines[i];
        const char* colon = strchr(line, ':');
        if (!colon || colon == line || colon[1] == '\0')
            continue;
        if (static_cast<size_t>(colon - line) != nameLength)
            continue;
        bool same = true;
        for (size_t k = 0; k < nameLength && same; k++)
            same = LowerAscii(line[k]) == LowerAscii(name[k]);
        if (same)
            return colon + 2;
    }
    return nullptr;
}

int OruHttp_GetContent(const char* message, uint32_t length, char** body, uint32_t* bodyLength,
                       const char* contentType)
{
    if (body)
        *body = nullptr;
    if (!message || !body || length < ORU_HTTP_MIN_MESSAGE)
        return -1;

    char** lines = nullptr;
    const int count = OruHttp_SplitHeaderLines(message, length, &lines);
    if (count <= 0)
    {
        free(lines);
        return -1;
    }

    int result = -1;
    size_t blank = 0;
    int headerLines = 0;
    const char* value = nullptr;
    uint64_t bodySize = 0;
    size_t head = 0;

    /* Only the head's lines are header lines: a body line that looks like
     * a header must not decide the type or the length. */
    while (headerLines < count && lines[headerLines][0] != '\0')
        headerLines++;

    if (contentType)
    {
        value = OruHttp_GetFieldValue(lines, headerLines, "Content-Type");
        if (!value || strcmp(value, contentType) != 0)
            goto done;
    }

    if (!FindBlankLineBeforeEnd(message, length, &blank))
        goto done;
    head = blank + kBlankLineSize;

    value = OruHttp_GetFieldValue(lines, headerLines, "Content-Length");
    if (value)
    {
        if (!ReadContentLength(value, length, &bodySize))
            goto done;
    }
    else
    {
        bodySize = length - head;
    }
    if (bodySize == 0 || bodySize > length || head + bodySize != length)
        goto done;

    *body = CopyBytes(message + head, static_cast<size_t>(bodySize));
    if (!*body)
        goto done;
    if (bodyLength)
        *bodyLength = static_cast<uint32_t>(bodySize);
    result = 1;

done:
    free(lines);
    return result;
}

int OruHttp_GetBody(const char* message, uint64_t length, char** body)
{
    return TakeBody(message, length, body, nullptr);
}

int OruHttp_GetJsonBody(const char* message, uint64_t length, OruJsonValue** value,
                        OruJsonValue** object)
{
    if (!value || !object)
        return -1;
    char* body = nullptr;
    size_t bodyLength = 0;
    if (TakeBody(message, length, &body, &bodyLength) != 1)
        return -1;

    OruJsonValue* parsed = OruJson_Parse(body, bodyLength, 0);
    free(body);
    *value = parsed;
    if (OruJson_Type(parsed) != ORU_JSON_OBJECT)
    {
        *object = nullptr;
        return -1;
    }
    *object = parsed;
    return 1;
}

const char* OruHttp_FindBody(const char* message, uint32_t length)
{
    if (!message || length == 0)
        return nullptr;
    size_t blank = 0;
    if (!FindBlankLine(message, length, length, &blank))
        return nullptr;
    return message + blank + kBlankLineSize;
}

char* OruHttp_FormatString(const char* message, uint32_t length)
{
    if (!message || length == 0)
        return nullptr;
    size_t blank = 0;
    if (!FindBlankLine(message, length, length, &blank))
        return nullptr;
    const size_t head = blank + kBlankLineSize;

    char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!copy)
        return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < head; i++)
    {
        if (message[i] != '\r')
            copy[out++] = message[i];
    }
    memcpy(copy + out, message + head, length - head);
    out += length - head;
    copy[out] = '\0';
    return copy;
}
