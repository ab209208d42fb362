#include "bridge-common/private_file.h"
#include "client/access/data_protection.h"
#include "crypto/aead.h"
#include "crypto/random.h"
#include "crypto/secure_memory.h"

#include <QDir>
#include <QFile>

#include <array>
#include <sodium.h>

// The blob is XChaCha20-Poly1305 under a random 32-byte per-user key, with the entropy as
// associated data; a blob from another user or machine meets another key and fails to open.
// The key lives in the desktop's keyring when one runs, encrypted there by the user's login
// secret; without one, in a 0600 file of the user's configuration home.

namespace qh::client {

namespace {

constexpr auto keyFileName = "data-protection.key";
const QString keyEntry = QStringLiteral("data-protection-key");

using Key = crypto::SecureMemory<unsigned char>;

Key keyFrom(QByteArray& bytes)
{
    Key key(crypto::keyBytes);
    std::copy(bytes.cbegin(), bytes.cend(), key.data);
    sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    return key;
}

QByteArray bytesOf(const Key& key)
{
    return QByteArray(reinterpret_cast<const char*>(key.data), qsizetype(key.bytes));
}

class KeyFileProtection : public DataProtection
{
public:
    KeyFileProtection(QString directory, KeyringAccess keyringAccess)
        : keyDirectory(std::move(directory))
        , keyring(std::move(keyringAccess))
    {}

    std::optional<QByteArray> protect(const QByteArray& plaintext, const QByteArray& entropy) override
    {
        const Key* current = loadKey(true).key;
        if (current == nullptr) {
            return std::nullopt;
        }
        std::array<unsigned char, crypto::nonceBytes> nonce{};
        const crypto::Bytes ciphertext = crypto::aeadEncrypt(asBytes(plaintext), asBytes(entropy),
                                                             crypto::ByteSpan(current->data, current->bytes), nonce);
        QByteArray blob(reinterpret_cast<const char*>(nonce.data()), qsizetype(nonce.size()));
        blob.append(reinterpret_cast<const char*>(ciphertext.data()), qsizetype(ciphertext.size()));
        return blob;
    }

    Unprotected unprotect(const QByteArray& blob, const QByteArray& entropy) override
    {
        if (blob.size() < qsizetype(crypto::nonceBytes + crypto::tagBytes)) {
            return {};
        }
        const KeyLookup found = loadKey(false);
        if (found.key == nullptr) {
            return {std::nullopt, found.outOfReach};
        }
        const crypto::ByteSpan bytes = asBytes(blob);
        auto plaintext = crypto::aeadOpen(bytes.subspan(crypto::nonceBytes), bytes.first(crypto::nonceBytes),
                                          asBytes(entropy), crypto::ByteSpan(found.key->data, found.key->bytes));
        if (!plaintext) {
            return {};
        }
        QByteArray result(reinterpret_cast<const char*>(plaintext->data()), qsizetype(plaintext->size()));
        sodium_memzero(plaintext->data(), plaintext->size());
        return {std::move(result), false};
    }

private:
    static crypto::ByteSpan asBytes(const QByteArray& bytes)
    {
        return crypto::ByteSpan(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
    }

    struct KeyLookup
    {
        const Key* key = nullptr;
        bool outOfReach = false; // no key now, but one may be in a keyring that is locked or not running
    };

    // The keyring's key is asked for once (it answers over D-Bus); the file is read on every
    // call, so that a key file someone replaced is noticed.
    KeyLookup loadKey(bool createIfMissing)
    {
        if (keyringKey) {
            return {&*keyringKey, false};
        }
        const bool keyringRuns = keyring.available();
        if (keyringRuns) {
            switch (fromKeyring(createIfMissing)) {
            case Lookup::Found:
                return {&*keyringKey, false};
            case Lookup::OutOfReach:
                return {nullptr, true};
            case Lookup::Missing:
                return {nullptr, false};
            case Lookup::UseFile:
                break;
            }
        }
        fileCopy = fileKey(createIfMissing);
        if (fileCopy) {
            return {&*fileCopy, false};
        }
        // Without a keyring now and without a key file, the key most likely sits in the keyring
        // that is not running this time.
        return {nullptr, !keyringRuns};
    }

    enum class Lookup { Found, OutOfReach, Missing, UseFile };

    Lookup fromKeyring(bool createIfMissing)
    {
        SecretService::Read stored = keyring.read(keyEntry);
        if (stored.outcome == SecretService::Outcome::Ok && stored.data.size() == qsizetype(crypto::keyBytes)) {
            keyringKey = keyFrom(stored.data);
            QFile::remove(keyPath());
            return Lookup::Found;
        }
        // An entry of the wrong size cannot have protected anything: it is replaced like a missing one.
        const bool unusable = stored.outcome == SecretService::Outcome::Ok;
        sodium_memzero(stored.data.data(), std::size_t(stored.data.size()));
        if (stored.outcome != SecretService::Outcome::NotFound && !unusable) {
            // The key may well be in the keyring, only out of reach now: a new one would orphan
            // every blob written with it.
            return Lookup::OutOfReach;
        }
        // A key from before the keyring moves there once, so that nobody is signed out by it.
        std::optional<Key> moving = fileKey(false);
        if (!moving && !createIfMissing) {
            return Lookup::Missing;
        }
        if (!moving) {
            moving.emplace(crypto::keyBytes);
            crypto::randomBytes(std::span<unsigned char>(moving->data, moving->bytes));
        }
        QByteArray contents = bytesOf(*moving);
        const SecretService::Outcome written = keyring.write(keyEntry, contents);
        sodium_memzero(contents.data(), std::size_t(contents.size()));
        if (written != SecretService::Outcome::Ok) {
            return Lookup::UseFile;
        }
        keyringKey = std::move(moving);
        QFile::remove(keyPath());
        return Lookup::Found;
    }

    QString keyPath() const { return QDir(keyDirectory).filePath(QString::fromLatin1(keyFileName)); }

    std::optional<Key> fileKey(bool createIfMissing) const
    {
        const QString path = keyPath();
        // A key others could read, or one reached through a link, protects nothing: it is
        // refused, and replaced by a fresh one when a blob is next written.
        if (std::optional<QByteArray> stored = readPrivateFile(path, qint64(crypto::keyBytes))) {
            if (stored->size() == qsizetype(crypto::keyBytes)) {
                return keyFrom(*stored);
            }
            sodium_memzero(stored->data(), std::size_t(stored->size()));
        }
        if (!createIfMissing) {
            return std::nullopt;
        }

        Key made(crypto::keyBytes);
        crypto::randomBytes(std::span<unsigned char>(made.data, made.bytes));
        QByteArray contents = bytesOf(made);
        const bool written = writePrivateFile(path, contents);
        sodium_memzero(contents.data(), std::size_t(contents.size()));
        if (!written) {
            return std::nullopt;
        }
        return made;
    }

    QString keyDirectory;
    KeyringAccess keyring;
    std::optional<Key> keyringKey;
    std::optional<Key> fileCopy;
};

} // namespace

std::unique_ptr<DataProtection> createUserDataProtection(const QString& keyDirectory, KeyringAccess keyring)
{
    return std::make_unique<KeyFileProtection>(keyDirectory, std::move(keyring));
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
