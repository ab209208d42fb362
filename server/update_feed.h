#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;

namespace qh::server {

class Router;

// The published updates: `/updates/latest.json` and the files beside it, read from one folder
// and served over TLS only, since the application fetches updates over HTTPS alone. Files are
// streamed in slices so that an installer never sits in memory. With the controls on, a test may
// replace the feed, or have downloads stall or break off after some bytes.
class UpdateFeed : public QObject
{
public:
    UpdateFeed(QString folder, QObject* parent = nullptr);
    ~UpdateFeed() override;

    // Loads the PEM certificate and key and listens; false with the reason in error.
    bool listen(const QString& host, quint16 port, const QString& certificatePath, const QString& keyPath,
                QString& error);
    quint16 port() const;

    // POST /_control/updates {"feed": object or null, "fault": "none" | "stall" | "cut", "afterBytes": n}
    void registerControls(Router& router);

private:
    enum class Fault { None, Stall, Cut };
    struct Transfer;

    void onConnection();
    void onReadable(QSslSocket* socket);
    void respond(QSslSocket* socket, const QByteArray& head);
    void sendHead(QSslSocket* socket, int status, const QByteArray& contentType, qint64 length);
    void sendError(QSslSocket* socket, int status, const QByteArray& text);
    void pump(QSslSocket* socket);

    QString folder;
    std::unique_ptr<QSslServer> server;
    QHash<QSslSocket*, std::shared_ptr<Transfer>> transfers;
    std::optional<QByteArray> feedOverride;
    Fault fault = Fault::None;
    qint64 faultAfterBytes = 0;
};

} // namespace qh::server
