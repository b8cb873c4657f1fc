/*
 * Bounds on what a zip archive states, checked before the zip format reader
 * (libarchive) decodes any entry: that reader sizes its decoders from what
 * each entry's data starts with (an LZMA dictionary, a PPMd model, the
 * dictionary of every XZ block) and gives them no memory limit, so an
 * archive of a few hundred bytes could make it ask for 4 GiB. The check
 * walks the central directory the way the format lays it out, reads every
 * local header the reader will read, and refuses the archive when a stated
 * size lies beyond the file or above the caller's limit, when two entries
 * share bytes, when decoding it would cost more than the limit, or when an
 * entry's decoder would need more memory than its output justifies (its
 * allocation, with the decoder's rounding and alignment, never above the
 * limit). Everything but the data of the entries is checked before any of
 * it is decoded, and each entry's data is decoded at most once. Used by
 * service/zip.cpp only, on the thread that opens the archive.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "utils/archive.h"

namespace quor::zip
{

/* Checks the zip archive in the regular file open on fd (read with pread;
 * the file offset is not used). Every uncompressed size an entry states
 * and every decoder's allocation is bounded by max_unpacked; a dictionary
 * or model also by what its entry unpacks, or 64 MiB when that is larger.
 * The XZ entries together state at most max_unpacked (the check decodes
 * them). A symbolic link (which the reader decodes while it lists) holds
 * at most 64 KiB, stored, Deflate or LZMA with a dictionary of at most
 * 64 KiB, and at most 64 links of an archive are compressed. nullptr when
 * the archive passes, otherwise a static text saying why not. *entries
 * (when not NULL) is the number of entries the central directory lists. */
const char* check_archive(int fd, uint64_t max_unpacked, uint64_t* entries);

/* What a passing archive costs to read (utils/archive.h work units). */
struct ArchiveWork
{
    /* The check's own: its parse of the central directory, its reads of
     * the local headers and what it decodes (XZ entries), of which
     * decoding is the last. */
    uint64_t checked = 0;
    uint64_t decoding = 0;
    /* A listing by the reader: the central directory parsed and every
     * local header read (compressed link targets decoded). */
    uint64_t listing = 0;
    /* A new reader's parse of the central directory, of listing. */
    uint64_t parse = 0;
    /* The work units a byte of each entry costs, in the reader's order
     * (by local header offset). */
    std::vector<uint32_t> weights;
    /* The work units of reading each entry's packed bytes, in the same
     * order. */
    std::vector<uint64_t> inputs;
};

/* check_archive, and when it passes, what reading the archive costs. With
 * a budget, what the check does is charged to it before each step (the
 * directory's parse and the local headers, then what it decodes): a step
 * the budget cannot pay refuses the archive. */
const char* check_archive(int fd, uint64_t max_unpacked, uint64_t* entries, ArchiveWork* work,
                          OruArchiveBudget* budget);

} // namespace quor::zip
