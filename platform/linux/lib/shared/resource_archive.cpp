/*
 * One branding archive being read (resource_archive.h).
 */
#include "platform/linux/lib/shared/resource_archive.h"

#include <cstdlib>
#include <cstring>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "utils/archive.h"
#include "utils/file.h"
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
/* The largest archive file: what it may unpack, a sixteenth more for a
 * coder that cannot shrink it, and its headers. */
constexpr uint64_t kMaxFile = kMaxUnpacked + kMaxUnpacked / 16;
/* What opening and reading it may cost in work units (utils/archive.h):
 * about a second and a quarter of the development machine's processor
 * time whatever the archive holds (bench/archive_coder_bench), the probe's
 * reading and the loader's one reading together: a solid LZMA archive of
 * some 6 MiB that does not shrink, 3 MiB of BZip2, half a MiB of PPMd. So
 * the window is never held back for long, while an archive holding an
 * image and both text files at their caps loads, solid or not. */
constexpr uint64_t kMaxWork = 224ull * 1024 * 1024;
constexpr size_t kMaxManifest = 256 * 1024;
constexpr size_t kMaxLanguage = 256 * 1024;
constexpr size_t kMaxImage = 4 * 1024 * 1024;
/* The most bytes of entries kept while the archive is read (before the
 * manifest is met every file entry is kept, then only what it names). */
constexpr size_t kMaxKept = 32 * 1024 * 1024;
/* The most memory one decoded image may take, in MiB (4096 x 2048
 * pixels of four bytes). */
constexpr int kMaxImageMemory = 32;
/* A progressive JPEG image is decoded over again for each scan, so its
 * decoding costs its pixels times its scans: a progressive image needs
 * about ten (one per band of coefficients and refinement of each
 * component), and images of more than kMaxScans are not decoded. All the
 * images of an archive together may cost kMaxPixelPasses pixel passes (a
 * JPEG image one per scan, any other image four): some 24 images of
 * 4096 x 2048 pixels, or a second of decoding. */
constexpr int kMaxScans = 32;
constexpr uint64_t kMaxPixelPasses = 96ull * 4096 * 2048;

/* The number of scans of the JPEG image in data (its start-of-scan
 * markers, found by walking its marker segments and the entropy-coded
 * data between them), or -1 when data is not a JPEG image. Counting stops
 * past limit. */
int JpegScans(const uint8_t* data, size_t size, int limit)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return -1;
    int scans = 0;
    size_t at = 2;
    while (at + 1 < size && scans <= limit)
    {
        if (data[at] != 0xFF)
        {
            /* Entropy-coded data of the last scan: a marker starts with
             * 0xFF followed by neither 0x00 (a stuffed byte) nor a
             * restart marker. */
            at++;
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) ||
            marker == 0x01)
        {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        if (at + 3 >= size)
            break;
        const size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
        if (marker == 0xDA)
            scans++;
        at += 2 + length;
    }
    return scans;
}

} // namespace

OruResourceArchive::OruResourceArchive()
    : archive_(OruArchive_New()), pixelPassesLeft_(kMaxPixelPasses)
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
        if (!OruPath_Combine(path, sizeof(path), folder, name) || !OruFile_Exists(path))
            continue;
        const uint64_t size = OruFile_Size(path);
        if (size > kMaxFile)
        {
            ORU_WLOG_WARN(TAG, "%s refused: the file holds %llu bytes, more than the %llu allowed",
                          path, static_cast<unsigned long long>(size),
                          static_cast<unsigned long long>(kMaxFile));
            continue;
        }
        if (OruArchive_LoadFile(archive_, path) == 1)
            return initialise();
    }
    return -1;
}

void OruResourceArchive::keep(void* context, const char* name, uint8_t* bytes, size_t size)
{
    auto* self = static_cast<OruResourceArchive*>(context);
    if (bytes && !self->rootValue_ && size <= kMaxManifest && strcmp(name, "manifest.json") == 0)
    {
        self->rootValue_ = OruJson_Parse(reinterpret_cast<const char*>(bytes), size, 0);
        free(bytes);
        self->want();
        return;
    }
    /* Once the manifest is known only what it names is kept, and never
     * more than kMaxKept in all. */
    const bool wanted = !self->rootValue_ || self->wanted_.count(name) != 0;
    if (bytes && wanted && size <= kMaxKept - self->kept_)
    {
        std::string& kept = self->entries_[name];
        self->kept_ -= kept.size();
        kept.assign(reinterpret_cast<const char*>(bytes), size);
        self->kept_ += size;
    }
    else if (wanted)
        self->skipped_[name] = bytes ? SIZE_MAX : size;
    free(bytes);
}

