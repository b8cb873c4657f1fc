/*
 * URLs of the relay code and the HTTP request object, parsed the way the
 * WHATWG URL Standard parses an absolute URL (no base URL): the scheme in
 * lower case; for the special schemes (http, https, ws, wss, ftp) a host
 * that is lower-cased, percent-decoded and checked, IPv4 numbers in any of
 * the Standard's forms written dotted, the default port dropped, "\" read as
 * "/", and "." and ".." path segments resolved; for other schemes (tcp,
 * tls) an opaque host kept as written. Paths, queries and fragments are
 * percent-encoded with the Standard's encode sets. Tabs and newlines are
 * removed and leading and trailing C0 controls and spaces trimmed.
 *
 * Not supported, and refused: the "file" scheme, hosts that need IDNA
 * (non-ASCII domains). IPv6 literals are kept in brackets as written, lower-
 * cased, after a check of their characters.
 *
 * A parsed URL is a plain value; any thread; nothing logs.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/attributes.h"

namespace quor
{

class WebUrl
{
public:
    /* The URL, or nothing when the text is not a valid absolute URL. */
    ORU_MUST_CHECK static std::optional<WebUrl> parse(std::string_view text);

    /* The scheme, lower case, without ":". */
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    /* The host as serialised; nothing for a URL without authority. */
    const std::optional<std::string>& host() const { return host_; }
    /* The explicit port unless it is the scheme's default. */
    std::optional<uint16_t> port() const { return port_; }
    /* The explicit port, else the special scheme's default port. */
    std::optional<uint16_t> port_or_default() const;
    /* The path as serialised ("/" at least for special schemes). */
    const std::string& path() const { return path_; }
    /* The query without "?"; nothing when the URL has no "?". */
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    /* Whether the scheme is one of the special schemes. */
    bool is_special() const;

    /* The same URL under another scheme with every other part kept as it
     * was parsed (host, explicit port, path, query), as the relay
     * candidates' ICE-like form renames its URL; nothing when the text is
     * not a valid scheme (an ASCII letter, then letters, digits, "+", "-",
     * "."), which is lower-cased. */
    ORU_MUST_CHECK std::optional<WebUrl> with_scheme(std::string_view scheme) const;

    /* The full serialisation (the Standard's "href"). */
    std::string serialize() const;

    /* The default port of a special scheme ("http" 80, "https" 443, "ws" 80,
     * "wss" 443, "ftp" 21); nothing for another scheme. */
    static std::optional<uint16_t> special_port(std::string_view scheme);

private:
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    std::optional<uint16_t> port_;
    std::string path_;
    bool opaquePath_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace quor
