/*
 * JSON documents: parsing (optionally with comments), typed access to members
 * by plain name or by dot path, arrays, and a pretty and a compact writer.
 * Every part of the core that keeps a JSON document uses this module: the
 * settings, bookmarks, language files, the vault, the directory state and the
 * JSON models. A document is used by one thread at a time; nothing here keeps
 * global state, locks or logs.
 *
 * A document is a tree of OruJsonValue nodes. A value made by a New function,
 * by parsing or by cloning is free-standing: its owner frees it with
 * OruJson_Free. A value placed into an object or an array belongs to that
 * container from then on and is freed with it.
 *
 * Handles and texts stay valid while their node exists: a value handle, a
 * member name or a string handed out by a getter remains valid until that
 * member is replaced or removed, or its container is freed. Adding, replacing
 * or removing other members leaves them valid.
 *
 * Dot paths: a name with dots ("AccessControl.Viewing") is split at each dot;
 * every part but the last names a nested object in which the next part is
 * looked up. The Dot functions use that rule; the others take a member name
 * as it stands, dots included.
 *
 * Objects keep their members in insertion order, and the writers keep it.
 * Texts are UTF-8; member names and strings that are not valid UTF-8 are
 * refused. A tree never nests deeper than ORU_JSON_MAX_DEPTH containers:
 * parsing fails and setters refuse a value that would go deeper.
 *
 * Results: the int-returning setters and removers give 1 on success and -1
 * on failure (also for NULL arguments); getters give NULL, 0 or -1 as each
 * says. New texts are malloc'd and released with free().
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_json_value OruJsonValue;

typedef enum
{
    ORU_JSON_INVALID = 0, /* no value (a NULL handle) */
    ORU_JSON_NULL = 1,
    ORU_JSON_BOOLEAN = 2,
    ORU_JSON_NUMBER = 3,
    ORU_JSON_STRING = 4,
    ORU_JSON_ARRAY = 5,
    ORU_JSON_OBJECT = 6
} OruJsonType;

/* Deepest nesting of objects and arrays that a tree may have. */
#define ORU_JSON_MAX_DEPTH 256

/* Parse flags. */
#define ORU_JSON_COMMENTS 0x1u     /* accept "//" line comments and block comments */
#define ORU_JSON_UNIQUE_NAMES 0x2u /* refuse an object that repeats a member name */

/* Writer flags. */
#define ORU_JSON_PRETTY 0x1u /* members and items on their own lines, indented by four spaces */

/* ---- Making and freeing values ---- */

/* New free-standing values. NewString copies text and gives NULL for a NULL
 * text or one that is not valid UTF-8; NewNumber gives NULL for a number
 * that is not finite. Every one gives NULL when memory runs out. */
ORU_MUST_CHECK OruJsonValue* OruJson_NewObject(void);
ORU_MUST_CHECK OruJsonValue* OruJson_NewArray(void);
ORU_MUST_CHECK OruJsonValue* OruJson_NewString(const char* text);
ORU_MUST_CHECK OruJsonValue* OruJson_NewNumber(double number);
ORU_MUST_CHECK OruJsonValue* OruJson_NewInteger(int64_t number);
ORU_MUST_CHECK OruJsonValue* OruJson_NewBoolean(BOOL flag);
ORU_MUST_CHECK OruJsonValue* OruJson_NewNull(void);

/* New free-standing deep copy of value (member order kept). NULL for NULL or
 * when memory runs out. */
ORU_MUST_CHECK OruJsonValue* OruJson_Clone(const OruJsonValue* value);

/* Frees value and everything in it. A value inside a container is first
 * removed from it. NULL does nothing. */
void OruJson_Free(OruJsonValue* value);

/* ---- Parsing ---- */

/* Parses the length bytes of text (which need no NUL) as one JSON value,
 * with nothing but white space (and comments, with ORU_JSON_COMMENTS) after
 * it; a UTF-8 byte-order mark at the start is skipped. Without
 * ORU_JSON_UNIQUE_NAMES a repeated member name keeps the place of its first
 * occurrence and the value of its last. Returns a new free-standing value,
 * or NULL for malformed text, a tree nested deeper than ORU_JSON_MAX_DEPTH,
 * an unknown flag, a NULL text or a lack of memory. */
