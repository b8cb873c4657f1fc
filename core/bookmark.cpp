/*
 * Bookmarks and bookmark lists; see bookmark.h.
 */
#include "core/bookmark.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <dirent.h>

#include "utils/file.h"
#include "utils/guid.h"
#include "utils/json.h"

namespace
{

bool CopyPath(char (&out)[ORU_BOOKMARK_PATH_SIZE], const char* path)
{
    if (!path)
        return false;
    /* Cut to the buffer, the rest zeroed. */
    const size_t n = strnlen(path, sizeof(out) - 1);
    memcpy(out, path, n);
    memset(out + n, 0, sizeof(out) - n);
    return true;
}

bool EndsWith(const char* text, const char* suffix)
{
    const size_t n = strlen(text);
    const size_t m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

/* A fresh document: "id", "index" 0, "label" "" and "uniqueId" null. */
bool NewDocument(OruBookmark* bookmark)
{
    OruJsonValue* document = OruJson_NewObject();
    if (!document)
        return false;
    const bool ok = OruJson_ObjectSetString(document, "id", bookmark->idText) == 1 &&
                    OruJson_ObjectSetInteger(document, "index", 0) == 1 &&
                    OruJson_ObjectSetString(document, "label", "") == 1 &&
                    OruJson_ObjectSetNull(document, "uniqueId") == 1;
    if (!ok)
    {
        OruJson_Free(document);
        return false;
    }
    OruJson_Free(bookmark->document);
    bookmark->document = document;
    bookmark->root = document;
    return true;
}

const OruJsonValue* Member(const OruBookmark* bookmark, const char* key)
{
    return bookmark && bookmark->root && key ? OruJson_ObjectDotGet(bookmark->root, key) : nullptr;
}

uint32_t IndexOf(const OruBookmark* bookmark)
{
    const OruJsonValue* value = Member(bookmark, "index");
    uint32_t index = 0;
    if (OruJson_Type(value) != ORU_JSON_NUMBER || !OruJson_GetUInt32Bits(value, &index))
        return 0;
    return index;
}

/* The bookmark with its predecessor's next pointer (or the head). */
OruBookmark** LinkTo(OruBookmarkList* list, const OruBookmark* bookmark)
{
    for (OruBookmark** link = list; *link; link = &(*link)->next)
    {
        if (*link == bookmark)
            return link;
    }
    return nullptr;
}

} // namespace

OruBookmark* OruBookmark_New(void)
{
    auto* bookmark = static_cast<OruBookmark*>(calloc(1, sizeof(OruBookmark)));
    if (!bookmark)
        return nullptr;
    if (!OruGuid_Generate(&bookmark->id) || !OruGuid_BinToStr(&bookmark->id, bookmark->idText, 0) ||
        !NewDocument(bookmark))
    {
        OruBookmark_Free(bookmark);
        return nullptr;
    }
    return bookmark;
}

void OruBookmark_Free(OruBookmark* bookmark)
{
    if (!bookmark)
        return;
    OruJson_Free(bookmark->document);
    free(bookmark);
}

BOOL OruBookmark_Load(OruBookmark* bookmark, const char* path)
{
    if (!bookmark)
        return FALSE;
    if (path)
        CopyPath(bookmark->filePath, path);
    if (!bookmark->filePath[0] || !OruFile_Exists(bookmark->filePath))
        return FALSE;
    OruJson_Free(bookmark->document);
    bookmark->document = OruJson_ParseFile(bookmark->filePath, ORU_JSON_COMMENTS);
    bookmark->root = bookmark->document;
    if (OruJson_Type(bookmark->document) != ORU_JSON_OBJECT)
    {
        /* Leave a usable empty document behind. */
        (void)NewDocument(bookmark);
        return FALSE;
    }
    GUID id;
    if (OruGuid_StrToBin(OruJson_ObjectGetString(bookmark->root, "id"), &id))
    {
        bookmark->id = id;
        OruGuid_BinToStr(&id, bookmark->idText, 0);
        if (OruJson_ObjectSetString(bookmark->root, "id", bookmark->idText) != 1)
            return FALSE;
    }
    CopyPath(bookmark->loadedPath, bookmark->filePath);
    return TRUE;
}

BOOL OruBookmark_Save(OruBookmark* bookmark, const char* path)
{
    if (!bookmark || !bookmark->document)
        return FALSE;
    if (path)
        CopyPath(bookmark->filePath, path);
    char* folder = OruFile_Dir(bookmark->filePath);
    /* Bookmarks tell which machines the user reaches and as whom: owner-only. */
    const bool haveFolder = folder && folder[0] && OruFile_MakePrivatePath(folder);
    free(folder);
    if (!haveFolder)
        return FALSE;
    /* A bookmark loaded without a valid "id" keeps the one it was given
     * only if the file says so: otherwise every load would make another. */
    GUID stored;
    if (!OruGuid_StrToBin(OruJson_ObjectGetString(bookmark->root, "id"), &stored) &&
        OruJson_ObjectSetString(bookmark->root, "id", bookmark->idText) != 1)
        return FALSE;
    CopyPath(bookmark->savedPath, bookmark->filePath);
    if (bookmark->loadedPath[0] && strcmp(bookmark->loadedPath, bookmark->savedPath) != 0 &&
        !OruFile_Exists(bookmark->savedPath))
    {
        /* A failed move leaves the old file; the new one is written anyway. */
        if (OruFile_Move(bookmark->loadedPath, bookmark->savedPath, 0))
            CopyPath(bookmark->loadedPath, bookmark->savedPath);
    }
    return OruJson_SerializeToFile(bookmark->document, bookmark->filePath, ORU_JSON_PRETTY,
                                   ORU_FILE_PRIVATE);
}

BOOL OruBookmark_Delete(OruBookmark* bookmark, const char* path)
{
    if (!bookmark)
        return FALSE;
    if (path)
        CopyPath(bookmark->filePath, path);
    return bookmark->filePath[0] && OruFile_Delete(bookmark->filePath);
}

OruBookmark* OruBookmark_Next(const OruBookmark* bookmark)
{
    return bookmark ? bookmark->next : nullptr;
}

const char* OruBookmark_GetId(const OruBookmark* bookmark, GUID* id)
{
    if (!bookmark)
        return nullptr;
    if (id)
        *id = bookmark->id;
    return bookmark->idText;
}

BOOL OruBookmark_SetId(OruBookmark* bookmark, const GUID* id, const char* text)
{
    if (!bookmark || !bookmark->root)
        return FALSE;
    GUID value;
    if (id)
        value = *id;
    else if (!OruGuid_StrToBin(text, &value))
        return FALSE;
    bookmark->id = value;
    OruGuid_BinToStr(&value, bookmark->idText, 0);
    return OruJson_ObjectSetString(bookmark->root, "id", bookmark->idText) == 1;
}

BOOL OruBookmark_GetUniqueId(const OruBookmark* bookmark, GUID* id)
{
    const OruJsonValue* value = Member(bookmark, "uniqueId");
    if (OruJson_Type(value) != ORU_JSON_STRING)
        return FALSE;
    return id ? OruGuid_StrToBin(OruJson_GetString(value), id) : TRUE;
}

BOOL OruBookmark_SetUniqueId(OruBookmark* bookmark, const GUID* id)
{
    if (!bookmark || !bookmark->root)
        return FALSE;
    if (!id || OruGuid_IsNil(id))
        return OruJson_ObjectSetNull(bookmark->root, "uniqueId") == 1;
    char text[ORU_GUID_STRING_SIZE];
    OruGuid_BinToStr(id, text, 0);
    return OruJson_ObjectSetString(bookmark->root, "uniqueId", text) == 1;
}

const char* OruBookmark_GetLabel(const OruBookmark* bookmark)
{
    return OruBookmark_GetStrValue(bookmark, "label", nullptr);
}

BOOL OruBookmark_SetLabel(OruBookmark* bookmark, const char* label)
{
    return OruBookmark_SetStrValue(bookmark, "label", label);
}

const char* OruBookmark_GetTargetId(const OruBookmark* bookmark)
{
    return OruBookmark_GetStrValue(bookmark, "targetId", nullptr);
}

BOOL OruBookmark_SetTargetId(OruBookmark* bookmark, const char* targetId)
{
    return OruBookmark_SetStrValue(bookmark, "targetId", targetId);
}

BOOL OruBookmark_GetBoolValue(const OruBookmark* bookmark, const char* key, BOOL* found)
{
    const int value = OruJson_GetBoolean(Member(bookmark, key));
    if (found)
        *found = value >= 0;
    return value == 1;
}

BOOL OruBookmark_SetBoolValue(OruBookmark* bookmark, const char* key, BOOL value)
{
    return bookmark && bookmark->root && key &&
           OruJson_ObjectDotSetBoolean(bookmark->root, key, value) == 1;
}

int32_t OruBookmark_GetIntValue(const OruBookmark* bookmark, const char* key, BOOL* found)
{
    const OruJsonValue* value = Member(bookmark, key);
    uint32_t bits = 0;
    const bool ok = OruJson_Type(value) == ORU_JSON_NUMBER && OruJson_GetUInt32Bits(value, &bits);
    if (found)
        *found = ok;
    return ok ? static_cast<int32_t>(bits) : 0;
}

BOOL OruBookmark_SetIntValue(OruBookmark* bookmark, const char* key, int32_t value)
{
    return bookmark && bookmark->root && key &&
           OruJson_ObjectDotSetInteger(bookmark->root, key, value) == 1;
}

const char* OruBookmark_GetStrValue(const OruBookmark* bookmark, const char* key, BOOL* found)
{
    const OruJsonValue* value = Member(bookmark, key);
    const bool ok = OruJson_Type(value) == ORU_JSON_STRING;
    if (found)
        *found = ok;
    return ok ? OruJson_GetString(value) : nullptr;
}

BOOL OruBookmark_SetStrValue(OruBookmark* bookmark, const char* key, const char* value)
{
    return bookmark && bookmark->root && key && value &&
           OruJson_ObjectDotSetString(bookmark->root, key, value) == 1;
}

const char* OruBookmark_GetFilename(const OruBookmark* bookmark)
{
    return bookmark ? bookmark->filePath : nullptr;
}

BOOL OruBookmark_SetFilename(OruBookmark* bookmark, const char* path)
{
    return bookmark && CopyPath(bookmark->filePath, path);
}

BOOL OruBookmark_SetFile(OruBookmark* bookmark, const char* folder, const char* name,
                         const char* extension)
{
    if (!bookmark || !folder || !name)
        return FALSE;
    char path[ORU_BOOKMARK_PATH_SIZE];
    const bool slash = folder[0] && folder[strlen(folder) - 1] == '/';
    const char* suffix = extension && !EndsWith(name, extension) ? extension : "";
    const int n = snprintf(path, sizeof(path), "%s%s%s%s", folder, slash ? "" : "/", name, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
        return FALSE;
    return CopyPath(bookmark->filePath, path);
}

int OruBookmark_Compare_Alpha(const OruBookmark* a, const OruBookmark* b)
{
    const char* left = OruBookmark_GetLabel(a);
    const char* right = OruBookmark_GetLabel(b);
    return strcasecmp(left ? left : "", right ? right : "");
}

int OruBookmark_Compare_Index(const OruBookmark* a, const OruBookmark* b)
{
    const uint32_t left = IndexOf(a);
    const uint32_t right = IndexOf(b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

BOOL OruBookmark_Match_Id(const OruBookmark* bookmark, const void* id)
{
    return bookmark && id && OruGuid_IsEqual(&bookmark->id, static_cast<const GUID*>(id));
}

OruBookmarkList OruBookmarkList_Load(const char* folder)
{
    if (!folder)
        return nullptr;
    DIR* dir = opendir(folder);
    if (!dir)
        return nullptr;
    OruBookmarkList list = nullptr;
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.' || !EndsWith(entry->d_name, ORU_BOOKMARK_EXTENSION))
            continue;
        OruBookmark* bookmark = OruBookmark_New();
        if (!bookmark)
            break;
        if (!OruBookmark_SetFile(bookmark, folder, entry->d_name, nullptr) ||
            !OruBookmark_Load(bookmark, nullptr) ||
            !OruBookmarkList_Insert(&list, bookmark, OruBookmark_Compare_Alpha))
            OruBookmark_Free(bookmark);
    }
    closedir(dir);
    OruBookmarkList_SortByIndex(&list);
    return list;
}

BOOL OruBookmarkList_Save(OruBookmarkList list, const char* folder, uint32_t flags)
{
    BOOL all = TRUE;
    int64_t counter = 0;
    for (OruBookmark* bookmark = list; bookmark; bookmark = bookmark->next, counter++)
    {
        bool ok = bookmark->root && OruJson_ObjectSetInteger(bookmark->root, "index", counter) == 1;
        if (ok && folder)
        {
            if (flags & ORU_BOOKMARK_SAVE_BY_ID)
                ok =
                    OruBookmark_SetFile(bookmark, folder, bookmark->idText, ORU_BOOKMARK_EXTENSION);
            else
            {
                const char* label = OruBookmark_GetLabel(bookmark);
                char* name = OruFile_SanitizeName(label ? label : "", 0);
                /* "" and "." name no file of their own: the id does. */
                const bool usable = name && name[0] && strcmp(name, ".") != 0;
                ok = OruBookmark_SetFile(bookmark, folder, usable ? name : bookmark->idText,
                                         ORU_BOOKMARK_EXTENSION);
                free(name);
            }
        }
        if (!ok || !OruBookmark_Save(bookmark, nullptr))
            all = FALSE;
    }
    return all;
}

BOOL OruBookmarkList_Delete(OruBookmarkList list)
{
    for (OruBookmark* bookmark = list; bookmark; bookmark = bookmark->next)
        (void)OruBookmark_Delete(bookmark, nullptr);
    return TRUE;
}

void OruBookmarkList_Free(OruBookmarkList* list)
{
    if (!list)
        return;
    OruBookmark* bookmark = *list;
    while (bookmark)
    {
        OruBookmark* next = bookmark->next;
        OruBookmark_Free(bookmark);
        bookmark = next;
    }
    *list = nullptr;
}

size_t OruBookmarkList_Count(OruBookmarkList list)
{
    size_t count = 0;
    for (const OruBookmark* bookmark = list; bookmark; bookmark = bookmark->next)
        count++;
    return count;
}

OruBookmark* OruBookmarkList_Head(OruBookmarkList list) { return list; }

OruBookmark* OruBookmarkList_Tail(OruBookmarkList list)
{
    OruBookmark* bookmark = list;
    while (bookmark && bookmark->next)
        bookmark = bookmark->next;
    return bookmark;
}

OruBookmark* OruBookmarkList_Prev(OruBookmarkList list, const OruBookmark* bookmark)
{
    for (OruBookmark* at = list; at && bookmark; at = at->next)
    {
        if (at->next == bookmark)
            return at;
    }
    return nullptr;
}

int OruBookmarkList_GetIndex(OruBookmarkList list, const OruBookmark* bookmark)
{
    int index = 0;
    for (const OruBookmark* at = list; at; at = at->next, index++)
    {
        if (at == bookmark)
            return index;
    }
    return -1;
}

BOOL OruBookmarkList_SetIndices(OruBookmarkList list)
{
    int64_t counter = 0;
    for (OruBookmark* bookmark = list; bookmark; bookmark = bookmark->next, counter++)
    {
        if (bookmark->root)
            (void)OruJson_ObjectSetInteger(bookmark->root, "index", counter);
    }
    return TRUE;
}

BOOL OruBookmarkList_Prepend(OruBookmarkList* list, OruBookmark* bookmark)
{
    if (!list || !bookmark)
        return FALSE;
    bookmark->next = *list;
    *list = bookmark;
    return TRUE;
}

BOOL OruBookmarkList_Append(OruBookmarkList* list, OruBookmark* bookmark)
{
    if (!list || !bookmark)
        return FALSE;
    bookmark->next = nullptr;
    OruBookmark** link = list;
    while (*link)
        link = &(*link)->next;
    *link = bookmark;
    return TRUE;
}

BOOL OruBookmarkList_InsertAt(OruBookmarkList* list, OruBookmark* bookmark, size_t position)
{
    if (!list || !bookmark)
        return FALSE;
    OruBookmark** link = list;
    for (size_t i = 0; i < position; i++)
    {
        if (!*link)
            return FALSE;
        link = &(*link)->next;
    }
    bookmark->next = *link;
    *link = bookmark;
    return TRUE;
}

BOOL OruBookmarkList_Insert(OruBookmarkList* list, OruBookmark* bookmark,
                            OruBookmark_CompareFn compare)
{
    if (!list || !bookmark)
        return FALSE;
    if (!compare)
        compare = OruBookmark_Compare_Alpha;
    OruBookmark** link = list;
    while (*link && compare(bookmark, *link) >= 0)
        link = &(*link)->next;
    bookmark->next = *link;
    *link = bookmark;
    return TRUE;
}

BOOL OruBookmarkList_Remove(OruBookmarkList* list, OruBookmark* bookmark)
{
    if (!list || !bookmark)
        return FALSE;
    OruBookmark** link = LinkTo(list, bookmark);
    if (!link)
        return FALSE;
    *link = bookmark->next;
    bookmark->next = nullptr;
    return TRUE;
}

BOOL OruBookmarkList_Swap(OruBookmarkList* list, OruBookmark* a, OruBookmark* b)
{
    if (!list || !a || !b)
        return FALSE;
    if (a == b)
        return TRUE;
    OruBookmark** linkA = LinkTo(list, a);
    OruBookmark** linkB = LinkTo(list, b);
    if (!linkA || !linkB)
        return FALSE;
    /* Swap what points at them, then what they point at; adjacent
     * bookmarks come out right because the links are exchanged first. */
    *linkA = b;
    *linkB = a;
    OruBookmark* next = a->next;
    a->next = b->next;
    b->next = next;
    return TRUE;
}

OruBookmark* OruBookmarkList_Find(OruBookmarkList list, OruBookmark_PredicateFn predicate,
                                  const void* user)
{
    if (!predicate)
        return nullptr;
    for (OruBookmark* bookmark = list; bookmark; bookmark = bookmark->next)
    {
        if (predicate(bookmark, user))
            return bookmark;
    }
    return nullptr;
}

OruBookmark* OruBookmarkList_FindById(OruBookmarkList list, const GUID* id)
{
    return OruBookmarkList_Find(list, OruBookmark_Match_Id, id);
}

BOOL OruBookmarkList_Sort(OruBookmarkList* list, OruBookmark_CompareFn compare)
{
    if (!list)
        return FALSE;
    if (!compare)
        compare = OruBookmark_Compare_Alpha;
    OruBookmarkList sorted = nullptr;
    while (OruBookmark* bookmark = *list)
    {
        *list = bookmark->next;
        OruBookmark** link = &sorted;
        while (*link && compare(bookmark, *link) >= 0)
            link = &(*link)->next;
        bookmark->next = *link;
        *link = bookmark;
    }
    *list = sorted;
    return TRUE;
}

BOOL OruBookmarkList_SortByAlpha(OruBookmarkList* list)
{
    return OruBookmarkList_Sort(list, OruBookmark_Compare_Alpha);
}

BOOL OruBookmarkList_SortByIndex(OruBookmarkList* list)
{
    return OruBookmarkList_Sort(list, OruBookmark_Compare_Index);
}
