/*
 * Bookmarks: saved connection targets with a label, one JSON file per
 * bookmark ("*.quor" in the bookmarks folder), and the singly linked list
 * (a head pointer) the front end loads, edits and saves back.
 *
 * A bookmark file is one JSON object, read with comments allowed and written
 * in the pretty form: "id" (GUID text), "index" (position when last saved),
 * "label", "uniqueId" (GUID text or null) and "targetId" (absent until set).
 * Members the bookmark does not know are kept. Keys are dot paths.
 *
 * File names made by the list are the id text or the label made file-safe
 * (OruFile_SanitizeName), always followed by ".quor" unless the name already
 * ends with it, so a label holding a dot ("Lab 2.0") is found again by the
 * next load.
 *
 * No lock: a list belongs to one thread at a time.
 *
 * Results: BOOL functions TRUE on success; comparisons negative, 0 or
 * positive (Compare_Index -1, 0 or 1); OruBookmarkList_GetIndex the position
 * or -1; OruBookmarkList_Count the number of bookmarks.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

#define ORU_BOOKMARK_PATH_SIZE 512
#define ORU_BOOKMARK_EXTENSION ".quor"
/* OruBookmarkList_Save: name the files after the ids, not the labels. */
#define ORU_BOOKMARK_SAVE_BY_ID 0x1u

typedef struct oru_json_value OruJsonValue;

typedef struct oru_bookmark
{
    GUID id;
    char idText[37];
    char filePath[ORU_BOOKMARK_PATH_SIZE];
    char loadedPath[ORU_BOOKMARK_PATH_SIZE];
    char savedPath[ORU_BOOKMARK_PATH_SIZE];
    OruJsonValue* document;
    OruJsonValue* root;
    struct oru_bookmark* next;
} OruBookmark;

typedef OruBookmark* OruBookmarkList;

typedef int (*OruBookmark_CompareFn)(const OruBookmark* a, const OruBookmark* b);
typedef BOOL (*OruBookmark_PredicateFn)(const OruBookmark* bookmark, const void* user);

/* ---- One bookmark ---- */

ORU_MUST_CHECK OruBookmark* OruBookmark_New(void);
void OruBookmark_Free(OruBookmark* bookmark);
/* With a path, makes it the file path; then reads the file. FALSE when it is
 * missing, unreadable or not an object. A valid "id" becomes the bookmark's
 * id (rewritten in lower case); otherwise the id is kept and the document
 * left as read. */
ORU_MUST_CHECK BOOL OruBookmark_Load(OruBookmark* bookmark, const char* path);
/* With a path, makes it the file path; creates the folder when needed; moves
 * the file it was loaded from when that differs (never over another file);
 * writes the document. */
ORU_MUST_CHECK BOOL OruBookmark_Save(OruBookmark* bookmark, const char* path);
ORU_MUST_CHECK BOOL OruBookmark_Delete(OruBookmark* bookmark, const char* path);
OruBookmark* OruBookmark_Next(const OruBookmark* bookmark);
const char* OruBookmark_GetId(const OruBookmark* bookmark, GUID* id);
ORU_MUST_CHECK BOOL OruBookmark_SetId(OruBookmark* bookmark, const GUID* id, const char* text);
ORU_MUST_CHECK BOOL OruBookmark_GetUniqueId(const OruBookmark* bookmark, GUID* id);
ORU_MUST_CHECK BOOL OruBookmark_SetUniqueId(OruBookmark* bookmark, const GUID* id);
const char* OruBookmark_GetLabel(const OruBookmark* bookmark);
ORU_MUST_CHECK BOOL OruBookmark_SetLabel(OruBookmark* bookmark, const char* label);
const char* OruBookmark_GetTargetId(const OruBookmark* bookmark);
ORU_MUST_CHECK BOOL OruBookmark_SetTargetId(OruBookmark* bookmark, const char* targetId);
BOOL OruBookmark_GetBoolValue(const OruBookmark* bookmark, const char* key, BOOL* found);
ORU_MUST_CHECK BOOL OruBookmark_SetBoolValue(OruBookmark* bookmark, const char* key, BOOL value);
int32_t OruBookmark_GetIntValue(const OruBookmark* bookmark, const char* key, BOOL* found);
ORU_MUST_CHECK BOOL OruBookmark_SetIntValue(OruBookmark* bookmark, const char* key, int32_t value);
const char* OruBookmark_GetStrValue(const OruBookmark* bookmark, const char* key, BOOL* found);
ORU_MUST_CHECK BOOL OruBookmark_SetStrValue(OruBookmark* bookmark, const char* key,
                                            const char* value);
