/*
 * The bookmarks window and the bookmark editor, Qt-free: the rows the
 * window shows (each bookmark's id and label, in list order, filtered by
 * the search text), the menu rules, reordering by drop, sorting and
 * deleting, the target a bookmark connects to (its unique id resolved
 * through the invitation link service), and the editor's fields with its
 * save of the bookmark and of its credentials in the vault.
 *
 * The list is reloaded from the bookmarks folder after every change, so the
 * files are the only state. Both models belong to the GUI thread, except
 * OruBookmarks_ResolveTarget, which blocks on the link service and runs on a
 * worker.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <winpr/wtypes.h>

#include "core/bookmark.h"
#include "utils/attributes.h"

typedef struct oru_cred_store OruCredStore;

namespace quor::app
{

/* Most characters of a target id a connect request takes. */
inline constexpr size_t kBookmarkTargetMax = 255;

/* One row of the table. */
struct OruBookmarkRow
{
    GUID id;
    std::string label; /* "" when the bookmark has none */
};

/* True when filter is empty or label contains it, ignoring the case of
 * ASCII letters (the window sets a matcher that folds every letter). */
bool OruBookmarks_LabelMatches(const std::string& label, const std::string& filter);

/* The window's menu items. */
enum class OruBookmarksMenuItem
{
    Open,
    Add,
    Edit,
    Delete,
    Sort,
    Other
};

/* Add always; Open, Edit and Delete when a row was clicked (clickedRow >= 0);
 * Sort when the table shows more than one row; nothing else. */
bool OruBookmarks_ValidateMenuItem(OruBookmarksMenuItem item, int clickedRow, size_t rowCount);

class OruBookmarksModel
{
public:
    /* folder: the bookmarks folder (OruApp_GetBookmarkPath). */
    explicit OruBookmarksModel(std::string folder);
    ~OruBookmarksModel();
    OruBookmarksModel(const OruBookmarksModel&) = delete;
    OruBookmarksModel& operator=(const OruBookmarksModel&) = delete;

    /* Frees the list, loads it again and filters. */
    void reload();
    /* Builds the rows from the list with the current search text. */
    void filterBookmarks();
    void setFilterText(const std::string& text);
    /* How a label is matched against a non-empty search text (UTF-8 both);
     * OruBookmarks_LabelMatches until set. */
    using Matcher = std::function<bool(const std::string& label, const std::string& filter)>;
    void setMatcher(Matcher matcher) { matcher_ = std::move(matcher); }
    const std::string& filterText() const { return filterText_; }

    const std::vector<OruBookmarkRow>& rows() const { return rows_; }
    /* The placeholder shows exactly when the list is empty. */
    bool listEmpty() const { return list_ == nullptr; }
    /* The bookmark of a row (owned by the list, valid until the next
     * reload); NULL for a row that does not exist. */
    OruBookmark* bookmarkAtIndex(int row) const;

    /* Rows may be dragged only while the search text is empty. */
    bool canDrag() const { return filterText_.empty(); }
    /* Moves the bookmark of row from to dropRow (one past the last row
     * moves it to the end), saves the list with ids as file names and
     * reloads. False when nothing moved or the save failed. */
    ORU_MUST_CHECK bool moveRow(int from, int dropRow);
    /* Sorts by label ignoring case, saves and reloads. */
    ORU_MUST_CHECK bool sort();
    /* Deletes the file of the row's bookmark and reloads. Its vault entry
     * stays. */
    ORU_MUST_CHECK bool deleteAt(int row);

private:
    std::string folder_;
    OruBookmarkList list_ = nullptr;
    std::vector<OruBookmarkRow> rows_;
    std::string filterText_;
    Matcher matcher_ = OruBookmarks_LabelMatches;
};

/* What opening a bookmark needs, copied on the GUI thread. */
struct OruBookmarkTarget
{
    GUID id;
    std::string targetId; /* at most kBookmarkTargetMax characters */
    bool hasUniqueId = false;
    GUID uniqueId;
};
ORU_MUST_CHECK bool OruBookmarks_GetTarget(const OruBookmark* bookmark, OruBookmarkTarget* target);

/* A new copy of bookmark read again from its file (caller frees); NULL when
 * the file cannot be read. */
ORU_MUST_CHECK OruBookmark* OruBookmarks_LoadCopy(const OruBookmark* bookmark);

/* The target to connect to: with a unique id, the target id the link
 * service holds for it at the default directory client's URL, else (or
 * when that fails) the bookmark's own. Blocks: worker thread only. */
std::string OruBookmarks_ResolveTarget(const OruBookmarkTarget& target);

/* ---- Editor ---- */

/* Authentication types of the editor: index 0 None (vault type 0), 1 SRP
 * (1), 2 SRD (3). */
inline constexpr int kBookmarkAuthTypeCount = 3;
const char* OruAddEditBookmark_AuthTypeKey(int index);
uint8_t OruAddEditBookmark_TypeForIndex(int index);
/* 0 -> 0, 1 -> 1, 3 -> 2, others 0. */
int OruAddEditBookmark_IndexForType(uint8_t type);
/* Which fields an index enables; a disabled field is cleared. */
struct OruBookmarkAuthFields
{
    bool username;
    bool password;
};
OruBookmarkAuthFields OruAddEditBookmark_Fields(int index);

struct OruBookmarkFields
{
    std::string label;
    std::string targetId;
    std::string uniqueId;
    std::string username;
    std::string password;
    int authIndex = 0;
};

enum class OruBookmarkSaveResult
{
    Saved,           /* bookmark and credentials saved */
    InvalidUniqueId, /* the unique id is not empty and no GUID: nothing changed */
    Failed           /* the bookmark or its credentials could not be saved */
};

class OruAddEditBookmarkModel
{
public:
    /* bookmark NULL: add mode, with a new bookmark the model owns until it
     * is saved. Otherwise the bookmark is borrowed, or owned (and freed)
     * when owned is set. The vault is taken once (OruCredStore_Get). */
    OruAddEditBookmarkModel(OruBookmark* bookmark, std::string folder, bool owned = false);
    ~OruAddEditBookmarkModel();
    OruAddEditBookmarkModel(const OruAddEditBookmarkModel&) = delete;
    OruAddEditBookmarkModel& operator=(const OruAddEditBookmarkModel&) = delete;

    bool create() const { return create_; }
    OruBookmark* bookmark() const { return bookmark_; }
    /* The fields of the bookmark and its shared vault entry. The password
     * is a secret: the caller wipes its copy when done. */
    OruBookmarkFields load() const;
    /* Checks the unique id, updates the bookmark, saves it (add mode: appended
     * to the list on disk) and then its credentials. */
    ORU_MUST_CHECK OruBookmarkSaveResult save(const OruBookmarkFields& fields);

private:
    bool updateBookmark(const OruBookmarkFields& fields);
    bool saveBookmarkCredentials(const OruBookmarkFields& fields);

    bool create_ = false;
    bool owned_ = false;
    std::string folder_;
    OruCredStore* credStore_ = nullptr;
    OruBookmark* bookmark_ = nullptr;
};

} // namespace quor::app
