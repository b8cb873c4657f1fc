#include "service/views/config.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quor::views
{

void fatal_invariant(const char* message)
{
    fprintf(stderr, "%s\n", message);
    fflush(stderr);
    abort();
}

namespace
{
/* A text of the application that must be UTF-8. */
std::string required_text(const char* text)
{
    Result<std::optional<std::string>, ViewError> checked = core_text_checked(text);
    if (!checked)
        fatal_invariant(view_error_text(checked.error()));
    return checked.value().value_or(std::string());
}
} // namespace

namespace settings
{
std::optional<Settings> Settings::create()
{
    OruSettings* handle = OruSettings_New(0, nullptr);
    if (!handle)
        return std::nullopt;
    return Settings(handle, true);
}

std::string Settings::debug() const
{
    char text[96];
    snprintf(text, sizeof(text), "Settings { handle: %p, owner: %s }",
             static_cast<const void*>(handle()), owner() ? "true" : "false");
    return text;
}

Result<bool, ViewError> Settings::has_value(std::string_view key) const
{
    Result<CText, ViewError> text = CText::from(key);
    if (!text)
        return Err(text.error());
    return OruSettings_HasValue(handle(), text.value().c_str()) != FALSE;
}

Result<int, ViewError> Settings::set_personal_password(std::string_view value)
{
    Result<CText, ViewError> text = CText::from(value);
    if (!text)
        return Err(text.error());
    return OruSettings_SetPersonalPassword(handle(), text.value().c_str());
}

Result<int, ViewError> Settings::set_kiln_url(std::string_view value)
{
    Result<CText, ViewError> text = CText::from(value);
    if (!text)
        return Err(text.error());
    return OruSettings_SetKilnUrl(handle(), text.value().c_str());
}

Result<int, ViewError> Settings::load_file(std::string_view path)
{
    Result<CText, ViewError> text = CText::from(path);
    if (!text)
        return Err(text.error());
    return OruSettings_LoadFile(handle(), text.value().c_str());
}

Result<int, ViewError> Settings::write_file(std::string_view path)
{
    Result<CText, ViewError> text = CText::from(path);
    if (!text)
        return Err(text.error());
    return OruSettings_WriteFile(handle(), text.value().c_str());
}
} // namespace settings

namespace app
{
std::optional<App> App::get()
{
    OruApp* handle = OruApp_Get();
    if (!handle)
    {
        /* The core counts the user even when it could not make the object;
         * no view holds that user, so give it back. */
        OruApp_Release();
        return std::nullopt;
    }
    return App(handle);
}

std::optional<App> App::get_once(bool init)
{
    OruApp* handle = OruApp_GetOnce(init ? TRUE : FALSE);
    if (!handle)
        return std::nullopt;
    return App(handle);
}

std::string App::get_config_file() const
{
    return required_text(OruApp_GetConfigFileEx(handle(), 0));
}

std::string App::get_system_config_file() const
{
    return required_text(OruApp_GetConfigFileEx(handle(), ORU_APP_SYSTEM));
}

std::string App::get_server_path() const { return required_text(OruApp_GetServerPath(handle())); }

Uuid App::get_server_unique_id() const
{
    const OruUniqueId* id = OruApp_GetServerUniqueId(handle());
    if (!id)
        return Uuid();
    return uuid_from_guid(id->guid);
}

Result<BOOL, ViewError> App::set_data_path(std::string_view path)
{
    Result<CText, ViewError> text = CText::from(path);
    if (!text)
        return Err(text.error());
    return OruApp_SetDataPath(handle(), text.value().c_str());
}
} // namespace app

namespace i18n
{
std::optional<I18n> I18n::get(bool exclusive)
{
    OruI18n* handle = OruI18n_Get(exclusive ? TRUE : FALSE);
    if (!handle)
        return std::nullopt;
    return I18n(handle);
}
} // namespace i18n

namespace platform
{
int Platform::set_entry(std::string_view name, OruPlatformProc function)
{
    Result<CText, ViewError> text = CText::from(name);
    if (!text)
        return 0;
    return OruPlatform_SetEntry(nullptr, text.value().c_str(), function);
}

OruSystem* Platform::system_new(void* argument)
{
    if (!OruPlatform_GetEntry(nullptr, ORU_PLATFORM_SYSTEM))
        fatal_invariant("no \"OruSystem\" platform entry is registered");
    return OruPlatform_SystemNew(nullptr, argument);
}
} // namespace platform

namespace version
{
std::string Version::get_string()
{
    return from_core_text(OruVersion_GetString()).value_or(std::string());
}
} // namespace version

namespace crash_reporter
{
namespace
{
std::string program_folder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        fatal_invariant("couldn't get the current executable");
    if (!program.has_parent_path())
        fatal_invariant("current executable must be in a directory");
    return program.parent_path().string();
}

std::string temporary_folder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : folder.string();
}
} // namespace

bool CrashReporter::init(std::optional<std::string> handler_folder,
                         std::optional<std::string> dump_folder, bool debug)
{
    const std::string handler = handler_folder ? *handler_folder : program_folder();
    const std::string dumps = dump_folder ? *dump_folder : temporary_folder();
    /* Paths are passed up to any NUL byte they hold. */
    OruCrashReporter_SetDebug(debug ? TRUE : FALSE);
    return OruCrashReporter_Init(handler.c_str(), dumps.c_str()) == 1;
}

bool CrashReporter::enable_auto_upload(bool enable)
{
    return OruCrashReporter_EnableAutoUpload(enable ? TRUE : FALSE) == 1;
}
} // namespace crash_reporter

} // namespace quor::views
