/*
 * The certificates page of the options window, Qt-free: one row per
 * certificate exception of the certificate store (the host text, with
 * ":port" for a port other than 4489, and the SHA-256 of the accepted
 * certificate in 64 lower-case hexadecimal digits), sorted by host text.
 * Removals are only collected; Save() applies them to the store and
 * rewrites known_hosts (also when nothing was removed), and a model dropped
 * without Save() leaves store and file as they were.
 *
 * The store is borrowed: the caller keeps its reference while the model
 * lives. Main thread only; the store's list is lent and handed back within
 * one call.
 *
 * Results: Save() gives the result of OruCertStore_SaveExceptions (1, or -1
 * when known_hosts cannot be rewritten; the removals then stay applied to
 * the store in memory).
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/cert_store.h"
#include "utils/attributes.h"

namespace quor::app
{

/* One row: the exception's host text and certificate hash. */
struct OruCertificateStoreEntry
{
    std::string hostname;
    std::string certHash;
    const std::string& formattedName() const { return hostname; }
};

class OruCertificatesListModel
{
public:
    explicit OruCertificatesListModel(OruCertStore* store);

    /* Builds the rows from the store, the first call only. */
    void Build();

    const std::vector<OruCertificateStoreEntry>& certificates() const { return certificates_; }
    const std::vector<OruCertificateStoreEntry>& deletions() const { return deletions_; }
    size_t RowCount() const { return certificates_.size(); }
    /* Remove All is enabled exactly when there are rows. */
    bool CanRemoveAll() const { return !certificates_.empty(); }

    /* Moves row index into the pending removals; false for an index past
     * the end. */
    bool RemoveAt(size_t index);
    /* Every row, from the last to the first. */
    void RemoveAll();

    /* Applies the pending removals (by exact host text; hosts no longer in
     * the store are skipped) and rewrites known_hosts. */
    ORU_MUST_CHECK int Save();

private:
    OruCertStore* store_;
    bool built_ = false;
    std::vector<OruCertificateStoreEntry> certificates_;
    std::vector<OruCertificateStoreEntry> deletions_;
};

} // namespace quor::app
