#include "service/views/directory.h"

#include <cstdlib>

#include "service/views/config.h"

namespace quor::views
{

namespace
{
/* A text the core allocated for the caller, copied and released. */
std::optional<std::string> take_core_text(char* text)
{
    std::optional<std::string> copy = from_core_text(text);
    free(text);
    return copy;
}

template <typename Setter> Result<void, ViewError> set_text(std::string_view value, Setter setter)
{
    Result<CText, ViewError> text = CText::from(value);
    if (!text)
        return Err(text.error());
    setter(text.value().c_str());
    return Ok;
}
} // namespace

namespace oauth
{
std::optional<OAuthClient> OAuthClient::create()
{
    OruOAuthClient* handle = OruOAuthClient_New();
    if (!handle)
        return std::nullopt;
    return OAuthClient(handle);
}

Result<void, ViewError> OAuthClient::set_base_url(std::string_view text)
{
    return set_text(text, [this](const char* c) { OruOAuthClient_SetBaseUrl(handle(), c); });
}
Result<void, ViewError> OAuthClient::set_scope(std::string_view text)
{
    return set_text(text, [this](const char* c) { OruOAuthClient_SetScope(handle(), c); });
}
Result<void, ViewError> OAuthClient::set_client_id(std::string_view text)
{
    return set_text(text, [this](const char* c) { OruOAuthClient_SetClientId(handle(), c); });
}
Result<void, ViewError> OAuthClient::set_device_code(std::string_view text)
{
    return set_text(text, [this](const char* c) { OruOAuthClient_SetDeviceCode(handle(), c); });
}

std::optional<HANDLE> OAuthClient::get_finished_EventHandle()
{
    HANDLE event = OruOAuthClient_GetFinishEventHandle(handle());
    if (!event)
        return std::nullopt;
    return event;
}

std::optional<std::string> OAuthClient::get_access_token(bool interactive)
{
    return take_core_text(OruOAuthClient_GetAccessToken(handle(), interactive ? TRUE : FALSE));
}

std::optional<std::string> OAuthClient::get_username(bool interactive)
{
    return take_core_text(OruOAuthClient_GetUsername(handle(), interactive ? TRUE : FALSE));
}
} // namespace oauth

namespace cert
{
std::optional<Cert> Cert::copy(OruCert* certificate, bool free_source)
{
    OruCert* clone = OruCert_Clone(certificate);
    if (free_source)
        OruCert_Free(certificate);
    if (!clone)
        return std::nullopt;
    return Cert(clone);
}
} // namespace cert

namespace cert_data
{
std::optional<CertData> CertData::create()
{
    OruCertData* handle = OruCertData_New();
    if (!handle)
        return std::nullopt;
    return CertData(handle);
}

Result<std::optional<std::string>, ViewError> CertData::get_csr(std::string_view common_name,
                                                                bool restrict_key)
{
    Result<CText, ViewError> name = CText::from(common_name);
    if (!name)
        return Err(name.error());
    return take_core_text(
        OruCertData_GetCsr(handle(), name.value().c_str(), restrict_key ? TRUE : FALSE));
}

std::string CertData::get_chain_hash()
{
    char digest[65] = {};
    (void)OruCertData_GetChainHash(handle(), digest);
    Result<std::optional<std::string>, ViewError> text = core_text_checked(digest);
    if (!text)
        fatal_invariant(view_error_text(text.error()));
    return text.value().value_or(std::string());
}

std::optional<cert::Cert> CertData::get_trust_ca()
{
    OruCert* chain = OruCertData_GetTrustCa(handle());
    if (!chain)
        return std::nullopt;
    return cert::Cert::adopt(chain);
}

Result<BOOL, ViewError> CertData::save_crt_file(std::string_view text)
{
    Result<CText, ViewError> pem = CText::from(text);
    if (!pem)
        return Err(pem.error());
    return OruCertData_SaveCrtFile(handle(), pem.value().c_str());
}

Result<BOOL, ViewError> CertData::save_chain_file(std::string_view text)
{
    Result<CText, ViewError> pem = CText::from(text);
    if (!pem)
        return Err(pem.error());
    return OruCertData_SaveChainFile(handle(), pem.value().c_str());
}

Result<BOOL, ViewError> CertData::init_paths(std::string_view folder, std::string_view base_name)
{
    Result<CText, ViewError> path = CText::from(folder);
    if (!path)
        return Err(path.error());
    Result<CText, ViewError> name = CText::from(base_name);
    if (!name)
        return Err(name.error());
    return OruCertData_InitPaths(handle(), path.value().c_str(), name.value().c_str());
}
} // namespace cert_data

} // namespace quor::views
