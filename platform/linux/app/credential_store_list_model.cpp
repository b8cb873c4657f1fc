#include "platform/linux/app/credential_store_list_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "utils/guid.h"
#include "utils/secret.h"

namespace quor::app
{

void OruCredStoreEntryObject::addCredential(OruCredStoreEntryCredential credential)
{
    credentials.push_back(std::move(credential));
    std::stable_sort(credentials.begin(), credentials.end(),
                     [](const OruCredStoreEntryCredential& a, const OruCredStoreEntryCredential& b)
                     { return std::tie(a.type, a.username) < std::tie(b.type, b.username); });
}

std::optional<OruIndexPath> OruCredentials_IndexPathForRow(size_t row,
                                                           const std::vector<size_t>& counts)
{
    size_t start = 0;
    for (size_t section = 0; section < counts.size(); ++section)
    {
        if (row < start + counts[section])
            return OruIndexPath{section, row - start};
        start += counts[section];
    }
    return std::nullopt;
}

const char* OruCredentials_AbvKeyForType(uint8_t type)
{
    switch (type)
    {
    case ORU_CRED_STORE_TYPE_SRP:
        return "wndOptions.credentials.lblSRPType";
    case ORU_CRED_STORE_TYPE_SRD:
        return "wndOptions.credentials.lblSRDType";
    default:
        return nullptr;
    }
}

const char* OruCredentials_NameKeyForType(uint8_t type)
{
    switch (type)
    {
    case ORU_CRED_STORE_TYPE_SRP:
        return "wndOptions.credentials.lblSRPTypeFull";
    case ORU_CRED_STORE_TYPE_SRD:
        return "wndOptions.credentials.lblSRDTypeFull";
    default:
        return nullptr;
    }
}

OruCredentialsListModel::OruCredentialsListModel(OruCredStore* store) : store_(store) {}

void OruCredentialsListModel::Build()
{
    if (initialised_)
        return;
    initialised_ = true;
    entries_.clear();
    if (!store_)
        return;
    for (OruCredStoreEntry* entry = OruCredStore_GetEntries(store_); entry;
         entry = OruCredStoreEntry_GetNext(entry))
    {
        OruCredStoreEntryObject object;
        char* host = OruCredStoreEntry_GetHostname(entry);
        if (!host)
            continue;
        object.hostname = host;
        free(host);
        GUID* autoId = nullptr;
        const uint8_t automatic = OruCredStoreEntry_HasAutoLogin(store_, entry, &autoId);
        if (OruCredStoreEntry_HasPassword(store_, entry, ORU_CRED_STORE_TYPE_SRP, nullptr))
        {
            OruCredStoreEntryCredential srp;
            srp.hostname = object.hostname;
            srp.type = ORU_CRED_STORE_TYPE_SRP;
            srp.autoLogin = automatic == ORU_CRED_STORE_TYPE_SRP;
            object.addCredential(std::move(srp));
        }
        const int64_t count =
            OruCredStoreEntry_GetElementCount(store_, entry, ORU_CRED_STORE_TYPE_SRD);
        for (int64_t i = 0; i < count; ++i)
        {
            OruCredStoreLogin login{};
            if (!OruCredStoreEntry_GetData(store_, entry, ORU_CRED_STORE_TYPE_SRD,
                                           static_cast<size_t>(i), &login))
                continue;
            OruCredStoreEntryCredential srd;
            srd.hostname = object.hostname;
            srd.type = ORU_CRED_STORE_TYPE_SRD;
            srd.username.assign(login.username, strnlen(login.username, sizeof(login.username)));
            srd.uuid = login.id;
            srd.autoLogin = automatic == ORU_CRED_STORE_TYPE_SRD && autoId &&
                            OruGuid_IsEqual(autoId, &login.id);
            object.addCredential(std::move(srd));
        }
        free(autoId);
        if (object.hasCredentials())
            entries_.push_back(std::move(object));
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const OruCredStoreEntryObject& a, const OruCredStoreEntryObject& b)
                     { return a.hostname < b.hostname; });
}

size_t OruCredentialsListModel::RowsInSection(size_t section) const
{
    return section < entries_.size() ? entries_[section].numberOfCredentials() + 1 : 0;
}

std::vector<size_t> OruCredentialsListModel::Counts() const
{
    std::vector<size_t> counts;
    counts.reserve(entries_.size());
    for (size_t s = 0; s < entries_.size(); ++s)
        counts.push_back(RowsInSection(s));
    return counts;
}

size_t OruCredentialsListModel::RowCount() const
{
    size_t rows = 0;
    for (size_t s = 0; s < entries_.size(); ++s)
        rows += RowsInSection(s);
    return rows;
}

size_t OruCredentialsListModel::RowForSection(size_t section) const
{
    size_t row = 0;
    for (size_t s = 0; s < section && s < entries_.size(); ++s)
        row += RowsInSection(s);
    return row;
}

