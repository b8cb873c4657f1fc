/*
 * The settings object: option table, generic reading and writing rules,
 * loading and writing the settings file, and the legacy reset of old files.
 * Used on whichever thread owns the settings object; the table is constant
 * and shared by all threads.
 */
#include "core/settings.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "core/binary_repo.h"
#include "core/client_update.h"
#include "core/command_line.h"
#include "core/settings_accessors.h"
#include "core/settings_private.h"
#include "utils/env.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/string.h"

#define TAG "OruSettings"

namespace
{

struct OptionRow
{
    int type;
    const char* name;
    int32_t minimum; /* limits apply only when maximum is above 0 */
    int32_t maximum;
    int32_t defaultValue;    /* booleans and integers */
    const char* defaultText; /* strings; NULL for none */
};

constexpr int kBool = ORU_SETTINGS_TYPE_BOOL;
constexpr int kInt = ORU_SETTINGS_TYPE_INT;
constexpr int kString = ORU_SETTINGS_TYPE_STRING;

/* The directory server a new installation uses. */
constexpr const char* kDefaultKilnUrl = "wss://kiln.quor.net";

/* The usage-analytics service and the account that events are written to;
 * settings so that another service or account can take their place. */
constexpr const char* kDefaultAnalyticsUrl = "https://analytics.quor.net";
/* The invitation link service and the page its links lead a browser to. */
constexpr const char* kDefaultLinkServiceUrl = "https://link.quor.net";
constexpr const char* kDefaultInvitationPageUrl = "https://quor.net/invitation";
constexpr const char* kDefaultAnalyticsProjectId = "9b073799377974f043846c32";
constexpr const char* kDefaultAnalyticsWriteKey =
    "F37E434E60A35824AF2194832C1F04448BB6632F5BD08C18E82E6FD3C9A47B04";

/* The web server whose product-information page the update check reads. */
constexpr const char* kDefaultUpdateHost = ORU_CLIENT_UPDATE_DEFAULT_HOST;
/* The content server of the package repository (core/binary_repo.h). */
constexpr const char* kDefaultPackageBaseUrl = ORU_BINARY_REPO_DEFAULT_BASE_URL;

/* Searched by name ignoring case; the first match wins. */
constexpr OptionRow kOptions[] = {
    {kInt, "AccessControl.Viewing", 1, 4, 1, nullptr},
    {kInt, "AccessControl.Interact", 1, 4, 1, nullptr},
    {kInt, "AccessControl.Clipboard", 1, 4, 1, nullptr},
    {kInt, "AccessControl.FileTransfer", 1, 4, 1, nullptr},
    {kInt, "AccessControl.Exec", 1, 4, 1, nullptr},
    {kInt, "AccessControl.Chat", 1, 4, 1, nullptr},
    {kBool, "AllowNoPassword", 0, 0, TRUE, nullptr},
    {kBool, "AllowPersonalPassword", 0, 0, TRUE, nullptr},
    {kBool, "AllowSystemAuth", 0, 0, TRUE, nullptr},
    {kInt, "ApplyKeyCombinations", 0, 2, 2, nullptr},
    {kBool, "AnalyticsEnabled", 0, 0, FALSE, nullptr},
    {kString, "AnalyticsUrl", 0, 0, 0, kDefaultAnalyticsUrl},
    {kString, "AnalyticsProjectId", 0, 0, 0, kDefaultAnalyticsProjectId},
    {kString, "AnalyticsWriteKey", 0, 0, 0, kDefaultAnalyticsWriteKey},
    {kBool, "AutoLaunchOnUserLogon", 0, 0, FALSE, nullptr},
    {kBool, "AutomationEnabled", 0, 0, TRUE, nullptr},
    {kBool, "ChatLogEnabled", 0, 0, TRUE, nullptr},
    {kString, "ChatLogPath", 0, 0, 0, nullptr},
    {kInt, "ControlMode", 0, 2, 0, nullptr},
    {kBool, "CrashReporterAutoUpload", 0, 0, FALSE, nullptr},
    {kBool, "CrashReporterEnabled", 0, 0, TRUE, nullptr},
    {kString, "KilnApiHosts", 0, 0, 0, nullptr},
    {kBool, "KilnEnabled", 0, 0, TRUE, nullptr},
    {kString, "KilnId", 0, 0, 0, nullptr},
    {kBool, "KilnOnDemand", 0, 0, FALSE, nullptr},
    {kString, "KilnToken", 0, 0, 0, nullptr},
    {kString, "KilnUrl", 0, 0, 0, kDefaultKilnUrl},
    {kBool, "DisableWallpaper", 0, 0, FALSE, nullptr},
    {kBool, "DisableFullWindowDrag", 0, 0, FALSE, nullptr},
    {kBool, "DisableMenuAnimations", 0, 0, FALSE, nullptr},
    {kBool, "DxgiCaptureEnabled", 0, 0, TRUE, nullptr},
    {kBool, "ElevationPrompt", 0, 0, FALSE, nullptr},
    {kBool, "EncryptionEnabled", 0, 0, TRUE, nullptr},
    {kString, "FileDownloadPath", 0, 0, 0, nullptr},
    {kBool, "ForceRelay", 0, 0, FALSE, nullptr},
    {kString, "FriendlyName", 0, 0, 0, nullptr},
    {kBool, "GeneratedPasswordAutoReset", 0, 0, TRUE, nullptr},
    {kInt, "GeneratedPasswordCharSet", 0, 0, 1, nullptr},
    {kInt, "GeneratedPasswordLength", 0, 0, 6, nullptr},
    {kBool, "GeneratedPasswordReuse", 0, 0, TRUE, nullptr},
    {kString, "InvitationPageUrl", 0, 0, 0, kDefaultInvitationPageUrl},
    {kString, "Language", 0, 0, 0, "en"},
    {kString, "LinkServiceUrl", 0, 0, 0, kDefaultLinkServiceUrl},
    {kBool, "LanguageAuto", 0, 0, FALSE, nullptr},
    {kInt, "LoggingLevel", 0, 0, 6, nullptr},
    {kString, "LoggingFilter", 0, 0, 0, nullptr},
    {kBool, "MinimizeToNotificationArea", 0, 0, FALSE, nullptr},
    {kString, "PersonalPassword", 0, 0, 0, nullptr},
    {kString, "VaultKeyFileKey", 0, 0, 0, ORU_SETTINGS_DEFAULT_VAULT_KEY_FILE_KEY},
    {kInt, "PersonalPasswordType", 0, 0, 0, nullptr},
    {kInt, "PreferredCodecId", 0, 3, 0, nullptr},
    {kInt, "PreferredLoginSessionType", 0, 2, 0, nullptr},
    {kBool, "PreferRelay", 0, 0, FALSE, nullptr},
    {kInt, "QualityMode", 1, 3, 2, nullptr},
    {kBool, "RecordingEnabled", 0, 0, FALSE, nullptr},
    {kInt, "RecordingFrameRate", 1, 30, 15, nullptr},
    {kInt, "RecordingMinFrameRate", 1, 30, 5, nullptr},
    {kString, "RecordingPath", 0, 0, 0, nullptr},
    {kInt, "RecordingVideoQuality", 1, 10, 5, nullptr},
    {kInt, "SchemaVersion", 0, 0, 1, nullptr},
    {kBool, "SessionShortcutsEnabled", 0, 0, TRUE, nullptr},
    {kBool, "ShowMainWindowOnLaunch", 0, 0, TRUE, nullptr},
    {kString, "SourceHost", 0, 0, 0, nullptr},
    {kString, "SourcePass", 0, 0, 0, nullptr},
    {kInt, "SourcePort", 0, 0, ORU_SETTINGS_DEFAULT_PORT, nullptr},
    {kString, "SourceUser", 0, 0, 0, nullptr},
    {kString, "TargetId", 0, 0, 0, nullptr},
    {kString, "TargetHost", 0, 0, 0, nullptr},
    {kString, "TargetPass", 0, 0, 0, nullptr},
    {kInt, "TargetPort", 0, 0, ORU_SETTINGS_DEFAULT_PORT, nullptr},
    {kString, "TargetUser", 0, 0, 0, nullptr},
    {kBool, "UdpTransport", 0, 0, FALSE, nullptr},
    {kString, "UpdateHost", 0, 0, 0, kDefaultUpdateHost},
    {kString, "PackageBaseUrl", 0, 0, 0, kDefaultPackageBaseUrl},
    {kBool, "VersionCheck", 0, 0, TRUE, nullptr},
    {kInt, "AuthenticationType", 0, 8, 0, nullptr},
};

/* Options an old file (SchemaVersion 0) has reset to their defaults, in
 * this order. */
constexpr const char* kLegacyResetOptions[] = {
    "SchemaVersion",
    "SourcePort",
    "SourceHost",
    "SourceUser",
    "SourcePass",
    "TargetPort",
    "TargetHost",
    "TargetId",
    "TargetUser",
    "KilnEnabled",
    "KilnOnDemand",
    "KilnUrl",
    "KilnId",
    "KilnToken",
    "ElevationPrompt",
    "EncryptionEnabled",
    "FriendlyName",
    "AutoLaunchOnUserLogon",
    "ShowMainWindowOnLaunch",
    "MinimizeToNotificationArea",
    "LanguageAuto",
    "Language",
    "GeneratedPasswordCharSet",
    "GeneratedPasswordLength",
    "GeneratedPasswordReuse",
    "GeneratedPasswordAutoReset",
    "PersonalPassword",
    "PersonalPasswordType",
    "AllowPersonalPassword",
    "AllowNoPassword",
    "AllowSystemAuth",
    "QualityMode",
    "LoggingLevel",
    "FileDownloadPath",
    "ChatLogEnabled",
    "ChatLogPath",
    "VersionCheck",
    "AccessControl.Viewing",
    "AccessControl.Interact",
    "AccessControl.Clipboard",
    "AccessControl.FileTransfer",
    "AccessControl.Exec",
    "AccessControl.Chat",
    "AnalyticsEnabled",
    "AutomationEnabled",
    "ForceRelay",
    "UdpTransport",
    "PreferRelay",
};

const OptionRow* FindOption(const char* name)
{
    if (!name)
        return nullptr;
    for (const OptionRow& row : kOptions)
    {
        if (OruString_IEquals(row.name, name))
            return &row;
    }
    return nullptr;
}

const OptionRow* FindTyped(const char* name, int type)
{
    const OptionRow* row = FindOption(name);
    return row && row->type == type ? row : nullptr;
}

/* Holds the object's lock for a scope; NULL holds nothing. */
class Locked
{
public:
    explicit Locked(const OruSettings* settings) : settings_(settings)
    {
        if (settings_)
            settings_->lock.lock();
    }
    ~Locked()
    {
        if (settings_)
            settings_->lock.unlock();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    const OruSettings* settings_;
};

/* text as a copy that lives as long as settings (under its lock). */
const char* Kept(const OruSettings* settings, const char* text)
{
    auto found = settings->texts.find(std::string_view(text));
    if (found == settings->texts.end())
        found = settings->texts.emplace(text).first;
    return found->c_str();
}

/* The stored member of an option, or NULL. */
OruJsonValue* Stored(const OruSettings* settings, const OptionRow& row)
{
    return settings ? OruJson_ObjectDotGet(settings->root, row.name) : nullptr;
}

/* Before a setter stores row's option (under the lock): while the command
 * line is applied the document's value is kept once; otherwise a value that
 * differs from the current one makes the option the user's again. */
void NoteStore(OruSettings* settings, const OptionRow& row, bool differs)
{
    auto found = settings->runOnly.find(row.name);
    if (settings->runOnlyMode)
    {
        if (found == settings->runOnly.end())
        {
            OruJsonValue* stored = OruJson_ObjectDotGet(settings->root, row.name);
            settings->runOnly.emplace(row.name, stored ? OruJson_Clone(stored) : nullptr);
        }
        return;
    }
    if (found != settings->runOnly.end() && differs)
    {
        OruJson_Free(found->second);
        settings->runOnly.erase(found);
    }
}

void ForgetRunOnly(OruSettings* settings)
{
    for (auto& [name, value] : settings->runOnly)
        OruJson_Free(value);
    settings->runOnly.clear();
}

/* The document to write: the settings' own, or a copy with the file's
 * values of the options set for this run only (NULL when it cannot be
 * made). *copy is set when it is a copy. */
OruJsonValue* DocumentToWrite(OruSettings* settings, bool* copy)
{
    *copy = false;
    if (settings->runOnly.empty() || !settings->root)
        return settings->document;
    OruJsonValue* document = OruJson_Clone(settings->document);
    if (!document)
        return nullptr;
    *copy = true;
    for (const auto& [name, value] : settings->runOnly)
    {
        OruJsonValue* restored = value ? OruJson_Clone(value) : nullptr;
        if (restored)
        {
            if (OruJson_ObjectDotSetValue(document, name.c_str(), restored) != 1)
                OruJson_Free(restored);
        }
        else
            (void)OruJson_ObjectDotRemove(document, name.c_str());
    }
    return document;
}

bool SameValue(const OruJsonValue* a, const OruJsonValue* b)
{
    if (!a || !b)
        return a == b;
    char* left = OruJson_Serialize(a, 0);
    char* right = OruJson_Serialize(b, 0);
    const bool same = left && right && strcmp(left, right) == 0;
    free(left);
    free(right);
    return same;
}

/* Makes in target the changes that lead from before to after, member by
 * member and inside objects held on both sides: a changed or new member is
 * set, a removed one removed. Members neither side changed keep target's
 * value. */
void MergeChanges(OruJsonValue* target, const OruJsonValue* before, const OruJsonValue* after)
{
    std::set<std::string> names;
    for (const OruJsonValue* side : {before, after})
    {
        for (size_t i = 0; i < OruJson_ObjectCount(side); i++)
            names.insert(OruJson_ObjectNameAt(side, i));
    }
    for (const std::string& name : names)
    {
        const OruJsonValue* was = OruJson_ObjectGet(before, name.c_str());
        const OruJsonValue* is = OruJson_ObjectGet(after, name.c_str());
        if (SameValue(was, is))
            continue;
        OruJsonValue* there = OruJson_ObjectGet(target, name.c_str());
        if (OruJson_Type(was) == ORU_JSON_OBJECT && OruJson_Type(is) == ORU_JSON_OBJECT &&
            OruJson_Type(there) == ORU_JSON_OBJECT)
        {
            MergeChanges(there, was, is);
            continue;
        }
        if (!is)
        {
            (void)OruJson_ObjectRemove(target, name.c_str());
            continue;
        }
        OruJsonValue* copy = OruJson_Clone(is);
        if (copy && OruJson_ObjectSetValue(target, name.c_str(), copy) != 1)
            OruJson_Free(copy);
    }
}

/* The document as it is synced with the file now: a copy of what is
 * written or was read. */
void MarkSynced(OruSettings* settings, const OruJsonValue* document)
{
    OruJsonValue* copy = OruJson_Clone(document);
    if (!copy)
        return;
    OruJson_Free(settings->synced);
    settings->synced = copy;
}

bool StoredAs(const OruSettings* settings, const OptionRow& row, OruJsonType type)
{
    return OruJson_Type(Stored(settings, row)) == type;
}

/* Copies text into *slot (NULL stays NULL). FALSE when the copy fails. */
bool CopyInto(char** slot, const char* text)
{
    *slot = nullptr;
    if (!text)
        return true;
    *slot = strdup(text);
    return *slot != nullptr;
}

bool RememberPath(OruSettings* settings, const char* path)
{
    char* copy = path ? strdup(path) : nullptr;
    if (!copy)
        return false;
    free(settings->path);
    settings->path = copy;
    return true;
}

void ReplaceDocument(OruSettings* settings, OruJsonValue* document)
{
    ForgetRunOnly(settings);
    OruJson_Free(settings->document);
    settings->document = document;
    settings->root = OruJson_Type(document) == ORU_JSON_OBJECT ? document : nullptr;
}

void ResetToDefault(OruSettings* settings, const OptionRow& row)
{
    /* A refused default keeps the stored value. */
    switch (row.type)
    {
    case kBool:
        (void)OruSettings_SetBoolOption(settings, row.name, row.defaultValue);
        break;
    case kInt:
        (void)OruSettings_SetIntOption(settings, row.name, row.defaultValue);
        break;
    default:
        (void)OruSettings_SetStringOption(settings, row.name, row.defaultText);
        break;
    }
}

void LegacyReset(OruSettings* settings)
{
    for (const char* name : kLegacyResetOptions)
    {
        const OptionRow* row = FindOption(name);
        if (row)
            ResetToDefault(settings, *row);
    }
    settings->automatedMode = FALSE;
}

/* Reads the remembered file into the settings and fixes up what depends on
 * it: the loading steps shared by LoadFile and Refresh. */
int ReadRemembered(OruSettings* settings)
{
    OruJsonValue* document = OruJson_ParseFile(settings->path, ORU_JSON_COMMENTS);
    if (!document)
    {
        if (OruFile_Exists(settings->path))
            ORU_WLOG_WARN(TAG, "settings file %s cannot be read or is not valid JSON",
                          settings->path);
        else
            ORU_WLOG_INFO(TAG, "settings file %s does not exist", settings->path);
        return -1;
    }
    ReplaceDocument(settings, document);
    if (!settings->root)
    {
        ORU_WLOG_WARN(TAG, "settings file %s does not hold a JSON object", settings->path);
        return -1;
    }
    if (!OruSettings_GetTargetId(settings))
        OruSettings_SetTargetHostname(settings, OruSettings_GetTargetHostname(settings));
    if (OruSettings_GetBoolOption(settings, "ForceRelay") && !OruEnv_Exists("FORCE_RELAY"))
        /* Best effort, as the option has always been. */
        (void)OruEnv_Set("FORCE_RELAY", "1");
    MarkSynced(settings, settings->document);
    return 1;
}

} // namespace

/* ---- Life cycle ---- */

OruSettings* OruSettings_New(int argc, char** argv)
{
    auto* settings = new (std::nothrow) OruSettings();
    if (!settings)
        return nullptr;
    settings->document = OruJson_NewObject();
    if (!settings->document)
    {
        delete settings;
        return nullptr;
    }
    settings->root = settings->document;
    settings->synced = OruJson_NewObject();
    if (!settings->synced)
    {
        OruSettings_Free(settings);
        return nullptr;
    }
    if (argc != 0 && argv)
        /* A caller that wants the status parses itself. */
        (void)OruSettings_ParseCommandLineArguments(settings, argc, argv);
    return settings;
}

void OruSettings_Free(OruSettings* settings)
{
    if (!settings)
        return;
    free(settings->path);
    free(settings->invitationLink);
    free(settings->uniqueLink);
    OruSettings_WipeText(settings->targetPassword);
    free(settings->targetPassword);
    OruJson_Free(settings->document);
    OruJson_Free(settings->synced);
    ForgetRunOnly(settings);
    /* The texts handed out include passwords. */
    for (const std::string& text : settings->texts)
        OruSettings_WipeText(const_cast<char*>(text.c_str()));
    delete settings;
}

OruSettings* OruSettings_Clone(const OruSettings* settings)
{
    if (!settings)
        return nullptr;
    Locked locked(settings);
    auto* copy = new (std::nothrow) OruSettings();
    if (!copy)
        return nullptr;
    copy->document = OruJson_Clone(settings->document);
    copy->synced = OruJson_Clone(settings->synced);
    const bool copied = copy->document && copy->synced && CopyInto(&copy->path, settings->path) &&
                        CopyInto(&copy->invitationLink, settings->invitationLink) &&
                        CopyInto(&copy->uniqueLink, settings->uniqueLink) &&
                        CopyInto(&copy->targetPassword, settings->targetPassword);
    if (!copied)
    {
        OruSettings_Free(copy);
        return nullptr;
    }
    copy->root = settings->root ? copy->document : nullptr;
    copy->authenticationType = settings->authenticationType;
    copy->bookmark = settings->bookmark;
    copy->automatedMode = settings->automatedMode;
    copy->restartNeeded = settings->restartNeeded;
    return copy;
}

/* ---- The settings file ---- */

int OruSettings_LoadFile(OruSettings* settings, const char* path)
{
    Locked locked(settings);
    if (!settings || !RememberPath(settings, path))
        return -1;
    if (ReadRemembered(settings) != 1)
        return -1;
    if (OruSettings_GetIntOption(settings, "SchemaVersion") != 0)
        return 1;
    ORU_WLOG_INFO(TAG, "settings file %s has an old schema: resetting its options", settings->path);
    LegacyReset(settings);
    return OruSettings_WriteFile(settings, settings->path);
}

int OruSettings_WriteFile(OruSettings* settings, const char* path)
{
    Locked locked(settings);
    if (!settings || !path)
        return -1;
    /* The file these settings were read from or written to takes only the
     * changes made since: another writer (the configuration tool, a second
     * program) may have changed it meanwhile. Another file, or one that
     * cannot be read as an object, gets the whole document. */
    const bool same = settings->path && strcmp(settings->path, path) == 0;
    if (!RememberPath(settings, path))
        return -1;
    bool copy = false;
    OruJsonValue* document = DocumentToWrite(settings, &copy);
    OruJsonValue* current =
        same && document ? OruJson_ParseFile(settings->path, ORU_JSON_COMMENTS) : nullptr;
    if (current && OruJson_Type(current) != ORU_JSON_OBJECT)
    {
        OruJson_Free(current);
        current = nullptr;
    }
    if (current && settings->root)
        MergeChanges(current, settings->synced, document);
    const OruJsonValue* out = current && settings->root ? current : document;
    const bool written =
        out && OruJson_SerializeToFile(out, settings->path, ORU_JSON_PRETTY, ORU_FILE_PRIVATE);
    if (written && document)
        MarkSynced(settings, document);
    OruJson_Free(current);
    if (copy)
        OruJson_Free(document);
    if (!written)
    {
        ORU_WLOG_ERR(TAG, "settings file %s cannot be written", settings->path);
        return -1;
    }
    return 1;
}

BOOL OruSettings_SameOptions(const OruSettings* a, const OruSettings* b)
{
    if (!a || !b)
        return a == b ? TRUE : FALSE;
    /* Serialized one at a time: no two locks are held together. */
    const auto text = [](const OruSettings* settings)
    {
        Locked locked(settings);
        char* serialized = OruJson_Serialize(settings->document, 0);
        std::string result = serialized ? serialized : "";
        OruSettings_WipeText(serialized);
        free(serialized);
        return result;
    };
    std::string left = text(a);
    std::string right = text(b);
    const bool same = !left.empty() && left == right;
    /* The documents hold the personal password. */
    OruSettings_WipeText(left.data());
    OruSettings_WipeText(right.data());
    return same ? TRUE : FALSE;
}

int OruSettings_Refresh(OruSettings* settings)
{
    Locked locked(settings);
    if (settings && settings->path)
        ReadRemembered(settings);
    return 1;
}

/* ---- Members by name ---- */

BOOL OruSettings_HasValue(const OruSettings* settings, const char* name)
{
    Locked locked(settings);
    return settings && OruJson_ObjectGet(settings->root, name) ? TRUE : FALSE;
}

int OruSettings_RemoveValue(OruSettings* settings, const char* name)
{
    Locked locked(settings);
    return settings ? OruJson_ObjectRemove(settings->root, name) : -1;
}

int OruSettings_GetStrValue(const OruSettings* settings, const char* name, const char** value)
{
    if (!settings || !value)
        return -1;
    Locked locked(settings);
    const char* text = OruJson_ObjectDotGetString(settings->root, name);
    if (!text)
        return -1;
    *value = Kept(settings, text);
    return 1;
}

int OruSettings_SetStrValue(OruSettings* settings, const char* name, const char* value)
{
    Locked locked(settings);
    return settings ? OruJson_ObjectDotSetString(settings->root, name, value) : -1;
}

/* ---- The option table ---- */

int OruSettings_GetOptionType(const char* name)
{
    const OptionRow* row = FindOption(name);
    return row ? row->type : 0;
}

const char* OruSettings_GetOptionNameSensitive(const char* name)
{
    const OptionRow* row = FindOption(name);
    return row ? row->name : nullptr;
}

int OruSettings_GetOptionMinMaxValues(const char* name, int32_t* minimum, int32_t* maximum)
{
    const OptionRow* row = FindTyped(name, kInt);
    if (!row || !minimum || !maximum)
        return 0;
    *minimum = row->minimum;
    *maximum = row->maximum;
    return 1;
}

/* ---- Generic option access ---- */

BOOL OruSettings_GetBoolOption(const OruSettings* settings, const char* name)
{
    const OptionRow* row = FindTyped(name, kBool);
    if (!row)
        return FALSE;
    Locked locked(settings);
    const int stored = OruJson_GetBoolean(Stored(settings, *row));
    if (stored < 0)
        return row->defaultValue ? TRUE : FALSE;
    return stored ? TRUE : FALSE;
}

int32_t OruSettings_GetIntOption(const OruSettings* settings, const char* name)
{
    const OptionRow* row = FindTyped(name, kInt);
    if (!row)
        return 0;
    uint32_t value = static_cast<uint32_t>(row->defaultValue);
    {
        Locked locked(settings);
        /* Anything but a number keeps the default. */
        (void)OruJson_GetUInt32Bits(Stored(settings, *row), &value);
    }
    if (row->maximum > 0)
    {
        /* Unsigned on purpose: a stored negative number is above any maximum. */
        if (value > static_cast<uint32_t>(row->maximum))
            value = static_cast<uint32_t>(row->maximum);
        else if (value < static_cast<uint32_t>(row->minimum))
            value = static_cast<uint32_t>(row->minimum);
    }
    return static_cast<int32_t>(value);
}

const char* OruSettings_GetStringOption(const OruSettings* settings, const char* name)
{
    const OptionRow* row = FindTyped(name, kString);
    if (!row)
        return nullptr;
    Locked locked(settings);
    const char* text = OruJson_GetString(Stored(settings, *row));
    return text ? Kept(settings, text) : row->defaultText;
}

int OruSettings_SetBoolOption(OruSettings* settings, const char* name, BOOL value)
{
    const OptionRow* row = FindTyped(name, kBool);
    Locked locked(settings);
    if (!row || !settings || !settings->root)
        return -1;
    const bool flag = value != FALSE;
    NoteStore(settings, *row, (OruSettings_GetBoolOption(settings, name) != FALSE) != flag);
    if (flag == (row->defaultValue != FALSE) && !StoredAs(settings, *row, ORU_JSON_BOOLEAN))
        return 0;
    return OruJson_ObjectDotSetBoolean(settings->root, row->name, flag ? TRUE : FALSE) == 1 ? 0
                                                                                            : -1;
}

int OruSettings_SetIntOption(OruSettings* settings, const char* name, int32_t value)
{
    const OptionRow* row = FindTyped(name, kInt);
    Locked locked(settings);
    if (!row || !settings || !settings->root)
        return -1;
    NoteStore(settings, *row, OruSettings_GetIntOption(settings, name) != value);
    if (value == row->defaultValue && !StoredAs(settings, *row, ORU_JSON_NUMBER))
        return 0;
    /* The file keeps the unsigned 32-bit form: -1 is written 4294967295. */
    const int64_t stored = static_cast<uint32_t>(value);
    return OruJson_ObjectDotSetInteger(settings->root, row->name, stored) == 1 ? 0 : -1;
}

int OruSettings_SetStringOption(OruSettings* settings, const char* name, const char* value)
{
    const OptionRow* row = FindTyped(name, kString);
    Locked locked(settings);
    if (!row || !settings || !settings->root)
        return -1;
    const char* current = OruSettings_GetStringOption(settings, name);
    NoteStore(settings, *row, !current || !value ? current != value : strcmp(current, value) != 0);
    const bool isDefault = value && row->defaultText && strcmp(value, row->defaultText) == 0;
    if (isDefault && !StoredAs(settings, *row, ORU_JSON_STRING))
        return 0;
    return OruJson_ObjectDotSetString(settings->root, row->name, value) == 1 ? 0 : -1;
}

/* ---- Options for this run only ---- */

void OruSettings_SetRunOnly(OruSettings* settings, BOOL on)
{
    Locked locked(settings);
    if (settings)
        settings->runOnlyMode = on != FALSE;
}

/* ---- Restart-needed flag ---- */

void OruSettings_EditEnter(OruSettings* settings)
{
    if (settings)
        settings->restartNeeded = FALSE;
}

BOOL OruSettings_EditLeave(const OruSettings* settings)
{
    return settings ? settings->restartNeeded : FALSE;
}
