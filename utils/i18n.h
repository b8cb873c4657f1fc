/*
 * Languages and i18n: the process-wide chain of loaded languages in which
 * every text the system shows is looked up by key ("wndMain.msgCloseAll"),
 * first language first, and the one checked helper through which a looked-up
 * text is used as a printf format.
 *
 * The application takes the object at start-up (OruI18n_Get(FALSE)), sets the
 * chosen language and the locales folder, and runs OruI18n_Init, so the chain
 * is the chosen language (when it loads) followed by "en"; branding may then
 * put a language of its own in front (OruI18n_InsertLanguage). A language is
 * read from "<code>.json" in the locales folder when that file parses to a
 * JSON object (comments allowed), otherwise from the entry of that name in
 * the embedded "i18n" bundle. Keys are dot paths into nested objects; a
 * plural form is the sibling member named after the key's last part
 * followed by "_plural".
 *
 * Threads: the chain is built on the main thread; lookups (OruT, OruT_P) may
 * run on any thread. One process-wide lock guards the process-wide pointer,
 * its user count, the chain and the lookups. Texts handed out belong to the
 * language documents and stay valid until the i18n object is freed.
 *
 * Language texts come from files a user can edit and from branding
 * archives: never pass one to printf directly. OruI18n_Format checks that the
 * text's conversions match the argument types before formatting.
 *
 * Results: OruI18n_InsertLanguage gives the new number of languages,
 * OruI18n_GetLanguageCount a count, OruI18n_Format and OruI18n_FormatSigned
 * the formatted length (-1 when the check fails), as snprintf does; the
 * others 1 or -1.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_i18n OruI18n;
typedef struct oru_lang OruLang;

/* Most languages in a chain. */
#define ORU_I18N_MAX_LANGUAGES 8

/* Longest language code a language accepts (its name buffer is 64 bytes),
 * and the longest one that is looked up as a file or bundle entry. */
#define ORU_LANG_MAX_NAME 63
#define ORU_LANG_MAX_FILE_CODE 26

/* ---- The process-wide object ---- */

/* With exclusive set and an object in place: NULL, nothing counted.
 * Otherwise the process-wide object, made with OruI18n_New(exclusive) when
 * there is none, with one more user counted. NULL, nothing counted, when it
 * cannot be made. */
ORU_MUST_CHECK OruI18n* OruI18n_Get(BOOL exclusive);

/* A new object, made the process-wide one (replacing the pointer, not the
 * count). It opens the embedded "i18n" bundle (a failure leaves only the
 * language files) and, with init, loads as OruI18n_Init does (at that point
 * only "en"). NULL when memory runs out. */
ORU_MUST_CHECK OruI18n* OruI18n_New(BOOL init);

/* One user less, never below 0; at 0 the process-wide object is freed. */
void OruI18n_Release(void);

/* Frees the languages, closes the embedded bundle, frees the object and,
 * when it is the process-wide one, clears that pointer and its count. NULL
 * does nothing. */
void OruI18n_Free(OruI18n* i18n);

/* Keep a copy of the chosen language code / of the locales folder. 1, or -1
 * for a NULL argument or when memory runs out. */
ORU_MUST_CHECK int OruI18n_SetLanguage(OruI18n* i18n, const char* code);
ORU_MUST_CHECK int OruI18n_SetLanguagePath(OruI18n* i18n, const char* folder);

/* Loads the chosen language (when set; a failure leaves it out), then "en"
 * unless a language named exactly "en" is in the chain by then. -1 in that
 * case or for NULL; otherwise the result of loading "en": 1, or -1 when
 * neither the locales folder nor the bundle has it. A code is loaded only
 * when it has 1 to ORU_LANG_MAX_FILE_CODE characters, each a letter, digit,
 * '-' or '_' (the code names a file). */
ORU_MUST_CHECK int OruI18n_Init(OruI18n* i18n);

/* Parses json (comments allowed) as the language code and puts it first in
 * the chain. The new number of languages, or -1 when the chain is full, the
 * text is not a JSON object, code is not accepted by OruLang_New, or an
 * argument is NULL (the chain is then unchanged). */
ORU_MUST_CHECK int OruI18n_InsertLanguage(OruI18n* i18n, const char* code, const char* json);

/* The number of languages in the chain (0 for NULL), and the code of the one
 * at index, first = searched first (NULL past the end). */
ORU_MUST_CHECK int OruI18n_GetLanguageCount(const OruI18n* i18n);
const char* OruI18n_GetLanguageCode(const OruI18n* i18n, int index);

/* ---- Lookups (any thread; log tag "OruI18n") ---- */

/* The text at key in the first language of the process-wide chain that holds
 * a string there; NULL when none does (or for a NULL key). "" with a warning
 * when there is no process-wide object or no language. */
const char* OruT(const char* key);

