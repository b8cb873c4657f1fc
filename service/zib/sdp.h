/*
 * The attribute lines of the relay association's SDP-shaped text: a
 * preamble the readers ignore, then lines "a=<name>:<value>" (zib-version,
 * zib-role, zib-prefer, zib-association, zib-candidate). The association's
 * SDP reader and writer (service/zib/association.h) use these to pick the
 * attributes out of a text. Pure functions over views into the caller's
 * text; any thread; nothing logs.
 */
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quor::zib::association
{

/* The six preamble lines the writer puts first when asked, each with LF. */
inline constexpr std::string_view kSdpPreamble = "v=0\n"
                                                 "o=quor 4867412 4867412 IN IP4 0.0.0.0\n"
                                                 "s=quor-oru\n"
                                                 "c=IN IP4 0.0.0.0\n"
                                                 "t=0 0\n"
                                                 "a=sendrecv\n";

/* The attributes in line order: lines split at LF (one CR at a line's end
 * dropped), those of at least 3 characters that begin with "a=", without
 * that prefix. */
std::vector<std::string_view> parse_attributes(std::string_view text);

/* The value after the first ":" of the first attribute whose text before
 * that ":" equals name exactly; attributes without ":" never match. */
std::optional<std::string_view> get_attribute_value(const std::vector<std::string_view>& attributes,
                                                    std::string_view name);

/* The values of every attribute so named, in order. */
std::vector<std::string_view> get_attribute_values(const std::vector<std::string_view>& attributes,
                                                   std::string_view name);

} // namespace quor::zib::association
