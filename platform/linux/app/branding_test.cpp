/*
 * Branding archives made with zip and 7z: which archive wins, what the
 * manifest changes, and that brand texts win over every language.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <QImage>

#include "platform/linux/app/app_delegate.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/resource_archive.h"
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

/* What the loader reads is capped before it is unpacked or parsed: the
 * manifest and language files at 256 KiB, images at 4 MiB. Each entry is
 * padded with bytes its reader ignores (white space after the JSON,
 * zeros after the image's end), to the cap or one byte past it. */
TEST_F(Branding, EntriesCappedBeforeTheyAreRead)
{
    constexpr size_t kText = 256 * 1024;
    constexpr size_t kImage = 4 * 1024 * 1024;
    struct Case
    {
        const char* what;
        size_t manifest; /* bytes of each entry */
        size_t language;
        size_t image;
        int loaded;
        bool logo; /* the brand's logo replaced the built-in one */
        bool text; /* the brand's English language file was read */
    };
    const Case cases[] = {
        {"each at its cap", kText, kText, kImage, 1, true, true},
        {"manifest past its cap", kText + 1, 100, 100, -1, false, false},
        {"language file past its cap", 100, kText + 1, 100, 1, true, false},
        {"image past its cap", 100, 100, kImage + 1, 1, false, true},
    };
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    const std::string manifest =
        R"({"images": {"logo_image": "logo.png"}, "languages": {"en": "en.json"}})";
    const std::string language = R"({"btnCancel": "Brand Cancel"})";
    for (const char* kind : {"zip", "7z"})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(kind) + ": " + c.what);
            OruResource::sharedInstance().initialise();
            const std::string src = home_.Path() + "/src/capped" + std::to_string(++count_);
            ASSERT_EQ(Shell("mkdir -p " + src + " && rm -f " + data_ + "/branding.*"), 0);
            const auto pad = [](std::string bytes, size_t size, char with)
            {
                bytes.resize(std::max(size, bytes.size()), with);
                return bytes;
            };
            std::ofstream(src + "/manifest.json") << pad(manifest, c.manifest, ' ');
            std::ofstream(src + "/en.json") << pad(language, c.language, ' ');
            ASSERT_TRUE(red.save(QString::fromStdString(src + "/logo.png")));
            std::ifstream png(src + "/logo.png", std::ios::binary);
            const std::string image((std::istreambuf_iterator<char>(png)),
                                    std::istreambuf_iterator<char>());
            std::ofstream(src + "/logo.png", std::ios::binary) << pad(image, c.image, '\0');
            const std::string target = data_ + "/branding." + kind;
            ASSERT_EQ(Shell("cd " + src + " && " +
                            (std::string(kind) == "zip" ? "zip -r " + target + " ."
                                                        : "7z a -t7z " + target + " .")),
                      0);
            OruResourceArchive archive;
            EXPECT_EQ(archive.loadArchiveFromDirectory(data_.c_str()), c.loaded);
            OruResource::sharedInstance().updateResources(archive);
            const QImage logo = OruResource::sharedInstance().imageLogo().pixmap(8, 8).toImage();
            EXPECT_EQ(logo.pixelColor(4, 4) == QColor(Qt::red), c.logo);
            std::string text;
            EXPECT_EQ(archive.getLanguage("en", &text) > 0, c.text);
        }
}

} // namespace
