#include "client/sync/vault_hub.h"

#include "client/sync/vault_session_source.h"
#include "vault/json_error.h"
#include "vault/json_text.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

namespace qh::client {

namespace {

constexpr QChar recordSeparator(0x1E);
constexpr int connectTimeoutMs = 10000;
constexpr int pingIntervalMs = 15000;
// Notifications are a few hundred bytes; a server that sends more without ending a message is broken.
constexpr qsizetype maxPendingText = 1024 * 1024;
// Qt 6.4's WebSocket buffers the upgrade answer until its header ends, with no limit of its own.
// While the upgrade runs, its TCP socket buffers at most upgradeReadBuffer bytes; an answer that
// fills them, or takes more than maxUpgradeReads reads, ends the attempt. That holds the header
// to 16 KiB (to 256 KiB, should a Qt take its lines as they come) and to the connect timeout, and
// no read lasts long enough to stall the window.
constexpr qint64 upgradeReadBuffer = 16 * 1024;
constexpr int maxUpgradeReads = 16;

// The server names items and folders by UUIDs in their text form; anything else could steer the
// request paths the id goes into.
bool isServerId(const std::string& id)
{
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

QByteArray framed(const char* json)
{
    return QByteArray(json) + char(0x1E);
}

std::optional<VaultEvent> eventOf(const vault::OrderedJson& message)
{
    const auto target = message.find("target");
    const auto arguments = message.find("arguments");
    if (target == message.end() || !target->is_string() || arguments == message.end() || !arguments->is_array() ||
        arguments->empty() || !arguments->front().is_object()) {
        return std::nullopt;
    }
    const vault::OrderedJson& change = arguments->front();
    VaultEvent event;
    if (*target == "itemChanged") {
        event.kind = VaultEvent::Kind::Item;
    } else if (*target == "folderChanged") {
        event.kind = VaultEvent::Kind::Folder;
    } else {
        return std::nullopt;
    }
    const auto id = change.find("id");
    if (id == change.end() || !id->is_string() || !isServerId(id->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    event.id = id->get<std::string>();
    if (const auto action = change.find("action"); action != change.end() && action->is_string()) {
        event.action = action->get<std::string>();
    }
    // A folder's version is never told; an item's only when the server says it.
    event.version = std::numeric_limits<std::int32_t>::max();
    if (event.kind == VaultEvent::Kind::Item) {
        if (const auto version = change.find("version"); version != change.end() && vault::isInt32(*version)) {
            event.version = version->get<std::int32_t>();
        }
    }
    return event;
}

} // namespace

VaultHub::VaultHub(QString hubUrl, VaultSessionSource& sessionSource, EventHandler eventHandler,
                   ConnectedHandler connectedHandler, QObject* parent)
    : VaultHub(std::move(hubUrl), sessionSource, std::move(eventHandler), std::move(connectedHandler),
               ServiceUrlGuard(), parent)
{}

VaultHub::VaultHub(QString hubUrl, VaultSessionSource& sessionSource, EventHandler eventHandler,
                   ConnectedHandler connectedHandler, ServiceUrlGuard urlGuard, QObject* parent)
    : QObject(parent)
    , url(std::move(hubUrl))
    , source(sessionSource)
    , onEvent(std::move(eventHandler))
    , onConnected(std::move(connectedHandler))
    , guard(std::move(urlGuard))
    , spread([](int delay) { return delay + int(QRandomGenerator::global()->bounded(delay / 2 + 1)); })
{
    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, &VaultHub::connectNow);
    pingTimer.setInterval(pingIntervalMs);
    connect(&pingTimer, &QTimer::timeout, this, [this] { send(framed(R"({"type":6})")); });
    idleTimer.setSingleShot(true);
    connect(&idleTimer, &QTimer::timeout, this, [this] {
        if (socket != nullptr) {
            endConnection();
        }
    });
}

VaultHub::~VaultHub()
{
    stop();
}

void VaultHub::start()
{
    if (running) {
        return;
    }
    running = true;
    attempts = 0;
    everConnected = false;
    scheduleReconnect();
}

void VaultHub::stop()
{
    running = false;
    reconnecting = false;
    ++generation;
    reconnectTimer.stop();
    dropSocket();
    attempts = 0;
}

// Forgets the connection and everything that belonged to it.
void VaultHub::dropSocket()
{
    pingTimer.stop();
    idleTimer.stop();
    connected = false;
    awaitingHandshake = false;
    buffer.clear();
    if (socket == nullptr) {
        return;
    }
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

void VaultHub::scheduleReconnect()
{
    if (!running || delays.empty()) {
        return;
    }
    const std::size_t index = std::size_t(std::clamp(attempts, 0, int(delays.size()) - 1));
    reconnectTimer.start(spread ? spread(delays[index]) : delays[index]);
}

void VaultHub::renewThenReconnect()
{
    const std::int32_t started = generation;
    source.renew([this, started](bool) {
        if (generation == started) {
            scheduleReconnect();
        }
    });
}

void VaultHub::connectNow()
{
    if (!running || socket != nullptr) {
        return;
    }
    QUrl address(url);
    address.setScheme(address.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    // The token goes in the address: on a shared machine another user could be listening on a
    // loopback port. The check reads the socket tables, once per attempt.
    if (!guard.refusal(address).isEmpty()) {
        ++attempts;
        attemptFailed();
        scheduleReconnect();
        return;
    }
    const std::optional<QString> token = source.token();
    if (!token) {
        ++attempts;
        renewThenReconnect();
        return;
    }
    awaitingHandshake = true;
    authFailed = false;
    buffer.clear();

    socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    socket->setMaxAllowedIncomingMessageSize(quint64(maxPendingText));
    socket->setMaxAllowedIncomingFrameSize(quint64(maxPendingText));
    socket->setReadBufferSize(upgradeReadBuffer);
    connect(socket, &QWebSocket::connected, this, [this] {
        socket->setReadBufferSize(0); // frames and messages have limits of their own
        send(framed(R"({"protocol":"json","version":1})"));
        pingTimer.start();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, &VaultHub::onTextMessage);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& bytes) { onTextMessage(QString::fromUtf8(bytes)); });
    connect(socket, &QWebSocket::pong, this, [this] { idleTimer.start(idleTimeout); });
    // Qt 6.4 reports a refused upgrade only through the error text (see onSocketError).
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &VaultHub::onSocketError);
    connect(socket, &QWebSocket::disconnected, this, [this] { endConnection(); });
    idleTimer.start(std::min(idleTimeout, connectTimeoutMs));

    QUrlQuery query(address);
    query.addQueryItem(QStringLiteral("access_token"), QString::fromLatin1(QUrl::toPercentEncoding(*token)));
    address.setQuery(query);
    socket->open(address);
    watchUpgrade();
}

// The WebSocket's TCP socket is its child once it opens; without it only the connect timeout
// bounds the upgrade.
void VaultHub::watchUpgrade()
{
    upgradeReads = 0;
    auto* tcp = socket->findChild<QTcpSocket*>();
    if (tcp == nullptr) {
        return;
    }
    connect(tcp, &QIODevice::readyRead, this, [this, tcp] {
        if (socket == nullptr || tcp->parent() != socket || socket->state() == QAbstractSocket::ConnectedState) {
            return;
        }
        if (tcp->bytesAvailable() >= upgradeReadBuffer || ++upgradeReads > maxUpgradeReads) {
            endConnection();
        }
    });
}

void VaultHub::onSocketError(QAbstractSocket::SocketError)
{
    if (socket == nullptr) {
        return;
    }
    const QString text = socket->errorString();
    if (awaitingHandshake && (text.contains(QLatin1String("WWW-Authenticate")) ||
                              text.contains(QLatin1String("requires authentication")) ||
                              text.contains(QLatin1String("401")))) {
        authFailed = true;
    }
    // Qt may report the error without a disconnected signal when the connection never opened.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        endConnection();
    }
}

void VaultHub::onTextMessage(const QString& text)
{
    idleTimer.start(idleTimeout);
    buffer += text;
    QStringList messages;
    for (qsizetype end = buffer.indexOf(recordSeparator); end >= 0; end = buffer.indexOf(recordSeparator)) {
        const QString message = buffer.left(end);
        buffer.remove(0, end + 1);
        if (!message.trimmed().isEmpty()) {
            messages << message;
        }
    }
    if (buffer.size() > maxPendingText) {
        endConnection();
        return;
    }
    const QWebSocket* current = socket;
    for (const QString& message : messages) {
        if (socket != current || socket == nullptr) {
            return; // a message before ended the connection
        }
        handleMessage(message);
    }
}

void VaultHub::handleMessage(const QString& message)
{
    vault::OrderedJson json;
    try {
        json = vault::parseJson(message.toStdString());
    } catch (const vault::JsonError&) {
        return;
    }
    if (!json.is_object()) {
        return;
    }
    const auto type = json.find("type");
    if (type == json.end() || !vault::isInt32(*type)) {
        if (!awaitingHandshake) {
            return;
        }
        awaitingHandshake = false;
        if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
            endConnection();
            return;
        }
        // The back-off starts over only once the connection has lasted: a hub that accepts and
        // drops at once is not to be called back at once, nor the vault downloaded each time.
        connected = true;
        reconnecting = false;
        connectedSince.start();
        const bool reconnected = everConnected;
        everConnected = true;
        onConnected(reconnected);
        return;
    }
    switch (type->get<std::int32_t>()) {
    case 1:
        if (const auto event = eventOf(json)) {
            onEvent(*event);
        }
        break;
    case 6:
        send(framed(R"({"type":6})"));
        break;
    case 7:
        endConnection();
        break;
    default:
        break;
    }
}

void VaultHub::send(const QByteArray& message)
{
    if (socket != nullptr) {
        socket->sendTextMessage(QString::fromUtf8(message));
    }
}

void VaultHub::attemptFailed()
{
    if (std::exchange(reconnecting, false)) {
        emit reconnectFailed();
    }
}

void VaultHub::endConnection()
{
    const bool wasConnected = connected;
    const bool lasted = connected && connectedSince.elapsed() >= stableAfter;
    const bool refused = authFailed;
    dropSocket();
    if (!running) {
        return;
    }
    if (wasConnected) {
        reconnecting = true;
    } else if (!refused) {
        // A refused token says the server is there; only a renewal is needed.
        attemptFailed();
        if (!running) {
            return; // whoever heard it stopped the hub
        }
    }
    attempts = lasted ? 0 : attempts + 1;
    if (refused) {
        renewThenReconnect();
    } else {
        scheduleReconnect();
    }
}

} // namespace qh::client
