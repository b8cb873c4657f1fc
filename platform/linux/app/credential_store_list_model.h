/*
 * The credentials page of the options window, Qt-free: the logins of the
 * credential vault, one section per host (sorted by host, a stored ":4489"
 * suffix left out) whose first row is the group row showing the host and
 * whose further rows are the host's SRP password and SRD logins (sorted by
 * type, then user name). The table is flat; the section arithmetic maps its
 * rows to (section, row-in-section) and back.
 *
 * Removals and cleared automatic logins are only collected; Save() applies
 * them to the vault and saves it; a model dropped without Save() leaves the
 * vault as it was. Removing and clearing need a vault that opens.
 * Passwords are never kept here: a revealed password is asked of the
 * revealer (the password manager) each time a cell is drawn.
 *
 * The vault is borrowed: the caller keeps its reference while the model
 * lives. Main thread only.
 *
 * Results: Save() gives 1 when there was nothing to save or the vault was
 * saved, 0 when saving failed.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auth/cred_store.h"
#include "utils/attributes.h"

namespace quor::app
{

/* Eight U+2022 BULLET characters: what the password column shows. */
inline constexpr const char kOruCredentialMask[] =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80"
    "\xA2";

/* One stored login. */
struct OruCredStoreEntryCredential
{
    std::string hostname;
    uint8_t type = ORU_CRED_STORE_TYPE_NONE; /* 1 SRP, 3 SRD */
    std::string username;                    /* SRD only */
    std::optional<GUID> uuid;                /* SRD only */
    bool autoLogin = false;
};

/* One host with its logins, kept sorted by type, then user name. */
struct OruCredStoreEntryObject
{
    std::string hostname;
    std::vector<OruCredStoreEntryCredential> credentials;

    void addCredential(OruCredStoreEntryCredential credential);
    bool hasCredentials() const { return !credentials.empty(); }
    size_t numberOfCredentials() const { return credentials.size(); }
};

/* Section and row within it of a flat row. */
struct OruIndexPath
{
    size_t section = 0;
    size_t row = 0;
    bool operator==(const OruIndexPath& other) const
    {
        return section == other.section && row == other.row;
    }
};

/* What the automatic-login column shows for a credential row. */
struct OruAutoLoginCell
{
    bool visible = false;
    bool enabled = false;
    bool image = false;
};

/* The section of a flat row over the sections' row counts; none past the
 * last section. */
std::optional<OruIndexPath> OruCredentials_IndexPathForRow(size_t row,
                                                           const std::vector<size_t>& counts);

/* Language keys of the short and full names of a vault type; NULL for a
 * type without one. */
const char* OruCredentials_AbvKeyForType(uint8_t type);
const char* OruCredentials_NameKeyForType(uint8_t type);

class OruCredentialsListModel
{
public:
    /* Asks for the stored password of (host, type, id); true with a new
     * heap copy in *password (freed by the model with OruSecret_FreeText). */
    using Revealer =
        std::function<bool(const char* host, uint8_t type, const GUID* id, char** password)>;

    explicit OruCredentialsListModel(OruCredStore* store);

    /* Builds the list from the vault, the first call only. */
    void Build();
    const std::vector<OruCredStoreEntryObject>& entries() const { return entries_; }
    const std::vector<OruCredStoreEntryCredential>& deletions() const { return deletions_; }
    const std::vector<std::string>& cleared() const { return cleared_; }

    /* Section arithmetic. */
    size_t NumberOfSections() const { return entries_.size(); }
    size_t RowsInSection(size_t section) const;
    size_t RowCount() const;
    /* The flat row of the section's group row. */
    size_t RowForSection(size_t section) const;
    std::optional<OruIndexPath> IndexPathForRow(size_t row) const;
    /* Group rows (row-in-section 0) cannot be selected; nor rows past the
     * end. */
    bool IsGroupRow(size_t row) const;
    bool ShouldSelectRow(size_t row) const;

    /* The credential of a flat credential row; NULL for a group row or a row
     * past the end. */
    const OruCredStoreEntryCredential* CredentialAt(size_t row) const;
    /* The host of a flat row's section; empty past the end. */
    std::string HostAt(size_t row) const;
    /* The password column: the mask, or with reveal on and the row selected
     * the stored password when the revealer gives one. */
    std::string PasswordText(size_t row, bool reveal, bool selected,
                             const Revealer& revealer) const;
    OruAutoLoginCell AutoLoginAt(size_t row) const;

    /* Removes the selected credential rows into the pending removals
     * (nothing when none is a credential row or the vault does not open).
     * removedRows: the flat rows removed, as they were before; groupRows:
     * the group rows of emptied hosts, in the table after the first step. */
    bool Remove(const std::vector<size_t>& selected, std::vector<size_t>* removedRows,
                std::vector<size_t>* groupRows);
    /* Clears the automatic login of a credential row (pending); false for a
     * group row, a row past the end or a vault that does not open. */
    bool ClearAutoLogin(size_t row);

    /* Applies removals and cleared automatic logins, then saves the vault
     * when there was any. Hosts no longer in the vault are skipped. */
    ORU_MUST_CHECK int Save();

private:
    std::vector<size_t> Counts() const;

    OruCredStore* store_;
    bool initialised_ = false;
    std::vector<OruCredStoreEntryObject> entries_;
    std::vector<OruCredStoreEntryCredential> deletions_;
    std::vector<std::string> cleared_;
};

} // namespace quor::app
