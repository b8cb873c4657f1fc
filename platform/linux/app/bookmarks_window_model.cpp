#include "platform/linux/app/bookmarks_window_model.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "auth/cred_store.h"
#include "directory/client_data.h"
#include "directory/kiln.h"
#include "utils/guid.h"
#include "utils/log_macros.h"
#include "utils/secret.h"
#include "utils/string.h"

#define TAG "OruBookmarksWindowController"

namespace quor::app
{

namespace
{

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Cut(const char* text, size_t maximum)
{
    if (!text)
        return std::string();
    return std::string(text, strnlen(text, maximum));
}

} // namespace

bool OruBookmarks_LabelMatches(const std::string& label, const std::string& filter)
{
    if (filter.empty())
        return true;
    if (filter.size() > label.size())
        return false;
    for (size_t at = 0; at + filter.size() <= label.size(); ++at)
    {
        size_t i = 0;
        while (i < filter.size() && Fold(label[at + i]) == Fold(filter[i]))
            ++i;
        if (i == filter.size())
            return true;
    }
    return false;
}

bool OruBookmarks_ValidateMenuItem(OruBookmarksMenuItem item, int clickedRow, size_t rowCount)
{
    switch (item)
    {
    case OruBookmarksMenuItem::Add:
        return true;
    case OruBookmarksMenuItem::Open:
    case OruBookmarksMenuItem::Edit:
    case OruBookmarksMenuItem::Delete:
        return clickedRow >= 0 && static_cast<size_t>(clickedRow) < rowCount;
    case OruBookmarksMenuItem::Sort:
        return rowCount > 1;
    case OruBookmarksMenuItem::Other:
        break;
    }
    return false;
}

/* ---- Window ---- */

OruBookmarksModel::OruBookmarksModel(std::string folder) : folder_(std::move(folder)) {}

OruBookmarksModel::~OruBookmarksModel() { OruBookmarkList_Free(&list_); }

void OruBookmarksModel::reload()
{
    OruBookmarkList_Free(&list_);
    list_ = folder_.empty() ? nullptr : OruBookmarkList_Load(folder_.c_str());
    filterBookmarks();
}

void OruBookmarksModel::filterBookmarks()
{
    rows_.clear();
    for (OruBookmark* bookmark = OruBookmarkList_Head(list_); bookmark;
         bookmark = OruBookmark_Next(bookmark))
    {
        OruBookmarkRow row;
        (void)OruBookmark_GetId(bookmark, &row.id);
        const char* label = OruBookmark_GetLabel(bookmark);
        row.label = label ? label : "";
        if (filterText_.empty() || matcher_(row.label, filterText_))
            rows_.push_back(std::move(row));
    }
}

void OruBookmarksModel::setFilterText(const std::string& text)
{
    filterText_ = text;
    filterBookmarks();
}

OruBookmark* OruBookmarksModel::bookmarkAtIndex(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= rows_.size())
        return nullptr;
    return OruBookmarkList_FindById(list_, &rows_[static_cast<size_t>(row)].id);
}

bool OruBookmarksModel::moveRow(int from, int dropRow)
{
    /* Rows are list positions only while nothing is filtered out. */
    if (!canDrag() || dropRow < 0)
        return false;
    OruBookmark* bookmark = bookmarkAtIndex(from);
    if (!bookmark)
        return false;
    const size_t count = OruBookmarkList_Count(list_);
    size_t position = static_cast<size_t>(dropRow);
    if (count > 0 && position > count - 1)
        position -= 1;
    if (!OruBookmarkList_Remove(&list_, bookmark))
        return false;
    /* A drop past the end puts it last rather than losing it. */
    const size_t remaining = OruBookmarkList_Count(list_);
    if (position > remaining)
        position = remaining;
    if (!OruBookmarkList_InsertAt(&list_, bookmark, position))
    {
        OruBookmark_Free(bookmark);
        reload();
        return false;
    }
    const bool saved = OruBookmarkList_Save(list_, folder_.c_str(), ORU_BOOKMARK_SAVE_BY_ID);
    if (!saved)
        ORU_WLOG_ERR(TAG, "the bookmarks could not be saved");
    reload();
    return saved;
}

bool OruBookmarksModel::sort()
{
    if (!list_)
        return false;
    (void)OruBookmarkList_SortByAlpha(&list_);
    const bool saved = OruBookmarkList_Save(list_, folder_.c_str(), ORU_BOOKMARK_SAVE_BY_ID);
    if (!saved)
        ORU_WLOG_ERR(TAG, "the bookmarks could not be saved");
    reload();
    return saved;
}

