/*
 * A JSON value as the strict reader (service/json_reader.h) gives back
 * generic documents: null, boolean, number, string, array, or object with
 * its members in document order. Numbers keep the form the tokenizer read:
 * a negative integer, a non-negative integer, or a floating-point number
 * (fraction, exponent, or an integer too large for 64 bits). Plain values;
 * any thread.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quor::json
{

class Value
{
public:
    enum class Kind
    {
        Null,
        Boolean,
        Integer,  /* negative integer (int64_t) */
        Unsigned, /* non-negative integer (uint64_t) */
        Float,
        String,
        Array,
        Object,
    };

    struct Member;
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;

    /* null */
    Value() = default;
    /* Defined below Member: the variant needs it complete. */
    explicit Value(bool value);
    explicit Value(int64_t value);
    explicit Value(uint64_t value);
    explicit Value(double value);
    explicit Value(std::string value);
    explicit Value(Array value);
    explicit Value(Object value);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    /* The value of that kind; nullptr for another kind. */
    const bool* as_bool() const { return std::get_if<bool>(&data_); }
    const std::string* as_string() const { return std::get_if<std::string>(&data_); }
    const Array* as_array() const { return std::get_if<Array>(&data_); }
    const Object* as_object() const { return std::get_if<Object>(&data_); }
    Array* as_array() { return std::get_if<Array>(&data_); }
    Object* as_object() { return std::get_if<Object>(&data_); }
    const int64_t* as_integer() const { return std::get_if<int64_t>(&data_); }
    const uint64_t* as_unsigned() const { return std::get_if<uint64_t>(&data_); }
    const double* as_float() const { return std::get_if<double>(&data_); }

    /* The value of the object's first member named key; nullptr when this
     * is not an object or has no such member. */
    const Value* find(std::string_view key) const;

    /* find(key) when it is a string; nullptr otherwise. */
    const std::string* find_string(std::string_view key) const;

    bool operator==(const Value& other) const;

private:
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> data_;
};

struct Value::Member
{
    std::string key;
    Value value;

    bool operator==(const Member& other) const = default;
};

inline Value::Value(bool value) : data_(value) {}
inline Value::Value(int64_t value) : data_(value) {}
inline Value::Value(uint64_t value) : data_(value) {}
inline Value::Value(double value) : data_(value) {}
inline Value::Value(std::string value) : data_(std::move(value)) {}
inline Value::Value(Array value) : data_(std::move(value)) {}
inline Value::Value(Object value) : data_(std::move(value)) {}

} // namespace quor::json
