/*
 * Views of the core's configuration and process-wide objects: settings, the
 * application object, translations, the platform entry table, the version
 * text and the crash reporter. Each call is the core operation of the same
 * name; ending an owning view frees (or, for the application and
 * translation singletons, releases one user of) the object once.
 *
 * The broken invariants named below (no "OruSystem" entry, the running
 * program's folder not found, a path of the application that is not UTF-8)
 * end the process: they are programming or installation errors.
 *
 * Results: the methods return the core's results unchanged unless stated;
 * the crash reporter's give true only when the core reports success.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "core/version.h"
#include "service/views/conversions.h"
#include "service/views/ownership.h"
#include "utils/attributes.h"
#include "utils/crash_reporter.h"
#include "utils/i18n.h"

namespace quor::views
{

/* Ends the process with message on the error stream: a broken invariant. */
[[noreturn]] void fatal_invariant(const char* message);

namespace settings
{
class Settings
{
public:
    /* OruSettings_New without command-line arguments, owned; none when the
     * core makes none. */
    ORU_MUST_CHECK static std::optional<Settings> create();
    /* A borrowing view. */
    static Settings from_handle(OruSettings* handle) { return Settings(handle, false); }

    OruSettings* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }
    /* A borrowing view of the same object. */
    Settings copy_handle() const { return Settings(handle(), false); }
    /* "Settings { handle: 0x..., owner: true }". */
    std::string debug() const;

    /* TextHoldsNul for a key holding a NUL byte. */
    ORU_MUST_CHECK Result<bool, ViewError> has_value(std::string_view key) const;

    BOOL get_allow_personal_password() const
    {
        return OruSettings_GetAllowPersonalPassword(handle());
    }
    int set_allow_personal_password(bool value)
    {
        return OruSettings_SetAllowPersonalPassword(handle(), value);
    }
    BOOL get_allow_no_password() const { return OruSettings_GetAllowNoPassword(handle()); }
    int set_allow_no_password(bool value)
    {
        return OruSettings_SetAllowNoPassword(handle(), value);
    }
    BOOL get_allow_system_auth() const { return OruSettings_GetAllowSystemAuth(handle()); }
    int set_allow_system_auth(bool value)
    {
        return OruSettings_SetAllowSystemAuth(handle(), value);
    }
    /* The core number as a credential kind; its default 0 reads "Unknown". */
    auth::OruAuthCredType get_personal_password_type() const
    {
        return auth::cred_type_from_core(
            static_cast<uint32_t>(OruSettings_GetPersonalPasswordType(handle())));
    }
    int set_personal_password_type(auth::OruAuthCredType type)
    {
        return OruSettings_SetPersonalPasswordType(handle(), static_cast<int32_t>(type));
    }
    std::optional<std::string> get_personal_password() const
    {
        return from_core_text(OruSettings_GetPersonalPassword(handle()));
    }
    ORU_MUST_CHECK Result<int, ViewError> set_personal_password(std::string_view value);
    std::optional<std::string> get_kiln_url() const
    {
        return from_core_text(OruSettings_GetKilnUrl(handle()));
    }
    ORU_MUST_CHECK Result<int, ViewError> set_kiln_url(std::string_view value);
    BOOL get_kiln_enabled() const { return OruSettings_GetKilnEnabled(handle()); }
    int set_kiln_enabled(bool value) { return OruSettings_SetKilnEnabled(handle(), value); }
    BOOL get_kiln_on_demand() const { return OruSettings_GetKilnOnDemand(handle()); }
    int set_kiln_on_demand(bool value) { return OruSettings_SetKilnOnDemand(handle(), value); }
    BOOL get_prefer_relay() const { return OruSettings_GetPreferRelay(handle()); }
    int set_prefer_relay(bool value) { return OruSettings_SetPreferRelay(handle(), value); }
    BOOL get_sharer_enabled() const { return OruSettings_GetSharerEnabled(handle()); }
    BOOL get_crash_reporter_enabled() const
    {
        return OruSettings_GetCrashReporterEnabled(handle());
    }
    BOOL get_crash_reporter_auto_upload() const
    {
        return OruSettings_GetCrashReporterAutoUpload(handle());
    }
    int32_t get_log_level() const { return OruSettings_GetLoggingLevel(handle()); }
    /* TextHoldsNul for a path holding a NUL byte; else the core's result. */
    ORU_MUST_CHECK Result<int, ViewError> load_file(std::string_view path);
    ORU_MUST_CHECK Result<int, ViewError> write_file(std::string_view path);

private:
    Settings(OruSettings* handle, bool owner) : handle_(handle, owner) {}
    Owned<OruSettings, &OruSettings_Free> handle_;
};
} // namespace settings

