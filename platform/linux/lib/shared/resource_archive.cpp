/*
 * One branding archive being read (resource_archive.h).
 */
#include "platform/linux/lib/shared/resource_archive.h"

#include <cstdlib>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "utils/archive.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/path.h"

#define TAG "OruResourceArchive"

namespace
{

/* A branding archive holds a manifest, a few images and language files,
 * and is read on the GUI thread before any window shows: what it may
 * unpack in all, and what each of its entries may hold, is what those
 * uses need. A JSON text's tree takes up to some 80 bytes a byte of text
 * (a value every two bytes), so the manifest and the language files stay
 * at 256 KiB, ten times the application's own English language file. */
constexpr uint64_t kMaxUnpacked = 64ull * 1024 * 1024;
/* What opening and reading it may cost in work units (utils/archive.h):
 * about two seconds of the development machine's processor time whatever
 * coder the archive uses (160 MiB of stored or Deflate data, 20 MiB of
 * LZMA, 5 MiB of BZip2, under 2 MiB of PPMd), so that the window is never
 * held back for long, while a solid archive holding an image and both
 * text files at their caps, read in the loader's order, still loads. */
constexpr uint64_t kMaxWork = 160ull * 1024 * 1024;
constexpr size_t kMaxManifest = 256 * 1024;
constexpr size_t kMaxLanguage = 256 * 1024;
constexpr size_t kMaxImage = 4 * 1024 * 1024;
/* The most memory one decoded image may take, in MiB (4096 x 2048
 * pixels of four bytes). */
constexpr int kMaxImageMemory = 32;

} // namespace

OruResourceArchive::OruResourceArchive() : archive_(OruArchive_New())
{
    OruArchive_SetUnpackLimit(archive_, kMaxUnpacked);
    OruArchive_SetWorkLimit(archive_, kMaxWork);
}

OruResourceArchive::~OruResourceArchive()
{
    OruJson_Free(rootValue_);
    OruArchive_Free(archive_);
}

int OruResourceArchive::loadArchiveFromDirectory(const char* folder)
{
    if (!archive_ || !folder)
        return -1;
    for (const char* name : {"branding.zip", "branding.7z"})
    {
        char path[261] = {};
        if (OruPath_Combine(path, sizeof(path), folder, name) &&
            OruArchive_LoadFile(archive_, path) == 1)
            return initialise();
    }
    return -1;
}

int OruResourceArchive::initialise()
{
    char* text = nullptr;
    const size_t size = OruArchive_ReadStringAtMost(archive_, "manifest.json", kMaxManifest, &text);
    if (size == 0 || !text)
    {
        ORU_WLOG_ERR(TAG, "archive does not contain a valid manifest");
        return -1;
    }
    rootValue_ = OruJson_Parse(text, size - 1, 0);
    free(text);
    if (!rootValue_)
    {
        ORU_WLOG_ERR(TAG, "archive manifest is not valid");
        return -1;
    }
    rootObject_ = OruJson_Type(rootValue_) == ORU_JSON_OBJECT ? rootValue_ : nullptr;
    return 1;
}

const char* OruResourceArchive::getStrValue(const char* path) const
{
    if (!rootObject_ || !path)
        return nullptr;
    const OruJsonValue* value = OruJson_ObjectDotGet(rootObject_, path);
    return OruJson_Type(value) == ORU_JSON_STRING ? OruJson_GetString(value) : nullptr;
}

const char* OruResourceArchive::lookup(const char* group, const char* name) const
{
    char path[64] = {};
    const int length = snprintf(path, sizeof(path), "%s.%s", group, name ? name : "");
    if (!name || length < 0 || static_cast<size_t>(length) >= sizeof(path))
        return nullptr;
    return getStrValue(path);
}

QIcon OruResourceArchive::loadImage(const char* name) const
{
    if (!name)
        return QIcon();
    /* Many resources may name one entry: it is read and decoded once. */
    const auto known = images_.find(name);
    if (known != images_.end())
        return known->second;
    uint8_t* bytes = nullptr;
    const size_t size = OruArchive_ReadBinaryAtMost(archive_, name, kMaxImage, &bytes);
    QImage image;
    if (size > 0)
    {
        QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes),
                                                  static_cast<qsizetype>(size));
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(kMaxImageMemory);
        if (!reader.read(&image))
            ORU_WLOG_WARN(TAG, "the image %s was skipped: %s", name,
                          reader.errorString().toUtf8().constData());
    }
    free(bytes);
    const QIcon icon = image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
    images_.emplace(name, icon);
    return icon;
}

QIcon OruResourceArchive::getIcon(const char* name) const
{
    return loadImage(lookup("icons", name));
}

QIcon OruResourceArchive::getImage(const char* name) const
{
    return loadImage(lookup("images", name));
}

const char* OruResourceArchive::getColor(const char* name) const { return lookup("colors", name); }

int OruResourceArchive::getStrings(std::string* text) const
{
    const OruJsonValue* strings = rootObject_ ? OruJson_ObjectGet(rootObject_, "strings") : nullptr;
    if (!strings || !text)
        return -1;
    char* serialised = OruJson_Serialize(strings, 0);
    if (!serialised)
        return 0;
    *text = serialised;
    free(serialised);
    return static_cast<int>(text->size() + 1);
}

int OruResourceArchive::getLanguage(const char* code, std::string* text) const
{
    const char* entry = lookup("languages", code);
    if (!entry || !text)
        return -1;
    char* bytes = nullptr;
    const size_t size = OruArchive_ReadStringAtMost(archive_, entry, kMaxLanguage, &bytes);
    if (size == 0 || !bytes)
        return 0;
    text->assign(bytes, size - 1);
    free(bytes);
    return static_cast<int>(size);
}
