/*
 * Branding archives made with zip and 7z: which archive wins, what the
 * manifest changes, and that brand texts win over every language.
 */
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <QImage>

#include "platform/linux/app/app_delegate.h"
#include "platform/linux/lib/shared/resource.h"
#include "tests/support/temp_folder.h"
#include "utils/archive.h"
#include "utils/i18n.h"
#include "service/zip.h"

namespace
{

int Shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class Branding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.Ok());
        OruArchive_SetZipOps(Zip_GetArchiveOps());
        system_ = home_.Path() + "/system";
        data_ = home_.Path() + "/data";
        ASSERT_EQ(Shell("mkdir -p " + system_ + " " + data_ + " " + home_.Path() + "/src"), 0);
        setenv("HOME", home_.Path().c_str(), 1);
        setenv("QUOR_SYSTEM_DIR", system_.c_str(), 1);
        setenv("QUOR_DATA_DIR", data_.c_str(), 1);
        OruResource::sharedInstance().initialise();
    }

    /* folder/branding.<kind> ("zip" or "7z") holding manifest (when not
     * empty) and a red logo and an English language file. */
    void MakeArchive(const std::string& folder, const std::string& kind,
                     const std::string& manifest)
    {
        const std::string src = home_.Path() + "/src/" + kind + std::to_string(++count_);
        ASSERT_EQ(Shell("mkdir -p " + src), 0);
        if (!manifest.empty())
            std::ofstream(src + "/manifest.json") << manifest;
        std::ofstream(src + "/en.json") << R"({"btnCancel": "Brand Cancel"})";
        QImage logo(8, 8, QImage::Format_RGB32);
        logo.fill(Qt::red);
        ASSERT_TRUE(logo.save(QString::fromStdString(src + "/logo.png")));
        const std::string target = folder + "/branding." + kind;
        const std::string command =
            kind == "zip" ? "zip -r " + target + " ." : "7z a -t7z " + target + " .";
        ASSERT_EQ(Shell("cd " + src + " && " + command), 0);
    }

    static std::string Colour(const char* hex)
    {
        return std::string(R"({"colors": {"banner_brush": ")") + hex + "\"}}";
    }

    static QString Banner()
    {
        return OruResource::hexValueForColor(OruResource::sharedInstance().bannerBrush());
    }

    quor::test::TempFolder home_;
    std::string system_;
    std::string data_;
    int count_ = 0;
};

/* The system folder wins over the data folder; a colour without "#" reads
 * like one with it. */
TEST_F(Branding, SystemFolderWins)
{
    MakeArchive(system_, "zip", Colour("112233"));
    MakeArchive(data_, "zip", Colour("#445566"));
    EXPECT_EQ(AppDelegate::initBranding(nullptr), 1);
    EXPECT_EQ(Banner(), QStringLiteral("#112233"));

    OruResource::sharedInstance().initialise();
    ASSERT_EQ(Shell("rm " + system_ + "/branding.zip"), 0);
    EXPECT_EQ(AppDelegate::initBranding(nullptr), 1);
    EXPECT_EQ(Banner(), QStringLiteral("#445566"));
}

/* A zip wins over a 7z; a 7z alone is read; a zip without manifest ends
 * the search in its folder. */
TEST_F(Branding, ZipOverSevenZip)
{
    MakeArchive(data_, "7z", Colour("#0000FF"));
    EXPECT_EQ(AppDelegate::loadBranding(nullptr, data_.c_str()), 1);
    EXPECT_EQ(Banner(), QStringLiteral("#0000FF"));

    MakeArchive(data_, "zip", Colour("#00FF00"));
    EXPECT_EQ(AppDelegate::loadBranding(nullptr, data_.c_str()), 1);
    EXPECT_EQ(Banner(), QStringLiteral("#00FF00"));

    OruResource::sharedInstance().initialise();
    ASSERT_EQ(Shell("rm " + data_ + "/branding.zip"), 0);
    MakeArchive(data_, "zip", "");
    EXPECT_EQ(AppDelegate::loadBranding(nullptr, data_.c_str()), -1);
    EXPECT_EQ(Banner(), QStringLiteral("#3D99EB"));
}

/* Images replace their resources; without "logo_image_high_contrast" the
 * high-contrast logo is the brand's logo; a manifest with only colours
 * changes nothing else. */
TEST_F(Branding, ImagesAndHighContrast)
{
    const QImage builtIn = OruResource::sharedInstance().errorIcon().toImage();
    MakeArchive(data_, "zip", R"({"images": {"logo_image": "logo.png"}})");
    EXPECT_EQ(AppDelegate::loadBranding(nullptr, data_.c_str()), 1);
    const OruResource& resource = OruResource::sharedInstance();
    const QImage logo = resource.imageLogo().pixmap(8, 8).toImage();
    EXPECT_EQ(logo.pixelColor(4, 4), QColor(Qt::red));
    EXPECT_EQ(resource.imageLogoHighContrast().pixmap(8, 8).toImage(), logo);
    EXPECT_EQ(resource.errorIcon().toImage(), builtIn);
    EXPECT_EQ(Banner(), QStringLiteral("#3D99EB"));
}

/* Brand texts: the default strings win over every language, the brand's
 * English texts over the language files. */
TEST_F(Branding, BrandStringsWin)
{
    OruI18n* i18n = OruI18n_Get(FALSE);
    ASSERT_NE(i18n, nullptr);
    /* The test environment has loaded "en" already. */
    ASSERT_GE(OruI18n_GetLanguageCount(i18n), 1);
    ASSERT_GT(OruI18n_InsertLanguage(i18n, "fr", R"({"btnOK": "D'accord"})"), 0);
    MakeArchive(data_, "zip",
                R"({"strings": {"btnOK": "Brand OK"}, "languages": {"en": "en.json"}})");
    EXPECT_EQ(AppDelegate::loadBranding(nullptr, data_.c_str()), 1);
    EXPECT_STREQ(OruT("btnOK"), "Brand OK");
    EXPECT_STREQ(OruT("btnCancel"), "Brand Cancel");
    EXPECT_STREQ(OruT("btnYes"), "Yes");
    OruI18n_Release();
}

} // namespace
