/*
 * Strict UTF-8 validation for the service layer: texts that arrive in IPC
 * records or from the core are used only when they are well-formed. Pure
 * functions; any thread.
 */
#pragma once

#include <string_view>

namespace quor::utf8
{

/* True when bytes are well-formed UTF-8: shortest forms only, no surrogate
 * code points, nothing above U+10FFFF. Zero bytes are well-formed. */
bool is_valid(std::string_view bytes);

} // namespace quor::utf8
