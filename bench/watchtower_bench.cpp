// The security review of vaults of 1,000 and 10,000 logins against the stand-in server, with
// every breach range request slowed by 40 ms as a distant service would be. It compares the
// scan with the estimator alone on the same distinct passwords, counts the range requests and
// measures the longest stall of the GUI thread's event loop. Then it marks one login of the
// reviewed 10,000 used, as a copy does, and times the rescan that follows.
#include "bench/bench_support.h"
#include "client/access/api_client.h"
#include "client/access/data_protection.h"
#include "client/access/qt_http_transport.h"
#include "client/access/token_store.h"
#include "client/security/breach_range.h"
#include "client/security/strength.h"
#include "client/security/watchtower_scan.h"
#include "client/sync/vault_cache.h"
#include "client/sync/vault_session.h"
#include "client/sync/vault_store.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"
#include "crypto/random.h"
#include "support/blocking_http.h"
#include "support/server_accounts.h"
#include "support/server_process.h"
#include "vault/item_payload.h"
#include "vault/item_records.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <cstdio>

using namespace qh::client;

namespace {

constexpr int rangeLatencyMs = 40;

// Passwords as people have them: generated ones, passphrases and short words with digits.
QString distinctPassword(qh::bench::Draw& draw, int index)
{
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_=+");
    static const QStringList words{"river",   "candle", "orbit",  "maple",  "quiet", "harbor", "velvet", "tiger",
                                   "lantern", "frost",  "meadow", "copper", "pilot", "saddle", "marble", "echo",
                                   "summer",  "violet", "garden", "nickel", "prism", "walnut", "falcon", "ember"};
    QString password;
    switch (index % 3) {
    case 0:
        for (int i = 0, length = 14 + draw.below(8); i < length; ++i) {
            password.append(alphabet.at(draw.below(int(alphabet.size()))));
        }
        break;
    case 1:
        for (int i = 0; i < 4; ++i) {
            password.append((i ? QStringLiteral("-") : QString()) + words.at(draw.below(int(words.size()))));
        }
        break;
    default:
        password = words.at(draw.below(int(words.size()))) + QString::number(draw.below(100000));
        break;
    }
    return password + QString::number(index); // distinct by construction
}

struct BenchVault
{
    std::vector<ItemRecord> records;
    QStringList distinct; // in order of first appearance
};

// logins logins over logins/2 distinct passwords: a tenth of those are reused, each by eleven
// logins, and twenty of them come from the stand-in's breach list. A quarter of the logins
// were last changed over a year ago.
BenchVault makeVault(int logins, unsigned long long seed, const qh::vault::UnlockedKeys& keys)
{
    static const QStringList breached{"123456", "password", "12345678", "qwerty", "123456789", "12345",  "1234",
                                      "111111", "1234567",  "dragon",   "123123", "baseball",  "abc123", "football",
                                      "monkey", "letmein",  "shadow",   "master", "696969",    "mustang"};
    qh::bench::Draw draw(seed);
    const int distinctCount = logins / 2;
    const int reusedCount = distinctCount / 10;
    BenchVault vault;
    for (int i = 0; i < distinctCount; ++i) {
        vault.distinct.append(i < breached.size() ? breached.at(i) : distinctPassword(draw, int(seed) * 1000000 + i));
    }
    const QString old = QDateTime::currentDateTimeUtc().addDays(-500).toString(Qt::ISODateWithMs);
    const QString recent = QDateTime::currentDateTimeUtc().addDays(-5).toString(Qt::ISODateWithMs);
    for (int i = 0; i < logins; ++i) {
        // The unique passwords first, then the reused ones round-robin.
        const int unique = distinctCount - reusedCount;
        const QString password =
            i < unique ? vault.distinct.at(i) : vault.distinct.at(unique + (i - unique) % reusedCount);
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Account " + std::to_string(i));
        payload.setString("username", "someone." + std::to_string(i) + "@mail.example.com");
        payload.setString("password", password.toStdString());
        payload.setString("url", "https://service-" + std::to_string(i) + ".example.com/login");
        const std::string text = payload.toText();
        const auto envelope = qh::crypto::encryptToBase64(
            qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
            qh::crypto::ByteSpan(keys.vaultKey.data, keys.vaultKey.bytes));
        ItemRecord record;
        record.id = "bench-" + std::to_string(seed) + "-" + std::to_string(i);
        record.type = 0;
        record.encryptedPayloadBase64 = envelope.ciphertext;
        record.payloadNonceBase64 = envelope.nonce;
        record.version = 1;
        record.updatedAt = ((i % 4 == 0) ? old : recent).toStdString();
        vault.records.push_back(std::move(record));
    }
    return vault;
}

// Counts the range requests on their way to the real transport.
class CountingTransport : public HttpTransport
{
public:
    explicit CountingTransport(HttpTransport& inner)
        : inner(inner)
    {}
    void send(HttpRequest request, Completion completion) override
    {
        if (request.url.contains(QStringLiteral("/range/"))) {
            ++rangeRequests;
        }
        inner.send(std::move(request), std::move(completion));
    }
    int rangeRequests = 0;

private:
    HttpTransport& inner;
};

qh::vault::UnlockedKeys randomKeys()
{
    qh::vault::UnlockedKeys keys;
    keys.vaultKey = qh::crypto::SecureMemory<unsigned char>(qh::crypto::keyBytes);
    qh::crypto::randomBytes(std::span<unsigned char>(keys.vaultKey.data, keys.vaultKey.bytes));
    return keys;
}

qh::vault::UnlockedKeys copyOf(const qh::vault::UnlockedKeys& keys)
{
    qh::vault::UnlockedKeys copy;
    copy.vaultKey = qh::crypto::SecureMemory<unsigned char>(keys.vaultKey.bytes);
    std::copy_n(keys.vaultKey.data, keys.vaultKey.bytes, copy.vaultKey.data);
    return copy;
}

int fail(const char* what)
{
    std::fprintf(stderr, "watchtower_bench: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qh::crypto::ensureInitialized();

    qh::test::ServerProcess server;
    if (!server.start()) {
        return fail(qPrintable(server.errorString()));
    }
    qh::test::BlockingHttp control(server.baseUrl());
    if (control.post(QStringLiteral("/_control/latency"), {{"milliseconds", rangeLatencyMs}, {"pathPrefix", "/range/"}})
            .status != 200) {
        return fail("the server did not take the latency");
    }

    // An account with a vault, so that a touch reaches the server as the application's does.
    const qh::test::server_accounts::Tokens signedIn =
        qh::test::server_accounts::signUp(control, QStringLiteral("bench@example.com"));
    if (!signedIn.isValid()) {
        return fail("sign-up failed");
    }
    control.setBearer(signedIn.access);
    const QByteArray vaultSession = qh::test::server_accounts::createVault(control);
    if (vaultSession.isEmpty()) {
        return fail("vault creation failed");
    }
    control.setVaultSession(vaultSession);

    const qh::vault::UnlockedKeys keys = randomKeys();
    QtHttpTransport network;
    CountingTransport transport(network);
    const auto protection = createUserDataProtection(QString());
    TokenStore tokens(QString(), *protection);
    tokens.save(Tokens{QString::fromLatin1(signedIn.access), QString::fromLatin1(signedIn.refresh), std::nullopt});
    const QString base = server.baseUrl().toString();
    ApiClient api(transport, tokens, base + "/api", base + "/account", QStringLiteral("bench"));
    VaultSession session([](const QString&, std::function<void(std::optional<QString>)> answer) { answer({}); });
    api.setSessionSource(&session);
    const VaultCache cache{QString()};
    VaultStore store(
        api, cache, [&session] { return session.unlockedKeys(); }, [] { return std::nullopt; });
    WatchtowerScan scan(store, session, transport, base + "/range/");

    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTick.restart()); });

    // Opens the vault, scans it, runs whileOpen on the reviewed vault and locks again (which
    // drops the range cache); seconds of the scan.
    const auto timeScan = [&](const BenchVault& vault, const std::function<void()>& whileOpen = {}) -> double {
        session.set(copyOf(keys), QStringLiteral("unused"), QString::fromLatin1(vaultSession), std::nullopt);
        bool installed = false;
        store.installSnapshot(vault.records, {}, [&installed] { installed = true; });
        while (!installed) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        bool reported = false;
        const auto connection =
            QObject::connect(&scan, &WatchtowerScan::reportChanged, [&reported] { reported = true; });
        QElapsedTimer timer;
        sinceTick.start();
        ticker.start();
        timer.start();
        scan.scan(true);
        while (!reported) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ticker.stop();
        QObject::disconnect(connection);
        if (whileOpen) {
            whileOpen();
        }
        session.clear();
        store.reset();
        return seconds;
    };

    const BenchVault small = makeVault(1000, 1, keys);
    BenchVault large = makeVault(10000, 2, keys);
    // The login to touch also lives on the server, under the id the server gave it. A recent one
    // (the server dates it today), so that the review finds what it would without the upload.
    constexpr std::size_t touchedIndex = 1;
    const ItemRecord& touchedLocal = large.records.at(touchedIndex);
    const auto uploaded =
        control.post(QStringLiteral("/api/items"), newItemBody(0, touchedLocal.encryptedPayloadBase64,
                                                               touchedLocal.payloadNonceBase64, std::nullopt, false));
    if (uploaded.status != 200 && uploaded.status != 201) {
        return fail("uploading the login to touch failed");
    }
    large.records[touchedIndex] = readItemRecord(qh::vault::OrderedJson::parse(uploaded.body.toStdString()));
    const std::string touchedId = large.records[touchedIndex].id;

    // Touches the login and waits for the review the change brings about, started the way the
    // vault page starts it: once, on the next turn after the store's changes.
    double rescanAfterTouch = -1;
    int requestsBeforeTouch = 0;
    const auto timeRescanAfterTouch = [&] {
        requestsBeforeTouch = transport.rangeRequests;
        const std::int32_t versionBefore = store.find(touchedId)->version;
        bool scanQueued = false;
        const auto changes = QObject::connect(&store, &VaultStore::changed, [&] {
            if (!scanQueued) {
                scanQueued = true;
                QTimer::singleShot(0, [&] {
                    scanQueued = false;
                    scan.scan(false);
                });
            }
        });
        bool reported = false;
        const auto reports = QObject::connect(&scan, &WatchtowerScan::reportChanged, [&] {
            const VaultItem* touched = store.find(touchedId);
            reported = !scan.running() && touched && touched->version != versionBefore;
        });
        QElapsedTimer timer;
        timer.start();
        store.touch(touchedId);
        while (!reported) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        rescanAfterTouch = double(timer.nsecsElapsed()) / 1e6;
        QObject::disconnect(changes);
        QObject::disconnect(reports);
    };

    const double scan1k = timeScan(small); // also loads the estimator's script
    const int requestsBefore = transport.rangeRequests;
    const double scan10k = timeScan(large, timeRescanAfterTouch);
    const int requests10k = requestsBeforeTouch - requestsBefore;

    QSet<QString> prefixes;
    for (const QString& password : large.distinct) {
        prefixes.insert(qh::client::watchtower::rangeKeyFor(password).prefix);
    }
    if (requests10k != prefixes.size()) {
        std::fprintf(stderr, "watchtower_bench: %d range requests for %lld distinct prefixes\n", requests10k,
                     static_cast<long long>(prefixes.size()));
        return 1;
    }

    // The same distinct passwords through an estimator alone, its script loaded beforehand.
    Strength strength;
    int lastAnswered = 0;
    QObject::connect(&strength, &Strength::measured,
                     [&lastAnswered](int id, int, const QString&) { lastAnswered = id; });
    const int warmUp = strength.measure(QStringLiteral("warm-up"));
    while (lastAnswered != warmUp) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QElapsedTimer strengthTimer;
    strengthTimer.start();
    int lastId = 0;
    for (const QString& password : large.distinct) {
        lastId = strength.measure(password);
    }
    while (lastAnswered != lastId) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double strengthOnly = double(strengthTimer.nsecsElapsed()) / 1e9;

    std::printf("scan_1k_s: %.2f\n", scan1k);
    std::printf("scan_10k_s: %.2f\n", scan10k);
    std::printf("strength_only_10k_s: %.2f\n", strengthOnly);
    std::printf("scan_ratio: %.2f\n", scan10k / strengthOnly);
    std::printf("range_requests_10k: %d\n", requests10k);
    std::printf("gui_blocked_max_ms: %lld\n", static_cast<long long>(longestStall));
    std::printf("rescan_after_touch_ms: %.0f\n", rescanAfterTouch);
    return 0;
}
