/*
 * The credentials prompt's model (credentials_window_model.h).
 */
#include "platform/linux/app/credentials_window_model.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "auth/auth.h"
#include "core/auth_type.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "utils/secret.h"

namespace quor::app
{

namespace
{

/* The account's login name; empty when it has none. */
std::string AccountName()
{
    std::vector<char> buffer(16384);
    struct passwd entry = {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name)
        return std::string();
    return found->pw_name;
}

/* The code points of a UTF-8 text folded to lower case under the locale;
 * a byte that does not start a character stands for itself. */
std::u32string Folded(const std::string& text)
{
    std::u32string out;
    std::mbstate_t state = {};
    const char* cursor = text.c_str();
    const char* end = cursor + text.size();
    while (cursor < end)
    {
        wchar_t wide = 0;
        const size_t used = std::mbrtowc(&wide, cursor, static_cast<size_t>(end - cursor), &state);
        if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2))
        {
            state = {};
            wide = static_cast<unsigned char>(*cursor);
            if (wide < 0x80)
                wide = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wide)));
            out.push_back(static_cast<char32_t>(wide));
            cursor++;
            continue;
        }
        out.push_back(static_cast<char32_t>(std::towlower(static_cast<wint_t>(wide))));
        cursor += used;
    }
    return out;
}

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

} // namespace

CredentialsWindowModel::~CredentialsWindowModel()
{
    /* The passwords do not outlive the prompt in freed memory. */
    for (std::string* secret : {&srpPassword_, &srdPassword_})
        OruSecret_Wipe(secret->data(), secret->size());
    if (credStore_)
        OruCredStore_Release();
}

std::unique_ptr<CredentialsWindowModel>
CredentialsWindowModel::InitWithConnectionContext(const SessionConnectionContext* context,
                                                  const char* userName)
{
    std::unique_ptr<CredentialsWindowModel> model(new CredentialsWindowModel());
    const std::string account = userName ? std::string(userName) : AccountName();
    model->credStore_ = OruCredStore_Get();
    model->isPfpNegotiate_ = false;
    if (!context)
        return model;
    model->authType_ = context->authType;
    model->SetAuthTypes(context->authTypes, context->authTypeCount);

    OruSettings* settings = context->settings;
    if (settings)
    {
        const char* friendly = OruSettings_GetFriendlyName(settings);
        /* A refused store still shows the account's name below. */
        if ((!friendly || !*friendly) && !account.empty())
            (void)OruSettings_SetFriendlyName(settings, account.c_str());
        model->friendlyName_ = Text(OruSettings_GetFriendlyName(settings));
        if (model->friendlyName_.empty())
            model->friendlyName_ = account;
    }

    OruCredStore* store = model->credStore_;
    const char* target = settings ? OruSettings_GetTargetId(settings) : nullptr;
    if (store && target && *target)
        model->credStoreEntry_ = OruCredStore_GetEntry(store, target, nullptr);
    OruCredStoreEntry* entry = model->credStoreEntry_;
    if (entry)
    {
        const int64_t count =
            OruCredStoreEntry_GetElementCount(store, entry, ORU_CRED_STORE_TYPE_SRD);
        if (count > 0 && OruCredStore_CheckMasterPassword(store))
        {
            for (int64_t i = 0; i < count; i++)
            {
                OruCredStoreLogin login;
                if (OruCredStoreEntry_GetData(store, entry, ORU_CRED_STORE_TYPE_SRD,
                                              static_cast<size_t>(i), &login) == 1)
                    model->srdEntries_.emplace_back(login.username);
            }
        }
    }

    /* A retry says why the last attempt failed (a wrong password, mostly):
     * the text of its status, else the general one. */
    if (context->authFailures > 0)
    {
        const char* text = OruStatus_GetText(context->authFailureStatus);
        if (!text || !*text)
            text = OruStatus_GetText(NSTATUS_AUTH_FAILURE);
        model->failureText_ = Text(text);
    }

    if (context->authFailures == 0 && entry)
    {
        char* password = nullptr;
        if (OruCredStoreEntry_HasPassword(store, entry, ORU_CRED_STORE_TYPE_SRP, nullptr) &&
            OruCredStoreEntry_GetPassword(store, entry, ORU_CRED_STORE_TYPE_SRP, nullptr,
                                          &password) == 1)
            model->srpPassword_ = password;
        OruSecret_FreeText(password);
        return model;
    }

    OruAuth* auth = context->auth;
    if (!auth)
        return model;
    if (model->authType_ == ORU_AUTH_TYPE_SRP)
    {
        model->srpPassword_ = Text(OruAuth_GetPassword(auth));
        model->srpRememberPassword_ = OruAuth_GetRememberPassword(auth) == TRUE;
    }
    else if (model->authType_ == ORU_AUTH_TYPE_SRD)
    {
        model->srdUsername_ = Text(OruAuth_GetUsername(auth));
        model->srdPassword_ = Text(OruAuth_GetPassword(auth));
        model->srdRememberPassword_ = OruAuth_GetRememberPassword(auth) == TRUE;
        model->srdAutoLogin_ = OruAuth_GetAutomaticLogin(auth) == TRUE;
    }
    return model;
}

