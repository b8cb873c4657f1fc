/*
 * The invitation window's logic (invitation_window_model.h).
 */
#include "platform/linux/app/invitation_window_model.h"

#include "directory/invitation.h"
#include "directory/kiln.h"
#include "directory/link_service.h"
#include "utils/log_macros.h"
#include "utils/string.h"

#define TAG "OruInvitationWindowController"

namespace quor::app
{

bool OruInvitationWindow_CreateSync(std::string* link)
{
    link->clear();
    OruInvitation* invitation = OruInvitation_New();
    if (!invitation)
        return false;
    /* An invitation names this machine by its directory id: without a
     * running directory client (switched off, or no id yet) nothing is
     * posted. */
    OruKiln* kiln = OruKiln_Get(nullptr);
    if (!kiln)
    {
        OruInvitation_Free(invitation);
        return false;
    }
    const char* id = OruKiln_GetId(kiln);
    const std::string url = OruKiln_CopyUrl(kiln);
    if (!OruKiln_GetEnabled(kiln) || !id || !id[0] || url.empty())
    {
        ORU_WLOG_WARN(TAG, "no invitation without a directory id");
        OruKiln_Release(kiln);
        OruInvitation_Free(invitation);
        return false;
    }
    bool made = OruInvitation_SetTargetId(invitation, id ? id : "") &&
                OruInvitation_SetKilnUrl(invitation, url.c_str());
    OruKiln_Release(kiln);
    const int created = made ? OruInvitation_Create(invitation) : -1;
    if (created != 1)
    {
        ORU_WLOG_WARN(TAG, "no invitation could be created (%d)", created);
        OruInvitation_Free(invitation);
        return false;
    }
    *link = OruInvitation_GetQuorLink(invitation);
    /* From now on its password opens this machine, and the one before no
     * longer does. */
    OruInvitation_Hold(invitation);
    return true;
}

bool OruInvitationWindow_IsServiceLink(const std::string& text)
{
    const std::string base = OruLinkService_GetBaseUrl();
    if (!OruString_StartsWith(base.c_str(), "https://"))
        return false;
    return text.size() > base.size() + 1 && text.compare(0, base.size(), base) == 0 &&
           text[base.size()] == '/';
}

std::vector<std::string> OruInvitationWindow_OpenArguments(const std::string& argv0,
                                                           const std::string& link)
{
    return {argv0, "--invitation", link};
}

bool OruInvitationWindowModel::BeginCreate()
{
    if (busy_)
        return false;
    busy_ = true;
    return true;
}

void OruInvitationWindowModel::EndCreate(const std::string& link)
{
    link_ = link;
    failed_ = link.empty();
    busy_ = false;
}

bool OruInvitationWindowModel::ActionEnabled(const std::string& fieldText) const
{
    return !busy_ && !fieldText.empty();
}

std::string OruInvitationWindowModel::InitialOpenText(const std::string& clipboard) const
{
    return OruInvitationWindow_IsServiceLink(clipboard) ? clipboard : std::string();
}

} // namespace quor::app
