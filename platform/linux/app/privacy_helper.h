/*
 * Whether this desktop lets the program capture the screen and inject
 * input, Qt-free. On X11 the permissions are the server's extensions: the
 * screen can be recorded when the display opens with DAMAGE and XFIXES,
 * events can be created when XTEST is present, and the program may monitor
 * its own keys whenever the display opens. A Wayland session
 * (XDG_SESSION_TYPE=wayland or WAYLAND_DISPLAY set) grants none: sharing
 * needs an X11 session. Nothing here prompts; a request does nothing and
 * the privacy window checks again.
 *
 * The privacy window's three sections (screen capture, create events,
 * monitor events) are built from the checks; their texts are language keys
 * formatted by the view with the product name and a link name ("record",
 * "create", "listen") that a click hands to OruPrivacy_HandleLink.
 *
 * Any thread; each check opens and closes its own display connection.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "utils/attributes.h"

namespace quor::app
{

/* Permission kinds. */
enum OruPrivacyKind : int
{
    ORU_PRIVACY_CREATE_EVENTS = 0,
    ORU_PRIVACY_INPUT_MONITORING = 1,
    ORU_PRIVACY_LISTEN_EVENTS = 2,
    ORU_PRIVACY_SCREEN_RECORDING = 3,
};

/* What a display offers. */
struct OruDisplayProbe
{
    bool opened = false;
    bool damage = false;
    bool fixes = false;
    bool test = false;
};

/* Opens the display (NULL: $DISPLAY) and reads its extensions. */
OruDisplayProbe OruPrivacy_ProbeDisplay(const char* name);
/* The session is a Wayland one by its environment. */
bool OruPrivacy_IsWaylandSession();

/* The decision for one kind over a probe; unknown kinds are not granted. */
bool OruPrivacy_Granted(int kind, bool wayland, const OruDisplayProbe& probe);

class OruPrivacyHelper
{
public:
    /* The process runs as user id 0. */
    static bool isUserRoot();
    /* The kind's check on this session (never prompts here). */
    static bool checkAccess(int kind, bool allowPrompt);
    /* Nothing can be granted from inside an X11 session: no effect. */
    static void requestAccess(int kind);
};

/* One section of the privacy window. */
struct OruPrivacySection
{
    bool granted = false;
    std::string key;       /* language key of the description */
    std::string linkName;  /* for a not-granted text */
    std::string accessKey; /* monitor events: the permission's name key */
};

/* The three sections in window order, and whether the Wayland text shows. */
struct OruPrivacyState
{
    std::vector<OruPrivacySection> sections;
    bool wayland = false;
};
OruPrivacyState OruPrivacy_State(bool wayland, const OruDisplayProbe& probe);

/* The language key of the text added in a Wayland session. */
inline constexpr char kOruPrivacyWaylandKey[] = "wndPrivacy.lblWaylandSession";

/* A click on a description link: the URL's last path component "listen",
 * "create" or "record" requests its kind (through request) and gives true;
 * any other link gives false and requests nothing. */
ORU_MUST_CHECK bool OruPrivacy_HandleLink(const std::string& url,
                                          const std::function<void(int kind)>& request);

} // namespace quor::app
