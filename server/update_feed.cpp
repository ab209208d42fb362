#include "server/update_feed.h"

#include "server/http_error.h"
#include "server/json_body.h"
#include "server/router.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

namespace qh::server {

namespace {

constexpr qsizetype maxHeadBytes = 16 * 1024;
constexpr qint64 sliceBytes = 64 * 1024;
// Enough queued to keep the line busy, little enough that a stalled reader holds no installer.
constexpr qint64 queuedBytes = 4 * sliceBytes;

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    default:
        return "Error";
    }
}

} // namespace

struct UpdateFeed::Transfer
{
    QByteArray head;
    bool answered = false;
    std::unique_ptr<QFile> file;
    qint64 sent = 0;
    qint64 limit = -1; // bytes of the body to send before the fault; -1: all of it
    Fault fault = Fault::None;
    bool done = false;
};

UpdateFeed::UpdateFeed(QString folder, QObject* parent)
    : QObject(parent)
    , folder(std::move(folder))
{}

UpdateFeed::~UpdateFeed()
{
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
    }
}

bool UpdateFeed::listen(const QString& host, quint16 port, const QString& certificatePath, const QString& keyPath,
                        QString& error)
{
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the TLS certificate %1 or key %2").arg(certificatePath, keyPath);
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
    const QByteArray keyText = keyFile.readAll();
    QSslKey key(keyText, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        key = QSslKey(keyText, QSsl::Rsa, QSsl::Pem);
    }
    if (chain.isEmpty() || key.isNull()) {
        error = QStringLiteral("the TLS certificate %1 or key %2 is not PEM").arg(certificatePath, keyPath);
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients are not asked for certificates
    server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &UpdateFeed::onConnection);
    if (!server->listen(QHostAddress(host), port)) {
        error = QStringLiteral("cannot listen for updates on %1:%2: %3").arg(host).arg(port).arg(server->errorString());
        server.reset();
        return false;
    }
    return true;
}

quint16 UpdateFeed::port() const
{
    return server ? server->serverPort() : 0;
}

void UpdateFeed::registerControls(Router& router)
{
    router.add("POST", QStringLiteral("/_control/updates"), [this](const HttpRequest& request, const RouteParams&) {
        const JsonBody body = JsonBody::parse(request.body);
        if (body.has("feed")) {
            const auto& feed = body.json().at("feed");
            if (feed.is_null()) {
                feedOverride.reset();
            } else if (feed.is_object()) {
                feedOverride = QByteArray::fromStdString(feed.dump());
            } else {
                throw invalidField("feed", "feed must be an object or null.");
            }
        }
        if (const auto name = body.optionalString("fault")) {
            if (*name == "none") {
                fault = Fault::None;
            } else if (*name == "stall") {
                fault = Fault::Stall;
            } else if (*name == "cut") {
                fault = Fault::Cut;
            } else {
                throw invalidField("fault", "fault must be none, stall or cut.");
            }
            faultAfterBytes = body.optionalInteger("afterBytes", 0, INT64_MAX).value_or(0);
        }
        return jsonResponse(200, vault::OrderedJson::object());
    });
}

void UpdateFeed::onConnection()
{
    while (server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server->nextPendingConnection());
        if (socket == nullptr) {
            continue;
        }
        transfers.insert(socket, std::make_shared<Transfer>());
        connect(socket, &QIODevice::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QIODevice::bytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { pump(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
            transfers.remove(socket);
            socket->deleteLater();
        });
        onReadable(socket);
    }
}

void UpdateFeed::onReadable(QSslSocket* socket)
{
    const auto transfer = transfers.value(socket);
    if (!transfer || transfer->answered) {
        socket->readAll();
        return;
    }
    transfer->head += socket->readAll();
    const qsizetype end = transfer->head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (transfer->head.size() > maxHeadBytes) {
            transfer->answered = true;
            sendError(socket, 400, "The request head is too large.");
        }
        return;
    }
    transfer->answered = true;
    respond(socket, transfer->head.left(end));
}

void UpdateFeed::respond(QSslSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3) {
        sendError(socket, 400, "The request line is malformed.");
        return;
    }
    if (requestLine[0] != "GET") {
        sendError(socket, 405, "Only GET is served here.");
        return;
    }
    const qsizetype query = requestLine[1].indexOf('?');
    const QByteArray target = query < 0 ? requestLine[1] : requestLine[1].left(query);
    static const QByteArray prefix = "/updates/";
    const QString name = QString::fromUtf8(QByteArray::fromPercentEncoding(target.mid(prefix.size())));
    // One plain file name inside the folder: nothing hidden, nothing above it.
    if (!target.startsWith(prefix) || name.isEmpty() || name.startsWith(u'.') || name.contains(u'/') ||
        name.contains(u'\\')) {
        sendError(socket, 404, "There is nothing at this address.");
        return;
    }
    const bool isFeed = name == QStringLiteral("latest.json");
    if (isFeed && feedOverride) {
        sendHead(socket, 200, "application/json", feedOverride->size());
        socket->write(*feedOverride);
        socket->disconnectFromHost();
        return;
    }
    auto file = std::make_unique<QFile>(QFileInfo(folder + u'/' + name).absoluteFilePath());
    if (!QFileInfo(file->fileName()).isFile() || !file->open(QIODevice::ReadOnly)) {
        sendError(socket, 404, "There is nothing at this address.");
        return;
    }
    const auto transfer = transfers.value(socket);
    transfer->file = std::move(file);
    if (!isFeed && fault != Fault::None) {
        transfer->fault = fault;
        transfer->limit = faultAfterBytes;
    }
    sendHead(socket, 200, isFeed ? QByteArray("application/json") : QByteArray("application/octet-stream"),
             transfer->file->size());
    pump(socket);
}

void UpdateFeed::sendHead(QSslSocket* socket, int status, const QByteArray& contentType, qint64 length)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) +
                  "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(length) +
                  "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n");
}

void UpdateFeed::sendError(QSslSocket* socket, int status, const QByteArray& text)
{
    const QByteArray body =
        R"({"error":")" + reasonFor(status).toLower().replace(' ', '_') + R"(","message":")" + text + "\"}";
    sendHead(socket, status, "application/json", body.size());
    socket->write(body);
    socket->disconnectFromHost();
}

void UpdateFeed::pump(QSslSocket* socket)
{
    const auto transfer = transfers.value(socket);
    if (!transfer || !transfer->file || transfer->done) {
        return;
    }
    while (socket->bytesToWrite() < queuedBytes) {
        qint64 want = sliceBytes;
        if (transfer->limit >= 0) {
            want = std::min(want, transfer->limit - transfer->sent);
        }
        const QByteArray slice = want > 0 ? transfer->file->read(want) : QByteArray();
        if (!slice.isEmpty()) {
            socket->write(slice);
            transfer->sent += slice.size();
            continue;
        }
        if (transfer->limit >= 0 && transfer->sent >= transfer->limit && !transfer->file->atEnd()) {
            if (transfer->fault == Fault::Stall) {
                return; // the connection stays open with nothing more coming
            }
            // Cut: once the bytes before the break are out, the connection ends without the rest.
            if (socket->bytesToWrite() > 0 || socket->encryptedBytesToWrite() > 0) {
                return;
            }
            transfer->done = true;
            socket->abort();
            return;
        }
        transfer->done = true;
        socket->disconnectFromHost();
        return;
    }
}

} // namespace qh::server
