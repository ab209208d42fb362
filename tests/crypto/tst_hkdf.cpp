/*
 * Checks HKDF-SHA256 extract and expand against the RFC 5869 SHA-256 test cases. Inputs and
 * expected outputs are stored as hex text and converted at use. Extract writes a fixed-size PRK,
 * and expand fills whatever buffer it is given from that PRK and the info, so the output length
 * comes from the buffer size. Both return 0 on success, and expand returns -1 when asked for more
 * than hkdfSha256MaxOutput bytes.
 */
#include "crypto/hkdf.h"
#include "support/hex.h"

#include <QTest>

using namespace qh::crypto;
using qh::test::fromHex;
using qh::test::toHex;

class TestHkdf : public QObject
{
    Q_OBJECT

private slots:
    // RFC 5869, appendix A, test cases 1 to 3 (SHA-256).
    void rfc5869Vectors_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("prk");
        QTest::addColumn<QByteArray>("okm");

        // Each row gives ikm, salt, info, output length, the expected PRK and the expected OKM.
        QTest::newRow("basic") << QByteArray("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b")
                               << QByteArray("000102030405060708090a0b0c") << QByteArray("f0f1f2f3f4f5f6f7f8f9") << 42
                               << QByteArray("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5")
                               << QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
                                             "34007208d5b887185865");

        QTest::newRow("long inputs") << QByteArray("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                                                   "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
                                                   "404142434445464748494a4b4c4d4e4f")
                                     << QByteArray("606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
                                                   "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
                                                   "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf")
                                     << QByteArray("b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecf"
                                                   "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7e8e9eaebecedeeef"
                                                   "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
                                     << 82
                                     << QByteArray("06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244")
                                     << QByteArray("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                                                   "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                                                   "cc30c58179ec3e87c14c01d5c1f3434f1d87");

        // Empty salt and info arrive as empty byte strings and must still give the listed PRK and
        // OKM.
        QTest::newRow("empty salt and info")
            << QByteArray("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b") << QByteArray() << QByteArray() << 42
            << QByteArray("19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04")
            << QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"
                          "9d201395faa4b61a96c8");
    }

    void rfc5869Vectors()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(int, length);
        QFETCH(QByteArray, prk);
        QFETCH(QByteArray, okm);

        std::array<unsigned char, hkdfSha256PrkBytes> prkOut{};
        // Extract must return 0 and produce the listed PRK.
        QCOMPARE(hkdfSha256Extract(prkOut, fromHex(salt.constData()), fromHex(ikm.constData())), 0);
        QCOMPARE(toHex(prkOut), prk);

        // The buffer size sets the output length: 42 or 82 bytes, per row.
        Bytes output(static_cast<size_t>(length));
        QCOMPARE(hkdfSha256Expand(output, fromHex(info.constData()), prkOut), 0);
        QCOMPARE(toHex(output), okm);
    }

    // Only the output length matters to these checks.
    void expandLimits()
    {
        const std::array<unsigned char, hkdfSha256PrkBytes> prk{};
        // The largest allowed output must succeed.
        Bytes longest(hkdfSha256MaxOutput);
        QCOMPARE(hkdfSha256Expand(longest, {}, prk), 0);
        Bytes tooLong(hkdfSha256MaxOutput + 1);
        // One byte past the maximum must be refused with -1.
        QCOMPARE(hkdfSha256Expand(tooLong, {}, prk), -1);
        Bytes nothing;
        // An empty output buffer is valid and returns 0.
        QCOMPARE(hkdfSha256Expand(nothing, {}, prk), 0);
    }
};

QTEST_APPLESS_MAIN(TestHkdf)
#include "tst_hkdf.moc"
