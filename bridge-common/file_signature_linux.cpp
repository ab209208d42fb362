#include "bridge-common/file_signature.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <optional>
#include <sodium.h>

namespace qh::client {

namespace {

constexpr qint64 maxSignatureFileBytes = 4096;
constexpr qint64 readChunkBytes = 1 << 16;

struct DetachedSignature
{
    QString signer;
    QByteArray publicKey;
    QByteArray signature;
};

QString signaturePath(const QString& path)
{
    return path + QStringLiteral(".sig");
}

std::optional<DetachedSignature> readSignature(const QString& path)
{
    QFile file(signaturePath(path));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSignatureFileBytes) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.read(maxSignatureFileBytes)).object();
    const auto decode = [&object](const char* key) {
        const auto bytes = QByteArray::fromBase64Encoding(object.value(QLatin1String(key)).toString().toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        return bytes ? *bytes : QByteArray();
    };
    DetachedSignature signature{object.value(QLatin1String("signer")).toString(), decode("key"), decode("signature")};
    if (signature.publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.signature.size() != crypto_sign_BYTES) {
        return std::nullopt;
    }
    return signature;
}

// The file is hashed as it is read (Ed25519ph), so an installer never has to fit in memory.
bool feedFile(const QString& path, crypto_sign_state& state)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    crypto_sign_init(&state);
    QByteArray chunk(readChunkBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(chunk.constData()),
                           static_cast<unsigned long long>(got));
    }
}

} // namespace

const TrustList& builtInTrustList()
{
    static const TrustList list = [] {
        TrustList signers;
#ifdef TARNWICK_RELEASE_SIGNING_KEY
        const auto key = QByteArray::fromBase64Encoding(QByteArrayLiteral(TARNWICK_RELEASE_SIGNING_KEY),
                                                        QByteArray::AbortOnBase64DecodingErrors);
        if (key && key->size() == crypto_sign_PUBLICKEYBYTES) {
            signers.push_back({QStringLiteral("Tarnwick LLC"), *key});
        }
#endif
        return signers;
    }();
    return list;
}

SignatureCheck verifyFileSignature(const QString& path, const QString& expectedSigner, bool /*checkRevocation*/,
                                   const TrustList& trustList)
{
    SignatureCheck check;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        check.message = QStringLiteral("The file doesn't exist.");
        return check;
    }
    const auto signature = readSignature(path);
    if (!signature) {
        check.message = QStringLiteral("The file isn't signed.");
        return check;
    }
    check.signer = signature->signer;
    crypto_sign_state state;
    const bool intact =
        feedFile(path, state) &&
        crypto_sign_final_verify(&state, reinterpret_cast<const unsigned char*>(signature->signature.constData()),
                                 reinterpret_cast<const unsigned char*>(signature->publicKey.constData())) == 0;
    sodium_memzero(&state, sizeof state);
    if (!intact) {
        check.message = QStringLiteral("The file was changed after it was signed.");
    } else {
        const TrustedSigner* known = nullptr;
        for (const TrustedSigner& candidate : trustList) {
            if (candidate.publicKey == signature->publicKey) {
                known = &candidate;
                break;
            }
        }
        if (known == nullptr) {
            check.message = QStringLiteral("The file's signature doesn't chain to a trusted certificate authority.");
        } else {
            // A signature names whoever it likes; the trust list says who holds the key.
            check.trusted = true;
            check.signer = known->name;
        }
    }
    check.signerMatches = !expectedSigner.isEmpty() && expectedSigner == check.signer;
    if (check.trusted && !check.signerMatches) {
        check.message = QStringLiteral("The file is signed by someone other than %1.").arg(expectedSigner);
    }
    return check;
}

bool signFile(const QString& path, const QString& signer, const QByteArray& secretKey, QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES) {
        return fail(QStringLiteral("The secret key must be %1 bytes.").arg(crypto_sign_SECRETKEYBYTES));
    }
    crypto_sign_state state;
    if (!feedFile(path, state)) {
        return fail(QStringLiteral("Can't read %1.").arg(path));
    }
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_final_create(&state, signature, nullptr, reinterpret_cast<const unsigned char*>(secretKey.constData()));
    sodium_memzero(&state, sizeof state);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_ed25519_sk_to_pk(publicKey, reinterpret_cast<const unsigned char*>(secretKey.constData()));

    QJsonObject object;
    object.insert(QStringLiteral("signer"), signer);
    object.insert(
        QStringLiteral("key"),
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64()));
    object.insert(
        QStringLiteral("signature"),
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), sizeof signature).toBase64()));
    QSaveFile file(signaturePath(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit()) {
        return fail(QStringLiteral("Can't write %1.").arg(signaturePath(path)));
    }
    return true;
}

} // namespace qh::client
