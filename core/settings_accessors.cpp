/*
 * Named accessors of the settings: the plain ones forward to the generic
 * option rules of settings.cpp; the rest split addresses, map language
 * codes, mark restarts and keep the in-memory fields of the next connection
 * (for the thread that owns the object).
 */
#include "core/settings_accessors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings_private.h"
#include "rtc/url.h"
#include "utils/decimal.h"
#include "utils/guid.h"

/* Plain getter and setter pairs, one per option of the table. */
#define ORU_BOOL_GETTER(Accessor, Option)                                                          \
    BOOL OruSettings_Get##Accessor(const OruSettings* settings)                                    \
    {                                                                                              \
        return OruSettings_GetBoolOption(settings, Option);                                        \
    }
#define ORU_BOOL_SETTER(Accessor, Option)                                                          \
    int OruSettings_Set##Accessor(OruSettings* settings, BOOL value)                               \
    {                                                                                              \
        return OruSettings_SetBoolOption(settings, Option, value);                                 \
    }
#define ORU_INT_GETTER(Accessor, Option)                                                           \
    int32_t OruSettings_Get##Accessor(const OruSettings* settings)                                 \
    {                                                                                              \
        return OruSettings_GetIntOption(settings, Option);                                         \
    }
#define ORU_INT_SETTER(Accessor, Option)                                                           \
    int OruSettings_Set##Accessor(OruSettings* settings, int32_t value)                            \
    {                                                                                              \
        return OruSettings_SetIntOption(settings, Option, value);                                  \
    }
#define ORU_STRING_GETTER(Accessor, Option)                                                        \
    const char* OruSettings_Get##Accessor(const OruSettings* settings)                             \
    {                                                                                              \
        return OruSettings_GetStringOption(settings, Option);                                      \
    }
#define ORU_STRING_SETTER(Accessor, Option)                                                        \
    int OruSettings_Set##Accessor(OruSettings* settings, const char* value)                        \
    {                                                                                              \
        return OruSettings_SetStringOption(settings, Option, value);                               \
    }
#define ORU_BOOL_ACCESSORS(Accessor, Option)                                                       \
    ORU_BOOL_GETTER(Accessor, Option)                                                              \
    ORU_BOOL_SETTER(Accessor, Option)
#define ORU_INT_ACCESSORS(Accessor, Option)                                                        \
    ORU_INT_GETTER(Accessor, Option)                                                               \
    ORU_INT_SETTER(Accessor, Option)
#define ORU_STRING_ACCESSORS(Accessor, Option)                                                     \
    ORU_STRING_GETTER(Accessor, Option)                                                            \
    ORU_STRING_SETTER(Accessor, Option)

