/*
 * The strict JSON reader of the service layer: every JSON document the
 * layer takes in (directory replies, relay association descriptions and
 * lists, the core's interface list, token claims) is read through it, as a
 * generic document or straight into a typed record.
 *
 * What it accepts: one JSON value (RFC 8259) with only space, tab, line
 * feed and carriage return around it and between tokens; strings with the
 * RFC's escapes and well-formed UTF-8; numbers by the RFC's grammar within
 * the range of a double. At most 127 arrays and objects may be open at once
 * (the nesting budget of 128); the value of a key that a typed record does
 * not know is checked for form and dropped without taking from the budget,
 * however deep it nests, and without recursion. Typed records match keys
 * byte for byte, refuse a known key given twice, skip unknown keys, need
 * every required key, and (unless the record says otherwise) may also be
 * given as an array of their values in field order. In a generic document
 * a repeated key keeps its first place and takes its last value.
 *
 * A failed reading gives back nothing but the error: its kind, and a text
 * that names the key, record or variant concerned and ends with the line
 * (from 1) and column (byte within the line, from 1) where it was found.
 *
 * The tokenizer is nlohmann-json's SAX interface; the reader state (nesting
 * budget, record frames, skipping) is ours and belongs to one call, so calls
 * may run on any threads at once. Nothing logs.
 *
 * Typed records describe themselves to the reader with a RecordLayout (their
 * name and fields) and a sink_for overload in their own namespace, found by
 * argument-dependent lookup:
 *
 *   constexpr json::FieldLayout kFields[] = {{"id", json::member_sink<&Thing::id>}};
 *   constexpr json::RecordLayout kThing{"Thing", kFields};
 *   std::unique_ptr<json::Sink> sink_for(Thing& thing) { return json::record_sink(kThing, &thing);
 * }
 *   ... json::read_as<Thing>(text) ...
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/json_value.h"
#include "utils/attributes.h"
#include "utils/result.h"
#include "utils/uuid.h"

namespace quor::json
{

enum class ErrorKind
{
    EndOfInput,         /* the input ends inside a value or where one is due */
    MissingColon,       /* a key is not followed by ':' */
    MissingSeparator,   /* an element or entry is followed by neither ',' nor the close */
    BrokenLiteral,      /* true, false or null incomplete or misspelt */
    NoValue,            /* no JSON value can start here */
    BadEscape,          /* unknown escape letter or \u without four hex digits */
    BadCodePoint,       /* a string's bytes are not UTF-8 */
    ControlCharacter,   /* a raw 0x00-0x1F inside a string */
    LoneSurrogate,      /* a surrogate escape without its pair */
    BadNumber,          /* the number grammar is broken */
    NumberOutOfRange,   /* a magnitude beyond a double */
    KeyNotString,       /* an object key is not a string */
    TrailingComma,      /* ',' directly before ']' or '}' */
    TrailingCharacters, /* more after the document, or an array form too long */
    NestingLimit,       /* the nesting budget ran out */
    WrongType,          /* a value of the wrong JSON type, or a fraction for an integer */
    OutOfRange,         /* an integer that does not fit its field */
    MissingKey,         /* a required key is absent (the first in field order) */
    RepeatedKey,        /* a known key given twice */
    WrongLength,        /* an array form with fewer values than the record has keys */
    UnknownName,        /* a name value is not among the accepted names */
    BadUuid,            /* a UUID key's text is not a UUID */
};

/* "end of input", "missing colon", ... (the kinds in lower-case words). */
const char* error_kind_name(ErrorKind kind);

struct Error
{
    ErrorKind kind;
    /* What went wrong and where: "<what> at line L column C". */
    std::string text;
    /* Where it was found; 0 and 0 for a value read from a buffered Value. */
    size_t line = 0;
    size_t column = 0;
};

template <typename T> using JsonResult = Result<T, Error>;

/* ---- Generic documents ---- */

/* The document as a generic value. The bytes form reads raw bytes (which
 * must hold UTF-8 wherever they hold strings); the text form is the same
 * reading of text the caller has found to be UTF-8. */
ORU_MUST_CHECK JsonResult<Value> parse_document(std::string_view text);
ORU_MUST_CHECK JsonResult<Value> parse_document_bytes(std::span<const uint8_t> bytes);

/* ---- The parts typed records are read with ---- */

/* A problem a part of the reader found, before its position is known. */
struct Fault
{
    ErrorKind kind;
    std::string what;
};
/* Nothing when all is well. */
using Check = std::optional<Fault>;

/* One scalar token. */
struct Scalar
{
    enum class Kind
    {
        Null,
        Boolean,
        Integer,  /* negative, in integer */
        Unsigned, /* non-negative, in natural */
        Float,    /* fraction, exponent or beyond 64 bits, in real */
        String,
    };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t integer = 0;
    uint64_t natural = 0;
    double real = 0;
    std::string text;
};

class Frame;

