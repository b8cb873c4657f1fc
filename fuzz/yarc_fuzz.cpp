/*
 * Fuzz target: resource bundle containers ("YARC") as a language or
 * resource file holds them: opened, every entry looked at, freed.
 */
#include <cstddef>
#include <cstdint>

#include "utils/yarc.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    yarc_archive* archive = yarc_archive_open(data, size);
    if (!archive)
        return 0;
    (void)yarc_archive_get_name(archive);
    const uint32_t count = yarc_archive_get_count(archive);
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < count; i++)
    {
        uint32_t length = 0;
        const char* name = nullptr;
        const uint8_t* entry = yarc_archive_get_entry(archive, i, &length, &name);
        /* Touch the first and last bytes the archive vouches for. */
        if (entry && length > 0)
            sum = sum + entry[0] + entry[length - 1];
        if (name)
            sum = sum + static_cast<uint8_t>(name[0]);
    }
    yarc_archive_free(archive);
    return 0;
}
