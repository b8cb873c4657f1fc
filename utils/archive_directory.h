/*
 * Bounds on what a 7z archive's directory declares, checked before the 7z
 * decoder reads it: the decoder allocates for every count the directory
 * states (entries, streams, folders) before it finds out whether the bytes
 * behind them exist, so a 103-byte archive claiming 83 million entries made
 * it ask for 7.4 GB. Used by utils/archive.cpp only.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* The most entries an archive may hold: branding folders and packages hold a
 * handful of files. */
#define ORU_ARCHIVE_MAX_ENTRIES 65536u

/* The largest directory unpacked to be checked (a compressed directory
 * states its unpacked size). */
#define ORU_ARCHIVE_MAX_DIRECTORY_SIZE (16u * 1024 * 1024)

/* What the check found. */
enum OruSevenZipDirectory
{
    ORU_SEVENZIP_DIRECTORY_OK = 0,
    /* The start header points past the bytes present: the decoder would
     * allocate the stated directory size before finding them missing. */
    ORU_SEVENZIP_DIRECTORY_TRUNCATED,
    /* A count above ORU_ARCHIVE_MAX_ENTRIES or above what the directory's
     * bytes can describe, a compressed directory unpacking beyond
     * ORU_ARCHIVE_MAX_DIRECTORY_SIZE, or a directory this check cannot read
     * (unknown property, damaged, packed by a method other than copy, LZMA
     * or LZMA2, or encrypted). */
    ORU_SEVENZIP_DIRECTORY_REFUSED,
};

/* Checks the directory of the 7z archive in data. Data that is not a 7z
 * archive passes (the decoder refuses it on its own). */
OruSevenZipDirectory OruSevenZip_CheckDirectory(const uint8_t* data, size_t size);
