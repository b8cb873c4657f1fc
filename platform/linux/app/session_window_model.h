/*
 * What the session window decides without widgets: where the window opens
 * and whether it fits the surface, the render scale of each size mode, the
 * snapping of a resize to the natural size, the title, the zoom steps, the
 * state of the session menu's items, and the Unicode events that Type
 * Clipboard sends.
 *
 * Results: OruSessionWindow_ClipboardEvents 1 with the events, 0 for an
 * empty text or one that is not UTF-8 (nothing is sent then).
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/proto_control.h"
#include "utils/attributes.h"

namespace quor::app
{

struct OruWindowRect
{
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

/* Where the window opens: its frame for content of the surface size is
 * surface plus frameExtra (the decoration); centred in visible when it
 * fits there, else the visible frame on that axis. autoSize is set when
 * the surface does not fit the frame chosen. */
struct OruWindowPlacement
{
    OruWindowRect frame;
    bool autoSize = false;
};
OruWindowPlacement OruSessionWindow_Placement(const OruWindowRect& visible, float frameExtraWidth,
                                              float frameExtraHeight, uint32_t surfaceWidth,
                                              uint32_t surfaceHeight);

/* The scale the view is given, and whether it is automatic (not clamped):
 * with autoSize the surface fitted into the content size keeping its aspect,
 * else the manual scale. */
struct OruRenderScale
{
    float scale = 1.0f;
    bool automatic = false;
};
OruRenderScale OruSessionWindow_SizeModeScale(bool autoSize, float scale, float contentWidth,
                                              float contentHeight, uint32_t surfaceWidth,
                                              uint32_t surfaceHeight);

/* A proposed window size snapped to the natural one (scale x (surface +
 * decoration)) on each axis less than 20 points from it; unchanged with
 * autoSize. */
void OruSessionWindow_SnapResize(bool autoSize, float scale, uint32_t surfaceWidth,
                                 uint32_t surfaceHeight, float frameExtraWidth,
                                 float frameExtraHeight, float* width, float* height);

/* "<product> - <target>" and " [<view-only text>]" while input is off. */
std::string OruSessionWindow_Title(const std::string& product, const std::string& target,
                                   bool inputEnabled, const std::string& viewOnlyText);

/* The items of the session menu whose state depends on the session. */
enum class OruSessionMenuItem
{
    ToggleRecording,
    ViewCertificate,
    KeyThisComputer,
    KeyRemoteComputer,
    KeyFullScreen,
    ViewOnlyMode,
    SendCtrlAltDel,
    TypeClipboard,
    Fullscreen,
    ZoomAuto,
    Zoom100,
    ZoomIn,
    ZoomOut,
    DisplaySelect,
    AccessControl,
    /* Show Chat: the chat feature is enabled and the chat channel is there. */
    ShowChat,
    /* The bookmark items: always enabled. */
    Bookmark,
    /* System Report: remote execution enabled, the exec channel started and
     * the Wisp style (0x80) announced. */
    Exec,
    /* Send File and Show File Transfers: File Transfer enabled and its
     * channel started. */
    FileTransfer,
};

/* Access-control features, by their ids. */
enum OruSessionFeature
{
    ORU_FEATURE_VIEWING = 1,
    ORU_FEATURE_INTERACT = 2,
    ORU_FEATURE_CLIPBOARD = 3,
    ORU_FEATURE_FILE_TRANSFER = 4,
    ORU_FEATURE_EXEC = 5,
    ORU_FEATURE_CHAT = 6,
};

/* What the menu's state is computed from. */
struct OruSessionMenuState
{
    bool peerCertificate = false;
    int32_t keyCombinations = 0;
    bool inputEnabled = true;
    bool interactEnabled = false;
    bool ctrlAltDelAvailable = false; /* input action 1 announced, flags bit 0 clear */
    bool clipboardTypable = false;    /* a text of 1 to 256 characters */
    bool fullScreen = false;
    bool autoSize = false;
    float scale = 1.0f;
    uint32_t selectedSurface = 0;
    bool surfaceSelectEnabled = false;
    bool featureEnabled[7] = {};      /* by feature id */
    bool featureCanEnable[7] = {};    /* by feature id */
    bool chatAvailable = false;       /* "OruChat" in state 2, with its object's channel */
    bool fileTransferStarted = false; /* "OruFileTransfer" in state 2, with its object */
    bool execStarted = false;         /* "OruExec" in state 2 */
    uint32_t execServerStyles = 0;    /* the styles its sharing side announced */
};

struct OruMenuItemState
{
    bool enabled = true;
    bool marked = false;
};
/* tag: the surface id of a display item, the feature id of an access
 * item; unused otherwise. */
OruMenuItemState OruSessionWindow_MenuItemState(OruSessionMenuItem item,
                                                const OruSessionMenuState& state, uint32_t tag);

/* The displays submenu holds this many items; surfaces beyond it are not
 * offered. */
inline constexpr size_t kSessionDisplayItems = 16;

/* One shown item of the displays submenu: the surface id is its tag. */
struct OruDisplayItem
{
    uint16_t surfaceId = 0;
    std::string title;
};
/* The shown items for a surface list: the first kSessionDisplayItems
 * surfaces in order, each titled with its display name; the remaining
 * items of the submenu are hidden. */
std::vector<OruDisplayItem> OruSessionWindow_DisplayItems(const ORU_SURFACE_DEF* surfaces,
                                                          size_t count);

/* The manual zoom steps: 0.1 up or down, not bounded (the view clamps). */
float OruSessionWindow_ZoomIn(float scale);
float OruSessionWindow_ZoomOut(float scale);

/* Whether a clipboard text may be typed: 1 to 256 characters. */
bool OruSessionWindow_ClipboardTypable(size_t characters);

/* One Unicode event of Type Clipboard: flags (length - 1) << 6 and one
 * UTF-8 sequence of 1 to 4 bytes. */
struct OruUnicodeEvent
{
    uint8_t flags = 0;
    std::string bytes;
};
ORU_MUST_CHECK int OruSessionWindow_ClipboardEvents(const std::string& utf8,
                                                    std::vector<OruUnicodeEvent>* events);

} // namespace quor::app
