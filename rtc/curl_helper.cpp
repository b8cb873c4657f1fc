/*
 * The HTTP request object over libcurl.
 */
#include "rtc/curl_helper.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <curl/curl.h>

#include "rtc/user_agent.h"
#include "rtc/web_url.h"
#include "utils/utf8.h"

namespace quor::curl_helper
{

namespace
{

bool IsUtf8(std::string_view text) { return OruUtf8_IsValid(text.data(), text.size()); }

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != text.npos;
}

struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

std::optional<CurlHelper> CurlHelper::new_with_url(std::string_view url)
{
    CurlHelper helper;
    helper.easy_ = curl_easy_init();
    if (!helper.easy_)
        return std::nullopt;
    (void)OruCurl_Config(helper.easy_);
    /* These requests name the operating system, unlike the core's. */
    (void)curl_easy_setopt(helper.easy_, CURLOPT_USERAGENT, user_agent::get_user_agent().c_str());
    const std::string text(url);
    if (text.find('\0') != std::string::npos || OruCurl_SetUrl(helper.easy_, text.c_str()) != 1)
        return std::nullopt;
    const auto parsed = WebUrl::parse(text);
    if (!parsed)
        return std::nullopt;
    helper.path_ = parsed->path();
    return helper;
}

CurlHelper::CurlHelper(CurlHelper&& other) noexcept
    : easy_(std::exchange(other.easy_, nullptr)), requestHeaders_(std::move(other.requestHeaders_)),
      body_(std::move(other.body_)), responseHeaders_(std::move(other.responseHeaders_)),
      method_(std::move(other.method_)), path_(std::move(other.path_))
{
}

CurlHelper::~CurlHelper()
{
    /* Every made handle took a trust-anchor reference in OruCurl_Config. */
    OruCurl_Cleanup(easy_);
}

void CurlHelper::set_method(http::Method method)
{
    switch (method)
    {
    case http::Method::Get:
        (void)curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        method_ = "get";
        break;
    case http::Method::Post:
        (void)curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        method_ = "post";
        break;
    case http::Method::Put:
        (void)curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
        method_ = "put";
        break;
    default:
        fprintf(stderr, "Unmapped HTTP method!\n");
        abort();
    }
}

void CurlHelper::add_request_header(std::string_view name, std::string value)
{
    requestHeaders_[http::ascii_lowercase(name)].push_back(std::move(value));
}

void CurlHelper::set_content_type(std::string value)
{
    add_request_header("Content-Type", std::move(value));
}

void CurlHelper::set_body(std::vector<uint8_t> body) { body_ = std::move(body); }

void CurlHelper::set_body(std::string_view body) { body_.assign(body.begin(), body.end()); }

zib::ZibResult<void> CurlHelper::set_timeout(std::chrono::milliseconds timeout)
{
    if (curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) != CURLE_OK)
        return Err(zib::Error(zib::ErrorKind::Internal));
    return Ok;
}

zib::ZibResult<void> CurlHelper::disable_redirects()
{
    if (curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK)
        return Err(zib::Error(zib::ErrorKind::Internal));
    return Ok;
}

bool CurlHelper::has_request_header(std::string_view name) const
{
    const auto found = requestHeaders_.find(http::ascii_lowercase(name));
    return found != requestHeaders_.end() && !found->second.empty();
}

std::optional<std::string> CurlHelper::get_response_header(std::string_view name) const
{
    const auto found = responseHeaders_.find(std::string(name));
    if (found == responseHeaders_.end())
        return std::nullopt;
    return found->second;
}

std::optional<uint32_t> CurlHelper::get_status_code() const
{
    long code = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0)
        return std::nullopt;
    return static_cast<uint32_t>(code);
}

