#include "client/access/error_messages.h"

#include "vault/json_error.h"

#include <QHash>

namespace qh::client {

namespace {

const QHash<QString, QString>& codeMessages()
{
    static const QHash<QString, QString> messages{
        {QStringLiteral("invalid_master_password"), QStringLiteral("Incorrect master password.")},
        {QStringLiteral("vault_already_initialized"),
         QStringLiteral("This account already has a vault. Unlock it instead.")},
        {QStringLiteral("no_vault"), QStringLiteral("This account has no vault yet.")},
        {QStringLiteral("vault_locked"), QStringLiteral("The vault is locked. Unlock it again.")},
        {QStringLiteral("vault_session_expired"), QStringLiteral("The vault session expired. Unlock it again.")},
        {QStringLiteral("vault_session_invalid"),
         QStringLiteral("The vault session is no longer valid. Unlock it again.")},
        {QStringLiteral("version_mismatch"), QStringLiteral("This item was changed elsewhere.")},
    };
    return messages;
}

std::optional<QString> firstString(const vault::OrderedJson& container)
{
    for (const auto& value : container) {
        if (value.is_string()) {
            return QString::fromStdString(value.get<std::string>());
        }
        if (value.is_array()) {
            for (const auto& element : value) {
                if (element.is_string()) {
                    return QString::fromStdString(element.get<std::string>());
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<vault::OrderedJson> jsonObjectBody(const QByteArray& body)
{
    try {
        vault::OrderedJson parsed = vault::parseJson(std::string_view(body.constData(), std::size_t(body.size())));
        if (parsed.is_object()) {
            return parsed;
        }
    } catch (const vault::JsonError&) {
    }
    return std::nullopt;
}

std::optional<QString> stringMember(const std::optional<vault::OrderedJson>& body, const char* key)
{
    if (!body) {
        return std::nullopt;
    }
    const auto found = body->find(key);
    if (found == body->end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

QString errorMessageFor(int status, const std::optional<vault::OrderedJson>& body, const QString& fallback)
{
    if (const auto message = stringMember(body, "message"); message && !message->trimmed().isEmpty()) {
        return *message;
    }
    if (const auto code = stringMember(body, "error")) {
        const auto known = codeMessages().constFind(*code);
        if (known != codeMessages().constEnd()) {
            return *known;
        }
    }
    if (status == 429) {
        return QStringLiteral("Too many attempts. Wait a minute and try again.");
    }
    if (body) {
        const auto errors = body->find("errors");
        if (errors != body->end() && errors->is_structured()) {
            if (auto first = firstString(*errors)) {
                return *first;
            }
        }
    }
    if (const auto detail = stringMember(body, "detail"); detail && !detail->isEmpty()) {
        return *detail;
    }
    return fallback;
}

} // namespace qh::client
