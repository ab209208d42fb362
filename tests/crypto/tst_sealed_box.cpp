#include "crypto/crypto_error.h"
#include "crypto/initialize.h"
#include "crypto/sealed_box.h"
#include "support/extension_seal.h"
#include "support/hex.h"

#include <QTest>

#include <array>
#include <sodium.h>
#include <string>

using namespace qh::crypto;

namespace {

using Key = std::array<unsigned char, 32>;

struct Recipient
{
    Key privateKey{};
    Key publicKey{};
};

Recipient newRecipient()
{
    Recipient recipient;
    randombytes_buf(recipient.privateKey.data(), recipient.privateKey.size());
    crypto_scalarmult_curve25519_base(recipient.publicKey.data(), recipient.privateKey.data());
    return recipient;
}

Bytes seal(const std::string& plaintext, const Key& recipientPublicKey)
{
    return qh::test::sealAsExtension(plaintext, recipientPublicKey);
}

} // namespace

class TestSealedBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ensureInitialized(); }

    void opensWhatTheExtensionSeals_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("password") << 20;
        QTest::newRow("largest accepted") << 16384;
    }

    void opensWhatTheExtensionSeals()
    {
        QFETCH(int, size);
        const Recipient recipient = newRecipient();
        std::string plaintext(size_t(size), '\0');
        for (size_t i = 0; i < plaintext.size(); ++i) {
            plaintext[i] = char('a' + i % 26);
        }
        const Bytes box = seal(plaintext, recipient.publicKey);
        const auto opened = openSealedBox(recipient.privateKey, recipient.publicKey, box);
        QVERIFY(opened.has_value());
        QCOMPARE(*opened, plaintext);
    }

    void refusesSizesOutsideTheLimits_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("71 bytes") << 71;
        QTest::newRow("16457 bytes") << 16457;
        QTest::newRow("empty") << 0;
    }

    void refusesSizesOutsideTheLimits()
    {
        QFETCH(int, size);
        const Recipient recipient = newRecipient();
        const Bytes box(size_t(size), 0x11);
        QVERIFY(!openSealedBox(recipient.privateKey, recipient.publicKey, box).has_value());
    }

    void refusesLowOrderEphemeralKey()
    {
        const Recipient recipient = newRecipient();
        Bytes box = seal("secret", recipient.publicKey);
        std::fill(box.begin(), box.begin() + 32, 0);
        QVERIFY(!openSealedBox(recipient.privateKey, recipient.publicKey, box).has_value());
    }

    void refusesTampering_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("recipient public key") << "recipientKey";
        QTest::newRow("ephemeral key") << "ephemeral";
        QTest::newRow("nonce") << "nonce";
        QTest::newRow("ciphertext") << "ciphertext";
        QTest::newRow("tag") << "tag";
        QTest::newRow("other recipient") << "otherRecipient";
    }

    void refusesTampering()
    {
        QFETCH(QString, what);
        Recipient recipient = newRecipient();
        Bytes box = seal("secret value", recipient.publicKey);
        if (what == "recipientKey") {
            recipient.publicKey[5] ^= 0x01;
        } else if (what == "ephemeral") {
            box[3] ^= 0x01;
        } else if (what == "nonce") {
            box[40] ^= 0x01;
        } else if (what == "ciphertext") {
            box[56] ^= 0x01;
        } else if (what == "tag") {
            box.back() ^= 0x01;
        } else {
            recipient = newRecipient();
        }
        QVERIFY(!openSealedBox(recipient.privateKey, recipient.publicKey, box).has_value());
    }

    // RFC 7748, section 6.1: Alice's key pair.
    void publicKeyOfAPrivateKey()
    {
        const Bytes privateKey = qh::test::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const Bytes publicKey = sealedBoxPublicKey(privateKey);
        QCOMPARE(qh::test::toHex(publicKey),
                 QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        const Bytes box = qh::test::sealAsExtension("pass", publicKey);
        QCOMPARE(openSealedBox(privateKey, publicKey, box).value_or(std::string()), std::string("pass"));
        QVERIFY_THROWS_EXCEPTION(CryptoError, sealedBoxPublicKey(ByteSpan(privateKey).first(31)));
    }

    void refusesKeysOfTheWrongSize()
    {
        const Recipient recipient = newRecipient();
        const Bytes box = seal("secret", recipient.publicKey);
        const ByteSpan shortPrivate(recipient.privateKey.data(), 31);
        QVERIFY(!openSealedBox(shortPrivate, recipient.publicKey, box).has_value());
    }
};

QTEST_APPLESS_MAIN(TestSealedBox)
#include "tst_sealed_box.moc"
