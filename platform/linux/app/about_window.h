/*
 * The about window (one shared instance): product name and version, the
 * legal notice with the year it was loaded, the installation's unique id
 * with a button that copies it, and a link to the web site. The texts come
 * from OruAboutWindow_Texts (Qt-free, tested without a display); the window
 * only shows them, all as plain text except the link, which opens through
 * OruGui_OpenUrl.
 *
 * Threads: GUI thread only.
 */
#pragma once

#include <string>

#include <QWidget>

typedef struct oru_app OruApp;
class QLabel;

/* The maker's web site behind the link. */
#define ORU_ABOUT_WEBSITE_URL "https://www.quor.net"

struct OruAboutTexts
{
    std::string title;          /* "About %s" with the product name */
    std::string appNameVersion; /* "%s %s": product name, version */
    std::string copyright;      /* "%s\r%s": notice with the year, rights */
    std::string uniqueIdLine;   /* "%s: %s": label, the GUID text */
    std::string uniqueId;
};

/* The texts for year and the installation's unique id text. */
OruAboutTexts OruAboutWindow_Texts(int year, const char* uniqueId);

class OruAboutWindowController : public QWidget
{
    Q_OBJECT

public:
    static OruAboutWindowController& sharedInstance();
    ~OruAboutWindowController() override;

    void showWindow();
    /* Puts the unique id on the clipboard. */
    void copyUniqueId();
    const OruAboutTexts& texts() const { return texts_; }

private:
    OruAboutWindowController();
    void windowDidLoad();

    OruApp* app_ = nullptr;
    OruAboutTexts texts_;
    QLabel* lblAppNameVersion_ = nullptr;
    QLabel* lblCopyright_ = nullptr;
    QLabel* lblUniqueId_ = nullptr;
    QLabel* lblWebsiteUrl_ = nullptr;
};
