// Parses an export of 2,000 logins and imports it into the stand-in server: the parse time,
// the import's duration and rate, and the longest stall of the GUI thread's event loop; and the
// loopback owner check every request makes, through the kernel and through the text tables.
#include "bench/bench_support.h"
#include "bench/server_vault.h"
#include "client/access/service_url_guard.h"
#include "crypto/initialize.h"
#include "import/bitwarden/bitwarden_export.h"
#include "vault/json_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace qh::client;

namespace {

// Both the parse and the import are checked against this count, so a partial parse or a partial
// import fails the run instead of printing a rate.
constexpr int itemCount = 2000;

// Every item is a login of type 1 with a 200-character note, one custom field holding its index,
// and its own username, password and URI. The favorite flag and folder depend on the index: item 4
// goes to f1 and is not a favorite, and item 9 goes to f2 and is a favorite.
QByteArray exportText()
{
    qh::vault::OrderedJson items = qh::vault::OrderedJson::array();
    for (int i = 0; i < itemCount; ++i) {
        const std::string n = std::to_string(i);
        items.push_back({{"id", "item-" + n},
                         {"type", 1},
                         {"name", "Account number " + n},
                         {"notes", std::string(200, 'n')},
                         {"favorite", i % 9 == 0},
                         {"folderId", i % 4 == 0 ? "f1" : "f2"},
                         {"fields", qh::vault::OrderedJson::array({{{"name", "PIN"}, {"value", n}, {"type", 1}}})},
                         {"login",
                          {{"username", "someone." + n + "@mail.example.com"},
                           {"password", "Vq7#pL2!xR9$mT4&wZ6^" + n},
                           {"totp", nullptr},
                           {"uris", qh::vault::OrderedJson::array(
                                        {{{"match", nullptr}, {"uri", "https://login.service-" + n + ".example.com/"}}})}}}});
    }
    // The two folders listed here are the ids that the items' folderId values point to.
    const qh::vault::OrderedJson root{
        {"encrypted", false},
        {"folders", qh::vault::OrderedJson::array({{{"id", "f1"}, {"name", "Work"}}, {{"id", "f2"}, {"name", "Home"}}})},
        {"items", items}};
    // The export is serialized to text here, so the parser below works on bytes and not on the
    // JSON object.
    return QByteArray::fromStdString(qh::vault::dumpJson(root));
}

// Median microseconds of one check of a listener of this process.
double medianCheckUs(const ServiceUrlGuard& guard, const QUrl& url)
{
    // It takes 201 samples so that index 100 is the exact middle, with 100 samples below it and
    // 100 above.
    std::vector<qint64> nanoseconds;
    for (int i = 0; i < 201; ++i) {
        QElapsedTimer timer;
        timer.start();
        // A non-empty refusal means the guard rejected this process's own listener. The -1 makes
        // main fail, so a refused check never reports a time.
        if (!guard.refusal(url).isEmpty()) {
            return -1;
        }
        nanoseconds.push_back(timer.nsecsElapsed());
    }
    // nth_element only partly orders the samples, but that is enough to put the median at index
    // 100. Taking the median keeps a few preempted samples from moving the figure.
    std::nth_element(nanoseconds.begin(), nanoseconds.begin() + 100, nanoseconds.end());
    // Converts nanoseconds to microseconds, for example 3,500 ns becomes 3.5.
    return double(nanoseconds[100]) / 1000.0;
}

// The 1 it returns is meant to be returned straight from main as the exit status.
int fail(const char* what)
{
    std::fprintf(stderr, "import_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before the timers, the TCP listener and the event-loop
    // processing below are used.
    QCoreApplication application(argc, argv);
    qh::crypto::ensureInitialized();

    const QByteArray text = exportText();
    QElapsedTimer parsing;
    parsing.start();
    // Only the parse is timed. The export text is built before the timer starts.
    ImportData data = parseBitwardenExport(text);
    const qint64 parseMs = parsing.elapsed();
    if (data.items.size() != std::size_t(itemCount)) {
        return fail("the export did not parse whole");
    }

    // A listener owned by this process gives the guard a real loopback socket, so its owner check
    // has an owner to find.
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost)) {
        return fail("could not listen on 127.0.0.1");
    }
    // Listening without a port lets the system pick a free one, and serverPort() reports the port
    // it chose.
    const QUrl listenerUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(listener.serverPort()));
    const double guardUs = medianCheckUs(ServiceUrlGuard(), listenerUrl);
    // This guard is given a file reader and this process's uid. The reader returns empty bytes
    // when a path cannot be opened.
    const ServiceUrlGuard tablesOnly(
        [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        },
        ::getuid());
    const double tablesUs = medianCheckUs(tablesOnly, listenerUrl);
    // The listener stays open until both guards have been timed, because the checks look for its
    // socket.
    listener.close();
    if (guardUs < 0 || tablesUs < 0) {
        return fail("the owner check refused this process's own listener");
    }

    qh::bench::ServerVault vault;
    if (const QString problem = vault.open(QStringLiteral("bench@example.com")); !problem.isEmpty()) {
        return fail(qPrintable(problem));
    }

    qh::bench::StallMeter stalls;
    // Stays empty until the completion callback assigns it, and the wait loop below watches it.
    std::optional<VaultStore::ImportOutcome> outcome;
    QElapsedTimer importing;
    // The stall meter and the timer start right before the import, so they cover the import alone.
    stalls.start();
    importing.start();
    // The progress callback ignores its counts. The data is moved into the store and is not used
    // again here.
    vault.store().startImport(std::move(data), [](int, int) {},
                              [&outcome](VaultStore::ImportOutcome done) { outcome = done; });
    while (!outcome) {
        // WaitForMoreEvents blocks until some event arrives, so the wait does not busy-spin while
        // the import is running.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double seconds = double(importing.elapsed()) / 1000.0;
    stalls.stop();
    if (outcome->imported != itemCount) {
        return fail("not every item was imported");
    }

    std::printf("parse_2k_ms: %lld\n", static_cast<long long>(parseMs));
    std::printf("import_2k_s: %.1f\n", seconds);
    // For example, 2,000 items in 4.0 s gives 500.
    std::printf("items_per_s: %.0f\n", double(itemCount) / seconds);
    std::printf("gui_blocked_max_ms: %lld\n", static_cast<long long>(stalls.longestMs()));
    std::printf("guard_check_us: %.1f\n", guardUs);
    std::printf("guard_check_tables_us: %.1f\n", tablesUs);
    return 0;
}
