#pragma once

#include "vault/json_text.h"

#include <QString>

namespace qh::server {

class Clock;
class Database;

// Where "sent" e-mail goes: nothing leaves the machine. Every message is written to the server
// log, so a developer can read codes there, and kept in a table the control interface lists.
class Mailbox
{
public:
    Mailbox(Database& database, const Clock& clock);

    // kind names the purpose ("verify-email", "password-reset"); code is what the reader needs.
    void send(const QString& to, const QString& kind, const QString& subject, const QString& body, const QString& code);

    // {"messages": [{"id", "to", "kind", "subject", "body", "code", "sentAt"}…]}, oldest first.
    vault::OrderedJson messagesFor(const QString& email);

private:
    Database& database;
    const Clock& clock;
};

} // namespace qh::server
