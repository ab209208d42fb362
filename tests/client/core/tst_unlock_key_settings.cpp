// The key settings the server sends decide how costly the auth hash is to brute-force: the
// controller must refuse weak or absurd ones before deriving anything.
#include "client/core/app_controller.h"
#include "client/sync/vault_cache.h"
#include "crypto/initialize.h"
#include "support/scripted_transport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qh::client;
using qh::test::ScriptedTransport;

namespace {

// Compared by exact equality in every refusing case, so any change to this wording must be made
// here too.
const QString unsafeSettings = QStringLiteral(
    "The server sent unsafe key settings for this vault, so your master password wasn't used. Try again later.");

// Shared by the cache header and by the default of stateWith, so rows that use it present the same
// salt the cache remembers.
const QString rememberedSalt = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA==");

// Builds the /vault/state body with parallelism fixed at 4; for example stateWith(3, 65536)
// describes 3 passes over 65536 KiB with rememberedSalt.
QByteArray stateWith(int iterations, int memoryKiB, const QString& salt = rememberedSalt)
{
    return QStringLiteral("{\"hasVault\":true,\"kdf\":{\"algorithm\":\"argon2id\",\"iterations\":%1,"
                          "\"memoryKiB\":%2,\"parallelism\":4,\"saltBase64\":\"%3\"}}")
        .arg(iterations)
        .arg(memoryKiB)
        .arg(salt)
        .toUtf8();
}

// Three dot-joined parts like a JWT: a fixed header, the claims in base64url without padding, and
// a literal signature; sub is account-1, the same account the /me answer and the cache name.
QByteArray idTokenFor(const QByteArray& sub)
{
    const QByteArray claims = "{\"sub\":\"" + sub + "\",\"email\":\"ada@example.com\"}";
    return "e30." + claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + ".signature";
}

// The cache header a previous unlock of account-1 left behind.
void rememberSettings(const QString& dataDir, int iterations, int memoryKiB)
{
    // Writes vault-cache.json into the data folder under account-1 and the remembered salt, with
    // parallelism 4 as in stateWith, so only passes and memory can differ from what the server
    // sends.
    CacheRecord record;
    record.accountId = QStringLiteral("account-1");
    record.vaultId = QStringLiteral("vault-1");
    record.kdf = qh::vault::KdfParams{"argon2id", iterations, memoryKiB, 4, rememberedSalt.toStdString()};
    record.blobs = qh::vault::WrappedKeys{"AAAA", "AAAA", "AAAA", "AAAA", "AAAA"};
    VaultCache(QDir(dataDir).filePath(QStringLiteral("vault-cache.json"))).save(record);
}

} // namespace

class TestUnlockKeySettings : public QObject
{
    Q_OBJECT

    ScriptedTransport transport;
    QTemporaryDir home;
    // Rebuilt in init and destroyed in cleanup, so no state carries over between rows.
    std::unique_ptr<AppController> controller;

    // Signs in and loads the account up to the vault state, which the test answers.
    void signInUntilState()
    {
        // Answers follow the sign-in order of login, token exchange, profile, then account status;
        // the /vault/state answer is left to the caller so each test picks the key settings.
        controller->start();
        controller->signIn(QStringLiteral("ada@example.com"), QStringLiteral("account password"),
                           [](std::optional<AccountError>) {});
        transport.answerUrl(QStringLiteral("/api/v1/auth/login"), 200, "{\"code\":\"authorization-code\"}");
        transport.answerUrl(QStringLiteral("/connect/token"), 200,
                            "{\"access_token\":\"access\",\"refresh_token\":\"refresh\",\"id_token\":\"" +
                                idTokenFor("account-1") + "\"}");
        transport.answerUrl(QStringLiteral("/me"), 200, "{\"sub\":\"account-1\"}");
        transport.answerUrl(QStringLiteral("/me/status"), 200,
                            "{\"status\":\"active\",\"readOnly\":false,\"unlockAllowed\":true}");
    }

