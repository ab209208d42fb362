#pragma once

#include "bridge-common/file_signature.h"
#include "support/blocking_http.h"
#include "support/server_process.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace qh::test {

// The stand-in server publishing updates over TLS from a throw-away folder, with a self-signed
// certificate for 127.0.0.1 made by the openssl command, a release key and the keys of others.
// Tests trust the certificate through the updater's extra roots and the keys through a trust list.
class UpdatePublisher
{
public:
    enum class Signer {
        Release,        // "Tarnwick LLC", on the trust list
        OtherPublisher, // "Someone Else", also on the trust list
        Stranger,       // a key nobody trusts
        Nobody,         // no signature file
    };

    UpdatePublisher();
    ~UpdatePublisher();

    // The keys and the folder exist from construction; start() adds the server.
    // Empty on success, else why the server or the certificate could not be made.
    QString start();

    QList<QSslCertificate> roots() const { return certificate; }
    client::TrustList trustList() const;
    QUrl feedUrl() const;
    QUrl fileUrl(const QString& name) const;
    QString folder() const;

    // Writes the package and, unless Nobody, its signature; returns the package's SHA-256 (hex).
    QString publishPackage(const QString& name, const QByteArray& contents, Signer signer = Signer::Release);
    void publishFeed(const vault::OrderedJson& feed);
    // "none", "stall" or "cut" for the files after afterBytes of their body; false when refused.
    bool setFault(const QString& fault, qint64 afterBytes = 0);
    bool overrideFeed(const vault::OrderedJson& feed);

private:
    struct Keys;

    QTemporaryDir directory;
    std::unique_ptr<Keys> keys;
    QList<QSslCertificate> certificate;
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<BlockingHttp> control;
};

} // namespace qh::test
