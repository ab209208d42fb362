// The master-password rules, the strength meter and vault creation on the setup page. The
// stand-in strength script rates a password by its length (length % 5), so each rule can be reached.
#include "client/strength.h"
#include "controller_driver.h"
#include "page_testing.h"
#include "ui/setup_page.h"

#include <QCheckBox>
#include <QLabel>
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

// Upper bound for every wait on an asynchronous strength rating or the page's reaction to it.
constexpr int answerMs = 30000;
const QString strong = QStringLiteral("thirteen char"); // rated 13 % 5 = 3, "Strong"

} // namespace

class TestSetupPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ControllerDriver> driver;
    std::unique_ptr<SetupPage> page;

    QString blocker() const { return textOf(*page, "setupBlocker"); }
    bool canCreate() const { return must<QPushButton>(*page, "createVault")->isEnabled(); }

    // Each test builds a new driver and page: it signs in, loads a status with no vault so the
    // phase is NeedsSetup before the page exists, and points the page at the test answers script.
    void open(const QByteArray& status = ControllerDriver::activeStatus)
    {
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->signIn());
        QVERIFY(driver->load(status, "{\"hasVault\":false}"));
        QCOMPARE(driver->app().state().phase, Phase::NeedsSetup);
        page =
            std::make_unique<SetupPage>(driver->app(), QStringLiteral(TARNWICK_TEST_DATA_DIR "/strength/answers.js"));
        // enter() resets the page as on arrival; enteringAgainStartsOver relies on that reset.
        page->enter();
        page->resize(880, 700);
        page->show();
        // Waiting for exposure lets mouse clicks and isVisible checks act on a window that is
        // really shown.
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    }

    // Meets every rule with a Strong password, then waits for Create to enable, since the rating
    // arrives later.
    void fillValid()
    {
        type(*page, "newMasterPassword", strong);
        type(*page, "confirmMasterPassword", strong);
        must<QCheckBox>(*page, "acknowledge")->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(canCreate(), answerMs);
    }