/* Takes one JSON value: a scalar, or the frame that reads the content of
 * an array or object that opens here. */
class Sink
{
public:
    virtual ~Sink() = default;
    virtual Check take(Scalar&& scalar) = 0;
    /* The frame for an object (array false) or an array; a fault (a
     * wrong-type one) when this value may not be one. */
    virtual Result<std::unique_ptr<Frame>, Fault> open(bool array) = 0;
};

/* Reads the content of one open array or object. */
class Frame
{
public:
    virtual ~Frame() = default;
    /* The key of the next object entry (objects only). */
    virtual Check key(std::string&& key);
    /* The sink of the value that starts now, owned by the frame and valid
     * until the next call; nullptr to skip the value (checked for form,
     * taking nothing from the nesting budget). */
    virtual Result<Sink*, Fault> next() = 0;
    /* The array or object closes. */
    virtual Check close() = 0;
};

/* Reads text (whole document rules) into root. */
ORU_MUST_CHECK Result<void, Error> read(std::string_view text, Sink& root);
/* Reads an already-buffered value into root by the same rules, as if it
 * were the text of that value. */
ORU_MUST_CHECK Check replay(const Value& value, Sink& root);

/* Sinks of the value types of record keys. */
std::unique_ptr<Sink> sink_for(std::string& target);                /* string */
std::unique_ptr<Sink> sink_for(std::optional<std::string>& target); /* string or null */
std::unique_ptr<Sink> sink_for(Uuid& target);                       /* string holding a UUID */
std::unique_ptr<Sink> sink_for(uint32_t& target);                   /* integer 0 to 2^32-1 */
std::unique_ptr<Sink> sink_for(int64_t& target);                    /* signed 64-bit integer */
std::unique_ptr<Sink> sink_for(bool& target);                       /* true or false */
std::unique_ptr<Sink> sink_for(Value& target);                      /* any value (budgeted) */

/* One key of a record: its name, the sink of its member, and whether a
 * document without it is refused. */
struct FieldLayout
{
    std::string_view key;
    std::unique_ptr<Sink> (*sink)(void* record);
    bool required = true;
};

struct RecordLayout
{
    /* The record's name, for error texts. */
    std::string_view name;
    /* Keys in field order (the order of the array form and of the
     * missing-key check). */
    std::span<const FieldLayout> fields;
    /* Whether an array of the values in field order is accepted. */
    bool array_form = true;
    /* When set, entries of unknown keys are kept (parsed under the nesting
     * budget) and handed to finish when the object closes; its fault fails
     * the reading. */
    Check (*finish)(void* record, Value::Object&& unknown) = nullptr;
};

/* The sink of a record described by layout, writing into record. */
std::unique_ptr<Sink> record_sink(const RecordLayout& layout, void* record);

namespace detail
{
template <typename> struct MemberOf;
template <typename C, typename T> struct MemberOf<T C::*>
{
    using Class = C;
};

/* Reads a JSON array of records into a list (empty array, empty list). */
template <typename R> class ListFrame : public Frame
{
public:
    explicit ListFrame(std::vector<R>& list) : list_(list) {}
    Result<Sink*, Fault> next() override
    {
        list_.emplace_back();
        current_ = sink_for(list_.back());
        return current_.get();
    }
    Check close() override { return std::nullopt; }

private:
    std::vector<R>& list_;
    std::unique_ptr<Sink> current_;
};

template <typename R> class ListSink : public Sink
{
public:
    explicit ListSink(std::vector<R>& list) : list_(list) {}
    Check take(Scalar&&) override { return Fault{ErrorKind::WrongType, "expected an array"}; }
    Result<std::unique_ptr<Frame>, Fault> open(bool array) override
    {
        if (!array)
            return Err(Fault{ErrorKind::WrongType, "expected an array"});
        return std::unique_ptr<Frame>(std::make_unique<ListFrame<R>>(list_));
    }

private:
    std::vector<R>& list_;
};
} // namespace detail

/* A JSON array of records R. */
template <typename R> std::unique_ptr<Sink> sink_for(std::vector<R>& list)
{
    return std::make_unique<detail::ListSink<R>>(list);
}

/* The FieldLayout sink of the member M of a record. */
template <auto M> std::unique_ptr<Sink> member_sink(void* record)
{
    using Record = typename detail::MemberOf<decltype(M)>::Class;
    return sink_for(static_cast<Record*>(record)->*M);
}

/* The whole text read as a T. */
template <typename T> JsonResult<T> read_as(std::string_view text)
{
    T value{};
    auto sink = sink_for(value);
    auto status = read(text, *sink);
    if (!status)
        return Err(status.error());
    return value;
}

/* A buffered value read as a T (error positions 0). */
template <typename T> JsonResult<T> read_value_as(const Value& buffered)
{
    T value{};
    auto sink = sink_for(value);
    if (auto fault = replay(buffered, *sink))
        return Err(Error{fault->kind, fault->what, 0, 0});
    return value;
}

} // namespace quor::json
