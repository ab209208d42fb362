#pragma once

#include <QString>
#include <QStringList>

namespace qh::server {

// The one OAuth client the account service knows: the desktop application, a public client
// that proves itself with PKCE instead of a secret.
struct OAuthClient
{
    static QString clientId() { return QStringLiteral("quillhaven-desktop"); }
    static QString redirectUri() { return QStringLiteral("app.tarnwick.passwords.desktop://auth/callback"); }
    static QStringList scopes() { return {"openid", "email", "profile", "offline_access"}; }
};

} // namespace qh::server