std::optional<OruIndexPath> OruCredentialsListModel::IndexPathForRow(size_t row) const
{
    return OruCredentials_IndexPathForRow(row, Counts());
}

bool OruCredentialsListModel::IsGroupRow(size_t row) const
{
    const std::optional<OruIndexPath> path = IndexPathForRow(row);
    return path && path->row == 0;
}

bool OruCredentialsListModel::ShouldSelectRow(size_t row) const
{
    const std::optional<OruIndexPath> path = IndexPathForRow(row);
    return path && path->row != 0;
}

const OruCredStoreEntryCredential* OruCredentialsListModel::CredentialAt(size_t row) const
{
    const std::optional<OruIndexPath> path = IndexPathForRow(row);
    if (!path || path->row == 0)
        return nullptr;
    return &entries_[path->section].credentials[path->row - 1];
}

std::string OruCredentialsListModel::HostAt(size_t row) const
{
    const std::optional<OruIndexPath> path = IndexPathForRow(row);
    return path ? entries_[path->section].hostname : std::string();
}

std::string OruCredentialsListModel::PasswordText(size_t row, bool reveal, bool selected,
                                                  const Revealer& revealer) const
{
    const OruCredStoreEntryCredential* credential = CredentialAt(row);
    if (!credential || !reveal || !selected || !revealer)
        return kOruCredentialMask;
    char* password = nullptr;
    const GUID* id = credential->uuid ? &*credential->uuid : nullptr;
    if (!revealer(credential->hostname.c_str(), credential->type, id, &password) || !password)
    {
        OruSecret_FreeText(password);
        return kOruCredentialMask;
    }
    std::string text(password);
    OruSecret_FreeText(password);
    return text;
}

OruAutoLoginCell OruCredentialsListModel::AutoLoginAt(size_t row) const
{
    const std::optional<OruIndexPath> path = IndexPathForRow(row);
    if (!path || path->row == 0)
        return {};
    const OruCredStoreEntryObject& entry = entries_[path->section];
    const OruCredStoreEntryCredential& credential = entry.credentials[path->row - 1];
    /* The vault takes a lone SRP password as its host's automatic login:
     * shown, but nothing to clear. */
    if (credential.type == ORU_CRED_STORE_TYPE_SRP && entry.numberOfCredentials() == 1)
        return {true, false, false};
    if (!credential.autoLogin)
        return {};
    return {true, true, true};
}

bool OruCredentialsListModel::Remove(const std::vector<size_t>& selected,
                                     std::vector<size_t>* removedRows,
                                     std::vector<size_t>* groupRows)
{
    std::vector<std::pair<size_t, OruIndexPath>> rows;
    for (size_t row : selected)
    {
        const std::optional<OruIndexPath> path = IndexPathForRow(row);
        if (path && path->row != 0)
            rows.emplace_back(row, *path);
    }
    if (rows.empty() || !OruCredStore_CheckMasterPassword(store_))
        return false;
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    {
        std::vector<OruCredStoreEntryCredential>& credentials =
            entries_[it->second.section].credentials;
        const auto at = credentials.begin() + static_cast<std::ptrdiff_t>(it->second.row - 1);
        deletions_.push_back(std::move(*at));
        credentials.erase(at);
        if (removedRows)
            removedRows->push_back(it->first);
    }
    for (size_t s = entries_.size(); s-- > 0;)
    {
        if (entries_[s].hasCredentials())
            continue;
        if (groupRows)
            groupRows->push_back(RowForSection(s));
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(s));
    }
    return true;
}

bool OruCredentialsListModel::ClearAutoLogin(size_t row)
{
    const std::optional<OruIndexPath> path = IndexPathForRow(row);
    if (!path || path->row == 0 || !OruCredStore_CheckMasterPassword(store_))
        return false;
    OruCredStoreEntryObject& entry = entries_[path->section];
    entry.credentials[path->row - 1].autoLogin = false;
    cleared_.push_back(entry.hostname);
    return true;
}

int OruCredentialsListModel::Save()
{
    if (deletions_.empty() && cleared_.empty())
        return 1;
    for (const OruCredStoreEntryCredential& credential : deletions_)
    {
        OruCredStoreEntry* entry =
            OruCredStore_GetEntry(store_, credential.hostname.c_str(), nullptr);
        if (!entry)
            continue;
        (void)OruCredStoreEntry_ClearData(store_, entry, credential.type,
                                          credential.uuid ? &*credential.uuid : nullptr);
    }
    for (const std::string& host : cleared_)
    {
        OruCredStoreEntry* entry = OruCredStore_GetEntry(store_, host.c_str(), nullptr);
        if (entry)
            (void)OruCredStoreEntry_SetAutoLogin(store_, entry, 0, nullptr);
    }
    deletions_.clear();
    cleared_.clear();
    return OruCredStore_Save(store_);
}

} // namespace quor::app
