/*
 * Speaks a JSON hub protocol on one WebSocket for one account and vault session. Incoming text is
 * buffered and split into records at the 0x1e separator. The first record must be a handshake
 * naming the json protocol, version 1, before invoke and ping send anything. Closing goes through
 * finish, which sets ended once and emits finished. The object deletes itself once the socket
 * disconnects, when the grace timer expires, or on drop.
 */
#include "server/hub_connection.h"

#include "vault/json_error.h"

#include <QWebSocket>

namespace qh::server {

namespace {

// Every outgoing message ends with this character, and incoming records are split on it.
constexpr QChar recordSeparator(0x1e);
// Message type numbers of the protocol: invocation, completion, ping and close.
constexpr int invocationType = 1;
constexpr int completionType = 3;
constexpr int pingType = 6;
constexpr int closeType = 7;

} // namespace

HubConnection::HubConnection(std::unique_ptr<QWebSocket> webSocket, QString accountId, QString sessionKey,
                             QObject* parent)
    : QObject(parent)
    , socket(std::move(webSocket))
    , account(std::move(accountId))
    , session(std::move(sessionKey))
{
    // The socket's size limits equal the buffer cap, so one message can't exceed what onText
    // accepts.
    socket->setMaxAllowedIncomingMessageSize(maxBufferedChars);
    socket->setMaxAllowedIncomingFrameSize(maxBufferedChars);
    connect(socket.get(), &QWebSocket::textMessageReceived, this, &HubConnection::onText);
    // Binary frames are read as UTF-8 text and go through the same record parsing.
    connect(socket.get(), &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& bytes) { onText(QString::fromUtf8(bytes)); });
    // The object outlives finish() until the socket is really gone, so a close message still
    // reaches the peer; the grace timer cuts peers that never answer the close.
    connect(socket.get(), &QWebSocket::disconnected, this, [this] {
        finish();
        deleteLater();
    });
    graceTimer.setSingleShot(true);
    connect(&graceTimer, &QTimer::timeout, this, [this] {
        socket->abort();
        deleteLater();
    });
    handshakeTimer.setSingleShot(true);
    connect(&handshakeTimer, &QTimer::timeout, this,
            [this] { closeWithError(QStringLiteral("The handshake did not arrive in time.")); });
    // A peer that never completes the handshake gets an error and is closed.
    handshakeTimer.start(handshakeTimeoutMs);
}

HubConnection::~HubConnection()
{
    if (socket) {
        // Disconnecting first keeps abort's disconnected signal from calling finish and
        // deleteLater on an object being destroyed.
        socket->disconnect(this);
        socket->abort();
    }
}

void HubConnection::send(const vault::OrderedJson& message)
{
    // Once the connection has ended nothing more is sent, which is why closeWithError sends before
    // calling finish.
    if (!ended) {
        socket->sendTextMessage(QString::fromStdString(vault::dumpJson(message)) + recordSeparator);
    }
}

void HubConnection::invoke(const QString& target, const vault::OrderedJson& argument)
{
    if (handshakeDone) {
        // The argument is wrapped as the single element of the "arguments" array.
        send({{"type", invocationType}, {"target", target.toStdString()}, {"arguments", {argument}}});
    }
}

void HubConnection::ping()
{
    if (handshakeDone) {
        send({{"type", pingType}});
    }
}

void HubConnection::closeWithError(const QString& error)
{
    if (ended) {
        return;
    }
    if (handshakeDone) {
        send({{"type", closeType}, {"error", error.toStdString()}});
    } else {
        // Before the handshake, the error takes the shape of a handshake answer, without a type.
        send({{"error", error.toStdString()}});
    }
    // close starts the closing handshake. The object stays alive until disconnected fires or the
    // grace timer aborts the socket.
    socket->close();
    finish();
    graceTimer.start(closeGraceMs);
}

void HubConnection::drop()
{
    if (!ended) {
        // Unlike closeWithError, no close message is sent and the socket is cut at once.
        finish();
        socket->abort();
        deleteLater();
    }
}

void HubConnection::finish()
{
    if (ended) {
        return;
    }
    // Set before emitting, so a receiver of finished that calls back into this object can't emit
    // it again.
    ended = true;
    handshakeTimer.stop();
    emit finished();
}

void HubConnection::onText(const QString& text)
{
    buffer += text;
    qsizetype end = -1;
    // Only complete records are taken. With "{a}\x1e{b" buffered, "{a}" is handled and "{b" waits
    // for more text. Checking ended stops processing as soon as a record has closed the
    // connection.
    while (!ended && (end = buffer.indexOf(recordSeparator)) >= 0) {
        const QString record = buffer.left(end);
        buffer.remove(0, end + 1);
        if (record.trimmed().isEmpty()) {
            continue;
        }
        try {
            const vault::OrderedJson message = vault::parseJson(record.toStdString());
            if (message.is_object()) {
                handleMessage(message);
            }
        } catch (const vault::JsonError&) {
            // A malformed record is skipped; the connection carries on.
        }
    }
    // Only an unterminated remainder is measured here, since complete records have already been
    // removed.
    if (!ended && buffer.size() > maxBufferedChars) {
        closeWithError(QStringLiteral("The message is too large."));
    }
}

void HubConnection::handleMessage(const vault::OrderedJson& message)
{
    if (!handshakeDone) {
        const auto protocol = message.find("protocol");
        const auto version = message.find("version");
        // The version must be the integer 1; 1.0 or "1" is refused.
        if (protocol == message.end() || *protocol != "json" || version == message.end() ||
            !version->is_number_integer() || *version != 1) {
            closeWithError(QStringLiteral("Only the json protocol, version 1, is supported."));
            return;
        }
        handshakeDone = true;
        handshakeTimer.stop();
        // An empty object is the handshake acknowledgement.
        send(vault::OrderedJson::object());
        return;
    }
    const auto type = message.find("type");
    // Messages without an integer type are ignored silently.
    if (type == message.end() || !type->is_number_integer()) {
        return;
    }
    if (*type == closeType) {
        // A close from the peer is answered by closing the socket, with the same grace period as a
        // close started here.
        socket->close();
        finish();
        graceTimer.start(closeGraceMs);
    } else if (*type == invocationType) {
        // The hub offers no methods to call; a caller waiting for an answer gets an error.
        const auto id = message.find("invocationId");
        // Only invocations that carry a string invocationId expect an answer, so only those get
        // one.
        if (id != message.end() && id->is_string()) {
            send({{"type", completionType},
                  {"invocationId", *id},
                  {"error", "The hub has no methods that clients can invoke."}});
        }
    }
    // Pings need no answer: any message keeps the client's idle timer happy.
}

} // namespace qh::server
