/*
 * Picking attributes out of the association's SDP-shaped text.
 */
#include "service/zib/sdp.h"

#include "rtc/http_line.h"

namespace quor::zib::association
{

namespace
{

/* The value of attribute when its name is name. */
std::optional<std::string_view> ValueIfNamed(std::string_view attribute, std::string_view name)
{
    const size_t colon = attribute.find(':');
    if (colon == std::string_view::npos || attribute.substr(0, colon) != name)
        return std::nullopt;
    return attribute.substr(colon + 1);
}

} // namespace

std::vector<std::string_view> parse_attributes(std::string_view text)
{
    std::vector<std::string_view> attributes;
    for (std::string_view line : http::split_lines(text))
    {
        if (line.size() >= 3 && line.starts_with("a="))
            attributes.push_back(line.substr(2));
    }
    return attributes;
}

std::optional<std::string_view> get_attribute_value(const std::vector<std::string_view>& attributes,
                                                    std::string_view name)
{
    for (std::string_view attribute : attributes)
    {
        if (auto value = ValueIfNamed(attribute, name))
            return value;
    }
    return std::nullopt;
}

std::vector<std::string_view> get_attribute_values(const std::vector<std::string_view>& attributes,
                                                   std::string_view name)
{
    std::vector<std::string_view> values;
    for (std::string_view attribute : attributes)
    {
        if (auto value = ValueIfNamed(attribute, name))
            values.push_back(*value);
    }
    return values;
}

} // namespace quor::zib::association
