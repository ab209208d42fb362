#include "bridge-common/private_file.h"
#include "client/access/data_protection.h"
#include "crypto/aead.h"
#include "crypto/random.h"
#include "crypto/secure_memory.h"

#include <QDir>

#include <array>
#include <sodium.h>

// Linux has no per-user protection service: the blob is XChaCha20-Poly1305 under a random
// 32-byte key in a 0600 file of the user's configuration home, with the entropy as
// associated data. A blob from another user or machine meets another key and fails to open.

namespace qh::client {

namespace {

constexpr auto keyFileName = "data-protection.key";

class KeyFileProtection : public DataProtection
{
public:
    explicit KeyFileProtection(QString directory)
        : keyDirectory(std::move(directory))
    {}

    std::optional<QByteArray> protect(const QByteArray& plaintext, const QByteArray& entropy) override
    {
        const auto key = loadKey(true);
        if (!key) {
            return std::nullopt;
        }
        std::array<unsigned char, crypto::nonceBytes> nonce{};
        const crypto::Bytes ciphertext =
            crypto::aeadEncrypt(asBytes(plaintext), asBytes(entropy), crypto::ByteSpan(key->data, key->bytes), nonce);
        QByteArray blob(reinterpret_cast<const char*>(nonce.data()), qsizetype(nonce.size()));
        blob.append(reinterpret_cast<const char*>(ciphertext.data()), qsizetype(ciphertext.size()));
        return blob;
    }

    std::optional<QByteArray> unprotect(const QByteArray& blob, const QByteArray& entropy) override
    {
        if (blob.size() < qsizetype(crypto::nonceBytes + crypto::tagBytes)) {
            return std::nullopt;
        }
        const auto key = loadKey(false);
        if (!key) {
            return std::nullopt;
        }
        const crypto::ByteSpan bytes = asBytes(blob);
        auto plaintext = crypto::aeadOpen(bytes.subspan(crypto::nonceBytes), bytes.first(crypto::nonceBytes),
                                          asBytes(entropy), crypto::ByteSpan(key->data, key->bytes));
        if (!plaintext) {
            return std::nullopt;
        }
        QByteArray result(reinterpret_cast<const char*>(plaintext->data()), qsizetype(plaintext->size()));
        sodium_memzero(plaintext->data(), plaintext->size());
        return result;
    }

private:
    static crypto::ByteSpan asBytes(const QByteArray& bytes)
    {
        return crypto::ByteSpan(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
    }

    std::optional<crypto::SecureMemory<unsigned char>> loadKey(bool createIfMissing) const
    {
        const QString path = QDir(keyDirectory).filePath(QString::fromLatin1(keyFileName));
        // A key others could read, or one reached through a link, protects nothing: it is
        // refused, and replaced by a fresh one when a blob is next written.
        if (std::optional<QByteArray> stored = readPrivateFile(path, qint64(crypto::keyBytes))) {
            const bool whole = stored->size() == qsizetype(crypto::keyBytes);
            std::optional<crypto::SecureMemory<unsigned char>> key;
            if (whole) {
                key.emplace(crypto::keyBytes);
                std::copy(stored->cbegin(), stored->cend(), key->data);
            }
            sodium_memzero(stored->data(), std::size_t(stored->size()));
            if (whole) {
                return key;
            }
        }
        if (!createIfMissing) {
            return std::nullopt;
        }

        crypto::SecureMemory<unsigned char> key(crypto::keyBytes);
        crypto::randomBytes(std::span<unsigned char>(key.data, key.bytes));
        QByteArray contents(reinterpret_cast<const char*>(key.data), qsizetype(key.bytes));
        const bool written = writePrivateFile(path, contents);
        sodium_memzero(contents.data(), std::size_t(contents.size()));
        if (!written) {
            return std::nullopt;
        }
        return key;
    }

    QString keyDirectory;
};

} // namespace

std::unique_ptr<DataProtection> createUserDataProtection(const QString& keyDirectory)
{
    return std::make_unique<KeyFileProtection>(keyDirectory);
}

QString defaultProtectionKeyDirectory()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return QDir::cleanPath(base + QStringLiteral("/Tarnwick"));
}

} // namespace qh::client
