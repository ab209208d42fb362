#include "client/hello/hello_secret.h"

#include "crypto/wipe.h"

#include <utility>

namespace qh::client {

// A moved short string leaves its text in the source's inline buffer: wipe that too.
HelloSecret::HelloSecret(HelloSecret&& other) noexcept
    : accountId(std::move(other.accountId))
    , vaultId(std::move(other.vaultId))
    , authHash(std::move(other.authHash))
    , keys(std::move(other.keys))
{
    crypto::wipe(other.authHash);
}

HelloSecret& HelloSecret::operator=(HelloSecret&& other) noexcept
{
    if (this != &other) {
        crypto::wipe(authHash); // the move would free the old buffer as it is
        accountId = std::move(other.accountId);
        vaultId = std::move(other.vaultId);
        authHash = std::move(other.authHash);
        keys = std::move(other.keys);
        crypto::wipe(other.authHash);
    }
    return *this;
}

HelloSecret::~HelloSecret()
{
    crypto::wipe(authHash);
}

} // namespace qh::client