namespace detail
{
inline void release_app(OruApp*) { OruApp_Release(); }
inline void release_i18n(OruI18n*) { OruI18n_Release(); }
} // namespace detail

namespace app
{
/* The process-wide application object; the view counts one user. */
class App
{
public:
    /* OruApp_Get: none (and no user left counted) when it cannot be made. */
    ORU_MUST_CHECK static std::optional<App> get();
    /* OruApp_GetOnce: none when the object already exists. */
    ORU_MUST_CHECK static std::optional<App> get_once(bool init);

    OruApp* handle() const { return handle_.get(); }

    /* The user's / the machine-wide configuration file. */
    std::string get_config_file() const;
    std::string get_system_config_file() const;
    std::optional<std::string> get_data_path() const
    {
        return from_core_text(OruApp_GetDataPath(handle()));
    }
    std::optional<std::string> get_system_path() const
    {
        return from_core_text(OruApp_GetSystemPath(handle()));
    }
    std::string get_server_path() const;
    /* The sharing side's unique id as a UUID. */
    Uuid get_server_unique_id() const;
    std::optional<std::string> get_diagnostics_path() const
    {
        return from_core_text(OruApp_GetDiagnosticsPath(handle()));
    }
    std::optional<std::string> get_log_path() const
    {
        return from_core_text(OruApp_GetLogPath(handle()));
    }
    /* TextHoldsNul for a path holding a NUL byte; else the core's result. */
    ORU_MUST_CHECK Result<BOOL, ViewError> set_data_path(std::string_view path);
    ORU_MUST_CHECK int init() { return OruApp_Init(handle()); }
    /* OruApp_InitEx with system mode on. */
    ORU_MUST_CHECK int init_service() { return OruApp_InitEx(handle(), TRUE); }

private:
    explicit App(OruApp* handle) : handle_(handle, true) {}
    Owned<OruApp, &detail::release_app> handle_;
};
} // namespace app

namespace i18n
{
/* The process-wide translations; the view counts one user. */
class I18n
{
public:
    ORU_MUST_CHECK static std::optional<I18n> get(bool exclusive);
    OruI18n* handle() const { return handle_.get(); }

private:
    explicit I18n(OruI18n* handle) : handle_(handle, true) {}
    Owned<OruI18n, &detail::release_i18n> handle_;
};
} // namespace i18n

namespace platform
{
/* The process-wide platform entry table. */
class Platform
{
public:
    /* OruPlatform_SetEntry: 1, or 0 for an unknown name (or one holding a
     * NUL byte). */
    ORU_MUST_CHECK static int set_entry(std::string_view name, OruPlatformProc function);
    /* A new back end from the "OruSystem" entry, owned by the caller; ends
     * the process when no such entry is registered. */
    ORU_MUST_CHECK static OruSystem* system_new(void* argument);
};
} // namespace platform

namespace version
{
class Version
{
public:
    /* A copy of the version text; empty when it is not UTF-8. */
    static std::string get_string();
};
} // namespace version

namespace crash_reporter
{
/* Crash reporting: the core has none on this system, so both calls report
 * failure after asking it. */
class CrashReporter
{
public:
    /* The handler folder defaults to the running program's folder and the
     * dump folder to the temporary folder; debug output follows the flag.
     * Ends the process when the program's folder cannot be found. */
    static bool init(std::optional<std::string> handler_folder,
                     std::optional<std::string> dump_folder, bool debug);
    static bool enable_auto_upload(bool enable);
};
} // namespace crash_reporter

} // namespace quor::views
