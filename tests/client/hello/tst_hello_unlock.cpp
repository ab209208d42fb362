/*
 * Tests HelloUnlock, which seals an account's vault keys and auth hash in a JSON file under a
 * challenge signed by a keystore, then opens them again later. The keystore is a fake whose
 * answers each test scripts. Each test builds a HelloUnlock over a fresh temporary path and drives
 * enable() or open() through helpers that spin the event loop until the asynchronous callback
 * fires. It then checks the outcome, the file on disk, the fake's call counters and the failure
 * count. The helpers at the top rebuild the expected file independently: a seal key hashed from
 * the fake signature, and a plaintext of four length-prefixed fields.
 */
#include "client/hello/hello_unlock.h"
#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/blake2b.h"
#include "crypto/initialize.h"
#include "crypto/random.h"
#include "support/fake_hello_keystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace qh::client;
using qh::crypto::Bytes;
using qh::test::FakeHelloKeystore;
using Status = HelloKeystore::Status;
using Kind = HelloUnlock::Outcome::Kind;

// QFETCH and QTest::addColumn need these types registered as metatypes before rows can carry them.
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// Handed to every enable and open; enabledSetupOpensTheSameSecret checks that the fake keystore
// received exactly this value.
constexpr quintptr window = 0x4242;
// The messages below are compared verbatim with what the callbacks report, so rewording any of
// them in HelloUnlock means editing the matching constant here.
const QString enableFailed = QStringLiteral("Couldn't turn on Windows Hello on this PC.");
const QString unavailable = QStringLiteral("Windows Hello isn't available in this build.");
const QString tooMany = QStringLiteral("Too many Windows Hello attempts. Use your master password.");
// Expected together with Kind::TurnedOff whenever the setup is dropped because it can no longer be
// opened.
const QString changed = QStringLiteral("Windows Hello was changed on this PC, so it was turned off. Unlock with your "
                                       "master password, then turn it on again in Settings.");
const QString locked = QStringLiteral("Windows Hello is locked after too many attempts. Use your master password.");
const QString notResponding = QStringLiteral("Windows Hello isn't responding. Use your master password.");

// Distinct bytes per field, so that swapped or shifted fields cannot pass for each other.
Bytes sequence(std::size_t size, unsigned char first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps only the low byte, so values wrap: for sequence(32, 0x30) the last byte
        // is 0x30 + 31 * 7 = 265, stored as 9.
        bytes[i] = static_cast<unsigned char>(first + i * 7);
    }
    return bytes;
}

qh::crypto::SecureMemory<unsigned char> guarded(const Bytes& bytes)
{
    // UnlockedKeys holds the vault and private keys in SecureMemory, so test bytes are copied into
    // a buffer of the same size.
    qh::crypto::SecureMemory<unsigned char> memory(bytes.size());
    std::copy(bytes.begin(), bytes.end(), memory.data);
    return memory;
}

