// Throughput and listing speed of tarnwick-server, measured over HTTP against the real program
// on loopback. Prints create_items_per_s_1, create_items_per_s_16 and list_10k_items_ms.
#include "support/blocking_http.h"
#include "support/server_accounts.h"
#include "support/server_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace qh::test;
namespace accounts = qh::test::server_accounts;

namespace {

// Each single-client run creates 2,000 items. The 16-client run creates twice that.
constexpr int itemsPerRun = 2000;
// The listing is checked against this exact count.
constexpr int listedItems = 10000;
constexpr int listRuns = 5;

// Every create sends these same bytes, so the server does the same work for each request.
const QByteArray itemBody =
    R"({"type":0,"encryptedPayloadBase64":"cGF5bG9hZCBvZiBhIHR5cGljYWwgbG9naW4gaXRlbSB3aXRoIGEgbmFtZSwgdXNlcm5hbWUsIHBhc3N3b3JkIGFuZCB3ZWJzaXRl","payloadNonceBase64":"bm9uY2Utbm9uY2Utbm9uY2Utbm9u","folderId":null,"isFavorite":false})";

// The base URL plus the bearer token and the vault session token that every request carries as
// headers.
struct Session
{
    QUrl base;
    QByteArray access;
    QByteArray vault;
};

// Creates items over one kept-alive connection, one request in flight at a time, until the
// shared budget is spent. It speaks HTTP/1.1 itself: a general client costs more per request
// than the server does and would be what gets measured.
class Creator
{
public:
    // The references are shared with createItems and with every other creator, so all creators
    // draw from one budget. The referenced ints and the session must outlive the creator.
    Creator(const Session& session, int& remaining, int& failures, int& running)
        : session(session)
        , remaining(remaining)
        , failures(failures)
        , running(running)
    {
        // The whole request, with Content-Length taken from the body size, is built once and then
        // written byte for byte each time.
        request = "POST /api/items HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + session.access +
                  "\r\nX-Vault-Session: " + session.vault +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(itemBody.size()) +
                  "\r\n\r\n" + itemBody;
        // The signals are connected before start(). A dropped connection calls finish(), so a
        // creator never stays counted as running.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { onReadyRead(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { finish(); });
    }

    void start()
    {
        // running goes up once before connecting. Every path ends in finish(), which takes it down
        // exactly once.
        ++running;
        socket.connectToHost(session.base.host(), static_cast<quint16>(session.base.port()));
        // A connection that is not up within 10 s ends this creator without sending anything.
        if (!socket.waitForConnected(10000)) {
            finish();
            return;
        }
        next();
    }

private:
    void next()
    {
        // Everything runs on one thread, so checking and decrementing the shared budget cannot
        // race. When the budget is spent, the creator finishes and leaves its socket open.
        if (remaining <= 0) {
            finish();
            return;
        }
        --remaining;
        // Only one request is in flight, because next() is called again only after a complete
        // response has been consumed.
        socket.write(request);
    }

    void onReadyRead()
    {
        // Data is appended because a response may arrive in pieces, or several may arrive at once.
        buffer += socket.readAll();
        for (;;) {
            // The loop consumes every complete response in the buffer, and each one sends the next
            // request.
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) {
                return;
            }
            // The head is lower-cased so that both the header name and the status line match
            // whatever case the server uses.
            const QByteArray head = buffer.left(headEnd).toLower();
            const qsizetype field = head.indexOf("content-length:");
            // The value after "content-length:" (15 characters) runs up to the next CR, so
            // "content-length: 42" gives 42. Without the header, the body length is 0.
            const qsizetype length =
                field < 0 ? 0 : head.mid(field + 15, head.indexOf('\r', field) - field - 15).trimmed().toLongLong();
            // Waits until the whole body is in the buffer.
            if (buffer.size() < headEnd + 4 + length) {
                return;
            }
            // Only a 201 counts as a success.
            if (!head.startsWith("http/1.1 201")) {
                ++failures;
            }
            // The response is dropped from the buffer before the next request goes out.
            buffer.remove(0, headEnd + 4 + length);
            next();
        }
    }

    void finish()
    {
        // The flag keeps a later disconnect, after the budget has run out, from decrementing
        // running a second time.
        if (!finished) {
            finished = true;
            --running;
        }
    }

    const Session& session;
    int& remaining;
    int& failures;
    int& running;
    QTcpSocket socket;
    QByteArray request;
    QByteArray buffer;
    bool finished = false;
};

// Items created per second by that many concurrent clients.
double createItems(const Session& session, int clients, int count)
{
    // The budget, the failures and the running count all live here. The creators are built before
    // the timer starts, but start() blocks on the connect, so connection time is counted.
    int remaining = count;
    int failures = 0;
    int running = 0;
    std::vector<std::unique_ptr<Creator>> creators;
    for (int i = 0; i < clients; ++i) {
        creators.push_back(std::make_unique<Creator>(session, remaining, failures, running));
    }
    QElapsedTimer timer;
    timer.start();
    for (auto& creator : creators) {
        creator->start();
    }
    // Events are processed until every creator has called finish().
    while (running > 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (failures > 0) {
        std::fprintf(stderr, "%d of %d creations failed\n", failures, count);
    }
    // The rate divides by the requested count, including any failed creations. For example, 2,000
    // in 2.5 s gives 800.
    return count / seconds;
}

// Signs up a new account, creates a vault, and returns the vault session. If vault creation fails,
// the vault field is empty, which main checks.
Session newSession(ServerProcess& server, const QString& email)
{
    BlockingHttp http(server.baseUrl());
    const accounts::Tokens tokens = accounts::signUp(http, email);
    http.setBearer(tokens.access);
    return {server.baseUrl(), tokens.access, accounts::createVault(http)};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }

    const Session writer = newSession(server, QStringLiteral("bench-writes@example.com"));
    if (writer.vault.isEmpty()) {
        std::fprintf(stderr, "could not set up the benchmark account\n");
        return 1;
    }
    // One client creates 2,000 items, and then sixteen clients share a budget of 4,000.
    std::printf("create_items_per_s_1: %.0f\n", createItems(writer, 1, itemsPerRun));
    std::printf("create_items_per_s_16: %.0f\n", createItems(writer, 16, itemsPerRun * 2));
    // Flushed so the creation figures appear before the slower listing phase.
    std::fflush(stdout);

    // A separate account holds exactly listedItems items, so the writer's items do not enter the
    // listing.
    const Session reader = newSession(server, QStringLiteral("bench-list@example.com"));
    // Fills the reader's vault. The rate returned here is not printed.
    createItems(reader, 16, listedItems);
    BlockingHttp http(server.baseUrl());
    http.setBearer(reader.access);
    http.setVaultSession(reader.vault);
    // The first listing is not timed. It checks the status and that exactly 10,000 items come
    // back.
    const HttpReply warmUp = http.get(QStringLiteral("/api/items"));
    if (warmUp.status != 200 || warmUp.json().size() != static_cast<std::size_t>(listedItems)) {
        std::fprintf(stderr, "listing returned %d with %zu items\n", warmUp.status, warmUp.json().size());
        return 1;
    }
    std::vector<double> runs;
    for (int i = 0; i < listRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        const HttpReply reply = http.get(QStringLiteral("/api/items"));
        runs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (reply.status != 200) {
            return 1;
        }
    }
    // The median of the five runs is the third after sorting.
    std::sort(runs.begin(), runs.end());
    std::printf("list_10k_items_ms: %.1f\n", runs[runs.size() / 2]);
    server.stop();
    return 0;
}
