// The breach range API: real matches for known passwords, zero-count padding on request, and
// refused prefixes.
#include "support/blocking_http.h"
#include "support/server_process.h"

#include <QCryptographicHash>
#include <QTest>

using namespace qh::test;

namespace {

// Upper-case hex SHA-1 of the password: its first five characters pick the range sent to the
// server, the remaining 35 are looked for in the answer.
QByteArray sha1(const QByteArray& password)
{
    return QCryptographicHash::hash(password, QCryptographicHash::Sha1).toHex().toUpper();
}

QList<QByteArray> linesOf(const HttpReply& reply)
{
    // Trimming also strips a carriage return, so an answer with CRLF line ends splits into the
    // same lines as one with plain newlines.
    QList<QByteArray> lines = reply.body.split('\n');
    for (QByteArray& line : lines) {
        line = line.trimmed();
    }
    return lines;
}

// The count the answer gives for the password's suffix; 0 when it is not listed.
qint64 countFor(const HttpReply& reply, const QByteArray& password)
{
    // mid(5) drops the five characters already sent in the URL; lines that are not exactly
    // suffix:count are skipped, and a count that fails to parse becomes 0.
    const QByteArray suffix = sha1(password).mid(5);
    for (const QByteArray& line : linesOf(reply)) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() == 2 && parts[0] == suffix) {
            return parts[1].toLongLong();
        }
    }
    return 0;
}

} // namespace

// One server and one client serve every test; both are made once in initTestCase.
class TestServerRange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        http = std::make_unique<BlockingHttp>(server.baseUrl());
    }

    void commonPasswordsAreFound_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("padding");
        QTest::newRow("most common") << QByteArray("123456") << false;
        QTest::newRow("common, padded") << QByteArray("password") << true;
        QTest::newRow("further down the list") << QByteArray("trustno1") << false;
    }

    void commonPasswordsAreFound()
    {
        QFETCH(QByteArray, password);
        QFETCH(bool, padding);
        RawHeaders headers;
        if (padding) {
            headers.emplaceBack("Add-Padding", "true");
        }
        // Only the five-character prefix reaches the server; the password's own line is then found
        // locally by countFor.
        const HttpReply reply = http->get("/range/" + QString::fromLatin1(sha1(password).left(5)), headers);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.header("Content-Type").startsWith("text/plain"));
        QVERIFY(countFor(reply, password) > 0);
    }

    void aMoreCommonPasswordHasTheLargerCount()
    {
        const HttpReply first = http->get("/range/" + QString::fromLatin1(sha1("123456").left(5)));
        const HttpReply later = http->get("/range/" + QString::fromLatin1(sha1("trustno1").left(5)));
        // Only the order of the two counts is checked, not their values, and the two passwords
        // fall in different ranges.
        QVERIFY(countFor(first, "123456") > countFor(later, "trustno1"));
    }

    void paddingFillsTheAnswerWithZeroCounts()
    {
        const QString prefix = QString::fromLatin1(sha1("password").left(5));
        const HttpReply plain = http->get("/range/" + prefix);
        // The padded request sends the prefix in lower case, so the same range must be served for
        // either case.
        const HttpReply padded = http->get("/range/" + prefix.toLower(), {{"Add-Padding", "true"}});
        const QList<QByteArray> plainLines = linesOf(plain);
        const QList<QByteArray> paddedLines = linesOf(padded);
        // A plain answer lists only real matches, so no line may carry a zero count.
        for (const QByteArray& line : plainLines) {
            QVERIFY(!line.endsWith(":0"));
        }
        QVERIFY(paddedLines.size() >= 800);
        QVERIFY(paddedLines.size() <= 1000);
        int zeroes = 0;
        QByteArray previous;
        for (const QByteArray& line : paddedLines) {
            // Each padded line needs a 35-character suffix, a colon at index 35 and at least one
            // count digit, hence size above 36.
            QVERIFY2(line.size() > 36 && line[35] == ':', line.constData());
            // Suffixes must rise strictly, which rules out duplicates; the empty starting value
            // compares below any suffix.
            QVERIFY(line.left(35) > previous);
            previous = line.left(35);
            zeroes += line.endsWith(":0") ? 1 : 0;
        }
        // The zero-count lines must number exactly the extra lines, e.g. 600 real lines padded to
        // 900 need 300 zeroes, so padding adds nothing but zero counts.
        QCOMPARE(zeroes, paddedLines.size() - plainLines.size());
        // Every real line must survive padding unchanged.
        for (const QByteArray& line : plainLines) {
            QVERIFY(paddedLines.contains(line));
        }
    }

    void aPasswordNotOnTheListIsNotFound()
    {
        const QByteArray password = "a passphrase nobody has ever used 7f3c";
        const HttpReply reply =
            http->get("/range/" + QString::fromLatin1(sha1(password).left(5)), {{"Add-Padding", "true"}});
        QCOMPARE(reply.status, 200);
        // Even with padding switched on, no count is found for the suffix.
        QCOMPARE(countFor(reply, password), 0);
    }

    void prefixesMustBeFiveHexDigits_data()
    {
        QTest::addColumn<QString>("prefix");
        // Both lengths next to five and a non-hex prefix must be refused with the same error.
        QTest::newRow("four") << QStringLiteral("5BAA");
        QTest::newRow("six") << QStringLiteral("5BAA61");
        QTest::newRow("not hex") << QStringLiteral("ZZZZZ");
    }

    void prefixesMustBeFiveHexDigits()
    {
        QFETCH(QString, prefix);
        const HttpReply reply = http->get("/range/" + prefix);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.error(), QByteArray("invalid_prefix"));
    }

private:
    ServerProcess server;
    std::unique_ptr<BlockingHttp> http;
};

QTEST_GUILESS_MAIN(TestServerRange)
#include "tst_server_range.moc"
