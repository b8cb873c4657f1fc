/*
 * User-name split of the service layer; see credentials.h.
 */
#include "service/credentials.h"

namespace quor::credentials
{

Username Credentials::parse_username(std::string_view text)
{
    const size_t backslash = text.find('\\');
    if (backslash == std::string_view::npos)
        return Username{std::string(), std::string(text)};
    return Username{std::string(text.substr(0, backslash)),
                    std::string(text.substr(backslash + 1))};
}

} // namespace quor::credentials
