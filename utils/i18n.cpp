/*
 * Languages and i18n: the process-wide language chain, loading languages
 * from the locales folder or the embedded bundle, key lookups with plural
 * forms, and the checked formatting of language texts. Built on the main
 * thread at start-up; lookups run on any thread under the module's lock.
 */
#include "utils/i18n.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/path.h"
#include "utils/yarc.h"

#define TAG "OruI18n"

namespace
{

enum class PluralRule
{
    NotOne,   /* plural unless exactly 1 */
    AboveOne, /* plural when the absolute value is above 1 */
};

} // namespace

struct oru_lang
{
    char name[ORU_LANG_MAX_NAME + 1];
    OruJsonValue* document;
    const OruJsonValue* root;
    PluralRule rule;
};

struct oru_i18n
{
    char* language;
    char* folder;
    int count;
    OruLang* languages[ORU_I18N_MAX_LANGUAGES];
    BOOL bundleOpen;
};

namespace
{

/* Guards the process-wide pointer and count, every chain and every lookup. */
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

OruI18n* g_i18n = nullptr;
int32_t g_users = 0;

bool IsPlural(const OruLang* lang, int64_t count)
{
    if (lang->rule == PluralRule::AboveOne)
        return count > 1 || count < -1;
    return count != 1;
}

/* Codes that name a file: letters, digits, '-' and '_', short enough for
 * the 32-byte file name ("<code>.json") of the format. */
bool IsFileCode(const char* code)
{
    const size_t length = strlen(code);
    if (length == 0 || length > ORU_LANG_MAX_FILE_CODE)
        return false;
    for (const char* c = code; *c; c++)
    {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                        (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool AppendLanguage(OruI18n* i18n, OruLang* lang)
{
    if (i18n->count >= ORU_I18N_MAX_LANGUAGES)
        return false;
    i18n->languages[i18n->count++] = lang;
    return true;
}

/* Loads code from the locales folder, else from the embedded bundle, and
 * appends it to the chain. Called with the lock held. */
int LoadLanguage(OruI18n* i18n, const char* code)
{
    if (!IsFileCode(code))
    {
        ORU_WLOG_WARN(TAG, "language code refused: %s", code);
        return -1;
    }
    OruLang* lang = OruLang_New(code);
    if (!lang)
        return -1;
    const std::string fileName = std::string(code) + ".json";

    char path[ORU_PATH_MAX];
    if (i18n->folder && OruPath_Combine(path, sizeof(path), i18n->folder, fileName.c_str()) &&
        OruLang_LoadFromFile(lang, path) == 1 && AppendLanguage(i18n, lang))
        return 1;

    uint32_t size = 0;
    const uint8_t* data = yarc_bundle_find(&yarc_i18n_bundle, fileName.c_str(), &size);
    if (data && i18n->bundleOpen)
    {
        OruJsonValue* document =
            OruJson_Parse(reinterpret_cast<const char*>(data), size, ORU_JSON_COMMENTS);
        if (OruJson_Type(document) == ORU_JSON_OBJECT)
        {
            OruJson_Free(lang->document);
            lang->document = document;
            lang->root = document;
            if (AppendLanguage(i18n, lang))
                return 1;
        }
        else
            OruJson_Free(document);
    }
    OruLang_Free(lang);
    return -1;
}

bool HasLanguage(const OruI18n* i18n, const char* code)
{
    for (int i = 0; i < i18n->count; i++)
    {
        if (strcmp(i18n->languages[i]->name, code) == 0)
            return true;
    }
    return false;
}

int InitLocked(OruI18n* i18n)
{
    if (i18n->language)
        LoadLanguage(i18n, i18n->language);
    if (HasLanguage(i18n, "en"))
        return -1;
    return LoadLanguage(i18n, "en");
}

OruI18n* NewLocked(BOOL init)
{
    auto* i18n = static_cast<OruI18n*>(calloc(1, sizeof(OruI18n)));
    if (!i18n)
        return nullptr;
    i18n->bundleOpen = yarc_bundle_open(&yarc_i18n_bundle);
    if (!i18n->bundleOpen)
        ORU_WLOG_WARN(TAG, "the embedded language bundle cannot be opened");
    g_i18n = i18n;
    if (init)
        InitLocked(i18n);
    return i18n;
}

void FreeLocked(OruI18n* i18n)
{
    for (int i = 0; i < i18n->count; i++)
        OruLang_Free(i18n->languages[i]);
    if (i18n->bundleOpen)
        yarc_bundle_close(&yarc_i18n_bundle);
    free(i18n->folder);
    free(i18n->language);
    if (g_i18n == i18n)
    {
        g_i18n = nullptr;
        g_users = 0;
    }
    free(i18n);
}

int SetText(char** field, const char* value)
{
    if (!value)
        return -1;
    char* copy = strdup(value);
    if (!copy)
        return -1;
    free(*field);
    *field = copy;
    return 1;
}

/* The lookup shared by OruT and OruT_P; withPlural asks each language for
 * the plural form first when its rule calls count plural. */
const char* Lookup(const char* function, const char* key, bool withPlural, int64_t count)
{
    std::lock_guard<std::mutex> guard(Lock());
    if (!g_i18n)
    {
        ORU_WLOG_WARN(TAG, "%s(%s) context not initialized", function, key ? key : "(null)");
        return "";
    }
    if (g_i18n->count == 0)
    {
        ORU_WLOG_WARN(TAG, "%s(%s) no language available", function, key ? key : "(null)");
        return "";
    }
    if (!key)
        return nullptr;

    const std::string pluralKey = std::string(key) + "_plural";
    const char* result = nullptr;
    for (int i = 0; i < g_i18n->count && !result; i++)
    {
        const OruLang* lang = g_i18n->languages[i];
        if (withPlural && IsPlural(lang, count))
            result = OruLang_GetText(lang, pluralKey.c_str());
        if (!result)
            result = OruLang_GetText(lang, key);
        if (!result)
            ORU_WLOG_VRB(TAG, "%s(%s) string not found (%s)", function, key, lang->name);
    }
    if (!withPlural)
        ORU_WLOG_VRB(TAG, "%s -> %s", key, result ? result : "(null)");
    return result;
}

} // namespace

/* ---- The process-wide object ---- */

OruI18n* OruI18n_Get(BOOL exclusive)
{
    std::lock_guard<std::mutex> guard(Lock());
    if (g_i18n && exclusive)
        return nullptr;
    OruI18n* i18n = g_i18n ? g_i18n : NewLocked(exclusive);
    if (i18n)
        g_users++;
    return i18n;
}

OruI18n* OruI18n_New(BOOL init)
{
    std::lock_guard<std::mutex> guard(Lock());
    return NewLocked(init);
}

void OruI18n_Release(void)
{
    std::lock_guard<std::mutex> guard(Lock());
    if (g_users > 0)
        g_users--;
    if (g_users == 0 && g_i18n)
        FreeLocked(g_i18n);
}

void OruI18n_Free(OruI18n* i18n)
{
    if (!i18n)
        return;
    std::lock_guard<std::mutex> guard(Lock());
    FreeLocked(i18n);
}

int OruI18n_SetLanguage(OruI18n* i18n, const char* code)
{
    if (!i18n)
        return -1;
    std::lock_guard<std::mutex> guard(Lock());
    return SetText(&i18n->language, code);
}

int OruI18n_SetLanguagePath(OruI18n* i18n, const char* folder)
{
    if (!i18n)
        return -1;
    std::lock_guard<std::mutex> guard(Lock());
    return SetText(&i18n->folder, folder);
}

int OruI18n_Init(OruI18n* i18n)
{
    if (!i18n)
        return -1;
    std::lock_guard<std::mutex> guard(Lock());
    return InitLocked(i18n);
}

int OruI18n_InsertLanguage(OruI18n* i18n, const char* code, const char* json)
{
    if (!i18n || !code || !json)
        return -1;
    OruLang* lang = OruLang_New(code);
    if (!lang || OruLang_LoadFromString(lang, json) != 1)
    {
        OruLang_Free(lang);
        return -1;
    }
    std::lock_guard<std::mutex> guard(Lock());
    if (i18n->count >= ORU_I18N_MAX_LANGUAGES)
    {
        OruLang_Free(lang);
        return -1;
    }
    memmove(&i18n->languages[1], &i18n->languages[0], sizeof(OruLang*) * size_t(i18n->count));
    i18n->languages[0] = lang;
    return ++i18n->count;
}

int OruI18n_GetLanguageCount(const OruI18n* i18n)
{
    if (!i18n)
        return 0;
    std::lock_guard<std::mutex> guard(Lock());
    return i18n->count;
}

const char* OruI18n_GetLanguageCode(const OruI18n* i18n, int index)
{
    if (!i18n)
        return nullptr;
    std::lock_guard<std::mutex> guard(Lock());
    if (index < 0 || index >= i18n->count)
        return nullptr;
    return i18n->languages[index]->name;
}

/* ---- Lookups ---- */

const char* OruT(const char* key) { return Lookup("OruT", key, false, 0); }

const char* OruT_P(const char* key, int64_t count) { return Lookup("OruT_P", key, true, count); }

/* ---- Single languages ---- */

OruLang* OruLang_New(const char* code)
{
    if (!code || strlen(code) > ORU_LANG_MAX_NAME)
        return nullptr;
    auto* lang = static_cast<OruLang*>(calloc(1, sizeof(OruLang)));
    if (!lang)
        return nullptr;
    strcpy(lang->name, code);
    lang->rule = strncmp(code, "fr", 2) == 0 ? PluralRule::AboveOne : PluralRule::NotOne;
    return lang;
}

namespace
{

int TakeDocument(OruLang* lang, OruJsonValue* document)
{
    if (OruJson_Type(document) != ORU_JSON_OBJECT)
    {
        OruJson_Free(document);
        return -1;
    }
    OruJson_Free(lang->document);
    lang->document = document;
    lang->root = document;
    return 1;
}

} // namespace

int OruLang_LoadFromFile(OruLang* lang, const char* path)
{
    if (!lang || !path)
        return -1;
    return TakeDocument(lang, OruJson_ParseFile(path, ORU_JSON_COMMENTS));
}

int OruLang_LoadFromString(OruLang* lang, const char* json)
{
    if (!lang || !json)
        return -1;
    return TakeDocument(lang, OruJson_Parse(json, strlen(json), ORU_JSON_COMMENTS));
}

const char* OruLang_GetText(const OruLang* lang, const char* key)
{
    if (!lang || !key || !lang->root)
        return nullptr;
    return OruJson_ObjectDotGetString(lang->root, key);
}

void OruLang_Free(OruLang* lang)
{
    if (!lang)
        return;
    OruJson_Free(lang->document);
    free(lang);
}

/* ---- Checked formatting ---- */

namespace
{

/* The signature class of an integer conversion whose argument has size
 * bytes. */
char IntegerClass(size_t size) { return size <= sizeof(int) ? 'i' : 'l'; }

/* Reads at most four digits or a '*' (which takes an 'i' argument). */
bool ReadNumber(const char** p, std::string* wanted)
{
    if (**p == '*')
    {
        wanted->push_back('i');
        ++*p;
        return true;
    }
    int digits = 0;
    while (**p >= '0' && **p <= '9')
    {
        if (++digits > 4)
            return false;
        ++*p;
    }
    return true;
}

/* The argument classes format asks for, in order; false for anything
 * refused. */
bool ParseFormat(const char* p, std::string* wanted)
{
    while (*p)
    {
        if (*p++ != '%')
            continue;
        if (*p == '%')
        {
            p++;
            continue;
        }
        while (*p && strchr("-+ #0'", *p))
            p++;
        if (!ReadNumber(&p, wanted))
            return false;
        if (*p == '$')
            return false;
        if (*p == '.')
        {
            p++;
            if (!ReadNumber(&p, wanted))
                return false;
        }
        std::string length;
        while (*p && strchr("hlLjzt", *p) && length.size() < 2)
            length.push_back(*p++);
        const char conversion = *p ? *p++ : '\0';
        char argument = 0;
        switch (conversion)
        {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (length.empty() || length == "h" || length == "hh")
                argument = 'i';
            else if (length == "l")
                argument = IntegerClass(sizeof(long));
            else if (length == "ll")
                argument = IntegerClass(sizeof(long long));
            else if (length == "j")
                argument = IntegerClass(sizeof(intmax_t));
            else if (length == "z")
                argument = IntegerClass(sizeof(size_t));
            else if (length == "t")
                argument = IntegerClass(sizeof(ptrdiff_t));
            break;
        case 'c':
            argument = length.empty() ? 'i' : 0;
            break;
        case 's':
            argument = length.empty() ? 's' : 0;
            break;
        case 'p':
            argument = length.empty() ? 'p' : 0;
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length.empty() || length == "l")
                argument = 'd';
            else if (length == "L")
                argument = 'D';
            break;
        default:
            break;
        }
        if (!argument)
            return false;
        wanted->push_back(argument);
    }
    return true;
}

bool Matches(const std::string& wanted, const char* signature)
{
    if (wanted.size() != strlen(signature))
        return false;
    for (size_t i = 0; i < wanted.size(); i++)
    {
        const bool ok = wanted[i] == signature[i] || (wanted[i] == 'p' && signature[i] == 's');
        if (!ok)
            return false;
    }
    return true;
}

bool CheckAndLog(const char* format, const char* signature)
{
    if (OruI18n_CheckFormat(format, signature))
        return true;
    ORU_WLOG_WARN(TAG, "format refused: \"%s\" does not match the arguments \"%s\"",
                  format ? format : "(null)", signature ? signature : "(null)");
    return false;
}

} // namespace

BOOL OruI18n_CheckFormat(const char* format, const char* signature)
{
    if (!format || !signature)
        return FALSE;
    std::string wanted;
    return ParseFormat(format, &wanted) && Matches(wanted, signature) ? TRUE : FALSE;
}

int OruI18n_FormatSigned(char* buffer, size_t size, const char* format, const char* signature, ...)
{
    if (!CheckAndLog(format, signature))
    {
        if (buffer && size)
            buffer[0] = '\0';
        return -1;
    }
    va_list args;
    va_start(args, signature);
    const int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

char* OruI18n_FormatNewSigned(const char* format, const char* signature, ...)
{
    if (!CheckAndLog(format, signature))
        return nullptr;
    va_list args;
    va_start(args, signature);
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    char* text = length >= 0 ? static_cast<char*>(malloc(size_t(length) + 1)) : nullptr;
    if (text)
        vsnprintf(text, size_t(length) + 1, format, args);
    va_end(args);
    return text;
}
