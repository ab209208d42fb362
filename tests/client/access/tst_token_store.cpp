/*
 * Exercises TokenStore, which keeps the access, refresh and id tokens in memory and persists them
 * as a protected blob in a session file, together with the DataProtection that produces and opens
 * that blob. Each test gets a fresh protection over a key directory inside one temporary
 * directory, and starts without a session file. StandInKeyring plays the desktop keyring in its
 * open, locked, failing and stopped states. The tests cover round trips, the private key file and
 * its replacement when exposed, deletion of files that cannot be decrypted, keeping files whose
 * key is only out of reach for now, purpose binding, failed writes, parsing token responses and
 * reading id-token claims.
 */
#include "client/access/data_protection.h"
#include "client/access/token_store.h"
#include "crypto/initialize.h"
#include "support/memory_protection.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace qh::client;

namespace {

// A file that cannot be opened, including one that does not exist, reads as an empty array.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY here only leaves this helper on failure; the failure is still recorded against the
// running test, which carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Only the middle part is a real payload: header and signature are fixed words, and the payload is
// base64url without trailing '=' padding, as in a compact JWT.
QString idTokenWith(const QByteArray& payload)
{
    return QStringLiteral("header.%1.signature")
        .arg(QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
}

// Tokens with all three parts set, used both as the value saved and as the previous tokens given
// to readTokens.
const Tokens full{QStringLiteral("access"), QStringLiteral("refresh"), QStringLiteral("id.token.x")};

// The desktop's keyring as the protection sees it, with the states a real one goes through.
struct StandInKeyring
{
    enum class State { Open, Locked, Failing, NotRunning };
    State state = State::Open;
    QHash<QString, QByteArray> entries;

    // The lambdas capture this, so the keyring must outlive every KeyringAccess and every
    // protection built from it.
    KeyringAccess access()
    {
        KeyringAccess access;
        // Only a stopped keyring reports itself unavailable; a locked or failing one still says it
        // is there and fails on use.
        access.available = [this] { return state != State::NotRunning; };
        access.read = [this](const QString& key) -> SecretService::Read {
            switch (state) {
            case State::Open:
                if (entries.contains(key)) {
                    return {SecretService::Outcome::Ok, entries.value(key)};
                }
                return {SecretService::Outcome::NotFound, {}};
            case State::Locked: // the user dismissed the unlock prompt
                return {SecretService::Outcome::Failure, {}};
            // A failing keyring and a stopped one both answer reads with Unavailable, unlike a
            // locked one, which answers Failure.
            case State::Failing:
            case State::NotRunning:
                break;
            }
            return {SecretService::Outcome::Unavailable, {}};
        };
        access.write = [this](const QString& key, const QByteArray& data) {
            // Writes succeed only while the keyring is open; every other state refuses them.
            if (state != State::Open) {
                return SecretService::Outcome::Failure;
            }
            entries.insert(key, data);
            return SecretService::Outcome::Ok;
        };
        return access;
    }
};

} // namespace

// Lets State be used as a QTest data column.
Q_DECLARE_METATYPE(StandInKeyring::State)

class TestTokenStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString sessionPath;
    std::unique_ptr<DataProtection> protection;

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        QVERIFY(dir.isValid());
        // The temporary directory lives as long as the test object, so the key directory persists
        // from one test to the next; only the session file is removed before each test.
        sessionPath = dir.filePath("data/session.bin");
        QFile::remove(sessionPath);
        // A protection with no keyring access keeps its key as a file under keys, which
        // keyFileIsPrivate checks.
        protection = createUserDataProtection(dir.filePath("keys"));
    }

    void roundTripThroughTheFile()
    {
        TokenStore store(sessionPath, *protection);
        store.save(full);
        const QByteArray blob = readFile(sessionPath);
        QVERIFY(!blob.isEmpty());
        // The token text must not appear in the file, showing it is stored protected rather than
        // as plain JSON.
        QVERIFY(!blob.contains("access")); // protected, not plain JSON

        TokenStore reloaded(sessionPath, *protection);
        reloaded.load();
        QCOMPARE(reloaded.tokens(), std::optional<Tokens>(full));

        // clear must drop the in-memory tokens and delete the file.
        reloaded.clear();
        QVERIFY(!reloaded.tokens());
        QVERIFY(!QFile::exists(sessionPath));
    }

    void keyFileIsPrivate()
    {
        TokenStore(sessionPath, *protection).save(full);
        const QFileInfo key(dir.filePath("keys/data-protection.key"));
        QVERIFY(key.exists());
        // 32 bytes of raw key, with no group or other read or write bit set.
        QCOMPARE(key.size(), 32);
        QCOMPARE(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
    }

    // A key that others could read or swap protects nothing: it is replaced, and what it
    // protected must be signed in again.
    void keyFileOpenToOthersIsReplaced_data()
    {
        QTest::addColumn<bool>("asLink");
        QTest::newRow("readable by others") << false;
        QTest::newRow("a link") << true;
    }

    void keyFileOpenToOthersIsReplaced()
    {
        QFETCH(bool, asLink);
        TokenStore(sessionPath, *protection).save(full);
        const QString keyPath = dir.filePath("keys/data-protection.key");
        const QByteArray oldKey = readFile(keyPath);
        if (asLink) {
            // The key is moved aside and a symbolic link is put at its path, so the bytes read the
            // same but the path is no longer a plain file.
            QVERIFY(QFile::rename(keyPath, dir.filePath("keys/elsewhere.key")));
            QVERIFY(QFile::link(dir.filePath("keys/elsewhere.key"), keyPath));
        } else {
            QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        }

        TokenStore reloaded(sessionPath, *protection);
        reloaded.load();
        // The exposed key is not used, so the old session cannot be read and no tokens load.
        QVERIFY(!reloaded.tokens());

        // Saving then writes a new private regular file with different bytes, and a later store
        // can read the session through it.
        reloaded.save(full);
        const QFileInfo key(keyPath);
        QVERIFY(!key.isSymLink());
        QCOMPARE(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        QVERIFY(readFile(keyPath) != oldKey);
        TokenStore again(sessionPath, *protection);
        again.load();
        QCOMPARE(again.tokens(), std::optional<Tokens>(full));
    }

    void unreadableFilesAreDeleted_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("one bit flipped") << "flip";
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("another user's key") << "foreign";
        QTest::newRow("protected but not tokens") << "notTokens";
    }

    void unreadableFilesAreDeleted()
    {
        QFETCH(QString, fault);
        TokenStore(sessionPath, *protection).save(full);
        QByteArray blob = readFile(sessionPath);
        if (fault == "flip") {
            // Flips the lowest bit of the middle byte; for example, a 100-byte blob changes at
            // index 50.
            blob[blob.size() / 2] = char(blob[blob.size() / 2] ^ 0x01);
            writeFile(sessionPath, blob);
        } else if (fault == "truncate") {
            // Keeps only the first 30 bytes.
            writeFile(sessionPath, blob.left(30));
        } else if (fault == "foreign") {
            const auto other = createUserDataProtection(dir.filePath("other-user"));
            // A session written through a second, separate key directory, so this protection's key
            // cannot open it.
            TokenStore(sessionPath, *other).save(full);
        } else {
            // A blob the same protection wrote, which decrypts but whose plaintext is not a token
            // record.
            writeFile(sessionPath, *protection->protect("{\"token\":1}", "io.viradavuvav.desktop.tokens.v1"));
        }

        TokenStore store(sessionPath, *protection);
        store.load();
        QVERIFY(!store.tokens());
        // Every fault ends with no tokens and the file gone.
        QVERIFY(!QFile::exists(sessionPath));
    }

    // Only a file that cannot be decrypted is deleted. One whose key sits in a keyring that is
    // locked, failing or not running this time stays, and signs the user in once the keyring is back.
    void fileWaitsForItsKey_data()
    {
        QTest::addColumn<StandInKeyring::State>("atStart");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("kept");
        QTest::newRow("keyring locked") << StandInKeyring::State::Locked << false << true;
        QTest::newRow("keyring failing") << StandInKeyring::State::Failing << false << true;
        QTest::newRow("keyring not running") << StandInKeyring::State::NotRunning << false << true;
        QTest::newRow("keyring open, file damaged") << StandInKeyring::State::Open << true << false;
    }

    void fileWaitsForItsKey()
    {
        QFETCH(StandInKeyring::State, atStart);
        QFETCH(bool, damaged);
        QFETCH(bool, kept);
        StandInKeyring keyring;
        const QString keys = dir.filePath("keyring-keys");
        {
            // Built inside a block so this protection is destroyed before the keyring changes
            // state and the next ones are created.
            const auto first = createUserDataProtection(keys, keyring.access());
            TokenStore(sessionPath, *first).save(full);
        }
        // With keyring access the key is stored in the keyring, not as a key file.
        QVERIFY(!QFile::exists(keys + "/data-protection.key")); // the key went to the keyring
        QByteArray blob = readFile(sessionPath);
        if (damaged) {
            // Damages the last byte, so decryption fails even once the key is reachable.
            blob[blob.size() - 1] = char(blob[blob.size() - 1] ^ 0x01);
            writeFile(sessionPath, blob);
        }

        keyring.state = atStart;
        if (kept) {
            // ignoreMessage also fails the test if no matching warning appears, so each kept row
            // asserts that the unreachable keyring is logged.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("keyring.*locked or not running"));
        }
        const auto started = createUserDataProtection(keys, keyring.access());
        TokenStore store(sessionPath, *started);
        store.load();
        QVERIFY(!store.tokens());
        // The file survives only when the key was out of reach; a damaged file whose key is at
        // hand is deleted.
        QCOMPARE(QFile::exists(sessionPath), kept);
        if (kept) {
            // Kept means untouched: the bytes match what was on disk before this load.
            QCOMPARE(readFile(sessionPath), blob);
        }

        keyring.state = StandInKeyring::State::Open;
        // A new protection after the keyring reopens stands in for the next start: the kept file
        // now signs in, while the deleted one cannot.
        const auto restarted = createUserDataProtection(keys, keyring.access());
        TokenStore again(sessionPath, *restarted);
        again.load();
        QCOMPARE(again.tokens(), kept ? std::optional<Tokens>(full) : std::nullopt);
    }

    void entropyBindsTheBlob()
    {
        const auto blob = protection->protect("secret", "purpose-a");
        QVERIFY(blob);
        // The purpose given to protect must match on unprotect: the same blob opens under
        // purpose-a and yields no plaintext under purpose-b.
        QCOMPARE(protection->unprotect(*blob, "purpose-a").plaintext, std::optional<QByteArray>("secret"));
        QVERIFY(!protection->unprotect(*blob, "purpose-b").plaintext);
    }

    void failedProtectionKeepsTheOldFile()
    {
        TokenStore(sessionPath, *protection).save(full);
        const QByteArray before = readFile(sessionPath);
        qh::test::FailingProtection failing;
        TokenStore store(sessionPath, failing);
        const Tokens next{QStringLiteral("access-2"), std::nullopt, std::nullopt};
        // Saving through a protection that fails still updates the in-memory tokens, but the file
        // stays as the previous successful save left it.
        store.save(next);
        QCOMPARE(store.tokens(), std::optional<Tokens>(next));
        QCOMPARE(readFile(sessionPath), before);
    }

    // readTokens(body, previous): a missing or empty refresh_token falls back to the previous
    // refresh token, if there is one. A missing, empty or non-text access_token, or a body that is
    // not JSON, gives no tokens. An empty access column means no tokens are expected.
    void readingTokenResponses_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withPrevious");
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        QTest::newRow("full") << QByteArray(R"({"access_token":"a","refresh_token":"r","id_token":"i"})") << false
                              << "a"
                              << "r";
        // Traced: the body holds only a2 and the previous tokens are full, so the result is a2
        // with its refresh token taken from full.
        QTest::newRow("refresh kept from before") << QByteArray(R"({"access_token":"a2"})") << true << "a2"
                                                  << "refresh";
        QTest::newRow("empty refresh kept from before")
            << QByteArray(R"({"access_token":"a2","refresh_token":""})") << true << "a2"
            << "refresh";
        QTest::newRow("no previous") << QByteArray(R"({"access_token":"a2"})") << false << "a2"
                                     << "";
        QTest::newRow("empty access token") << QByteArray(R"({"access_token":""})") << true << ""
                                            << "";
        QTest::newRow("access token not text") << QByteArray(R"({"access_token":12})") << false << ""
                                               << "";
        QTest::newRow("not json") << QByteArray("access_token=a") << false << ""
                                  << "";
    }

    void readingTokenResponses()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, withPrevious);
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        const auto tokens = readTokens(body, withPrevious ? std::optional<Tokens>(full) : std::nullopt);
        QCOMPARE(tokens.has_value(), !access.isEmpty());
        if (tokens) {
            QCOMPARE(tokens->accessToken, access);
            QCOMPARE(tokens->refreshToken.value_or(QString()), refresh);
        }
    }

    void claims_data()
    {
        QTest::addColumn<QString>("idToken");
        QTest::addColumn<QString>("email");
        QTest::newRow("payload") << idTokenWith(R"({"sub":"u1","email":"ann@example.com","name":"Ann"})")
                                 << "ann@example.com";
        // Padded: the 17-byte payload leaves 2 bytes over a multiple of 3, so its base64url ends
        // in one '='; the claim must still be read.
        QTest::newRow("padded payload")
            << "h." + QString::fromLatin1(QByteArray(R"({"email":"b@c.d"})").toBase64(QByteArray::Base64UrlEncoding)) +
                   ".s"
            << "b@c.d";
        // With value_or, an absent claim and an empty one both compare as empty, so this row and
        // those below pass either way.
        QTest::newRow("empty claim") << idTokenWith(R"({"email":""})") << "";
        QTest::newRow("not json") << idTokenWith("email=ann") << "";
        QTest::newRow("not base64url") << "h.%%%.s"
                                       << "";
        QTest::newRow("one part") << "justonepart"
                                  << "";
    }

    void claims()
    {
        QFETCH(QString, idToken);
        QFETCH(QString, email);
        // An empty path; claims come from the tokens in memory, and before any save there are
        // none.
        TokenStore store(QString(), *protection);
        QVERIFY(!store.claim("email"));
        store.save(Tokens{QStringLiteral("a"), std::nullopt, idToken});
        QCOMPARE(store.claim("email").value_or(QString()), email);
    }
};

QTEST_GUILESS_MAIN(TestTokenStore)
#include "tst_token_store.moc"
