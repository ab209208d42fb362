// What the status page shows for each phase it stands for, and what its buttons do.
#include "support/controller_driver.h"
#include "support/shown_text.h"
#include "ui/pages/status_page.h"
#include "vault/server_time.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>

using qh::client::Phase;
using qh::client::PhaseState;
using qh::test::ControllerDriver;

// Q_DECLARE_METATYPE lets QTest::addColumn and QFETCH carry these types, which the data tables
// store in QVariant cells.
Q_DECLARE_METATYPE(qh::client::PhaseState)
Q_DECLARE_METATYPE(qh::client::Phase)

namespace {

// A fixed server-format UTC timestamp that parses, used both as a deletion date and as an expected
// end of maintenance.
const QString inAWhile = QStringLiteral("2030-05-01T12:00:00Z");

// Builds the expected deletion-date text the way a reader on this machine would see it, so the
// test follows the local time zone and default locale instead of fixing one.
QString longLocalDate(const QString& serverTime)
{
    // The optional from parseServerTime is dereferenced without a check, so this must only be
    // given strings that parse, such as inAWhile.
    return QLocale().toString(qh::client::parseServerTime(serverTime)->toLocalTime().date(), QLocale::LongFormat);
}

// Takes the phase as a plain int so rows can also pass a value outside the enum; the later
// arguments default to empty and to not erased.
PhaseState phaseState(int phase, const QString& message, std::optional<QString> until = {},
                      std::optional<QString> deletionDueAt = {}, bool erased = false)
{
    // The cast does no range check, which is what lets the row with 9 reach the page unchanged.
    return PhaseState{static_cast<Phase>(phase), message, std::move(until), std::move(deletionDueAt), erased};
}

} // namespace

// Drives a StatusPage over a ControllerDriver and checks labels, button visibility, focus, text
// format and the controller calls the buttons make.
class TestStatusPage : public QObject
{
    Q_OBJECT

private slots:
    // One row per state; an empty detail or hint means that label must be hidden with empty text,
    // and with messageShown false the message text is not compared.
    void showsThePhase_data()
    {
        QTest::addColumn<PhaseState>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("messageShown");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("detail"); // empty: hidden
        QTest::addColumn<QString>("hint");   // empty: hidden
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("signOut");

        // Both the suspended and the deleted rows expect this same hint and only a sign-out
        // button.
        const QString support = QStringLiteral("If you think this is a mistake, contact Tarnwick support.");
        QTest::newRow("loading") << phaseState(0, {}) << "Loading…" << false << QString() << QString() << QString()
                                 << false << false;
        // The message is set but expected hidden, so an out-of-range phase must fall back to the
        // loading view without showing server text.
        QTest::newRow("unknown phase reads as loading")
            << phaseState(9, QStringLiteral("ignored")) << "Loading…" << false << "ignored" << QString() << QString()
            << false << false;
        // The erased flag alone separates the deleted rows from the suspended ones, which share
        // the same phase value.
        QTest::newRow("deleted, no message, no date")
            << phaseState(5, {}, {}, {}, true) << "This Passwords account was deleted" << true
            << "Its vault was erased, and the copy on this PC has been removed." << QString() << support << false
            << true;
        QTest::newRow("suspended, no message, no date")
            << phaseState(5, {}) << "Your Passwords access is suspended" << true
            << "Your vault is kept, but it can't be opened while the suspension lasts." << QString() << support << false
            << true;
        // A deletion date that parses is shown in the detail label as a long local date.
        QTest::newRow("suspended with message and deletion date")
            << phaseState(5, QStringLiteral("Suspended while we review a payment."), {}, inAWhile)
            << "Your Passwords access is suspended" << true << "Suspended while we review a payment."
            << QStringLiteral("Scheduled for deletion on %1.").arg(longLocalDate(inAWhile)) << support << false << true;
        // A deletion date that does not parse is shown verbatim inside the same sentence.
        QTest::newRow("deletion date that does not parse")
            << phaseState(5, {}, {}, QStringLiteral("next spring"), true) << "This Passwords account was deleted"
            << true << "Its vault was erased, and the copy on this PC has been removed."
            << "Scheduled for deletion on next spring." << support << false << true;
        QTest::newRow("maintenance without an expected end") << phaseState(6, {}) << "Down for maintenance" << true
                                                             << QString() << QString() << QString() << true << false;
        // The expected end uses formatServerTime rather than the long date form, and it lands in
        // the hint, not the detail.
        QTest::newRow("maintenance with an expected end")
            << phaseState(6, QStringLiteral("Upgrading storage."), inAWhile) << "Down for maintenance" << true
            << "Upgrading storage." << QString()
            << QStringLiteral("Expected back by %1.").arg(qh::client::formatServerTime(inAWhile)) << true << false;
        QTest::newRow("maintenance end that does not parse")
            << phaseState(6, {}, QStringLiteral("soon")) << "Down for maintenance" << true << QString() << QString()
            << "Expected back by soon." << true << false;
        // This is the only row expecting both retry and sign-out buttons.
        QTest::newRow("start failed") << phaseState(7, QStringLiteral("Can't reach Passwords. Check your connection."))
                                      << "Passwords couldn't start" << true
                                      << "Can't reach Passwords. Check your connection." << QString() << QString()
                                      << true << true;
    }

