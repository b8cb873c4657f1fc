/*
 * Helpers shared by the core's settings tests: owned settings objects and
 * settings loaded from a settings file holding a given text, on top of the
 * temporary folder of the test-support library. Tests only.
 */
#pragma once

#include <memory>
#include <string>

#include "core/settings.h"
#include "tests/support/temp_folder.h"

namespace quor::test
{

struct SettingsDeleter
{
    void operator()(OruSettings* settings) const { OruSettings_Free(settings); }
};
using Settings = std::unique_ptr<OruSettings, SettingsDeleter>;

/* Settings loaded from a settings file holding text; the load's result goes
 * to *result when asked for. */
inline Settings LoadFromText(const TempFolder& folder, const std::string& text,
                             int* result = nullptr)
{
    const std::string path = folder.Path("QuorOru.cfg");
    WriteText(path, text);
    Settings settings(OruSettings_New(0, nullptr));
    const int loaded = OruSettings_LoadFile(settings.get(), path.c_str());
    if (result)
        *result = loaded;
    return settings;
}

} // namespace quor::test
