#pragma once

#include <QString>

#include <functional>

namespace qh::test {

// The message of the Error the call throws, or an empty text when it returns normally.
// Any other exception escapes and fails the test.
template <typename Error> QString thrownMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

} // namespace qh::test
