/*
 * One branding archive being read: "branding.zip" or "branding.7z" with its
 * manifest "manifest.json" (plain JSON, an object):
 *
 *   "icons", "images"  resource name -> entry name of an image
 *   "colors"           resource name -> "#RRGGBB" (the "#" may be left out)
 *   "strings"          i18n key -> text (the brand's texts for every language)
 *   "languages"        language code -> entry name of a flat language file
 *
 * The archive is read, and its images decoded, in one child process
 * (OruArchive_RunInChild) whose processor time is bounded at
 * ORU_BRANDING_CPU_MILLIS (or less, when the caller gives less: what is
 * left of one budget for every folder read), waited for as long as it makes
 * progress however busy the machine is, and ended once it makes none for
 * 2 s; the default branding stays when the archive is refused. Whatever the
 * archive states, it does not raise those limits. The child reads the
 * archive once, in its own order, keeping every file entry within the image
 * cap until the manifest is met and then what it names (at most 32 MiB in
 * all), decodes each image the manifest names once (PNG and JPEG only,
 * branding_image.h, each at most 32 MiB decoded and all of them together at
 * most 64 MiB), and hands back only the manifest's values (its "strings" as
 * JSON text), the language files and the decoded pixels. This process never
 * decodes the archive's bytes or images, nor parses its manifest, itself.
 *
 * The archive file may hold at most 68 MiB and unpack at most 64 MiB, the
 * manifest and each language file may hold 256 KiB and each image 4 MiB;
 * a larger entry is not unpacked. A read that fails or is refused refuses
 * the whole archive; an image that cannot be decoded is skipped. Problems
 * of the archive and its manifest are logged under "OruResourceArchive"
 * (the archive's own refusals under "OruArchive").
 *
 * Threads: loading runs on any one thread (the application reads branding
 * off the GUI thread); the images are kept as images and become pixmaps
 * only in loadImage, getIcon and getImage, which run on the GUI thread.
 *
 * Results: loadArchiveFromDirectory 1 or -1; getStrings and getLanguage a
 * length with the NUL, 0 when the entry cannot be read, -1 when the
 * manifest lacks it.
 */
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <QIcon>
#include <QImage>
#include <QString>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_archive OruArchive;
typedef struct oru_archive_output OruArchiveOutput;
typedef struct oru_json_value OruJsonValue;

/* The processor time one branding file may cost its reading process, and
 * all the branding files of one start together: three times what the
 * dearest file the caps admit costs on a quiet machine (the README has
 * the figures, bench/archive_child_bench.sh measures them). */
#define ORU_BRANDING_CPU_MILLIS 8000u

class OruResourceArchive
{
public:
    /* cpuMillis: the child's processor time (0 or more than
     * ORU_BRANDING_CPU_MILLIS: that). */
    explicit OruResourceArchive(uint32_t cpuMillis = 0);
    ~OruResourceArchive();
    OruResourceArchive(const OruResourceArchive&) = delete;
    OruResourceArchive& operator=(const OruResourceArchive&) = delete;

    /* Reads folder/branding.zip, else folder/branding.7z, in a child
     * process. The 7z is tried only when there is no zip within the size
     * allowed: a zip that cannot be read whole, or has no valid manifest,
     * ends the search. */
    ORU_MUST_CHECK int loadArchiveFromDirectory(const char* folder);

    /* The processor time in milliseconds the reading process took (0
     * before a load). */
    uint32_t cpuSpent() const { return cpuSpent_; }

    /* The string the manifest gives at "group.key" (group "icons",
     * "images", "colors" or "languages"), or NULL. */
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
    /* The bytes of the language file named name if it holds at most
     * maxSize bytes; NULL (logged) otherwise. */
    const std::string* entry(const char* name, size_t maxSize) const;
    /* In the child: keeps an entry read (OruArchive_ReadEach). */
    static void keep(void* context, const char* name, uint8_t* bytes, size_t size);
    /* In the child: the job of reading the archive, decoding what the
     * manifest names and handing it back. */
    static BOOL run(OruArchive* archive, OruArchiveOutput* output, void* context);
    BOOL handBack(OruArchiveOutput* output);
    /* Here: takes a record the child handed back. */
    static void take(void* context, uint8_t kind, const char* name, const uint8_t* bytes,
                     size_t size);
    /* In the child: parses the manifest text into rootValue_ and
     * rootObject_, and takes the entry names it gives as wanted_. */
    void parseManifest(const uint8_t* bytes, size_t size);
    int load(const char* path);

    OruArchive* archive_;
    /* The language files handed back, by name, and the size of those too
     * large to be read. */
    std::map<std::string, std::string> entries_;
    std::map<std::string, size_t> skipped_; /* SIZE_MAX: past kMaxKept */
    size_t kept_ = 0;
    /* The entries the manifest names (in the child). */
    std::set<std::string> wanted_;
    /* What the child handed back of the manifest: that there is one, its
     * values by "group.key", and its "strings" as JSON text. */
    bool manifest_ = false;
    std::map<std::string, std::string> values_;
    std::string strings_;
    bool hasStrings_ = false;
    /* Each image the child decoded, by entry name. */
    std::map<std::string, QImage> images_;
    uint32_t cpuSpent_ = 0;
    /* The parsed manifest (in the child). */
    OruJsonValue* rootValue_ = nullptr;
    const OruJsonValue* rootObject_ = nullptr;
};
