#pragma once

#include "client/security/watchtower_report.h"
#include "crypto/secure_memory.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace qh::client {

// What the security review learnt about each password while the vault is open, so that a rescan
// after a touch or an edit elsewhere rates and looks up only the passwords it has not met. A
// password is known only by its BLAKE2b under a random key that forget() wipes with the rest.
class PasswordVerdicts
{
public:
    struct Estimate
    {
        int score = 0;
        QString warning;
    };
    struct Verdict
    {
        std::optional<Estimate> estimate;
        std::optional<watchtower::Breach> breach; // only answers: a failed lookup is asked again
    };

    PasswordVerdicts() = default;
    PasswordVerdicts(const PasswordVerdicts&) = delete;
    PasswordVerdicts& operator=(const PasswordVerdicts&) = delete;

    // The password's name in the table; draws the session's key on first use.
    QByteArray keyFor(const QString& password);
    // Null when nothing is known.
    const Verdict* find(const QByteArray& key) const;
    void rememberEstimate(const QByteArray& key, int score, const QString& warning);
    void rememberBreach(const QByteArray& key, watchtower::Breach breach);
    // Wipes the key and drops every verdict; the next keyFor() draws a new key.
    void forget();

private:
    crypto::SecureMemory<unsigned char> hashKey;
    QHash<QByteArray, Verdict> verdicts;
};

} // namespace qh::client
