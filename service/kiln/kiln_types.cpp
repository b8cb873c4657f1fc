#include "service/kiln/kiln_types.h"

#include <array>

namespace quor::kiln
{
namespace
{

constexpr std::array<const char*, 4> kClientWords = {"none", "desktop", "mobile", "browser"};
constexpr std::array<const char*, 4> kClientJson = {"NONE", "DESKTOP", "MOBILE", "BROWSER"};
constexpr std::array<const char*, 4> kClientNames = {"None", "Desktop", "Mobile", "Browser"};
constexpr std::array<const char*, 3> kServerWords = {"none", "unattended", "standalone"};
constexpr std::array<const char*, 3> kServerJson = {"NONE", "UNATTENDED", "STANDALONE"};
constexpr std::array<const char*, 3> kServerNames = {"None", "Unattended", "Standalone"};
constexpr std::array<const char*, 9> kStates = {"Initial",      "Idle",          "Connecting",
                                                "Connected",    "Disconnecting", "Disconnected",
                                                "Reconnecting", "Failure",       "Final"};

/* The text lower-cased as far as the words can tell: ASCII letters, and
 * the Kelvin sign, whose lower case is the letter k. Other characters stay
 * and never match. */
std::string Lowered(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++)
    {
        if (text.compare(i, 3, "\xE2\x84\xAA") == 0)
        {
            out += 'k';
            i += 2;
            continue;
        }
        const char c = text[i];
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

template <size_t N> int IndexOf(const std::array<const char*, N>& words, std::string_view text)
{
    const std::string lowered = Lowered(text);
    for (size_t i = 0; i < N; i++)
        if (lowered == words[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace

Result<ClientType, BadClientTypeStr> parse_client_type(std::string_view text)
{
    const int index = IndexOf(kClientWords, text);
    if (index < 0)
        return Err(BadClientTypeStr{});
    return static_cast<ClientType>(index);
}

Result<ServerType, BadServerTypeStr> parse_server_type(std::string_view text)
{
    const int index = IndexOf(kServerWords, text);
    if (index < 0)
        return Err(BadServerTypeStr{});
    return static_cast<ServerType>(index);
}

const char* json_form(ClientType type) { return kClientJson.at(static_cast<size_t>(type)); }
const char* json_form(ServerType type) { return kServerJson.at(static_cast<size_t>(type)); }
const char* debug_name(ClientType type) { return kClientNames.at(static_cast<size_t>(type)); }
const char* debug_name(ServerType type) { return kServerNames.at(static_cast<size_t>(type)); }

Result<KilnState, uint32_t> kiln_state_from_number(uint32_t number)
{
    if (number >= kStates.size())
        return Err(number);
    return static_cast<KilnState>(number);
}

const char* to_text(KilnState state) { return kStates.at(static_cast<size_t>(state)); }

} // namespace quor::kiln
