/*
 * The branding resources: built-in defaults and the colour helpers.
 */
#include "platform/linux/lib/shared/resource.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace
{

/* Colour texts with and without "#" read alike; unreadable text is black. */
TEST(Resource, ColorFromHex)
{
    const std::pair<const char*, const char*> cases[] = {
        {"#3D99EB", "#3D99EB"}, {"3D99EB", "#3D99EB"}, {"#ff0080", "#FF0080"},
        {"zz", "#000000"},      {"", "#000000"},       {"##112233", "#000000"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(OruResource::hexValueForColor(OruResource::colorFromHex(QString::fromUtf8(in))),
                  QString::fromUtf8(out))
            << in;
}

/* Every built-in image loads, and the banner colour is the default. */
TEST(Resource, BuiltInDefaults)
{
    OruResource& resource = OruResource::sharedInstance();
    resource.initialise();
    for (const char* key :
         {"icon", "trayIcon", "leftBanner", "rightBanner", "imageLogo", "imageLogoHighContrast",
          "errorIcon", "infoIcon", "questionIcon", "warningIcon"})
        EXPECT_FALSE(resource.iconForKey(QString::fromUtf8(key)).pixmap(32, 32).isNull()) << key;
    EXPECT_TRUE(resource.iconForKey(QStringLiteral("misspeltIcon")).isNull());
    EXPECT_EQ(OruResource::hexValueForColor(resource.bannerBrush()), QStringLiteral("#3D99EB"));
    for (const char* name : {"img_paused_overlay", "img_viewing_overlay", "img_session_background"})
        EXPECT_FALSE(resource.namedImage(QString::fromLatin1(name)).pixmap(16, 16).isNull())
            << name;
    /* Only names of the bundle's images: no other resource, no path. */
    for (const char* name : {"", "img_missing", "../quor/quor_mb_info", "quor_mb_info.svg"})
        EXPECT_TRUE(resource.namedImage(QString::fromLatin1(name)).isNull()) << name;
}

/* Dates come in the locale's long or short form, without a time; a date
 * that does not exist gives no text. */
TEST(Resource, DateFormat)
{
    const QLocale saved;
    struct Case
    {
        QLocale::Language language;
        QLocale::Territory territory;
        bool longDate;
        const char* text;
    };
    const Case cases[] = {
        {QLocale::English, QLocale::UnitedStates, true, "Monday, March 2, 2026"},
        {QLocale::English, QLocale::UnitedStates, false, "3/2/26"},
        {QLocale::German, QLocale::Germany, true, "Montag, 2. M\xC3\xA4rz 2026"},
        {QLocale::German, QLocale::Germany, false, "02.03.26"},
    };
    for (const Case& c : cases)
    {
        QLocale::setDefault(QLocale(c.language, c.territory));
        EXPECT_EQ(OruResource::getDateFormat(2, 3, 2026, c.longDate), QString::fromUtf8(c.text))
            << c.text;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(OruResource::getDateFormat(30, 2, 2026, true), QString());
    EXPECT_EQ(OruResource::getDateFormat(29, 2, 2024, false), QStringLiteral("2/29/24"));
    QLocale::setDefault(saved);
}

} // namespace
