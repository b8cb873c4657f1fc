/*
 * Helpers for the unit tests of any folder: a temporary folder removed at
 * the end of a test, and whole-file reads and writes. Part of the test-only
 * library oru_test_support; tests only, and nothing here touches the user's
 * real folders.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quor::test
{

/* A fresh folder under TMPDIR (or /tmp), removed with everything in it. */
class TempFolder
{
public:
    TempFolder()
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oru-test.XXXXXX";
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
    const std::string& Path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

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

/* The text, or "<NULL>" for NULL, for comparisons and messages. */
inline std::string Text(const char* text) { return text ? std::string(text) : "<NULL>"; }

} // namespace quor::test