    // Returns the refusal message, an empty string when the controller sent /vault/unlock instead
    // of answering, or "(no answer)" after the 120 s wait.
    QString unlock()
    {
        std::optional<QString> message;
        controller->unlock(QStringLiteral("a long master password"), [&message](QString m) { message = m; });
        // Accepted settings derive on the pool first, so the answer may take a while.
        if (!QTest::qWaitFor(
                [&] { return message.has_value() || transport.isPending(QStringLiteral("/vault/unlock")); }, 120000)) {
            return QStringLiteral("(no answer)");
        }
        return message.value_or(QString());
    }

private slots:
    // Initialises the crypto library once before any key derivation.
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        transport.pending.clear();
        transport.sent.clear();
        // Removing the home folder drops any cache a previous test wrote; the data folder is then
        // recreated empty.
        home.remove();
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral("data"))));
        Config config;
        config.apiBaseUrl = QStringLiteral("https://vault.test/api");
        config.authBaseUrl = QStringLiteral("https://account.test");
        config.accountBaseUrl = QStringLiteral("https://account.test");
        config.clientId = QStringLiteral("quillhaven-desktop");
        config.redirectUri = QStringLiteral("app.test.desktop://auth/callback");
        config.dataDir = home.filePath(QStringLiteral("data"));
        config.protectionKeyDir = home.filePath(QStringLiteral("keys"));
        controller = std::make_unique<AppController>(transport, config);
    }

    void cleanup() { controller.reset(); }

    void serverSettings_data()
    {
        QTest::addColumn<int>("iterations");
        QTest::addColumn<int>("memoryKiB");
        QTest::addColumn<int>("rememberedIterations"); // 0: nothing remembered
        QTest::addColumn<int>("rememberedMemoryKiB");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<bool>("accepted");

        const QString salt = rememberedSalt;
        const QString otherSalt = QStringLiteral("AQEBAQEBAQEBAQEBAQEBAQ==");
        // The rows fix the bounds: 3 passes over 65536 KiB pass, while 2 passes, 32768 KiB, 17
        // passes or 1048577 KiB are refused. Once a cache exists, the server may not lower passes
        // or memory below it, nor change the salt.
        QTest::newRow("what new vaults get") << 3 << 65536 << 0 << 0 << salt << true;
        QTest::newRow("one pass over 8 KiB") << 1 << 8 << 0 << 0 << salt << false;
        QTest::newRow("two passes") << 2 << 65536 << 0 << 0 << salt << false;
        QTest::newRow("32 MiB") << 3 << 32768 << 0 << 0 << salt << false;
        QTest::newRow("endless passes") << 2147483647 << 65536 << 0 << 0 << salt << false;
        QTest::newRow("17 passes") << 17 << 65536 << 0 << 0 << salt << false;
        QTest::newRow("over 1 GiB") << 3 << 1048577 << 0 << 0 << salt << false;
        QTest::newRow("fewer passes than remembered") << 3 << 65536 << 4 << 65536 << salt << false;
        // Equal passes do not save it, because 65536 KiB is below the remembered 131072.
        QTest::newRow("less memory than remembered") << 4 << 65536 << 4 << 131072 << salt << false;
        QTest::newRow("as remembered") << 3 << 65536 << 3 << 65536 << salt << true;
        QTest::newRow("more passes than remembered") << 4 << 65536 << 3 << 65536 << salt << true;
        QTest::newRow("another salt than remembered") << 3 << 65536 << 3 << 65536 << otherSalt << false;
        QTest::newRow("another salt, nothing remembered") << 3 << 65536 << 0 << 0 << otherSalt << true;
    }

    void serverSettings()
    {
        QFETCH(int, iterations);
        QFETCH(int, memoryKiB);
        QFETCH(int, rememberedIterations);
        QFETCH(int, rememberedMemoryKiB);
        QFETCH(QString, salt);
        QFETCH(bool, accepted);
        // Zero remembered passes means no cache file is written.
        if (rememberedIterations != 0) {
            rememberSettings(home.filePath(QStringLiteral("data")), rememberedIterations, rememberedMemoryKiB);
        }
        signInUntilState();
        transport.answerUrl(QStringLiteral("/vault/state"), 200, stateWith(iterations, memoryKiB, salt));
        // Waits until the state answer has been applied and the vault shows as locked.
        QTRY_COMPARE(controller->state().phase, Phase::Locked);

        const QString message = unlock();
        if (accepted) {
            QCOMPARE(message, QString());
            QVERIFY(transport.isPending(QStringLiteral("/vault/unlock")));
        } else {
            QCOMPARE(message, unsafeSettings);
            // The refusal comes before any request, so the unlock endpoint was never contacted.
            QCOMPARE(transport.countSent(QStringLiteral("/vault/unlock")), 0);
        }
    }

    // Offline the cache is all there is: its own settings must pass the same check.
    void weakSettingsInTheCacheAreRefusedOffline()
    {
        rememberSettings(home.filePath(QStringLiteral("data")), 1, 8);
        signInUntilState();
        // Status 0 makes the state request fail as if the network were down, which leaves the
        // controller offline with only the cache.
        transport.answerUrl(QStringLiteral("/vault/state"), 0);
        QTRY_COMPARE(controller->state().phase, Phase::Locked);
        QVERIFY(controller->offline());

        // The cache holds 1 pass over 8 KiB, which the online rows refuse too.
        QCOMPARE(unlock(), unsafeSettings);
    }
};

QTEST_GUILESS_MAIN(TestUnlockKeySettings)
#include "tst_unlock_key_settings.moc"