ORU_MUST_CHECK OruJsonValue* OruJson_Parse(const char* text, size_t length, uint32_t flags);

/* OruJson_Parse over the whole file at path. NULL also when the file cannot
 * be read. */
ORU_MUST_CHECK OruJsonValue* OruJson_ParseFile(const char* path, uint32_t flags);

/* ---- Writing ---- */

/* New NUL-terminated text of value: compact (no white space) or, with
 * ORU_JSON_PRETTY, one member or item per line indented by four spaces per
 * level, "name": value, and empty containers as {} and []. Integers are
 * written exactly; other numbers in their shortest round-trip form, with
 * ".0" added when that looks like an integer. Strings escape '"', '\' and
 * the control characters; other characters are written as they are. NULL
 * for NULL, an unknown flag or a lack of memory. */
ORU_MUST_CHECK char* OruJson_Serialize(const OruJsonValue* value, uint32_t flags);

/* Writes the text of OruJson_Serialize followed by a line feed to path,
 * through OruFile_SaveEx with fileFlags (ORU_FILE_PRIVATE for an owner-only
 * file), so the file is replaced atomically. TRUE on success; on FALSE the
 * old file is untouched. */
ORU_MUST_CHECK BOOL OruJson_SerializeToFile(const OruJsonValue* value, const char* path,
                                            uint32_t flags, uint32_t fileFlags);

/* ---- Reading a value ---- */

/* The type of value; ORU_JSON_INVALID for NULL. */
OruJsonType OruJson_Type(const OruJsonValue* value);

/* The text of a string value (it may hold an escaped NUL: the length says
 * how many bytes it has); NULL, or 0, for any other value. */
const char* OruJson_GetString(const OruJsonValue* value);
size_t OruJson_GetStringLength(const OruJsonValue* value);

/* The number of a number value (a large integer rounded to the nearest
 * double); 0 for any other value. */
double OruJson_GetNumber(const OruJsonValue* value);

/* The integer part of a number value (fraction cut towards zero). TRUE with
 * *out set when the value is a number whose integer part fits in 64 bits;
 * FALSE, *out untouched, otherwise. */
ORU_MUST_CHECK BOOL OruJson_GetInt64(const OruJsonValue* value, int64_t* out);

/* The low 32 bits of the integer part of a number value (fraction cut
 * towards zero), in two's complement, whatever its size: -1 gives
 * 0xFFFFFFFF, 4294967297 gives 1. TRUE with *out set for a number; FALSE,
 * *out untouched, otherwise. */
ORU_MUST_CHECK BOOL OruJson_GetUInt32Bits(const OruJsonValue* value, uint32_t* out);

/* 1 for a true boolean, 0 for a false one, -1 for any other value. */
ORU_MUST_CHECK int OruJson_GetBoolean(const OruJsonValue* value);

/* ---- Objects: members by plain name ---- */

/* The member called name; NULL when object is not an object or has no such
 * member. The handle is the object's: do not free it unless removing it. */
OruJsonValue* OruJson_ObjectGet(const OruJsonValue* object, const char* name);

/* OruJson_GetString, OruJson_GetNumber and OruJson_GetBoolean of that
 * member (NULL, 0 and -1 when it is missing). */
const char* OruJson_ObjectGetString(const OruJsonValue* object, const char* name);
double OruJson_ObjectGetNumber(const OruJsonValue* object, const char* name);
ORU_MUST_CHECK int OruJson_ObjectGetBoolean(const OruJsonValue* object, const char* name);

/* Sets the member called name, replacing an existing member of any type in
 * its place or adding a new one at the end. SetValue places a free-standing
 * value: on success the object owns it; on failure (value NULL, inside a
 * container, the object itself or one of its containers, or too deep) the
 * caller still does. The typed setters make the value themselves: strings
 * are copied and refused when NULL or not UTF-8, SetNumber refuses a number
 * that is not finite. 1 or -1. */
