/*
 * Menus that translate themselves and menu items that stand for keyboard
 * shortcuts.
 *
 * OruMenuItem: an action with shortcutId, -1 when it stands for no
 * shortcut; the session window gives the shortcut items their index (see
 * session_keyboard.h), so that its keyboard performs the item when the
 * user presses the shortcut.
 *
 * OruMenu: a menu that translates its title and, depth first, every item
 * and submenu below it (OruMenu::updateTranslations), when asked and each
 * time the languages are ready (OruI18nReadyNotification, posted by the
 * application delegate once the language files and the branding texts
 * are loaded).
 *
 * OruMainMenu: a window's own menu bar (X11 has no global one: each session
 * window's bar holds the session menus and the shortcut items, the main
 * window's the application and invitation menus). It finds the item of a
 * shortcut index in its bar, takes the key sequences off every shortcut
 * item (disableShortcuts: the items keep their index), and retitles the
 * About, Hide and Quit items with the product name after each translation,
 * also on each ready notification. Menu key sequences are held back while
 * key combinations go to the sharer (holdsBackKeyEquivalents:
 * keyCombinations 1, or 2 in full screen); the session view then takes
 * the keys itself (ShortcutOverride).
 *
 * GUI thread only.
 */
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>

#include <cstdint>

class QMenuBar;

namespace quor::app
{

/* "The languages are loaded": one process-wide sender, GUI thread. */
class OruI18nReadyNotification : public QObject
{
    Q_OBJECT

public:
    static OruI18nReadyNotification& center();
    void post() { emit posted(); }

signals:
    void posted();
};

class OruMenuItem : public QAction
{
    Q_OBJECT

public:
    explicit OruMenuItem(QObject* parent = nullptr);
    OruMenuItem(const QString& title, QObject* parent);

    int64_t shortcutId() const { return shortcutId_; }
    void setShortcutId(int64_t id) { shortcutId_ = id; }

private:
    int64_t shortcutId_ = -1;
};

class OruMenu : public QMenu
{
    Q_OBJECT

public:
    explicit OruMenu(QWidget* parent = nullptr);

    /* Translates this menu and everything below it. */
    void updateTranslation();
    /* menu's title, then each item in order (a submenu first, then its
     * item). */
    static void updateTranslations(QMenu* menu);
    /* Marks item on or off. */
    static void checkMenuItem(QAction* item, bool check);
};

class OruMainMenu : public QObject
{
    Q_OBJECT

public:
    /* Over bar (not owned; the menu goes with it). */
    explicit OruMainMenu(QMenuBar* bar);

    QMenuBar* bar() const { return bar_; }

    /* The first OruMenuItem below menu (a QMenu or a QMenuBar) whose
     * shortcutId is index, submenus searched before the walk goes on;
     * NULL when none. */
    static OruMenuItem* findItemInMenu(const QWidget* menu, uint8_t index);
    OruMenuItem* findItemForShortcut(uint8_t index) const;

    /* Every OruMenuItem below the bar or menu loses its key sequence. */
    void disableShortcuts();
    static void disableShortcutsForMenu(const QWidget* menu);

    /* Whether menu key sequences are held back in a session window. */
    static bool holdsBackKeyEquivalents(int32_t keyCombinations, bool fullScreen);

    /* The application items whose titles take the product name. */
    QAction* mnuItemAbout = nullptr;
    QAction* mnuItemHide = nullptr;
    QAction* mnuItemQuit = nullptr;

    /* Translates every menu of the bar, then titles the About, Hide and
     * Quit items with their translated text as a format of the product
     * name (a text without "%s" stays as it is). */
    void updateTranslation();

private:
    QMenuBar* bar_;
};

} // namespace quor::app
