// Parses an export of 2,000 logins and imports it into the stand-in server: the parse time,
// the import's duration and rate, and the longest stall of the GUI thread's event loop.
#include "client/access/api_client.h"
#include "client/access/data_protection.h"
#include "client/access/qt_http_transport.h"
#include "client/access/token_store.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_session.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "crypto/random.h"
#include "import/bitwarden/bitwarden_export.h"
#include "support/blocking_http.h"
#include "support/server_accounts.h"
#include "support/server_process.h"
#include "vault/json_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

using namespace qh::client;
namespace accounts = qh::test::server_accounts;

namespace {

constexpr int itemCount = 2000;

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
    const qh::vault::OrderedJson root{
        {"encrypted", false},
        {"folders", qh::vault::OrderedJson::array({{{"id", "f1"}, {"name", "Work"}}, {{"id", "f2"}, {"name", "Home"}}})},
        {"items", items}};
    return QByteArray::fromStdString(qh::vault::dumpJson(root));
}

int fail(const char* what)
{
    std::fprintf(stderr, "import_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qh::crypto::ensureInitialized();

    const QByteArray text = exportText();
    QElapsedTimer parsing;
    parsing.start();
    ImportData data = parseBitwardenExport(text);
    const qint64 parseMs = parsing.elapsed();
    if (data.items.size() != std::size_t(itemCount)) {
        return fail("the export did not parse whole");
    }

    qh::test::ServerProcess server;
    if (!server.start()) {
        return fail(qPrintable(server.errorString()));
    }
    qh::test::BlockingHttp http(server.baseUrl());
    const accounts::Tokens signedIn = accounts::signUp(http, QStringLiteral("bench@example.com"));
    if (!signedIn.isValid()) {
        return fail("sign-up failed");
    }
    http.setBearer(signedIn.access);
    const QByteArray vaultSession = accounts::createVault(http);
    if (vaultSession.isEmpty()) {
        return fail("vault creation failed");
    }

    QtHttpTransport transport;
    const auto protection = createUserDataProtection(QString());
    TokenStore tokens(QString(), *protection);
    tokens.save(Tokens{QString::fromLatin1(signedIn.access), QString::fromLatin1(signedIn.refresh), std::nullopt});
    const QString base = server.baseUrl().toString();
    ApiClient api(transport, tokens, base + "/api", base + "/account", accounts::clientId);
    VaultSession session([](const QString&, std::function<void(std::optional<QString>)> answer) { answer({}); });
    qh::vault::UnlockedKeys keys;
    keys.vaultKey = qh::crypto::SecureMemory<unsigned char>(qh::crypto::keyBytes);
    qh::crypto::randomBytes(std::span<unsigned char>(keys.vaultKey.data, keys.vaultKey.bytes));
    session.set(std::move(keys), QStringLiteral("unused"), QString::fromLatin1(vaultSession), std::nullopt);
    api.setSessionSource(&session);
    const VaultCache cache{QString()};
    VaultStore store(
        api, cache, [&session] { return session.unlockedKeys(); }, [] { return std::nullopt; });

    // A 1 ms timer measures how long the event loop could not run.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });

    std::optional<VaultStore::ImportOutcome> outcome;
    QElapsedTimer importing;
    sinceTick.start();
    ticker.start();
    importing.start();
    store.startImport(std::move(data), [](int, int) {}, [&outcome](VaultStore::ImportOutcome done) { outcome = done; });
    while (!outcome) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double seconds = double(importing.elapsed()) / 1000.0;
    ticker.stop();
    if (outcome->imported != itemCount) {
        return fail("not every item was imported");
    }

    std::printf("parse_2k_ms: %lld\n", static_cast<long long>(parseMs));
    std::printf("import_2k_s: %.1f\n", seconds);
    std::printf("items_per_s: %.0f\n", double(itemCount) / seconds);
    std::printf("gui_blocked_max_ms: %lld\n", static_cast<long long>(longestStall));
    return 0;
}
