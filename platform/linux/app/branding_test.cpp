/*
 * Branding archives made with zip and 7z: which archive wins, what the
 * manifest changes, and that brand texts win over every language.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "platform/linux/app/app_delegate.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/resource_archive.h"
#include "tests/support/temp_folder.h"
#include "utils/archive.h"
#include "utils/i18n.h"
#include "utils/log_capture_test.h"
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

/* Both folders share one budget of processor time: a system folder's file
 * that spends it all (4 MiB of random bytes packed with LZMA, without a
 * manifest, its reading process ended by the budget) leaves nothing for
 * the data folder's, which is then not read; with the whole budget the
 * system folder's file is refused and the data folder's read. */
TEST_F(Branding, OneBudgetForBothFolders)
{
    const std::string src = home_.Path() + "/src/costly";
    ASSERT_EQ(Shell("mkdir -p " + src + " && head -c 4194304 /dev/urandom > " + src +
                    "/noise.bin && cd " + src + " && 7z a -t7z -m0=LZMA " + system_ +
                    "/branding.7z noise.bin"),
              0);
    MakeArchive(data_, "zip", Colour("#445566"));
    {
        OruLogCapture log;
        EXPECT_EQ(AppDelegate::readBranding(system_, data_, 1), nullptr);
        const std::vector<std::string> warnings = log.TextsAtLeast(WLOG_WARN);
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                [](const std::string& line)
                                { return line.find("are spent") != std::string::npos; }))
            << (warnings.empty() ? "no warning" : warnings.back());
    }
    const std::unique_ptr<OruResourceArchive> read =
        AppDelegate::readBranding(system_, data_, ORU_BRANDING_CPU_MILLIS);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->getColor("banner_brush"), "#445566");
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

/* A real branding folder (a manifest, two language files at their cap,
 * eight small icons and a 4-MB photo-like image) packed by the usual tools
 * loads whole, solid or not, whatever order its entries are stored in,
 * with no refusal logged; a costlier coder loads whole or is refused with
 * a logged reason, never in part. */
TEST_F(Branding, RealArchivesLoadWhole)
{
    const std::string src = home_.Path() + "/src/real";
    ASSERT_EQ(Shell("mkdir -p " + src + "/icons " + src + "/lang"), 0);
    const char* const kIcons[] = {"app_icon_icns",       "app_icon_tray_template",
                                  "left_banner_image",   "right_banner_image",
                                  "message_box_warning", "message_box_info",
                                  "message_box_error",   "message_box_question"};
    std::string icons;
    std::string images = R"("logo_image": "photo.png")";
    for (size_t i = 0; i < std::size(kIcons); i++)
    {
        QImage icon(16, 16, QImage::Format_RGB32);
        icon.fill(QColor::fromRgb(static_cast<int>(i) * 30, 0, 0));
        const std::string name = std::string("icons/") + kIcons[i] + ".png";
        ASSERT_TRUE(icon.save(QString::fromStdString(src + "/" + name)));
        /* The first two are icons, the others images. */
        std::string& group = i < 2 ? icons : images;
        group += (group.empty() ? "\"" : ", \"") + std::string(kIcons[i]) + "\": \"" + name + "\"";
    }
    std::ofstream(src + "/manifest.json")
        << R"({"icons": {)" << icons << R"(}, "images": {)" << images
        << R"(}, "languages": {"en": "lang/en.json", "fr": "lang/fr.json"}})";
    for (const char* code : {"en", "fr"})
    {
        std::string text = R"({"btnCancel": "Brand Cancel"})";
        text.resize(256 * 1024, ' ');
        std::ofstream(src + "/lang/" + code + ".json") << text;
    }
    /* Noise does not shrink: the photo stays close to the image cap. */
    QImage photo(1150, 1150, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < photo.height(); y++)
        for (int x = 0; x < photo.width(); x++)
            photo.setPixel(x, y, random() | 0xFF000000u);
    ASSERT_TRUE(photo.save(QString::fromStdString(src + "/photo.png")));

    struct Case
    {
        const char* packer;
        const char* extension;
        bool mayRefuse; /* a costlier coder */
    };
    const Case cases[] = {
        {"zip -r", "zip", false},
        {"zip -0 -r", "zip", false},
        {"7z a -tzip -mm=LZMA", "zip", false},
        {"7z a -t7z", "7z", false},
        {"7z a -t7z -mx=9", "7z", false},
        {"7z a -t7z -ms=off", "7z", false},
        {"7z a -t7z -m0=LZMA -ms=on", "7z", false},
        {"7z a -t7z -m0=BZip2 -ms=on", "7z", true},
        {"7z a -t7z -m0=PPMd -ms=on", "7z", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.packer);
        OruResource::sharedInstance().initialise();
        const std::string target = data_ + "/branding." + c.extension;
        ASSERT_EQ(Shell("rm -f " + data_ + "/branding.* && cd " + src + " && " + c.packer + " " +
                        target + " manifest.json icons lang photo.png"),
                  0);
        OruLogCapture log;
        OruResourceArchive archive;
        const int loaded = archive.loadArchiveFromDirectory(data_.c_str());
        const std::vector<std::string> warnings = log.TextsAtLeast(WLOG_WARN);
        if (c.mayRefuse && loaded != 1)
        {
            EXPECT_EQ(loaded, -1);
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                    [](const std::string& line)
                                    { return line.find("refused") != std::string::npos; }));
            continue;
        }
        ASSERT_EQ(loaded, 1);
        for (size_t i = 0; i < std::size(kIcons); i++)
            EXPECT_FALSE(
                (i < 2 ? archive.getIcon(kIcons[i]) : archive.getImage(kIcons[i])).isNull())
                << kIcons[i];
        EXPECT_FALSE(archive.getImage("logo_image").isNull());
        std::string text;
        EXPECT_GT(archive.getLanguage("en", &text), 0);
        EXPECT_GT(archive.getLanguage("fr", &text), 0);
        EXPECT_EQ(log.TextsAtLeast(WLOG_WARN), std::vector<std::string>{});
    }
}