size_t CredentialsWindowModel::IndexOfSrdUsername(const std::string& name) const
{
    const std::u32string folded = Folded(name);
    for (size_t i = 0; i < srdEntries_.size(); i++)
        if (Folded(srdEntries_[i]) == folded)
            return i;
    return kNotFound;
}

std::string CredentialsWindowModel::CompletedString(const std::string& typed) const
{
    const std::u32string prefix = Folded(typed);
    for (const std::string& item : srdEntries_)
    {
        const std::u32string folded = Folded(item);
        if (folded.compare(0, prefix.size(), prefix) == 0)
            return item;
    }
    return std::string();
}

std::string CredentialsWindowModel::GetPasswordForSrdUserAtIndex(size_t index) const
{
    OruCredStoreLogin login;
    if (!credStore_ || !credStoreEntry_ ||
        OruCredStoreEntry_GetData(credStore_, credStoreEntry_, ORU_CRED_STORE_TYPE_SRD, index,
                                  &login) != 1)
        return std::string();
    char* password = nullptr;
    std::string result;
    if (OruCredStoreEntry_GetPassword(credStore_, credStoreEntry_, ORU_CRED_STORE_TYPE_SRD,
                                      &login.id, &password) == 1)
        result = password;
    OruSecret_FreeText(password);
    return result;
}

std::unique_ptr<CredentialsWindowModel> CredentialsWindowModel::InitWithPfPNegotiate()
{
    std::unique_ptr<CredentialsWindowModel> model(new CredentialsWindowModel());
    model->isPfpNegotiate_ = true;
    model->authType_ = ORU_AUTH_TYPE_PFP;
    model->authTypeCount_ = 0;
    return model;
}

uint8_t CredentialsWindowModel::AuthTypeAtIndex(int32_t index) const
{
    if (index < 0 || static_cast<uint64_t>(index) >= authTypeCount_)
        return 255;
    return authTypes_[index];
}

void CredentialsWindowModel::SetAuthTypes(const uint8_t* types, uint64_t count)
{
    count = std::min<uint64_t>(count, sizeof(authTypes_));
    if (!types)
        count = 0;
    if (count)
        memcpy(authTypes_, types, count);
    authTypeCount_ = count;
}

void CredentialsWindowModel::SetStringProperty(
    void (CredentialsWindowModel::*setter)(const std::string&), const char* value)
{
    if (setter && value)
        (this->*setter)(std::string(value));
}

const char* CredentialsWindowModel::Password() const
{
    switch (authType_)
    {
    case ORU_AUTH_TYPE_SRD:
        return srdPassword_.c_str();
    case ORU_AUTH_TYPE_SRP:
        return srpPassword_.c_str();
    default:
        return nullptr;
    }
}

const char* CredentialsWindowModel::Username() const
{
    return authType_ == ORU_AUTH_TYPE_SRD ? srdUsername_.c_str() : nullptr;
}

bool CredentialsWindowModel::RememberPassword() const
{
    switch (authType_)
    {
    case ORU_AUTH_TYPE_SRP:
        return srpRememberPassword_;
    case ORU_AUTH_TYPE_SRD:
        return srdRememberPassword_;
    default:
        return false;
    }
}

} // namespace quor::app
