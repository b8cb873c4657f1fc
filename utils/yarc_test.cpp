/*
 * Tests of the resource bundles: the embedded "i18n" and "webpki" bundles,
 * bundles made here with a corrupt payload or entry table, and the "YARC"
 * container reader on containers built here (stored and LZ4-compressed with
 * the lz4 library itself) and on corrupt variants of them.
 */
#include "utils/yarc.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <lz4.h>

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes* out, uint32_t value)
{
    out->push_back(uint8_t(value));
    out->push_back(uint8_t(value >> 8));
}

void PutU32(Bytes* out, uint32_t value)
{
    PutU16(out, value & 0xffff);
    PutU16(out, value >> 16);
}

void SetU32(Bytes* out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        (*out)[at + i] = uint8_t(value >> (8 * i));
}

uint32_t ReadU32(const Bytes& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void PutName(Bytes* out, const std::string& name)
{
    PutU16(out, uint32_t(name.size()));
    out->insert(out->end(), name.begin(), name.end());
    out->push_back(0);
    while (out->size() % 4)
        out->push_back(0);
}

std::string Compress(const std::string& payload)
{
    std::string block(size_t(LZ4_compressBound(int(payload.size()))), '\0');
    const int size =
        LZ4_compress_default(payload.data(), block.data(), int(payload.size()), int(block.size()));
    block.resize(size_t(size > 0 ? size : 0));
    return block;
}

/* A container with the given entries, its payload laid out as the bundles
 * lay theirs; the offsets of the header fields are fixed by the format. */
Bytes BuildContainer(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& entries,
                     bool compressed)
{
    std::string payload;
    std::vector<uint32_t> offsets;
    for (const auto& entry : entries)
    {
        offsets.push_back(uint32_t(payload.size()));
        payload += entry.second;
        payload.append(2, '\0');
    }
    const std::string stored = compressed ? Compress(payload) : payload;

    Bytes out = {'Y', 'A', 'R', 'C'};
    PutU32(&out, 0); /* data offset, set below */
    PutU32(&out, uint32_t(payload.size()));
    PutU32(&out, compressed ? uint32_t(stored.size()) : 0);
    PutU32(&out, uint32_t(entries.size()));
    PutU32(&out, 0xdeadbeef);
    PutName(&out, name);
    for (size_t i = 0; i < entries.size(); i++)
    {
        PutU32(&out, offsets[i]);
        PutU32(&out, uint32_t(entries[i].second.size()));
        PutName(&out, entries[i].first);
    }
    SetU32(&out, 4, uint32_t(out.size()));
    out.insert(out.end(), stored.begin(), stored.end());
    return out;
}

struct ArchiveDeleter
{
    void operator()(yarc_archive* archive) const { yarc_archive_free(archive); }
};
using Archive = std::unique_ptr<yarc_archive, ArchiveDeleter>;

Archive Open(const Bytes& bytes) { return Archive(yarc_archive_open(bytes.data(), bytes.size())); }

std::string EntryText(const uint8_t* data, uint32_t size)
{
    return data ? std::string(reinterpret_cast<const char*>(data), size) : "<NULL>";
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"en.json", "{\"a\": \"b\"}"},
    {"empty", ""},
    {"certs.pem", std::string(300, 'x') + "tail"},
};

} // namespace

// Stored and compressed containers give back the name and every entry by index and by name.
TEST(YarcArchive, ReadsStoredAndCompressedContainers)
{
    for (const bool compressed : {false, true})
    {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        const Archive archive = Open(BuildContainer("bundle", kEntries, compressed));
        ASSERT_TRUE(archive);
        EXPECT_STREQ(yarc_archive_get_name(archive.get()), "bundle");
        ASSERT_EQ(yarc_archive_get_count(archive.get()), kEntries.size());
        for (uint32_t i = 0; i < kEntries.size(); i++)
        {
            uint32_t size = 0;
            const char* name = nullptr;
            const uint8_t* data = yarc_archive_get_entry(archive.get(), i, &size, &name);
            EXPECT_STREQ(name, kEntries[i].first.c_str());
            EXPECT_EQ(EntryText(data, size), kEntries[i].second);
            size = 0;
            data = yarc_archive_find(archive.get(), kEntries[i].first.c_str(), &size);
            EXPECT_EQ(EntryText(data, size), kEntries[i].second);
        }
        uint32_t size = 0;
        EXPECT_EQ(yarc_archive_get_entry(archive.get(), 3, &size, nullptr), nullptr);
        EXPECT_EQ(yarc_archive_find(archive.get(), "EN.JSON", &size), nullptr);
        EXPECT_EQ(yarc_archive_find(archive.get(), "missing", &size), nullptr);
    }
}

