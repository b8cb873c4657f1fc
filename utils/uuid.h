/*
 * The UUID of the service layer and the relay code: 16 bytes in RFC 4122
 * order, with the field view (the first 32-bit field, two 16-bit fields and
 * the last eight bytes, as
 * integers) and the 36-character lower-case hyphenated text. Session ids
 * and GUIDs of the layer convert through it. Plain values; any thread.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor
{

class Uuid
{
public:
    using Bytes = std::array<uint8_t, 16>;

    struct Fields
    {
        uint32_t d1;
        uint16_t d2;
        uint16_t d3;
        std::array<uint8_t, 8> d4;
    };

    /* The nil UUID. */
    Uuid() : bytes_{} {}

    static Uuid from_bytes(const Bytes& bytes)
    {
        Uuid uuid;
        uuid.bytes_ = bytes;
        return uuid;
    }

    /* The text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in either case;
     * nothing for anything else. */
    static std::optional<Uuid> parse(std::string_view text);

    /* parse, and also the 32 hexadecimal digits without hyphens and
     * "urn:uuid:" followed by the hyphenated form (the forms that JSON
     * documents of the directory and the relays may use); nothing for
     * anything else (braces, other lengths). */
    static std::optional<Uuid> parse_any_form(std::string_view text);

    /* A random version-4 UUID (RFC 4122 variant) from the program's random
     * source (utils/random.h); the nil UUID if that source fails. */
    static Uuid new_v4();

    /* The UUID whose fields are these (the inverse of as_fields). */
    static Uuid from_fields(const Fields& fields);

    const Bytes& as_bytes() const { return bytes_; }

    /* The fields, read big-endian as RFC 4122 lays them out. */
    Fields as_fields() const;

    /* Lower-case hyphenated text. */
    std::string to_string() const;

    bool operator==(const Uuid& other) const = default;

private:
    Bytes bytes_;
};

} // namespace quor
