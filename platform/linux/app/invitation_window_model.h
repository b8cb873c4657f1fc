/*
 * The invitation window's logic without Qt (invitation_window.h is its
 * view). In create mode the sharing side makes an invitation (this
 * machine's directory id and URL, a fresh password and GUID), posts it to
 * the invitation link service and shows the link; the invitation it made
 * becomes the one the process holds (OruInvitation_Hold), so the sharer's
 * SRP handler accepts its password for its "inv+" user name, and a new one
 * replaces it at once. In open mode the viewing side takes a link, from the
 * field or the clipboard, and hands it on as a connect request.
 *
 * Threads: OruInvitationWindowModel runs on the GUI thread;
 * OruInvitationWindow_CreateSync blocks on the link service and runs on a
 * worker; the other functions keep no state and run anywhere.
 */
#pragma once

#include <string>
#include <vector>

namespace quor::app
{

/* Makes an invitation and posts it to the link service: true with its link
 * in *link, the invitation then held by the process (the previous one
 * freed); false with *link empty when it could not be made, posted or no
 * directory client could be had (nothing held changes). */
bool OruInvitationWindow_CreateSync(std::string* link);

/* Whether text is a link of the invitation link service: it starts with the
 * service's base address (https only) followed by "/". */
bool OruInvitationWindow_IsServiceLink(const std::string& text);

/* The arguments of the connect request that opens link:
 * {argv0, "--invitation", link}. */
std::vector<std::string> OruInvitationWindow_OpenArguments(const std::string& argv0,
                                                           const std::string& link);

/* The states of the window's controls. */
class OruInvitationWindowModel
{
public:
    explicit OruInvitationWindowModel(bool create) : create_(create) {}

    bool create() const { return create_; }
    bool busy() const { return busy_; }

    /* A creation begins (the refresh button, or the first showing): false
     * while one runs, so one creation runs at a time. */
    bool BeginCreate();
    /* The creation ended with link ("" when none was made). */
    void EndCreate(const std::string& link);
    const std::string& link() const { return link_; }
    /* The last creation ended without a link. */
    bool failed() const { return failed_; }

    /* The controls: the action button is enabled while no creation runs
     * and the field holds text (in create mode a link: with none, Copy Link
     * would copy nothing); the refresh button shows in create mode while no
     * creation runs. */
    bool ActionEnabled(const std::string& fieldText) const;
    bool RefreshVisible() const { return create_ && !busy_; }

    /* The text the open-mode field starts with: the clipboard's text when
     * it is a service link, else "". */
    std::string InitialOpenText(const std::string& clipboard) const;

private:
    bool create_;
    bool busy_ = false;
    std::string link_;
    bool failed_ = false;
};

} // namespace quor::app