const char* OruBookmark_GetFilename(const OruBookmark* bookmark);
/* Copies at most 511 characters of path. */
BOOL OruBookmark_SetFilename(OruBookmark* bookmark, const char* path);
/* File path = folder "/" name, then the extension unless the name already
 * ends with it. FALSE when the result does not fit. */
ORU_MUST_CHECK BOOL OruBookmark_SetFile(OruBookmark* bookmark, const char* folder, const char* name,
                                        const char* extension);
/* The labels compared ignoring ASCII case; a missing label sorts as "". */
int OruBookmark_Compare_Alpha(const OruBookmark* a, const OruBookmark* b);
/* The "index" values as unsigned 32-bit integers (absent counts as 0). */
int OruBookmark_Compare_Index(const OruBookmark* a, const OruBookmark* b);
BOOL OruBookmark_Match_Id(const OruBookmark* bookmark, const void* id);

/* ---- Lists ---- */

/* Every "*.quor" file of folder that loads, in "index" order (equal indexes
 * by label). NULL when none loaded. */
ORU_MUST_CHECK OruBookmarkList OruBookmarkList_Load(const char* folder);
/* Numbers "index" 0, 1, ... in order; with a folder names each file there
 * (flags: ORU_BOOKMARK_SAVE_BY_ID); saves every bookmark. TRUE when every
 * save worked (a failure does not stop the walk). */
ORU_MUST_CHECK BOOL OruBookmarkList_Save(OruBookmarkList list, const char* folder, uint32_t flags);
BOOL OruBookmarkList_Delete(OruBookmarkList list);
void OruBookmarkList_Free(OruBookmarkList* list);
size_t OruBookmarkList_Count(OruBookmarkList list);
OruBookmark* OruBookmarkList_Head(OruBookmarkList list);
OruBookmark* OruBookmarkList_Tail(OruBookmarkList list);
OruBookmark* OruBookmarkList_Prev(OruBookmarkList list, const OruBookmark* bookmark);
int OruBookmarkList_GetIndex(OruBookmarkList list, const OruBookmark* bookmark);
BOOL OruBookmarkList_SetIndices(OruBookmarkList list);
ORU_MUST_CHECK BOOL OruBookmarkList_Prepend(OruBookmarkList* list, OruBookmark* bookmark);
ORU_MUST_CHECK BOOL OruBookmarkList_Append(OruBookmarkList* list, OruBookmark* bookmark);
/* 0 puts it first; n (1 to the count) after the n-th bookmark; FALSE past
 * the end (the list unchanged). */
ORU_MUST_CHECK BOOL OruBookmarkList_InsertAt(OruBookmarkList* list, OruBookmark* bookmark,
                                             size_t position);
ORU_MUST_CHECK BOOL OruBookmarkList_Insert(OruBookmarkList* list, OruBookmark* bookmark,
                                           OruBookmark_CompareFn compare);
/* Unlinks the bookmark (not freed); FALSE when it is not in the list. */
BOOL OruBookmarkList_Remove(OruBookmarkList* list, OruBookmark* bookmark);
ORU_MUST_CHECK BOOL OruBookmarkList_Swap(OruBookmarkList* list, OruBookmark* a, OruBookmark* b);
OruBookmark* OruBookmarkList_Find(OruBookmarkList list, OruBookmark_PredicateFn predicate,
                                  const void* user);
OruBookmark* OruBookmarkList_FindById(OruBookmarkList list, const GUID* id);
/* Stable ascending sort (NULL: by label). */
BOOL OruBookmarkList_Sort(OruBookmarkList* list, OruBookmark_CompareFn compare);
BOOL OruBookmarkList_SortByAlpha(OruBookmarkList* list);
BOOL OruBookmarkList_SortByIndex(OruBookmarkList* list);
