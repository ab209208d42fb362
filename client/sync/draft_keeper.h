#pragma once

#include "crypto/aead.h"
#include "crypto/bytes.h"
#include "vault/item_form.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qh::client {

class VaultSession;

// Keeps the item editor's unsaved form across a lock, sealed under the vault key that the lock
// wipes: while the vault is locked the draft is as unreadable as the vault, and only the same
// account opening the same vault again can read it. It lives in memory only.
class DraftKeeper
{
public:
    struct Draft
    {
        std::optional<std::string> itemId;       // absent: a new item
        std::optional<std::int32_t> baseVersion; // the version the edit started from
        ItemForm form;
    };

    using AccountId = std::function<std::optional<QString>()>;

    DraftKeeper(const VaultSession& session, AccountId accountId);
    ~DraftKeeper();
    DraftKeeper(const DraftKeeper&) = delete;
    DraftKeeper& operator=(const DraftKeeper&) = delete;

    // Replaces any earlier draft; keeps nothing while the vault is not open.
    void keep(const Draft& draft);
    // The draft, once the vault is open again. A draft that the open vault's key, account and
    // vault id do not open is dropped.
    std::optional<Draft> take();
    void discard();

    bool holdsDraft() const { return !sealed.empty(); }
    const crypto::Bytes& sealedBytes() const { return sealed; }

private:
    std::optional<std::string> boundContext() const;

    const VaultSession& session;
    AccountId accountId;
    crypto::Bytes sealed;
    std::array<unsigned char, crypto::nonceBytes> nonce{};
};

} // namespace qh::client
