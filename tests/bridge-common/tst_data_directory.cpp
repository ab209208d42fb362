#include "bridge-common/data_directory.h"

#include <QDir>
#include <QTest>

class TestDataDirectory : public QObject
{
    Q_OBJECT

private slots:
    void followsLocalAppData_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("localAppData");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << true << QByteArray("/srv/profile/local") << "/srv/profile/local/Tarnwick/Passwords";
        QTest::newRow("trailing slash") << true << QByteArray("/srv/local/") << "/srv/local/Tarnwick/Passwords";
        QTest::newRow("empty") << true << QByteArray() << "/home/tester/Tarnwick/Passwords";
        QTest::newRow("unset") << false << QByteArray() << "/home/tester/Tarnwick/Passwords";
    }

    void followsLocalAppData()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, localAppData);
        QFETCH(QString, expected);
        qputenv("HOME", "/home/tester");
        if (set) {
            qputenv("LOCALAPPDATA", localAppData);
        } else {
            qunsetenv("LOCALAPPDATA");
        }
        QCOMPARE(qh::client::dataDirectory(), expected);
    }
};

QTEST_APPLESS_MAIN(TestDataDirectory)
#include "tst_data_directory.moc"
