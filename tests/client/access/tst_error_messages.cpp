/*
 * Checks errorMessageFor on bodies parsed by jsonObjectBody, one row per answer shape. A non-blank
 * server message wins over a known error code. A status such as 429 supplies the text when the
 * code is unknown. The first string in errors is used whether errors holds an object of arrays or
 * an array, and non-strings are skipped. An empty detail, an HTML body or a JSON array all end at
 * the fallback.
 */
#include "client/access/error_messages.h"

#include <QTest>

using namespace qh::client;

class TestErrorMessages : public QObject
{
    Q_OBJECT

private slots:
    void firstMatchWins_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("server message first")
            << 409 << QByteArray(R"({"error":"version_mismatch","message":"Own."})") << "Own.";
        QTest::newRow("blank message skipped") << 409 << QByteArray(R"({"error":"version_mismatch","message":"  "})")
                                               << "This item was changed elsewhere.";
        QTest::newRow("known code") << 404 << QByteArray(R"({"error":"no_vault"})") << "This account has no vault yet.";
        QTest::newRow("unknown code, rate limit")
            << 429 << QByteArray(R"({"error":"slow_down"})") << "Too many attempts. Wait a minute and try again.";
        QTest::newRow("validation object")
            << 422 << QByteArray(R"({"errors":{"name":["Required.","Short."]}})") << "Required.";
        QTest::newRow("validation array") << 400 << QByteArray(R"({"errors":[7,"Bad input."]})") << "Bad input.";
        QTest::newRow("detail") << 400 << QByteArray(R"({"detail":"Problem detail."})") << "Problem detail.";
        QTest::newRow("empty detail") << 400 << QByteArray(R"({"detail":""})") << "Fallback.";
        QTest::newRow("html") << 500 << QByteArray("<html></html>") << "Fallback.";
        // The array holds the word message, but only a JSON object is searched, so the fallback
        // still wins.
        QTest::newRow("json array body") << 400 << QByteArray(R"(["message"])") << "Fallback.";
    }

    void firstMatchWins()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(errorMessageFor(status, jsonObjectBody(body), QStringLiteral("Fallback.")), message);
    }
};

QTEST_APPLESS_MAIN(TestErrorMessages)
#include "tst_error_messages.moc"
