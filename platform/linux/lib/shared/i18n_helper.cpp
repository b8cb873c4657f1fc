/*
 * Localisation of controls (i18n_helper.h). The English language of the
 * fallback is parsed once from the embedded bundle and kept for the life of
 * the process.
 */
#include "platform/linux/lib/shared/i18n_helper.h"

#include <mutex>
#include <string>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>

#include "utils/yarc.h"

namespace
{

OruLang* g_english = nullptr;
std::once_flag g_englishOnce;

void LoadEnglish()
{
    if (!yarc_bundle_open(&yarc_i18n_bundle))
        return;
    uint32_t size = 0;
    const uint8_t* data = yarc_bundle_find(&yarc_i18n_bundle, "en.json", &size);
    OruLang* lang = data ? OruLang_New("en") : nullptr;
    if (lang)
    {
        const std::string text(reinterpret_cast<const char*>(data), size);
        if (OruLang_LoadFromString(lang, text.c_str()) == 1)
            g_english = lang;
        else
            OruLang_Free(lang);
    }
    yarc_bundle_close(&yarc_i18n_bundle);
}

QString KeyOf(const QObject* object, const char* property)
{
    return object->property(property).toString();
}

bool FlagOf(const QObject* object, const char* property)
{
    return object->property(property).toBool();
}

/* The text of the title key, or a null string when it is unset or no
 * language holds it. */
QString TitleText(const QObject* object)
{
    const QString key = KeyOf(object, ORU_I18N_TITLE_KEY);
    if (key.isEmpty())
        return QString();
    const char* text = OruT(key.toUtf8().constData());
    return text ? QString::fromUtf8(text) : QString();
}

void SetKey(QObject* object, const char* property, const char* key)
{
    if (!object)
        return;
    object->setProperty(property, key && *key ? QVariant(QString::fromUtf8(key)) : QVariant());
}

} // namespace

QString OruI18nHelper::localisedString(const char* key)
{
    const char* text = key ? OruT(key) : nullptr;
    /* Before the languages are loaded (or after they are released) a
     * control still gets its English text: a button must never be blank. */
    if (!text && key)
        text = englishText(key);
    return text ? QString::fromUtf8(text) : QString(QLatin1String(""));
}

const char* OruI18nHelper::englishText(const char* key)
{
    std::call_once(g_englishOnce, LoadEnglish);
    return g_english && key ? OruLang_GetText(g_english, key) : nullptr;
}

QString OruI18nHelper::appendEllipses(const QString& text)
{
    if (text.size() >= 4 && text.endsWith(QLatin1String("...")))
        return text;
    return text + QLatin1String("...");
}

QString OruI18nHelper::appendColon(const QString& text)
{
    if (text.size() >= 2 && text.endsWith(QLatin1Char(':')))
        return text;
    return text + QLatin1Char(':');
}

void OruI18n_SetTitleKey(QObject* object, const char* key)
{
    SetKey(object, ORU_I18N_TITLE_KEY, key);
}

void OruI18n_SetPlaceholderKey(QObject* object, const char* key)
{
    SetKey(object, ORU_I18N_PLACEHOLDER_KEY, key);
}

void OruI18n_UpdateLocalisation(QObject* object)
{
    if (!object)
        return;
    const QString text = TitleText(object);

    if (auto* edit = qobject_cast<QLineEdit*>(object))
    {
        /* A title key without a text keeps the placeholder as well. */
        if (!KeyOf(object, ORU_I18N_TITLE_KEY).isEmpty() && text.isNull())
            return;
        if (!text.isNull())
            edit->setText(FlagOf(object, ORU_I18N_LABEL) ? OruI18nHelper::appendColon(text) : text);
        const QString placeholderKey = KeyOf(object, ORU_I18N_PLACEHOLDER_KEY);
        const char* placeholder =
            placeholderKey.isEmpty() ? nullptr : OruT(placeholderKey.toUtf8().constData());
        if (placeholder && *placeholder)
            edit->setPlaceholderText(QString::fromUtf8(placeholder));
        return;
    }
    if (text.isNull())
        return;
    const bool action = FlagOf(object, ORU_I18N_ACTION);
    if (auto* label = qobject_cast<QLabel*>(object))
        label->setText(FlagOf(object, ORU_I18N_LABEL) ? OruI18nHelper::appendColon(text) : text);
    else if (auto* button = qobject_cast<QAbstractButton*>(object))
        button->setText(action ? OruI18nHelper::appendEllipses(text) : text);
    else if (auto* menu = qobject_cast<QMenu*>(object))
        menu->setTitle(text);
    else if (auto* group = qobject_cast<QGroupBox*>(object))
        group->setTitle(text);
    else if (auto* item = qobject_cast<QAction*>(object))
        item->setText(action ? OruI18nHelper::appendEllipses(text) : text);
    else if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->isWindow())
    {
        const QByteArray format = KeyOf(object, ORU_I18N_TITLE_KEY).toUtf8();
        const QString title =
            text.contains(QLatin1String("%s"))
                ? OruI18nHelper::stringWithFormat(
                      format.constData(),
                      OruI18nHelper::localisedString("quor.productName").toUtf8().constData())
                : text;
        widget->setWindowTitle(title);
    }
}

void OruI18n_UpdateTree(QWidget* root)
{
    if (!root)
        return;
    OruI18n_UpdateLocalisation(root);
    for (QAction* action : root->actions())
        OruI18n_UpdateLocalisation(action);
    for (QWidget* child : root->findChildren<QWidget*>())
    {
        OruI18n_UpdateLocalisation(child);
        for (QAction* action : child->actions())
            OruI18n_UpdateLocalisation(action);
    }
    for (QAction* action : root->findChildren<QAction*>())
        OruI18n_UpdateLocalisation(action);
}
