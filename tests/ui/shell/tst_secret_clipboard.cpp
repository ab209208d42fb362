// The secret clipboard clears only its own latest secret, after the delay or at once on request.
#include "client/core/settings.h"
#include "ui/shell/secret_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMimeData>
#include <QTest>

#include <memory>

using qh::ui::SecretClipboard;

namespace {

// One second of the settings lasts this long here.
constexpr int millisecondsPerSecond = 100;

// Returns the clipboard's plain text, which is empty when nothing text-like is on it; the
// "expect:" step relies on that to recognise a cleared clipboard.
QString clipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

class TestSecretClipboard : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function and every data row, so text left by an earlier row cannot
    // pass for a copy or a clear in the next one.
    void init() { QGuiApplication::clipboard()->clear(); }

    // Steps: "secret:T" and "plain:T" copy through the object, "other:T" is another program
    // putting T on the clipboard, "wait:N" lets N seconds of the setting pass, "clear" is a
    // lock or quit, "expect:T" checks the clipboard's text ("expect:" waits for it to empty).
    void clearsOnlyItsOwnLatestSecret_data()
    {
        // The delay in settings seconds; rows with 0 check that no timed clear happens at all.
        QTest::addColumn<int>("clipboardSeconds");
        QTest::addColumn<QStringList>("steps");

        // With 15 settings seconds at 100 ms each, the clear is due 1500 ms after the copy: after
        // "wait:5" (500 ms) the text is still there, then "expect:" polls until it is gone.
        QTest::newRow("a password is cleared after the delay")
            << 15 << QStringList{"secret:hunter2", "wait:5", "expect:hunter2", "expect:"};
        // A plain copy replaces the secret on the clipboard, so neither the timer nor the lock may
        // remove it.
        QTest::newRow("a username copied after a password stays")
            << 15 << QStringList{"secret:hunter2", "plain:ada", "wait:20", "expect:ada", "clear", "expect:ada"};
        QTest::newRow("another program's text stays")
            << 15
            << QStringList{"secret:hunter2", "other:a note", "wait:20", "expect:a note", "clear", "expect:a note"};
        // The text equals the copied secret, yet it must survive, so an equal text is not enough
        // for the clear to act.
        QTest::newRow("another program copying the same text keeps it")
            << 15 << QStringList{"secret:hunter2", "other:hunter2", "wait:20", "expect:hunter2"};
        // The delay is 3000 ms. The second copy comes at 2000 ms; at 3500 ms the first copy's
        // deadline has passed but "second" must still be there, so the delay restarts from the
        // latest secret.
        QTest::newRow("two passwords: the delay counts from the second")
            << 30 << QStringList{"secret:first", "wait:20", "secret:second", "wait:15", "expect:second", "expect:"};
        QTest::newRow("never: a password stays until the lock")
            << 0 << QStringList{"secret:hunter2", "wait:20", "expect:hunter2", "clear", "expect:"};
        // A 60000 ms delay outlasts the row, so only clearNow can empty the clipboard here.
        QTest::newRow("the lock clears before the delay") << 600 << QStringList{"secret:hunter2", "clear", "expect:"};
        // Once clearNow has removed the secret, a second clearNow must leave newer text from
        // another program alone.
        QTest::newRow("a lock after the clear leaves later text alone")
            << 600 << QStringList{"secret:hunter2", "clear", "other:a note", "clear", "expect:a note"};
    }

    void clearsOnlyItsOwnLatestSecret()
    {
        QFETCH(int, clipboardSeconds);
        QFETCH(QStringList, steps);

        qh::client::Settings settings{QString()};
        settings.update([&](qh::client::SecuritySettings& s) { s.clipboardSeconds = clipboardSeconds; });
        // The third argument sets how many milliseconds one settings second lasts for this object.
        SecretClipboard clipboard(settings, nullptr, millisecondsPerSecond);

        for (const QString& step : steps) {
            // section(':', 0, 0) takes the text before the first colon and section(':', 1)
            // everything after it; "clear" has no colon, so its value is empty.
            const QString verb = step.section(QLatin1Char(':'), 0, 0);
            const QString value = step.section(QLatin1Char(':'), 1);
            if (verb == QLatin1String("secret") || verb == QLatin1String("plain")) {
                clipboard.copy(value, verb == QLatin1String("secret"));
            } else if (verb == QLatin1String("other")) {
                // Setting the system clipboard directly, past the object, plays another program's
                // copy.
                QGuiApplication::clipboard()->setText(value);
            } else if (verb == QLatin1String("wait")) {
                // qWait keeps the event loop running, so the object's timer can fire during the
                // wait; "wait:5" lasts 500 ms.
                QTest::qWait(value.toInt() * millisecondsPerSecond);
            } else if (verb == QLatin1String("clear")) {
                clipboard.clearNow();
            } else if (value.isEmpty()) {
                // The timed clear happens asynchronously, so an empty expectation is polled for up
                // to ten seconds rather than checked once.
                QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QString(), 10000);
            } else {
                QCOMPARE(clipboardText(), value);
            }
        }
    }

    void marksSecretsOnly_data()
    {
        QTest::addColumn<bool>("secret");
        QTest::newRow("password") << true;
        QTest::newRow("username") << false;
    }

    void marksSecretsOnly()
    {
        QFETCH(bool, secret);

        qh::client::Settings settings{QString()};
        SecretClipboard clipboard(settings);
        clipboard.copy(QStringLiteral("plain"), false);
        clipboard.copy(QStringLiteral("hunter2"), true);
        // The last copy decides the formats; after a secret copy, a plain one must not keep the
        // secret's formats.
        clipboard.copy(QStringLiteral("value"), secret);

        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), QStringLiteral("value"));
        // Both extra formats appear only on a secret copy.
        QCOMPARE(data->hasFormat(QString::fromLatin1(SecretClipboard::managerHintFormat)), secret);
        QCOMPARE(data->hasFormat(QString::fromLatin1(SecretClipboard::markerFormat)), secret);
        if (secret) {
            QCOMPARE(data->data(QString::fromLatin1(SecretClipboard::managerHintFormat)), QByteArray("secret"));
            // The second secret copy since start.
            QCOMPARE(data->data(QString::fromLatin1(SecretClipboard::markerFormat)), QByteArray("2"));
        }
    }

    // The copy is made from a dialog's accepted signal, and the dialog is destroyed before the
    // check.
    void copyOutlivesTheDialogThatMadeIt()
    {
        qh::client::Settings settings{QString()};
        SecretClipboard clipboard(settings);
        auto dialog = std::make_unique<QDialog>();
        connect(dialog.get(), &QDialog::accepted, &clipboard,
                [&clipboard] { clipboard.copy(QStringLiteral("hunter2"), true); });
        dialog->show();
        dialog->accept();
        // Destroying the dialog right after accepting it shows that the copied text and the later
        // clearNow do not depend on the dialog living.
        dialog.reset();
        QCOMPARE(clipboardText(), QStringLiteral("hunter2"));
        clipboard.clearNow();
        QCOMPARE(clipboardText(), QString());
    }
};

QTEST_MAIN(TestSecretClipboard)
#include "tst_secret_clipboard.moc"
