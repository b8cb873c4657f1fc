/*
 * Views of the directory client's objects: the OAuth client, certificates
 * and the certificate-material record. Texts go to the core as
 * NUL-terminated copies that live for the whole call; a text holding a NUL
 * byte gives TextHoldsNul. Ending an OAuth client or certificate-material
 * view frees the object; a certificate view made by copy owns the copy.
 *
 * Results: the methods return the core's results unchanged unless stated.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "directory/cert_data.h"
#include "directory/oauth_client.h"
#include "service/views/conversions.h"
#include "service/views/ownership.h"
#include "utils/attributes.h"
#include "utils/cert.h"

namespace quor::views
{

namespace oauth
{
class OAuthClient
{
public:
    ORU_MUST_CHECK static std::optional<OAuthClient> create();

    OruOAuthClient* handle() const { return handle_.get(); }

    /* Each gives TextHoldsNul for a text holding a NUL byte. */
    ORU_MUST_CHECK Result<void, ViewError> set_base_url(std::string_view text);
    ORU_MUST_CHECK Result<void, ViewError> set_scope(std::string_view text);
    ORU_MUST_CHECK Result<void, ViewError> set_client_id(std::string_view text);
    ORU_MUST_CHECK Result<void, ViewError> set_device_code(std::string_view text);
    ORU_MUST_CHECK int send_token_request() { return OruOAuthClient_SendTokenRequest(handle()); }
    ORU_MUST_CHECK int send_authorization_request()
    {
        return OruOAuthClient_SendAuthorizationRequest(handle());
    }
    ORU_MUST_CHECK int start_token_request_thread()
    {
        return OruOAuthClient_StartTokenRequestThread(handle());
    }
    /* OruOAuthClient_GetFinishEventHandle; none for a NULL handle. */
    std::optional<HANDLE> get_finished_EventHandle();
    ORU_MUST_CHECK int init_certificate_path()
    {
        return OruOAuthClient_InitCertificatePath(handle());
    }
    ORU_MUST_CHECK int certificate_load() { return OruOAuthClient_CertificateLoad(handle()); }
    ORU_MUST_CHECK int certificate_create() { return OruOAuthClient_CertificateCreate(handle()); }
    ORU_MUST_CHECK int certificate_delete() { return OruOAuthClient_CertificateDelete(handle()); }
    /* Copies of the core's texts (the core's own copy is released); none
     * when the core has none or it is not UTF-8. */
    std::optional<std::string> get_access_token(bool interactive);
    std::optional<std::string> get_username(bool interactive);
    std::optional<std::string> get_verification_uri()
    {
        return from_core_text(OruOAuthClient_GetVerificationUri(handle()));
    }

private:
    explicit OAuthClient(OruOAuthClient* handle) : handle_(handle, true) {}
    Owned<OruOAuthClient, &OruOAuthClient_Free> handle_;
};
} // namespace oauth

namespace cert
{
class Cert
{
public:
    /* OruCert_Clone of certificate, owned; with free_source the source is
     * then freed with OruCert_Free. None when the clone fails (the source is
     * still freed when asked). */
    ORU_MUST_CHECK static std::optional<Cert> copy(OruCert* certificate, bool free_source);
    /* Takes over a certificate the caller owns. */
    static Cert adopt(OruCert* certificate) { return Cert(certificate); }

    OruCert* handle() const { return handle_.get(); }
    OruCert* release() { return handle_.release(); }

private:
    explicit Cert(OruCert* handle) : handle_(handle, true) {}
    Owned<OruCert, &OruCert_Free> handle_;
};
} // namespace cert

namespace cert_data
{
class CertData
{
public:
    ORU_MUST_CHECK static std::optional<CertData> create();

    OruCertData* handle() const { return handle_.get(); }

    /* A copy of the request text (the core's copy is released); none when
     * the core makes none; TextHoldsNul for a name holding a NUL. */
    ORU_MUST_CHECK Result<std::optional<std::string>, ViewError>
    get_csr(std::string_view common_name, bool restrict_key);
    /* The digest of the saved chain file, empty when there is none; ends the
     * process when the core's text is not UTF-8. */
    std::string get_chain_hash();
    /* The saved chain as an owned certificate view; none when it cannot be
     * loaded. */
    std::optional<cert::Cert> get_trust_ca();
    /* Keeps a copy of the certificate; returns the core's result. */
    OruCert* set_server_cert(OruCert* certificate)
    {
        return OruCertData_SetServerCert(handle(), certificate);
    }
    ORU_MUST_CHECK Result<BOOL, ViewError> save_crt_file(std::string_view text);
    ORU_MUST_CHECK Result<BOOL, ViewError> save_chain_file(std::string_view text);
    ORU_MUST_CHECK Result<BOOL, ViewError> init_paths(std::string_view folder,
                                                      std::string_view base_name);

private:
    explicit CertData(OruCertData* handle) : handle_(handle, true) {}
    Owned<OruCertData, &OruCertData_Free> handle_;
};
} // namespace cert_data

} // namespace quor::views
