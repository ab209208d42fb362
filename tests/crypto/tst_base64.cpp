/*
 * Pins the codec to strict standard base64 with padding. The RFC vectors must encode exactly and
 * decode back to the same bytes. Text with whitespace, missing or misplaced padding, URL-safe
 * characters or no base64 at all must throw CryptoError with the message "invalid base64".
 */
#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "support/hex.h"

#include <QTest>

using qh::crypto::base64Decode;
using qh::crypto::base64Encode;
using qh::crypto::CryptoError;
using qh::test::bytesOf;

class TestBase64 : public QObject
{
    Q_OBJECT

private slots:
    void roundTripsRfc4648Vectors_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
        // Bytes that the URL-safe alphabet would write as "-" and "_".
        QTest::newRow("high bytes") << QByteArray::fromHex("fbfffe") << QByteArray("+//+");
    }

    void roundTripsRfc4648Vectors()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, encoded);
        // Checks both directions for each row, including the empty input.
        QCOMPARE(QByteArray::fromStdString(base64Encode(bytesOf(plain))), encoded);
        const auto decoded = base64Decode(encoded.toStdString());
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoded.data()), qsizetype(decoded.size())), plain);
    }

    void rejectsLooseText_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Each row is text the decoder must refuse rather than repair or skip.
        QTest::newRow("trailing newline") << QByteArray("Zm9v\n");
        QTest::newRow("inner space") << QByteArray("Zm9v YmFy");
        QTest::newRow("missing padding") << QByteArray("Zg");
        QTest::newRow("url-safe minus") << QByteArray("-_-_");
        QTest::newRow("url-safe underscore") << QByteArray("Zm9_");
        QTest::newRow("padding in the middle") << QByteArray("Zg==Zm9v");
        QTest::newRow("not base64 at all") << QByteArray("!!!!");
    }

    void rejectsLooseText()
    {
        QFETCH(QByteArray, text);
        try {
            base64Decode(text.toStdString());
            // Reached only if nothing was thrown; other exception types are not caught here.
            QFAIL("expected CryptoError");
        } catch (const CryptoError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("invalid base64"));
        }
    }
};

QTEST_APPLESS_MAIN(TestBase64)
#include "tst_base64.moc"
