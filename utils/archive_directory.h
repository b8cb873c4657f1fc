/*
 * Bounds on what a 7z archive's directory declares, checked before the 7z
 * decoder reads it: the decoder allocates for every count the directory
 * states (entries, streams, folders) and for every coder's dictionary
 * before it finds out whether the bytes behind them exist, so a 103-byte
 * archive claiming 83 million entries made it ask for 7.4 GB. The check
 * reads the whole directory the way the format lays it out and refuses
 * whatever it cannot read exactly so (records a reader could skip or read
 * differently), so that what it bounded is what the decoder sees. Used by
 * utils/archive.cpp only.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/* The most entries an archive may hold, and the most folders, packed
 * streams and unpacked streams summed over all its folders: branding
 * folders and packages hold a handful of files. */
#define ORU_ARCHIVE_MAX_ENTRIES 65536u

/* The largest directory unpacked to be checked (a compressed directory
 * states its unpacked size). */
#define ORU_ARCHIVE_MAX_DIRECTORY_SIZE (16u * 1024 * 1024)

/* A coder's dictionary (LZMA, LZMA2) or model (PPMd) may be as large as
 * what the coder unpacks, or up to this whatever it unpacks: packers keep
 * their preset dictionary for small files. */
#define ORU_ARCHIVE_CODER_MEMORY_FLOOR (64u * 1024 * 1024)

/* What the coders of one folder may hold at once, whatever the folder
 * unpacks: dictionaries, models, and the side streams of the BCJ2 filter,
 * which the decoder unpacks whole before the first byte comes out. The
 * strongest preset of a packer asks for a 192 MiB model (PPMd). The side
 * streams are also bounded by what their folder unpacks: they hold at most
 * four bytes of each call or jump they take out of it and a range coder's
 * few bits per candidate byte. */
#define ORU_ARCHIVE_MAX_CODER_MEMORY (192u * 1024 * 1024)

/* The longest target of a symbolic link entry: the decoder reads a link's
 * whole target into memory while it lists the archive. Far above any real
 * path. */
#define ORU_ARCHIVE_MAX_LINK_TARGET (64u * 1024)

/* What the check found. */
enum OruSevenZipDirectory
{
    ORU_SEVENZIP_DIRECTORY_OK = 0,
    /* The start header points past the bytes present: the decoder would
     * allocate the stated directory size before finding them missing. */
    ORU_SEVENZIP_DIRECTORY_TRUNCATED,
    /* A count, size or coder memory above its bound, or a directory this
     * check cannot read exactly (see the reason). */
    ORU_SEVENZIP_DIRECTORY_REFUSED,
};

/* What reading a 7z archive costs, from its directory: the decoder unpacks
 * each folder as one stream from its start, and skips within a folder only
 * by unpacking. */
struct OruSevenZipLayout
{
    struct Folder
    {
        uint64_t unpacked; /* what the folder unpacks */
        /* What setting up its decoding takes before the first byte comes
         * out: coder dictionaries and models, and side streams the decoder
         * unpacks whole. */
        uint64_t setup;
        /* The work units (OruArchive_CoderWork) one byte it unpacks costs,
         * every coder's output of the folder counted: at least 1. */
        uint64_t weight;
        /* The work units of its coders reading its packed streams
         * (OruArchive_CoderInputWork), charged whenever it is set up. */
        uint64_t packedWork;
    };
    struct File
    {
        bool hasData;
        uint32_t folder; /* with hasData */
        uint64_t offset; /* of its bytes in what the folder unpacks */
        uint64_t size;
        /* A symbolic link, whose target the decoder unpacks while listing. */
        bool link;
    };
    std::vector<Folder> folders;
    std::vector<File> files; /* in directory order, as the decoder lists them */
    /* The work of reading the directory once, as every new reader does:
     * its bytes parsed, and unpacked first when it is compressed. */
    uint64_t directoryWork = 0;
};

/* Checks the directory of the 7z archive in data; maxUnpacked bounds every
 * unpacked size a coder states and their sum over all folders. Data that is
 * not a 7z archive passes (the decoder refuses it on its own). Unless the
 * result is OK, *reason (when reason is not NULL) is a static text saying
 * why. */
OruSevenZipDirectory OruSevenZip_CheckDirectory(const uint8_t* data, size_t size,
                                                uint64_t maxUnpacked, const char** reason);

/* The same, and when the result is OK and layout is not NULL, what the
 * directory lays out (an empty layout for data that is not a 7z archive or
 * an archive without a directory). */
OruSevenZipDirectory OruSevenZip_ReadDirectory(const uint8_t* data, size_t size,
                                               uint64_t maxUnpacked, const char** reason,
                                               OruSevenZipLayout* layout);
