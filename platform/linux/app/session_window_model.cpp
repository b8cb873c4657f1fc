#include "platform/linux/app/session_window_model.h"

#include "channel/exec_codec.h"
#include "core/surface_manager.h"
#include "utils/string.h"
#include "utils/utf8.h"

namespace quor::app
{
namespace
{

/* One axis of the placement: centred at natural size when it fits. */
void PlaceAxis(float visibleOrigin, float visibleSize, float natural, float* origin, float* size)
{
    const float difference = visibleSize - natural;
    if (difference > 0.0f)
    {
        *size = natural;
        *origin = visibleOrigin + difference / 2.0f;
    }
    else
    {
        *size = visibleSize;
        *origin = visibleOrigin;
    }
}

float Snap(float proposed, float natural)
{
    const float distance = proposed > natural ? proposed - natural : natural - proposed;
    return distance < 20.0f ? natural : proposed;
}

} // namespace

OruWindowPlacement OruSessionWindow_Placement(const OruWindowRect& visible, float frameExtraWidth,
                                              float frameExtraHeight, uint32_t surfaceWidth,
                                              uint32_t surfaceHeight)
{
    OruWindowPlacement placement;
    PlaceAxis(visible.x, visible.width, static_cast<float>(surfaceWidth) + frameExtraWidth,
              &placement.frame.x, &placement.frame.width);
    PlaceAxis(visible.y, visible.height, static_cast<float>(surfaceHeight) + frameExtraHeight,
              &placement.frame.y, &placement.frame.height);
    placement.autoSize = static_cast<float>(surfaceWidth) > placement.frame.width ||
                         static_cast<float>(surfaceHeight) > placement.frame.height;
    return placement;
}

OruRenderScale OruSessionWindow_SizeModeScale(bool autoSize, float scale, float contentWidth,
                                              float contentHeight, uint32_t surfaceWidth,
                                              uint32_t surfaceHeight)
{
    if (!autoSize)
        return {scale, false};
    /* An empty surface or content has no fit: keep the size as it is. */
    if (surfaceWidth == 0 || surfaceHeight == 0 || contentWidth <= 0.0f || contentHeight <= 0.0f)
        return {1.0f, true};
    const float sw = static_cast<float>(surfaceWidth);
    const float sh = static_cast<float>(surfaceHeight);
    if (contentWidth / contentHeight > sw / sh)
        return {contentHeight / sh, true};
    return {contentWidth / sw, true};
}

void OruSessionWindow_SnapResize(bool autoSize, float scale, uint32_t surfaceWidth,
                                 uint32_t surfaceHeight, float frameExtraWidth,
                                 float frameExtraHeight, float* width, float* height)
{
    if (autoSize)
        return;
    *width = Snap(*width, scale * (static_cast<float>(surfaceWidth) + frameExtraWidth));
    *height = Snap(*height, scale * (static_cast<float>(surfaceHeight) + frameExtraHeight));
}

std::string OruSessionWindow_Title(const std::string& product, const std::string& target,
                                   bool inputEnabled, const std::string& viewOnlyText)
{
    std::string title = product + " - " + target;
    if (!inputEnabled)
        title += " [" + viewOnlyText + "]";
    return title;
}

OruMenuItemState OruSessionWindow_MenuItemState(OruSessionMenuItem item,
                                                const OruSessionMenuState& state, uint32_t tag)
{
    OruMenuItemState result;
    switch (item)
    {
    case OruSessionMenuItem::ToggleRecording:
    case OruSessionMenuItem::Fullscreen:
        result.marked = item == OruSessionMenuItem::Fullscreen && state.fullScreen;
        break;
    case OruSessionMenuItem::ViewCertificate:
        result.enabled = state.peerCertificate;
        break;
    case OruSessionMenuItem::KeyThisComputer:
    case OruSessionMenuItem::KeyRemoteComputer:
    case OruSessionMenuItem::KeyFullScreen:
    {
        const int32_t value =
            static_cast<int32_t>(item) - static_cast<int32_t>(OruSessionMenuItem::KeyThisComputer);
        result.marked = state.keyCombinations == value;
        result.enabled = state.keyCombinations != value;
        break;
    }
    case OruSessionMenuItem::ViewOnlyMode:
        result.marked = !state.inputEnabled;
        result.enabled = state.interactEnabled;
        break;
    case OruSessionMenuItem::SendCtrlAltDel:
        result.enabled = state.interactEnabled && state.ctrlAltDelAvailable;
        break;
    case OruSessionMenuItem::TypeClipboard:
        result.enabled = state.clipboardTypable && state.inputEnabled && state.interactEnabled;
        break;
    case OruSessionMenuItem::ZoomAuto:
        result.marked = state.autoSize;
        break;
    case OruSessionMenuItem::Zoom100:
        result.marked = state.scale == 1.0f && !state.autoSize;
        break;
    case OruSessionMenuItem::ZoomIn:
    case OruSessionMenuItem::ZoomOut:
        result.enabled = !state.autoSize;
        break;
    case OruSessionMenuItem::DisplaySelect:
        result.marked = tag == state.selectedSurface;
        result.enabled = tag != state.selectedSurface && state.surfaceSelectEnabled;
        break;
    case OruSessionMenuItem::AccessControl:
        if (tag >= ORU_FEATURE_VIEWING && tag <= ORU_FEATURE_CHAT)
        {
            result.marked = state.featureEnabled[tag];
            result.enabled = state.featureCanEnable[tag];
        }
        else
            result.enabled = false;
        break;
    case OruSessionMenuItem::Bookmark:
        result.enabled = true;
        break;
    case OruSessionMenuItem::ShowChat:
        result.enabled = state.featureEnabled[ORU_FEATURE_CHAT] && state.chatAvailable;
        break;
    case OruSessionMenuItem::Exec:
        result.enabled = state.featureEnabled[ORU_FEATURE_EXEC] && state.execStarted &&
                         (state.execServerStyles & ORU_EXEC_STYLE_WISP) != 0;
        break;
    case OruSessionMenuItem::FileTransfer:
        result.enabled =
            state.featureEnabled[ORU_FEATURE_FILE_TRANSFER] && state.fileTransferStarted;
        break;
    }
    return result;
}

std::vector<OruDisplayItem> OruSessionWindow_DisplayItems(const ORU_SURFACE_DEF* surfaces,
                                                          size_t count)
{
    std::vector<OruDisplayItem> items;
    if (!surfaces)
        return items;
    for (size_t i = 0; i < count && i < kSessionDisplayItems; i++)
    {
        char name[ORU_SURFACE_NAME_SIZE] = {};
        if (OruSurfaceManager_GetSurfaceName(nullptr, &surfaces[i], static_cast<int>(i), name) != 1)
            continue;
        items.push_back({surfaces[i].surface_id, name});
    }
    return items;
}

float OruSessionWindow_ZoomIn(float scale) { return scale + 0.1f; }

float OruSessionWindow_ZoomOut(float scale) { return scale - 0.1f; }

bool OruSessionWindow_ClipboardTypable(size_t characters)
{
    return characters >= 1 && characters <= 256;
}

int OruSessionWindow_ClipboardEvents(const std::string& utf8, std::vector<OruUnicodeEvent>* events)
{
    events->clear();
    /* Continuation bytes are checked here: the sequence walk trusts them. */
    if (utf8.empty() || !OruUtf8_IsValid(utf8.data(), utf8.size()))
        return 0;
    const char* cursor = utf8.data();
    const char* end = utf8.data() + utf8.size();
    while (cursor < end)
    {
        char sequence[5] = {};
        const int length = OruString_GetUtf8Sequence(&cursor, static_cast<size_t>(end - cursor),
                                                     sequence, sizeof(sequence));
        if (length < 1 || length > 4)
        {
            events->clear();
            return 0;
        }
        events->push_back({static_cast<uint8_t>((length - 1) << 6),
                           std::string(sequence, static_cast<size_t>(length))});
    }
    return 1;
}

} // namespace quor::app
