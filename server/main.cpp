// tarnwick-server: the stand-in for the hosted services, for the run command and the tests.
#include "crypto/initialize.h"
#include "server/descriptor_limit.h"
#include "server/server.h"
#include "server/signal_watcher.h"
#include "server/storage_error.h"

#include <QCoreApplication>

#include <cstdio>
#include <sys/stat.h>

int main(int argc, char* argv[])
{
    // Whatever the server creates holds account secrets, SQLite's journal files included.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnwick-server"));

    const auto parsed = qh::server::ServerConfig::parse(QCoreApplication::arguments());
    if (!parsed.config) {
        std::fprintf(parsed.help ? stdout : stderr, "%s\n", qUtf8Printable(parsed.message));
        return parsed.help ? 0 : 2;
    }

    // Before the server sizes its connection limits from it.
    qh::server::DescriptorLimit::raiseToHard();

    try {
        qh::crypto::ensureInitialized();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarnwick-server: %s\n", error.what());
        return 1;
    }

    std::unique_ptr<qh::server::Server> server;
    try {
        server = std::make_unique<qh::server::Server>(*parsed.config);
    } catch (const qh::server::StorageError& error) {
        std::fprintf(stderr, "tarnwick-server: cannot use the database %s: %s\n",
                     qUtf8Printable(parsed.config->databasePath), error.what());
        return 2;
    }

    QString error;
    if (!server->listen(error)) {
        std::fprintf(stderr, "tarnwick-server: %s\n", qUtf8Printable(error));
        return 1;
    }

    qh::server::SignalWatcher watcher;
    QObject::connect(&watcher, &qh::server::SignalWatcher::terminationRequested, &app,
                     [](int) { QCoreApplication::quit(); });

    // Before the line that tells a waiting test the server is ready.
    if (const QString updates = server->updatesUrl(); !updates.isEmpty()) {
        std::printf("updates on %s/updates/\n", qUtf8Printable(updates));
    }
    std::printf("listening on %s\n", qUtf8Printable(server->url()));
    std::fflush(stdout);

    const int code = QCoreApplication::exec();
    server.reset();
    std::fprintf(stderr, "tarnwick-server: stopped\n");
    return code;
}
