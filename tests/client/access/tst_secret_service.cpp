// The desktop keyring through the freedesktop Secret Service: the test command starts a private
// session bus with gnome-keyring, unlocked with a throw-away password.
#include "bridge-common/private_file.h"
#include "client/access/data_protection.h"
#include "client/access/secret_service.h"
#include "client/hello/secret_service_keystore.h"
#include "crypto/aead.h"
#include "crypto/initialize.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>

using namespace qh::client;

namespace {

// Keyring entry names the tests read and remove directly; init deletes both, so each test starts
// with neither entry present.
const QString protectionEntry = QStringLiteral("data-protection-key");
const QString credentialEntry = QStringLiteral("hello-credential:TarnwickPasswords");

// Seals plaintext with key and entropy, then puts the nonce bytes in front of the sealed output,
// giving a blob in the layout the data protection opens. keyFileMovesIntoTheKeyring uses it to
// make data that only the old key file's key can open.
QByteArray sealWith(const QByteArray& key, const QByteArray& plaintext, const QByteArray& entropy)
{
    // Views a QByteArray's bytes as unsigned chars with the array's size, for the crypto calls.
    const auto span = [](const QByteArray& bytes) {
        return qh::crypto::ByteSpan(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
    };
    // The nonce is value-initialised, so it is all zeros.
    std::array<unsigned char, qh::crypto::nonceBytes> nonce{};
    const qh::crypto::Bytes sealed = qh::crypto::aeadEncrypt(span(plaintext), span(entropy), span(key), nonce);
    // The nonce comes first and the sealed bytes follow it.
    QByteArray blob(reinterpret_cast<const char*>(nonce.data()), qsizetype(nonce.size()));
    blob.append(reinterpret_cast<const char*>(sealed.data()), qsizetype(sealed.size()));
    return blob;
}

} // namespace

// The temporary folder lasts for the whole run and holds the keys folder that the data protection
// is pointed at. confirmAnswer and prompts drive and count the keystore's confirmation requests.
class TestSecretService : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The answer every confirmation gets; tests set it before they call the keystore.
    bool confirmAnswer = true;
    // Counts confirmation requests since init, so a test can tell which operations asked.
    int prompts = 0;

    // Path of the protection key file under the keys folder; tests check that it is missing, or
    // write an old key there.
    QString keyFile() const { return dir.filePath(QStringLiteral("keys/data-protection.key")); }

    // Builds the keystore's confirmation callback. It counts each request and answers on a
    // zero-delay timer, so the reply always comes later from the event loop. confirmAnswer is read
    // when the timer fires, not when the request is made.
    SecretServiceKeystore::Confirm confirmer()
    {
        return [this](quintptr, SecretServiceKeystore::Purpose, std::function<void(bool)> answer) {
            ++prompts;
            QTimer::singleShot(0, [this, answer = std::move(answer)] { answer(confirmAnswer); });
        };
    }

private slots:
    void initTestCase()
    {
        // Crypto must be initialised before any key is made or used.
        qh::crypto::ensureInitialized();
        // Without a Secret Service on the session bus, QSKIP skips every test in this class.
        if (!SecretService::available()) {
            QSKIP("no Secret Service on the session bus (the test command starts one)");
        }
    }

    // Removes both entries and the key folder, so no key or credential carries over from the
    // previous test. The remove results are ignored because an entry may not exist.
    void init()
    {
        SecretService::remove(protectionEntry);
        SecretService::remove(credentialEntry);
        QDir(dir.filePath(QStringLiteral("keys"))).removeRecursively();
        confirmAnswer = true;
        prompts = 0;
    }

    void readWriteRemove()
    {
        // Twelve bytes with embedded NULs and 0xff, given an explicit length, so truncation at a
        // NUL or a text conversion would show up in the comparison.
        const QByteArray binary("\x00\x01\xff secret \x00", 12);
        // A missing entry gives NotFound rather than an error outcome.
        QCOMPARE(SecretService::read(QStringLiteral("probe")).outcome, SecretService::Outcome::NotFound);
        QCOMPARE(SecretService::write(QStringLiteral("probe"), binary), SecretService::Outcome::Ok);
        const SecretService::Read read = SecretService::read(QStringLiteral("probe"));
        QCOMPARE(read.outcome, SecretService::Outcome::Ok);
        QCOMPARE(read.data, binary);
        QCOMPARE(SecretService::remove(QStringLiteral("probe")), SecretService::Outcome::Ok);
        QCOMPARE(SecretService::read(QStringLiteral("probe")).outcome, SecretService::Outcome::NotFound);
    }

    // With a keyring, the protection key is made there and never written to a file.
    void newKeyGoesToTheKeyring()
    {
        // Every createUserDataProtection call gets the same keys folder, so the file path and the
        // keyring entry are shared between instances.
        const auto protection = createUserDataProtection(dir.filePath(QStringLiteral("keys")));
        const auto blob = protection->protect("tokens", "entropy");
        QVERIFY(blob);
        QVERIFY(!QFile::exists(keyFile()));
        const SecretService::Read stored = SecretService::read(protectionEntry);
        QCOMPARE(stored.outcome, SecretService::Outcome::Ok);
        // The key stored in the keyring is 32 bytes.
        QCOMPARE(stored.data.size(), 32);
        // Another instance (the next start) finds the same key.
        const auto again = createUserDataProtection(dir.filePath(QStringLiteral("keys")));
        // The second instance makes no new key; it opens the first instance's blob.
        QCOMPARE(again->unprotect(*blob, "entropy").plaintext, std::optional<QByteArray>("tokens"));
    }

