/*
 * The strict JSON reader: nlohmann-json's SAX tokenizer drives our reader
 * state (a stack of frames, the nesting budget and the skip depth); its
 * syntax errors are mapped to our kinds, and the positions of our own
 * faults come from counting the bytes the tokenizer has taken.
 */
#include "service/json_reader.h"

#include <iterator>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace quor::json
{

namespace
{

constexpr int kNestingBudget = 128;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Fault WrongType(std::string_view expected)
{
    return Fault{ErrorKind::WrongType, "wrong type: expected " + std::string(expected)};
}

/* ---- The engine: frames, budget, skipping ---- */

class Driver
{
public:
    explicit Driver(Sink& root) : root_(root) {}

    bool scalar(Scalar&& value)
    {
        if (skip_ > 0)
            return true;
        auto sink = value_sink();
        if (!sink)
            return fail(sink.error());
        if (sink.value())
        {
            if (auto fault = sink.value()->take(std::move(value)))
                return fail(std::move(*fault));
        }
        if (frames_.empty())
            done_ = true;
        return true;
    }

    bool open(bool array)
    {
        if (skip_ > 0)
        {
            skip_++;
            return true;
        }
        auto sink = value_sink();
        if (!sink)
            return fail(sink.error());
        if (!sink.value())
        {
            skip_ = 1;
            return true;
        }
        auto frame = sink.value()->open(array);
        if (!frame)
            return fail(frame.error());
        if (budget_ == 1)
            return fail(Fault{ErrorKind::NestingLimit, "nesting limit reached"});
        budget_--;
        frames_.push_back(std::move(frame).value());
        return true;
    }

    bool key(std::string&& key)
    {
        if (skip_ > 0)
            return true;
        if (auto fault = frames_.back()->key(std::move(key)))
            return fail(std::move(*fault));
        return true;
    }

    bool close()
    {
        if (skip_ > 0)
        {
            skip_--;
            return true;
        }
        auto fault = frames_.back()->close();
        frames_.pop_back();
        budget_++;
        if (fault)
            return fail(std::move(*fault));
        if (frames_.empty())
            done_ = true;
        return true;
    }

    /* The whole value has been read. */
    bool done() const { return done_; }
    const std::optional<Fault>& fault() const { return fault_; }

private:
    Result<Sink*, Fault> value_sink()
    {
        if (frames_.empty())
            return &root_;
        return frames_.back()->next();
    }

    bool fail(Fault fault)
    {
        fault_ = std::move(fault);
        return false;
    }

    Sink& root_;
    std::vector<std::unique_ptr<Frame>> frames_;
    int budget_ = kNestingBudget;
    size_t skip_ = 0;
    bool done_ = false;
    std::optional<Fault> fault_;
};

/* ---- Positions ---- */

struct Position
{
    size_t line;
    size_t column;
};

Position PositionOf(std::string_view input, size_t index)
{
    if (index > input.size())
        index = input.size();
    Position position{1, 1};
    for (size_t i = 0; i < index; i++)
    {
        if (input[i] == '\n')
        {
            position.line++;
            position.column = 1;
        }
        else
        {
            position.column++;
        }
    }
    return position;
}

Error MakeError(std::string_view input, size_t index, Fault fault)
{
    const Position at = PositionOf(input, index);
    std::string text = std::move(fault.what);
    text += " at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
    return Error{fault.kind, std::move(text), at.line, at.column};
}

/* The end of the JSON number that starts at index (the RFC's grammar, as
 * the tokenizer reads it: after a leading 0 no more integer digits). */
size_t NumberEnd(std::string_view input, size_t index)
{
    auto digits = [&](size_t at)
    {
        while (at < input.size() && input[at] >= '0' && input[at] <= '9')
            at++;
        return at;
    };
    size_t at = index;
    if (at < input.size() && input[at] == '-')
        at++;
    if (at < input.size() && input[at] == '0')
        at++;
    else
        at = digits(at);
    if (at + 1 < input.size() && input[at] == '.' && input[at + 1] >= '0' && input[at + 1] <= '9')
        at = digits(at + 1);
    if (at < input.size() && (input[at] == 'e' || input[at] == 'E'))
    {
        size_t exponent = at + 1;
        if (exponent < input.size() && (input[exponent] == '+' || input[exponent] == '-'))
            exponent++;
        if (exponent < input.size() && input[exponent] >= '0' && input[exponent] <= '9')
            at = digits(exponent);
    }
    return at;
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/* A number token ending at last that continues a number before it without
 * a separator: only a leading zero ("01", "-01") lets the tokenizer split
 * digits that way. The index of the number's start, or nothing. */
std::optional<size_t> LeadingZeroAt(std::string_view input, size_t last)
{
    if (last >= input.size())
        return std::nullopt;
    size_t start = last + 1;
    while (start > 0 && IsNumberChar(input[start - 1]))
        start--;
    size_t at = start;
    if (at < input.size() && input[at] == '-')
        at++;
    if (at + 1 <= last && input[at] == '0' && input[at + 1] >= '0' && input[at + 1] <= '9')
        return start;
    return std::nullopt;
}

/* ---- The SAX side ---- */

/* An input iterator over the bytes that counts how many the tokenizer has
 * taken, so that our own faults carry a position. */
class CountingIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, const char* base, size_t* taken)
        : at_(at), base_(base), taken_(taken)
    {
    }
    reference operator*() const { return *at_; }
    CountingIterator& operator++()
    {
        ++at_;
        *taken_ = static_cast<size_t>(at_ - base_);
        return *this;
    }
    CountingIterator operator++(int)
    {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char* base_;
    size_t* taken_;
};

class SaxReader
{
public:
    SaxReader(std::string_view input, Sink& root) : input_(input), driver_(root) {}

    Result<void, Error> run()
    {
        /* The tokenizer would skip a byte-order mark; a document starts with
         * a value. */
        if (!input_.empty() && static_cast<uint8_t>(input_[0]) == 0xEF)
            return Err(MakeError(input_, 0, Fault{ErrorKind::NoValue, "no value"}));
        const CountingIterator first(input_.data(), input_.data(), &taken_);
        const CountingIterator last(input_.data() + input_.size(), input_.data(), &taken_);
        const bool ok = nlohmann::json::sax_parse(
            first, last, this, nlohmann::json::input_format_t::json, true, false);
        if (error_)
            return Err(std::move(*error_));
        if (!ok || !driver_.done())
            return Err(
                MakeError(input_, input_.size(), Fault{ErrorKind::EndOfInput, "end of input"}));
        /* The tokenizer takes a NUL byte for the end of its input. */
        if (auto trailing = TrailingAt())
            return Err(MakeError(input_, *trailing,
                                 Fault{ErrorKind::TrailingCharacters, "trailing characters"}));
        return Ok;
    }

    /* SAX events (the names and signatures nlohmann-json asks for). */
    bool null() { return scalar(Scalar{}); }
    bool boolean(bool value)
    {
        Scalar scalar{};
        scalar.kind = Scalar::Kind::Boolean;
        scalar.boolean = value;
        return this->scalar(std::move(scalar));
    }
    bool number_integer(int64_t value)
    {
        Scalar scalar{};
        scalar.kind = Scalar::Kind::Integer;
        scalar.integer = value;
        return this->scalar(std::move(scalar));
    }
    bool number_unsigned(uint64_t value)
    {
        Scalar scalar{};
        scalar.kind = Scalar::Kind::Unsigned;
        scalar.natural = value;
        return this->scalar(std::move(scalar));
    }
    bool number_float(double value, const std::string&)
    {
        Scalar scalar{};
        scalar.kind = Scalar::Kind::Float;
        scalar.real = value;
        return this->scalar(std::move(scalar));
    }
    bool string(std::string& value)
    {
        Scalar scalar{};
        scalar.kind = Scalar::Kind::String;
        scalar.text = std::move(value);
        return this->scalar(std::move(scalar));
    }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(size_t) { return event(driver_.open(false)); }
    bool key(std::string& value) { return event(driver_.key(std::move(value))); }
    bool end_object() { return event(driver_.close()); }
    bool start_array(size_t) { return event(driver_.open(true)); }
    bool end_array() { return event(driver_.close()); }
    bool parse_error(size_t position, const std::string&,
                     const nlohmann::detail::exception& exception)
    {
        const size_t index = position > 0 ? position - 1 : 0;
        if (driver_.done())
        {
            const size_t at = TrailingAt().value_or(index);
            /* A digit straight after a finished number: "01". */
            if (at > 0 && at < input_.size() && input_[at] >= '0' && input_[at] <= '9' &&
                input_[at - 1] >= '0' && input_[at - 1] <= '9')
                error_ = MakeError(input_, at, Fault{ErrorKind::BadNumber, "bad number"});
            else
                error_ = MakeError(input_, at,
                                   Fault{ErrorKind::TrailingCharacters, "trailing characters"});
            return false;
        }
        size_t at = index;
        const ErrorKind kind = Classify(exception, index, &at);
        error_ = MakeError(input_, at, Fault{kind, error_kind_name(kind)});
        return false;
    }

private:
    bool scalar(Scalar&& value)
    {
        const bool ok = driver_.scalar(std::move(value));
        if (ok && driver_.done() && !end_)
            end_ = ScalarEnd();
        return event(ok);
    }

    /* Our fault gets the position of the last byte taken. */
    bool event(bool ok)
    {
        if (!ok)
        {
            const size_t index = taken_ > 0 ? taken_ - 1 : 0;
            error_ =
                MakeError(input_, index, driver_.fault().value_or(Fault{ErrorKind::NoValue, ""}));
            return false;
        }
        if (driver_.done() && !end_)
            end_ = taken_;
        return true;
    }

    /* The end of a top-level scalar: the tokenizer may have taken one byte
     * past a number. */
    size_t ScalarEnd() const
    {
        size_t start = 0;
        while (start < input_.size() && IsSpace(input_[start]))
            start++;
        if (start < input_.size() &&
            (input_[start] == '-' || (input_[start] >= '0' && input_[start] <= '9')))
            return NumberEnd(input_, start);
        return taken_;
    }

    /* The first byte after the document that is not white space. */
    std::optional<size_t> TrailingAt() const
    {
        for (size_t i = end_.value_or(taken_); i < input_.size(); i++)
            if (!IsSpace(input_[i]))
                return i;
        return std::nullopt;
    }

    /* The byte before index that is not white space, or 0. */
    char PreviousToken(size_t index) const
    {
        while (index > 0)
        {
            index--;
            if (!IsSpace(input_[index]))
                return input_[index];
        }
        return 0;
    }

    /* Whether the letters before index (where the tokenizer gave up) start
     * like true, false or null. */
    bool IsBrokenLiteral(size_t index) const
    {
        size_t start = index < input_.size() ? index : input_.size();
        const size_t end = start;
        while (start > 0 && input_[start - 1] >= 'a' && input_[start - 1] <= 'z')
            start--;
        return start < end &&
               (input_[start] == 't' || input_[start] == 'f' || input_[start] == 'n');
    }

    /* Our kind for a syntax error of the tokenizer at index; *at may move to
     * a better position. */
    ErrorKind Classify(const nlohmann::detail::exception& exception, size_t index, size_t* at) const
    {
        if (exception.id == 406)
            return ErrorKind::NumberOutOfRange;
        const std::string_view message = exception.what();
        auto has = [&](std::string_view part) { return message.find(part) != message.npos; };
        const bool lexical = has("; last read: '");
        const bool atEnd = index >= input_.size();
        if (lexical && has("missing closing quote"))
            return ErrorKind::EndOfInput;
        if (has("while parsing object separator"))
            return atEnd ? ErrorKind::EndOfInput : ErrorKind::MissingColon;
        if (has("while parsing object -") || has("while parsing array -"))
        {
            if (atEnd)
                return ErrorKind::EndOfInput;
            if (auto start = LeadingZeroAt(input_, index))
            {
                *at = *start;
                return ErrorKind::BadNumber;
            }
            return ErrorKind::MissingSeparator;
        }
        if (lexical)
        {
            if (has("4 hex digits") || has("forbidden character after backslash"))
                return ErrorKind::BadEscape;
            if (has("surrogate"))
                return ErrorKind::LoneSurrogate;
            if (has("control character"))
                return ErrorKind::ControlCharacter;
            if (has("ill-formed UTF-8"))
                return ErrorKind::BadCodePoint;
            if (has("invalid number"))
                return ErrorKind::BadNumber;
        }
        if (lexical && IsBrokenLiteral(index))
            return ErrorKind::BrokenLiteral;
        if (atEnd)
            return ErrorKind::EndOfInput;
        const bool closing = has("unexpected ']'") || has("unexpected '}'");
        if (closing && PreviousToken(index) == ',')
            return ErrorKind::TrailingComma;
        if (has("while parsing object key"))
            return ErrorKind::KeyNotString;
        if (has("unexpected number literal"))
        {
            if (auto start = LeadingZeroAt(input_, index))
            {
                *at = *start;
                return ErrorKind::BadNumber;
            }
        }
        return ErrorKind::NoValue;
    }

    std::string_view input_;
    Driver driver_;
    size_t taken_ = 0;
    std::optional<size_t> end_;
    std::optional<Error> error_;
};

/* ---- Sinks of the value types ---- */

/* A sink of scalars only, converting with a function of the target. */
template <typename T> class ScalarSink : public Sink
{
public:
    using Convert = Check (*)(Scalar&& scalar, T& target);
    ScalarSink(T& target, Convert convert, const char* expected)
        : target_(target), convert_(convert), expected_(expected)
    {
    }
    Check take(Scalar&& scalar) override { return convert_(std::move(scalar), target_); }
    Result<std::unique_ptr<Frame>, Fault> open(bool) override { return Err(WrongType(expected_)); }

private:
    T& target_;
    Convert convert_;
    const char* expected_;
};

Check TakeString(Scalar&& scalar, std::string& target)
{
    if (scalar.kind != Scalar::Kind::String)
        return WrongType("a string");
    target = std::move(scalar.text);
    return std::nullopt;
}

Check TakeOptionalString(Scalar&& scalar, std::optional<std::string>& target)
{
    if (scalar.kind == Scalar::Kind::Null)
    {
        target.reset();
        return std::nullopt;
    }
    if (scalar.kind != Scalar::Kind::String)
        return WrongType("a string or null");
    target = std::move(scalar.text);
    return std::nullopt;
}

Check TakeUuid(Scalar&& scalar, Uuid& target)
{
    if (scalar.kind != Scalar::Kind::String)
        return WrongType("a UUID string");
    const auto uuid = Uuid::parse_any_form(scalar.text);
    if (!uuid)
        return Fault{ErrorKind::BadUuid, "bad UUID"};
    target = *uuid;
    return std::nullopt;
}

Check TakeU32(Scalar&& scalar, uint32_t& target)
{
    if (scalar.kind == Scalar::Kind::Integer)
        return Fault{ErrorKind::OutOfRange, "integer out of range"};
    if (scalar.kind != Scalar::Kind::Unsigned)
        return WrongType("an integer");
    if (scalar.natural > UINT32_MAX)
        return Fault{ErrorKind::OutOfRange, "integer out of range"};
    target = static_cast<uint32_t>(scalar.natural);
    return std::nullopt;
}

Check TakeI64(Scalar&& scalar, int64_t& target)
{
    if (scalar.kind == Scalar::Kind::Integer)
    {
        target = scalar.integer;
        return std::nullopt;
    }
    if (scalar.kind != Scalar::Kind::Unsigned)
        return WrongType("an integer");
    if (scalar.natural > static_cast<uint64_t>(INT64_MAX))
        return Fault{ErrorKind::OutOfRange, "integer out of range"};
    target = static_cast<int64_t>(scalar.natural);
    return std::nullopt;
}

Check TakeBool(Scalar&& scalar, bool& target)
{
    if (scalar.kind != Scalar::Kind::Boolean)
        return WrongType("true or false");
    target = scalar.boolean;
    return std::nullopt;
}

Value ValueOf(Scalar&& scalar)
{
    switch (scalar.kind)
    {
    case Scalar::Kind::Null:
        return Value();
    case Scalar::Kind::Boolean:
        return Value(scalar.boolean);
    case Scalar::Kind::Integer:
        return Value(scalar.integer);
    case Scalar::Kind::Unsigned:
        return Value(scalar.natural);
    case Scalar::Kind::Float:
        return Value(scalar.real);
    case Scalar::Kind::String:
        break;
    }
    return Value(std::move(scalar.text));
}

/* ---- Generic values ---- */

class GenericFrame : public Frame
{
public:
    GenericFrame(Value& target, bool array) : target_(target)
    {
        target_ = array ? Value(Value::Array{}) : Value(Value::Object{});
    }

    Check key(std::string&& key) override
    {
        /* A repeated key keeps its first place and takes the last value. */
        Value::Object& object = *target_.as_object();
        const auto found = index_.find(key);
        if (found != index_.end())
        {
            pending_ = &object[found->second].value;
            *pending_ = Value();
            return std::nullopt;
        }
        index_.emplace(key, object.size());
        object.push_back(Value::Member{std::move(key), Value()});
        pending_ = &object.back().value;
        return std::nullopt;
    }

    Result<Sink*, Fault> next() override
    {
        if (Value::Array* array = target_.as_array())
        {
            array->emplace_back();
            pending_ = &array->back();
        }
        current_ = sink_for(*pending_);
        return current_.get();
    }

    Check close() override { return std::nullopt; }

private:
    Value& target_;
    std::unordered_map<std::string, size_t> index_;
    Value* pending_ = nullptr;
    std::unique_ptr<Sink> current_;
};

class GenericSink : public Sink
{
public:
    explicit GenericSink(Value& target) : target_(target) {}
    Check take(Scalar&& scalar) override
    {
        target_ = ValueOf(std::move(scalar));
        return std::nullopt;
    }
    Result<std::unique_ptr<Frame>, Fault> open(bool array) override
    {
        return std::unique_ptr<Frame>(std::make_unique<GenericFrame>(target_, array));
    }

private:
    Value& target_;
};

/* ---- Records ---- */

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

class RecordObjectFrame : public Frame
{
public:
    RecordObjectFrame(const RecordLayout& layout, void* record)
        : layout_(layout), record_(record), taken_(layout.fields.size(), false)
    {
    }

    Check key(std::string&& key) override
    {
        current_.reset();
        for (size_t i = 0; i < layout_.fields.size(); i++)
        {
            if (layout_.fields[i].key != key)
                continue;
            if (taken_[i])
                return Fault{ErrorKind::RepeatedKey, "repeated key " + Quoted(key)};
            taken_[i] = true;
            current_ = layout_.fields[i].sink(record_);
            return std::nullopt;
        }
        if (layout_.finish)
        {
            unknown_.push_back(Value::Member{std::move(key), Value()});
            current_ = sink_for(unknown_.back().value);
        }
        return std::nullopt;
    }

    Result<Sink*, Fault> next() override { return current_.get(); }

    Check close() override
    {
        for (size_t i = 0; i < layout_.fields.size(); i++)
            if (layout_.fields[i].required && !taken_[i])
                return Fault{ErrorKind::MissingKey, "missing key " + Quoted(layout_.fields[i].key)};
        if (layout_.finish)
            return layout_.finish(record_, std::move(unknown_));
        return std::nullopt;
    }

private:
    const RecordLayout& layout_;
    void* record_;
    std::vector<bool> taken_;
    std::unique_ptr<Sink> current_;
    Value::Object unknown_;
};

class RecordArrayFrame : public Frame
{
public:
    RecordArrayFrame(const RecordLayout& layout, void* record) : layout_(layout), record_(record) {}

    Result<Sink*, Fault> next() override
    {
        if (count_ == layout_.fields.size())
            return Err(Fault{ErrorKind::TrailingCharacters,
                             "more values than " + std::string(layout_.name) + " has keys"});
        current_ = layout_.fields[count_++].sink(record_);
        return current_.get();
    }

    Check close() override
    {
        if (count_ < layout_.fields.size())
            return Fault{ErrorKind::WrongLength, std::string(layout_.name) + " needs " +
                                                     std::to_string(layout_.fields.size()) +
                                                     " values"};
        if (layout_.finish)
            return layout_.finish(record_, Value::Object{});
        return std::nullopt;
    }

private:
    const RecordLayout& layout_;
    void* record_;
    size_t count_ = 0;
    std::unique_ptr<Sink> current_;
};

class RecordSink : public Sink
{
public:
    RecordSink(const RecordLayout& layout, void* record) : layout_(layout), record_(record) {}
    Check take(Scalar&&) override { return Expected(); }
    Result<std::unique_ptr<Frame>, Fault> open(bool array) override
    {
        if (!array)
            return std::unique_ptr<Frame>(std::make_unique<RecordObjectFrame>(layout_, record_));
        if (!layout_.array_form)
            return Err(Expected());
        return std::unique_ptr<Frame>(std::make_unique<RecordArrayFrame>(layout_, record_));
    }

private:
    Fault Expected() const
    {
        return WrongType(std::string(layout_.array_form ? "an object or array" : "an object") +
                         " (" + std::string(layout_.name) + ")");
    }

    const RecordLayout& layout_;
    void* record_;
};

/* Feeds a buffered value to the driver as the tokenizer would. */
bool Feed(const Value& value, Driver& driver)
{
    if (const Value::Array* array = value.as_array())
    {
        if (!driver.open(true))
            return false;
        for (const Value& element : *array)
            if (!Feed(element, driver))
                return false;
        return driver.close();
    }
    if (const Value::Object* object = value.as_object())
    {
        if (!driver.open(false))
            return false;
        for (const Value::Member& member : *object)
            if (!driver.key(std::string(member.key)) || !Feed(member.value, driver))
                return false;
        return driver.close();
    }
    Scalar scalar{};
    switch (value.kind())
    {
    case Value::Kind::Boolean:
        scalar.kind = Scalar::Kind::Boolean;
        scalar.boolean = *value.as_bool();
        break;
    case Value::Kind::Integer:
        scalar.kind = Scalar::Kind::Integer;
        scalar.integer = *value.as_integer();
        break;
    case Value::Kind::Unsigned:
        scalar.kind = Scalar::Kind::Unsigned;
        scalar.natural = *value.as_unsigned();
        break;
    case Value::Kind::Float:
        scalar.kind = Scalar::Kind::Float;
        scalar.real = *value.as_float();
        break;
    case Value::Kind::String:
        scalar.kind = Scalar::Kind::String;
        scalar.text = *value.as_string();
        break;
    default:
        break;
    }
    return driver.scalar(std::move(scalar));
}

} // namespace

const char* error_kind_name(ErrorKind kind)
{
    switch (kind)
    {
    case ErrorKind::EndOfInput:
        return "end of input";
    case ErrorKind::MissingColon:
        return "missing colon";
    case ErrorKind::MissingSeparator:
        return "missing separator";
    case ErrorKind::BrokenLiteral:
        return "broken literal";
    case ErrorKind::NoValue:
        return "no value";
    case ErrorKind::BadEscape:
        return "bad escape";
    case ErrorKind::BadCodePoint:
        return "bad code point";
    case ErrorKind::ControlCharacter:
        return "control character";
    case ErrorKind::LoneSurrogate:
        return "lone surrogate";
    case ErrorKind::BadNumber:
        return "bad number";
    case ErrorKind::NumberOutOfRange:
        return "number out of range";
    case ErrorKind::KeyNotString:
        return "key not a string";
    case ErrorKind::TrailingComma:
        return "trailing comma";
    case ErrorKind::TrailingCharacters:
        return "trailing characters";
    case ErrorKind::NestingLimit:
        return "nesting limit";
    case ErrorKind::WrongType:
        return "wrong type";
    case ErrorKind::OutOfRange:
        return "out of range";
    case ErrorKind::MissingKey:
        return "missing key";
    case ErrorKind::RepeatedKey:
        return "repeated key";
    case ErrorKind::WrongLength:
        return "wrong length";
    case ErrorKind::UnknownName:
        return "unknown name";
    case ErrorKind::BadUuid:
        return "bad UUID";
    }
    return "unknown";
}

Check Frame::key(std::string&&) { return std::nullopt; }

Result<void, Error> read(std::string_view text, Sink& root)
{
    SaxReader reader(text, root);
    return reader.run();
}

Check replay(const Value& value, Sink& root)
{
    Driver driver(root);
    if (!Feed(value, driver))
        return driver.fault();
    return std::nullopt;
}

JsonResult<Value> parse_document(std::string_view text)
{
    Value value;
    GenericSink sink(value);
    auto status = read(text, sink);
    if (!status)
        return Err(status.error());
    return value;
}

JsonResult<Value> parse_document_bytes(std::span<const uint8_t> bytes)
{
    return parse_document(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::unique_ptr<Sink> sink_for(std::string& target)
{
    return std::make_unique<ScalarSink<std::string>>(target, TakeString, "a string");
}

std::unique_ptr<Sink> sink_for(std::optional<std::string>& target)
{
    return std::make_unique<ScalarSink<std::optional<std::string>>>(target, TakeOptionalString,
                                                                    "a string or null");
}

std::unique_ptr<Sink> sink_for(Uuid& target)
{
    return std::make_unique<ScalarSink<Uuid>>(target, TakeUuid, "a UUID string");
}

std::unique_ptr<Sink> sink_for(uint32_t& target)
{
    return std::make_unique<ScalarSink<uint32_t>>(target, TakeU32, "an integer");
}

std::unique_ptr<Sink> sink_for(int64_t& target)
{
    return std::make_unique<ScalarSink<int64_t>>(target, TakeI64, "an integer");
}

std::unique_ptr<Sink> sink_for(bool& target)
{
    return std::make_unique<ScalarSink<bool>>(target, TakeBool, "true or false");
}

std::unique_ptr<Sink> sink_for(Value& target) { return std::make_unique<GenericSink>(target); }

std::unique_ptr<Sink> record_sink(const RecordLayout& layout, void* record)
{
    return std::make_unique<RecordSink>(layout, record);
}

/* ---- Value ---- */

const Value* Value::find(std::string_view key) const
{
    const Object* object = as_object();
    if (!object)
        return nullptr;
    for (const Member& member : *object)
        if (member.key == key)
            return &member.value;
    return nullptr;
}

const std::string* Value::find_string(std::string_view key) const
{
    const Value* value = find(key);
    return value ? value->as_string() : nullptr;
}

bool Value::operator==(const Value& other) const { return data_ == other.data_; }

} // namespace quor::json
