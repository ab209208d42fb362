/*
 * Watches the raw bytes of a new TCP connection before the HTTP server sees them, peeking without
 * consuming. inspect takes the bytes that are new since the last look, follow splits them into
 * heads and bodies, and judgeHead accepts or refuses each head. A refusal is queued on the
 * connection through ResponseQueue, with GracefulClose attached to the socket. The first accepted
 * head hands the socket to handOver once, and the guard keeps following later requests on it. Two
 * single-shot timers act on a connection that sends no complete head in time or that goes quiet.
 */
#include "server/connection_guard.h"

#include "server/graceful_close.h"
#include "server/http_error.h"
#include "server/response_queue.h"

#include <QTcpSocket>

#include <algorithm>

namespace qh::server {

namespace {

// Index just past the blank line that ends a head, searching from "from"; -1 when not there.
// Bare LF line ends count too, because the HTTP parser behind the gate accepts them.
qsizetype headEnd(const QByteArray& head, qsizetype from)
{
    // Searching from a point inside the old bytes finds a terminator split across reads; example:
    // a head ending "X\r\n" followed by a read starting "\r\n" is found when the search starts at
    // the "\r".
    for (qsizetype i = std::max<qsizetype>(from, 0); i < head.size(); ++i) {
        if (head[i] != '\n') {
            continue;
        }
        if (i + 1 < head.size() && head[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < head.size() && head[i + 1] == '\r' && head[i + 2] == '\n') {
            return i + 3;
        }
    }
    return -1;
}

bool isDigits(const QByteArray& text)
{
    // At most 18 digits, so toLongLong cannot overflow a 64-bit value.
    return !text.isEmpty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A comma-separated, case-insensitive match: "keep-alive, Upgrade" holds the token "upgrade".
bool hasToken(const QByteArray& list, const QByteArray& token)
{
    for (const QByteArray& item : list.split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Parented to the socket, so the guard is deleted along with the connection.
ConnectionGuard::ConnectionGuard(QTcpSocket* socket, RequestGate::UpgradeCheck check, int idleTimeoutMs,
                                 std::function<void(QTcpSocket*)> handOver)
    : QObject(socket)
    , socket(socket)
    , check(std::move(check))
    , handOver(std::move(handOver))
{
    connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::inspect);
    connect(socket, &QTcpSocket::bytesWritten, this, &ConnectionGuard::noteActivity);
    // This connection is kept so it can be undone at handover, when the socket passes to handOver.
    deleteOnDisconnect = connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    firstHeadTimer.setSingleShot(true);
    // No complete head in time: the socket is aborted and deleted without any answer.
    connect(&firstHeadTimer, &QTimer::timeout, this, [this] {
        this->socket->abort();
        this->socket->deleteLater();
    });
    firstHeadTimer.start(RequestGate::firstHeadTimeoutMs);
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(idleTimeoutMs);
    connect(&idleTimer, &QTimer::timeout, this, &ConnectionGuard::closeIfIdle);
    idleTimer.start();
}

ConnectionGuard::Standing ConnectionGuard::standing() const
{
    // Busy covers an upgraded socket, a handed-over head the server has not read yet, and answers
    // queued but not yet sent.
    if (upgraded || awaitingServer || ResponseQueue::of(socket)->hasPending()) {
        return Standing::Busy;
    }
    if (!head.isEmpty() || bodyLeft > 0 || socket->bytesToWrite() > 0) {
        return Standing::MidRequest;
    }
    return Standing::Idle;
}

void ConnectionGuard::noteActivity()
{
    lastActivity = std::chrono::steady_clock::now();
    // Once finished, activity no longer restarts the idle timer.
    if (!finished) {
        idleTimer.start();
    }
}

void ConnectionGuard::closeIfIdle()
{
    // An answer held back by injected latency is still owed; the wait is the server's, not the client's.
    if (ResponseQueue::of(socket)->hasPending()) {
        idleTimer.start();
        return;
    }
    finished = true;
    firstHeadTimer.stop();
    GracefulClose::of(socket)->closeAfterWrite();
}

void ConnectionGuard::inspect()
{
    lastActivity = std::chrono::steady_clock::now();
    if (finished) {
        return;
    }
    idleTimer.start();
    const qint64 available = socket->bytesAvailable();
    // No new bytes, or fewer because the server has read some: only the count is brought back in
    // step.
    if (available <= examined) {
        examined = available;
        return;
    }
    // peek leaves the bytes in the socket for the HTTP server; examined marks how far the guard
    // has looked, so each byte is followed once.
    const QByteArray fresh = socket->peek(available).mid(examined);
    examined = available;
    const Verdict verdict = follow(fresh);
    if (verdict == Verdict::Rejected) {
        return;
    }
    if (verdict == Verdict::Upgrade) {
        // What follows the upgrade is WebSocket frames, not HTTP; the hub keeps its own watch.
        finished = true;
        upgraded = true;
        idleTimer.stop();
    }
    // The handover happens only once per connection, on the first accepted head; later requests
    // are still followed but are not handed over again.
    if (headsAccepted && !handedOver) {
        handedOver = true;
        awaitingServer = true;
        firstHeadTimer.stop();
        disconnect(deleteOnDisconnect);
        handOver(socket);
        connect(socket, &QTcpSocket::readyRead, this, &ConnectionGuard::afterServerRead);
        // The bytes are already buffered; the HTTP server reads on readyRead only.
        QMetaObject::invokeMethod(socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
    }
}

void ConnectionGuard::afterServerRead()
{
    awaitingServer = false;
    // The bytes still buffered were already followed before the server read, so they count as
    // examined.
    examined = socket->bytesAvailable();
}

ConnectionGuard::Verdict ConnectionGuard::follow(const QByteArray& bytes)
{
    qsizetype pos = 0;
    // Loops because one read can hold the tail of a body, the next head and more.
    while (pos < bytes.size()) {
        if (bodyLeft > 0) {
            // Example: with bodyLeft at 10 and 4 bytes in hand, it takes 4 and leaves 6 for the
            // next read.
            const qsizetype take = static_cast<qsizetype>(std::min<qint64>(bodyLeft, bytes.size() - pos));
            bodyLeft -= take;
            pos += take;
            continue;
        }
        const qsizetype oldSize = head.size();
        head.append(bytes.constData() + pos, bytes.size() - pos);
        // The search starts two bytes back into the old head, so a terminator split across reads
        // is still found.
        const qsizetype end = headEnd(head, oldSize - 2);
        if (end < 0) {
            // Without a terminator, the head is refused as soon as it grows past maxHeadBytes,
            // rather than being kept growing.
            if (head.size() > RequestGate::maxHeadBytes) {
                reject(431, "headers_too_large", "The request head is too large.");
                return Verdict::Rejected;
            }
            return Verdict::Continue;
        }
        // pos advances only by the part of this read that the head used; truncate drops the rest
        // from head, and the loop treats it as body or as the next request.
        pos += end - oldSize;
        head.truncate(end);
        if (head.size() > RequestGate::maxHeadBytes) {
            reject(431, "headers_too_large", "The request head is too large.");
            return Verdict::Rejected;
        }
        const Verdict verdict = judgeHead(head);
        // The head is cleared so that the next request's head starts empty.
        head.clear();
        if (verdict != Verdict::Continue) {
            return verdict;
        }
    }
    return Verdict::Continue;
}

ConnectionGuard::Verdict ConnectionGuard::judgeHead(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    // Blank lines before a request line are allowed and skipped.
    while (!lines.isEmpty() && lines.first().isEmpty()) {
        lines.removeFirst();
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    if (lines.isEmpty()) {
        // A head made only of blank lines is ignored.
        return Verdict::Continue;
    }
    const QList<QByteArray> requestLine = lines.first().split(' ');
    // Exactly three parts split on single spaces; a double space or any version other than
    // HTTP/1.1 and HTTP/1.0 is refused.
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
        (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")) {
        reject(400, "bad_request", "The request line is malformed.");
        return Verdict::Rejected;
    }
    const QByteArray& method = requestLine[0];
    const QByteArray& target = requestLine[1];

    QByteArray contentLength;
    QByteArray upgrade;
    QByteArray connection;
    QByteArray webSocketKey;
    QByteArray webSocketVersion;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line starting with a space or tab (line folding), an empty name, or a space before the
        // colon is refused.
        if (line.startsWith(' ') || line.startsWith('\t') || colon <= 0 || line.left(colon).contains(' ')) {
            reject(400, "bad_request", "A request header is malformed.");
            return Verdict::Rejected;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // Repeated Content-Length headers must agree: "10" twice passes, while "10" and "11"
            // are refused.
            if (!isDigits(value) || (!contentLength.isEmpty() && contentLength != value)) {
                reject(400, "bad_request", "Content-Length is malformed.");
                return Verdict::Rejected;
            }
            contentLength = value;
        } else if (name == "transfer-encoding") {
            // Any Transfer-Encoding header, whatever its value, leads to the 411 below.
            chunked = true;
        } else if (name == "upgrade") {
            upgrade = value;
        } else if (name == "connection") {
            // Values from every Connection header are joined, so a token found in any one of them
            // counts.
            connection += value + ',';
        } else if (name == "sec-websocket-key") {
            webSocketKey = value;
        } else if (name == "sec-websocket-version") {
            webSocketVersion = value;
        }
    }

    if (chunked) {
        reject(411, "length_required", "Send the request body with a Content-Length.");
        return Verdict::Rejected;
    }
    // The HTTP parser drops a connection with a method it does not know without a word, and
    // treats CONNECT as a tunnel; both are answered here instead.
    static const QList<QByteArray> methods = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    if (!methods.contains(method)) {
        reject(405, "method_not_allowed", "This method is not allowed here.");
        return Verdict::Rejected;
    }
    if (!upgrade.isEmpty()) {
        // Only a complete WebSocket upgrade goes on; anything the HTTP parser might read
        // differently from this guard is refused, so the two never disagree about the stream.
        if (!hasToken(connection, "upgrade") || !hasToken(upgrade, "websocket")) {
            reject(400, "upgrade_not_supported", "Only WebSocket upgrades are supported.");
            return Verdict::Rejected;
        }
        if (method != "GET" || webSocketKey.isEmpty() || webSocketVersion != "13") {
            reject(400, "bad_upgrade", "A WebSocket upgrade needs GET, a key and version 13.");
            return Verdict::Rejected;
        }
        // The check may refuse by target, with its own response.
        if (const auto refusal = check(target)) {
            reject(*refusal);
            return Verdict::Rejected;
        }
        headsAccepted = true;
        return Verdict::Upgrade;
    }
    // No Content-Length means an empty body.
    const qint64 length = contentLength.isEmpty() ? 0 : contentLength.toLongLong();
    if (length > RequestGate::maxBodyBytes) {
        reject(413, "payload_too_large", "The request body is larger than 1 MiB.");
        return Verdict::Rejected;
    }
    // bodyLeft makes follow skip the body bytes before it looks for the next head.
    bodyLeft = length;
    headsAccepted = true;
    return Verdict::Continue;
}

void ConnectionGuard::reject(int status, const std::string& code, const std::string& message)
{
    reject(HttpError(status, code, message).response());
}

void ConnectionGuard::reject(const HttpResponse& response)
{
    // finished makes inspect ignore anything more that arrives on this connection.
    finished = true;
    firstHeadTimer.stop();
    idleTimer.stop();
    // Nothing of the refused request may reach the HTTP server, which reads after this handler;
    // the refusal follows any answers still owed on the connection.
    GracefulClose::of(socket);
    ResponseQueue::of(socket)->push(serializeResponse(response, true), 0, true);
}

} // namespace qh::server