private slots:
    // The page goes before the driver because it was built on the driver's app.
    void cleanup()
    {
        page.reset();
        driver.reset();
    }

    void rulesInOrder_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("message");

        // Each row breaks the earliest unmet rule, and message is what the blocker must show for
        // it, so the rows also fix the order the rules are checked in.
        QTest::newRow("empty") << ""
                               << "" << true << "Enter a master password.";
        QTest::newRow("eleven characters") << "elevenchars"
                                           << "elevenchars" << true << "Use at least 12 characters (11/12).";
        // Lengths are UTF-16 units: six emoji are twelve.
        QTest::newRow("six emoji") << "😀😀😀😀😀😀"
                                   << "" << true << "Pick a stronger password — it needs to reach “Strong”.";
        // Twelve characters pass the length rule but rate 12 % 5 = 2, so the strength rule blocks
        // before the empty or matching confirmation is looked at.
        QTest::newRow("twelve characters, Fair")
            << "twelve chars"
            << "twelve chars" << true << "Pick a stronger password — it needs to reach “Strong”.";
        QTest::newRow("no confirmation") << strong << "" << true << "Re-enter the password to confirm it.";
        // The texts differ only in the case of the last letter, so the comparison is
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
        // Polled, because the blocker can change once the rating comes in.
        QTRY_COMPARE_WITH_TIMEOUT(blocker(), message, answerMs);
        // Create is enabled exactly when no rule blocks.
        QCOMPARE(canCreate(), message.isEmpty());
    }

    void meterFollowsTheLatestText()
    {
        open();
        auto* bar = must<QProgressBar>(*page, "strengthBar");
        auto* label = must<QLabel>(*page, "strengthLabel");
        QVERIFY(bar->isHidden());

        type(*page, "newMasterPassword", QStringLiteral("twelve chars"));
        // The bar shows as soon as there is text, before any rating arrives.
        QVERIFY(bar->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Fair — length 12"), answerMs);
        // The bar value is one above the score: 12 % 5 = 2 gives 3, and 13 gives score 3 and value
        // 4.
        QCOMPARE(bar->value(), 3);
        QCOMPARE(bar->property("score").toInt(), 2);

        type(*page, "newMasterPassword", strong);
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("Strong — length 13"), answerMs);
        QCOMPARE(bar->value(), 4);

        // An answer for text typed earlier must not overwrite the current rating.
        auto* strength = page->findChild<qh::client::Strength*>();
        QVERIFY(strength);
        // Emitting measured by hand plays a late answer for earlier text; label and score must
        // keep the current rating, so the page must tell which request an answer belongs to.
        emit strength->measured(1, 0, QStringLiteral("stale"));
        QCOMPARE(label->text(), QStringLiteral("Strong — length 13"));
        QCOMPARE(bar->property("score").toInt(), 3);

        // Clearing the field hides bar and label and brings the first rule back.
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

    void submittingEarlyShowsWhatIsMissing()
    {
        open();
        type(*page, "newMasterPassword", QStringLiteral("short"));
        // Return in the confirmation field tries to submit even though Create is disabled; the
        // first unmet rule (5 of 12 characters) shows as an error and no request is queued.
        QTest::keyClick(must<QLineEdit>(*page, "confirmMasterPassword"), Qt::Key_Return);
        QCOMPARE(textOf(*page, "setupError"), QStringLiteral("Use at least 12 characters (5/12)."));
        QVERIFY(must<QLabel>(*page, "setupError")->isVisible());
        QVERIFY(driver->transport.pending.empty());
    }

    void readOnlyAccountCannotCreate_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("notice");
        // Without a message in the status the page uses its own sentence; with one it shows the
        // server's sentence instead.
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
        // With every rule met the blocker is empty, yet Create stays disabled and submit queues
        // nothing, so the read-only flag blocks on its own.
        QTRY_COMPARE_WITH_TIMEOUT(blocker(), QString(), answerMs);
        QVERIFY(!canCreate());
        page->submit();
        QVERIFY(driver->transport.pending.empty());
    }

    void creatingTheVault_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("opens");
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
        // While the request is out the button text changes, Create is disabled and no rule blocks.
        QCOMPARE(textOf(*page, "createVault"), QStringLiteral("Creating your vault…"));
        QVERIFY(!canCreate());
        QCOMPARE(blocker(), QString());
        page->submit(); // a second press while busy sends nothing more

        // The driver answers the pending vault creation with 200 and vault details, or with 500
        // and an empty object.
        QVERIFY(driver->answer("/vault/init", status,
                               opens ? "{\"vaultId\":\"vault-1\",\"vaultSession\":\"vault-session\"}" : "{}"));
        QTRY_COMPARE_WITH_TIMEOUT(textOf(*page, "createVault"), QStringLiteral("Create vault"), answerMs);
        // Exactly one creation request was sent, so the second submit while busy added nothing.
        QCOMPARE(std::count_if(driver->transport.sent.begin(), driver->transport.sent.end(),
                               [](const auto& request) { return request.url.endsWith("/vault/init"); }),
                 1);
        // Success clears the password and moves to Unlocked; a refusal keeps the input, shows the
        // error and leaves Create enabled for another try.
        QCOMPARE(driver->app().state().phase, opens ? Phase::Unlocked : Phase::NeedsSetup);
        QCOMPARE(must<QLabel>(*page, "setupError")->isVisible(), !opens);
        QCOMPARE(must<QLineEdit>(*page, "newMasterPassword")->text().isEmpty(), opens);
        QCOMPARE(canCreate(), !opens);
    }

    void enteringAgainStartsOver()
    {
        open();
        fillValid();
        // Showing the password in clear text and a failed attempt leave state that the next
        // enter() must undo.
        must<QLineEdit>(*page, "newMasterPassword")->setEchoMode(QLineEdit::Normal);
        page->submit();
        QVERIFY(driver->answer("/vault/init", 500, "{}"));
        QTRY_VERIFY_WITH_TIMEOUT(must<QLabel>(*page, "setupError")->isVisible(), answerMs);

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
