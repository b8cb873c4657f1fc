/*
 * Opens one archive the way the archive handle does (OruArchive_LoadFile,
 * which reads it in a child process, with the service layer's zip reader
 * installed, then the manifest read as text) and says what came of it, so
 * that scripts/zip_memory.sh can measure what that costs the processes
 * that do it.
 *
 *   zip_open_tool ARCHIVE [ENTRY]
 *
 * Prints "opened N" (the bytes read, with the NUL) or "refused"; exit status
 * 0 either way, 2 for a bad command line.
 */
#include <cstdio>
#include <cstdlib>

#include "service/zip.h"
#include "utils/archive.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        fprintf(stderr, "usage: %s ARCHIVE [ENTRY]\n", argv[0]);
        return 2;
    }
    OruArchive_SetZipOps(Zip_GetArchiveOps());
    OruArchive* archive = OruArchive_New();
    char* text = nullptr;
    const size_t size =
        archive && OruArchive_LoadFile(archive, argv[1]) == 1
            ? OruArchive_ReadString(archive, argc == 3 ? argv[2] : "manifest.json", &text)
            : 0;
    if (size > 0)
        printf("opened %zu\n", size);
    else
        printf("refused\n");
    free(text);
    OruArchive_Free(archive);
    return 0;
}
