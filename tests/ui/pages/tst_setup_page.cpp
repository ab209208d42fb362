// The master-password rules, the strength meter and vault creation on the setup page. The
// stand-in strength script rates a password by its length (length % 5), so each rule can be reached.
#include "client/security/strength.h"
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "ui/pages/setup_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>

using qh::client::Phase;
using qh::test::click;
using qh::test::ControllerDriver;
using qh::test::must;
using qh::test::textOf;
using qh::test::type;
using qh::ui::SetupPage;

namespace {

// The strength rating arrives later through a signal, so every wait on the blocker, the meter or
// the create button uses QTRY with this 30-second limit.
constexpr int answerMs = 30000;
// Thirteen characters rate 13 % 5 = 3, the lowest score the page accepts.
const QString strong = QStringLiteral("thirteen char"); // rated 13 % 5 = 3, "Strong"

} // namespace

class TestSetupPage : public QObject
{
    Q_OBJECT

private:
    // The page is built on driver->app(), so cleanup resets the page before the driver.
    std::unique_ptr<ControllerDriver> driver;
    std::unique_ptr<SetupPage> page;

    // The blocker label names the first unmet rule, and it is empty once every rule is met.
    QString blocker() const { return textOf(*page, "setupBlocker"); }
    bool canCreate() const { return must<QPushButton>(*page, "createVault")->isEnabled(); }

    // Each call builds a fresh driver and page, so no state carries over between tests. Loading
    // with hasVault false must land in NeedsSetup before the page is built. status lets a test
    // change the account status, for example to read-only.
    void open(const QByteArray& status = ControllerDriver::activeStatus)
    {
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->signIn());
        QVERIFY(driver->load(status, "{\"hasVault\":false}"));
        QCOMPARE(driver->app().state().phase, Phase::NeedsSetup);
        page =
            std::make_unique<SetupPage>(driver->app(), QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/answers.js"));
        page->enter();
        page->resize(880, 700);
        page->show();
        // Waiting for activation makes sure typed keys, Enter and Tab reach the page.
        QVERIFY(QTest::qWaitForWindowActive(page.get()));
    }

    // The attention property marks the louder form of the same blocker text, shown after an early
    // submit.
    bool loud() const { return must<QLabel>(*page, "setupBlocker")->property("attention").toBool(); }

    // Fills every rule with the strong password and waits for the create button, which only
    // enables after the asynchronous rating has come back.
    void fillValid()
    {
        type(*page, "newMasterPassword", strong);
        type(*page, "confirmMasterPassword", strong);
        must<QCheckBox>(*page, "acknowledge")->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(canCreate(), answerMs);
    }

private slots:
    void cleanup()
    {
        page.reset();
        driver.reset();
    }

