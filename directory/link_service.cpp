/*
 * The invitation link service's addresses and its request shape; see
 * link_service.h.
 */
#include "directory/link_service.h"

#include <mutex>

#include <curl/curl.h>

#include "directory/oauth_util.h"
#include "utils/stream.h"

namespace
{

std::mutex gLock;
std::string gBaseUrl = "https://link.quor.net";
std::string gPageUrl = "https://quor.net/invitation";

/* Most bytes a link-service reply may have: a link or a small document. */
constexpr size_t kMaxReply = 256 * 1024;

} // namespace

void OruLinkService_Configure(const OruSettings* settings)
{
    const char* base = OruSettings_GetStringOption(settings, ORU_LINK_SERVICE_URL_OPTION);
    const char* page = OruSettings_GetStringOption(settings, ORU_INVITATION_PAGE_URL_OPTION);
    OruLinkService_SetBaseUrl(base ? base : "");
    OruLinkService_SetInvitationPageUrl(page ? page : "");
}

void OruLinkService_SetBaseUrl(const char* url)
{
    std::string text = url ? url : "";
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    std::lock_guard<std::mutex> guard(gLock);
    gBaseUrl = text;
}

void OruLinkService_SetInvitationPageUrl(const char* url)
{
    std::lock_guard<std::mutex> guard(gLock);
    gPageUrl = url ? url : "";
}

std::string OruLinkService_GetBaseUrl(void)
{
    std::lock_guard<std::mutex> guard(gLock);
    return gBaseUrl;
}

std::string OruLinkService_GetInvitationPageUrl(void)
{
    std::lock_guard<std::mutex> guard(gLock);
    return gPageUrl;
}

BOOL OruLinkService_Request(const std::string& url, BOOL post, const std::string& body,
                            const std::vector<std::string>& headers, OruLinkServiceReply* reply)
{
    if (!reply || !OruOAuthUtil_IsHttpsUrl(url.c_str()))
        return FALSE;
    *reply = OruLinkServiceReply{};
    OruStreamPtr stream(OruStream_New(nullptr, ORU_OAUTH_BODY_CAPACITY, TRUE));
    CURL* curl = stream ? OruOAuthUtil_GetCurlRequest(url.c_str(), stream.get()) : nullptr;
    if (!curl)
        return FALSE;
    struct curl_slist* list = nullptr;
    bool ready = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    for (const std::string& header : headers)
    {
        struct curl_slist* grown = ready ? curl_slist_append(list, header.c_str()) : nullptr;
        ready = grown != nullptr;
        list = grown ? grown : list;
    }
    if (ready && post)
        ready = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size())) ==
                    CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK;
    if (ready)
    {
        reply->transfer = OruCurl_Perform(curl, post, &list);
        if (reply->transfer == CURLE_OK)
        {
            (void)curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply->status);
            const size_t length = OruStream_GetPosition(stream.get());
            reply->overflow = length > kMaxReply;
            reply->body.assign(reinterpret_cast<const char*>(OruStream_Buffer(stream.get())),
                               reply->overflow ? 0 : length);
        }
    }
    curl_slist_free_all(list);
    OruCurl_Cleanup(curl);
    return ready ? TRUE : FALSE;
}
