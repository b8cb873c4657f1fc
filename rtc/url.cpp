/*
 * Splitting, making and query parsing of URLs; see url.h. Pure functions,
 * any thread.
 */
#include "rtc/url.h"

#include "utils/decimal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <arpa/inet.h>

namespace
{

struct DefaultPort
{
    const char* scheme;
    int32_t port;
};

constexpr DefaultPort kDefaultPorts[] = {
    {"ftp", 21}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

constexpr long kMaxPort = 65535;

/* Reads the decimal digits at the start of text; stops at the first other
 * character. FALSE when the value passes kMaxPort (digits are not read past
 * that, so nothing overflows). No digits read as 0. */
bool ReadPort(const char* text, int32_t* port)
{
    long value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++)
    {
        value = value * 10 + (*p - '0');
        if (value > kMaxPort)
            return false;
    }
    *port = static_cast<int32_t>(value);
    return true;
}

char* CopyOrNull(const char* text) { return text ? strdup(text) : nullptr; }

} // namespace

int32_t OruUrl_DefaultPort(const char* scheme)
{
    if (!scheme)
        return 0;
    for (const DefaultPort& entry : kDefaultPorts)
    {
        if (strcmp(scheme, entry.scheme) == 0)
            return entry.port;
    }
    return 0;
}

int OruUrl_Split(const char* url, OruUrl* out, uint32_t flags)
{
    if (!out)
        return -1;
    memset(out, 0, sizeof(*out));
    if (!url)
        return -1;

    char* copy = strdup(url);
    if (!copy)
        return -1;

    int result = -1;
    const char* queryText = nullptr;
    char* hostPart = copy;
    char* path = nullptr;
    char* colon = nullptr;

    char* question = strchr(copy, '?');
    if (question)
    {
        *question = '\0';
        queryText = question + 1;
    }

    char* separator = strstr(copy, "://");
    if (separator)
    {
        *separator = '\0';
        out->scheme = strdup(copy);
        if (!out->scheme)
            goto fail;
        out->port = OruUrl_DefaultPort(out->scheme);
        hostPart = separator + 3;
    }
    else if (!(flags & ORU_URL_ALLOW_NO_SCHEME))
    {
        goto fail;
    }

    /* The path keeps its '/', so it is copied before the host part is cut. */
    path = strchr(hostPart, '/');
    out->path = strdup(path ? path : "/");
    if (!out->path)
        goto fail;
    if (path)
        *path = '\0';

    colon = strchr(hostPart, ':');
    if (colon)
    {
        *colon = '\0';
        if (!ReadPort(colon + 1, &out->port))
            goto fail;
        if (out->port == 0 && !(flags & ORU_URL_ALLOW_PORT_ZERO))
            goto fail;
    }

    out->host = strdup(hostPart);
    if (!out->host)
        goto fail;
    if (queryText)
    {
        out->query = strdup(queryText);
        if (!out->query)
            goto fail;
    }
    result = 1;

fail:
    free(copy);
    if (result != 1)
        OruUrl_Free(out);
    return result;
}

void OruUrl_Free(OruUrl* url)
{
    if (!url)
        return;
    free(url->scheme);
    free(url->host);
    free(url->path);
    free(url->query);
    memset(url, 0, sizeof(*url));
}

int OruUrl_Make(const OruUrl* parts, char** text)
{
    if (!parts || !parts->scheme || !parts->host || !text)
        return -1;

    char buffer[ORU_URL_MAKE_MAX];
    const char* path = parts->path ? parts->path : "";
    if (parts->port != 0)
        snprintf(buffer, sizeof(buffer), "%s://%s:%d%s", parts->scheme, parts->host,
                 static_cast<int>(parts->port), path);
    else
        snprintf(buffer, sizeof(buffer), "%s://%s%s", parts->scheme, parts->host, path);

    char* copy = CopyOrNull(buffer);
    if (!copy)
        return -1;
    *text = copy;
    return 1;
}

int OruUrl_ParseQuery(OruUrl* url, char separator, int maxPairs, OruUrlQueryPair* pairs)
{
    if (!url || !url->query || !pairs || maxPairs < 1)
        return -1;

    int count = 1;
    pairs[0].name = url->query;
    char* cursor = url->query;
    while (count < maxPairs)
    {
        char* next = strchr(cursor, separator);
        if (!next || separator == '\0')
            break;
        *next = '\0';
        cursor = next + 1;
        pairs[count++].name = cursor;
    }

    for (int i = 0; i < count; i++)
    {
        char* equals = strchr(pairs[i].name, '=');
        if (equals)
        {
            *equals = '\0';
            pairs[i].value = equals + 1;
        }
        else
        {
            pairs[i].value = nullptr;
        }
    }
    return count;
}

BOOL OruUrl_IsIpv6Literal(const char* text)
{
    if (!text)
        return FALSE;
    /* The zone names an interface; the address is what precedes it. */
    const char* zone = strchr(text, '%');
    const std::string address = zone ? std::string(text, zone) : std::string(text);
    struct in6_addr parsed = {};
    return (!zone || zone[1] != '\0') && inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

int OruUrl_JoinHostPort(char* text, size_t size, const char* host, int32_t port)
{
    if (!text || !host)
        return -1;
    const bool bracket = OruUrl_IsIpv6Literal(host);
    const int n = snprintf(text, size, bracket ? "[%s]:%d" : "%s:%d", host, static_cast<int>(port));
    if (n < 0 || static_cast<size_t>(n) >= size)
    {
        if (size > 0)
            text[0] = '\0';
        return -1;
    }
    return n;
}

int OruUrl_SplitHostPort(const char* text, char** host, int32_t* port, int32_t defaultPort)
{
    if (!text || !host)
        return -1;
    std::string name;
    const char* portText = nullptr;
    if (text[0] == '[')
    {
        const char* close = strchr(text, ']');
        if (!close || (close[1] != '\0' && close[1] != ':'))
            return -1;
        name.assign(text + 1, close);
        if (!OruUrl_IsIpv6Literal(name.c_str()))
            return -1;
        portText = close[1] == ':' ? close + 2 : nullptr;
    }
    else if (OruUrl_IsIpv6Literal(text))
        name = text;
    else
    {
        const char* colon = strrchr(text, ':');
        name = colon ? std::string(text, colon) : std::string(text);
        portText = colon ? colon + 1 : nullptr;
    }
    char* copy = strdup(name.c_str());
    if (!copy)
        return -1;
    *host = copy;
    if (port)
        *port = portText ? OruDecimal_Atoi(portText) : defaultPort;
    return 1;
}
