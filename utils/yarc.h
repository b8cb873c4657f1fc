/*
 * Resource bundles: the LZ4-compressed bundles compiled into the program
 * (the language files and the web PKI trust anchors, generated at build time
 * by resources/bundle_tool.cpp) and a reader of the stand-alone "YARC"
 * container. The i18n object opens the "i18n" bundle when it is made and
 * closes it when it is freed; the trust-anchor module does the same with
 * "webpki".
 *
 * Threads: yarc_bundle_open and yarc_bundle_close may be called from any
 * thread (a process-wide lock guards them, and each bundle counts its
 * openers). yarc_bundle_find reads entry pointers without a lock: call it
 * only between one's own open and close. A yarc_archive is used by one
 * thread at a time.
 *
 * Embedded payload layout: the entries' bytes one after the other from
 * offset 0, each followed by two zero bytes (so every entry also reads as a
 * NUL-terminated text); the compressed payload is one LZ4 block of it.
 *
 * "YARC" container (little-endian): magic "YARC", u32 data offset, u32
 * unpacked size, u32 compressed size (0: stored unpacked), u32 entry count,
 * u32 reserved, the container name as a counted string, then per entry u32
 * offset, u32 size and the name as a counted string. A counted string is a
 * u16 length n, n bytes, a zero byte and zero padding to a multiple of four:
 * (n + 6) & ~3 bytes. Every offset and size read from a container is checked
 * against the container and the payload before anything is allocated or
 * read.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* One entry of an embedded bundle. The generator makes the size constant and
 * the data pointer variable that users of the entry read. */
struct yarc_entry
{
    const char* name;     /* NULL only in the terminating entry */
    const uint32_t* size; /* the entry's size in bytes, without the two zero bytes */
    const uint8_t** data; /* set by yarc_bundle_open, NULL while the bundle is closed */
    uint32_t offset;      /* the entry's offset in the unpacked payload */
};

/* An embedded bundle. The table of entries ends with an entry whose data
 * member is NULL. */
struct yarc_bundle
{
    const char* name;
    uint32_t size;                  /* unpacked payload size */
    const uint8_t* data;            /* unpacked payload; NULL while closed */
    uint32_t compressed_size;       /* 0: data holds the payload as it is */
    const uint8_t* compressed_data; /* the LZ4 block */
    yarc_entry* entries;
    uint32_t open_count; /* users holding the bundle open; 0 in generated data */
};

/* The embedded bundles: "i18n" (the language files, "en.json") and "webpki"
 * ("certs.pem": the trust anchors in PEM form, each preceded by "#"
 * comment lines naming its issuer, subject and serial number). */
extern yarc_bundle yarc_i18n_bundle;
extern yarc_bundle yarc_webpki_bundle;
/* "report": the system report's page resources ("quor_wisp_report_head.html",
 * "quor_wisp_report_body.html", "quor_wisp_report_script.js"). */
extern yarc_bundle yarc_report_bundle;

/* Unpacks the bundle on its first open and points every entry's data at the
 * payload; later opens only count. TRUE on success. FALSE, with the bundle
 * left closed, for NULL, when memory runs out, when the block does not
 * unpack to exactly the bundle's size, or when an entry (with its two zero
 * bytes) does not lie inside the payload. A bundle whose compressed size is
 * 0 is checked the same way and unpacks nothing. */
ORU_MUST_CHECK BOOL yarc_bundle_open(yarc_bundle* bundle);

/* The data of the entry named name (compared exactly), its size through
 * size when size is not NULL; NULL when there is no such entry or the
 * bundle is not open. The data stays valid until the caller's close. */
const uint8_t* yarc_bundle_find(const yarc_bundle* bundle, const char* name, uint32_t* size);

/* Counts one opener less; the last one clears every entry's data pointer
 * and frees the payload (a bundle with compressed size 0 keeps its constant
 * payload). TRUE; FALSE for NULL. Closing a bundle that is not open does
 * nothing. */
BOOL yarc_bundle_close(yarc_bundle* bundle);

typedef struct yarc_archive yarc_archive;

/* Largest unpacked payload a container may declare. */
#define YARC_MAX_PAYLOAD (64u * 1024u * 1024u)

/* Reads a "YARC" container of length bytes into a new archive that owns a
 * copy of the names and the unpacked payload (bytes may be freed after the
 * call). NULL for NULL bytes, a length of 23 or less, another magic, a
 * payload larger than YARC_MAX_PAYLOAD or outside the container, a block
 * that does not unpack to exactly the declared size, an entry table that
 * runs past the end of the container, an entry whose offset and size reach
 * past the payload, or a lack of memory. A name whose length or terminating
 * zero is wrong reads as "" and takes no room. */
ORU_MUST_CHECK yarc_archive* yarc_archive_open(const void* bytes, size_t length);

/* The container name; "" for NULL. */
const char* yarc_archive_get_name(const yarc_archive* archive);

/* The number of entries; 0 for NULL. */
uint32_t yarc_archive_get_count(const yarc_archive* archive);

/* The data of the entry at index, its size and name through the out
 * pointers that are not NULL; NULL when index is not below the count. The
 * texts and data belong to the archive. */
const uint8_t* yarc_archive_get_entry(const yarc_archive* archive, uint32_t index, uint32_t* size,
                                      const char** name);

/* The data and size of the first entry named exactly name; NULL when there
 * is none. */
const uint8_t* yarc_archive_find(const yarc_archive* archive, const char* name, uint32_t* size);

/* Frees the archive with its names and payload; NULL does nothing. */
void yarc_archive_free(yarc_archive* archive);
