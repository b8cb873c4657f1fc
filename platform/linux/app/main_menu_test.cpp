/*
 * The menu machinery on the offscreen platform: the item of a shortcut
 * index is found through submenus, unknown indices and items never given
 * one miss, taking the key sequences off keeps the indices, menus
 * translate depth first and the application items take the product name;
 * and a session window's bar with its shortcut items.
 */
#include <gtest/gtest.h>

#include <QMenuBar>

#include "platform/linux/app/main_menu.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/lib/shared/i18n_helper.h"

namespace
{

using namespace quor::app;

OruMenuItem* AddShortcutItem(QMenu* menu, int64_t id, const QKeySequence& sequence)
{
    auto* item = new OruMenuItem(QStringLiteral("item"), menu);
    item->setShortcutId(id);
    item->setShortcut(sequence);
    menu->addAction(item);
    return item;
}

TEST(MainMenuTest, FindsShortcutItemsThroughSubmenusAndKeepsThemWithoutSequences)
{
    QMenuBar bar;
    OruMainMenu mainMenu(&bar);
    QMenu* view = bar.addMenu(QStringLiteral("View"));
    QMenu* nested = view->addMenu(QStringLiteral("Nested"));
    OruMenuItem* inNested = AddShortcutItem(nested, 5, QKeySequence(Qt::META | Qt::Key_F));
    OruMenuItem* later = AddShortcutItem(view, 5, QKeySequence(Qt::META | Qt::Key_G));
    OruMenuItem* other = AddShortcutItem(view, 7, QKeySequence(Qt::META | Qt::Key_Equal));
    /* Made in code, never given an index; and a plain action. */
    auto* unnumbered = new OruMenuItem(view);
    view->addAction(unnumbered);
    view->addAction(QStringLiteral("plain"));
    EXPECT_EQ(unnumbered->shortcutId(), -1);

    /* The submenu is searched before the walk goes on. */
    EXPECT_EQ(mainMenu.findItemForShortcut(5), inNested);
    EXPECT_EQ(mainMenu.findItemForShortcut(7), other);
    EXPECT_EQ(OruMainMenu::findItemInMenu(view, 5), inNested);
    for (uint8_t unknown : {0, 6, 19, 255})
        EXPECT_EQ(mainMenu.findItemForShortcut(unknown), nullptr) << unknown;

    mainMenu.disableShortcuts();
    for (OruMenuItem* item : {inNested, later, other})
        EXPECT_TRUE(item->shortcut().isEmpty());
    EXPECT_EQ(mainMenu.findItemForShortcut(5), inNested);
    EXPECT_EQ(mainMenu.findItemForShortcut(7), other);
}

TEST(MainMenuTest, TranslatesDepthFirstAndTitlesApplicationItemsWithTheProduct)
{
    QMenuBar bar;
    OruMainMenu mainMenu(&bar);
    QMenu* file = bar.addMenu(QString());
    OruI18n_SetTitleKey(file, "wndMain.mnuFile");
    QMenu* session = file->addMenu(QString());
    OruI18n_SetTitleKey(session, "wndSession.mnuSession");
    QAction* disconnect = session->addAction(QString());
    OruI18n_SetTitleKey(disconnect, "wndSession.mnuDisconnect");
    mainMenu.mnuItemAbout = file->addAction(QString());
    OruI18n_SetTitleKey(mainMenu.mnuItemAbout, "wndMain.mnuHelpAbout");
    mainMenu.mnuItemHide = file->addAction(QString());
    OruI18n_SetTitleKey(mainMenu.mnuItemHide, "wndMain.mnuFileHide");
    mainMenu.mnuItemQuit = file->addAction(QString());
    OruI18n_SetTitleKey(mainMenu.mnuItemQuit, "wndMain.mnuFileQuit");

    mainMenu.updateTranslation();
    EXPECT_EQ(file->title(), OruI18nHelper::localisedString("wndMain.mnuFile"));
    EXPECT_EQ(session->title(), OruI18nHelper::localisedString("wndSession.mnuSession"));
    EXPECT_EQ(disconnect->text(), OruI18nHelper::localisedString("wndSession.mnuDisconnect"));
    const QString product = OruI18nHelper::localisedString("quor.productName");
    ASSERT_FALSE(product.isEmpty());
    EXPECT_EQ(mainMenu.mnuItemAbout->text(), QStringLiteral("About ") + product);
    /* Texts without a place for the name stay as they are. */
    EXPECT_EQ(mainMenu.mnuItemHide->text(), OruI18nHelper::localisedString("wndMain.mnuFileHide"));
    EXPECT_EQ(mainMenu.mnuItemQuit->text(), OruI18nHelper::localisedString("wndMain.mnuFileQuit"));

    /* The ready notification translates them again, submenus included. */
    disconnect->setText(QStringLiteral("stale"));
    mainMenu.mnuItemAbout->setText(QStringLiteral("stale"));
    OruMenu standalone;
    OruI18n_SetTitleKey(&standalone, "wndSession.mnuActions");
    QAction* inStandalone = standalone.addAction(QStringLiteral("stale"));
    OruI18n_SetTitleKey(inStandalone, "wndSession.mnuZoomIn");
    OruI18nReadyNotification::center().post();
    EXPECT_EQ(disconnect->text(), OruI18nHelper::localisedString("wndSession.mnuDisconnect"));
    EXPECT_EQ(mainMenu.mnuItemAbout->text(), QStringLiteral("About ") + product);
    EXPECT_EQ(standalone.title(), OruI18nHelper::localisedString("wndSession.mnuActions"));
    EXPECT_EQ(inStandalone->text(), OruI18nHelper::localisedString("wndSession.mnuZoomIn"));

    OruMenu::checkMenuItem(disconnect, true);
    EXPECT_TRUE(disconnect->isChecked());
    OruMenu::checkMenuItem(disconnect, false);
    EXPECT_FALSE(disconnect->isChecked());
}

TEST(MainMenuTest, KeyEquivalentsAreHeldBackWhileCombinationsGoToTheSharer)
{
    EXPECT_FALSE(OruMainMenu::holdsBackKeyEquivalents(0, true));
    EXPECT_TRUE(OruMainMenu::holdsBackKeyEquivalents(1, false));
    EXPECT_FALSE(OruMainMenu::holdsBackKeyEquivalents(2, false));
    EXPECT_TRUE(OruMainMenu::holdsBackKeyEquivalents(2, true));
}

TEST(MainMenuTest, SessionWindowWithoutSessionShortcutsHasNoIndexedItems)
{
    /* Without a session the shortcuts are never set up: no item of the
     * window's bar carries an index, and none performs. */
    OruSessionEntry entry;
    OruSessionWindowController window(nullptr, &entry);
    ASSERT_NE(window.MainMenu(), nullptr);
    for (int index = 0; index < kSessionShortcutCount; index++)
    {
        EXPECT_EQ(window.MainMenu()->findItemForShortcut(static_cast<uint8_t>(index)), nullptr);
        EXPECT_EQ(window.PerformShortcutItem(index), -1);
    }
    /* No session: nothing is sent and the session counts as closing. */
    EXPECT_TRUE(window.KeyboardClosing());
    EXPECT_EQ(window.SendKeyboardEvent(1, 0x41), -1);
}

} // namespace