zib::ZibResult<std::string> CurlHelper::perform()
{
    using zib::Error;
    using zib::ErrorKind;
    std::unique_ptr<curl_slist, SlistDeleter> list(curl_slist_append(nullptr, "Expect:"));
    if (!list)
        return Err(Error(ErrorKind::Internal));
    for (const auto& [name, values] : requestHeaders_)
    {
        for (const std::string& value : values)
        {
            /* A line break would smuggle a header of its own. */
            if (HasLineBreak(name) || HasLineBreak(value))
                return Err(Error(ErrorKind::Internal));
            const std::string line = name + ": " + value;
            curl_slist* appended = curl_slist_append(list.get(), line.c_str());
            if (!appended)
                return Err(Error(ErrorKind::Internal));
            (void)list.release();
            list.reset(appended);
        }
    }
    /* Without a type of the caller's, a POST names none (libcurl would
     * call any body a form). */
    if (!has_request_header("content-type"))
    {
        curl_slist* appended = curl_slist_append(list.get(), "Content-Type:");
        if (!appended)
            return Err(Error(ErrorKind::Internal));
        (void)list.release();
        list.reset(appended);
    }
    if (curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list.get()) != CURLE_OK)
        return Err(Error(ErrorKind::Internal));

    /* The body, empty too, is handed over from memory: libcurl never reads
     * standard input. */
    bodySent_ = 0;
    const auto size = static_cast<curl_off_t>(body_.size());
    const auto read = +[](char* buffer, size_t item, size_t count, void* self) -> size_t
    {
        auto* helper = static_cast<CurlHelper*>(self);
        const size_t room = item * count;
        const size_t left = helper->body_.size() - helper->bodySent_;
        const size_t n = std::min(room, left);
        if (n)
            memcpy(buffer, helper->body_.data() + helper->bodySent_, n);
        helper->bodySent_ += n;
        return n;
    };
    if (curl_easy_setopt(easy_, CURLOPT_READFUNCTION, read) != CURLE_OK ||
        curl_easy_setopt(easy_, CURLOPT_READDATA, this) != CURLE_OK)
        return Err(Error(ErrorKind::Internal));
    if (method_ == "post" || !body_.empty())
    {
        if (curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, size) != CURLE_OK)
            return Err(Error(ErrorKind::Internal));
    }
    if (method_ == "put" && curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, size) != CURLE_OK)
        return Err(Error(ErrorKind::Internal));

    responseBody_.clear();
    headerLines_.clear();
    const auto write = +[](char* data, size_t item, size_t count, void* self) -> size_t
    {
        static_cast<CurlHelper*>(self)->responseBody_.append(data, item * count);
        return item * count;
    };
    const auto header = +[](char* data, size_t item, size_t count, void* self) -> size_t
    {
        std::string_view line(data, item * count);
        while (line.ends_with("\r\n"))
            line.remove_suffix(2);
        if (!line.empty() && !line.starts_with("HTTP/") && IsUtf8(line))
            static_cast<CurlHelper*>(self)->headerLines_.emplace_back(line);
        return item * count;
    };
    if (curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, write) != CURLE_OK ||
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this) != CURLE_OK ||
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, header) != CURLE_OK ||
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this) != CURLE_OK)
        return Err(Error(ErrorKind::Internal));

    const CURLcode code = curl_easy_perform(easy_);
    (void)curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (code != CURLE_OK)
        return Err(Error::transfer(curl_easy_strerror(code)));
    for (const std::string& line : headerLines_)
    {
        const auto parsed = http::parse_header_line(line);
        if (parsed)
            responseHeaders_[std::string(parsed->name)] = std::string(parsed->value);
    }
    if (!IsUtf8(responseBody_))
        return Err(Error(ErrorKind::Payload));
    return std::move(responseBody_);
}

Result<std::string, std::string>
CurlHelper::get_header_concatenated_values(std::string_view name) const
{
    const auto found = requestHeaders_.find(std::string(name));
    if (found == requestHeaders_.end() || found->second.empty())
        return Err("expected header '" + std::string(name) + "' is missing");
    std::string joined;
    for (const std::string& value : found->second)
    {
        if (!joined.empty())
            joined += ", ";
        joined += value;
    }
    return joined;
}

Result<std::string, std::string> CurlHelper::get_lowercased_method() const
{
    const auto target = get_header_concatenated_values("request-target");
    if (target)
    {
        const size_t space = target.value().find(' ');
        if (space == std::string::npos)
            return Err("invalid 'Request-Target' header: " + target.value());
        return http::ascii_lowercase(target.value().substr(0, space));
    }
    if (!method_)
        return Err(std::string("method is missing"));
    return *method_;
}

Result<std::string, std::string> CurlHelper::get_target() const
{
    const auto target = get_header_concatenated_values("request-target");
    if (target)
    {
        const size_t space = target.value().find(' ');
        if (space == std::string::npos)
            return Err("invalid 'Request-Target' header: " + target.value());
        return target.value().substr(space + 1);
    }
    return path_;
}

} // namespace quor::curl_helper
