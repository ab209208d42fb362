#include "client/access/token_store.h"

#include "bridge-common/private_file.h"
#include "client/access/data_protection.h"
#include "client/access/error_messages.h"

#include <QFile>
#include <QtDebug>

#include <sodium.h>

namespace qh::client {

namespace {

const QByteArray entropy = QByteArrayLiteral("io.viradavuvav.desktop.tokens.v1");

std::optional<QString> nonEmptyString(const vault::OrderedJson& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

void wipe(QByteArray& bytes)
{
    sodium_memzero(bytes.data(), std::size_t(bytes.size()));
}

} // namespace

std::optional<Tokens> readTokens(const QByteArray& body, const std::optional<Tokens>& previous)
{
    const auto object = jsonObjectBody(body);
    if (!object) {
        return std::nullopt;
    }
    const auto access = nonEmptyString(*object, "access_token");
    if (!access) {
        return std::nullopt;
    }
    Tokens tokens;
    tokens.accessToken = *access;
    tokens.refreshToken = nonEmptyString(*object, "refresh_token");
    tokens.idToken = nonEmptyString(*object, "id_token");
    if (previous) {
        if (!tokens.refreshToken) {
            tokens.refreshToken = previous->refreshToken;
        }
        if (!tokens.idToken) {
            tokens.idToken = previous->idToken;
        }
    }
    return tokens;
}

TokenStore::TokenStore(QString filePath, DataProtection& protectionService)
    : path(std::move(filePath))
    , protection(protectionService)
{}

void TokenStore::load()
{
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray blob = file.readAll();
    file.close();
    Unprotected opened = protection.unprotect(blob, entropy);
    if (opened.plaintext) {
        current = readTokens(*opened.plaintext, std::nullopt);
        wipe(*opened.plaintext);
    } else if (opened.keyOutOfReach) {
        // Signed out for this run only: the file opens again once the keyring is back.
        qWarning("The sign-in can't be read now: the keyring holding its key is locked or not running");
        return;
    }
    if (!current) {
        // Another user's or a damaged file: useless, and signing in again will replace it.
        QFile::remove(path);
    }
}

void TokenStore::save(const Tokens& tokens)
{
    current = tokens;
    if (path.isEmpty()) {
        return;
    }
    vault::OrderedJson object = vault::OrderedJson::object();
    object["access_token"] = tokens.accessToken.toStdString();
    if (tokens.refreshToken) {
        object["refresh_token"] = tokens.refreshToken->toStdString();
    }
    if (tokens.idToken) {
        object["id_token"] = tokens.idToken->toStdString();
    }
    std::string text = vault::dumpJson(object);
    const std::optional<QByteArray> blob = protection.protect(QByteArray::fromStdString(text), entropy);
    sodium_memzero(text.data(), text.size());
    object.clear();
    if (!blob) {
        return; // the old file stays; these tokens live for this run only
    }
    writePrivateFile(path, *blob);
}

void TokenStore::clear()
{
    current.reset();
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

std::optional<QString> TokenStore::claim(const char* name) const
{
    if (!current || !current->idToken) {
        return std::nullopt;
    }
    const QStringList parts = current->idToken->split(QLatin1Char('.'));
    if (parts.size() < 2) {
        return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(
        parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    const auto payload = jsonObjectBody(*decoded);
    if (!payload) {
        return std::nullopt;
    }
    return nonEmptyString(*payload, name);
}

} // namespace qh::client