    // A damaged entry protected nothing: it is replaced rather than blocking every sign-in.
    void damagedEntryIsReplaced()
    {
        // A 5-byte entry is not a valid 32-byte key.
        QCOMPARE(SecretService::write(protectionEntry, "short"), SecretService::Outcome::Ok);
        const auto protection = createUserDataProtection(dir.filePath(QStringLiteral("keys")));
        const auto blob = protection->protect("tokens", "entropy");
        QVERIFY(blob);
        // The short entry has been overwritten with a fresh 32-byte key, and data protected with
        // the new key opens again.
        QCOMPARE(SecretService::read(protectionEntry).data.size(), 32);
        QCOMPARE(protection->unprotect(*blob, "entropy").plaintext, std::optional<QByteArray>("tokens"));
    }

    // A key file from before the keyring is carried over once: what it protected still opens.
    void keyFileMovesIntoTheKeyring()
    {
        // A 32-byte key written as the older key file, before the keyring holds any protection
        // entry.
        const QByteArray key(32, '\x5a');
        QVERIFY(writePrivateFile(keyFile(), key));
        const QByteArray blob = sealWith(key, "signed-in tokens", "entropy");

        const auto protection = createUserDataProtection(dir.filePath(QStringLiteral("keys")));
        // Opening the old blob shows the migrated key is the file's key; afterwards the file is
        // deleted and the keyring holds the same bytes.
        QCOMPARE(protection->unprotect(blob, "entropy").plaintext, std::optional<QByteArray>("signed-in tokens"));
        QVERIFY(!QFile::exists(keyFile()));
        QCOMPARE(SecretService::read(protectionEntry).data, key);
    }

    // Equal challenges give equal signatures: Hello's seal key depends on it.
    void keystoreSignsDeterministically()
    {
        // The first argument of create and sign is 0 in every call here.
        SecretServiceKeystore keystore(confirmer());
        std::optional<HelloKeystore::Status> created;
        keystore.create(0, [&created](HelloKeystore::Status status) { created = status; });
        // QTRY_VERIFY spins the event loop until the create callback runs, since the confirmation
        // arrives through a timer.
        QTRY_VERIFY(created);
        QCOMPARE(*created, HelloKeystore::Status::Ok);

        // A 32-byte challenge, every byte 7, used for all the signatures below.
        const qh::crypto::Bytes challenge(32, 7);
        std::vector<HelloKeystore::Signature> signatures;
        // Each pass waits for its signature before sending the next, so signatures[i] belongs to
        // the i-th sign.
        for (int i = 0; i < 2; ++i) {
            keystore.sign(0, challenge, [&signatures](HelloKeystore::Signature s) { signatures.push_back(s); });
            QTRY_COMPARE(signatures.size(), std::size_t(i + 1));
        }
        QCOMPARE(signatures[0].status, HelloKeystore::Status::Ok);
        // A signature is 64 bytes.
        QCOMPARE(signatures[0].bytes.size(), std::size_t(64));
        QCOMPARE(signatures[0].bytes, signatures[1].bytes);
        // Turning on asks once: the signature right after creating needs no second yes.
        QCOMPARE(prompts, 2);

        // A new credential signs differently, so an old setup cannot be opened with it.
        keystore.create(0, [&created](HelloKeystore::Status status) { created = status; });
        // Clears the first status so QTRY_VERIFY waits for the second create; the confirmation
        // answer is delivered later from the event loop.
        created.reset();
        QTRY_VERIFY(created);
        keystore.sign(0, challenge, [&signatures](HelloKeystore::Signature s) { signatures.push_back(s); });
        QTRY_COMPARE(signatures.size(), std::size_t(3));
        // The recreated credential gives a different signature for the same challenge.
        QVERIFY(signatures[2].bytes != signatures[0].bytes);

        keystore.remove();
        // Removing the credential deletes its keyring entry; the test polls because removal may
        // finish later.
        QTRY_COMPARE(SecretService::read(credentialEntry).outcome, SecretService::Outcome::NotFound);
        keystore.sign(0, challenge, [&signatures](HelloKeystore::Signature s) { signatures.push_back(s); });
        QTRY_COMPARE(signatures.size(), std::size_t(4));
        // With no credential left, sign reports NotFound.
        QCOMPARE(signatures[3].status, HelloKeystore::Status::NotFound);
    }

    void keystoreCancelledByTheUser()
    {
        SecretServiceKeystore keystore(confirmer());
        // Every confirmation from here on is declined.
        confirmAnswer = false;
        std::optional<HelloKeystore::Status> created;
        keystore.create(0, [&created](HelloKeystore::Status status) { created = status; });
        QTRY_VERIFY(created);
        QCOMPARE(*created, HelloKeystore::Status::Cancelled);
        // A declined create leaves no credential entry behind.
        QCOMPARE(SecretService::read(credentialEntry).outcome, SecretService::Outcome::NotFound);

        std::optional<HelloKeystore::Signature> signature;
        keystore.sign(0, qh::crypto::Bytes(32, 1), [&signature](HelloKeystore::Signature s) { signature = s; });
        QTRY_VERIFY(signature);
        // Sign reports Cancelled, not NotFound, even though no credential exists, and it returns
        // no bytes.
        QCOMPARE(signature->status, HelloKeystore::Status::Cancelled);
        QVERIFY(signature->bytes.empty());

        std::optional<QString> problem;
        keystore.checkAvailable([&problem](QString text) { problem = text; });
        QTRY_VERIFY(problem);
        // checkAvailable reports an empty text, meaning no problem, even after the user declined.
        QCOMPARE(*problem, QString());
    }
};

QTEST_MAIN(TestSecretService)
#include "tst_secret_service.moc"
