#include "support/update_publisher.h"

#include "crypto/initialize.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sodium.h>

namespace qh::test {

namespace {

struct KeyPair
{
    QByteArray publicKey{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray secretKey{crypto_sign_SECRETKEYBYTES, '\0'};

    KeyPair()
    {
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
};

} // namespace

struct UpdatePublisher::Keys
{
    KeyPair release;
    KeyPair other;
    KeyPair stranger;
};

UpdatePublisher::UpdatePublisher()
{
    crypto::ensureInitialized();
    keys = std::make_unique<Keys>();
    QDir(directory.path()).mkdir(QStringLiteral("updates"));
}

UpdatePublisher::~UpdatePublisher() = default;

QString UpdatePublisher::start()
{
    if (!QDir(folder()).exists()) {
        return QStringLiteral("no temporary folder");
    }
    const QString certPath = directory.filePath(QStringLiteral("feed.crt"));
    const QString keyPath = directory.filePath(QStringLiteral("feed.key"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyPath, "-out",
                   certPath});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        return QStringLiteral("openssl could not make a certificate: %1 %2")
            .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
    }
    certificate = QSslCertificate::fromPath(certPath, QSsl::Pem);
    if (certificate.isEmpty()) {
        return QStringLiteral("openssl wrote no certificate");
    }
    server = std::make_unique<ServerProcess>(
        QStringList{"--updates", folder(), "--tls-port", "0", "--tls-cert", certPath, "--tls-key", keyPath});
    if (!server->start()) {
        return server->errorString();
    }
    if (server->updatesUrl().isEmpty()) {
        return QStringLiteral("the server did not report its update listener");
    }
    control = std::make_unique<BlockingHttp>(server->baseUrl());
    return {};
}

client::TrustList UpdatePublisher::trustList() const
{
    return {{QStringLiteral("Tarnwick LLC"), keys->release.publicKey},
            {QStringLiteral("Someone Else"), keys->other.publicKey}};
}

QUrl UpdatePublisher::feedUrl() const
{
    return fileUrl(QStringLiteral("latest.json"));
}

QUrl UpdatePublisher::fileUrl(const QString& name) const
{
    return server->updatesUrl().resolved(QUrl(name));
}

QString UpdatePublisher::folder() const
{
    return directory.filePath(QStringLiteral("updates"));
}

QString UpdatePublisher::publishPackage(const QString& name, const QByteArray& contents, Signer signer)
{
    const QString path = QDir(folder()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size()) {
        return {};
    }
    file.close();
    QFile::remove(path + QStringLiteral(".sig"));
    bool signedIt = true;
    switch (signer) {
    case Signer::Release:
        signedIt = client::signFile(path, QStringLiteral("Tarnwick LLC"), keys->release.secretKey);
        break;
    case Signer::OtherPublisher:
        signedIt = client::signFile(path, QStringLiteral("Someone Else"), keys->other.secretKey);
        break;
    case Signer::Stranger:
        signedIt = client::signFile(path, QStringLiteral("Tarnwick LLC"), keys->stranger.secretKey);
        break;
    case Signer::Nobody:
        break;
    }
    return signedIt ? QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex())
                    : QString();
}

void UpdatePublisher::publishFeed(const vault::OrderedJson& feed)
{
    QFile file(QDir(folder()).filePath(QStringLiteral("latest.json")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QByteArray::fromStdString(feed.dump()));
    }
}

bool UpdatePublisher::setFault(const QString& fault, qint64 afterBytes)
{
    return control
               ->post(QStringLiteral("/_control/updates"), {{"fault", fault.toStdString()}, {"afterBytes", afterBytes}})
               .status == 200;
}

bool UpdatePublisher::overrideFeed(const vault::OrderedJson& feed)
{
    return control->post(QStringLiteral("/_control/updates"), {{"feed", feed}}).status == 200;
}

} // namespace qh::test
