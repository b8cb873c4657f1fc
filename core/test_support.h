/*
 * Helpers shared by the core's unit tests: a temporary folder removed at the
 * end of a test, owned settings objects, and whole-file reads and writes.
 * Tests only; nothing here touches the user's real folders.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/settings.h"

namespace quor::test
{

struct SettingsDeleter
{
    void operator()(OruSettings* settings) const { OruSettings_Free(settings); }
};
using Settings = std::unique_ptr<OruSettings, SettingsDeleter>;

/* A fresh folder under TMPDIR (or /tmp), removed with everything in it. */
class TempFolder
{
public:
    TempFolder()
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oru-core-test.XXXXXX";
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !path_.empty(); }
    std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

/* Settings loaded from a settings file holding text; the load's result goes
 * to *result when asked for. */
inline Settings LoadFromText(const TempFolder& folder, const std::string& text,
                             int* result = nullptr)
{
    const std::string path = folder.PathOf("QuorOru.cfg");
    WriteText(path, text);
    Settings settings(OruSettings_New(0, nullptr));
    const int loaded = OruSettings_LoadFile(settings.get(), path.c_str());
    if (result)
        *result = loaded;
    return settings;
}

inline std::string Text(const char* text) { return text ? std::string(text) : "<NULL>"; }

} // namespace quor::test