bool OruBookmarksModel::deleteAt(int row)
{
    OruBookmark* bookmark = bookmarkAtIndex(row);
    if (!bookmark)
        return false;
    const bool deleted = OruBookmark_Delete(bookmark, nullptr);
    if (!deleted)
        ORU_WLOG_ERR(TAG, "the bookmark file could not be deleted");
    reload();
    return deleted;
}

/* ---- Opening ---- */

bool OruBookmarks_GetTarget(const OruBookmark* bookmark, OruBookmarkTarget* target)
{
    if (!bookmark || !target)
        return false;
    (void)OruBookmark_GetId(bookmark, &target->id);
    target->targetId = Cut(OruBookmark_GetTargetId(bookmark), kBookmarkTargetMax);
    target->hasUniqueId =
        OruBookmark_GetUniqueId(bookmark, &target->uniqueId) && !OruGuid_IsNil(&target->uniqueId);
    return true;
}

OruBookmark* OruBookmarks_LoadCopy(const OruBookmark* bookmark)
{
    const char* path = bookmark ? OruBookmark_GetFilename(bookmark) : nullptr;
    if (!path || !path[0])
        return nullptr;
    OruBookmark* copy = OruBookmark_New();
    if (copy && !OruBookmark_Load(copy, path))
    {
        OruBookmark_Free(copy);
        copy = nullptr;
    }
    return copy;
}

std::string OruBookmarks_ResolveTarget(const OruBookmarkTarget& target)
{
    if (!target.hasUniqueId)
        return target.targetId;
    std::string result = target.targetId;
    OruKiln* kiln = OruKiln_Get(nullptr);
    const char* url = kiln ? OruKiln_GetUrl(kiln) : nullptr;
    char buffer[kBookmarkTargetMax + 1] = {};
    if (url && OruClientData_RetrieveTargetId(&target.uniqueId, url, buffer, sizeof(buffer)))
        result = buffer;
    else
        ORU_WLOG_DBG(TAG, "the unique id did not resolve; the bookmark's target id is used");
    if (kiln)
        OruKiln_Release(kiln);
    return result;
}

/* ---- Editor ---- */

namespace
{

struct AuthType
{
    const char* key;
    uint8_t type;
    OruBookmarkAuthFields fields;
};

constexpr AuthType kAuthTypes[kBookmarkAuthTypeCount] = {
    {"wndAddEditBookmark.lblAuthTypeNone", ORU_CRED_STORE_TYPE_NONE, {false, false}},
    {"wndAddEditBookmark.lblAuthTypeSRP", ORU_CRED_STORE_TYPE_SRP, {false, true}},
    {"wndAddEditBookmark.lblAuthTypeSRD", ORU_CRED_STORE_TYPE_SRD, {true, true}}};

bool ValidIndex(int index) { return index >= 0 && index < kBookmarkAuthTypeCount; }

} // namespace

const char* OruAddEditBookmark_AuthTypeKey(int index)
{
    return ValidIndex(index) ? kAuthTypes[index].key : nullptr;
}

uint8_t OruAddEditBookmark_TypeForIndex(int index)
{
    return ValidIndex(index) ? kAuthTypes[index].type
                             : static_cast<uint8_t>(ORU_CRED_STORE_TYPE_NONE);
}

int OruAddEditBookmark_IndexForType(uint8_t type)
{
    for (int index = 0; index < kBookmarkAuthTypeCount; ++index)
    {
        if (kAuthTypes[index].type == type)
            return index;
    }
    return 0;
}

OruBookmarkAuthFields OruAddEditBookmark_Fields(int index)
{
    return ValidIndex(index) ? kAuthTypes[index].fields : OruBookmarkAuthFields{false, false};
}

OruAddEditBookmarkModel::OruAddEditBookmarkModel(OruBookmark* bookmark, std::string folder,
                                                 bool owned)
    : owned_(bookmark && owned), folder_(std::move(folder)), credStore_(OruCredStore_Get()),
      bookmark_(bookmark)
{
    if (!bookmark_)
    {
        create_ = true;
        bookmark_ = OruBookmark_New();
    }
}

OruAddEditBookmarkModel::~OruAddEditBookmarkModel()
{
    if (credStore_)
        OruCredStore_Release();
    if (create_ || owned_)
        OruBookmark_Free(bookmark_);
}