ORU_INT_GETTER(SchemaVersion, "SchemaVersion")
ORU_BOOL_ACCESSORS(KilnEnabled, "KilnEnabled")
ORU_BOOL_ACCESSORS(KilnOnDemand, "KilnOnDemand")
ORU_STRING_ACCESSORS(KilnUrl, "KilnUrl")
ORU_BOOL_ACCESSORS(DxgiCaptureEnabled, "DxgiCaptureEnabled")
ORU_BOOL_ACCESSORS(DisableWallpaper, "DisableWallpaper")
ORU_BOOL_ACCESSORS(DisableFullWindowDrag, "DisableFullWindowDrag")
ORU_BOOL_ACCESSORS(DisableMenuAnimations, "DisableMenuAnimations")
ORU_BOOL_ACCESSORS(RecordingEnabled, "RecordingEnabled")
ORU_INT_ACCESSORS(RecordingFrameRate, "RecordingFrameRate")
ORU_INT_ACCESSORS(RecordingMinFrameRate, "RecordingMinFrameRate")
ORU_STRING_ACCESSORS(RecordingPath, "RecordingPath")
ORU_INT_ACCESSORS(RecordingVideoQuality, "RecordingVideoQuality")
ORU_BOOL_ACCESSORS(SessionShortcutsEnabled, "SessionShortcutsEnabled")
ORU_INT_ACCESSORS(ApplyKeyCombinations, "ApplyKeyCombinations")
ORU_INT_ACCESSORS(SourcePort, "SourcePort")
ORU_STRING_GETTER(SourceHostname, "SourceHost")
ORU_STRING_ACCESSORS(SourceUsername, "SourceUser")
ORU_STRING_ACCESSORS(SourcePassword, "SourcePass")
ORU_INT_GETTER(TargetPort, "TargetPort")
ORU_STRING_GETTER(TargetHostname, "TargetHost")
ORU_STRING_GETTER(TargetId, "TargetId")
ORU_STRING_ACCESSORS(TargetUsername, "TargetUser")
ORU_BOOL_ACCESSORS(ElevationPrompt, "ElevationPrompt")
ORU_BOOL_ACCESSORS(EncryptionEnabled, "EncryptionEnabled")
ORU_BOOL_ACCESSORS(GeneratedPasswordAutoReset, "GeneratedPasswordAutoReset")
ORU_BOOL_ACCESSORS(GeneratedPasswordReuse, "GeneratedPasswordReuse")
ORU_INT_ACCESSORS(GeneratedPasswordLength, "GeneratedPasswordLength")
ORU_INT_ACCESSORS(GeneratedPasswordCharSet, "GeneratedPasswordCharSet")
ORU_STRING_ACCESSORS(PersonalPassword, "PersonalPassword")
ORU_INT_ACCESSORS(PersonalPasswordType, "PersonalPasswordType")
ORU_BOOL_ACCESSORS(AllowNoPassword, "AllowNoPassword")
ORU_BOOL_ACCESSORS(AllowPersonalPassword, "AllowPersonalPassword")
ORU_BOOL_ACCESSORS(AllowSystemAuth, "AllowSystemAuth")
ORU_STRING_ACCESSORS(FriendlyName, "FriendlyName")
ORU_STRING_ACCESSORS(Language, "Language")
ORU_BOOL_ACCESSORS(LanguageAuto, "LanguageAuto")
ORU_INT_ACCESSORS(PreferredCodecId, "PreferredCodecId")
ORU_INT_GETTER(ControlMode, "ControlMode")
ORU_BOOL_GETTER(CrashReporterEnabled, "CrashReporterEnabled")
ORU_BOOL_ACCESSORS(CrashReporterAutoUpload, "CrashReporterAutoUpload")
ORU_BOOL_ACCESSORS(AutoLaunchOnUserLogon, "AutoLaunchOnUserLogon")
ORU_BOOL_ACCESSORS(ShowMainWindowOnLaunch, "ShowMainWindowOnLaunch")
ORU_BOOL_ACCESSORS(MinimizeToNotificationArea, "MinimizeToNotificationArea")
ORU_INT_ACCESSORS(QualityMode, "QualityMode")
ORU_INT_ACCESSORS(PreferredLoginSessionType, "PreferredLoginSessionType")
ORU_INT_GETTER(LoggingLevel, "LoggingLevel")
ORU_STRING_ACCESSORS(LoggingFilter, "LoggingFilter")
ORU_STRING_ACCESSORS(FileDownloadPath, "FileDownloadPath")
ORU_BOOL_ACCESSORS(ChatLogEnabled, "ChatLogEnabled")
ORU_STRING_ACCESSORS(ChatLogPath, "ChatLogPath")
ORU_BOOL_ACCESSORS(VersionCheck, "VersionCheck")
ORU_INT_ACCESSORS(AccessControlViewing, "AccessControl.Viewing")
ORU_INT_ACCESSORS(AccessControlInteract, "AccessControl.Interact")
ORU_INT_ACCESSORS(AccessControlClipboard, "AccessControl.Clipboard")
ORU_INT_ACCESSORS(AccessControlFileTransfer, "AccessControl.FileTransfer")
ORU_INT_ACCESSORS(AccessControlExec, "AccessControl.Exec")
ORU_INT_ACCESSORS(AccessControlChat, "AccessControl.Chat")
ORU_BOOL_GETTER(AnalyticsEnabled, "AnalyticsEnabled")
ORU_STRING_ACCESSORS(AnalyticsUrl, "AnalyticsUrl")
ORU_STRING_ACCESSORS(UpdateHost, "UpdateHost")
ORU_STRING_ACCESSORS(PackageBaseUrl, "PackageBaseUrl")
ORU_STRING_ACCESSORS(AnalyticsProjectId, "AnalyticsProjectId")
ORU_STRING_ACCESSORS(AnalyticsWriteKey, "AnalyticsWriteKey")
ORU_BOOL_SETTER(AutomationEnabled, "AutomationEnabled")
ORU_BOOL_ACCESSORS(PreferRelay, "PreferRelay")
ORU_BOOL_ACCESSORS(UdpTransport, "UdpTransport")

