#include "platform/linux/app/cert_exception_list_model.h"

#include <algorithm>

#include "utils/string.h"

namespace quor::app
{

OruCertificatesListModel::OruCertificatesListModel(OruCertStore* store) : store_(store) {}

void OruCertificatesListModel::Build()
{
    if (built_)
        return;
    built_ = true;
    certificates_.clear();
    if (!store_)
        return;
    OruCertException* head = OruCertStore_GetExceptions(store_);
    for (OruCertException* entry = head; entry; entry = OruCertException_GetNext(entry))
    {
        OruCertificateStoreEntry row;
        const char* host = OruCertException_GetHostname(entry);
        row.hostname = host ? host : "";
        size_t length = 0;
        const uint8_t* hash = OruCertException_GetHash(entry, &length);
        if (hash && length)
        {
            std::string hex(2 * length + 1, '\0');
            if (OruString_BinToHex(hash, hex.data(), length, 0))
            {
                hex.resize(2 * length);
                row.certHash = std::move(hex);
            }
        }
        certificates_.push_back(std::move(row));
    }
    OruCertStore_ReleaseExceptions(store_, head);
    std::stable_sort(certificates_.begin(), certificates_.end(),
                     [](const OruCertificateStoreEntry& a, const OruCertificateStoreEntry& b)
                     { return a.formattedName() < b.formattedName(); });
}

bool OruCertificatesListModel::RemoveAt(size_t index)
{
    if (index >= certificates_.size())
        return false;
    deletions_.push_back(std::move(certificates_[index]));
    certificates_.erase(certificates_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void OruCertificatesListModel::RemoveAll()
{
    while (!certificates_.empty())
        (void)RemoveAt(certificates_.size() - 1);
}

int OruCertificatesListModel::Save()
{
    if (!store_)
        return -1;
    OruCertException* head = OruCertStore_GetExceptions(store_);
    for (const OruCertificateStoreEntry& row : deletions_)
    {
        OruCertException* found = OruCertException_FindElement(head, row.hostname.c_str());
        if (!found)
            continue;
        OruCertException_Remove(&head, found);
        OruCertException_Free(found);
    }
    OruCertStore_ReleaseExceptions(store_, head);
    deletions_.clear();
    return OruCertStore_SaveExceptions(store_);
}

} // namespace quor::app
