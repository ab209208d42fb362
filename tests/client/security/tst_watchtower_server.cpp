// The security review of a real vault against the stand-in server and its breach range API.
#include "client/access/qt_http_transport.h"
#include "client/security/breach_range.h"
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/stand_in_server.h"

#include <QSignalSpy>
#include <QTest>

using namespace qh::client;
using namespace qh::client::watchtower;
using qh::test::Device;
using qh::test::Running;
using qh::test::slowMs;

namespace {

// A blank payload of the given type with only name and password set, enough for the review to rate
// and look up.
qh::vault::ItemPayload payload(qh::vault::ItemType type, const std::string& name, const std::string& password)
{
    qh::vault::ItemPayload made = qh::vault::ItemPayload::blank(type);
    made.setString("name", name);
    made.setString("password", password);
    return made;
}

// Keeps the report's order, so the comparisons below also check the order of kinds for each item.
QStringList kindsOf(const std::vector<Finding>& findings)
{
    QStringList kinds;
    for (const Finding& finding : findings) {
        kinds << kindLabel(finding.kind);
    }
    return kinds;
}

} // namespace

class TestWatchtowerServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT


private slots:
    void initTestCase()
    {
        // startServer returns an empty string on success, otherwise the problem, which is shown if
        // the check fails.
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    // Six items go through the real controller. The card and the empty password are not among the
    // four checked items. The two 123456 logins share one lookup, so three lookups run in all.
    void reviewOfARealVault()
    {
        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, QStringLiteral("review@example.com")), QString());
        VaultStore& store = app.controller->store();
        std::map<std::string, std::string> ids;
        // Waits on each createItem callback before the next call, so every item is stored, and
        // records its id under its name.
        const auto create = [&](const std::string& name, qh::vault::ItemType type, const std::string& password) {
            std::optional<Result<VaultItem>> created;
            store.createItem(payload(type, name, password), type, std::nullopt, false,
                             [&created](Result<VaultItem> result) { created = std::move(result); });
            QVERIFY(QTest::qWaitFor([&] { return created.has_value(); }, slowMs));
            QVERIFY(created->ok());
            ids[name] = created->value().id;
        };
        create("Mail", qh::vault::ItemType::Login, "password");
        create("Bank", qh::vault::ItemType::Login, "123456");
        create("Shop", qh::vault::ItemType::Login, "123456");
        create("Strong", qh::vault::ItemType::Login, "vq7#Lp2!xR9$mT4&wZ6^kB");
        create("Card", qh::vault::ItemType::Card, "password");
        create("Empty", qh::vault::ItemType::Login, "");

        WatchtowerScan& scan = app.controller->watchtower();
        QSignalSpy reports(&scan, &WatchtowerScan::reportChanged);
        scan.scan(false);
        QVERIFY(QTest::qWaitFor([&] { return !scan.running() && scan.report().has_value(); }, slowMs));
        const Report& report = *scan.report();

        QCOMPARE(report.checked, 4);
        QCOMPARE(report.unchecked, 0);
        QVERIFY(report.findingsFor(ids["Strong"]).empty());
        QVERIFY(report.findingsFor(ids["Card"]).empty());
        // Kinds come as Compromised, Weak, Reused, and Reused appears only on the two items that
        // share 123456.
        QCOMPARE(kindsOf(report.findingsFor(ids["Mail"])), QStringList({"Compromised", "Weak"}));
        QCOMPARE(kindsOf(report.findingsFor(ids["Bank"])), QStringList({"Compromised", "Weak", "Reused"}));
        QCOMPARE(kindsOf(report.findingsFor(ids["Shop"])), QStringList({"Compromised", "Weak", "Reused"}));

        const Finding mail = report.findingsFor(ids["Mail"]).front();
        QCOMPARE(mail.title, QStringLiteral("Mail"));
        QCOMPARE(mail.message, QStringLiteral("Found in known breaches (20,000,000 times)."));
        // detail names the host of the range service that gave the answer.
        QCOMPARE(mail.detail, server->baseUrl().host());
        QCOMPARE(report.findingsFor(ids["Bank"]).front().message,
                 QStringLiteral("Found in known breaches (40,000,000 times)."));
        const Finding weak = report.findingsFor(ids["Mail"])[1];
        QCOMPARE(weak.message, QStringLiteral("Very weak password."));
        QVERIFY(!weak.detail.isEmpty()); // the estimator's warning
        // The test fixes the score for this vault at 25.
        QCOMPARE(report.score(), 25);
        QCOMPARE(scan.progressDone(), 3);
        QCOMPARE(scan.progressTotal(), 3);

        // Locking through the controller clears the report, which is the second reportChanged
        // after the review's.
        app.controller->lock(QString());
        QVERIFY(!scan.report().has_value());
        QCOMPARE(reports.count(), 2);
    }

    // The range API pads every answer with zero-count lines; none of them may flag a password.
    void paddingNeverFlags()
    {
        // Queries the server's range endpoint directly over real HTTP, with the same headers the
        // scan sends.
        QtHttpTransport transport;
        const QString prefix = rangeKeyFor(QStringLiteral("123456")).prefix;
        std::optional<HttpResponse> answer;
        transport.send(HttpRequest{"GET",
                                   server->baseUrl().toString() + "/range/" + prefix,
                                   {{"Add-Padding", "true"}, {"User-Agent", "Tarnwick-Passwords-Desktop"}},
                                   {}},
                       [&answer](HttpResponse response) { answer = std::move(response); });
        QVERIFY(QTest::qWaitFor([&] { return answer.has_value(); }, slowMs));
        QCOMPARE(answer->status, 200);
        const QList<QByteArray> lines = answer->body.split('\n');
        // Padding was asked for, so the answer must hold at least 800 lines.
        QVERIFY(lines.size() >= 800);
        int listed = 0;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> parts = line.trimmed().split(':');
            QCOMPARE(parts.size(), 2);
            // Each line's suffix is looked up with parseRange over the whole body. found must be
            // true exactly when that line's count is above zero, so padding lines with count 0
            // never flag.
            const Breach breach = parseRange(answer->body, QString::fromLatin1(parts[0]));
            QCOMPARE(breach.found, parts[1].toLongLong() > 0);
            listed += breach.found ? 1 : 0;
        }
        QVERIFY(listed >= 1); // "123456" itself
        QVERIFY(parseRange(answer->body, rangeKeyFor(QStringLiteral("123456")).suffix).found);
    }
};

QTEST_GUILESS_MAIN(TestWatchtowerServer)
#include "tst_watchtower_server.moc"
