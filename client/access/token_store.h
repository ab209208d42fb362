#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qh::client {

class DataProtection;

struct Tokens
{
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;

    bool operator==(const Tokens&) const = default;
};

// A token response (or the saved file's content): needs a non-empty "access_token";
// refresh and id tokens fall back to the previous ones when the response leaves them out.
std::optional<Tokens> readTokens(const QByteArray& body, const std::optional<Tokens>& previous);

// The account's OAuth tokens, in memory and in session.bin protected for this user only.
class TokenStore
{
public:
    // An empty path keeps the tokens in memory only.
    TokenStore(QString filePath, DataProtection& protection);

    // Reads session.bin; a file that does not open for this user or holds no tokens is deleted,
    // one whose key is out of reach just now (locked or absent keyring) is kept.
    void load();
    void save(const Tokens& tokens);
    void clear();

    const std::optional<Tokens>& tokens() const { return current; }
    // A claim of the id token's payload, when it is a non-empty string.
    std::optional<QString> claim(const char* name) const;

private:
    QString path;
    DataProtection& protection;
    std::optional<Tokens> current;
};

} // namespace qh::client
