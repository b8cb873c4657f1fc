/*
 * The main window's logic without Qt: the target check of a connect
 * request, the decision between a "quor" URL and a command line among the
 * arguments of a connect request, the roles that ControlMode grants, the
 * directory status line as a pure function of the directory state, the
 * source-id list (this machine's addresses and the directory id marker), the
 * friendly name and the window title. The controller (main_window.h) calls
 * it on the GUI thread; the functions keep no state of their own and may run
 * on any thread.
 *
 * Results: CheckTargetId gives the length written (above 0), 0 or -1; the
 * connect decision 1 or a value of 0 or less (below).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "session/sharer.h"
#include "utils/attributes.h"

namespace quor::app
{

/* The marker of the source list that stands for the directory id. */
inline constexpr char kKilnIdMarker[] = "KilnID";
/* The target buffer of a connect request. */
inline constexpr size_t kTargetSize = 256;

/* ---- Roles (ControlMode: 0 both, 1 viewing only, 2 sharing only) ---- */

struct OruMainWindowRoles
{
    bool sharerEnabled = false; /* a server runs, the sharing panel shows */
    bool shareeEnabled = false; /* connect requests are served, the viewer panel shows */
};
OruMainWindowRoles OruMainWindow_GetRoles(const OruSettings* settings);

/* ---- Menu items of the main window ---- */

enum class OruMainMenuItem
{
    ShowBookmarks,
    AddBookmark,
    CreateInvitation,
    OpenInvitation,
    Other
};

/* Whether an item is enabled: the bookmark items and opening an invitation
 * only when viewing is enabled, creating one only when sharing is, every
 * other item always. */
bool OruMainWindow_ValidateMenuItem(OruMainMenuItem item, const OruMainWindowRoles& roles);

/* ---- Target check ---- */

/* What the target check needs of the window: the connect window run
 * modally (1 and its target text for Connect, anything else for cancel),
 * and the "Invalid Target ID" box. */
struct OruTargetPrompt
{
    std::function<int(std::string* target)> askTarget;
    std::function<void()> showInvalidTarget;
};

/* Every space removed from text; when the rest is not empty, or prompt is
 * off, it is written into result (at most size - 1 bytes and a NUL) and its
 * length returned when above 0. Empty with prompt on: the connect window
 * runs; a cancel gives -1 silently, a target (spaces removed) is written and
 * its length returned. Every other case (empty text without prompt, an
 * empty target entered, no buffer) shows the invalid-target box and gives 0
 * or -1. */
ORU_MUST_CHECK int OruMainWindow_CheckTargetId(const char* text, bool prompt, char* result,
                                               size_t size, const OruTargetPrompt& ui);

/* ---- Arguments of a connect request ---- */

/* The index of the first of the argc arguments (the program path first)
 * that parses as a "quor" URL, or -1. */
ORU_MUST_CHECK int OruMainWindow_FindUrlArgument(int argc, char** argv);

/* Applies a connect request's arguments to copy: the first argument that
 * parses as a "quor" URL is expanded into it (OruUrlProtocol_Expand's
 * result); without one the whole list is applied as a command line (1 when
 * the parser applied it, -1 otherwise). */
ORU_MUST_CHECK int OruMainWindow_ApplyConnectArgs(OruSettings* copy, int argc, char** argv);

/* ---- Directory status ---- */

enum class OruKilnImage
{
    None,               /* no status (disabled) */
    PartiallyAvailable, /* connecting */
    Available,          /* connected */
    Unavailable         /* disconnected or failed */
};

enum class OruSourcesChange
{
    Unchanged,
    InsertMarker, /* the marker goes first (unless present), item 0 selected */
    RemoveMarkers /* every marker leaves the list */
};

struct OruKilnStatusView
{
    bool changes = false;          /* false: the state is unknown, nothing changes */
    const char* textKey = nullptr; /* a format with one "%s": the directory's product name */
    OruKilnImage image = OruKilnImage::None;
    OruSourcesChange sources = OruSourcesChange::Unchanged;
};

/* The status line of a directory state; state NULL stands for no snapshot
 * (the line reads "disabled"). */
OruKilnStatusView OruMainWindow_KilnStatus(const uint32_t* state);

/* Applies a change to the source list. */
void OruMainWindow_ApplySourcesChange(std::vector<std::string>* sources, OruSourcesChange change);

/* The text of a source item: the marker shows the directory id in groups of
 * three digits counted from the right ("" without an id), any other item
 * itself. */
std::string OruMainWindow_SourceText(const std::string& item, const char* kilnId);

/* This machine's IPv4 addresses (interfaces up, not local), in the order
 * found; empty when none or the lookup fails. */
std::vector<std::string> OruMainWindow_DetectSources();

/* The ids a viewer reaches this machine's listeners by: sourceHost when set
 * (the only address listened on), else each of interfaces, each followed
 * by ":port" unless port is the default port (or 0). */
std::vector<std::string> OruMainWindow_SourceIds(const char* sourceHost, int port,
                                                 const std::vector<std::string>& interfaces);

/* ---- Names and title ---- */

/* "host/user". */
std::string OruMainWindow_FriendlyName(const std::string& host, const std::string& user);

/* The login name of the process's user (getpwuid), "" when unknown. */
std::string OruMainWindow_LoginName();

/* The name this user goes by where none is configured: "host/user" of this
 * machine and the process's user. */
std::string OruMainWindow_DefaultFriendlyName();

/* The window title: product, followed while a viewer is attached by
 * " [" the paused or active text "]". */
std::string OruMainWindow_Title(const std::string& product, bool attached, bool paused,
                                const std::string& pausedText, const std::string& activeText);

/* As a viewer's session starts, the main window gets out of the way
 * (minimised) only when a tray host can show the app; without one it stays
 * on screen (restored when minimised), the sign that the screen is
 * shared. */
bool OruMainWindow_MinimisesOnSessionStart(bool trayAvailable);

/* The text key of the notification that a viewer's session ended, naming
 * who ended it as the session's end line does (OruSharer_EndedBy): this
 * machine (its user's Disconnect, quitting, an error here), a viewer that
 * came and took the place, the viewer, or the lost connection. */
const char* OruMainWindow_EndNotificationKey(OruSharerEndedBy by, uint32_t status);

} // namespace quor::app
