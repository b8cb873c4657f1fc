/*
 * The invitation link service as the program sees it: its base URL and the
 * invitation page named in the link requests (both settings, copied here
 * once at start by OruLinkService_Configure so the directory thread and the
 * window read the same values), and the one HTTPS request shape of its
 * callers (directory/invitation.h, directory/client_data.h).
 *
 * Threads: any; the two values sit behind a lock and are handed out as
 * copies. A request runs on the calling thread.
 *
 * Safety: the service is reached over https only, a request follows no
 * redirect, and no URL, header or body is logged (links and documents hold
 * passwords).
 */
#pragma once

#include <string>
#include <vector>

#include <winpr/wtypes.h>

#include "core/settings.h"
#include "utils/attributes.h"

/* The settings that name the link service and the invitation page. */
#define ORU_LINK_SERVICE_URL_OPTION "LinkServiceUrl"
#define ORU_INVITATION_PAGE_URL_OPTION "InvitationPageUrl"

/* Copies both settings into the process-wide values (a NULL settings reads
 * the defaults). */
void OruLinkService_Configure(const OruSettings* settings);
/* Replace one value (tests, and the configure step). */
void OruLinkService_SetBaseUrl(const char* url);
void OruLinkService_SetInvitationPageUrl(const char* url);
/* Copies of the values; the base URL without a trailing "/". */
std::string OruLinkService_GetBaseUrl(void);
std::string OruLinkService_GetInvitationPageUrl(void);

/* What a link-service request gave. */
struct OruLinkServiceReply
{
    int transfer = -1;     /* libcurl's result; -1 when no request could be made */
    long status = 0;       /* HTTP status when the transfer succeeded */
    bool overflow = false; /* the body outgrew what a reply may have */
    std::string body;
};

/* Performs one request to an https url: a POST of body (when post) or a GET,
 * with headers in order (each "Name: value"). FALSE when no request could be
 * made (not https, libcurl refused); otherwise TRUE with the reply filled.
 */
ORU_MUST_CHECK BOOL OruLinkService_Request(const std::string& url, BOOL post,
                                           const std::string& body,
                                           const std::vector<std::string>& headers,
                                           OruLinkServiceReply* reply);
