#include "crypto/blake2b.h"
#include "crypto/crypto_error.h"
#include "crypto/initialize.h"
#include "crypto/password_hash.h"
#include "support/hex.h"
#include "support/thrown_message.h"

#include <QTest>

#include <functional>
#include <sodium.h>

using namespace qh::crypto;
using qh::test::bytesOf;
using qh::test::fromHex;
using qh::test::toHex;

namespace {

std::string unpaddedBase64(ByteSpan bytes)
{
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    text.resize(text.size() - 1);
    return text;
}

} // namespace

class TestKeyDerivation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ensureInitialized(); }

    // libsodium's own verifier reads the parameters from the encoded string, so agreement
    // proves that iterations, KiB-to-bytes and the algorithm reach crypto_pwhash unchanged.
    void argon2idAgreesWithEncodedHashVerifier_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<int>("memoryKiB");
        QTest::newRow("small") << QByteArray("correct horse") << 2 << 64;
        QTest::newRow("vault shape, less memory") << QByteArray("pässwörd") << 3 << 1024;
        QTest::newRow("empty password") << QByteArray() << 1 << 8;
    }

    void argon2idAgreesWithEncodedHashVerifier()
    {
        QFETCH(QByteArray, password);
        QFETCH(int, iterations);
        QFETCH(int, memoryKiB);
        const Bytes salt = fromHex("000102030405060708090a0b0c0d0e0f");
        const auto output = argon2idDerive(bytesOf(password), salt, iterations, memoryKiB, 64);
        QCOMPARE(output.count, 64u);

        const std::string encoded = "$argon2id$v=19$m=" + std::to_string(memoryKiB) +
                                    ",t=" + std::to_string(iterations) + ",p=1$" + unpaddedBase64(salt) + "$" +
                                    unpaddedBase64(ByteSpan(output.data, output.bytes));
        QCOMPARE(crypto_pwhash_str_verify(encoded.c_str(), password.constData(), size_t(password.size())), 0);
    }

    void argon2idDependsOnPasswordAndSalt()
    {
        const Bytes salt(16, 1);
        const auto a = argon2idDerive(bytesOf("one"), salt, 1, 64, 32);
        const auto b = argon2idDerive(bytesOf("one"), salt, 1, 64, 32);
        const auto c = argon2idDerive(bytesOf("two"), salt, 1, 64, 32);
        const auto d = argon2idDerive(bytesOf("one"), Bytes(16, 2), 1, 64, 32);
        QCOMPARE(sodium_memcmp(a.data, b.data, 32), 0);
        QVERIFY(sodium_memcmp(a.data, c.data, 32) != 0);
        QVERIFY(sodium_memcmp(a.data, d.data, 32) != 0);
    }

    void argon2idRejectsBadParameters_data()
    {
        QTest::addColumn<int>("iterations");
        QTest::addColumn<int>("memoryKiB");
        QTest::addColumn<int>("saltSize");
        QTest::addColumn<int>("outputLength");
        QTest::addColumn<QString>("message");
        QTest::newRow("no iterations") << 0 << 64 << 16 << 64 << "invalid KDF parameters";
        QTest::newRow("negative iterations") << -1 << 64 << 16 << 64 << "invalid KDF parameters";
        QTest::newRow("no memory") << 1 << 0 << 16 << 64 << "invalid KDF parameters";
        QTest::newRow("15-byte salt") << 1 << 64 << 15 << 64 << "invalid KDF parameters";
        QTest::newRow("17-byte salt") << 1 << 64 << 17 << 64 << "invalid KDF parameters";
        QTest::newRow("short output") << 1 << 64 << 16 << 15 << "argon2idDerive: output must be at least 16 bytes";
        QTest::newRow("below libsodium's minimum memory")
            << 1 << 1 << 16 << 64 << "argon2idDerive: libsodium returned non-zero";
    }

    void argon2idRejectsBadParameters()
    {
        QFETCH(int, iterations);
        QFETCH(int, memoryKiB);
        QFETCH(int, saltSize);
        QFETCH(int, outputLength);
        QFETCH(QString, message);
        const Bytes salt(size_t(saltSize), 3);
        QCOMPARE(qh::test::thrownMessage<CryptoError>(
                     [&] { argon2idDerive(bytesOf("pw"), salt, iterations, memoryKiB, uint64_t(outputLength)); }),
                 message);
    }

    void blake2bKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("keyHex");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("expected");
        // RFC 7693, appendix A.
        QTest::newRow("rfc7693 abc") << QByteArray("abc") << QByteArray() << 64
                                     << QByteArray("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                                   "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
        // First keyed vector of the BLAKE2 reference known-answer file.
        QTest::newRow("keyed, empty message")
            << QByteArray()
            << QByteArray("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                          "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f")
            << 64
            << QByteArray("10ebb67700b1868efb4417987acf4690ae9d972fb7a590c2f02871799aaa4786"
                          "b5e996e8f0f4eb981fc214b005f42d2ff4233499391653df7aefcbc13fc51568");
    }

    void blake2bKnownAnswers()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, keyHex);
        QFETCH(int, length);
        QFETCH(QByteArray, expected);
        QCOMPARE(toHex(blake2b(bytesOf(message), fromHex(keyHex.constData()), size_t(length))), expected);
    }

    void blake2bOutputLengthBounds_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("15") << 15 << false;
        QTest::newRow("16") << 16 << true;
        QTest::newRow("32") << 32 << true;
        QTest::newRow("64") << 64 << true;
        QTest::newRow("65") << 65 << false;
    }

    void blake2bOutputLengthBounds()
    {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        const QString message = qh::test::thrownMessage<CryptoError>([&] {
            QCOMPARE(blake2b(bytesOf("quillhaven-auth-verify-v1"), Bytes(32, 5), size_t(length)).size(),
                     size_t(length));
        });
        QCOMPARE(message, accepted ? QString() : QStringLiteral("blake2b: output length out of range"));
    }
};

QTEST_APPLESS_MAIN(TestKeyDerivation)
#include "tst_key_derivation.moc"
