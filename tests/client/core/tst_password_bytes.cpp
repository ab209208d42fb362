#include "client/core/password_bytes.h"

#include <QTest>

using qh::client::PasswordBytes;

class TestPasswordBytes : public QObject
{
    Q_OBJECT

private slots:
    void encodesAsUtf8_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("utf8");
        QTest::newRow("ascii") << "hunter2" << QByteArray("hunter2");
        QTest::newRow("accents") << QStringLiteral("p\u00e4ss") << QByteArray("p\xc3\xa4ss");
        QTest::newRow("emoji pair") << QString::fromUtf16(u"\U0001F600") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + "x" << QByteArray("\xef\xbf\xbdx");
        QTest::newRow("lone low surrogate") << "x" + QString(QChar(0xDE00)) << QByteArray("x\xef\xbf\xbd");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void encodesAsUtf8()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, utf8);
        PasswordBytes bytes(password);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.bytes().data()), qsizetype(bytes.bytes().size())),
                 utf8);
        bytes.wipe();
        QVERIFY(bytes.bytes().empty());
    }
};

QTEST_APPLESS_MAIN(TestPasswordBytes)
#include "tst_password_bytes.moc"
