#pragma once

#include "crypto/random.h"

#include <cstddef>
#include <span>
#include <vector>

namespace qh::test {

// A secret for memory tests, held only XOR-masked: a search of the process finds the copies
// the code under test made, never the test's own. Plain text exists only where a test writes it.
class MaskedSecret
{
public:
    // Random letters and digits, so no other memory matches by chance.
    explicit MaskedSecret(std::size_t length)
        : masked(length)
        , mask(length)
    {
        static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        crypto::randomBytes(mask);
        for (std::size_t i = 0; i < length; ++i) {
            masked[i] = static_cast<unsigned char>(alphabet[crypto::randomUniform(sizeof alphabet - 1)]) ^ mask[i];
        }
    }

    // Takes over a secret the code under test made; the caller wipes its own copy.
    static MaskedSecret of(std::span<const unsigned char> plain)
    {
        MaskedSecret secret;
        secret.masked.resize(plain.size());
        secret.mask.resize(plain.size());
        crypto::randomBytes(secret.mask);
        for (std::size_t i = 0; i < plain.size(); ++i) {
            secret.masked[i] = plain[i] ^ secret.mask[i];
        }
        return secret;
    }

    std::size_t size() const { return masked.size(); }

    // One byte in the clear, for writing the secret where a test needs it.
    char at(std::size_t index) const { return static_cast<char>(masked[index] ^ mask[index]); }

    // Whether bytes begin with the part [from, from + count) of the secret: as single bytes
    // (stride 1), or as UTF-16LE (stride 2). The caller guarantees count * stride readable bytes.
    bool partAt(const unsigned char* bytes, std::size_t stride, std::size_t from, std::size_t count) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            if ((bytes[i * stride] ^ mask[from + i]) != masked[from + i]) {
                return false;
            }
            if (stride == 2 && bytes[i * stride + 1] != 0) {
                return false;
            }
        }
        return true;
    }

private:
    MaskedSecret() = default;

    std::vector<unsigned char> masked;
    std::vector<unsigned char> mask;
};

} // namespace qh::test
