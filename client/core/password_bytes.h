#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace qh::client {

// A master password as UTF-8 bytes, shared with a pool thread. Unpaired surrogates become
// U+FFFD, so the same typed text always derives the same key. Wipes itself on destruction.
class PasswordBytes
{
public:
    explicit PasswordBytes(const QString& password);
    ~PasswordBytes();
    PasswordBytes(const PasswordBytes&) = delete;
    PasswordBytes& operator=(const PasswordBytes&) = delete;

    const std::vector<unsigned char>& bytes() const { return utf8; }
    void wipe();

private:
    std::vector<unsigned char> utf8;
};

} // namespace qh::client
