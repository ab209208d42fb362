#include "client/sync/vault_session.h"

#include "bridge-common/qt_wipe.h"

namespace qh::client {

VaultSession::VaultSession(Renewer renew)
    : renewer(std::move(renew))
{}

VaultSession::~VaultSession()
{
    wipeHash();
}

void VaultSession::set(vault::UnlockedKeys unlocked, const QString& authHash, std::optional<QString> token,
                       std::optional<QString> vaultId)
{
    ++generation;
    keys = std::make_unique<vault::UnlockedKeys>(std::move(unlocked));
    wipeHash();
    hash = authHash;
    sessionToken = std::move(token);
    if (vaultId) {
        id = std::move(vaultId);
    }
}

void VaultSession::clear()
{
    ++generation;
    keys.reset(); // guarded buffers are zeroed as they are released
    wipeHash();
    sessionToken.reset();
    id.reset();
    const auto pending = std::exchange(waiters, {});
    for (const auto& waiter : pending) {
        waiter(false);
    }
}

void VaultSession::renew(std::function<void(bool)> completion)
{
    if (!keys) {
        completion(false);
        return;
    }
    waiters.push_back(std::move(completion));
    if (waiters.size() > 1) {
        return; // one renewal serves every request that failed meanwhile
    }
    const int started = generation;
    renewer(hash, [this, started](std::optional<QString> newToken) {
        // A lock or sign-out since then has already failed the waiters; the token is stale.
        if (generation != started) {
            return;
        }
        if (newToken) {
            sessionToken = newToken;
        }
        const auto pending = std::exchange(waiters, {});
        for (const auto& waiter : pending) {
            waiter(newToken.has_value());
        }
    });
}

void VaultSession::wipeHash()
{
    wipe(hash);
}

} // namespace qh::client