void OruResourceArchive::want()
{
    rootObject_ = OruJson_Type(rootValue_) == ORU_JSON_OBJECT ? rootValue_ : nullptr;
    for (const char* group : {"icons", "images", "languages"})
    {
        const OruJsonValue* members = rootObject_ ? OruJson_ObjectGet(rootObject_, group) : nullptr;
        for (size_t i = 0; members && i < OruJson_ObjectCount(members); i++)
        {
            const OruJsonValue* value = OruJson_ObjectValueAt(members, i);
            if (OruJson_Type(value) == ORU_JSON_STRING)
                wanted_.insert(OruJson_GetString(value));
        }
    }
    for (auto it = entries_.begin(); it != entries_.end();)
        if (wanted_.count(it->first) == 0)
        {
            kept_ -= it->second.size();
            it = entries_.erase(it);
        }
        else
            ++it;
}

const std::string* OruResourceArchive::entry(const char* name, size_t maxSize) const
{
    if (!name)
        return nullptr;
    const auto found = entries_.find(name);
    const auto skipped = skipped_.find(name);
    const size_t size = found != entries_.end()     ? found->second.size()
                        : skipped != skipped_.end() ? skipped->second
                                                    : 0;
    if (size == SIZE_MAX)
    {
        ORU_WLOG_WARN(TAG, "%s refused: the entries kept would pass %zu bytes", name, kMaxKept);
        return nullptr;
    }
    if (size > maxSize)
    {
        ORU_WLOG_WARN(TAG, "%s refused: it holds %zu bytes, more than the %zu allowed", name, size,
                      maxSize);
        return nullptr;
    }
    return found != entries_.end() ? &found->second : nullptr;
}

int OruResourceArchive::initialise()
{
    /* Every file entry is read here, once and in the archive's order; the
     * archive is not needed afterwards. */
    if (rootValue_ || !archive_)
        return -1;
    if (OruArchive_ReadEach(archive_, kMaxImage, keep, this) < 0)
    {
        ORU_WLOG_ERR(TAG, "the archive could not be read whole (the reason is logged above)");
        entries_.clear();
        return -1;
    }
    OruArchive_Free(archive_);
    archive_ = nullptr;
    if (!rootValue_)
    {
        /* Logs a manifest above its cap. */
        (void)entry("manifest.json", kMaxManifest);
        ORU_WLOG_ERR(TAG, "archive does not contain a valid manifest");
        return -1;
    }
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
    const std::string* bytes = entry(name, kMaxImage);
    QImage image;
    if (bytes && !bytes->empty())
    {
        QByteArray data =
            QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(kMaxImageMemory);
        const char* why = decodable(reader, *bytes);
        if (why)
            ORU_WLOG_WARN(TAG, "the image %s was skipped: %s", name, why);
        else if (!reader.read(&image))
            ORU_WLOG_WARN(TAG, "the image %s was skipped: %s", name,
                          reader.errorString().toUtf8().constData());
    }
    const QIcon icon = image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
    images_.emplace(name, icon);
    return icon;
}

const char* OruResourceArchive::decodable(QImageReader& reader, const std::string& bytes) const
{
    /* Formats whose decoding follows the pixels and the bytes only. */
    const QByteArray format = reader.format();
    const bool jpeg = format == "jpeg" || format == "jpg";
    if (!jpeg && format != "png")
        return "only PNG and JPEG images are read";
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return "its size cannot be read";
    int passes = 4;
    if (jpeg)
    {
        passes = JpegScans(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kMaxScans);
        if (passes > kMaxScans)
            return "a JPEG image of more scans than a progressive image needs";
    }
    const uint64_t cost = static_cast<uint64_t>(size.width()) *
                          static_cast<uint64_t>(size.height()) * static_cast<uint64_t>(passes);
    if (cost > pixelPassesLeft_)
        return "decoding the archive's images would take longer than allowed";
    pixelPassesLeft_ -= cost;
    return nullptr;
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
    const char* name = lookup("languages", code);
    if (!name || !text)
        return -1;
    const std::string* bytes = entry(name, kMaxLanguage);
    if (!bytes)
        return 0;
    *text = *bytes;
    return static_cast<int>(bytes->size() + 1);
}
