/*
 * Exercises the XChaCha20-Poly1305 wrappers. encryptToBase64 returns an Envelope of base64 nonce
 * and ciphertext, aeadEncrypt takes associated data and writes the nonce into a caller buffer, and
 * aeadDecrypt opens base64 text with a key. Failures throw CryptoError, and the tests pin down
 * both the messages and the order of the checks, so the first bad input decides the message.
 * Direct libsodium calls check that the ciphertext, with its tag appended, opens in both
 * directions.
 */
#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "crypto/initialize.h"
#include "support/hex.h"
#include "support/thrown_message.h"

#include <QTest>

#include <array>
#include <sodium.h>

using namespace qh::crypto;
using qh::test::bytesOf;

namespace {

// A key of keyBytes bytes, all set to one fill value.
Bytes makeKey(unsigned char fill = 0x42)
{
    return Bytes(keyBytes, fill);
}

} // namespace

class TestAead : public QObject
{
    Q_OBJECT

private slots:
    // Runs before any test, since encryption draws random nonces.
    void initTestCase() { ensureInitialized(); }

    // Empty plaintext is included: it still produces a ciphertext that is just the tag.
    void roundTrips_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("64 KiB") << 64 * 1024;
    }

    void roundTrips()
    {
        QFETCH(int, size);
        Bytes plaintext(static_cast<size_t>(size));
        for (size_t i = 0; i < plaintext.size(); ++i) {
            // i * 7 truncated to a byte gives varying content; for example i = 40 gives 280,
            // stored as 24.
            plaintext[i] = static_cast<unsigned char>(i * 7);
        }
        const Bytes key = makeKey();
        const Envelope envelope = encryptToBase64(plaintext, key);
        QCOMPARE(base64Decode(envelope.nonce).size(), nonceBytes);
        // The ciphertext is the plaintext followed by the tag; an empty input gives tagBytes
        // bytes.
        QCOMPARE(base64Decode(envelope.ciphertext).size(), plaintext.size() + tagBytes);
        QCOMPARE(aeadDecrypt(envelope.ciphertext, envelope.nonce, key), plaintext);
    }

    void sameInputEncryptsDifferently()
    {
        const Bytes key = makeKey();
        const Bytes plaintext = bytesOf("same secret");
        const Envelope first = encryptToBase64(plaintext, key);
        const Envelope second = encryptToBase64(plaintext, key);
        // A fresh random nonce on each call makes equal inputs encrypt differently.
        QVERIFY(first.nonce != second.nonce);
        QVERIFY(first.ciphertext != second.ciphertext);
    }

    // Our format is plain libsodium XChaCha20-Poly1305 with ciphertext||tag: other implementations must open it.
    void interoperatesWithLibsodium()
    {
        const Bytes key = makeKey(7);
        const Bytes plaintext = bytesOf("interop");
        std::array<unsigned char, nonceBytes> nonce{};
        // aeadEncrypt fills nonce as its output, and those same bytes are handed to libsodium
        // below.
        const Bytes ours = aeadEncrypt(plaintext, {}, key, nonce);

        Bytes opened(ours.size() - tagBytes);
        unsigned long long openedLength = 0;
        QCOMPARE(crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &openedLength, nullptr, ours.data(),
                                                            ours.size(), nullptr, 0, nonce.data(), key.data()),
                 0);
        QCOMPARE(opened, plaintext);

        Bytes theirs(plaintext.size() + tagBytes);
        // The libsodium side picks its own random nonce and no associated data.
        randombytes_buf(nonce.data(), nonce.size());
        crypto_aead_xchacha20poly1305_ietf_encrypt(theirs.data(), nullptr, plaintext.data(), plaintext.size(), nullptr,
                                                   0, nullptr, nonce.data(), key.data());
        // aeadDecrypt takes base64 text, so libsodium's raw output is encoded first.
        QCOMPARE(aeadDecrypt(base64Encode(theirs), base64Encode(nonce), key), plaintext);
    }

    void associatedDataIsAuthenticated()
    {
        const Bytes key = makeKey();
        std::array<unsigned char, nonceBytes> nonce{};
        // Decrypting without the "context" associated data must fail authentication.
        const Bytes ciphertext = aeadEncrypt(bytesOf("x"), bytesOf("context"), key, nonce);
        QCOMPARE(qh::test::thrownMessage<CryptoError>(
                     [&] { aeadDecrypt(base64Encode(ciphertext), base64Encode(nonce), key); }),
                 QStringLiteral("aeadDecrypt: authentication failed"));
    }

    void encryptRejectsBadSizesInOrder_data()
    {
        QTest::addColumn<int>("keySize");
        QTest::addColumn<int>("nonceSize");
        QTest::addColumn<QString>("message");
        QTest::newRow("short key") << 31 << 24 << "aeadEncrypt: key must be 32 bytes";
        // A 33-byte key with a 23-byte nonce reports the key, because the key is checked first.
        QTest::newRow("key checked before nonce") << 33 << 23 << "aeadEncrypt: key must be 32 bytes";
        QTest::newRow("short nonce buffer") << 32 << 23 << "aeadEncrypt: outNonce must be 24 bytes";
    }

    void encryptRejectsBadSizesInOrder()
    {
        QFETCH(int, keySize);
        QFETCH(int, nonceSize);
        QFETCH(QString, message);
        // The key is filled with 1 at the chosen size; the nonce buffer is zeroed at its chosen
        // size.
        const Bytes key(size_t(keySize), 1);
        Bytes nonce(static_cast<size_t>(nonceSize));
        QCOMPARE(qh::test::thrownMessage<CryptoError>([&] { aeadEncrypt(bytesOf("p"), {}, key, nonce); }), message);
    }

    // Fixes the decrypt checks in this order: ciphertext base64, nonce base64, nonce size, key
    // size, length against the tag, then authentication. For example, the first row has bad text,
    // a 23-byte nonce and a 31-byte key, and only the base64 error is reported.
    void decryptReportsFirstFailingCheck_data()
    {
        const Bytes key = makeKey();
        const Envelope good = encryptToBase64(bytesOf("payload"), key);
        Bytes tampered = base64Decode(good.ciphertext);
        // Flipping the lowest bit of the first byte must break authentication.
        tampered[0] ^= 0x01;
        // Valid base64 for 23 bytes, so only the size check can fail on it.
        const std::string nonce23 = base64Encode(Bytes(23, 9));

        QTest::addColumn<QString>("ciphertext");
        QTest::addColumn<QString>("nonce");
        QTest::addColumn<int>("keySize");
        QTest::addColumn<QString>("message");
        auto row = [](const char* name, const std::string& ciphertext, const std::string& nonce, int keySize,
                      const char* message) {
            QTest::newRow(name) << QString::fromStdString(ciphertext) << QString::fromStdString(nonce) << keySize
                                << QString::fromUtf8(message);
        };
        row("ciphertext decoded first", "not base64!", nonce23, 31, "invalid base64");
        row("bad nonce text", good.ciphertext, "AAA", 32, "invalid base64");
        row("nonce before key", good.ciphertext, nonce23, 31, "nonce has the wrong size");
        row("short key", good.ciphertext, good.nonce, 31, "aeadDecrypt: key must be 32 bytes");
        // 15 bytes is one short of a Poly1305 tag.
        row("shorter than tag", base64Encode(Bytes(15, 0)), good.nonce, 32, "aeadDecrypt: ciphertext shorter than tag");
        row("altered ciphertext", base64Encode(tampered), good.nonce, 32, "aeadDecrypt: authentication failed");
        // Exactly a tag's length gets past the size check but is not authentic.
        row("tag only, not authentic", base64Encode(Bytes(16, 0)), good.nonce, 32,
            "aeadDecrypt: authentication failed");
    }

    void decryptReportsFirstFailingCheck()
    {
        QFETCH(QString, ciphertext);
        QFETCH(QString, nonce);
        QFETCH(int, keySize);
        QFETCH(QString, message);
        // A 32-byte row uses makeKey, so the good envelope gets past the key check; other sizes
        // make a 0x42 key of that length.
        const Bytes key = keySize == 32 ? makeKey() : Bytes(size_t(keySize), 0x42);
        QCOMPARE(qh::test::thrownMessage<CryptoError>(
                     [&] { aeadDecrypt(ciphertext.toStdString(), nonce.toStdString(), key); }),
                 message);
    }

    void wrongKeyFailsAuthentication()
    {
        // Keys of different fill bytes must not open each other's ciphertext.
        const Envelope envelope = encryptToBase64(bytesOf("payload"), makeKey(1));
        QCOMPARE(
            qh::test::thrownMessage<CryptoError>([&] { aeadDecrypt(envelope.ciphertext, envelope.nonce, makeKey(2)); }),
            QStringLiteral("aeadDecrypt: authentication failed"));
    }
};

// No application object is needed for these tests.
QTEST_APPLESS_MAIN(TestAead)
#include "tst_aead.moc"
