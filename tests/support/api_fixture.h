/*
 * Builds an ApiClient over a ScriptedTransport with a TokenStore that already holds access token
 * "a" and no other tokens, so a test can call setUpClient and then drive the client.
 */
#pragma once

#include "client/access/api_client.h"
#include "client/access/token_store.h"
#include "support/memory_protection.h"
#include "support/scripted_transport.h"

#include <memory>

namespace qh::test {

// An API client with an access token, talking to a scripted server.
struct ApiFixture
{
    FailingProtection protection;
    std::unique_ptr<client::TokenStore> tokens;
    std::unique_ptr<ScriptedTransport> transport;
    // Declared after the objects it is given by reference, so it is destroyed before the transport
    // and the token store.
    std::unique_ptr<client::ApiClient> client;

    void setUpClient()
    {
        tokens = std::make_unique<client::TokenStore>(QString(), protection);
        tokens->save(client::Tokens{QStringLiteral("a"), std::nullopt, std::nullopt});
        transport = std::make_unique<ScriptedTransport>();
        client = std::make_unique<client::ApiClient>(*transport, *tokens, QStringLiteral("https://v.test/api"),
                                                     QStringLiteral("https://v.test/account"), QStringLiteral("c"));
    }
};

} // namespace qh::test
