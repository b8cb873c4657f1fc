/*
 * PAM check of delegated credentials (see pam_logon.h). Runs on the thread
 * that asks, usually the session's receive thread; no state.
 */
#include "platform/linux/lib/shared/pam_logon.h"

#include <cstdlib>
#include <cstring>

#include <security/pam_appl.h>

#include "utils/log_macros.h"

#define TAG "OruPam"

namespace
{

/* What the conversation answers with. */
struct Answers
{
    const char* username;
    const char* password;
};

bool UsableService(const char* service)
{
    if (!service)
        return false;
    const size_t length = strnlen(service, ORU_PAM_MAX_SERVICE + 1);
    if (length == 0 || length > ORU_PAM_MAX_SERVICE)
        return false;
    if (strchr(service, '/') || strcmp(service, ".") == 0 || strcmp(service, "..") == 0)
        return false;
    return true;
}

void FreeResponses(struct pam_response* responses, int count)
{
    for (int i = 0; i < count; i++)
    {
        if (responses[i].resp)
        {
            explicit_bzero(responses[i].resp, strlen(responses[i].resp));
            free(responses[i].resp);
        }
    }
    free(responses);
}

/* A hidden prompt gets the password and a visible one the user name;
 * information and error texts get no answer. Anything else ends the
 * conversation. */
int Converse(int count, const struct pam_message** messages, struct pam_response** replies,
             void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !replies || !data)
        return PAM_CONV_ERR;
    const auto* answers = static_cast<const Answers*>(data);
    auto* responses = static_cast<struct pam_response*>(calloc(count, sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; i++)
    {
        const char* answer = nullptr;
        switch (messages[i]->msg_style)
        {
        case PAM_PROMPT_ECHO_OFF:
            answer = answers->password;
            break;
        case PAM_PROMPT_ECHO_ON:
            answer = answers->username;
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            ORU_WLOG_DBG(TAG, "PAM message: %s", messages[i]->msg ? messages[i]->msg : "");
            continue;
        default:
            FreeResponses(responses, count);
            return PAM_CONV_ERR;
        }
        responses[i].resp = strdup(answer);
        if (!responses[i].resp)
        {
            FreeResponses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *replies = responses;
    return PAM_SUCCESS;
}

} // namespace

const char* OruPamLogon_GetService(const OruSettings* settings)
{
    const char* service = nullptr;
    if (settings && OruSettings_GetStrValue(settings, ORU_PAM_SERVICE_SETTING, &service) == 1 &&
        UsableService(service))
        return service;
    return ORU_PAM_DEFAULT_SERVICE;
}

int OruPamLogon_Check(const char* service, const char* username, const char* password)
{
    if (!UsableService(service))
    {
        ORU_WLOG_ERR(TAG, "Unusable PAM service name");
        return -1;
    }
    /* An empty user or password never logs anybody on, whatever a module
     * configured with "nullok" would say. */
    if (!username || !*username || !password || !*password)
        return -1;
    Answers answers = {username, password};
    const struct pam_conv conversation = {&Converse, &answers};
    pam_handle_t* handle = nullptr;
    int status = pam_start(service, username, &conversation, &handle);
    if (status != PAM_SUCCESS)
    {
        ORU_WLOG_ERR(TAG, "pam_start(%s) failed: %d", service, status);
        return -1;
    }
    status = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (status != PAM_SUCCESS)
        ORU_WLOG_WARN(TAG, "Logon refused by PAM service %s: %s", service,
                      pam_strerror(handle, status));
    pam_end(handle, status);
    return status == PAM_SUCCESS ? 0 : -1;
}

int OruPamLogon_OnLogon(void* context, OruSrd*, const char* username, const char* password)
{
    const char* service = context ? static_cast<const char*>(context) : ORU_PAM_DEFAULT_SERVICE;
    return OruPamLogon_Check(service, username, password);
}
