/*
 * The session protocol's fixed strings and five of its records as the
 * service layer uses them inside its control-channel messages (service
 * control and broadcast, system host): an empty value, conversion from and
 * back to text, and a debug rendering of the records for log lines. The
 * types themselves are the core's (core/proto_primitives.h and the protocol
 * headers); their sizes are checked here once more because the layer's
 * messages copy them whole.
 *
 * Filling rule of the layer (one template for every capacity N): the text's
 * first min(bytes, N) bytes (255 for the 256-byte type, the largest count the
 * length byte holds) are copied, the rest of the N bytes zeroed, and the
 * length byte set; a text that fills all N bytes carries no terminating
 * zero. The cut counts bytes and may split a character. Reading takes
 * min(length, N) bytes and gives the empty text when they are not valid
 * UTF-8. (The session code keeps a tighter rule when it writes these types
 * to a session: length below N and a zero after the text.)
 *
 * Pure functions; any thread.
 */
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/proto.h"
#include "core/proto_control.h"
#include "core/proto_primitives.h"
#include "core/proto_system.h"
#include "utils/utf8.h"

static_assert(sizeof(ORU_EDGE_RECT) == 8, "ORU_EDGE_RECT is 8 packed bytes");
static_assert(sizeof(ORU_SURFACE_DEF) == 32, "ORU_SURFACE_DEF is 32 packed bytes");
static_assert(sizeof(ORU_SURFACE_LIST_REQ_MSG) == 15 + 16 * 32,
              "ORU_SURFACE_LIST_REQ_MSG is 527 packed bytes");
static_assert(sizeof(ORU_SURFACE_LIST_RSP_MSG) == 14,
              "ORU_SURFACE_LIST_RSP_MSG is 14 packed bytes");
static_assert(sizeof(ORU_SYSTEM_INFO_HDR) == 4, "ORU_SYSTEM_INFO_HDR is 4 packed bytes");

namespace quor::records
{

template <typename S>
concept FixedString = std::is_same_v<S, ORU_STRING16> || std::is_same_v<S, ORU_STRING32> ||
    std::is_same_v<S, ORU_STRING64> || std::is_same_v<S, ORU_STRING128> ||
    std::is_same_v<S, ORU_STRING256>;

/* N, the text bytes of the type. */
template <FixedString S> inline constexpr size_t kCapacity = sizeof(S::text);

/* The most bytes a writer stores: N, but at most 255. */
template <FixedString S> inline constexpr size_t kMaxFill = kCapacity<S> < 255 ? kCapacity<S> : 255;

/* Every byte zero (length 0). */
template <FixedString S> S empty()
{
    S value;
    memset(&value, 0, sizeof(value));
    return value;
}

/* The fixed string holding the text's first bytes (rule above). */
template <FixedString S> S from_text(std::string_view text)
{
    S value = empty<S>();
    const size_t count = text.size() < kMaxFill<S> ? text.size() : kMaxFill<S>;
    if (count > 0)
        memcpy(value.text, text.data(), count);
    value.length = static_cast<uint8_t>(count);
    return value;
}

/* The text of the field: min(length, N) bytes, or "" when they are not
 * valid UTF-8. */
template <FixedString S> std::string to_text(const S& value)
{
    const size_t count = value.length < kCapacity<S> ? value.length : kCapacity<S>;
    const std::string_view bytes(value.text, count);
    return OruUtf8_IsValid(bytes.data(), bytes.size()) ? std::string(bytes) : std::string();
}

/* What a text counts towards a channel message's size: its bytes plus 2 (the
 * length byte and the terminating zero of the session form). */
constexpr size_t message_text_size(std::string_view text) { return text.size() + 2; }

/* Debug renderings for log lines: the type name, then every field with its
 * value between braces ("ORU_EDGE_RECT { left: 1, top: 2, right: 3,
 * bottom: 4 }"), rectangles nested, all 16 surfaces listed whatever the
 * count says. */
std::string debug_string(const ORU_EDGE_RECT& rect);
std::string debug_string(const ORU_SURFACE_DEF& surface);
std::string debug_string(const ORU_SURFACE_LIST_REQ_MSG& message);
std::string debug_string(const ORU_SURFACE_LIST_RSP_MSG& message);
std::string debug_string(const ORU_SYSTEM_INFO_HDR& header);

} // namespace quor::records
