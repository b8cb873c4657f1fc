/*
 * The HTTP request object of the relay code and the service layer
 * (`CurlHelper`): one request with a method, headers, an optional body,
 * performed once, with the response's headers and status readable after it
 * and its body returned as text. The relay association and the directory
 * client's REST calls use it; the HTTP-signature code reads the request's
 * method, target and header values through it. Every request is set up as
 * the core's calls set a handle up (rtc/curl.h): time-outs, redirects, the
 * proxy and verification against the program's trust anchors; its user
 * agent is the one of rtc/user_agent.h, which names the operating system.
 *
 * A request object belongs to one thread at a time; the transfer blocks it.
 * Errors are relay errors (rtc/zib_error.h): Internal (a header list or an
 * option could not be set, or a header holds a line break), Transfer (the
 * transfer failed; libcurl's text) and Payload (the body is not UTF-8).
 * Nothing logs.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/attributes.h"
#include "rtc/curl.h"
#include "rtc/http_line.h"
#include "rtc/zib_error.h"

namespace quor::curl_helper
{

class CurlHelper
{
public:
    /* A configured request to url (OruCurl_Config, the proxy and the URL
     * through OruCurl_SetUrl), or nothing when libcurl or the URL parser
     * (rtc/web_url.h) refuses the URL. */
    ORU_MUST_CHECK static std::optional<CurlHelper> new_with_url(std::string_view url);

    CurlHelper(CurlHelper&& other) noexcept;
    CurlHelper& operator=(CurlHelper&& other) = delete;
    CurlHelper(const CurlHelper&) = delete;
    CurlHelper& operator=(const CurlHelper&) = delete;
    /* Cleans the handle up and gives the trust-anchor reference back. */
    ~CurlHelper();

    /* GET, POST or PUT (recorded as "get", "post", "put"); any other method
     * is a programming error that ends the process ("Unmapped HTTP
     * method!"). */
    void set_method(http::Method method);

    /* Appends value to the lower-cased name's values. */
    void add_request_header(std::string_view name, std::string value);
    /* add_request_header("Content-Type", value). */
    void set_content_type(std::string value);
    /* Replaces the body; empty means none. */
    void set_body(std::vector<uint8_t> body);
    void set_body(std::string_view body);

    /* The total time-out of the transfer. Internal when libcurl refuses. */
    ORU_MUST_CHECK zib::ZibResult<void> set_timeout(std::chrono::milliseconds timeout);

    /* Follows no redirect: for requests that carry a signature or a token,
     * which must not reach another origin. Internal when libcurl refuses. */
    ORU_MUST_CHECK zib::ZibResult<void> disable_redirects();

    /* Whether the lower-cased name has values. */
    bool has_request_header(std::string_view name) const;
    /* The response header stored under exactly name (as the server spelled
     * it); the last of the final reply wins. */
    std::optional<std::string> get_response_header(std::string_view name) const;
    const std::map<std::string, std::string>& response_headers() const { return responseHeaders_; }
    /* The HTTP status from libcurl, nothing when it has none. */
    std::optional<uint32_t> get_status_code() const;

    /* Sends the request: the header "Expect:" first (libcurl never waits
     * for 100 Continue), then every value of every header as "name: value";
     * the body with its length (an empty POST sends an empty body), and no
     * "Content-Type" unless the caller set one. Collects
     * the response headers (status lines and the blank line dropped, as
     * are lines that are not UTF-8) and returns the body. */
    ORU_MUST_CHECK zib::ZibResult<std::string> perform();

    /* The view of the request that an HTTP signature covers. */
    /* The name's values joined with ", ", or "expected header '<name>' is
     * missing". */
    Result<std::string, std::string> get_header_concatenated_values(std::string_view name) const;
    /* The lower-cased method of a "request-target" header's value (before
     * its first space), else the recorded method, else "method is
     * missing"; "invalid 'Request-Target' header: <value>" for a value
     * without a space. */
    Result<std::string, std::string> get_lowercased_method() const;
    /* The target of a "request-target" header (after its first space), else
     * the path of the URL. */
    Result<std::string, std::string> get_target() const;

private:
    CurlHelper() = default;

    CURL* easy_ = nullptr;
    std::map<std::string, std::vector<std::string>> requestHeaders_;
    std::vector<uint8_t> body_;
    size_t bodySent_ = 0;
    std::map<std::string, std::string> responseHeaders_;
    std::vector<std::string> headerLines_;
    std::string responseBody_;
    std::optional<std::string> method_;
    std::string path_;
};

} // namespace quor::curl_helper
