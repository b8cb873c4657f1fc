/*
 * One branding archive being read (resource_archive.h).
 */
#include "platform/linux/lib/shared/resource_archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <QImage>
#include <QPixmap>

#include "platform/linux/lib/shared/branding_image.h"
#include "utils/archive.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/path.h"

#define TAG "OruResourceArchive"

namespace
{

/* A branding archive holds a manifest, a few images and language files:
 * what it may unpack in all, and what each of its entries may hold, is
 * what those uses need. A JSON text's tree takes up to some 80 bytes a
 * byte of text (a value every two bytes), so the manifest and the language
 * files stay at 256 KiB, ten times the application's own English language
 * file. */
constexpr uint64_t kMaxUnpacked = 64ull * 1024 * 1024;
/* The largest archive file: what it may unpack, a sixteenth more for a
 * coder that cannot shrink it, and its headers. */
constexpr uint64_t kMaxFile = kMaxUnpacked + kMaxUnpacked / 16;
/* What reading it may cost in work units (utils/archive.h), an early and
 * cheap refusal of what plainly costs too much (a solid LZMA archive of
 * some 12 MiB that does not shrink, 5 MiB of BZip2, a MiB of PPMd); the
 * child's processor limit is what bounds its time. The dearest archive
 * this admits (some 13 MB of photos packed with LZMA, two of them decoded
 * to the 64 MiB all images may take) costs its child about a quarter of
 * that limit on a quiet machine. */
constexpr uint64_t kMaxWork = 224ull * 1024 * 1024;
constexpr size_t kMaxManifest = 256 * 1024;
constexpr size_t kMaxLanguage = 256 * 1024;
constexpr size_t kMaxImage = 4 * 1024 * 1024;
/* The most bytes of entries kept while the archive is read (before the
 * manifest is met every file entry is kept, then only what it names). */
constexpr size_t kMaxKept = 32 * 1024 * 1024;
/* The most memory one decoded image may take (4096 x 2048 pixels of four
 * bytes), and all of an archive's together. */
constexpr uint64_t kMaxImageMemory = 32ull * 1024 * 1024;
constexpr uint64_t kMaxImagesMemory = 64ull * 1024 * 1024;
/* The child's limits besides its processor time (resource_archive.h):
 * how long it may go without progress before it is ended (asleep, or
 * blocked on a file that is a pipe), the address space it may add (the
 * entries kept, the images decoded, the coders' memory), and what it may
 * hand back (the images, the manifest and the language files). */
constexpr uint32_t kChildStallMillis = 2000;
constexpr uint64_t kChildMemory = 512ull * 1024 * 1024;
constexpr uint64_t kChildOutput = kMaxImagesMemory + kMaxKept + 8 * kMaxManifest + 1024 * 1024;

/* The records the child hands back. */
constexpr uint8_t kManifest = 1; /* the manifest's text */
constexpr uint8_t kText = 2;     /* a language file */
constexpr uint8_t kSkipped = 3;  /* an entry not read: its size, 8 bytes */
constexpr uint8_t kImage = 4;    /* width and height (4 bytes each), pixels */
constexpr uint8_t kNote = 5;     /* an image skipped: why */
constexpr uint8_t kValue = 6;    /* a manifest value, named "group.key" */
constexpr uint8_t kStrings = 7;  /* the manifest's "strings" as JSON text */

void PutNumber(uint8_t* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

/* Calls fn(group, key, value) for each string member of the manifest's
 * objects named in groups. */
template <typename Fn>
void EachString(const OruJsonValue* root, std::initializer_list<const char*> groups, Fn fn)
{
    for (const char* group : groups)
    {
        const OruJsonValue* members = root ? OruJson_ObjectGet(root, group) : nullptr;
        for (size_t i = 0; members && i < OruJson_ObjectCount(members); i++)
        {
            const OruJsonValue* value = OruJson_ObjectValueAt(members, i);
            const char* key = OruJson_ObjectNameAt(members, i);
            if (OruJson_Type(value) == ORU_JSON_STRING && key)
                fn(group, key, OruJson_GetString(value));
        }
    }
}

uint64_t TakeNumber(const uint8_t* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; i++)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

} // namespace

OruResourceArchive::OruResourceArchive(uint32_t cpuMillis) : archive_(OruArchive_New())
{
    OruArchive_SetUnpackLimit(archive_, kMaxUnpacked);
    OruArchive_SetWorkLimit(archive_, kMaxWork);
    const OruArchiveChildLimits limits = {cpuMillis ? std::min(cpuMillis, ORU_BRANDING_CPU_MILLIS)
                                                    : ORU_BRANDING_CPU_MILLIS,
                                          kChildStallMillis, kChildMemory, kChildOutput};
    OruArchive_SetChildLimits(archive_, &limits);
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
        return load(path);
    }
    return -1;
}

