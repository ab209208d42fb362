#pragma once

#include "client/access/api_error.h"
#include "client/access/vault_records.h"

#include <functional>

namespace qh::vault {
struct NewVault;
}

namespace qh::client {

class ApiClient;

// The account-level vault endpoints as typed calls. All go without the vault-session header.
class VaultApi
{
public:
    explicit VaultApi(ApiClient& client);

    void me(std::function<void(Result<Me>)> completion);
    void status(std::function<void(Result<AccountStatus>)> completion);
    void state(std::function<void(Result<VaultState>)> completion);
    // Takes the hash by value: a temporary handed in is this call's alone and is wiped here, while
    // a copy shared with the session is left to the session.
    void unlock(QString authHashBase64, std::function<void(Result<UnlockResponse>)> completion);
    void initVault(const vault::NewVault& material, std::function<void(Result<OpenedVault>)> completion);

private:
    ApiClient& client;
};

} // namespace qh::client
