/*
 * Tests the key hierarchy that opens a vault from a master password. UnlockMaterial::derive runs
 * the KDF described by KdfParams to get a 32-byte master key and a base64 auth hash;
 * UnlockedKeys::unwrap then AEAD-decrypts the vault key with the master key and the private key
 * with the vault key, checking each is 32 bytes. NewVault::generate creates fresh salt, keys and
 * wrapped copies, so a new vault must reopen through derive then unwrap. Frozen vectors from the
 * test data directory pin the format, and most other tests use cheap KDF settings.
 */
#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "crypto/initialize.h"
#include "support/hex.h"
#include "support/thrown_message.h"
#include "vault/json_text.h"
#include "vault/new_vault.h"
#include "vault/unlock_material.h"

#include <QFile>
#include <QTest>

#include <functional>
#include <sodium.h>

using namespace qh::vault;
using qh::crypto::Bytes;
using qh::crypto::ByteSpan;
using qh::crypto::CryptoError;
using qh::test::bytesOf;
using qh::test::toHex;

namespace {

// Cheap parameters for the tests that are not about the vault's real cost.
KdfParams quickParams(const std::string& saltBase64 = "AAECAwQFBgcICQoLDA0ODw==")
{
    // Field order is algorithm, iterations, memory in KiB, parallelism and salt, so this means 1
    // iteration and 64 KiB, fast enough for tests.
    return KdfParams{"argon2id", 1, 64, 4, saltBase64};
}

ByteSpan spanOf(const qh::crypto::SecureMemory<unsigned char>& memory)
{
    // Views the secure buffer without copying, for hex comparison and as unwrap input.
    return ByteSpan(memory.data, memory.bytes);
}

WrappedKeys wrappedOf(const NewVault& vault)
{
    // The order must follow WrappedKeys: vault key, its nonce, private key, its nonce, public key.
    return {vault.wrappedVaultKeyBase64, vault.wrappedVaultKeyNonceBase64, vault.wrappedPrivateKeyBase64,
            vault.wrappedPrivateKeyNonceBase64, vault.publicKeyBase64};
}

} // namespace