namespace
{

constexpr const char* kLanguageCodes[] = {nullptr, "en", "fr", "de", "it", "pl", "zh-CN", "zh-TW"};
constexpr int32_t kFirstLanguage = 1;
constexpr int32_t kLastLanguage = 7;

/* Ids with a code of their own; every other id means English. */
int32_t NormalizeLanguageId(int32_t id)
{
    return id >= 2 && id <= kLastLanguage ? id : kFirstLanguage;
}

void MarkRestartNeeded(OruSettings* settings, int storeResult)
{
    if (storeResult == 0)
        settings->restartNeeded = TRUE;
}

void SetIntMarkingRestart(OruSettings* settings, const char* option, int32_t value)
{
    if (settings && value != OruSettings_GetIntOption(settings, option))
        MarkRestartNeeded(settings, OruSettings_SetIntOption(settings, option, value));
}

void SetBoolMarkingRestart(OruSettings* settings, const char* option, BOOL value)
{
    const BOOL flag = value ? TRUE : FALSE;
    if (settings && flag != OruSettings_GetBoolOption(settings, option))
        MarkRestartNeeded(settings, OruSettings_SetBoolOption(settings, option, flag));
}

/* Replaces *slot by a copy of text (NULL clears); the old text is wiped
 * when it is a secret. */
BOOL ReplaceText(char** slot, const char* text, bool secret)
{
    char* copy = nullptr;
    if (text && !(copy = strdup(text)))
        return FALSE;
    if (secret)
        OruSettings_WipeText(*slot);
    free(*slot);
    *slot = copy;
    return TRUE;
}

/* Host (NULL for none) and port of an address text, as the target and
 * source setters split it. A text that cannot be copied counts as none. */
struct Address
{
    char* host = nullptr;
    int32_t port = ORU_SETTINGS_DEFAULT_PORT;

    explicit Address(const char* text)
    {
        if (!OruSettings_ParseHostname(text, &host, &port, ORU_SETTINGS_DEFAULT_PORT))
        {
            host = nullptr;
            port = ORU_SETTINGS_DEFAULT_PORT;
        }
    }
    ~Address() { free(host); }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;
};

/* The display id of a target: NULL without a host or when memory runs out. */
char* MakeTargetId(const char* host, int32_t port)
{
    char* id = nullptr;
    if (!host || !OruSettings_MakeHostname(&id, host, port, ORU_SETTINGS_DEFAULT_PORT))
        return nullptr;
    return id;
}

} // namespace

/* ---- Roles ---- */

BOOL OruSettings_GetShareeEnabled(const OruSettings* settings)
{
    const int32_t mode = OruSettings_GetControlMode(settings);
    return mode == 0 || mode == 1 ? TRUE : FALSE;
}

BOOL OruSettings_GetSharerEnabled(const OruSettings* settings)
{
    const int32_t mode = OruSettings_GetControlMode(settings);
    return mode == 0 || mode == 2 ? TRUE : FALSE;
}

/* ---- Setters that mark a restart as needed ---- */

void OruSettings_SetControlMode(OruSettings* settings, int32_t mode)
{
    SetIntMarkingRestart(settings, "ControlMode", mode);
}

void OruSettings_SetLoggingLevel(OruSettings* settings, int32_t level)
{
    SetIntMarkingRestart(settings, "LoggingLevel", level);
}

void OruSettings_SetCrashReporterEnabled(OruSettings* settings, BOOL value)
{
    SetBoolMarkingRestart(settings, "CrashReporterEnabled", value);
}

void OruSettings_SetAnalyticsEnabled(OruSettings* settings, BOOL value)
{
    SetBoolMarkingRestart(settings, "AnalyticsEnabled", value);
}

BOOL OruSettings_GetAutomationEnabled(const OruSettings*) { return FALSE; }

/* ---- Language ---- */

int32_t OruSettings_GetLanguageIdFromName(const char* code)
{
    if (!code)
        return kFirstLanguage;
    for (int32_t id = kFirstLanguage; id <= kLastLanguage; id++)
    {
        if (strcmp(code, kLanguageCodes[id]) == 0)
            return id;
    }
    return kFirstLanguage;
}

const char* OruSettings_GetLanguageNameFromId(int32_t id)
{
    return kLanguageCodes[NormalizeLanguageId(id)];
}

int32_t OruSettings_GetLanguageId(const OruSettings* settings)
{
    return OruSettings_GetLanguageIdFromName(OruSettings_GetLanguage(settings));
}

void OruSettings_SetLanguageId(OruSettings* settings, int32_t id)
{
    const int32_t language = NormalizeLanguageId(id);
    if (settings && language != OruSettings_GetLanguageId(settings))
        MarkRestartNeeded(settings, OruSettings_SetLanguage(settings, kLanguageCodes[language]));
}