    void showsThePhase()
    {
        QFETCH(PhaseState, state);
        QFETCH(QString, title);
        QFETCH(bool, messageShown);
        QFETCH(QString, message);
        QFETCH(QString, detail);
        QFETCH(QString, hint);
        QFETCH(bool, retry);
        QFETCH(bool, signOut);

        // A fresh driver per row keeps controller state from leaking between rows.
        ControllerDriver driver;
        qh::ui::StatusPage page(driver.app());
        // Starts from the busiest state so that the reset is part of what is checked.
        page.prepare(phaseState(5, QStringLiteral("x"), {}, inAWhile, false));
        // Between them, the two earlier calls set message, detail and hint and show both buttons,
        // so each row also checks that whatever it does not need is cleared again.
        page.prepare(phaseState(6, QStringLiteral("x"), inAWhile));
        page.prepare(state);

        QCOMPARE(page.findChild<QLabel*>("statusTitle")->text(), title);
        auto* messageLabel = page.findChild<QLabel*>("statusMessage");
        // isHidden is used because the page is never shown here, and isVisible would be false for
        // every child of an unshown widget.
        QCOMPARE(!messageLabel->isHidden(), messageShown);
        if (messageShown) {
            QCOMPARE(messageLabel->text(), message);
        }
        auto* detailLabel = page.findChild<QLabel*>("statusDetail");
        // Text is compared even when hidden, so a hidden label must also have been emptied.
        QCOMPARE(!detailLabel->isHidden(), !detail.isEmpty());
        QCOMPARE(detailLabel->text(), detail);
        auto* hintLabel = page.findChild<QLabel*>("statusHint");
        QCOMPARE(!hintLabel->isHidden(), !hint.isEmpty());
        QCOMPARE(hintLabel->text(), hint);
        QCOMPARE(!page.findChild<QPushButton*>("statusRetry")->isHidden(), retry);
        QCOMPARE(!page.findChild<QPushButton*>("statusSignOut")->isHidden(), signOut);
    }

    // A message and an expected end that does not parse reach the page as the server sent them.
    void serverTextNeverRendersAsMarkup()
    {
        // The same string serves as the message and as an expected end that does not parse, so it
        // reaches both labels as sent.
        const QString markup = QStringLiteral("<img src=\"/dev/zero\"><font color=red>soon</font>");
        ControllerDriver driver;
        qh::ui::StatusPage page(driver.app());
        page.prepare(phaseState(6, markup, markup));
        for (const char* name : {"statusMessage", "statusHint"}) {
            const auto* label = page.findChild<QLabel*>(name);
            // Passes only if the markup appears literally in shownText's result for the label's
            // text and format; the label name is the failure message.
            QVERIFY2(qh::test::shownText(label->text(), label->textFormat()).text.contains(markup), name);
        }
    }

    void firstActionHasTheKeyboard_data()
    {
        QTest::addColumn<PhaseState>("state");
        QTest::addColumn<QString>("button");
        QTest::newRow("start failed") << phaseState(7, QStringLiteral("Failed.")) << "statusRetry";
        QTest::newRow("suspended") << phaseState(5, {}) << "statusSignOut";
    }

    void firstActionHasTheKeyboard()
    {
        QFETCH(PhaseState, state);
        QFETCH(QString, button);

        ControllerDriver driver;
        qh::ui::StatusPage page(driver.app());
        // Focus exists only in an active window, so the page is shown and activated before
        // prepare, which must then move focus itself.
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        page.prepare(state);
        QVERIFY(page.findChild<QPushButton*>(button)->hasFocus());
    }

    void serverMessagesShowAsPlainText()
    {
        ControllerDriver driver;
        qh::ui::StatusPage page(driver.app());
        page.prepare(phaseState(7, QStringLiteral("<img src=x>Failed")));
        // Checks the label's format directly, alongside the rendered-text check above.
        QCOMPARE(page.findChild<QLabel*>("statusMessage")->textFormat(), Qt::PlainText);
    }

    // An empty answer means the button acts at once with no confirmation step.
    void buttonsDriveTheController_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<Phase>("phase");
        QTest::newRow("Try again loads the account again") << "statusRetry" << QString() << Phase::Loading;
        QTest::newRow("Sign out, confirmed") << "statusSignOut" << "statusSignOutYes" << Phase::SignedOut;
        // Declining the confirmation must leave the controller where it was.
        QTest::newRow("Sign out, then stay") << "statusSignOut" << "statusSignOutNo" << Phase::StartFailed;
    }

    void buttonsDriveTheController()
    {
        QFETCH(QString, button);
        QFETCH(QString, answer);
        QFETCH(Phase, phase);

        ControllerDriver driver;
        // Signing in and answering /me with 500 puts the controller in StartFailed, the state in
        // which both buttons are shown.
        QVERIFY(driver.signIn());
        QVERIFY(driver.answer("/me", 500, "{}"));
        QCOMPARE(driver.app().state().phase, Phase::StartFailed);
        qh::ui::StatusPage page(driver.app());
        // The page is fed the controller's own state, not a built one, so the buttons act on a
        // live controller.
        page.prepare(driver.app().state());
        page.show();

        // Counting before the click isolates the requests the click itself causes.
        const int meRequests = driver.transport.countSent("/me");
        QTest::mouseClick(page.findChild<QPushButton*>(button), Qt::LeftButton);
        if (!answer.isEmpty()) {
            // Signing out deletes the offline copy: nothing happens before the answer.
            QCOMPARE(driver.app().state().phase, Phase::StartFailed);
            QVERIFY(page.findChild<QWidget*>("statusSignOutConfirm")->isVisible());
            QTest::mouseClick(page.findChild<QPushButton*>(answer), Qt::LeftButton);
        }
        QCOMPARE(driver.app().state().phase, phase);
        // Only retrying sends a new /me request; a confirmed or declined sign-out sends none.
        QCOMPARE(driver.transport.countSent("/me"), meRequests + (phase == Phase::Loading ? 1 : 0));
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class lives in this
// .cpp file.
QTEST_MAIN(TestStatusPage)
#include "tst_status_page.moc"