ORU_MUST_CHECK int OruJson_ObjectSetValue(OruJsonValue* object, const char* name,
                                          OruJsonValue* value);
ORU_MUST_CHECK int OruJson_ObjectSetString(OruJsonValue* object, const char* name,
                                           const char* text);
ORU_MUST_CHECK int OruJson_ObjectSetNumber(OruJsonValue* object, const char* name, double number);
ORU_MUST_CHECK int OruJson_ObjectSetInteger(OruJsonValue* object, const char* name, int64_t number);
ORU_MUST_CHECK int OruJson_ObjectSetBoolean(OruJsonValue* object, const char* name, BOOL flag);
ORU_MUST_CHECK int OruJson_ObjectSetNull(OruJsonValue* object, const char* name);

/* Removes and frees the member called name. 1, or -1 when there is none. */
ORU_MUST_CHECK int OruJson_ObjectRemove(OruJsonValue* object, const char* name);

/* ---- Objects: members by dot path ---- */

/* As the plain-name functions, with name taken as a dot path. The getters
 * give NULL (0, -1) when a part of the path is missing or is not an object.
 * The setters create the missing intermediate objects and fail, changing
 * nothing, when a part before the last holds a member that is not an
 * object. DotRemove removes the last part from its object; the objects on
 * the way stay, even when they become empty. */
OruJsonValue* OruJson_ObjectDotGet(const OruJsonValue* object, const char* path);
const char* OruJson_ObjectDotGetString(const OruJsonValue* object, const char* path);
double OruJson_ObjectDotGetNumber(const OruJsonValue* object, const char* path);
ORU_MUST_CHECK int OruJson_ObjectDotGetBoolean(const OruJsonValue* object, const char* path);
ORU_MUST_CHECK int OruJson_ObjectDotSetValue(OruJsonValue* object, const char* path,
                                             OruJsonValue* value);
ORU_MUST_CHECK int OruJson_ObjectDotSetString(OruJsonValue* object, const char* path,
                                              const char* text);
ORU_MUST_CHECK int OruJson_ObjectDotSetNumber(OruJsonValue* object, const char* path,
                                              double number);
ORU_MUST_CHECK int OruJson_ObjectDotSetInteger(OruJsonValue* object, const char* path,
                                               int64_t number);
ORU_MUST_CHECK int OruJson_ObjectDotSetBoolean(OruJsonValue* object, const char* path, BOOL flag);
ORU_MUST_CHECK int OruJson_ObjectDotSetNull(OruJsonValue* object, const char* path);
ORU_MUST_CHECK int OruJson_ObjectDotRemove(OruJsonValue* object, const char* path);

/* ---- Objects: walking the members in order ---- */

/* Number of members; 0 for anything but an object. */
size_t OruJson_ObjectCount(const OruJsonValue* object);

/* Name and value of the member at index (0 .. count - 1); NULL past the end
 * or for anything but an object. */
const char* OruJson_ObjectNameAt(const OruJsonValue* object, size_t index);
OruJsonValue* OruJson_ObjectValueAt(const OruJsonValue* object, size_t index);

/* ---- Arrays ---- */

/* Number of items; 0 for anything but an array. */
size_t OruJson_ArrayCount(const OruJsonValue* array);

/* The item at index; NULL past the end or for anything but an array. */
OruJsonValue* OruJson_ArrayGet(const OruJsonValue* array, size_t index);

/* Appends a free-standing value (ownership as OruJson_ObjectSetValue) or a
 * copy of text. 1 or -1. */
ORU_MUST_CHECK int OruJson_ArrayAppendValue(OruJsonValue* array, OruJsonValue* value);
ORU_MUST_CHECK int OruJson_ArrayAppendString(OruJsonValue* array, const char* text);

/* Removes and frees the item at index; the later items move up. 1, or -1
 * past the end. */
ORU_MUST_CHECK int OruJson_ArrayRemove(OruJsonValue* array, size_t index);
