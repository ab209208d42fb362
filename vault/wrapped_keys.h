#pragma once

#include <string>

namespace qh::vault {

// The wrapped key material the server returns on unlock and the offline cache keeps; all Base64.
struct WrappedKeys
{
    std::string wrappedVaultKeyBase64;
    std::string wrappedVaultKeyNonceBase64;
    std::string wrappedPrivateKeyBase64;
    std::string wrappedPrivateKeyNonceBase64;
    std::string publicKeyBase64;

    bool operator==(const WrappedKeys&) const = default;
};

} // namespace qh::vault
