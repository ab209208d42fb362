// Unlocking with the keyring instead of the master password, in a real window against the
// stand-in server and a private gnome-keyring that the test command starts.
#include "client/access/secret_service.h"
#include "client/hello/secret_service_keystore.h"
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/page_testing.h"
#include "support/server_process.h"
#include "ui/shell/hello_prompt.h"
#include "ui/window/app_window.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

using namespace qh::client;
using qh::test::Device;
using qh::test::must;
using qh::test::Running;
using qh::test::slowMs;

// One test case walks the keyring unlock from start to finish in a real window. It turns the
// feature on, locks, cancels one prompt, unlocks through a confirmed prompt, and then signs out.
// The server and the control client are created once in initTestCase and shared by the whole case.
class TestHelloJourney : public QObject
{
    Q_OBJECT

    std::unique_ptr<qh::test::ServerProcess> server;
    // Blocking HTTP client at the server's base URL; cleanupTestCase resets it before the server
    // it talks to.
    std::unique_ptr<qh::test::BlockingHttp> control;

    // Answers the prompt that is showing, as the person at the desk would.
    static bool answerPrompt(bool confirm)
    {
        // Every top-level widget is scanned on each poll, and if more than one visible prompt
        // exists, the last one in the list wins. The function returns false when no prompt shows
        // within slowMs, so callers wrap it in QVERIFY.
        qh::ui::HelloPrompt* prompt = nullptr;
        if (!QTest::qWaitFor(
                [&prompt] {
                    for (QWidget* widget : QApplication::topLevelWidgets()) {
                        if (auto* found = qobject_cast<qh::ui::HelloPrompt*>(widget); found && found->isVisible()) {
                            prompt = found;
                        }
                    }
                    return prompt != nullptr;
                },
                slowMs)) {
            return false;
        }
        // confirm picks the button by object name: helloConfirm for yes, helloCancel for no.
        QTest::mouseClick(must<QPushButton>(*prompt, confirm ? "helloConfirm" : "helloCancel"), Qt::LeftButton);
        return true;
    }

private slots:
    void initTestCase()
    {
        // A zero interval keeps two quick clicks on the same button from being taken as a double
        // click.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        qh::crypto::ensureInitialized();
        // The skip comes before the server starts, so a skipped run has nothing to tear down.
        if (!SecretService::available()) {
            QSKIP("no Secret Service on the session bus (the test command starts one)");
        }
        server = std::make_unique<qh::test::ServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        control = std::make_unique<qh::test::BlockingHttp>(server->baseUrl());
    }

    void cleanupTestCase()
    {
        control.reset();
        server.reset();
    }

    void turnOnLockAndUnlockWithoutThePassword()
    {
        // The keystore is given HelloPrompt::ask as its way to reach the user, which is why
        // enabling and each unlock below put up a prompt for answerPrompt.
        SecretServiceKeystore keystore(&qh::ui::HelloPrompt::ask);
        Device device;
        Running app(device, server->baseUrl(), &keystore);
        qh::ui::AppWindow window(*app.controller);
        window.show();
        // An empty returned string means the new vault opened without error.
        QCOMPARE(app.openNewVault(*control, QStringLiteral("hello@example.com")), QString());

        std::optional<QString> enabled;
        // The callback stores the error text: has_value shows it was called at all, and an empty
        // string means success.
        app.controller->enableHello(window.winId(), [&enabled](const QString& error) { enabled = error; });
        QVERIFY(answerPrompt(true)); // once: the first signature follows from that yes
        QTRY_VERIFY_WITH_TIMEOUT(enabled.has_value(), slowMs);
        QCOMPARE(*enabled, QString());
        QVERIFY(!app.controller->hello().enabledAccount().empty());
        QVERIFY(QFile::exists(device.file("hello.json")));

        app.controller->lock(QString());
        QTRY_COMPARE(app.phase(), Phase::Locked);
        auto* hello = must<QPushButton>(window, "unlockHello");
        QVERIFY(hello->isVisible());

        // Cancelled: still locked, nothing to read, the button still offered.
        QTest::mouseClick(hello, Qt::LeftButton);
        QVERIFY(answerPrompt(false));
        // The button turning enabled again marks the end of the cancelled attempt, so the phase is
        // checked only after the attempt has finished.
        QTRY_VERIFY(hello->isEnabled());
        QCOMPARE(app.phase(), Phase::Locked);
        QVERIFY(qh::test::textOf(window, "unlockError").isEmpty());
        QVERIFY(hello->isVisible());

        QTest::mouseClick(hello, Qt::LeftButton);
        QVERIFY(answerPrompt(true));
        QTRY_COMPARE_WITH_TIMEOUT(app.phase(), Phase::Unlocked, slowMs);
        // The master-password field was never filled, so the unlock came from the keyring.
        QVERIFY(must<QLineEdit>(window, "masterPassword")->text().isEmpty());
        // Syncing has to finish before sign-out.
        QTRY_VERIFY_WITH_TIMEOUT(!app.controller->store().syncing(), slowMs);

        // Signing out forgets the setup: the file and the credential go.
        app.controller->signOut();
        QVERIFY(!QFile::exists(device.file("hello.json")));
        // QTRY because the credential may still be present right after signOut returns.
        QTRY_COMPARE(SecretService::read(QStringLiteral("hello-credential:TarnwickPasswords")).outcome,
                     SecretService::Outcome::NotFound);
    }
};

QTEST_MAIN(TestHelloJourney)
#include "tst_hello_journey.moc"