void OruResourceArchive::keep(void* context, const char* name, uint8_t* bytes, size_t size)
{
    auto* self = static_cast<OruResourceArchive*>(context);
    if (bytes && !self->rootValue_ && size <= kMaxManifest && strcmp(name, "manifest.json") == 0)
    {
        self->parseManifest(bytes, size);
        free(bytes);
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

void OruResourceArchive::parseManifest(const uint8_t* bytes, size_t size)
{
    OruJson_Free(rootValue_);
    rootValue_ = OruJson_Parse(reinterpret_cast<const char*>(bytes), size, 0);
    rootObject_ = OruJson_Type(rootValue_) == ORU_JSON_OBJECT ? rootValue_ : nullptr;
    EachString(rootObject_, {"icons", "images", "languages"},
               [&](const char*, const char*, const char* value) { wanted_.insert(value); });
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

BOOL OruResourceArchive::run(OruArchive* archive, OruArchiveOutput* output, void* context)
{
    /* Every file entry is read here, once and in the archive's order. */
    auto* self = static_cast<OruResourceArchive*>(context);
    if (OruArchive_ReadEach(archive, kMaxImage, keep, self) < 0)
        return FALSE;
    return self->handBack(output);
}

BOOL OruResourceArchive::handBack(OruArchiveOutput* output)
{
    for (const auto& [name, size] : skipped_)
    {
        uint8_t stated[8];
        PutNumber(stated, size, 8);
        if (!OruArchiveOutput_Put(output, kSkipped, name.c_str(), stated, sizeof(stated)))
            return FALSE;
    }
    if (!rootValue_)
        return TRUE;
    /* The manifest goes back as the values it gives, not as text: this
     * process parses none of the archive's files. */
    if (!OruArchiveOutput_Put(output, kManifest, "manifest.json", nullptr, 0))
        return FALSE;
    bool put = true;
    EachString(rootObject_, {"icons", "images", "colors", "languages"},
               [&](const char* group, const char* key, const char* value)
               {
                   const std::string path = std::string(group) + "." + key;
                   put = put &&
                         OruArchiveOutput_Put(output, kValue, path.c_str(), value, strlen(value));
               });
    if (!put)
        return FALSE;
    const OruJsonValue* strings = rootObject_ ? OruJson_ObjectGet(rootObject_, "strings") : nullptr;
    if (strings)
    {
        char* serialised = OruJson_Serialize(strings, 0);
        const bool put = serialised && OruArchiveOutput_Put(output, kStrings, "strings", serialised,
                                                            strlen(serialised));
        free(serialised);
        if (!put)
            return FALSE;
    }
    std::set<std::string> images;
    EachString(rootObject_, {"icons", "images"},
               [&](const char*, const char*, const char* value) { images.insert(value); });
    /* Each image once, however many resources name it, and all of them
     * together within kMaxImagesMemory. */
    uint64_t decodedLeft = kMaxImagesMemory;
    for (const std::string& name : images)
    {
        const auto found = entries_.find(name);
        if (found == entries_.end())
            continue;
        const std::string& bytes = found->second;
        OruBrandingImage image;
        const char* why =
            OruBrandingImage_Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                    std::min(kMaxImageMemory, decodedLeft), &image);
        if (why)
        {
            if (!OruArchiveOutput_Put(output, kNote, name.c_str(), why, strlen(why)))
                return FALSE;
            continue;
        }
        decodedLeft -= image.pixels.size();
        uint8_t size[8];
        PutNumber(size, image.width, 4);
        PutNumber(size + 4, image.height, 4);
        if (!OruArchiveOutput_PutWith(output, kImage, name.c_str(), size, sizeof(size),
                                      image.pixels.data(), image.pixels.size()))
            return FALSE;
    }
    /* The language files, and what else the manifest names that is not an
     * image. */
    for (const auto& [name, bytes] : entries_)
        if (images.count(name) == 0 &&
            !OruArchiveOutput_Put(output, kText, name.c_str(), bytes.data(), bytes.size()))
            return FALSE;
    return TRUE;
}

void OruResourceArchive::take(void* context, uint8_t kind, const char* name, const uint8_t* bytes,
                              size_t size)
{
    auto* self = static_cast<OruResourceArchive*>(context);
    switch (kind)
    {
    case kManifest:
        self->manifest_ = true;
        break;
    case kValue:
        self->values_[name].assign(reinterpret_cast<const char*>(bytes), size);
        break;
    case kStrings:
        self->strings_.assign(reinterpret_cast<const char*>(bytes), size);
        self->hasStrings_ = true;
        break;
    case kText:
        if (size <= kMaxKept - self->kept_)
        {
            self->entries_[name].assign(reinterpret_cast<const char*>(bytes), size);
            self->kept_ += size;
        }
        break;
    case kSkipped:
        if (size == 8)
            self->skipped_[name] =
                static_cast<size_t>(std::min<uint64_t>(TakeNumber(bytes, 8), SIZE_MAX));
        break;
    case kImage:
    {
        const uint64_t width = size >= 8 ? TakeNumber(bytes, 4) : 0;
        const uint64_t height = size >= 8 ? TakeNumber(bytes + 4, 4) : 0;
        if (width == 0 || height == 0 || width > ORU_BRANDING_IMAGE_MAX_SIDE ||
            height > ORU_BRANDING_IMAGE_MAX_SIDE || size - 8 != width * height * 4)
            break;
        /* The record's pixels need not lie on a 4-byte boundary, as an
         * image's rows must: they are copied row by row into one. */
        QImage image(static_cast<int>(width), static_cast<int>(height),
                     QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            break;
        for (int row = 0; row < image.height(); row++)
            memcpy(image.scanLine(row), bytes + 8 + static_cast<size_t>(row) * width * 4,
                   static_cast<size_t>(width) * 4);
        /* Kept as an image: this may run on any thread, and a pixmap is
         * made on the GUI thread only (loadImage). */
        self->images_[name] = std::move(image);
        break;
    }
    case kNote:
        ORU_WLOG_WARN(TAG, "the image %s was skipped: %.*s", name, static_cast<int>(size),
                      reinterpret_cast<const char*>(bytes));
        break;
    default:
        break;
    }
}

int OruResourceArchive::load(const char* path)
{
    if (manifest_ || !archive_)
        return -1;
    const int read = OruArchive_RunInChild(archive_, path, run, this, take, this);
    cpuSpent_ = OruArchive_ChildCpuMillis(archive_);
    OruArchive_Free(archive_);
    archive_ = nullptr;
    if (read != 1)
    {
        ORU_WLOG_ERR(TAG, "the archive could not be read whole (the reason is logged above)");
        entries_.clear();
        skipped_.clear();
        images_.clear();
        return -1;
    }
    if (!manifest_)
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
    const auto found = path ? values_.find(path) : values_.end();
    return found != values_.end() ? found->second.c_str() : nullptr;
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
    const auto found = images_.find(name);
    if (found != images_.end())
        return QIcon(QPixmap::fromImage(found->second));
    /* Logs an image entry that was too large to be read. */
    (void)entry(name, kMaxImage);
    return QIcon();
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
    if (!hasStrings_ || !text)
        return -1;
    *text = strings_;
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
