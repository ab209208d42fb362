#pragma once

#include "support/blocking_http.h"

#include <QByteArray>
#include <QString>

namespace qh::test {

// The sign-in steps the desktop application takes, for tests that need an account on the
// stand-in server. They read e-mailed codes through the control interface.
namespace server_accounts {

inline const QString clientId = QStringLiteral("quillhaven-desktop");
inline const QString redirectUri = QStringLiteral("app.tarnwick.passwords.desktop://auth/callback");
inline const QString scope = QStringLiteral("openid email profile offline_access");
inline const QString defaultPassword = QStringLiteral("correct horse battery");

struct Pkce
{
    QByteArray verifier;
    QByteArray challenge;

    static Pkce create();
};

struct Tokens
{
    QByteArray access;
    QByteArray refresh;
    QByteArray id;

    bool isValid() const { return !access.isEmpty(); }
};

// The code of the newest dev-mailbox message of that kind, or an empty text.
QString latestCode(BlockingHttp& http, const QString& email, const QString& kind = QStringLiteral("verify-email"));

HttpReply registerAccount(BlockingHttp& http, const QString& email, const QString& password = defaultPassword);
HttpReply verifyEmail(BlockingHttp& http, const QString& email, const QString& code, const Pkce& pkce);
HttpReply login(BlockingHttp& http, const QString& email, const QString& password, const Pkce& pkce);
HttpReply exchangeCode(BlockingHttp& http, const QByteArray& code, const QByteArray& verifier,
                       const QString& redirect = redirectUri, const QString& client = clientId);
HttpReply refresh(BlockingHttp& http, const QByteArray& refreshToken);
Tokens tokensOf(const HttpReply& reply);

// Registers, verifies the e-mail with the mailed code and redeems the code: a signed-in account.
// Empty tokens when a step fails.
Tokens signUp(BlockingHttp& http, const QString& email, const QString& password = defaultPassword);

// With the account's bearer token set on http: creates the vault, or unlocks it, and returns
// the vault session token; empty when the server refuses.
QByteArray createVault(BlockingHttp& http, const QByteArray& authHash = "auth-hash-of-the-master-password");
QByteArray unlockVault(BlockingHttp& http, const QByteArray& authHash = "auth-hash-of-the-master-password");

// A POST /api/vault/init body with made-up but well-formed key material.
vault::OrderedJson vaultInitBody(const QByteArray& authHash = "auth-hash-of-the-master-password");
QByteArray authHashBase64(const QByteArray& authHash);

} // namespace server_accounts

} // namespace qh::test
