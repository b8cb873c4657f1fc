/*
 * The main window's logic without Qt (main_window_model.h).
 */
#include "platform/linux/app/main_window_model.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/command_line.h"
#include "directory/kiln.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "core/url_protocol.h"
#include "rtc/socket.h"
#include "utils/string.h"

namespace quor::app
{

namespace
{

struct FreeText
{
    void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

/* Copies text into result (at most size - 1 bytes): its length, or -1. */
int WriteTarget(const char* text, char* result, size_t size)
{
    if (!result || size == 0)
        return -1;
    const size_t length = std::min(strlen(text), size - 1);
    memcpy(result, text, length);
    result[length] = '\0';
    return static_cast<int>(length);
}

} // namespace

OruMainWindowRoles OruMainWindow_GetRoles(const OruSettings* settings)
{
    OruMainWindowRoles roles;
    roles.sharerEnabled = settings && OruSettings_GetSharerEnabled(settings);
    roles.shareeEnabled = settings && OruSettings_GetShareeEnabled(settings);
    return roles;
}

bool OruMainWindow_ValidateMenuItem(OruMainMenuItem item, const OruMainWindowRoles& roles)
{
    switch (item)
    {
    case OruMainMenuItem::ShowBookmarks:
    case OruMainMenuItem::AddBookmark:
    case OruMainMenuItem::OpenInvitation:
        return roles.shareeEnabled;
    case OruMainMenuItem::CreateInvitation:
        return roles.sharerEnabled;
    case OruMainMenuItem::Other:
        break;
    }
    return true;
}

int OruMainWindow_CheckTargetId(const char* text, bool prompt, char* result, size_t size,
                                const OruTargetPrompt& ui)
{
    int length = -1;
    Text cleaned(OruString_RemoveChar(text ? text : "", ' '));
    if (cleaned && (cleaned.get()[0] != '\0' || !prompt))
        length = WriteTarget(cleaned.get(), result, size);
    else if (cleaned && prompt)
    {
        std::string entered;
        if (!ui.askTarget || ui.askTarget(&entered) != 1)
            return -1; /* cancelled: no message */
        Text typed(OruString_RemoveChar(entered.c_str(), ' '));
        if (typed)
            length = WriteTarget(typed.get(), result, size);
    }
    if (length > 0)
        return length;
    if (ui.showInvalidTarget)
        ui.showInvalidTarget();
    return length;
}

int OruMainWindow_FindUrlArgument(int argc, char** argv)
{
    for (int i = 0; argv && i < argc; i++)
        if (argv[i] && OruUrlProtocol_Parse(nullptr, argv[i]))
            return i;
    return -1;
}

int OruMainWindow_ApplyConnectArgs(OruSettings* copy, int argc, char** argv)
{
    if (!copy)
        return -1;
    const int index = OruMainWindow_FindUrlArgument(argc, argv);
    if (index >= 0)
    {
        OruUrlProtocol* record = nullptr;
        if (!OruUrlProtocol_Parse(&record, argv[index]))
            return -1;
        const int expanded = OruUrlProtocol_Expand(record, copy);
        OruUrlProtocol_Free(record);
        return expanded;
    }
    /* The parser's contract: 0 or above when the arguments were applied. */
    return OruSettings_ParseCommandLineArguments(copy, argc, argv) >= 0 ? 1 : -1;
}

OruKilnStatusView OruMainWindow_KilnStatus(const uint32_t* state)
{
    OruKilnStatusView view;
    const uint32_t value = state ? *state : 0;
    view.changes = true;
    switch (value)
    {
    case 0:
    case ORU_KILN_STATE_INITIAL:
    case 8:
        view.textKey = "kilnStatus.disabled";
        view.image = OruKilnImage::None;
        /* No directory: its id no longer reaches this machine. */
        view.sources = OruSourcesChange::RemoveMarkers;
        break;
    case ORU_KILN_STATE_CONNECTING:
    case ORU_KILN_STATE_CONNECTING_ALT:
        view.textKey = "kilnStatus.connecting";
        view.image = OruKilnImage::PartiallyAvailable;
        break;
    case ORU_KILN_STATE_CONNECTED:
        view.textKey = "kilnStatus.connected";
        view.image = OruKilnImage::Available;
        view.sources = OruSourcesChange::InsertMarker;
        break;
    case ORU_KILN_STATE_DISCONNECTED:
    case ORU_KILN_STATE_RECONNECT:
        view.textKey = "kilnStatus.disconnected";
        view.image = OruKilnImage::Unavailable;
        view.sources = OruSourcesChange::RemoveMarkers;
        break;
    case ORU_KILN_STATE_FAILURE:
        view.textKey = "kilnStatus.failure";
        view.image = OruKilnImage::Unavailable;
        view.sources = OruSourcesChange::RemoveMarkers;
        break;
    default:
        view = OruKilnStatusView{};
        break;
    }
    return view;
}

void OruMainWindow_ApplySourcesChange(std::vector<std::string>* sources, OruSourcesChange change)
{
    if (!sources)
        return;
    switch (change)
    {
    case OruSourcesChange::InsertMarker:
        /* Once only: a second "connected" must not list the id twice. */
        if (std::find(sources->begin(), sources->end(), kKilnIdMarker) == sources->end())
            sources->insert(sources->begin(), kKilnIdMarker);
        break;
    case OruSourcesChange::RemoveMarkers:
        sources->erase(std::remove(sources->begin(), sources->end(), kKilnIdMarker),
                       sources->end());
        break;
    case OruSourcesChange::Unchanged:
        break;
    }
}

std::string OruMainWindow_SourceText(const std::string& item, const char* kilnId)
{
    if (item != kKilnIdMarker)
        return item;
    Text grouped(OruString_GroupDigits(kilnId ? kilnId : "", 3, ' '));
    return grouped ? std::string(grouped.get()) : std::string();
}

std::vector<std::string> OruMainWindow_DetectSources()
{
    std::vector<std::string> sources;
    char slots[ORU_MAX_INTERFACES][ORU_INTERFACE_SLOT_SIZE] = {};
    const int count = OruTransport_DetectInterfaces(slots);
    for (int i = 0; i < count && i < ORU_MAX_INTERFACES; i++)
        sources.emplace_back(slots[i], strnlen(slots[i], ORU_INTERFACE_SLOT_SIZE));
    return sources;
}

std::vector<std::string> OruMainWindow_SourceIds(const char* sourceHost, int port,
                                                 const std::vector<std::string>& interfaces)
{
    std::vector<std::string> addresses;
    if (sourceHost && sourceHost[0])
        addresses.emplace_back(sourceHost);
    else
        addresses = interfaces;
    std::vector<std::string> ids;
    for (const std::string& address : addresses)
    {
        char* id = nullptr;
        if (OruSettings_MakeHostname(&id, address.c_str(), port, ORU_SETTINGS_DEFAULT_PORT) != 1)
            continue;
        ids.emplace_back(id);
        free(id);
    }
    return ids;
}

std::string OruMainWindow_FriendlyName(const std::string& host, const std::string& user)
{
    return host + "/" + user;
}

std::string OruMainWindow_LoginName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry = {};
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name)
        return std::string();
    return found->pw_name;
}

std::string OruMainWindow_DefaultFriendlyName()
{
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0)
        host[0] = '\0';
    return OruMainWindow_FriendlyName(host, OruMainWindow_LoginName());
}

std::string OruMainWindow_Title(const std::string& product, bool attached, bool paused,
                                const std::string& pausedText, const std::string& activeText)
{
    if (!attached)
        return product;
    return product + " [" + (paused ? pausedText : activeText) + "]";
}

bool OruMainWindow_MinimisesOnSessionStart(bool trayAvailable) { return trayAvailable; }

const char* OruMainWindow_EndNotificationKey(OruSharerEndedBy by, uint32_t status)
{
    switch (by)
    {
    case ORU_SHARER_ENDED_HERE:
        return status == NSTATUS_DISCONNECT_BY_OTHER_CONNECTION
                   ? "wndMain.ntfDisconnectionReplacedMsg"
                   : "wndMain.ntfDisconnectionLocalMsg";
    case ORU_SHARER_ENDED_BY_VIEWER:
        return "wndMain.ntfDisconnectionMsg";
    case ORU_SHARER_ENDED_LOST:
        break;
    }
    return "wndMain.ntfDisconnectionLostMsg";
}

} // namespace quor::app
