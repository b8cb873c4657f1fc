/*
 * Fuzz target: the requests of a configuration tool's listen session (what
 * a peer sends over the ipc endpoint). One tool command lives for the whole
 * run, as in a session, over settings files in a private temporary folder.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/app.h"
#include "core/config.h"
#include "fuzz/fuzz_support.h"

namespace
{

OruConfig* Tool()
{
    static OruConfig* tool = []
    {
        char folder[] = "/tmp/config_request_fuzz.XXXXXX";
        if (!mkdtemp(folder))
            abort();
        static const std::string base = folder;
        /* The folder goes with the process. */
        atexit([] { std::filesystem::remove_all(base); });
        setenv(ORU_ENV_DATA_DIR, (base + "/data").c_str(), 1);
        setenv(ORU_ENV_SYSTEM_DIR, (base + "/system").c_str(), 1);
        char program[] = "quor-oru";
        char listen[] = "--listen";
        char pipe[] = "01234567-89ab-cdef-0123-456789abcdef";
        char* argv[] = {program, listen, pipe};
        return OruConfig_New(FALSE, 3, argv, 1);
    }();
    return tool;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    OruConfig* tool = Tool();
    if (!tool)
        abort();
    /* The empty request writes the files; leave that to the tests. */
    if (size > 0)
        (void)OruConfig_HandleRequest(tool, data, size);
    return 0;
}
