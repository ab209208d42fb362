// tarnwick-sign keygen SECRET_KEY_FILE      writes a new secret key (0600), prints the public key
// tarnwick-sign sign SECRET_KEY_FILE SIGNER FILE...   writes FILE.sig for each file
#include "bridge-common/file_signature.h"
#include "bridge-common/private_file.h"
#include "crypto/initialize.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstring>
#include <sodium.h>

namespace {

int usage()
{
    std::fputs("usage: tarnwick-sign keygen SECRET_KEY_FILE\n"
               "       tarnwick-sign sign SECRET_KEY_FILE SIGNER FILE...\n",
               stderr);
    return 2;
}

int keygen(const QString& secretKeyFile)
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char*>(secretKey.data()));
    const bool written = qh::client::writePrivateFile(secretKeyFile, secretKey);
    sodium_memzero(secretKey.data(), std::size_t(secretKey.size()));
    if (!written) {
        std::fprintf(stderr, "Can't write %s.\n", qPrintable(secretKeyFile));
        return 1;
    }
    std::printf("%s\n", QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64().constData());
    return 0;
}

int sign(const QString& secretKeyFile, const QString& signer, char** files, int count)
{
    auto secretKey = qh::client::readPrivateFile(secretKeyFile, crypto_sign_SECRETKEYBYTES);
    if (!secretKey || secretKey->size() != crypto_sign_SECRETKEYBYTES) {
        std::fprintf(stderr, "%s is not a private secret key file.\n", qPrintable(secretKeyFile));
        return 1;
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        QString error;
        if (!qh::client::signFile(QString::fromLocal8Bit(files[i]), signer, *secretKey, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            status = 1;
        }
    }
    sodium_memzero(secretKey->data(), std::size_t(secretKey->size()));
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    qh::crypto::ensureInitialized();
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0) {
        return keygen(QString::fromLocal8Bit(argv[2]));
    }
    if (argc >= 5 && std::strcmp(argv[1], "sign") == 0) {
        return sign(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), argv + 4, argc - 4);
    }
    return usage();
}