class TestKeyHierarchy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    // Frozen vectors: a vault made by any client of this format must keep opening.
    void fixedVectorsStillOpen()
    {
        // The data directory comes from a build-time macro.
        QFile file(QStringLiteral(TARNWICK_TEST_DATA_DIR "/vault_vectors.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const OrderedJson vectors = parseJson(file.readAll().toStdString());
        const OrderedJson& kdf = vectors["kdf"];
        const KdfParams params{kdf["algorithm"], kdf["iterations"], kdf["memoryKiB"], kdf["parallelism"],
                               kdf["saltBase64"]};
        const std::string password = vectors["password"];

        // The KDF input is the password's UTF-8 bytes; matching the stored auth hash shows
        // derivation is unchanged.
        const UnlockMaterial material = UnlockMaterial::derive(bytesOf(QByteArray::fromStdString(password)), params);
        QCOMPARE(material.authHashBase64, vectors["authHashBase64"].get<std::string>());

        const OrderedJson& w = vectors["wrapped"];
        const WrappedKeys wrapped{w["wrappedVaultKeyBase64"], w["wrappedVaultKeyNonceBase64"],
                                  w["wrappedPrivateKeyBase64"], w["wrappedPrivateKeyNonceBase64"],
                                  w["publicKeyBase64"]};
        // Unwrap must reproduce the stored vault and private keys exactly and hand back the same
        // public key.
        const UnlockedKeys keys = UnlockedKeys::unwrap(wrapped, spanOf(material.masterKey));
        QCOMPARE(toHex(spanOf(keys.vaultKey)), QByteArray::fromStdString(vectors["vaultKeyHex"]));
        QCOMPARE(toHex(spanOf(keys.privateKey)), QByteArray::fromStdString(vectors["privateKeyHex"]));
        QCOMPARE(qh::crypto::base64Encode(keys.publicKey), w["publicKeyBase64"].get<std::string>());
    }

    void newVaultOpensWithItsOwnPassword()
    {
        const Bytes password = bytesOf("a long and memorable master password");
        const NewVault vault = NewVault::generate(password);
        // Real vaults use argon2id with 3 iterations, 65536 KiB and parallelism 4; each wrapped
        // key decodes to 48 bytes, 32 key bytes plus 16 bytes of AEAD overhead.
        QCOMPARE(vault.kdfAlgorithm, std::string("argon2id"));
        QCOMPARE(vault.kdfIterations, 3);
        QCOMPARE(vault.kdfMemoryKiB, 65536);
        QCOMPARE(vault.kdfParallelism, 4);
        QCOMPARE(qh::crypto::base64Decode(vault.kdfSaltBase64).size(), 16u);
        QCOMPARE(qh::crypto::base64Decode(vault.wrappedVaultKeyBase64).size(), 48u);
        QCOMPARE(qh::crypto::base64Decode(vault.wrappedPrivateKeyBase64).size(), 48u);

        const KdfParams params{vault.kdfAlgorithm, vault.kdfIterations, vault.kdfMemoryKiB, vault.kdfParallelism,
                               vault.kdfSaltBase64};
        const UnlockMaterial material = UnlockMaterial::derive(password, params);
        QCOMPARE(material.authHashBase64, vault.authHashBase64);

        const UnlockedKeys keys = UnlockedKeys::unwrap(wrappedOf(vault), spanOf(material.masterKey));
        QCOMPARE(toHex(spanOf(keys.vaultKey)), toHex(spanOf(vault.keys.vaultKey)));
        QCOMPARE(toHex(spanOf(keys.privateKey)), toHex(spanOf(vault.keys.privateKey)));
        QCOMPARE(keys.publicKey, vault.keys.publicKey);

        // The wrapped private key really belongs to the public key.
        Bytes derivedPublic(32);
        // Curve25519 base-point multiplication of the unwrapped private key must give the stored
        // public key.
        crypto_scalarmult_curve25519_base(derivedPublic.data(), keys.privateKey.data);
        QCOMPARE(derivedPublic, keys.publicKey);

        // A second vault from the same password gets fresh salt and keys, so its auth hash, vault
        // key and public key all differ.
        const NewVault other = NewVault::generate(password);
        QVERIFY(other.kdfSaltBase64 != vault.kdfSaltBase64);
        QVERIFY(other.authHashBase64 != vault.authHashBase64);
        QVERIFY(toHex(spanOf(other.keys.vaultKey)) != toHex(spanOf(vault.keys.vaultKey)));
        QVERIFY(other.publicKeyBase64 != vault.publicKeyBase64);
    }

    void wrongPasswordCannotUnwrap()
    {
        const NewVault vault = NewVault::generate(bytesOf("right password"));
        const KdfParams params{vault.kdfAlgorithm, vault.kdfIterations, vault.kdfMemoryKiB, vault.kdfParallelism,
                               vault.kdfSaltBase64};
        const UnlockMaterial wrong = UnlockMaterial::derive(bytesOf("wrong password"), params);
        QVERIFY(wrong.authHashBase64 != vault.authHashBase64);
        // A wrong password gives a different master key, so unwrapping the vault key fails
        // authentication with this message.
        QCOMPARE(qh::test::thrownMessage<CryptoError>(
                     [&] { UnlockedKeys::unwrap(wrappedOf(vault), spanOf(wrong.masterKey)); }),
                 QStringLiteral("aeadDecrypt: authentication failed"));
    }

    void unwrappedKeyMustBe32Bytes_data()
    {
        QTest::addColumn<int>("vaultKeySize");
        QTest::addColumn<int>("privateKeySize");
        QTest::newRow("31-byte vault key") << 31 << 32;
        QTest::newRow("33-byte vault key") << 33 << 32;
        QTest::newRow("31-byte private key") << 32 << 31;
    }

    void unwrappedKeyMustBe32Bytes()
    {
        QFETCH(int, vaultKeySize);
        QFETCH(int, privateKeySize);
        const Bytes masterKey(32, 0x11);
        // Keys of the wrong length are encrypted under a valid 32-byte master key, so only the
        // size check can reject them.
        const Bytes vaultKey(static_cast<size_t>(vaultKeySize), 0x22);
        const Bytes privateKey(static_cast<size_t>(privateKeySize), 0x33);
        const auto wrappedVault = qh::crypto::encryptToBase64(vaultKey, masterKey);
        // The private key is wrapped under the 32-byte prefix the unwrap would use, when it gets that far.
        const auto wrappedPrivate = qh::crypto::encryptToBase64(privateKey, ByteSpan(vaultKey).first(32));
        const WrappedKeys wrapped{wrappedVault.ciphertext, wrappedVault.nonce, wrappedPrivate.ciphertext,
                                  wrappedPrivate.nonce, qh::crypto::base64Encode(Bytes(32, 0x44))};
        QCOMPARE(qh::test::thrownMessage<CryptoError>([&] { UnlockedKeys::unwrap(wrapped, masterKey); }),
                 QStringLiteral("unwrapped key has the wrong size"));
    }

    void deriveRejectsWhatItCannotOpen_data()
    {
        QTest::addColumn<QString>("algorithm");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QString>("message");
        const QString goodSalt = "AAECAwQFBgcICQoLDA0ODw==";
        // Rows: the algorithm must match "argon2id" exactly and is checked before the salt; salt
        // text that is not valid base64 has its own message; 15- and 17-byte salts and zero
        // iterations are rejected.
        QTest::newRow("capitalised algorithm") << "Argon2id" << goodSalt << 1 << "unsupported KDF algorithm";
        QTest::newRow("argon2i") << "argon2i" << goodSalt << 1 << "unsupported KDF algorithm";
        QTest::newRow("empty algorithm") << "" << goodSalt << 1 << "unsupported KDF algorithm";
        QTest::newRow("algorithm checked before salt") << "scrypt"
                                                       << "%%%" << 1 << "unsupported KDF algorithm";
        QTest::newRow("salt not base64") << "argon2id"
                                         << "AAECAwQFBgcICQoLDA0ODw" << 1 << "invalid base64";
        QTest::newRow("15-byte salt") << "argon2id"
                                      << "AAECAwQFBgcICQoLDA0O" << 1 << "invalid KDF parameters";
        QTest::newRow("17-byte salt") << "argon2id"
                                      << "AAECAwQFBgcICQoLDA0ODxA=" << 1 << "invalid KDF parameters";
        QTest::newRow("no iterations") << "argon2id" << goodSalt << 0 << "invalid KDF parameters";
    }

    void deriveRejectsWhatItCannotOpen()
    {
        QFETCH(QString, algorithm);
        QFETCH(QString, salt);
        QFETCH(int, iterations);
        QFETCH(QString, message);
        // Starts from cheap valid parameters and replaces only the fields under test.
        KdfParams params = quickParams(salt.toStdString());
        params.algorithm = algorithm.toStdString();
        params.iterations = iterations;
        QCOMPARE(qh::test::thrownMessage<CryptoError>([&] { UnlockMaterial::derive(bytesOf("pw"), params); }), message);
    }

    void parallelismDoesNotEnterTheDerivation()
    {
        // Parallelism 1 and 4 give identical auth hashes and master keys, so derive does not feed
        // it into the KDF.
        KdfParams one = quickParams();
        one.parallelism = 1;
        KdfParams four = quickParams();
        four.parallelism = 4;
        const UnlockMaterial a = UnlockMaterial::derive(bytesOf("same"), one);
        const UnlockMaterial b = UnlockMaterial::derive(bytesOf("same"), four);
        QCOMPARE(a.authHashBase64, b.authHashBase64);
        QCOMPARE(toHex(spanOf(a.masterKey)), toHex(spanOf(b.masterKey)));
    }

    void emptyPasswordDerives()
    {
        // An empty password still derives a 32-byte auth hash and a 32-byte master key.
        const UnlockMaterial material = UnlockMaterial::derive({}, quickParams());
        QCOMPARE(qh::crypto::base64Decode(material.authHashBase64).size(), 32u);
        QCOMPARE(material.masterKey.bytes, 32u);
    }
};

QTEST_APPLESS_MAIN(TestKeyHierarchy)
#include "tst_key_hierarchy.moc"
