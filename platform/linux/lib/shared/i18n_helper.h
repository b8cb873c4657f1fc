/*
 * Localisation of windows, menus and controls. Visible texts are i18n keys
 * set on the controls as dynamic properties; the walker replaces each
 * control's text by the looked-up text of the language chain (OruT):
 *
 *   "I18nTitleKey"        (string) windows, line edits, labels, buttons,
 *                         group boxes, menus, actions
 *   "I18nPlaceholderKey"  (string) line edits
 *   "I18nLabel"           (bool) labels and line edits: the text ends with ":"
 *   "I18nAction"          (bool) buttons and actions: the text ends with "..."
 *
 * An unset or empty key, or a key no language holds, leaves the text as it
 * was; for a line edit whose title key has no text the placeholder stays
 * too. A window title key's text may hold one "%s", filled with the text of
 * "quor.productName".
 *
 * Formatting: language texts are used as formats only through
 * OruI18nHelper::stringWithFormat, which checks them with OruI18n_Format and,
 * when the text of the chain is refused, tries the English text of the
 * embedded language file, then returns the key itself.
 *
 * Threads: the walker and the setters run on the GUI thread; the lookups
 * may run on any thread.
 */
#pragma once

#include <cstdlib>

#include <QString>

#include "utils/i18n.h"

class QObject;
class QWidget;
class QAction;
class QMenu;

#define ORU_I18N_TITLE_KEY "I18nTitleKey"
#define ORU_I18N_PLACEHOLDER_KEY "I18nPlaceholderKey"
#define ORU_I18N_LABEL "I18nLabel"
#define ORU_I18N_ACTION "I18nAction"

class OruI18nHelper
{
public:
    /* The text of key in the current language, else its English text
     * (before the languages are loaded), or "" when neither holds it (never
     * a null string). */
    static QString localisedString(const char* key);

    /* The English text of key from the embedded language file, or NULL. */
    static const char* englishText(const char* key);

    /* text followed by "...", unless it is at least 4 characters long and
     * already ends with "...". */
    static QString appendEllipses(const QString& text);

    /* text followed by ":", unless it is at least 2 characters long and
     * already ends with ":". */
    static QString appendColon(const QString& text);

    /* The text of key formatted with args: the chain's text when its
     * conversions match the arguments, else the English text when its do,
     * else the key. */
    template <typename... Args> static QString stringWithFormat(const char* key, Args... args)
    {
        const char* candidates[] = {OruT(key), englishText(key)};
        for (const char* format : candidates)
        {
            if (!format)
                continue;
            char* text = OruI18n_FormatNew(format, args...);
            if (text)
            {
                QString result = QString::fromUtf8(text);
                free(text);
                return result;
            }
        }
        return QString::fromUtf8(key ? key : "");
    }
};

/* Sets the key properties (a NULL or empty key clears it). */
void OruI18n_SetTitleKey(QObject* object, const char* key);
void OruI18n_SetPlaceholderKey(QObject* object, const char* key);

/* Translates one widget, menu or action from its properties. */
void OruI18n_UpdateLocalisation(QObject* object);

/* Translates root and every widget, menu and action below it. */
void OruI18n_UpdateTree(QWidget* root);
