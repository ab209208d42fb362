#include "client/security/password_verdicts.h"

#include "bridge-common/qt_wipe.h"
#include "crypto/blake2b.h"
#include "crypto/random.h"

namespace qh::client {

namespace {
constexpr std::size_t hashKeyBytes = 32;
constexpr std::size_t hashBytes = 32;
} // namespace

QByteArray PasswordVerdicts::keyFor(const QString& password)
{
    if (hashKey.data == nullptr) {
        hashKey = crypto::SecureMemory<unsigned char>(hashKeyBytes);
        crypto::randomBytes(std::span<unsigned char>(hashKey.data, hashKeyBytes));
    }
    QByteArray bytes = password.toUtf8();
    const crypto::Bytes hash =
        crypto::blake2b(crypto::ByteSpan(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()),
                        crypto::ByteSpan(hashKey.data, hashKeyBytes), hashBytes);
    wipe(bytes);
    return QByteArray(reinterpret_cast<const char*>(hash.data()), qsizetype(hash.size()));
}

const PasswordVerdicts::Verdict* PasswordVerdicts::find(const QByteArray& key) const
{
    const auto found = verdicts.constFind(key);
    return found == verdicts.constEnd() ? nullptr : &found.value();
}

void PasswordVerdicts::rememberEstimate(const QByteArray& key, int score, const QString& warning)
{
    verdicts[key].estimate = Estimate{score, warning};
}

void PasswordVerdicts::rememberBreach(const QByteArray& key, watchtower::Breach breach)
{
    verdicts[key].breach = breach;
}

void PasswordVerdicts::forget()
{
    hashKey = crypto::SecureMemory<unsigned char>();
    verdicts.clear();
}

} // namespace qh::client
