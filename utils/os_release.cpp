#include "utils/os_release.h"

#include <fstream>

namespace
{

constexpr size_t kMaxOsReleaseSize = 64 * 1024;

std::optional<std::string> ReadSmallFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string data(kMaxOsReleaseSize + 1, '\0');
    file.read(data.data(), static_cast<std::streamsize>(data.size()));
    const size_t got = static_cast<size_t>(file.gcount());
    if (got > kMaxOsReleaseSize)
        return std::nullopt;
    data.resize(got);
    return data;
}

/* The shell-like value of an assignment, as os-release(5) allows it. */
std::string Unquote(std::string_view raw)
{
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'')
        return std::string(raw.substr(1, raw.size() - 2));
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return std::string(raw);
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); i++)
    {
        const char next = raw[i + 1];
        if (raw[i] == '\\' && i + 2 < raw.size() &&
            (next == '"' || next == '\\' || next == '$' || next == '`'))
        {
            value += next;
            i++;
        }
        else
            value += raw[i];
    }
    return value;
}

} // namespace

std::optional<std::string> OruOsRelease_Read(const char* path)
{
    if (path)
        return ReadSmallFile(path);
    if (std::optional<std::string> text = ReadSmallFile(ORU_OS_RELEASE_PATH))
        return text;
    return ReadSmallFile(ORU_OS_RELEASE_FALLBACK_PATH);
}

std::optional<std::string> OruOsRelease_GetValue(std::string_view text, std::string_view key)
{
    std::optional<std::string> found;
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            line[key.size()] != '=')
            continue;
        found = Unquote(line.substr(key.size() + 1));
    }
    return found;
}