/* As OruT, but a language whose plural rule calls count plural is first
 * asked for key + "_plural". Rules: codes beginning with "fr" call a count
 * plural when its absolute value is above 1; all others when it is not
 * exactly 1. */
const char* OruT_P(const char* key, int64_t count);

/* ---- Single languages ---- */

/* A language named code, with its plural rule and no texts. NULL for a NULL
 * code, one longer than ORU_LANG_MAX_NAME, or when memory runs out. */
ORU_MUST_CHECK OruLang* OruLang_New(const char* code);

/* Parse the file at path / the NUL-terminated json (comments allowed) as
 * the language's texts, replacing earlier ones. 1, or -1 when it cannot be
 * read or parsed or is not an object (the old texts then stay). */
ORU_MUST_CHECK int OruLang_LoadFromFile(OruLang* lang, const char* path);
ORU_MUST_CHECK int OruLang_LoadFromString(OruLang* lang, const char* json);

/* The string at key in this language, or NULL. */
const char* OruLang_GetText(const OruLang* lang, const char* key);

/* Frees the language and its texts; NULL does nothing. */
void OruLang_Free(OruLang* lang);

/* ---- Checked formatting of language texts ----
 *
 * A signature names the argument classes in order:
 *   'i' an integer of at most int size (char, short, int, bool, enums,
 *       unsigned types of those sizes), as %d %i %o %u %x %X %c and with
 *       the hh and h modifiers;
 *   'l' a 64-bit integer (long, long long, size_t, int64_t), as those
 *       conversions with l, ll, j, z or t;
 *   'd' a double (or float), as %f %F %e %E %g %G %a %A, also with l;
 *   'D' a long double, as those with L;
 *   's' a char pointer, as %s (and %p);
 *   'p' any other pointer, as %p.
 * A '*' width or precision takes an 'i' argument. Accepted flags are
 * - + space # 0 and '; widths and precisions have at most 4 digits.
 * Refused: %n, positional arguments ("%1$s"), wide characters and strings,
 * any other conversion or modifier, a lone '%' at the end, and a count or
 * order of conversions other than the signature's. "%%" takes no argument. */

/* TRUE when format's conversions match signature exactly; FALSE otherwise
 * or for a NULL argument. */
ORU_MUST_CHECK BOOL OruI18n_CheckFormat(const char* format, const char* signature);

/* Formats like snprintf once OruI18n_CheckFormat(format, signature) passes:
 * the number of characters the whole text has (the buffer holds at most
 * size - 1 of them and a NUL). -1, with buffer set to "" when size is not
 * 0, when the check fails (logged as a warning under "OruI18n"). Callers
 * use OruI18n_Format, which derives the signature from the arguments. */
ORU_MUST_CHECK int OruI18n_FormatSigned(char* buffer, size_t size, const char* format,
                                        const char* signature, ...);

/* As OruI18n_FormatSigned into a new text released with free(); NULL when
 * the check fails or memory runs out. */
ORU_MUST_CHECK char* OruI18n_FormatNewSigned(const char* format, const char* signature, ...);

namespace quor::i18n_detail
{

/* The signature class of one argument type; '?' for a type that no
 * conversion may take (class types, nullptr). */
template <typename T> constexpr char ArgClass()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>)
        return 's';
    else if constexpr (std::is_pointer_v<U>)
        return 'p';
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return sizeof(U) <= sizeof(int) ? 'i' : (sizeof(U) == sizeof(long long) ? 'l' : '?');
    else if constexpr (std::is_same_v<U, float> || std::is_same_v<U, double>)
        return 'd';
    else if constexpr (std::is_same_v<U, long double>)
        return 'D';
    else
        return '?';
}

template <typename... Args> struct Signature
{
    static constexpr char text[] = {ArgClass<Args>()..., '\0'};
};

} // namespace quor::i18n_detail

/* Formats a language text (typically from OruT) with args into buffer, after
 * checking that its conversions match the argument types; see
 * OruI18n_FormatSigned for the result. A NULL format is refused. */
template <typename... Args>
ORU_MUST_CHECK int OruI18n_Format(char* buffer, size_t size, const char* format, Args... args)
{
    static_assert(((quor::i18n_detail::ArgClass<Args>() != '?') && ...),
                  "this argument type cannot be passed to a format");
    return OruI18n_FormatSigned(buffer, size, format, quor::i18n_detail::Signature<Args...>::text,
                                args...);
}

/* As OruI18n_Format into a new text released with free(); NULL when the
 * check fails or memory runs out. */
template <typename... Args> ORU_MUST_CHECK char* OruI18n_FormatNew(const char* format, Args... args)
{
    static_assert(((quor::i18n_detail::ArgClass<Args>() != '?') && ...),
                  "this argument type cannot be passed to a format");
    return OruI18n_FormatNewSigned(format, quor::i18n_detail::Signature<Args...>::text, args...);
}
