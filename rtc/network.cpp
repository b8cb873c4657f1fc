/*
 * Network start-up and clean-up.
 */
#include "rtc/network.h"

#include <mutex>

#include <curl/curl.h>
#include <winpr/winsock.h>

#include "rtc/crypto.h"
#include "rtc/name_resolver.h"
#include "rtc/proxy.h"
#include "rtc/tls.h"
#include "rtc/web_pki.h"
#include "utils/env.h"
#include "utils/log_macros.h"

#define TAG "OruNetwork"

namespace
{

/* The counted pair's state; the lock also keeps a second caller from
 * using the services before the first has brought them up. */
std::mutex g_lock;
int g_users = 0;
int g_result = -1;

} // namespace

int OruTransport_WSAStartup(void)
{
    (void)OruCrypto_Startup();
    (void)OruNameResolver_Get();
    (void)OruWebPki_Get();
    (void)OruProxy_Get();
    (void)curl_global_init(CURL_GLOBAL_ALL);
    if (OruEnv_GetBoolValue(ORU_TLS_KEYLOG_ENV, FALSE))
    {
        ORU_WLOG_WARN(TAG, "TLS key logging is on (%s)", ORU_TLS_KEYLOG_ENV);
        OruTls_SetKeyLogEnabled(TRUE);
    }
    WSADATA data = {};
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void OruTransport_WSACleanup(void)
{
    curl_global_cleanup();
    OruProxy_Release();
    (void)OruWebPki_Release();
    OruNameResolver_Release();
    (void)OruCrypto_Cleanup();
    (void)WSACleanup();
}

BOOL OruSocket_Startup(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (++g_users == 1)
        g_result = OruTransport_WSAStartup();
    return g_result == 0 ? TRUE : FALSE;
}

void OruSocket_Cleanup(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_users == 0)
        return;
    if (--g_users == 0)
        OruTransport_WSACleanup();
}
