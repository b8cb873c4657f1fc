/*
 * The result type of the service layer and the relay code: a value or an
 * error, never both, so that every operation says in its signature how it
 * fails. Errors are returned, never thrown; reading the value of an error
 * result (or the error of a success) is a programmer error that ends the
 * process.
 *
 *   quor::Result<std::string, Error> name = format_url(2, "x");
 *   if (!name)
 *       return quor::Err(name.error());
 *   use(name.value());
 *
 * Results are plain values with no shared state; any thread.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace quor
{

/* The error side of a result under construction: return quor::Err(e). */
template <typename E> struct Err
{
    /* A constructor rather than an aggregate, so that Err(e) also builds
     * where parenthesised aggregate initialisation is missing (clang 14). */
    explicit Err(E value) : error(std::move(value)) {}
    E error;
};
template <typename E> Err(E) -> Err<E>;

namespace detail
{
[[noreturn]] inline void result_misuse(const char* what)
{
    fprintf(stderr, "quor::Result: %s\n", what);
    abort();
}
} // namespace detail

template <typename T, typename E> class [[nodiscard]] Result
{
public:
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <typename F>
    Result(Err<F> error) : state_(std::in_place_index<1>, std::move(error.error))
    {
    }

    bool is_ok() const { return state_.index() == 0; }
    bool is_err() const { return state_.index() == 1; }
    explicit operator bool() const { return is_ok(); }

    T& value() &
    {
        if (!is_ok())
            detail::result_misuse("value() of an error");
        return std::get<0>(state_);
    }
    const T& value() const&
    {
        if (!is_ok())
            detail::result_misuse("value() of an error");
        return std::get<0>(state_);
    }
    T&& value() &&
    {
        if (!is_ok())
            detail::result_misuse("value() of an error");
        return std::get<0>(std::move(state_));
    }
    const E& error() const
    {
        if (!is_err())
            detail::result_misuse("error() of a success");
        return std::get<1>(state_);
    }

    /* The value, or fallback for an error. */
    T value_or(T fallback) const& { return is_ok() ? std::get<0>(state_) : std::move(fallback); }

private:
    std::variant<T, E> state_;
};

/* A result with nothing to return on success. */
template <typename E> class [[nodiscard]] Result<void, E>
{
public:
    Result() = default;
    template <typename F> Result(Err<F> error) : error_(std::move(error.error)) {}

    bool is_ok() const { return !error_.has_value(); }
    bool is_err() const { return error_.has_value(); }
    explicit operator bool() const { return is_ok(); }

    const E& error() const
    {
        if (!is_err())
            detail::result_misuse("error() of a success");
        return *error_;
    }

private:
    std::optional<E> error_;
};

/* The success of a Result<void, E>. */
struct OkVoid
{
    template <typename E> operator Result<void, E>() const { return Result<void, E>(); }
};
inline constexpr OkVoid Ok{};

} // namespace quor
