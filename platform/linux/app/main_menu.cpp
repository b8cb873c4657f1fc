#include "platform/linux/app/main_menu.h"

#include <QKeySequence>
#include <QMenuBar>

#include "platform/linux/app/session_keyboard.h"
#include "platform/linux/lib/shared/i18n_helper.h"

namespace quor::app
{

OruMenuItem::OruMenuItem(QObject* parent) : QAction(parent) {}

OruMenuItem::OruMenuItem(const QString& title, QObject* parent) : QAction(title, parent) {}

OruI18nReadyNotification& OruI18nReadyNotification::center()
{
    static OruI18nReadyNotification notification;
    return notification;
}

OruMenu::OruMenu(QWidget* parent) : QMenu(parent)
{
    connect(&OruI18nReadyNotification::center(), &OruI18nReadyNotification::posted, this,
            &OruMenu::updateTranslation);
}

void OruMenu::updateTranslation() { updateTranslations(this); }

void OruMenu::updateTranslations(QMenu* menu)
{
    if (!menu)
        return;
    OruI18n_UpdateLocalisation(menu);
    for (QAction* item : menu->actions())
    {
        if (QMenu* submenu = item->menu())
            updateTranslations(submenu);
        OruI18n_UpdateLocalisation(item);
    }
}

void OruMenu::checkMenuItem(QAction* item, bool check)
{
    if (!item)
        return;
    item->setCheckable(true);
    item->setChecked(check);
}

OruMainMenu::OruMainMenu(QMenuBar* bar) : QObject(bar), bar_(bar)
{
    connect(&OruI18nReadyNotification::center(), &OruI18nReadyNotification::posted, this,
            &OruMainMenu::updateTranslation);
}

OruMenuItem* OruMainMenu::findItemInMenu(const QWidget* menu, uint8_t index)
{
    if (!menu)
        return nullptr;
    for (QAction* item : menu->actions())
    {
        auto* shortcutItem = qobject_cast<OruMenuItem*>(item);
        if (shortcutItem && shortcutItem->shortcutId() == index)
            return shortcutItem;
        if (OruMenuItem* found = findItemInMenu(item->menu(), index))
            return found;
    }
    return nullptr;
}

OruMenuItem* OruMainMenu::findItemForShortcut(uint8_t index) const
{
    return findItemInMenu(bar_, index);
}

void OruMainMenu::disableShortcuts() { disableShortcutsForMenu(bar_); }

void OruMainMenu::disableShortcutsForMenu(const QWidget* menu)
{
    if (!menu)
        return;
    for (QAction* item : menu->actions())
    {
        if (QMenu* submenu = item->menu())
            disableShortcutsForMenu(submenu);
        if (qobject_cast<OruMenuItem*>(item))
            item->setShortcut(QKeySequence());
    }
}

bool OruMainMenu::holdsBackKeyEquivalents(int32_t keyCombinations, bool fullScreen)
{
    return OruSessionKeyboard_CombinationsRemote(keyCombinations, fullScreen);
}

void OruMainMenu::updateTranslation()
{
    if (!bar_)
        return;
    for (QAction* item : bar_->actions())
    {
        if (QMenu* submenu = item->menu())
            OruMenu::updateTranslations(submenu);
        OruI18n_UpdateLocalisation(item);
    }
    const QByteArray product = OruI18nHelper::localisedString("quor.productName").toUtf8();
    for (QAction* item : {mnuItemAbout, mnuItemHide, mnuItemQuit})
    {
        if (!item)
            continue;
        const QByteArray key = item->property(ORU_I18N_TITLE_KEY).toString().toUtf8();
        if (key.isEmpty() || !item->text().contains(QStringLiteral("%s")))
            continue;
        item->setText(OruI18nHelper::stringWithFormat(key.constData(), product.constData()));
    }
}

} // namespace quor::app
