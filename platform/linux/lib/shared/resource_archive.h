/*
 * One branding archive being read: "branding.zip" or "branding.7z" with its
 * manifest "manifest.json" (plain JSON, an object):
 *
 *   "icons", "images"  resource name -> entry name of an image
 *   "colors"           resource name -> "#RRGGBB" (the "#" may be left out)
 *   "strings"          i18n key -> text (the brand's texts for every language)
 *   "languages"        language code -> entry name of a flat language file
 *
 * Lives only while the application loads branding, on the GUI thread, so
 * what it reads is small: the archive may unpack at most 64 MiB, the
 * manifest and each language file may hold 256 KiB and each image 4 MiB
 * (32 MiB decoded); a larger entry is refused before it is unpacked. What
 * opening and reading it may cost is bounded in processor time (about a
 * second, whatever coder it uses: see kMaxWork), and each image entry is
 * read once however many resources name it.
 * Problems of the manifest are logged under "OruResourceArchive".
 *
 * Results: loadArchiveFromDirectory and initialise 1 or -1; getStrings and
 * getLanguage a length with the NUL, 0 when the entry cannot be read, -1
 * when the manifest lacks it.
 */
#pragma once

#include <map>
#include <string>

#include <QIcon>
#include <QString>

#include "utils/attributes.h"

typedef struct oru_archive OruArchive;
typedef struct oru_json_value OruJsonValue;

class OruResourceArchive
{
public:
    OruResourceArchive();
    ~OruResourceArchive();
    OruResourceArchive(const OruResourceArchive&) = delete;
    OruResourceArchive& operator=(const OruResourceArchive&) = delete;

    /* Opens folder/branding.zip, else folder/branding.7z, and reads its
     * manifest. A zip that opens without a valid manifest ends the search:
     * the 7z is not tried. */
    ORU_MUST_CHECK int loadArchiveFromDirectory(const char* folder);
    /* Reads and parses the manifest. */
    ORU_MUST_CHECK int initialise();

    /* The string at the dotted path of the manifest, or NULL. */
    const char* getStrValue(const char* path) const;
    /* The image in the entry named name; a null icon when there is none. */
    QIcon loadImage(const char* name) const;
    QIcon getIcon(const char* name) const;
    QIcon getImage(const char* name) const;
    const char* getColor(const char* name) const;
    /* "strings" as JSON text. */
    ORU_MUST_CHECK int getStrings(std::string* text) const;
    /* The language entry of code as text. */
    ORU_MUST_CHECK int getLanguage(const char* code, std::string* text) const;

private:
    const char* lookup(const char* group, const char* name) const;

    OruArchive* archive_;
    /* Each image entry read so far, by entry name (a null icon for one
     * that could not be read). */
    mutable std::map<std::string, QIcon> images_;
    OruJsonValue* rootValue_ = nullptr;
    const OruJsonValue* rootObject_ = nullptr;
};
