/*
 * The Qt-free part of the tray icon's menu: which items are enabled and
 * checked (the validation rules, a pure function of a snapshot of the
 * attached sharing session), the display list, and the tooltip text.
 *
 * Validation, first rule that applies:
 *   1 show/hide main window, preferences and quit: enabled
 *   2 without a session: disabled
 *   3 a display: checked when it is the captured one, enabled when not
 *   4 disconnect: enabled
 *   5 chat: feature 6 enabled and channel "OruChat" started
 *   6 suspend: while not paused; resume: while paused
 *   7 show transfers, send file: feature 4 enabled and "OruFileTransfer"
 *     started
 *   8 access-control items 1-6: checked when enabled, enabled when the
 *     feature may be enabled
 *   9 anything else: disabled
 *
 * OruStatusMenu_ReadState takes the snapshot from a session under the main
 * window's sharer lock (short non-blocking reads).
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct oru_sharer OruSharer;

namespace quor::app
{

enum class OruStatusAction
{
    ShowMainWindow,
    Quit,
    SetSurface,
    DisconnectClient,
    Chat,
    Suspend,
    Resume,
    ShowFileTransfers,
    SendFile,
    AccessControl, /* tag: feature 1-6 */
    Preferences,
    Other,
};

struct OruStatusDisplay
{
    uint16_t surfaceId = 0;
    std::string name; /* "[%d] %dx%d %s%d%s%d" */
};

struct OruStatusMenuState
{
    bool hasSession = false;
    int captureSurfaceId = -1;
    bool paused = false;
    bool enabled[7] = {};   /* by feature id 1-6 */
    bool canEnable[7] = {}; /* by feature id 1-6 */
    bool chatStarted = false;
    bool fileTransferStarted = false;
    std::vector<OruStatusDisplay> displays; /* at most 16 */
};

struct OruStatusItemState
{
    bool enabled = false;
    bool checkable = false; /* the rule sets the check mark */
    bool checked = false;
};

/* The validation rules above; tag: the surface id or the feature id. */
OruStatusItemState OruStatusMenu_Validate(const OruStatusMenuState& state, OruStatusAction action,
                                          int tag);

/* The snapshot of session (NULL: no session). */
OruStatusMenuState OruStatusMenu_ReadState(OruSharer* session);

/* "Host: <name>\n" then "Quor ID: <id>" when the directory is connected
 * (state 3), else the directory status text; labels are given translated. */
std::string OruStatusMenu_Tooltip(const std::string& hostLabel, const std::string& host,
                                  const std::string& idLabel, bool kilnConnected,
                                  const std::string& kilnId, const std::string& kilnStatus);

} // namespace quor::app
