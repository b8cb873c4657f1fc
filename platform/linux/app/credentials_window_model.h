/*
 * The model of the credentials prompt: what the prompt's forms edit and
 * what its callers read afterwards. Qt-free; the window
 * (credentials_window.h) shows and edits it on the GUI thread.
 *
 * Made for an incoming prompt-for-permission request on the sharing side
 * (InitWithPfPNegotiate): isPfpNegotiate, authType PFP, no offered types and
 * no credential vault; the window then shows the requester's friendly name
 * and text.
 *
 * Made from a viewer's connection context (InitWithConnectionContext): the
 * offered types and the chosen one, the friendly name from the session's
 * settings (the account's user name when it has none, stored back), the SRD
 * user names the vault keeps for the target host, and the first form's
 * prefill: on the first attempt the vault's SRP password of the host; on a
 * retry, or without a vault entry, what the authentication object was last
 * given. The model holds a vault reference (OruCredStore_Get) until it is
 * destroyed. A vault that does not open offers no stored names.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auth/cred_store.h"
#include "platform/linux/app/session_connection_context.h"

namespace quor::app
{

class CredentialsWindowModel
{
public:
    /* A model for an incoming PFP request. */
    static std::unique_ptr<CredentialsWindowModel> InitWithPfPNegotiate();
    /* A model for one authentication attempt of a viewer connection; the
     * context is read here only. userName is the account's name (the
     * friendly name when the settings have none); NULL asks getpwuid. */
    static std::unique_ptr<CredentialsWindowModel>
    InitWithConnectionContext(const SessionConnectionContext* context,
                              const char* userName = nullptr);

    /* Index of the first stored SRD user name equal to name ignoring case
     * (the locale's case rules), or kNotFound. */
    static constexpr size_t kNotFound = static_cast<size_t>(-1);
    size_t IndexOfSrdUsername(const std::string& name) const;
    /* The stored password of the SRD login at index; empty when the vault
     * does not give it. */
    std::string GetPasswordForSrdUserAtIndex(size_t index) const;
    /* The combo box's completion: the first stored name that begins with
     * typed ignoring case; empty when none does or none are stored. */
    std::string CompletedString(const std::string& typed) const;

    /* The offered type at index; 255 when index is negative or not below
     * authTypeCount. */
    uint8_t AuthTypeAtIndex(int32_t index) const;

    /* Sets the string member through setter from a UTF-8 C string; NULL
     * leaves it unchanged. */
    void SetStringProperty(void (CredentialsWindowModel::*setter)(const std::string&),
                           const char* value);

    /* What the callers read after a login: the SRD password for SRD, the
     * SRP password for SRP, NULL for any other type. */
    const char* Password() const;
    /* The SRD user name for SRD, NULL otherwise. */
    const char* Username() const;
    /* The remember flag of the chosen form; false for other types. */
    bool RememberPassword() const;
    /* The one automatic-login flag, whatever type is chosen. */
    bool AutomaticLogin() const { return srdAutoLogin_; }

    bool IsPfpNegotiate() const { return isPfpNegotiate_; }
    uint8_t AuthType() const { return authType_; }
    void SetAuthType(uint8_t type) { authType_ = type; }
    uint64_t AuthTypeCount() const { return authTypeCount_; }
    /* Copies count (at most 256) offered types. */
    void SetAuthTypes(const uint8_t* types, uint64_t count);

    const std::string& FriendlyName() const { return friendlyName_; }
    void SetFriendlyName(const std::string& value) { friendlyName_ = value; }
    const std::string& FriendlyText() const { return friendlyText_; }
    /* Why the previous attempt failed (a retry only), else empty. */
    const std::string& FailureText() const { return failureText_; }
    void SetFriendlyText(const std::string& value) { friendlyText_ = value; }
    const std::string& SrpPassword() const { return srpPassword_; }
    void SetSrpPassword(const std::string& value) { srpPassword_ = value; }
    const std::string& SrdUsername() const { return srdUsername_; }
    void SetSrdUsername(const std::string& value) { srdUsername_ = value; }
    const std::string& SrdPassword() const { return srdPassword_; }
    void SetSrdPassword(const std::string& value) { srdPassword_ = value; }
    bool SrpRememberPassword() const { return srpRememberPassword_; }
    void SetSrpRememberPassword(bool value) { srpRememberPassword_ = value; }
    bool SrdRememberPassword() const { return srdRememberPassword_; }
    void SetSrdRememberPassword(bool value) { srdRememberPassword_ = value; }
    bool SrdAutoLogin() const { return srdAutoLogin_; }
    void SetSrdAutoLogin(bool value) { srdAutoLogin_ = value; }
    /* User names of the SRD logins stored for the target host. */
    const std::vector<std::string>& SrdEntries() const { return srdEntries_; }

    ~CredentialsWindowModel();

private:
    CredentialsWindowModel() = default;

    OruCredStore* credStore_ = nullptr;
    OruCredStoreEntry* credStoreEntry_ = nullptr;
    uint8_t authTypes_[256] = {};
    bool srpRememberPassword_ = false;
    bool srdRememberPassword_ = false;
    bool srdAutoLogin_ = false;
    uint8_t authType_ = 0;
    bool isPfpNegotiate_ = false;
    std::vector<std::string> srdEntries_;
    std::string srpPassword_;
    std::string srdUsername_;
    std::string srdPassword_;
    uint64_t authTypeCount_ = 0;
    std::string friendlyText_;
    std::string failureText_;
    std::string friendlyName_;
};

} // namespace quor::app
