/*
 * The application's update check; see update_check.h.
 */
#include "platform/linux/app/update_check.h"

#include <QThreadPool>

#include "core/client_update.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/open_url.h"
#include "utils/log_macros.h"

#define TAG "QuorOru"

std::string OruUpdateCheck_DownloadUrl(const std::string& host)
{
    return "https://" + host + "/download";
}

int OruUpdateCheck_Run(const std::string& host)
{
    OruClientUpdateInfo* info = OruClientUpdate_New();
    if (!info)
    {
        ORU_WLOG_WARN(TAG, "failed to initalise update check");
        return -1;
    }
    if (!OruClientUpdate_SetHost(info, host.c_str()))
    {
        ORU_WLOG_WARN(TAG, "failed to check for update");
        OruClientUpdate_Free(info);
        return -2;
    }
    const int result = OruClientUpdate_IsUpdateAvailable(info);
    if (result > 0)
    {
        const QByteArray product = OruI18nHelper::localisedString("quor.productName").toUtf8();
        const QByteArray text =
            OruI18nHelper::stringWithFormat("update.msgUpdateAvailable", product.constData(),
                                            OruClientUpdate_GetLatestVersion(info),
                                            OruClientUpdate_GetCurrentVersion(info))
                .toUtf8();
        if (OruMessageWindow_MessageBox(nullptr, text.constData(), nullptr, 0x44) == ORU_MB_YES)
            (void)OruGui_OpenUrl(OruUpdateCheck_DownloadUrl(host).c_str());
    }
    else if (result == 0)
        ORU_WLOG_INFO(TAG, "no update available");
    else
        ORU_WLOG_WARN(TAG, "failed to check for update");
    OruClientUpdate_Free(info);
    return result;
}

void OruUpdateCheck_Start(const std::string& host)
{
    QThreadPool::globalInstance()->start([host] { (void)OruUpdateCheck_Run(host); });
}
