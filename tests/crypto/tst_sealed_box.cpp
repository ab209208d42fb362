#include "crypto/initialize.h"
#include "crypto/sealed_box.h"

#include <QTest>

#include <array>
#include <cstring>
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

// Seals as the browser extension does, written from the box layout alone and sharing no
// code with the opener: HKDF-SHA-256 is spelled out on raw HMAC (one block suffices for 32 bytes).
Bytes seal(const std::string& plaintext, const Key& recipientPublicKey)
{
    Key ephemeralPrivate{};
    Key ephemeralPublic{};
    randombytes_buf(ephemeralPrivate.data(), ephemeralPrivate.size());
    crypto_scalarmult_curve25519_base(ephemeralPublic.data(), ephemeralPrivate.data());

    Key shared{};
    if (crypto_scalarmult_curve25519(shared.data(), ephemeralPrivate.data(), recipientPublicKey.data()) != 0) {
        return {};
    }
    unsigned char salt[64];
    std::memcpy(salt, ephemeralPublic.data(), 32);
    std::memcpy(salt + 32, recipientPublicKey.data(), 32);
    Key prk{};
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, salt, sizeof salt);
    crypto_auth_hmacsha256_update(&state, shared.data(), shared.size());
    crypto_auth_hmacsha256_final(&state, prk.data());

    const std::string info = std::string("Quillhaven sealed-box v1") + '\x01';
    Key key{};
    crypto_auth_hmacsha256(key.data(), reinterpret_cast<const unsigned char*>(info.data()), info.size(), prk.data());

    Bytes box(72 + plaintext.size());
    std::memcpy(box.data(), ephemeralPublic.data(), 32);
    randombytes_buf(box.data() + 32, 24);
    crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + 56, nullptr,
                                               reinterpret_cast<const unsigned char*>(plaintext.data()),
                                               plaintext.size(), nullptr, 0, nullptr, box.data() + 32, key.data());
    return box;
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
