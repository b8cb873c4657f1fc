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
 * what it reads is small: the archive file may hold at most 68 MiB and
 * unpack at most 64 MiB, the manifest and each language file may hold
 * 256 KiB and each image 4 MiB (32 MiB decoded); a larger entry is not
 * unpacked. The archive is read once, in its own order, when it is opened
 * (a solid 7z folder is decoded once whatever order its entries are used
 * in), keeping every file entry within the image cap until the manifest
 * is met and then what it names, at most 32 MiB in all; a read that fails
 * or is refused refuses the whole archive. What opening and reading it
 * may cost is bounded in processor time (about 1.3 s, whatever
 * coder it uses: see kMaxWork), and so is decoding its images: a JPEG
 * image of more scans than a progressive image needs is not decoded, and
 * each image entry is decoded once however many resources name it.
 * Problems of the archive and its manifest are logged under
 * "OruResourceArchive".
 *
 * Results: loadArchiveFromDirectory and initialise 1 or -1; getStrings and
 * getLanguage a length with the NUL, 0 when the entry cannot be read, -1
 * when the manifest lacks it.
 */
#pragma once

#include <map>
#include <set>
#include <string>

#include <QIcon>
#include <QString>

class QImageReader;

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

    /* Opens folder/branding.zip, else folder/branding.7z, reads it and
     * its manifest. A zip that opens without being read whole or without
     * a valid manifest ends the search: the 7z is not tried. */
    ORU_MUST_CHECK int loadArchiveFromDirectory(const char* folder);
    /* Reads the opened archive's entries and parses the manifest. */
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
    /* The bytes of the file entry named name if it holds at most maxSize
     * bytes; NULL (logged) otherwise. */
    const std::string* entry(const char* name, size_t maxSize) const;
    static void keep(void* context, const char* name, uint8_t* bytes, size_t size);
    /* Takes the entry names the parsed manifest gives as wanted_ and drops
     * the entries kept that it does not name. */
    void want();
    /* NULL when the image reader's image may be decoded (its cost then
     * charged), else why not. */
    const char* decodable(QImageReader& reader, const std::string& bytes) const;

    OruArchive* archive_;
    /* The file entries read, by name, and the size of those too large to
     * be read. */
    std::map<std::string, std::string> entries_;
    std::map<std::string, size_t> skipped_; /* SIZE_MAX: past kMaxKept */
    size_t kept_ = 0;
    /* The entries the manifest names. */
    std::set<std::string> wanted_;
    /* Each image entry read so far, by entry name (a null icon for one
     * that could not be read). */
    mutable std::map<std::string, QIcon> images_;
    /* What decoding images may still cost, in pixel passes. */
    mutable uint64_t pixelPassesLeft_;
    OruJsonValue* rootValue_ = nullptr;
    const OruJsonValue* rootObject_ = nullptr;
};
