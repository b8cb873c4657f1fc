/*
 * The proxy configuration from the environment, else from the system-wide
 * proxy file, else from the desktop's settings through libproxy. Read by the proxy object when it
 * is made (usually at network start-up on the main thread) and consulted from any thread
 * afterwards; a configuration never changes once read.
 */
#include "rtc/proxy_config.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <proxy.h>

#include "utils/utf8.h"

extern char** environ;

struct OruProxyConfig
{
    std::map<std::string, std::string> proxies; /* lower-case scheme -> proxy value */
    std::vector<std::string> exceptions;        /* lower-case bypass patterns */
    bool simpleHostNames = false;               /* hosts without a dot bypass the proxy */
    pxProxyFactory* factory = nullptr;          /* set when read from the desktop settings */
};

namespace
{

/* The destination libproxy is asked about when the configuration is read:
 * a name under a reserved top-level domain, which never resolves. */
const char* const kProbeHost = "quor-oru.invalid";

std::string Lower(std::string text)
{
    for (char& c : text)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int DefaultPort(const std::string& scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

/* Splits "host[:port]" or "[v6][:port]" into host and port text. */
void SplitHostPort(const std::string& authority, std::string* host, std::string* port)
{
    host->clear();
    port->clear();
    if (!authority.empty() && authority[0] == '[')
    {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
        {
            *host = authority;
            return;
        }
        *host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':')
            *port = authority.substr(close + 2);
        return;
    }
    const size_t colon = authority.find(':');
    if (colon != std::string::npos && authority.find(':', colon + 1) == std::string::npos)
    {
        *host = authority.substr(0, colon);
        *port = authority.substr(colon + 1);
        return;
    }
    *host = authority;
}

/* The serialised URL of a proxy value stored under key; false when the
 * value does not make a URL. */
bool SerializeProxy(const std::string& key, const std::string& value, std::string* out)
{
    std::string text = Trim(value);
    if (text.find("://") == std::string::npos)
        text = key + "://" + text;
    const size_t mark = text.find("://");
    const std::string scheme = Lower(text.substr(0, mark));
    if (scheme.empty() || !isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    for (char c : scheme)
    {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    const std::string rest = text.substr(mark + 3);
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, authorityEnd);
    std::string path = authorityEnd == std::string::npos ? "" : rest.substr(authorityEnd);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1); /* credentials are never used nor shown */
    std::string host;
    std::string port;
    SplitHostPort(authority, &host, &port);
    host = Lower(host);
    if (host.empty() || host.find_first_of(" \t\r\n<>\\^|%") != std::string::npos)
        return false;
    if (!port.empty())
    {
        if (!IsDigits(port) || port.size() > 5 || atoi(port.c_str()) > 65535)
            return false;
        port = std::to_string(atoi(port.c_str()));
        if (atoi(port.c_str()) == DefaultPort(scheme))
            port.clear();
    }
    if (path.empty() && DefaultPort(scheme) > 0)
        path = "/";
    *out = scheme + "://" + host + (port.empty() ? "" : ":" + port) + path;
    return true;
}

/* The host a destination names: the host of a URL, else the text without
 * a port; brackets of an IPv6 literal removed. */
std::string HostOf(const std::string& address)
{
    std::string authority = address;
    const size_t mark = address.find("://");
    if (mark != std::string::npos)
    {
        authority = address.substr(mark + 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        const size_t at = authority.rfind('@');
        if (at != std::string::npos)
            authority = authority.substr(at + 1);
    }
    std::string host;
    std::string port;
    SplitHostPort(authority, &host, &port);
    if (!port.empty() && !IsDigits(port))
        host = authority;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

bool GlobMatch(const char* pattern, const char* text)
{
    /* Iterative match with one backtrack point for the last '*'. */
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text)
    {
        if (*pattern == '*')
        {
            star = pattern++;
            resume = text;
        }
        else if (*pattern == *text)
        {
            pattern++;
            text++;
        }
        else if (star)
        {
            pattern = star + 1;
            text = ++resume;
        }
        else
            return false;
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

bool CidrMatch(const std::string& host, const std::string& pattern)
{
    const size_t slash = pattern.find('/');
    const std::string bits = pattern.substr(slash + 1);
    struct in_addr network = {};
    struct in_addr address = {};
    if (!IsDigits(bits) || bits.size() > 2 || atoi(bits.c_str()) > 32 ||
        inet_pton(AF_INET, pattern.substr(0, slash).c_str(), &network) != 1 ||
        inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    const int prefix = atoi(bits.c_str());
    const uint32_t mask = prefix == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - prefix));
    return (network.s_addr & mask) == (address.s_addr & mask);
}

bool MatchesException(const std::string& host, const std::string& entry)
{
    if (entry == "*")
        return true;
    std::string pattern;
    std::string port;
    SplitHostPort(entry, &pattern, &port);
    if (!port.empty() && !IsDigits(port))
        pattern = entry;
    if (pattern.size() >= 2 && pattern.front() == '[' && pattern.back() == ']')
        pattern = pattern.substr(1, pattern.size() - 2);
    if (pattern.empty() || host.empty())
        return false;
    if (pattern.find('/') != std::string::npos)
        return CidrMatch(host, pattern);
    if (pattern.find('*') != std::string::npos)
        return GlobMatch(pattern.c_str(), host.c_str());
    if (pattern[0] == '.')
        return EndsWith(host, pattern) || host == pattern.substr(1);
    return host == pattern || EndsWith(host, "." + pattern);
}

/* Adds the entries of a list separated by "," to the exceptions, trimmed
 * and lower-cased. */
void AddExceptions(OruProxyConfig* config, const std::string& list)
{
    size_t start = 0;
    while (start <= list.size())
    {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = Lower(Trim(list.substr(start, comma - start)));
        if (!item.empty())
            config->exceptions.push_back(item);
        start = comma + 1;
    }
}

/* The configuration of the environment's *_proxy variables, or NULL when
 * none names a proxy. */
OruProxyConfig* FromEnvironment()
{
    struct Value
    {
        std::string text;
        bool lowerCaseName;
    };
    std::map<std::string, Value> values;
    for (char** entry = environ; entry && *entry; entry++)
    {
        const char* equals = strchr(*entry, '=');
        if (!equals)
            continue;
        const std::string name(*entry, static_cast<size_t>(equals - *entry));
        const std::string lower = Lower(name);
        if (!EndsWith(lower, "_proxy") || lower.size() == strlen("_proxy"))
            continue;
        const std::string text = Trim(equals + 1);
        if (text.empty())
            continue;
        const std::string scheme = lower.substr(0, lower.size() - strlen("_proxy"));
        const bool isLower = name == lower;
        auto found = values.find(scheme);
        if (found == values.end() || (isLower && !found->second.lowerCaseName))
            values[scheme] = Value{text, isLower};
    }
    OruProxyConfig* config = new (std::nothrow) OruProxyConfig();
    if (!config)
        return nullptr;
    for (const auto& [scheme, value] : values)
    {
        if (scheme != "no")
            config->proxies[scheme] = value.text;
    }
    if (config->proxies.empty())
    {
        delete config;
        return nullptr;
    }
    auto noProxy = values.find("no");
    if (noProxy != values.end())
        AddExceptions(config, noProxy->second.text);
    return config;
}

/* A value of the proxy file without the quotes around it. */
std::string Unquote(const std::string& text)
{
    std::string value = Trim(text);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = Trim(value.substr(1, value.size() - 2));
    return value;
}

/* The configuration of the system-wide proxy file, or NULL when it cannot
 * be read, PROXY_ENABLED is not yes, or it names no proxy. */
OruProxyConfig* FromSysconfig()
{
    const char* moved = getenv(ORU_PROXY_SYSCONFIG_ENV);
    std::ifstream file(moved && moved[0] ? moved : ORU_PROXY_SYSCONFIG_FILE);
    if (!file)
        return nullptr;
    std::map<std::string, std::string> values;
    std::string line;
    /* The file is a handful of lines; a bound keeps a wrong path (a device)
     * from being read without end. */
    for (int count = 0; count < 4096 && std::getline(file, line); count++)
    {
        line = Trim(line);
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        values[Trim(line.substr(0, equals))] = Unquote(line.substr(equals + 1));
    }
    if (Lower(values["PROXY_ENABLED"]) != "yes")
        return nullptr;
    OruProxyConfig* config = new (std::nothrow) OruProxyConfig();
    if (!config)
        return nullptr;
    for (const auto& [key, scheme] : {std::pair<const char*, const char*>{"HTTP_PROXY", "http"},
                                      {"HTTPS_PROXY", "https"},
                                      {"FTP_PROXY", "ftp"}})
    {
        if (!values[key].empty())
            config->proxies[scheme] = values[key];
    }
    if (config->proxies.empty())
    {
        delete config;
        return nullptr;
    }
    AddExceptions(config, values["NO_PROXY"]);
    return config;
}

/* The configuration of the desktop's settings, or NULL when libproxy is
 * unavailable. */
OruProxyConfig* FromDesktop()
{
    pxProxyFactory* factory = px_proxy_factory_new();
    if (!factory)
        return nullptr;
    OruProxyConfig* config = new (std::nothrow) OruProxyConfig();
    if (!config)
    {
        px_proxy_factory_free(factory);
        return nullptr;
    }
    config->factory = factory;
    for (const char* scheme : {"http", "https"})
    {
        const std::string probe = std::string(scheme) + "://" + kProbeHost + "/";
        char** list = px_proxy_factory_get_proxies(factory, probe.c_str());
        for (char** entry = list; entry && *entry; entry++)
        {
            const std::string value = *entry;
            if (value.rfind("direct://", 0) == 0)
                continue;
            config->proxies.emplace(scheme, value);
            if (value.rfind("socks", 0) == 0)
                config->proxies.emplace("socks", value);
        }
        px_proxy_factory_free_proxies(list);
    }
    return config;
}

/* What the desktop settings say for host: false when it goes direct. */
bool DesktopUsesProxy(pxProxyFactory* factory, const std::string& host)
{
    const bool literal6 = host.find(':') != std::string::npos;
    const std::string url = "http://" + (literal6 ? "[" + host + "]" : host) + "/";
    char** list = px_proxy_factory_get_proxies(factory, url.c_str());
    const bool direct = list && list[0] && strncmp(list[0], "direct://", 9) == 0;
    px_proxy_factory_free_proxies(list);
    return !direct;
}

} // namespace

OruProxyConfig* OruProxyConfig_Get(void)
{
    OruProxyConfig* config = FromEnvironment();
    if (!config)
        config = FromSysconfig();
    return config ? config : FromDesktop();
}

BOOL OruProxyConfig_UseProxyForAddress(OruProxyConfig* config, const char* address)
{
    if (!config || !address || !OruUtf8_IsValid(address, strlen(address)))
        return TRUE;
    const std::string host = HostOf(Lower(address));
    if (config->simpleHostNames && host.find('.') == std::string::npos)
        return FALSE;
    for (const std::string& exception : config->exceptions)
    {
        if (MatchesException(host, exception))
            return FALSE;
    }
    if (config->factory && !host.empty() && !DesktopUsesProxy(config->factory, host))
        return FALSE;
    return TRUE;
}

int OruProxyConfig_GetProxyForScheme(OruProxyConfig* config, const char* scheme, char* buffer,
                                     size_t size)
{
    if (!config || !scheme || !OruUtf8_IsValid(scheme, strlen(scheme)))
        return -1;
    const std::string key = Lower(scheme);
    auto found = config->proxies.find(key);
    if (found == config->proxies.end())
        found = config->proxies.find("all");
    if (found == config->proxies.end())
        return -1;
    /* A value without a scheme is a proxy for its own scheme; an "all"
     * value without one is taken as an HTTP proxy, as other tools do. */
    const std::string defaultScheme = found->first == "all" ? "http" : found->first;
    std::string url;
    if (!SerializeProxy(defaultScheme, found->second, &url))
        return -1;
    if (!buffer || size < url.size() + 1)
        return 0;
    memcpy(buffer, url.c_str(), url.size() + 1);
    return 1;
}

void OruProxyConfig_Release(OruProxyConfig* config)
{
    if (!config)
        return;
    if (config->factory)
        px_proxy_factory_free(config->factory);
    delete config;
}
