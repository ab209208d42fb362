#pragma once

#include "vault/json_error.h"

#include <string>

namespace qh::vault {

// Thrown by the bounded parseJson when the text goes past one of its limits; the parse stopped
// there instead of building the rest of the tree.
class JsonLimitError : public JsonError
{
public:
    enum class Limit { Depth, Entries };

    JsonLimitError(Limit limit, const std::string& message)
        : JsonError(message)
        , exceeded(limit)
    {}

    Limit limit() const { return exceeded; }

private:
    Limit exceeded;
};

} // namespace qh::vault