/* A progressive JPEG image is decoded again for every scan: one whose
 * last scan is repeated past what a progressive image needs is skipped
 * (logged) before it is decoded, while the image as written loads. */
TEST_F(Branding, JpegScansBounded)
{
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray written;
    QBuffer buffer(&written);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(red));
    const std::string jpeg = written.toStdString();
    /* The last scan runs from its start-of-scan marker to the end of
     * image. */
    const size_t last = jpeg.rfind("\xFF\xDA");
    ASSERT_NE(last, std::string::npos);
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    const std::string scan = jpeg.substr(last, jpeg.size() - 2 - last);
    for (const int repeats : {0, 40})
    {
        SCOPED_TRACE(testing::Message() << repeats << " repeats of the last scan");
        std::string image = jpeg.substr(0, jpeg.size() - 2);
        for (int i = 0; i < repeats; i++)
            image += scan;
        image += "\xFF\xD9";
        const std::string src = home_.Path() + "/src/jpeg" + std::to_string(++count_);
        ASSERT_EQ(Shell("mkdir -p " + src + " && rm -f " + data_ + "/branding.*"), 0);
        std::ofstream(src + "/manifest.json") << R"({"images": {"logo_image": "logo.jpg"}})";
        std::ofstream(src + "/logo.jpg", std::ios::binary) << image;
        ASSERT_EQ(Shell("cd " + src + " && zip -r " + data_ + "/branding.zip ."), 0);
        OruLogCapture log;
        OruResourceArchive archive;
        ASSERT_EQ(archive.loadArchiveFromDirectory(data_.c_str()), 1);
        EXPECT_EQ(archive.getImage("logo_image").isNull(), repeats > 0);
        const std::vector<std::string> warnings = log.TextsAtLeast(WLOG_WARN);
        EXPECT_EQ(std::any_of(warnings.begin(), warnings.end(),
                              [](const std::string& line)
                              { return line.find("more scans") != std::string::npos; }),
                  repeats > 0);
    }
}

