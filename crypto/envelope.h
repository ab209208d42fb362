#pragma once

#include <string>

namespace qh::crypto {

// Text form of one encryption as it travels to the vault server.
struct Envelope
{
    std::string ciphertext; // standard Base64 of ciphertext and 16-byte tag
    std::string nonce;      // standard Base64 of the 24-byte nonce
};

} // namespace qh::crypto
