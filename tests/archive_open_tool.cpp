/*
 * Opens one archive the way one of its two users does, so that
 * scripts/archive_work.sh can measure what that costs every process it
 * takes (the probe of a 7z archive included):
 *
 *   archive_open_tool branding ARCHIVE   the branding loader's own code:
 *       the archive as branding.zip or branding.7z (by its extension) of a
 *       folder, loaded and its resources and texts taken
 *   archive_open_tool package ARCHIVE ENTRY   the package repository's
 *       bound, then ENTRY extracted to a file
 *
 * Its files go to a folder it makes under TMPDIR, which must be set: the
 * caller owns that folder and removes it whatever becomes of the tool
 * (scripts/archive_work.sh gives each run a folder of its own).
 *
 * Prints "opened" or "refused" and the processor time in milliseconds the
 * archive's reading process took; exit status 0 either way, 2 for a bad
 * command line, no TMPDIR or a missing temporary folder.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <QApplication>

#include "core/binary_repo.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/resource_archive.h"
#include "service/zip.h"
#include "tests/support/temp_folder.h"
#include "utils/archive.h"

namespace
{

bool Branding(const std::string& folder, const char* path, uint32_t* cpuMillis)
{
    const char* dot = strrchr(path, '.');
    const std::string link = folder + "/branding" + (dot ? dot : "");
    /* The link lives in another folder: a relative path would not lead
     * back to the archive from there. */
    char* whole = realpath(path, nullptr);
    const bool linked = whole && symlink(whole, link.c_str()) == 0;
    free(whole);
    if (!linked)
        return false;
    OruResourceArchive archive;
    const int loaded = archive.loadArchiveFromDirectory(folder.c_str());
    *cpuMillis = archive.cpuSpent();
    if (loaded != 1)
        return false;
    OruResource::sharedInstance().updateResources(archive);
    std::string text;
    (void)archive.getLanguage("en", &text);
    (void)archive.getStrings(&text);
    return true;
}

bool Package(const std::string& folder, const char* path, const char* entry, uint32_t* cpuMillis)
{
    OruArchive* archive = OruArchive_New();
    if (!archive)
        return false;
    OruArchive_SetUnpackLimit(archive, ORU_BINARY_REPO_MAX_UNPACKED);
    OruArchive_SetWorkLimit(archive, ORU_BINARY_REPO_MAX_WORK);
    const std::string target = folder + "/entry";
    const bool loaded = OruArchive_LoadFile(archive, path) == 1;
    *cpuMillis = OruArchive_ChildCpuMillis(archive);
    const bool ok = loaded && OruArchive_ExtractFile(archive, entry, target.c_str()) == 1;
    OruArchive_Free(archive);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    const bool branding = argc == 3 && strcmp(argv[1], "branding") == 0;
    const bool package = argc == 4 && strcmp(argv[1], "package") == 0;
    if (!branding && !package)
    {
        fprintf(stderr, "usage: %s branding ARCHIVE | package ARCHIVE ENTRY\n", argv[0]);
        return 2;
    }
    const char* tmp = getenv("TMPDIR");
    if (!tmp || !*tmp)
    {
        fprintf(stderr, "%s: TMPDIR is not set\n", argv[0]);
        return 2;
    }
    quor::test::TempFolder folder;
    if (!folder.Ok())
        return 2;
    OruArchive_SetZipOps(Zip_GetArchiveOps());
    bool opened = false;
    uint32_t cpuMillis = 0;
    if (branding)
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        OruResource::sharedInstance().initialise();
        opened = Branding(folder.Path(), argv[2], &cpuMillis);
    }
    else
        opened = Package(folder.Path(), argv[2], argv[3], &cpuMillis);
    printf("%s %u\n", opened ? "opened" : "refused", cpuMillis);
    return 0;
}
