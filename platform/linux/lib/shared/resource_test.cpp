/*
 * The branding resources: built-in defaults and the colour helpers.
 */
#include "platform/linux/lib/shared/resource.h"

#include <gtest/gtest.h>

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
}

} // namespace
