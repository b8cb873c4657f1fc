/*
 * The shared branding resources (resource.h).
 */
#include "platform/linux/lib/shared/resource.h"

#include "platform/linux/lib/shared/resource_archive.h"

#include <string>

#include <QDate>
#include <QFile>
#include <QLocale>

static void InitImages()
{
    /* The images are compiled into this static library; make sure its
     * resource initialiser runs even when nothing else references it. */
    Q_INIT_RESOURCE(images);
}

OruResource::OruResource() { initialise(); }

OruResource& OruResource::sharedInstance()
{
    static OruResource instance;
    return instance;
}

void OruResource::initialise()
{
    InitImages();
    icon_ = QIcon(QStringLiteral(":/quor/quor_app_icon.svg"));
    trayIcon_ = QIcon(QStringLiteral(":/quor/quor_tray_template.svg"));
    trayIcon_.setIsMask(true);
    leftBanner_ = QIcon(QStringLiteral(":/quor/quor_oru_logo_text.svg"));
    rightBanner_ = QIcon(QStringLiteral(":/quor/quor_image_logo.svg"));
    imageLogo_ = QIcon(QStringLiteral(":/quor/quor_image_logo.svg"));
    imageLogoHighContrast_ = QIcon(QStringLiteral(":/quor/quor_image_logo.svg"));
    errorIcon_ = QIcon(QStringLiteral(":/quor/quor_mb_error.svg"));
    infoIcon_ = QIcon(QStringLiteral(":/quor/quor_mb_info.svg"));
    questionIcon_ = QIcon(QStringLiteral(":/quor/quor_mb_question.svg"));
    warningIcon_ = QIcon(QStringLiteral(":/quor/quor_mb_warning.svg"));
    bannerBrush_ = colorFromHex(QStringLiteral("#3D99EB"));
}

bool OruResource::updateImageResource(const OruResourceArchive& archive, const char* name,
                                      QIcon* target, bool icon)
{
    QIcon image = icon ? archive.getIcon(name) : archive.getImage(name);
    if (image.isNull())
        return false;
    const std::string highName = std::string(name) + "_2x";
    const QIcon high =
        icon ? archive.getIcon(highName.c_str()) : archive.getImage(highName.c_str());
    if (!high.isNull())
    {
        const QList<QSize> sizes = high.availableSizes();
        if (!sizes.isEmpty())
            image.addPixmap(high.pixmap(sizes.first()));
    }
    *target = image;
    return true;
}

bool OruResource::updateBrushResource(const OruResourceArchive& archive, const char* name,
                                      QColor* target)
{
    const char* text = archive.getColor(name);
    if (!text)
        return false;
    *target = colorFromHex(QString::fromUtf8(text));
    return true;
}

int OruResource::updateResources(const OruResourceArchive& archive)
{
    updateImageResource(archive, "app_icon_icns", &icon_, true);
    if (updateImageResource(archive, "app_icon_tray_template", &trayIcon_, true))
        trayIcon_.setIsMask(true);
    updateBrushResource(archive, "banner_brush", &bannerBrush_);
    updateImageResource(archive, "logo_image", &imageLogo_, false);
    updateImageResource(archive, "logo_image", &imageLogoHighContrast_, false);
    updateImageResource(archive, "logo_image_high_contrast", &imageLogoHighContrast_, false);
    updateImageResource(archive, "left_banner_image", &leftBanner_, false);
    updateImageResource(archive, "right_banner_image", &rightBanner_, false);
    updateImageResource(archive, "message_box_warning", &warningIcon_, false);
    updateImageResource(archive, "message_box_info", &infoIcon_, false);
    updateImageResource(archive, "message_box_error", &errorIcon_, false);
    updateImageResource(archive, "message_box_question", &questionIcon_, false);
    return 1;
}

QIcon OruResource::iconForKey(const QString& name) const
{
    const std::pair<const char*, const QIcon*> table[] = {
        {"icon", &icon_},
        {"trayIcon", &trayIcon_},
        {"leftBanner", &leftBanner_},
        {"rightBanner", &rightBanner_},
        {"imageLogo", &imageLogo_},
        {"imageLogoHighContrast", &imageLogoHighContrast_},
        {"errorIcon", &errorIcon_},
        {"infoIcon", &infoIcon_},
        {"questionIcon", &questionIcon_},
        {"warningIcon", &warningIcon_},
    };
    for (const auto& [key, value] : table)
        if (name == QLatin1String(key))
            return *value;
    return QIcon();
}

QIcon OruResource::namedImage(const QString& name) const
{
    /* Only plain names: a name never reaches outside the bundle. */
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return QIcon();
    const QString path = QStringLiteral(":/quor/%1.svg").arg(name);
    if (name.isEmpty() || !QFile::exists(path))
        return QIcon();
    return QIcon(path);
}

QColor OruResource::colorFromHex(const QString& text)
{
    QString digits = text.startsWith(QLatin1Char('#')) ? text.mid(1) : text;
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    const uint rgb = ok ? value : 0;
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QString OruResource::hexValueForColor(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return QString::asprintf("#%02X%02X%02X", rgb.red(), rgb.green(), rgb.blue());
}

QColor OruResource::systemColor(int index)
{
    switch (index)
    {
    case 0:
        return QColor(Qt::red);
    case 1:
        return QColor(Qt::green);
    case 2:
        return QColor(Qt::blue);
    case 3:
        return QColor(Qt::gray);
    default:
        return QColor(Qt::black);
    }
}

QString OruResource::getDateFormat(int day, int month, int year, bool longDate)
{
    return QLocale().toString(QDate(year, month, day),
                              longDate ? QLocale::LongFormat : QLocale::ShortFormat);
}
