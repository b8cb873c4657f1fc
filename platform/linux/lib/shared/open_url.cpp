/*
 * Opening links (open_url.h).
 */
#include "platform/linux/lib/shared/open_url.h"

#include <cstring>
#include <mutex>
#include <set>

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"
#include "utils/utf8.h"

#define TAG "OruOpenUrl"

namespace
{

/* The files the program wrote and may open, by canonical path. */
std::mutex g_ownFilesLock;
std::set<QString> g_ownFiles;

bool IsOwnFile(const QFileInfo& target)
{
    if (!target.isFile() || target.isSymLink())
        return false;
    std::lock_guard<std::mutex> guard(g_ownFilesLock);
    return g_ownFiles.count(target.canonicalFilePath()) != 0;
}

/* The URL to hand to the desktop, or an invalid QUrl when url is refused. */
QUrl CheckedUrl(const char* url)
{
    if (!url)
        return QUrl();
    const size_t length = strnlen(url, ORU_OPEN_URL_MAX_LENGTH + 1);
    if (length == 0 || length > ORU_OPEN_URL_MAX_LENGTH || !OruUtf8_IsValid(url, length))
    {
        ORU_WLOG_WARN(TAG, "refused a link of %zu bytes that is empty, too long or not UTF-8",
                      length);
        return QUrl();
    }
    const QUrl parsed(QString::fromUtf8(url, static_cast<qsizetype>(length)), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative())
    {
        ORU_WLOG_WARN(TAG, "refused a link that is not an absolute URL");
        return QUrl();
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
    {
        if (!parsed.host().isEmpty())
            return parsed;
    }
    else if (scheme == QLatin1String("file"))
    {
        const QString host = parsed.host();
        /* "file://localhost/x" is the local /x (toLocalFile would make a
         * network path of it). */
        QUrl local = parsed;
        local.setHost(QString());
        const QFileInfo target(local.toLocalFile());
        if ((host.isEmpty() ||
             host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) &&
            !parsed.hasQuery() && !parsed.hasFragment() && target.isAbsolute() &&
            (target.isDir() || IsOwnFile(target)))
            return QUrl::fromLocalFile(target.canonicalFilePath());
    }
    ORU_WLOG_WARN(TAG, "refused a link of scheme \"%s\"", scheme.left(32).toUtf8().constData());
    return QUrl();
}

} // namespace

int OruGui_OpenUrl(const char* url)
{
    const QUrl checked = CheckedUrl(url);
    if (!checked.isValid())
        return 0;
    bool opened = false;
    if (OruGui_Invoke([&] { opened = QDesktopServices::openUrl(checked); }) != 1)
        return 0;
    if (!opened)
        ORU_WLOG_WARN(TAG, "the desktop could not open a link of scheme \"%s\"",
                      checked.scheme().toUtf8().constData());
    return opened ? 1 : 0;
}

void OruGui_AllowOwnFile(const char* path)
{
    if (!path)
        return;
    const QString canonical = QFileInfo(QString::fromUtf8(path)).canonicalFilePath();
    if (canonical.isEmpty())
        return;
    std::lock_guard<std::mutex> guard(g_ownFilesLock);
    g_ownFiles.insert(canonical);
}

void OruGui_ForgetOwnFile(const char* path)
{
    if (!path)
        return;
    const QString canonical = QFileInfo(QString::fromUtf8(path)).canonicalFilePath();
    std::lock_guard<std::mutex> guard(g_ownFilesLock);
    g_ownFiles.erase(canonical);
}
