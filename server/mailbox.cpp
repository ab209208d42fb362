#include "server/mailbox.h"

#include "server/account_store.h"
#include "server/clock.h"
#include "server/database.h"
#include "server/server_time.h"

#include <QLoggingCategory>

namespace qh::server {

namespace {

Q_LOGGING_CATEGORY(lcMail, "tarnwick.server.mail")

} // namespace

Mailbox::Mailbox(Database& database, const Clock& clock)
    : database(database)
    , clock(clock)
{}

void Mailbox::send(const QString& to, const QString& kind, const QString& subject, const QString& body,
                   const QString& code)
{
    const QString recipient = AccountStore::normalizeEmail(to);
    database.run(QStringLiteral("INSERT INTO mailbox (recipient, kind, subject, body, code, sent_at)"
                                " VALUES (?, ?, ?, ?, ?, ?)"),
                 {recipient, kind, subject, body, code.isEmpty() ? QVariant() : QVariant(code),
                  QVariant::fromValue<qint64>(clock.nowMs())});
    qCInfo(lcMail, "to %s: %s%s", qUtf8Printable(recipient), qUtf8Printable(subject),
           code.isEmpty() ? "" : qUtf8Printable(QStringLiteral(" (code %1)").arg(code)));
}

vault::OrderedJson Mailbox::messagesFor(const QString& email)
{
    vault::OrderedJson messages = vault::OrderedJson::array();
    QSqlQuery& query = database.run(QStringLiteral("SELECT id, recipient, kind, subject, body, code, sent_at"
                                                   " FROM mailbox WHERE recipient = ? ORDER BY id"),
                                    {AccountStore::normalizeEmail(email)});
    while (query.next()) {
        vault::OrderedJson message = vault::OrderedJson::object();
        message["id"] = query.value(0).toLongLong();
        message["to"] = query.value(1).toString().toStdString();
        message["kind"] = query.value(2).toString().toStdString();
        message["subject"] = query.value(3).toString().toStdString();
        message["body"] = query.value(4).toString().toStdString();
        message["code"] = query.value(5).isNull() ? vault::OrderedJson()
                                                  : vault::OrderedJson(query.value(5).toString().toStdString());
        message["sentAt"] = formatTime(query.value(6).toLongLong());
        messages.push_back(std::move(message));
    }
    query.finish();
    return {{"messages", messages}};
}

} // namespace qh::server