QByteArray text(const Bytes& bytes)
{
    // Viewing bytes as QByteArray lets QCOMPARE compare them and print both sides when they
    // differ.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray text(const qh::crypto::SecureMemory<unsigned char>& memory)
{
    // Reads exactly memory.bytes bytes starting at memory.data.
    return QByteArray(reinterpret_cast<const char*>(memory.data), qsizetype(memory.bytes));
}

Bytes bytes(const QByteArray& text)
{
    // Inverse of text(): each char is copied into an unsigned char.
    return Bytes(text.begin(), text.end());
}

// Builds the same deterministic secret every time, so one call can feed enable() and another can
// build the expected value to compare against. Each key starts from a different byte, so a swapped
// field shows up. Passing std::nullopt as vaultId exercises a secret without a vault id.
HelloSecret secretFor(const std::string& account, const std::optional<std::string>& vaultId = "vault-1")
{
    auto keys = std::make_shared<qh::vault::UnlockedKeys>();
    keys->vaultKey = guarded(sequence(32, 0x10));
    keys->publicKey = sequence(32, 0x20);
    keys->privateKey = guarded(sequence(32, 0x30));
    HelloSecret secret;
    secret.accountId = account;
    secret.vaultId = vaultId;
    secret.authHash = "q8jN1kW5w7MRBdPh0rtx5q7mUiI8X2iXw5LjKDgZq5D=";
    secret.keys = std::move(keys);
    return secret;
}

HelloUnlock::SecretProvider provide(const std::string& account, const std::optional<std::string>& vaultId = "vault-1")
{
    // Captures by value, so the provider stays valid after the caller's locals are gone; each call
    // builds a fresh secret.
    return [account, vaultId] { return std::optional<HelloSecret>(secretFor(account, vaultId)); };
}

QByteArray field(const QByteArray& value)
{
    // Prefixes the value with its length as four little-endian bytes. The 10-byte "public key",
    // for example, becomes 0a 00 00 00 followed by its text.
    const auto length = quint32(value.size());
    QByteArray prefix;
    for (int shift = 0; shift < 32; shift += 8) {
        prefix.append(char((length >> shift) & 0xff));
    }
    return prefix + value;
}

QByteArray layoutOf(const HelloSecret& secret)
{
    // The plaintext HelloUnlock is expected to seal: vault key, public key, private key, then auth
    // hash, in this order, each length-prefixed.
    return field(text(secret.keys->vaultKey)) + field(text(secret.keys->publicKey)) +
           field(text(secret.keys->privateKey)) + field(QByteArray::fromStdString(secret.authHash));
}

Bytes sealKeyFor(const Bytes& credential, const Bytes& challenge)
{
    // Derives the 32-byte seal key independently of HelloUnlock by hashing the fake's signature
    // over the challenge together with a fixed label. If the derivation in HelloUnlock changes,
    // fileFormat and every writeSetup-based test fail.
    return qh::crypto::blake2b(FakeHelloKeystore::signatureOf(credential, challenge),
                               bytes("lumen-keyring-biometric-wraps-v1"), 32);
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    // A file that is missing or unreadable, or that holds no JSON object, yields an empty object
    // rather than an error.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

void writeFile(const QString& path, const QByteArray& contents)
{
    // The parent folder is created first, because init() points path into a "data" folder that
    // does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // On failure QVERIFY marks the test failed but returns only from this helper, so the caller
    // continues.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(contents), qint64(contents.size()));
}

void writeJson(const QString& path, const QJsonObject& root)
{
    writeFile(path, QJsonDocument(root).toJson());
}

// hello.json as turning Hello on with this credential would have written it, around any plaintext.
void writeSetup(const QString& path, const Bytes& credential, const QByteArray& plaintext)
{
    // A fresh random 32-byte challenge and a fixed nonce. Account and vault ids are fixed at
    // acct-1 and vault-1, which plaintextLayout relies on.
    Bytes challenge(32);
    qh::crypto::randomBytes(challenge);
    std::array<unsigned char, 24> nonce{};
    // Empty associated data, matching what fileFormat uses when it decrypts a file written by
    // HelloUnlock.
    const Bytes ciphertext = qh::crypto::aeadEncrypt(bytes(plaintext), {}, sealKeyFor(credential, challenge), nonce);
    writeJson(path, QJsonObject{{"v", 1},
                                {"accountId", "acct-1"},
                                {"vaultId", "vault-1"},
                                {"challenge", QString::fromLatin1(text(challenge).toBase64())},
                                {"ciphertext", QString::fromStdString(qh::crypto::base64Encode(ciphertext))},
                                {"nonce", QString::fromStdString(qh::crypto::base64Encode(nonce))}});
}

// Waits up to five seconds. On timeout it returns std::nullopt, which compares unequal to any
// expected QString, so a callback that never fires fails the caller's QCOMPARE.
std::optional<QString> enableAndWait(HelloUnlock& hello, HelloUnlock::SecretProvider provider)
{
    std::optional<QString> message;
    hello.enable(window, std::move(provider), [&](QString text) { message = text; });
    (void)QTest::qWaitFor([&] { return message.has_value(); }, 5000);
    return message;
}

std::optional<HelloUnlock::Outcome> openAndWait(HelloUnlock& hello)
{
    std::optional<HelloUnlock::Outcome> outcome;
    // Same pattern as enableAndWait; callers QVERIFY the result before dereferencing it.
    hello.open(window, [&](HelloUnlock::Outcome result) { outcome = std::move(result); });
    (void)QTest::qWaitFor([&] { return outcome.has_value(); }, 5000);
    return outcome;
}

} // namespace

// init() rebuilds all three fields before every test function and every data row, so each case
// starts with an empty temporary directory and a fake keystore with zeroed counters.
class TestHelloUnlock : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Absolute path of the setup file inside the current temporary directory.
    QString path;
    // Handed to HelloUnlock as a raw pointer; owning it here keeps it alive longer than every
    // HelloUnlock a test creates.
    std::unique_ptr<FakeHelloKeystore> keystore;

    // Compares every field, the keys through text(). QVERIFY stops before the keys are
    // dereferenced when opened.keys is null.
    void compareSecrets(const HelloSecret& opened, const HelloSecret& expected)
    {
        QCOMPARE(opened.accountId, expected.accountId);
        QCOMPARE(opened.vaultId, expected.vaultId);
        QCOMPARE(opened.authHash, expected.authHash);
        QVERIFY(opened.keys);
        QCOMPARE(text(opened.keys->vaultKey), text(expected.keys->vaultKey));
        QCOMPARE(text(opened.keys->publicKey), text(expected.keys->publicKey));
        QCOMPARE(text(opened.keys->privateKey), text(expected.keys->privateKey));
    }

private slots:
    // Runs once, before any test touches the crypto functions.
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // Because the folder is missing, enable() must create it before it can write the file.
        path = dir->filePath(QStringLiteral("data/hello.json")); // the folder does not exist yet
        keystore = std::make_unique<FakeHelloKeystore>();
    }

    void enabledSetupOpensTheSameSecret_data()
    {
        QTest::addColumn<std::optional<std::string>>("vaultId");
        QTest::newRow("with a vault id") << std::optional<std::string>("vault-1");
        QTest::newRow("without a vault id") << std::optional<std::string>();
    }

    void enabledSetupOpensTheSameSecret()
    {
        QFETCH(std::optional<std::string>, vaultId);
        HelloUnlock hello(keystore.get(), path);
        // A fresh instance with no file yet: the keystore is present but no account is enabled.
        QVERIFY(hello.hasKeystore());
        QCOMPARE(hello.enabledAccount(), std::string());

        int completions = 0;
        hello.enable(window, provide("acct-1", vaultId), [&](const QString& message) {
            ++completions;
            QCOMPARE(message, QString());
        });
        // Zero right after the call proves the callback is deferred to the event loop and never
        // runs synchronously.
        QCOMPARE(completions, 0); // never inside the call
        // QTRY_COMPARE keeps processing events until the single completion arrives.
        QTRY_COMPARE(completions, 1);
        QCOMPARE(keystore->lastWindow, window);
        QCOMPARE(hello.enabledAccount(), std::string("acct-1"));
        QVERIFY(hello.canUnlock(std::string("acct-1")));
        QVERIFY(QFile::exists(path));

        const HelloSecret expected = secretFor("acct-1", vaultId);
        auto opened = openAndWait(hello);
        QVERIFY(opened);
        QCOMPARE(opened->kind, Kind::Opened);
        QCOMPARE(opened->message, QString());
        QVERIFY(opened->secret);
        compareSecrets(*opened->secret, expected);

        // After a restart the setup is found on disk.
        HelloUnlock restarted(keystore.get(), path);
        // A new instance over the same path must find the setup from the file alone.
        QCOMPARE(restarted.enabledAccount(), std::string("acct-1"));
        opened = openAndWait(restarted);
        QVERIFY(opened);
        QCOMPARE(opened->kind, Kind::Opened);
        compareSecrets(*opened->secret, expected);
        // A successful enable and two opens must not remove the credential.
        QCOMPARE(keystore->removeCalls, 0);
        // Waiting a little longer proves the enable callback fires exactly once.
        QTest::qWait(20);
        QCOMPARE(completions, 1);
    }

    void fileFormat_data()
    {
        QTest::addColumn<std::optional<std::string>>("vaultId");
        QTest::addColumn<QStringList>("members");
        // The lists are in sorted key order, and vaultId must be left out entirely, not written as
        // null, when there is none.
        const QStringList common{"accountId", "challenge", "ciphertext", "nonce", "v"};
        QTest::newRow("with a vault id") << std::optional<std::string>("vault-1") << common + QStringList{"vaultId"};
        QTest::newRow("without a vault id") << std::optional<std::string>() << common;
    }

    void fileFormat()
    {
        QFETCH(std::optional<std::string>, vaultId);
        QFETCH(QStringList, members);
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, provide("acct-1", vaultId)), QString());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString contents = QString::fromUtf8(file.readAll());
        QStringList inOrder;
        // Matches only keys indented by four spaces, i.e. top-level members in indented JSON, in
        // the order they appear in the file.
        const QRegularExpression member(QStringLiteral("^    \"(\\w+)\": "), QRegularExpression::MultilineOption);
        for (auto match = member.globalMatch(contents); match.hasNext();) {
            inOrder.append(match.next().captured(1));
        }
        QCOMPARE(inOrder, members);

        const QJsonObject root = readJson(path);
        // The version must be a JSON number; a string "1" does not satisfy isDouble().
        QVERIFY(root.value("v").isDouble());
        QCOMPARE(root.value("v").toInteger(), qint64(1));
        QCOMPARE(root.value("accountId").toString(), QStringLiteral("acct-1"));
        if (vaultId) {
            QCOMPARE(root.value("vaultId").toString(), QStringLiteral("vault-1"));
        }
        // The challenge is the one signed, in standard padded Base64.
        const auto challenge = QByteArray::fromBase64Encoding(root.value("challenge").toString().toLatin1(),
                                                              QByteArray::AbortOnBase64DecodingErrors);
        // AbortOnBase64DecodingErrors makes any non-Base64 character fail this check instead of
        // being skipped.
        QVERIFY(challenge);
        QCOMPARE(challenge.decoded, text(keystore->lastChallenge));
        QCOMPARE(challenge.decoded.size(), qsizetype(32));

        // Decrypting with the independently derived seal key proves both the key derivation and
        // the plaintext layout.
        const Bytes plaintext = qh::crypto::aeadDecrypt(root.value("ciphertext").toString().toStdString(),
                                                        root.value("nonce").toString().toStdString(),
                                                        sealKeyFor(keystore->credential, keystore->lastChallenge));
        QCOMPARE(text(plaintext), layoutOf(secretFor("acct-1", vaultId)));
    }

    // The sealed secret is only as safe as the user's keyring, but its challenge and ciphertext
    // are still nobody else's business: desktops run with umask 022.
    void fileIsPrivate_data()
    {
        QTest::addColumn<bool>("olderOpenFile");
        QTest::newRow("first setup") << false;
        QTest::newRow("over a file others could read") << true;
    }

    // Each row checks that the file ends up at 0600 and its folder at 0700 under a permissive
    // umask.
    void fileIsPrivate()
    {
        QFETCH(bool, olderOpenFile);
        // Under umask 022 a default creation would give 0644 files and 0755 folders, so reaching
        // 0600 and 0700 must come from HelloUnlock itself.
        const mode_t previousMask = ::umask(022);
        // The guard restores the umask even when a QCOMPARE below returns early.
        const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });
        // A 0644 file already in place checks that permissions are tightened on rewrite, not only
        // when the file is created.
        if (olderOpenFile) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            writeFile(path, "{}");
            QVERIFY(QFile::setPermissions(path,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, provide("acct-1")), QString());

        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0700));
    }

    void failedEnableStoresNothing_data()
    {
        // created is the fake's answer to creating the credential, signing its answer to the first
        // signature. removals counts how often the credential is deleted, which is once exactly
        // when creation succeeded and the credential must be discarded.
        QTest::addColumn<Status>("created");
        QTest::addColumn<Status>("signing");
        QTest::addColumn<bool>("withoutBytes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("removals");

        // A cancellation is the user's own choice and reports an empty message; the other failures
        // report enableFailed.
        QTest::newRow("enrolment cancelled") << Status::Cancelled << Status::Ok << false << QString() << 0;
        QTest::newRow("enrolment failed") << Status::Failure << Status::Ok << false << enableFailed << 0;
        QTest::newRow("device locked at enrolment") << Status::DeviceLocked << Status::Ok << false << enableFailed << 0;
        QTest::newRow("signing cancelled") << Status::Ok << Status::Cancelled << false << QString() << 1;
        QTest::newRow("signing failed") << Status::Ok << Status::Failure << false << enableFailed << 1;
        QTest::newRow("credential gone at once") << Status::Ok << Status::NotFound << false << enableFailed << 1;
        // Signing reports Ok but returns no signature bytes, which must count as a failure.
        QTest::newRow("signature without bytes") << Status::Ok << Status::Ok << true << enableFailed << 1;
    }

    void failedEnableStoresNothing()
    {
        QFETCH(Status, created);
        QFETCH(Status, signing);
        QFETCH(bool, withoutBytes);
        QFETCH(QString, message);
        QFETCH(int, removals);
        keystore->createAnswers = {created};
        keystore->signAnswers = {signing};
        keystore->signWithoutBytes = withoutBytes;

        HelloUnlock hello(keystore.get(), path);
        int asked = 0;
        auto provider = [&asked] {
            ++asked;
            return std::optional<HelloSecret>(secretFor("acct-1"));
        };
        // Every row fails before the secret is needed, so the provider must never be asked.
        QCOMPARE(enableAndWait(hello, provider), message);
        QCOMPARE(keystore->removeCalls, removals);
        // A signature is requested only when creation succeeded.
        QCOMPARE(keystore->signCalls, created == Status::Ok ? 1 : 0);
        QCOMPARE(asked, 0);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(hello.enabledAccount(), std::string());
        QVERIFY(!hello.canUnlock(std::string("acct-1")));
    }

    // The provider returns no secret, for example while the vault is locked. Enabling then ends
    // quietly, with an empty message, yet the new credential must be removed and nothing written.
    void lockedVaultRemovesTheNewCredential()
    {
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, [] { return std::optional<HelloSecret>(); }), QString());
        QCOMPARE(keystore->removeCalls, 1);
        QVERIFY(keystore->credential.empty());
        QVERIFY(!QFile::exists(path));
        QCOMPARE(hello.enabledAccount(), std::string());
    }

    void unwritableFileRemovesTheCredential()
    {
        // A plain file where the folder should be makes creating the folder, and so writing the
        // setup, impossible.
        const QString blocker = dir->filePath(QStringLiteral("blocker"));
        writeFile(blocker, "a file where the folder should be");
        HelloUnlock hello(keystore.get(), blocker + QStringLiteral("/hello.json"));
        QCOMPARE(enableAndWait(hello, provide("acct-1")), enableFailed);
        QCOMPARE(keystore->removeCalls, 1);
        QCOMPARE(hello.enabledAccount(), std::string());
    }

    void unavailableWithoutKeystoreOrPath_data()
    {
        QTest::addColumn<bool>("withKeystore");
        QTest::addColumn<bool>("withPath");
        QTest::newRow("build without Hello") << false << true;
        QTest::newRow("no data directory") << true << false;
    }

    void unavailableWithoutKeystoreOrPath()
    {
        QFETCH(bool, withKeystore);
        QFETCH(bool, withPath);
        // A setup on disk does not count without a keystore to open it.
        keystore->credential = Bytes(32, 0x5a);
        writeSetup(path, keystore->credential, layoutOf(secretFor("acct-1")));

        // The first row passes no keystore, the second an empty path; either one must make Hello
        // unavailable.
        HelloUnlock hello(withKeystore ? keystore.get() : nullptr, withPath ? path : QString());
        QCOMPARE(hello.hasKeystore(), withKeystore);
        QCOMPARE(hello.enabledAccount(), std::string());
        QVERIFY(!hello.canUnlock(std::string("acct-1")));
        QCOMPARE(enableAndWait(hello, provide("acct-1")), unavailable);
        const auto outcome = openAndWait(hello);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, Kind::Refused);
        QCOMPARE(outcome->message, QString());
        // The fake is never asked anything; in the first row it is not even handed to HelloUnlock.
        QCOMPARE(keystore->createCalls + keystore->signCalls, 0);
    }

    void openBySignatureStatus_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message");
        // failures is hello.failures() afterwards. Each cancellation adds one, DeviceLocked goes
        // straight to three, and Failure adds none. offered is canUnlock afterwards; kept says
        // whether the file and credential survive.
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("kept");

        QTest::newRow("cancelled once") << Status::Cancelled << 1 << Kind::Refused << QString() << 1 << true << true;
        QTest::newRow("cancelled twice") << Status::Cancelled << 2 << Kind::Refused << QString() << 2 << true << true;
        // The third cancellation withdraws the offer and reports tooMany while still keeping the
        // setup.
        QTest::newRow("cancelled three times")
            << Status::Cancelled << 3 << Kind::Refused << tooMany << 3 << false << true;
        // NotFound turns Hello off: the file is deleted and the credential removed once.
        QTest::newRow("credential gone") << Status::NotFound << 1 << Kind::TurnedOff << changed << 0 << false << false;
        QTest::newRow("device locked") << Status::DeviceLocked << 1 << Kind::Refused << locked << 3 << false << true;
        QTest::newRow("not responding") << Status::Failure << 1 << Kind::Refused << notResponding << 0 << true << true;
    }

    void openBySignatureStatus()
    {
        QFETCH(Status, status);
        QFETCH(int, attempts);
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        QFETCH(int, failures);
        QFETCH(bool, offered);
        QFETCH(bool, kept);
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, provide("acct-1")), QString());

        std::optional<HelloUnlock::Outcome> outcome;
        // One scripted answer per attempt, so repeated rows replay the same status each time.
        for (int attempt = 0; attempt < attempts; ++attempt) {
            keystore->signAnswers = {status};
            outcome = openAndWait(hello);
            QVERIFY(outcome);
        }
        QCOMPARE(outcome->kind, kind);
        QCOMPARE(outcome->message, message);
        QVERIFY(!outcome->secret);
        QCOMPARE(hello.failures(), failures);
        QCOMPARE(hello.canUnlock(std::string("acct-1")), offered);
        QCOMPARE(QFile::exists(path), kept);
        QCOMPARE(hello.enabledAccount().empty(), !kept);
        QCOMPARE(keystore->removeCalls, kept ? 0 : 1);

        // Once Hello is no longer offered, an open must refuse without prompting. Its message is
        // tooMany while the setup is kept, and empty after it was turned off.
        if (!offered) {
            // Asked anyway: refused without a prompt.
            const int prompts = keystore->signCalls;
            outcome = openAndWait(hello);
            QVERIFY(outcome);
            QCOMPARE(outcome->kind, Kind::Refused);
            QCOMPARE(outcome->message, kept ? tooMany : QString());
            QCOMPARE(keystore->signCalls, prompts);
        }
    }

    void damagedSecretTurnsHelloOff_data()
    {
        QTest::addColumn<QString>("member");
        // An empty value means the stored value is altered by one character.
        QTest::addColumn<QString>("value"); // empty: change one character of the stored value

        QTest::newRow("one character of the ciphertext") << "ciphertext" << QString();
        QTest::newRow("ciphertext not Base64") << "ciphertext" << QStringLiteral("@@@@");
        // A different nonce or challenge still decodes cleanly, but decryption must fail: a new
        // challenge means a new signature and so a different seal key.
        QTest::newRow("another nonce") << "nonce" << QString::fromLatin1(QByteArray(24, '\1').toBase64());
        QTest::newRow("another challenge") << "challenge" << QString::fromLatin1(QByteArray(32, 'x').toBase64());
    }

    void damagedSecretTurnsHelloOff()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, provide("acct-1")), QString());
        QJsonObject root = readJson(path);
        if (value.isEmpty()) {
            value = root.value(member).toString();
            // Swapping the first character between 'A' and 'B' changes the value while keeping it
            // valid Base64.
            value[0] = value[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        }
        root.insert(member, value);
        writeJson(path, root);

        const auto outcome = openAndWait(hello);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, Kind::TurnedOff);
        QCOMPARE(outcome->message, changed);
        QVERIFY(!outcome->secret);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(hello.enabledAccount(), std::string());
        QCOMPARE(keystore->removeCalls, 1);
    }

    void invalidFileIsNoSetup_data()
    {
        QTest::addColumn<QString>("member");
        // The third column, when set, replaces the whole file, and the member and value are then
        // ignored.
        QTest::addColumn<QJsonValue>("value");    // undefined: the member is left out
        QTest::addColumn<QByteArray>("contents"); // when not empty, the whole file instead

        const QJsonValue absent(QJsonValue::Undefined);
        QTest::newRow("version 2") << "v" << QJsonValue(2) << QByteArray();
        QTest::newRow("version as text") << "v" << QJsonValue("1") << QByteArray();
        QTest::newRow("no version") << "v" << absent << QByteArray();
        QTest::newRow("empty account id") << "accountId" << QJsonValue("") << QByteArray();
        QTest::newRow("no account id") << "accountId" << absent << QByteArray();
        QTest::newRow("31-byte challenge")
            << "challenge" << QJsonValue(QString::fromLatin1(QByteArray(31, 'c').toBase64())) << QByteArray();
        QTest::newRow("33-byte challenge")
            << "challenge" << QJsonValue(QString::fromLatin1(QByteArray(33, 'c').toBase64())) << QByteArray();
        QTest::newRow("empty nonce") << "nonce" << QJsonValue("") << QByteArray();
        QTest::newRow("no ciphertext") << "ciphertext" << absent << QByteArray();
        QTest::newRow("not JSON") << QString() << absent << QByteArray("{\"v\": 1, \"accountId\": ");
        QTest::newRow("an array") << QString() << absent << QByteArray("[1, 2]");
    }

    void invalidFileIsNoSetup()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(QByteArray, contents);
        // "on" enabled Hello in this process and still considers it on after the file is broken
        // below.
        HelloUnlock on(keystore.get(), path);
        QCOMPARE(enableAndWait(on, provide("acct-1")), QString());
        if (contents.isEmpty()) {
            QJsonObject root = readJson(path);
            if (value.isUndefined()) {
                root.remove(member);
            } else {
                root.insert(member, value);
            }
            writeJson(path, root);
        } else {
            writeFile(path, contents);
        }

        // A new instance reading the broken file must see no setup at all: refuse silently and
        // never prompt.
        HelloUnlock restarted(keystore.get(), path);
        QCOMPARE(restarted.enabledAccount(), std::string());
        QVERIFY(!restarted.canUnlock(std::string("acct-1")));
        auto outcome = openAndWait(restarted);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, Kind::Refused);
        QCOMPARE(outcome->message, QString());
        QCOMPARE(keystore->signCalls, 1); // only the one of turning Hello on

        // Where Hello was on when the file broke, the next attempt forgets the setup.
        outcome = openAndWait(on);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, Kind::TurnedOff);
        QCOMPARE(outcome->message, changed);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(on.enabledAccount(), std::string());
        QCOMPARE(keystore->removeCalls, 1);
    }

    void plaintextLayout_data()
    {
        // Keys of 32, 10, 32 and 8 bytes. Each is prefixed by four length bytes, so the first
        // field occupies bytes 0 to 35.
        const QByteArray vaultKey(32, 'k');
        const QByteArray publicKey("public key");
        const QByteArray privateKey(32, 'p');
        const QByteArray authHash("aGFzaA==");
        const QByteArray fourFields = field(vaultKey) + field(publicKey) + field(privateKey) + field(authHash);
        QByteArray secondTooLong = fourFields;
        // The public key's length occupies bytes 36 to 39 and is little-endian, so byte 39 is its
        // top byte. The length becomes 0xff00000a, far past the end.
        secondTooLong[39] = char(0xff); // the top byte of the public key's length

        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<bool>("opens");
        QTest::newRow("four fields") << fourFields << true;
        // Bytes after the auth hash are ignored, while any field cut short must fail.
        QTest::newRow("extra bytes after the auth hash") << fourFields + QByteArray("trailing") << true;
        QTest::newRow("second length too long") << secondTooLong << false;
        QTest::newRow("auth hash one byte short") << fourFields.chopped(1) << false;
        QTest::newRow("three fields") << field(vaultKey) + field(publicKey) + field(privateKey) << false;
        // Only three of the four length bytes are present after the first field.
        QTest::newRow("length cut short") << field(vaultKey) + QByteArray(3, '\0') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void plaintextLayout()
    {
        QFETCH(QByteArray, plaintext);
        QFETCH(bool, opens);
        // writeSetup seals with the key that sealKeyFor derives from this credential, so the
        // fake's signature leads to that same key on open.
        keystore->credential = Bytes(32, 0x5a);
        writeSetup(path, keystore->credential, plaintext);
        HelloUnlock hello(keystore.get(), path);
        // The account comes from the JSON, so it is enabled even when the sealed plaintext is bad.
        QCOMPARE(hello.enabledAccount(), std::string("acct-1"));

        const auto outcome = openAndWait(hello);
        QVERIFY(outcome);
        if (opens) {
            QCOMPARE(outcome->kind, Kind::Opened);
            QVERIFY(outcome->secret);
            QCOMPARE(outcome->secret->accountId, std::string("acct-1"));
            // The ids come from the fixed members writeSetup put in the JSON, not from the
            // plaintext.
            QCOMPARE(outcome->secret->vaultId, std::optional<std::string>("vault-1"));
            QCOMPARE(outcome->secret->authHash, std::string("aGFzaA=="));
            QCOMPARE(text(outcome->secret->keys->vaultKey), QByteArray(32, 'k'));
            QCOMPARE(text(outcome->secret->keys->publicKey), QByteArray("public key"));
            QCOMPARE(text(outcome->secret->keys->privateKey), QByteArray(32, 'p'));
            QVERIFY(QFile::exists(path));
        } else {
            QCOMPARE(outcome->kind, Kind::TurnedOff);
            QCOMPARE(outcome->message, changed);
            QVERIFY(!QFile::exists(path));
            QCOMPARE(keystore->removeCalls, 1);
        }
    }

    void offeredOnlyToTheEnabledAccount_data()
    {
        QTest::addColumn<std::optional<std::string>>("accountId");
        QTest::addColumn<bool>("offered");
        QTest::newRow("the enabled account") << std::optional<std::string>("acct-1") << true;
        QTest::newRow("another account") << std::optional<std::string>("acct-2") << false;
        // An empty id, or no account at all, must never match the setup.
        QTest::newRow("empty account id") << std::optional<std::string>("") << false;
        QTest::newRow("no account") << std::optional<std::string>() << false;
    }

    void offeredOnlyToTheEnabledAccount()
    {
        QFETCH(std::optional<std::string>, accountId);
        QFETCH(bool, offered);
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, provide("acct-1")), QString());
        QCOMPARE(hello.canUnlock(accountId), offered);
        // A new instance reading the file must give the same answer as the one that enabled Hello.
        QCOMPARE(HelloUnlock(keystore.get(), path).canUnlock(accountId), offered);
    }

    void resetFailuresOffersHelloAgain()
    {
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, provide("acct-1")), QString());
        // DeviceLocked raises failures to three, which stops the offer until they are reset.
        keystore->signAnswers = {Status::DeviceLocked};
        QVERIFY(openAndWait(hello));
        QVERIFY(!hello.canUnlock(std::string("acct-1")));

        hello.resetFailures();
        QCOMPARE(hello.failures(), 0);
        QVERIFY(hello.canUnlock(std::string("acct-1")));
        // The scripted DeviceLocked answer is used up, so this open reaches the secret.
        const auto outcome = openAndWait(hello);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, Kind::Opened);
    }

    void enableReplacesTheSetupAndClearsFailures()
    {
        HelloUnlock hello(keystore.get(), path);
        QCOMPARE(enableAndWait(hello, provide("acct-1")), QString());
        // Kept so the test can check that enabling again writes a new challenge.
        const QString firstChallenge = readJson(path).value("challenge").toString();
        keystore->signAnswers = {Status::Cancelled};
        QVERIFY(openAndWait(hello));
        QCOMPARE(hello.failures(), 1);

        QCOMPARE(enableAndWait(hello, provide("acct-2")), QString());
        // Enabling again clears the failure count and replaces acct-1 with acct-2.
        QCOMPARE(hello.failures(), 0);
        QCOMPARE(hello.enabledAccount(), std::string("acct-2"));
        QVERIFY(!hello.canUnlock(std::string("acct-1")));
        QVERIFY(readJson(path).value("challenge").toString() != firstChallenge);
        const auto outcome = openAndWait(hello);
        QVERIFY(outcome);
        QCOMPARE(outcome->kind, Kind::Opened);
        QCOMPARE(outcome->secret->accountId, std::string("acct-2"));
    }

    void forget_data()
    {
        // removals is 1 only when a credential is known; an unreadable file is deleted without
        // touching the keystore.
        QTest::addColumn<QByteArray>("file"); // empty: Hello is turned on; "-": no file
        QTest::addColumn<int>("removals");
        QTest::newRow("Hello on") << QByteArray() << 1;
        QTest::newRow("unreadable file") << QByteArray("{\"v\": 2}") << 0;
        QTest::newRow("no file") << QByteArray("-") << 0;
    }

    void forget()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, removals);
        HelloUnlock hello(keystore.get(), path);
        if (file.isEmpty()) {
            QCOMPARE(enableAndWait(hello, provide("acct-1")), QString());
            // One cancelled open leaves a failure to be cleared by forget().
            keystore->signAnswers = {Status::Cancelled};
            QVERIFY(openAndWait(hello));
            QCOMPARE(hello.failures(), 1);
        } else if (file != "-") {
            writeFile(path, file);
        }

        hello.forget();
        QVERIFY(!QFile::exists(path));
        QCOMPARE(hello.enabledAccount(), std::string());
        QCOMPARE(hello.failures(), 0);
        QCOMPARE(keystore->removeCalls, removals);
    }

    void lateCompletionsAreDropped_data()
    {
        QTest::addColumn<bool>("setUp");
        QTest::addColumn<bool>("opening");
        // Answers are delivered one at a time; answered says how many arrive before the
        // HelloUnlock is destroyed.
        QTest::addColumn<int>("answered"); // keystore answers delivered before the HelloUnlock goes

        QTest::newRow("enable, enrolment pending") << false << false << 0;
        QTest::newRow("enable, signature pending") << false << false << 1;
        QTest::newRow("open, signature pending") << true << true << 0;
        // Without a setup the open is refused without the keystore, yet even that refusal must not
        // be reported after destruction.
        QTest::newRow("open refused at once") << false << true << 0;
    }

    void lateCompletionsAreDropped()
    {
        QFETCH(bool, setUp);
        QFETCH(bool, opening);
        QFETCH(int, answered);
        auto hello = std::make_unique<HelloUnlock>(keystore.get(), path);
        if (setUp) {
            QCOMPARE(enableAndWait(*hello, provide("acct-1")), QString());
        }
        const bool existed = QFile::exists(path);
        // From here the test relies on the fake holding its answers until deliver() is called.
        keystore->holding = true;

        int completions = 0;
        int asked = 0;
        if (opening) {
            hello->open(window, [&](const HelloUnlock::Outcome&) { ++completions; });
        } else {
            hello->enable(
                window,
                [&asked] {
                    ++asked;
                    return std::optional<HelloSecret>(secretFor("acct-1"));
                },
                [&](const QString&) { ++completions; });
        }
        // Each delivery is followed by a wait until the next request appears, so the HelloUnlock
        // is destroyed with exactly one request pending.
        for (int round = 0; round < answered; ++round) {
            const int requests = keystore->createCalls + keystore->signCalls;
            keystore->deliver();
            QTRY_VERIFY(keystore->createCalls + keystore->signCalls > requests);
        }
        // Destroy first, then release the pending answer: nothing may run, ask for the secret,
        // write or delete the file, or remove a credential.
        hello.reset();
        keystore->deliver();
        // Gives any late callback time to run, so the counts below are checked after all deferred
        // events.
        QTest::qWait(50);

        QCOMPARE(completions, 0);
        QCOMPARE(asked, 0);
        QCOMPARE(QFile::exists(path), existed);
        QCOMPARE(keystore->removeCalls, 0);
    }
};

// Runs the tests without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestHelloUnlock)
#include "tst_hello_unlock.moc"