OruBookmarkFields OruAddEditBookmarkModel::load() const
{
    OruBookmarkFields fields;
    if (!bookmark_)
        return fields;
    const char* label = OruBookmark_GetLabel(bookmark_);
    const char* target = OruBookmark_GetTargetId(bookmark_);
    fields.label = label ? label : "";
    fields.targetId = target ? target : "";
    GUID unique;
    char text[40] = {};
    if (OruBookmark_GetUniqueId(bookmark_, &unique) && !OruGuid_IsNil(&unique) &&
        OruGuid_BinToStr(&unique, text, 0))
        fields.uniqueId = text;

    GUID id;
    (void)OruBookmark_GetId(bookmark_, &id);
    if (!credStore_ || OruCredStore_GetSharedEntry(credStore_, &id, nullptr, 0, nullptr, 0) == 0)
        return fields;
    char username[ORU_CRED_STORE_USERNAME_SIZE] = {};
    char password[ORU_CRED_STORE_PASSWORD_SIZE] = {};
    const uint8_t type = OruCredStore_GetSharedEntry(credStore_, &id, username, sizeof(username),
                                                     password, sizeof(password));
    fields.username = Cut(username, sizeof(username) - 1);
    fields.password = Cut(password, sizeof(password) - 1);
    fields.authIndex = OruAddEditBookmark_IndexForType(type);
    OruSecret_Wipe(password, sizeof(password));
    return fields;
}

bool OruAddEditBookmarkModel::updateBookmark(const OruBookmarkFields& fields)
{
    static const char kSpace[] = " \t\r\n\v\f";
    char* trimmed = OruString_TrimAll(fields.uniqueId.c_str(), kSpace, sizeof(kSpace) - 1);
    if (!trimmed)
        return false;
    GUID unique = {};
    const bool valid = trimmed[0] == '\0' || OruGuid_StrToBin(trimmed, &unique);
    free(trimmed);
    if (!valid || !bookmark_)
        return false;
    return OruBookmark_SetLabel(bookmark_, fields.label.c_str()) &&
           OruBookmark_SetTargetId(bookmark_, fields.targetId.c_str()) &&
           OruBookmark_SetUniqueId(bookmark_, &unique);
}

bool OruAddEditBookmarkModel::saveBookmarkCredentials(const OruBookmarkFields& fields)
{
    if (!credStore_ || !bookmark_)
        return false;
    GUID id;
    (void)OruBookmark_GetId(bookmark_, &id);
    const uint8_t type = OruAddEditBookmark_TypeForIndex(fields.authIndex);
    if (type == ORU_CRED_STORE_TYPE_NONE &&
        OruCredStore_GetSharedEntry(credStore_, &id, nullptr, 0, nullptr, 0) == 0)
        return true;
    const OruBookmarkAuthFields enabled = OruAddEditBookmark_Fields(fields.authIndex);
    const std::string username =
        enabled.username ? Cut(fields.username.c_str(), ORU_CRED_STORE_USERNAME_SIZE - 1) : "";
    std::string password =
        enabled.password ? Cut(fields.password.c_str(), ORU_CRED_STORE_PASSWORD_SIZE - 1) : "";
    const int set =
        OruCredStore_SetSharedEntry(credStore_, &id, type, username.c_str(), password.c_str());
    OruSecret_Wipe(password.data(), password.size());
    if (set != 1)
        return false;
    return OruCredStore_Save(credStore_) == 1;
}

OruBookmarkSaveResult OruAddEditBookmarkModel::save(const OruBookmarkFields& fields)
{
    if (!updateBookmark(fields))
        return OruBookmarkSaveResult::InvalidUniqueId;
    bool saved = false;
    if (create_)
    {
        OruBookmarkList list = OruBookmarkList_Load(folder_.c_str());
        if (OruBookmarkList_Append(&list, bookmark_))
        {
            /* The list owns it now and frees it with itself. */
            OruBookmark* bookmark = bookmark_;
            bookmark_ = nullptr;
            if (OruBookmarkList_Save(list, folder_.c_str(), ORU_BOOKMARK_SAVE_BY_ID))
            {
                bookmark_ = bookmark;
                saved = saveBookmarkCredentials(fields);
                bookmark_ = nullptr;
            }
        }
        OruBookmarkList_Free(&list);
    }
    else
        saved = OruBookmark_Save(bookmark_, nullptr) && saveBookmarkCredentials(fields);
    if (!saved)
        ORU_WLOG_ERR(TAG, "the bookmark could not be saved");
    return saved ? OruBookmarkSaveResult::Saved : OruBookmarkSaveResult::Failed;
}

} // namespace quor::app