// NULL archives read as empty, and freeing NULL does nothing.
TEST(YarcArchive, NullArchive)
{
    EXPECT_STREQ(yarc_archive_get_name(nullptr), "");
    EXPECT_EQ(yarc_archive_get_count(nullptr), 0u);
    EXPECT_EQ(yarc_archive_get_entry(nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(yarc_archive_find(nullptr, "x", nullptr), nullptr);
    EXPECT_EQ(yarc_archive_open(nullptr, 100), nullptr);
    yarc_archive_free(nullptr);
}

// A name of length 0 is "", and the entries start at offset 28.
TEST(YarcArchive, EmptyNameTakesFourBytes)
{
    const Bytes bytes = BuildContainer("", {{"a", "xyz"}}, false);
    EXPECT_EQ(bytes[28], 0u); /* the entry's offset field begins at 28 */
    EXPECT_EQ(bytes[32], 3u); /* and its size right after */
    const Archive archive = Open(bytes);
    ASSERT_TRUE(archive);
    EXPECT_STREQ(yarc_archive_get_name(archive.get()), "");
    uint32_t size = 0;
    const uint8_t* data = yarc_archive_find(archive.get(), "a", &size);
    EXPECT_EQ(EntryText(data, size), "xyz");
}

// A 30-byte stored container with data at 28 opens with a payload of 2 bytes, not of 3.
TEST(YarcArchive, StoredPayloadMustFit)
{
    Bytes bytes = {'Y', 'A', 'R', 'C'};
    PutU32(&bytes, 28);
    PutU32(&bytes, 2);
    PutU32(&bytes, 0);
    PutU32(&bytes, 0);
    PutU32(&bytes, 0);
    PutName(&bytes, "");
    bytes.push_back('h');
    bytes.push_back('i');
    ASSERT_EQ(bytes.size(), 30u);
    EXPECT_TRUE(Open(bytes));
    SetU32(&bytes, 8, 3);
    EXPECT_FALSE(Open(bytes));
}

// A name whose terminating zero is missing or whose length overruns reads as "".
TEST(YarcArchive, InvalidNamesReadAsEmpty)
{
    struct Case
    {
        const char* label;
        size_t at; /* byte of the last entry's counted name to overwrite */
        uint8_t value;
    };
    /* Container name "c" takes 4 bytes; the entry's fixed part is at 28..35,
     * its counted name "ab" at 36 (length 2, "ab", zero at 40). */
    const Case cases[] = {
        {"terminating byte not zero", 40, 'z'},
        {"length past the end", 36, 0xf0},
    };
    for (const Case& c : cases)
    {
        Bytes bytes = BuildContainer("c", {{"ab", "1"}}, false);
        ASSERT_EQ(bytes[36], 2u);
        bytes[c.at] = c.value;
        const Archive archive = Open(bytes);
        ASSERT_TRUE(archive) << c.label;
        EXPECT_STREQ(yarc_archive_get_name(archive.get()), "c") << c.label;
        const char* name = nullptr;
        uint32_t size = 0;
        const uint8_t* data = yarc_archive_get_entry(archive.get(), 0, &size, &name);
        EXPECT_STREQ(name, "") << c.label;
        EXPECT_EQ(EntryText(data, size), "1") << c.label;
    }
}

// Malformed containers are refused: every offset and length is checked against the bytes.
TEST(YarcArchive, MalformedContainersAreRefused)
{
    const Bytes good = BuildContainer("bundle", kEntries, true);
    const uint32_t dataOffset = ReadU32(good, 4);
    const uint32_t payloadSize = ReadU32(good, 8);
    struct Case
    {
        const char* label;
        size_t at; /* header field to overwrite, or SIZE_MAX for a cut */
        uint32_t value;
    };
    const Case cases[] = {
        {"magic", 0, 0x43524159 + 1},
        {"data offset past the end", 4, 0xfffffff0},
        {"unpacked size one short", 8, payloadSize - 1},
        {"unpacked size one more", 8, payloadSize + 1},
        {"unpacked size over the maximum", 8, YARC_MAX_PAYLOAD + 1},
        {"compressed size past the end", 12, 0x7ffffff0},
        {"compressed size one short", 12, uint32_t(good.size() - dataOffset - 1)},
        {"entry count past the table", 16, 4},
        {"entry count huge", 16, 0xffffffff},
        {"entry offset past the payload", 24 + 12, 0x1000},
        {"entry size past the payload", 24 + 12 + 4, 0x1000},
        {"entry offset wraps", 24 + 12, 0xfffffff0},
        {"header only", SIZE_MAX, 24},
        {"23 bytes", SIZE_MAX, 23},
        {"block cut", SIZE_MAX, uint32_t(good.size() - 1)},
    };
    for (const Case& c : cases)
    {
        Bytes bytes = good;
        if (c.at == SIZE_MAX)
            bytes.resize(c.value);
        else
            SetU32(&bytes, c.at, c.value);
        EXPECT_FALSE(Open(bytes)) << c.label;
    }
}

// Every truncation of a valid container either opens with whole entries or is refused.
TEST(YarcArchive, TruncatedContainers)
{
    const Bytes good = BuildContainer("bundle", kEntries, false);
    for (size_t length = 0; length < good.size(); length++)
    {
        const Bytes cut(good.begin(), good.begin() + length);
        EXPECT_FALSE(Open(cut)) << length;
    }
}

// A block that unpacks to other bytes than declared is refused.
TEST(YarcArchive, CorruptBlockIsRefused)
{
    Bytes bytes = BuildContainer("bundle", kEntries, true);
    /* Every token then asks for more literals than the block holds. */
    std::fill(bytes.begin() + ReadU32(bytes, 4), bytes.end(), 0xff);
    EXPECT_FALSE(Open(bytes));
}

namespace
{

/* A bundle built here as the generator builds them. */
struct TestBundle
{
    std::string payload;
    std::string block;
    std::vector<uint32_t> sizes;
    std::vector<const uint8_t*> data;
    std::vector<yarc_entry> entries;
    yarc_bundle bundle{};

    TestBundle(const std::vector<std::pair<std::string, std::string>>& files, bool compressed)
    {
        sizes.reserve(files.size());
        data.assign(files.size(), nullptr);
        for (size_t i = 0; i < files.size(); i++)
        {
            sizes.push_back(uint32_t(files[i].second.size()));
            entries.push_back(
                {files[i].first.c_str(), &sizes[i], &data[i], uint32_t(payload.size())});
            payload += files[i].second;
            payload.append(2, '\0');
        }
        entries.push_back({nullptr, nullptr, nullptr, 0});
        bundle.name = "test";
        bundle.size = uint32_t(payload.size());
        if (compressed)
        {
            block = Compress(payload);
            bundle.compressed_size = uint32_t(block.size());
            bundle.compressed_data = reinterpret_cast<const uint8_t*>(block.data());
        }
        else
            bundle.data = reinterpret_cast<const uint8_t*>(payload.data());
        bundle.entries = entries.data();
    }
};

} // namespace

// Opening points the entries into the payload, closing clears them; opens are counted.
TEST(YarcBundle, OpenFindCloseCounts)
{
    for (const bool compressed : {false, true})
    {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        TestBundle test(kEntries, compressed);
        uint32_t size = 0;
        EXPECT_EQ(yarc_bundle_find(&test.bundle, "en.json", &size), nullptr);
        ASSERT_TRUE(yarc_bundle_open(&test.bundle));
        ASSERT_TRUE(yarc_bundle_open(&test.bundle));
        for (const auto& entry : kEntries)
        {
            const uint8_t* data = yarc_bundle_find(&test.bundle, entry.first.c_str(), &size);
            EXPECT_EQ(EntryText(data, size), entry.second);
        }
        EXPECT_TRUE(yarc_bundle_close(&test.bundle));
        EXPECT_NE(yarc_bundle_find(&test.bundle, "empty", nullptr), nullptr);
        EXPECT_TRUE(yarc_bundle_close(&test.bundle));
        EXPECT_EQ(yarc_bundle_find(&test.bundle, "empty", nullptr), nullptr);
        EXPECT_TRUE(yarc_bundle_close(&test.bundle));
    }
}

// A bundle whose block or entry table does not fit its size is not opened.
TEST(YarcBundle, CorruptBundlesAreRefused)
{
    struct Case
    {
        const char* label;
        bool compressed;
        int change; /* 0 size, 1 entry offset, 2 entry size, 3 block byte */
    };
    const Case cases[] = {
        {"stored, entry offset past the payload", false, 1},
        {"stored, entry size past the payload", false, 2},
        {"compressed, size larger than the block unpacks to", true, 0},
        {"compressed, entry offset past the payload", true, 1},
        {"compressed, corrupt block", true, 3},
    };
    for (const Case& c : cases)
    {
        TestBundle test(kEntries, c.compressed);
        if (c.change == 0)
            test.bundle.size += 1;
        else if (c.change == 1)
            test.entries[2].offset = test.bundle.size;
        else if (c.change == 2)
            test.sizes[2] += 2;
        else
            std::fill(test.block.begin(), test.block.end(), char(0xff));
        EXPECT_FALSE(yarc_bundle_open(&test.bundle)) << c.label;
        EXPECT_EQ(yarc_bundle_find(&test.bundle, "en.json", nullptr), nullptr) << c.label;
        EXPECT_TRUE(yarc_bundle_close(&test.bundle)) << c.label;
    }
    EXPECT_FALSE(yarc_bundle_open(nullptr));
    EXPECT_FALSE(yarc_bundle_close(nullptr));
}

// The embedded English file is found by its exact name and ends with two zero bytes.
TEST(YarcBundle, EmbeddedLanguageBundle)
{
    ASSERT_TRUE(yarc_bundle_open(&yarc_i18n_bundle));
    uint32_t size = 0;
    const uint8_t* data = yarc_bundle_find(&yarc_i18n_bundle, "en.json", &size);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(size, 2u);
    EXPECT_EQ(data[0], '{');
    EXPECT_EQ(data[size], 0u);
    EXPECT_EQ(data[size + 1], 0u);
    EXPECT_EQ(yarc_bundle_find(&yarc_i18n_bundle, "EN.json", &size), nullptr);
    EXPECT_TRUE(yarc_bundle_close(&yarc_i18n_bundle));
}

// The embedded trust anchors are PEM certificates, each after its comment lines.
TEST(YarcBundle, EmbeddedTrustAnchors)
{
    ASSERT_TRUE(yarc_bundle_open(&yarc_webpki_bundle));
    uint32_t size = 0;
    const uint8_t* data = yarc_bundle_find(&yarc_webpki_bundle, "certs.pem", &size);
    ASSERT_NE(data, nullptr);
    const std::string pem(reinterpret_cast<const char*>(data), size);
    EXPECT_EQ(pem.rfind("# Issuer: ", 0), 0u);
    size_t certificates = 0;
    for (size_t pos = pem.find("-----BEGIN CERTIFICATE-----"); pos != std::string::npos;
         pos = pem.find("-----BEGIN CERTIFICATE-----", pos + 1))
    {
        const size_t comment = pem.rfind("# Serial: ", pos);
        const size_t previous = pem.rfind("-----END CERTIFICATE-----", pos);
        EXPECT_NE(comment, std::string::npos);
        if (previous != std::string::npos)
        {
            EXPECT_GT(comment, previous);
        }
        certificates++;
    }
    EXPECT_GT(certificates, 10u);
    EXPECT_TRUE(yarc_bundle_close(&yarc_webpki_bundle));
}
