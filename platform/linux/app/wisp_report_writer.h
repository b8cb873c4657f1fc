/*
 * The system report's files, without Qt: the private folder each report
 * window keeps its scratch file and pages in, the page itself (three page
 * resources around the report's title and data), the report's default
 * title and its file name. The report window's model calls these, the page
 * writing on its worker thread, the rest on the GUI thread; nothing here
 * keeps state but the list of folders still to remove at exit.
 *
 * The page never runs script that came with the data: the title is written
 * as a JSON string, and in both the title and the data "</" becomes "<\/",
 * "<!--" becomes "\u003c!--", and U+2028 and U+2029 are escaped, so neither
 * can end our script element, open a comment state in it, or end a
 * statement. The page's script sees the two globals `title` and `data`.
 *
 * Files are made with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, inside a folder
 * made by mkdtemp (0700) under TMPDIR (else /tmp).
 *
 * Results: OruWispReport_WriteToDisk gives 1 (written), 0 (a file of that
 * name exists; nothing written) or -1 (failed; no file left behind);
 * OruWispReport_WriteSection the bytes written or -1;
 * OruWispReport_CreateFile a descriptor or -1.
 */
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "utils/attributes.h"

typedef struct oru_json_value OruJsonValue;

namespace quor::app
{

/* The page resources, by name. */
#define ORU_WISP_REPORT_HEAD "quor_wisp_report_head.html"
#define ORU_WISP_REPORT_BODY "quor_wisp_report_body.html"
#define ORU_WISP_REPORT_SCRIPT "quor_wisp_report_script.js"

/* Reads the resource name into *text; false when there is no such
 * resource. Called on the writing thread. */
using OruWispReportResources = std::function<bool(const char* name, std::string* text)>;

/* The page resources compiled into the program. */
bool OruWispReport_BundleResource(const char* name, std::string* text);

/* The JSON text json made safe inside a script element (see above); the
 * result still reads as the same JSON value. */
std::string OruWispReport_ScriptSafe(const std::string& json);

/* Writes the whole text of resource name to file; -1 when the resource is
 * missing or empty, or the write fails. */
ORU_MUST_CHECK int OruWispReport_WriteSection(FILE* file, const char* name,
                                              const OruWispReportResources& resources);

/* Writes the page for value (the tool's output) at path, which must not
 * exist: for a custom query `data` is { "results": value }, else value. A
 * page that cannot be finished is deleted. */
ORU_MUST_CHECK int OruWispReport_WriteToDisk(const OruJsonValue* value, const char* path,
                                             const std::string& title, bool customQuery,
                                             const OruWispReportResources& resources);

/* "<untitled> <local time as %FT%TZ>". */
std::string OruWispReport_DefaultTitle(const std::string& untitled, time_t now);

/* The file name (without extension) of a report titled title: each of
 * < > : " / \ | ? * % becomes '_', trailing dots and blanks go, and the
 * name is cut (at a character boundary) to keep the file name short. */
std::string OruWispReport_FileName(const std::string& title);

/* Creates the file at path (O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0600). */
ORU_MUST_CHECK int OruWispReport_CreateFile(const char* path);

/* Makes a new private folder under TMPDIR (else /tmp) into *path; it is
 * removed with OruWispReport_RemoveFolder, or at exit. */
ORU_MUST_CHECK bool OruWispReport_MakeFolder(std::string* path);

/* Deletes the regular files in the folder and the folder itself. */
void OruWispReport_RemoveFolder(const std::string& path);

} // namespace quor::app