/* The images are decoded in the archive's child, bounded there: a PNG
 * whose text chunks would inflate to 1.6 GB loads at once (its chunks are
 * skipped unread, its pixels decoded), and of three images of 32 MiB
 * decoded only two are taken (all of them together at most 64 MiB), the
 * third skipped with a logged reason. The PNGs are written by python3's
 * zlib, chunk by chunk. */
TEST_F(Branding, ImagesDecodedWithinBounds)
{
    const std::string writer = home_.Path() + "/png.py";
    std::ofstream(writer) << "import struct, sys, zlib\n"
                             "def chunk(kind, data):\n"
                             "    body = kind + data\n"
                             "    return struct.pack('>I', len(data)) + body + "
                             "struct.pack('>I', zlib.crc32(body))\n"
                             "path, width, height, texts = sys.argv[1], *map(int, sys.argv[2:])\n"
                             "bomb = zlib.compress(bytes(8 << 20), 9)\n"
                             "rows = zlib.compress((b'\\0' + b'\\xff\\0\\0' * width) * "
                             "height, 9)\n"
                             "with open(path, 'wb') as out:\n"
                             "    out.write(b'\\x89PNG\\r\\n\\x1a\\n')\n"
                             "    out.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, "
                             "8, 2, 0, 0, 0)))\n"
                             "    for i in range(texts):\n"
                             "        out.write(chunk(b'zTXt', b'k%d\\0\\0' % i + bomb))\n"
                             "    out.write(chunk(b'IDAT', rows))\n"
                             "    out.write(chunk(b'IEND', b''))\n";
    struct Image
    {
        const char* name;
        int width;
        int height;
        int texts;
        bool decoded;
    };
    struct Case
    {
        const char* what;
        std::vector<Image> images;
        const char* warning; /* nullptr: none */
    };
    const Case cases[] = {
        {"text chunks", {{"logo_image", 1, 1, 200, true}}, nullptr},
        {"three large images",
         {{"app_icon_icns", 4096, 2048, 0, true},
          {"left_banner_image", 4096, 2048, 0, true},
          {"right_banner_image", 4096, 2048, 0, false}},
         "more memory than allowed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        OruResource::sharedInstance().initialise();
        const std::string src = home_.Path() + "/src/bounded" + std::to_string(++count_);
        ASSERT_EQ(Shell("mkdir -p " + src + " && rm -f " + data_ + "/branding.*"), 0);
        std::string names;
        for (const Image& image : c.images)
        {
            /* Named in the order the child decodes them (by entry name). */
            const std::string entry = std::to_string(&image - c.images.data()) + ".png";
            ASSERT_EQ(Shell("/usr/bin/python3 " + writer + " " + src + "/" + entry + " " +
                            std::to_string(image.width) + " " + std::to_string(image.height) + " " +
                            std::to_string(image.texts)),
                      0);
            names +=
                (names.empty() ? "\"" : ", \"") + std::string(image.name) + "\": \"" + entry + "\"";
        }
        std::ofstream(src + "/manifest.json") << "{\"images\": {" << names << "}}";
        ASSERT_EQ(Shell("cd " + src + " && zip -r " + data_ + "/branding.zip ."), 0);
        OruLogCapture log;
        OruResourceArchive archive;
        ASSERT_EQ(archive.loadArchiveFromDirectory(data_.c_str()), 1);
        for (const Image& image : c.images)
        {
            const QIcon icon = archive.getImage(image.name);
            EXPECT_EQ(!icon.isNull(), image.decoded) << image.name;
            if (!icon.isNull())
            {
                const QSize size = icon.availableSizes().value(0);
                EXPECT_EQ(size, QSize(image.width, image.height)) << image.name;
                EXPECT_EQ(icon.pixmap(size).toImage().pixelColor(0, 0), QColor(Qt::red));
            }
        }
        const std::vector<std::string> warnings = log.TextsAtLeast(WLOG_WARN);
        if (c.warning)
        {
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                    [&](const std::string& line)
                                    { return line.find(c.warning) != std::string::npos; }));
        }
        else
        {
            EXPECT_EQ(warnings, std::vector<std::string>{});
        }
    }
}

} // namespace