    // Each row leaves exactly one rule unmet, in the order the page checks them, so the expected
    // message is always the first failing rule.
    void rulesInOrder_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty") << ""
                               << "" << true << "Enter a master password.";
        // Eleven characters fail the length rule, and the message shows the count as 11/12.
        QTest::newRow("eleven characters") << "elevenchars"
                                           << "elevenchars" << true << "Use at least 12 characters (11/12).";
        // Lengths are UTF-16 units: six emoji are twelve.
        QTest::newRow("six emoji") << "😀😀😀😀😀😀"
                                   << "" << true << "Pick a stronger password — it needs to reach “Strong”.";
        // Twelve characters pass the length rule but rate 12 % 5 = 2, below Strong. In the emoji
        // row above, the confirmation is empty yet the strength message wins, so strength is
        // checked before confirmation.
        QTest::newRow("twelve characters, Fair")
            << "twelve chars"
            << "twelve chars" << true << "Pick a stronger password — it needs to reach “Strong”.";
        QTest::newRow("no confirmation") << strong << "" << true << "Re-enter the password to confirm it.";
        // The confirmation differs only in the case of its last letter, so the comparison is
        // case-sensitive.
        QTest::newRow("confirmation differs") << strong << "thirteen chaR" << true << "The two passwords don't match.";
        QTest::newRow("box not ticked") << strong << strong << false
                                        << "Tick the box above to confirm you understand the password can't be "
                                           "recovered.";
        QTest::newRow("all met") << strong << strong << true << "";
    }

    void rulesInOrder()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(bool, ticked);
        QFETCH(QString, message);

        open();
        type(*page, "newMasterPassword", password);
        type(*page, "confirmMasterPassword", confirmation);
        must<QCheckBox>(*page, "acknowledge")->setChecked(ticked);
        QTRY_COMPARE_WITH_TIMEOUT(blocker(), message, answerMs);
        // The create button is enabled exactly when there is no blocker message.
        QCOMPARE(canCreate(), message.isEmpty());
    }

    void meterFollowsTheLatestText()
    {
        open();
        auto* bar = must<QProgressBar>(*page, "strengthBar");
        auto* label = must<QLabel>(*page, "strengthLabel");
        // With no text typed, the meter is hidden.
        QVERIFY(bar->isHidden());

        type(*page, "newMasterPassword", QStringLiteral("twelve chars"));
        QVERIFY(bar->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Fair — length 12"), answerMs);
        // The bar shows score plus one (score 2 gives 3, score 3 gives 4), while the score
        // property holds the raw rating.
        QCOMPARE(bar->value(), 3);
        QCOMPARE(bar->property("score").toInt(), 2);

        type(*page, "newMasterPassword", strong);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Strong — length 13"), answerMs);
        QCOMPARE(bar->value(), 4);

        // An answer for text typed earlier must not overwrite the current rating.
        auto* strength = page->findChild<qh::client::Strength*>();
        QVERIFY(strength);
        // Emitting a measured answer by hand checks that the page does not take it: the label and
        // score keep the latest rating.
        emit strength->measured(1, 0, QStringLiteral("stale"));
        QCOMPARE(label->text(), QStringLiteral("Strong — length 13"));
        QCOMPARE(bar->property("score").toInt(), 3);

        // Clearing the field hides the meter and label and brings back the first rule at once,
        // without waiting for a rating.
        must<QLineEdit>(*page, "newMasterPassword")->clear();
        QVERIFY(bar->isHidden());
        QVERIFY(label->isHidden());
        QCOMPARE(blocker(), QStringLiteral("Enter a master password."));
    }

    void acknowledgementTextTicksTheBox()
    {
        open();
        auto* box = must<QCheckBox>(*page, "acknowledge");
        // Clicking the label toggles the box both ways, like clicking the box itself.
        QTest::mouseClick(must<QLabel>(*page, "acknowledgeText"), Qt::LeftButton);
        QVERIFY(box->isChecked());
        QTest::mouseClick(must<QLabel>(*page, "acknowledgeText"), Qt::LeftButton);
        QVERIFY(!box->isChecked());
    }

    void submittingEarlyShowsWhatIsMissing_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("from"); // the field Enter is pressed in
        QTest::addColumn<QString>("message");
        // fault is the widget expected to take focus, which can differ from the field where Enter
        // was pressed.
        QTest::addColumn<QString>("fault");
        // Enter is pressed in Confirm, but the keyboard goes to the password field, because the
        // unmet rule is there.
        QTest::newRow("short, Enter in Confirm") << "short"
                                                 << ""
                                                 << "confirmMasterPassword"
                                                 << "Use at least 12 characters (5/12)."
                                                 << "newMasterPassword";
        QTest::newRow("not strong, Enter in the password") << "twelve chars"
                                                           << "twelve chars"
                                                           << "newMasterPassword"
                                                           << "Pick a stronger password — it needs to reach “Strong”."
                                                           << "newMasterPassword";
        QTest::newRow("unconfirmed") << strong << "thirteen chaR"
                                     << "newMasterPassword"
                                     << "The two passwords don't match."
                                     << "confirmMasterPassword";
        QTest::newRow("box not ticked")
            << strong << strong << "confirmMasterPassword"
            << "Tick the box above to confirm you understand the password can't be recovered."
            << "acknowledge";
    }

    void submittingEarlyShowsWhatIsMissing()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, from);
        QFETCH(QString, message);
        QFETCH(QString, fault);

        open();
        type(*page, "newMasterPassword", password);
        type(*page, "confirmMasterPassword", confirmation);
        QTRY_COMPARE_WITH_TIMEOUT(blocker(), message, answerMs);
        // Before the early submit, the blocker is shown in its quiet form.
        QVERIFY(!loud());
        QTest::keyClick(must<QLineEdit>(*page, qPrintable(from)), Qt::Key_Return);
        // Said once, below the button, louder now; the keyboard goes to what has to change.
        QCOMPARE(blocker(), message);
        QVERIFY(loud());
        // No server error is shown, and the check after the focus test confirms nothing was sent.
        QVERIFY(must<QLabel>(*page, "setupError")->isHidden());
        QVERIFY(must<QWidget>(*page, qPrintable(fault))->hasFocus());
        // A line edit taking focus gets all its text selected, so the next key replaces it. The
        // check box has nothing to select.
        if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
            QCOMPARE(field->selectionLength(), field->text().size());
        }
        QVERIFY(driver->transport.pending.empty());

        // The next change of that input quietens it again.
        if (fault == QStringLiteral("acknowledge")) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        } else {
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
        }
        QVERIFY(!loud());
    }

    void enterAnywhereInTheFormCreatesTheVault_data()
    {
        QTest::addColumn<QString>("from");
        QTest::newRow("password") << "newMasterPassword";
        QTest::newRow("confirmation") << "confirmMasterPassword";
        // Enter on the ticked box submits as well as Enter in either field.
        QTest::newRow("the ticked box") << "acknowledge";
    }

    void enterAnywhereInTheFormCreatesTheVault()
    {
        QFETCH(QString, from);

        open();
        fillValid();
        QTest::keyClick(must<QWidget>(*page, qPrintable(from)), Qt::Key_Return);
        // The label changes at once on submit, before any answer arrives. waitFor then confirms
        // the request was sent.
        QCOMPARE(textOf(*page, "createVault"), QStringLiteral("Creating your vault…"));
        QVERIFY(driver->waitFor("/vault/init"));
    }

    void tabFollowsTheVisualOrder()
    {
        open();
        fillValid();
        // Tab is pressed order.size() times from the first widget. Visiting every widget and
        // wrapping back to the first yields order followed by its first entry.
        const QStringList order{"newMasterPassword",     "newMasterPasswordToggle",
                                "confirmMasterPassword", "confirmMasterPasswordToggle",
                                "acknowledge",           "createVault",
                                "setupSignOut"};
        must<QWidget>(*page, "newMasterPassword")->setFocus();
        QStringList visited{QApplication::focusWidget()->objectName()};
        for (qsizetype step = 0; step < order.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, order + QStringList{order.first()});
    }

    void theFirstKeyMovesNothing()
    {
        open();
        // Activating the layout first makes the geometry current before the position is measured.
        page->widget()->layout()->activate();
        auto* confirmation = must<QLineEdit>(*page, "confirmMasterPassword");
        // The first key shows the strength bar. The confirmation field must stay in the same
        // place, so the page keeps room for the meter before it appears.
        const QPoint before = confirmation->mapTo(page.get(), QPoint());
        type(*page, "newMasterPassword", QStringLiteral("a"));
        QVERIFY(must<QProgressBar>(*page, "strengthBar")->isVisible());
        page->widget()->layout()->activate();
        QCOMPARE(confirmation->mapTo(page.get(), QPoint()), before);
    }

    void serverErrorGoesWhenTheInputChanges()
    {
        open();
        fillValid();
        page->submit();
        // A 500 reply to the vault request makes the page show its server error.
        QVERIFY(driver->answer("/vault/init", 500, "{}"));
        auto* error = must<QLabel>(*page, "setupError");
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), answerMs);
        // One typed character hides the server error at once.
        QTest::keyClicks(must<QLineEdit>(*page, "newMasterPassword"), QStringLiteral("n"));
        QVERIFY(error->isHidden());
    }

    void submitLeavesNoMasterPasswordToUndo()
    {
        open();
        fillValid();
        // Both fields are emptied synchronously by submit, before the server answers.
        page->submit();
        // Emptied at once, while the vault is being created.
        for (const char* name : {"newMasterPassword", "confirmMasterPassword"}) {
            QVERIFY(must<QLineEdit>(*page, name)->text().isEmpty());
        }
        QVERIFY(driver->answer("/vault/init", 500, "{}"));
        QTRY_VERIFY_WITH_TIMEOUT(must<QLabel>(*page, "setupError")->isVisible(), answerMs);
        for (const char* name : {"newMasterPassword", "confirmMasterPassword"}) {
            auto* field = must<QLineEdit>(*page, name);
            // The fields have no undo history, and Ctrl+Z leaves them empty, so the password can't
            // be brought back from the edits.
            QVERIFY(!field->isUndoAvailable());
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            QVERIFY2(field->text().isEmpty(), name);
        }
    }

    void pastedPasswordBeyondTheLimitIsRefusedWithAMessage()
    {
        open();
        auto* field = must<QLineEdit>(*page, "newMasterPassword");
        type(*page, "newMasterPassword", strong);
        // 100000 characters is far past the 1024 limit. The paste is refused as a whole, so the
        // field keeps exactly the strong text and the note explains why.
        QApplication::clipboard()->setText(QString(100000, QLatin1Char('x')));
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field->text(), strong);
        QCOMPARE(textOf(*page, "newMasterPasswordNote"), QStringLiteral("That's too long: at most 1024 characters."));
        QVERIFY(must<QLabel>(*page, "newMasterPasswordNote")->isVisible());
    }

    void readOnlyAccountCannotCreate_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("notice");
        // With no message field in the status, the page shows its default read-only sentence. With
        // one, it shows the server's text instead.
        QTest::newRow("default sentence")
            << QByteArray("{\"status\":\"active\",\"readOnly\":true,\"unlockAllowed\":true}")
            << "Your account is read-only, so a vault can't be created right now.";
        QTest::newRow("server's sentence")
            << QByteArray("{\"status\":\"active\",\"readOnly\":true,\"unlockAllowed\":true,"
                          "\"message\":\"Your plan has ended.\"}")
            << "Your plan has ended.";
    }

    void readOnlyAccountCannotCreate()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, notice);

        open(status);
        QCOMPARE(textOf(*page, "setupReadOnly"), notice);
        QVERIFY(must<QLabel>(*page, "setupReadOnly")->isVisible());
        type(*page, "newMasterPassword", strong);
        type(*page, "confirmMasterPassword", strong);
        must<QCheckBox>(*page, "acknowledge")->setChecked(true);
        // The blocker is empty because every rule is met, yet creating stays off. Read-only is a
        // separate check, and submit sends nothing.
        QTRY_COMPARE_WITH_TIMEOUT(blocker(), QString(), answerMs);
        QVERIFY(!canCreate());
        page->submit();
        QVERIFY(driver->transport.pending.empty());
    }

    void creatingTheVault_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("opens");
        // 200 with a vault id and session opens the vault. 500 leaves the phase at NeedsSetup and
        // shows the error.
        QTest::newRow("created") << 200 << true;
        QTest::newRow("refused") << 500 << false;
    }

    void creatingTheVault()
    {
        QFETCH(int, status);
        QFETCH(bool, opens);

        open();
        fillValid();
        click(*page, "createVault");
        QCOMPARE(textOf(*page, "createVault"), QStringLiteral("Creating your vault…"));
        QVERIFY(!canCreate());
        QCOMPARE(blocker(), QString());
        // The count check below proves this second submit added no request.
        page->submit(); // a second press while busy sends nothing more

        QVERIFY(driver->answer("/vault/init", status,
                               opens ? "{\"vaultId\":\"vault-1\",\"vaultSession\":\"vault-session\"}" : "{}"));
        // Whichever way the server answers, the button label returns to its idle text.
        QTRY_COMPARE_WITH_TIMEOUT(textOf(*page, "createVault"), QStringLiteral("Create vault"), answerMs);
        QCOMPARE(std::count_if(driver->transport.sent.begin(), driver->transport.sent.end(),
                               [](const auto& request) { return request.url.endsWith("/vault/init"); }),
                 1);
        QCOMPARE(driver->app().state().phase, opens ? Phase::Unlocked : Phase::NeedsSetup);
        QCOMPARE(must<QLabel>(*page, "setupError")->isVisible(), !opens);
        // The fields gave up the password when it was sent; after a refusal it is typed again.
        QVERIFY(must<QLineEdit>(*page, "newMasterPassword")->text().isEmpty());
        // After either outcome the fields are empty, so the create button stays off until the
        // password is typed again.
        QVERIFY(!canCreate());
    }

    void enteringAgainStartsOver()
    {
        open();
        fillValid();
        // The echo mode is switched to Normal here so the test can show that enter() puts it back
        // to Password.
        must<QLineEdit>(*page, "newMasterPassword")->setEchoMode(QLineEdit::Normal);
        page->submit();
        QVERIFY(driver->answer("/vault/init", 500, "{}"));
        QTRY_VERIFY_WITH_TIMEOUT(must<QLabel>(*page, "setupError")->isVisible(), answerMs);

        // Calling enter() again resets every input, the error, the meter and the blocker to their
        // first-visit state.
        page->enter();
        QVERIFY(must<QLineEdit>(*page, "newMasterPassword")->text().isEmpty());
        QCOMPARE(must<QLineEdit>(*page, "newMasterPassword")->echoMode(), QLineEdit::Password);
        QVERIFY(must<QLineEdit>(*page, "confirmMasterPassword")->text().isEmpty());
        QVERIFY(!must<QCheckBox>(*page, "acknowledge")->isChecked());
        QVERIFY(must<QLabel>(*page, "setupError")->isHidden());
        QVERIFY(must<QProgressBar>(*page, "strengthBar")->isHidden());
        QCOMPARE(blocker(), QStringLiteral("Enter a master password."));
        QVERIFY(!canCreate());
    }
};

QTEST_MAIN(TestSetupPage)
#include "tst_setup_page.moc"
