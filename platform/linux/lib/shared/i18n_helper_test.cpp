/*
 * Localisation of controls: the colon and ellipsis rules, the walker over a
 * widget tree, and checked formatting with its fallbacks.
 */
#include "platform/linux/lib/shared/i18n_helper.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

namespace
{

/* Ellipses and colons are added once, and only where missing. */
TEST(I18nHelper, EllipsesAndColons)
{
    const std::pair<const char*, const char*> ellipses[] = {
        {"Save As", "Save As..."}, {"Open...", "Open..."}, {"...", "......"}, {"", "..."}};
    for (const auto& [in, out] : ellipses)
        EXPECT_EQ(OruI18nHelper::appendEllipses(QString::fromUtf8(in)), QString::fromUtf8(out));
    const std::pair<const char*, const char*> colons[] = {
        {"Name", "Name:"}, {"Name:", "Name:"}, {":", "::"}, {"", ":"}};
    for (const auto& [in, out] : colons)
        EXPECT_EQ(OruI18nHelper::appendColon(QString::fromUtf8(in)), QString::fromUtf8(out));
}

/* A key no language holds gives "", never a null string. */
TEST(I18nHelper, MissingKeyIsEmpty)
{
    const QString text = OruI18nHelper::localisedString("no.such.key");
    EXPECT_TRUE(text.isEmpty());
    EXPECT_FALSE(text.isNull());
    EXPECT_EQ(OruI18nHelper::localisedString("btnCancel"), QStringLiteral("Cancel"));
}

/* The walker translates every control below the root by its properties. */
TEST(I18nHelper, WalkerTranslatesTree)
{
    QWidget window;
    OruI18n_SetTitleKey(&window, "wndMain.title");
    auto* label = new QLabel(QStringLiteral("from file"), &window);
    OruI18n_SetTitleKey(label, "btnRetry");
    label->setProperty(ORU_I18N_LABEL, true);
    auto* button = new QPushButton(QStringLiteral("b"), &window);
    OruI18n_SetTitleKey(button, "btnContinue");
    button->setProperty(ORU_I18N_ACTION, true);
    auto* untouched = new QPushButton(QStringLiteral("keep"), &window);
    OruI18n_SetTitleKey(untouched, "no.such.key");
    auto* menu = new QMenu(QStringLiteral("m"), &window);
    OruI18n_SetTitleKey(menu, "btnHelp");
    QAction* action = menu->addAction(QStringLiteral("a"));
    OruI18n_SetTitleKey(action, "btnYes");
    action->setProperty(ORU_I18N_ACTION, true);

    OruI18n_UpdateTree(&window);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quor Oru"));
    EXPECT_EQ(label->text(), QStringLiteral("Retry:"));
    EXPECT_EQ(button->text(), QStringLiteral("Continue..."));
    EXPECT_EQ(untouched->text(), QStringLiteral("keep"));
    EXPECT_EQ(menu->title(), QStringLiteral("Help"));
    EXPECT_EQ(action->text(), QStringLiteral("Yes..."));
}

/* A line edit whose title key has no text keeps its text and placeholder,
 * even when its placeholder key has a text. */
TEST(I18nHelper, LineEditWithoutTitleTextKeepsPlaceholder)
{
    QLineEdit edit;
    edit.setText(QStringLiteral("t"));
    edit.setPlaceholderText(QStringLiteral("p"));
    OruI18n_SetTitleKey(&edit, "no.such.key");
    OruI18n_SetPlaceholderKey(&edit, "btnNo");
    OruI18n_UpdateLocalisation(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("t"));
    EXPECT_EQ(edit.placeholderText(), QStringLiteral("p"));

    OruI18n_SetTitleKey(&edit, nullptr);
    OruI18n_UpdateLocalisation(&edit);
    EXPECT_EQ(edit.placeholderText(), QStringLiteral("No"));
}

/* Formatting checks the language text: a hostile text falls back to the
 * English text, and without one to the key. */
TEST(I18nHelper, HostileFormatFallsBack)
{
    OruI18n* i18n = OruI18n_Get(FALSE);
    ASSERT_NE(i18n, nullptr);
    ASSERT_GT(OruI18n_InsertLanguage(i18n, "hostile",
                                     R"({"wndMain": {"title": "%s%s%n"}, "only": "%n"})"),
              0);
    EXPECT_EQ(OruI18nHelper::stringWithFormat("wndMain.title", "Quor"), QStringLiteral("Quor"));
    EXPECT_EQ(OruI18nHelper::stringWithFormat("only", "x"), QStringLiteral("only"));
    /* The right types pass, the wrong ones fall back. */
    EXPECT_EQ(OruI18nHelper::stringWithFormat("wndMain.title", 5), QStringLiteral("wndMain.title"));
    OruI18n_Release();
}

} // namespace
