/*
 * Named accessors of the settings (core/settings.h): one getter and setter
 * per option for the rest of the system, the in-memory fields of the next
 * connection, and the accessors that do more than one option: target and
 * source address splitting, the language code and id mapping, the role
 * predicates of ControlMode and the setters that mark a restart as needed.
 * Same thread rule as the settings object: one thread at a time.
 *
 * Results: plain accessors follow the option rules of settings.h: getters
 * never fail (a NULL settings reads as defaults); setters return 0
 * (written, or nothing to write) or -1 (not stored, old value kept). The
 * setters of the next connection's texts return TRUE/FALSE, and the
 * hostname helpers 1 or 0. A text a getter returns is owned by the settings
 * and stays valid until that option changes.
 *
 * Options without a named accessor: KilnId and KilnToken (the directory
 * client uses OruSettings_GetStrValue and OruSettings_RemoveValue),
 * TargetPass and AuthenticationType (the configuration tool reaches them by
 * name), ForceRelay (read only while loading).
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/settings.h"

/* ---- Plain accessors ---- */

ORU_MUST_CHECK int32_t OruSettings_GetSchemaVersion(const OruSettings* settings);

ORU_MUST_CHECK BOOL OruSettings_GetKilnEnabled(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetKilnEnabled(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetKilnOnDemand(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetKilnOnDemand(OruSettings* settings, BOOL value);
const char* OruSettings_GetKilnUrl(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetKilnUrl(OruSettings* settings, const char* value);

ORU_MUST_CHECK BOOL OruSettings_GetDxgiCaptureEnabled(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetDxgiCaptureEnabled(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetDisableWallpaper(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetDisableWallpaper(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetDisableFullWindowDrag(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetDisableFullWindowDrag(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetDisableMenuAnimations(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetDisableMenuAnimations(OruSettings* settings, BOOL value);

ORU_MUST_CHECK BOOL OruSettings_GetRecordingEnabled(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetRecordingEnabled(OruSettings* settings, BOOL value);
ORU_MUST_CHECK int32_t OruSettings_GetRecordingFrameRate(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetRecordingFrameRate(OruSettings* settings, int32_t value);
ORU_MUST_CHECK int32_t OruSettings_GetRecordingMinFrameRate(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetRecordingMinFrameRate(OruSettings* settings, int32_t value);
const char* OruSettings_GetRecordingPath(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetRecordingPath(OruSettings* settings, const char* value);
ORU_MUST_CHECK int32_t OruSettings_GetRecordingVideoQuality(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetRecordingVideoQuality(OruSettings* settings, int32_t value);

ORU_MUST_CHECK BOOL OruSettings_GetSessionShortcutsEnabled(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetSessionShortcutsEnabled(OruSettings* settings, BOOL value);
ORU_MUST_CHECK int32_t OruSettings_GetApplyKeyCombinations(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetApplyKeyCombinations(OruSettings* settings, int32_t value);

/* The listening address of the sharing side: SourcePort, SourceHost,
 * SourceUser, SourcePass. */
ORU_MUST_CHECK int32_t OruSettings_GetSourcePort(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetSourcePort(OruSettings* settings, int32_t value);
const char* OruSettings_GetSourceHostname(const OruSettings* settings);
const char* OruSettings_GetSourceUsername(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetSourceUsername(OruSettings* settings, const char* value);
const char* OruSettings_GetSourcePassword(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetSourcePassword(OruSettings* settings, const char* value);

/* The peer to connect to: TargetPort, TargetHost, TargetUser. */
ORU_MUST_CHECK int32_t OruSettings_GetTargetPort(const OruSettings* settings);
const char* OruSettings_GetTargetHostname(const OruSettings* settings);
const char* OruSettings_GetTargetUsername(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetTargetUsername(OruSettings* settings, const char* value);

ORU_MUST_CHECK BOOL OruSettings_GetElevationPrompt(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetElevationPrompt(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetEncryptionEnabled(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetEncryptionEnabled(OruSettings* settings, BOOL value);

ORU_MUST_CHECK BOOL OruSettings_GetGeneratedPasswordAutoReset(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetGeneratedPasswordAutoReset(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetGeneratedPasswordReuse(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetGeneratedPasswordReuse(OruSettings* settings, BOOL value);
ORU_MUST_CHECK int32_t OruSettings_GetGeneratedPasswordLength(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetGeneratedPasswordLength(OruSettings* settings, int32_t value);
ORU_MUST_CHECK int32_t OruSettings_GetGeneratedPasswordCharSet(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetGeneratedPasswordCharSet(OruSettings* settings, int32_t value);
const char* OruSettings_GetPersonalPassword(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetPersonalPassword(OruSettings* settings, const char* value);
ORU_MUST_CHECK int32_t OruSettings_GetPersonalPasswordType(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetPersonalPasswordType(OruSettings* settings, int32_t value);
ORU_MUST_CHECK BOOL OruSettings_GetAllowNoPassword(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAllowNoPassword(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetAllowPersonalPassword(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAllowPersonalPassword(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetAllowSystemAuth(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAllowSystemAuth(OruSettings* settings, BOOL value);

const char* OruSettings_GetFriendlyName(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetFriendlyName(OruSettings* settings, const char* value);
/* Language sets the code without marking a restart; see
 * OruSettings_SetLanguageId for the options window's setter. */
const char* OruSettings_GetLanguage(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetLanguage(OruSettings* settings, const char* value);
ORU_MUST_CHECK BOOL OruSettings_GetLanguageAuto(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetLanguageAuto(OruSettings* settings, BOOL value);
ORU_MUST_CHECK int32_t OruSettings_GetPreferredCodecId(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetPreferredCodecId(OruSettings* settings, int32_t value);

/* ControlMode: 0 both roles, 1 viewing side only, 2 sharing side only. */
ORU_MUST_CHECK int32_t OruSettings_GetControlMode(const OruSettings* settings);
ORU_MUST_CHECK BOOL OruSettings_GetCrashReporterEnabled(const OruSettings* settings);
ORU_MUST_CHECK BOOL OruSettings_GetCrashReporterAutoUpload(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetCrashReporterAutoUpload(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetAutoLaunchOnUserLogon(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAutoLaunchOnUserLogon(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetShowMainWindowOnLaunch(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetShowMainWindowOnLaunch(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetMinimizeToNotificationArea(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetMinimizeToNotificationArea(OruSettings* settings, BOOL value);
/* QualityMode: 1 low, 2 medium, 3 high. */
ORU_MUST_CHECK int32_t OruSettings_GetQualityMode(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetQualityMode(OruSettings* settings, int32_t value);
/* PreferredLoginSessionType: 0 automatic, 1 physical, 2 virtual. */
ORU_MUST_CHECK int32_t OruSettings_GetPreferredLoginSessionType(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetPreferredLoginSessionType(OruSettings* settings, int32_t value);
/* LoggingLevel: 0..6 = TRACE, DEBUG, INFO, WARN, ERROR, FATAL, OFF. */
ORU_MUST_CHECK int32_t OruSettings_GetLoggingLevel(const OruSettings* settings);
const char* OruSettings_GetLoggingFilter(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetLoggingFilter(OruSettings* settings, const char* value);
const char* OruSettings_GetFileDownloadPath(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetFileDownloadPath(OruSettings* settings, const char* value);
ORU_MUST_CHECK BOOL OruSettings_GetChatLogEnabled(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetChatLogEnabled(OruSettings* settings, BOOL value);
const char* OruSettings_GetChatLogPath(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetChatLogPath(OruSettings* settings, const char* value);
ORU_MUST_CHECK BOOL OruSettings_GetVersionCheck(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetVersionCheck(OruSettings* settings, BOOL value);

/* Access rights of the sharing side, 1..4 each. */
ORU_MUST_CHECK int32_t OruSettings_GetAccessControlViewing(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAccessControlViewing(OruSettings* settings, int32_t value);
ORU_MUST_CHECK int32_t OruSettings_GetAccessControlInteract(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAccessControlInteract(OruSettings* settings, int32_t value);
ORU_MUST_CHECK int32_t OruSettings_GetAccessControlClipboard(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAccessControlClipboard(OruSettings* settings, int32_t value);
ORU_MUST_CHECK int32_t OruSettings_GetAccessControlFileTransfer(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAccessControlFileTransfer(OruSettings* settings, int32_t value);
ORU_MUST_CHECK int32_t OruSettings_GetAccessControlExec(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAccessControlExec(OruSettings* settings, int32_t value);
ORU_MUST_CHECK int32_t OruSettings_GetAccessControlChat(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAccessControlChat(OruSettings* settings, int32_t value);

ORU_MUST_CHECK BOOL OruSettings_GetAnalyticsEnabled(const OruSettings* settings);
/* The usage-analytics service (an https origin), the project events are
 * written to and the project's write key (analytics/analytics.h). */
const char* OruSettings_GetAnalyticsUrl(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAnalyticsUrl(OruSettings* settings, const char* value);
/* The host (and optional port) of the update check's product page. */
const char* OruSettings_GetUpdateHost(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetUpdateHost(OruSettings* settings, const char* value);
/* The package repository's content-server base (https; the application
 * hands it to OruBinaryRepo_SetBaseUrl at start-up). */
const char* OruSettings_GetPackageBaseUrl(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetPackageBaseUrl(OruSettings* settings, const char* value);
const char* OruSettings_GetAnalyticsProjectId(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAnalyticsProjectId(OruSettings* settings, const char* value);
const char* OruSettings_GetAnalyticsWriteKey(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetAnalyticsWriteKey(OruSettings* settings, const char* value);
ORU_MUST_CHECK int OruSettings_SetAutomationEnabled(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetPreferRelay(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetPreferRelay(OruSettings* settings, BOOL value);
ORU_MUST_CHECK BOOL OruSettings_GetUdpTransport(const OruSettings* settings);
ORU_MUST_CHECK int OruSettings_SetUdpTransport(OruSettings* settings, BOOL value);

/* ---- Roles ---- */

/* TRUE when ControlMode reads 0 or 1: this side may view and control others. */
ORU_MUST_CHECK BOOL OruSettings_GetShareeEnabled(const OruSettings* settings);

/* TRUE when ControlMode reads 0 or 2: this side may share its screen. */
ORU_MUST_CHECK BOOL OruSettings_GetSharerEnabled(const OruSettings* settings);

/* ---- Setters that mark a restart as needed ----
 * When the value differs from the option as read (after clamping), it is
 * stored by the writing rule and, unless that fails, the restart-needed
 * flag is set; an equal value changes nothing. */

void OruSettings_SetControlMode(OruSettings* settings, int32_t mode);
void OruSettings_SetLoggingLevel(OruSettings* settings, int32_t level);
void OruSettings_SetCrashReporterEnabled(OruSettings* settings, BOOL value);
void OruSettings_SetAnalyticsEnabled(OruSettings* settings, BOOL value);

/* Always FALSE, whatever AutomationEnabled holds: the local automation
 * service is not started from the settings. settings is not consulted. */
ORU_MUST_CHECK BOOL OruSettings_GetAutomationEnabled(const OruSettings* settings);

/* ---- Language ----
 * Ids: 1 "en", 2 "fr", 3 "de", 4 "it", 5 "pl", 6 "zh-CN", 7 "zh-TW". */

/* The id of a code, compared exactly; NULL and unknown codes give 1. */
ORU_MUST_CHECK int32_t OruSettings_GetLanguageIdFromName(const char* code);

/* The code of an id (a static text); ids outside 2..7 give "en". */
const char* OruSettings_GetLanguageNameFromId(int32_t id);

/* The id of Language as read. */
ORU_MUST_CHECK int32_t OruSettings_GetLanguageId(const OruSettings* settings);

/* When the id (ids outside 2..7 count as 1) differs from
 * OruSettings_GetLanguageId: stores its code by the writing rule and, unless
 * that fails, sets the restart-needed flag. */
void OruSettings_SetLanguageId(OruSettings* settings, int32_t id);

/* ---- Target and source addresses ---- */

/* TargetId as read: the directory id, or a host with an optional ":port",
 * to connect to. */
const char* OruSettings_GetTargetId(const OruSettings* settings);

/* Same as OruSettings_SetTargetHostname. */
void OruSettings_SetTargetId(OruSettings* settings, const char* text);

/* Splits text (a host with an optional ":port" as OruSettings_ParseHostname
 * splits it: "[v6]:port" for an IPv6 address; NULL for none) into host and
 * port (4489 without a port; the decimal value after the colon otherwise, 0
 * when it has no digits), then stores, by the writing rule and in this
 * order, TargetPort = port, TargetId = the host alone when the port is 4489
 * or 0 and "host:port" ("[v6]:port") otherwise, TargetHost = host.
 * Without a host TargetId and TargetHost keep their values. text may point
 * into the settings' own document. */
void OruSettings_SetTargetHostname(OruSettings* settings, const char* text);

/* Stores TargetPort = port, then rebuilds TargetId from TargetHost as
 * OruSettings_SetTargetHostname does (kept when TargetHost is none). */
void OruSettings_SetTargetPort(OruSettings* settings, int32_t port);

/* Splits text as OruSettings_SetTargetHostname does and stores SourceHost =
 * host (kept when there is none), then SourcePort = port (4489 without a
 * port). */
void OruSettings_SetSourceHostname(OruSettings* settings, const char* text);

/* Splits text into host and port with OruUrl_SplitHostPort: "[v6]:port"
 * and "[v6]" give the address without brackets, an IPv6 address without
 * brackets is all host, anything else is cut at its last ':'. *host is a
 * new copy of the host; *port (when port is not NULL) the decimal value of
 * what follows the ':' (0 when no digits), or defaultPort without a port.
 * The caller frees *host. 1, or 0 for a NULL text or host, for brackets
 * around anything but an IPv6 address or followed by anything but a port,
 * or when the copy cannot be made (*host untouched). */
ORU_MUST_CHECK int OruSettings_ParseHostname(const char* text, char** host, int32_t* port,
                                             int32_t defaultPort);

/* *text receives a new text: host alone when port is 0 or defaultPort,
 * "host:port" otherwise, an IPv6 address in brackets ("[::1]:5000"). The
 * caller frees it. 1, or 0 for NULL arguments or when memory runs out. */
ORU_MUST_CHECK int OruSettings_MakeHostname(char** text, const char* host, int32_t port,
                                            int32_t defaultPort);

/* ---- The next connection (memory only, never written to the file) ---- */

/* Password of the next connection. The setter stores a copy (NULL clears)
 * and wipes the old one; FALSE when the copy cannot be made (old value
 * kept). */
const char* OruSettings_GetTargetPassword(const OruSettings* settings);
ORU_MUST_CHECK BOOL OruSettings_SetTargetPassword(OruSettings* settings, const char* password);

/* Invitation link and unique link of the next connection; the setters store
 * a copy, NULL clears; FALSE when the copy cannot be made (old value
 * kept). */
const char* OruSettings_GetInvitationLink(const OruSettings* settings);
ORU_MUST_CHECK BOOL OruSettings_SetInvitationLink(OruSettings* settings, const char* link);
const char* OruSettings_GetUniqueLink(const OruSettings* settings);
ORU_MUST_CHECK BOOL OruSettings_SetUniqueLink(OruSettings* settings, const char* link);

/* Authentication type of the next connection: 0 none chosen, 1 PFP, 2 SRP,
 * 8 SRD. */
ORU_MUST_CHECK int32_t OruSettings_GetAuthenticationType(const OruSettings* settings);
void OruSettings_SetAuthenticationType(OruSettings* settings, int32_t type);

/* The bookmark the next connection started from. Get copies it to *bookmark
 * and returns 1; 0 when bookmark is NULL or no bookmark is set (nil). Set
 * with NULL sets nil. */
ORU_MUST_CHECK int OruSettings_GetBookmark(const OruSettings* settings, GUID* bookmark);
void OruSettings_SetBookmark(OruSettings* settings, const GUID* bookmark);

/* The application was started by a URL or by the "auto" or "invitation"
 * option. */
ORU_MUST_CHECK BOOL OruSettings_GetAutomatedMode(const OruSettings* settings);
void OruSettings_SetAutomatedMode(OruSettings* settings, BOOL automated);