/* ---- Target and source addresses ---- */

void OruSettings_SetTargetId(OruSettings* settings, const char* text)
{
    OruSettings_SetTargetHostname(settings, text);
}

void OruSettings_SetTargetHostname(OruSettings* settings, const char* text)
{
    if (!settings)
        return;
    /* Copies first: text may be a member that the stores below replace. */
    const Address address(text);
    char* id = MakeTargetId(address.host, address.port);
    /* This setter reports nothing: a refused part keeps its old value. */
    (void)OruSettings_SetIntOption(settings, "TargetPort", address.port);
    (void)OruSettings_SetStringOption(settings, "TargetId", id);
    (void)OruSettings_SetStringOption(settings, "TargetHost", address.host);
    free(id);
}

void OruSettings_SetTargetPort(OruSettings* settings, int32_t port)
{
    if (!settings)
        return;
    char* id = MakeTargetId(OruSettings_GetTargetHostname(settings), port);
    /* This setter reports nothing: a refused part keeps its old value. */
    (void)OruSettings_SetIntOption(settings, "TargetPort", port);
    (void)OruSettings_SetStringOption(settings, "TargetId", id);
    free(id);
}

void OruSettings_SetSourceHostname(OruSettings* settings, const char* text)
{
    if (!settings)
        return;
    const Address address(text);
    /* This setter reports nothing: a refused part keeps its old value. */
    (void)OruSettings_SetStringOption(settings, "SourceHost", address.host);
    (void)OruSettings_SetIntOption(settings, "SourcePort", address.port);
}

int OruSettings_ParseHostname(const char* text, char** host, int32_t* port, int32_t defaultPort)
{
    return OruUrl_SplitHostPort(text, host, port, defaultPort) == 1 ? 1 : 0;
}

int OruSettings_MakeHostname(char** text, const char* host, int32_t port, int32_t defaultPort)
{
    if (!text || !host)
        return 0;
    if (port == 0 || port == defaultPort)
    {
        *text = strdup(host);
        return *text ? 1 : 0;
    }
    char joined[ORU_URL_HOST_PORT_MAX];
    if (OruUrl_JoinHostPort(joined, sizeof(joined), host, port) < 0)
        return 0;
    *text = strdup(joined);
    return *text ? 1 : 0;
}

/* ---- The next connection ---- */

const char* OruSettings_GetTargetPassword(const OruSettings* settings)
{
    return settings ? settings->targetPassword : nullptr;
}

BOOL OruSettings_SetTargetPassword(OruSettings* settings, const char* password)
{
    return settings ? ReplaceText(&settings->targetPassword, password, true) : FALSE;
}

const char* OruSettings_GetInvitationLink(const OruSettings* settings)
{
    return settings ? settings->invitationLink : nullptr;
}

BOOL OruSettings_SetInvitationLink(OruSettings* settings, const char* link)
{
    return settings ? ReplaceText(&settings->invitationLink, link, false) : FALSE;
}

const char* OruSettings_GetUniqueLink(const OruSettings* settings)
{
    return settings ? settings->uniqueLink : nullptr;
}

BOOL OruSettings_SetUniqueLink(OruSettings* settings, const char* link)
{
    return settings ? ReplaceText(&settings->uniqueLink, link, false) : FALSE;
}

int32_t OruSettings_GetAuthenticationType(const OruSettings* settings)
{
    return settings ? settings->authenticationType : 0;
}

void OruSettings_SetAuthenticationType(OruSettings* settings, int32_t type)
{
    if (settings)
        settings->authenticationType = type;
}

int OruSettings_GetBookmark(const OruSettings* settings, GUID* bookmark)
{
    if (!settings || !bookmark || OruGuid_IsNil(&settings->bookmark))
        return 0;
    OruGuid_Copy(bookmark, &settings->bookmark);
    return 1;
}

void OruSettings_SetBookmark(OruSettings* settings, const GUID* bookmark)
{
    if (!settings)
        return;
    if (bookmark)
        OruGuid_Copy(&settings->bookmark, bookmark);
    else
        OruGuid_SetNil(&settings->bookmark);
}

BOOL OruSettings_GetAutomatedMode(const OruSettings* settings)
{
    return settings ? settings->automatedMode : FALSE;
}

void OruSettings_SetAutomatedMode(OruSettings* settings, BOOL automated)
{
    if (settings)
        settings->automatedMode = automated ? TRUE : FALSE;
}
