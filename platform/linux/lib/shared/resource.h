/*
 * The shared branding resources: the icons, banners, message-box icons and
 * banner colour every window takes its images from. initialise() sets the
 * built-in defaults (our own SVG images, compiled in); the application then
 * overlays what a branding archive provides (updateResources). Filled once
 * at launch on the GUI thread and only read afterwards, on the GUI thread.
 */
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class OruResourceArchive;

class OruResource
{
public:
    static OruResource& sharedInstance();

    /* Every property back to its built-in default. */
    void initialise();

    /* Overlays every image and colour the archive's manifest names, in a
     * fixed order; a missing entry keeps the current value. 1. */
    int updateResources(const OruResourceArchive& archive);

    /* The image the archive names under "icons.<name>" (icon) or
     * "images.<name>", with "<name>_2x" added as its high-resolution form;
     * false (target untouched) when the archive has no such image. */
    static bool updateImageResource(const OruResourceArchive& archive, const char* name,
                                    QIcon* target, bool icon);
    /* The colour under "colors.<name>"; false when absent. */
    static bool updateBrushResource(const OruResourceArchive& archive, const char* name,
                                    QColor* target);

    /* The property named name ("errorIcon"), or a null icon for an unknown
     * name. */
    QIcon iconForKey(const QString& name) const;

    /* A state image of the bundle by name ("img_paused_overlay",
     * "img_viewing_overlay", "img_session_background"); a null icon for a
     * name the bundle does not hold. */
    QIcon namedImage(const QString& name) const;

    QIcon icon() const { return icon_; }
    QIcon trayIcon() const { return trayIcon_; }
    QIcon leftBanner() const { return leftBanner_; }
    QIcon rightBanner() const { return rightBanner_; }
    QIcon imageLogo() const { return imageLogo_; }
    QIcon imageLogoHighContrast() const { return imageLogoHighContrast_; }
    QPixmap errorIcon() const { return errorIcon_.pixmap(64, 64); }
    QPixmap infoIcon() const { return infoIcon_.pixmap(64, 64); }
    QPixmap questionIcon() const { return questionIcon_.pixmap(64, 64); }
    QPixmap warningIcon() const { return warningIcon_.pixmap(64, 64); }
    QColor bannerBrush() const { return bannerBrush_; }

    /* "#RRGGBB" or "RRGGBB" (one leading "#" dropped); text that does not
     * read as hexadecimal reads as 0 (black). Alpha is 1. */
    static QColor colorFromHex(const QString& text);
    /* "#RRGGBB" in upper case. */
    static QString hexValueForColor(const QColor& color);
    /* 0 red, 1 green, 2 blue, 3 grey, anything else black. */
    static QColor systemColor(int index);
    /* The date in the locale's long or short date format, without time. */
    static QString getDateFormat(int day, int month, int year, bool longDate);

private:
    OruResource();

    QIcon icon_;
    QIcon trayIcon_;
    QIcon leftBanner_;
    QIcon rightBanner_;
    QIcon imageLogo_;
    QIcon imageLogoHighContrast_;
    QIcon errorIcon_;
    QIcon infoIcon_;
    QIcon questionIcon_;
    QIcon warningIcon_;
    QColor bannerBrush_;
};
