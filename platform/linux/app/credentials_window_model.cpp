/*
 * The credentials prompt's model (credentials_window_model.h).
 */
#include "platform/linux/app/credentials_window_model.h"

#include <algorithm>
#include <cstring>

#include "core/auth_type.h"
#include "utils/secret.h"

namespace quor::app
{

CredentialsWindowModel::~CredentialsWindowModel()
{
    /* The passwords do not outlive the prompt in freed memory. */
    for (std::string* secret : {&srpPassword_, &srdPassword_})
        OruSecret_Wipe(secret->data(), secret->size());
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
