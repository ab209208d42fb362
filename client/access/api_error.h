#pragma once

#include "vault/json_text.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace qh::client {

// A failed server request with a sentence ready to show.
struct ApiError
{
    int status = 0;                         // 0 when no response arrived
    std::optional<vault::OrderedJson> body; // the error body when it was a JSON object
    QString message;
    bool network = false;
};

// A value or the ApiError that prevented it.
template <typename T> class Result
{
public:
    Result(T value)
        : state(std::move(value))
    {} // NOLINT(google-explicit-constructor)
    Result(ApiError error)
        : state(std::move(error))
    {} // NOLINT(google-explicit-constructor)

    bool ok() const { return std::holds_alternative<T>(state); }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<T>(state); }
    const T& value() const { return std::get<T>(state); }
    const ApiError& error() const { return std::get<ApiError>(state); }

private:
    std::variant<T, ApiError> state;
};

} // namespace qh::client
