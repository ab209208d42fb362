#include "client/core/settings.h"
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/update_publisher.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/update/update_prompt.h"
#include "ui/window/app_window.h"
#include "update/update_controller.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qh::update;
using qh::client::Settings;
using qh::test::must;
using qh::test::textOf;
using qh::ui::UpdatePrompt;
using qh::vault::OrderedJson;
using Signer = qh::test::UpdatePublisher::Signer;

namespace {

constexpr int waitMs = 60000;
const QString packageName = QStringLiteral("tarnwick-passwords_1.0.1_amd64.deb");
const QString hint =
    QStringLiteral(" It won't be installed. You can download Tarnwick Passwords from tarnwick.app instead.");

QDialog* openDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("updateDialog") && widget->isVisible()) {
            return qobject_cast<QDialog*>(widget);
        }
    }
    return nullptr;
}

int openDialogs()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += widget->objectName() == QLatin1String("updateDialog") ? 1 : 0;
    }
    return count;
}

} // namespace

// The whole road of an update: the stand-in publishes a signed package, the application checks,
// offers it in the dialog, downloads it with progress, verifies it and hands it to the installer.
class TestUpdatePrompt : public QObject
{
    Q_OBJECT

    qh::test::UpdatePublisher publisher;
    QByteArray package = QByteArray(1024 * 1024, 'p');
    QTemporaryDir downloads;
    QStringList launched;

    UpdateEnvironment environment()
    {
        UpdateEnvironment values;
        values.tls = updateTls(publisher.roots());
        values.trustList = publisher.trustList();
        values.folder = downloads.filePath(QStringLiteral("updates"));
        values.launch = [this](const QString& program, const QStringList& arguments) {
            launched << program + u' ' + arguments.join(u' ');
            return true;
        };
        return values;
    }

    void writeFeed(const std::string& version, const QString& sha256, const OrderedJson& extra = OrderedJson::object())
    {
        OrderedJson feed = {{"version", version},
                            {"url", publisher.fileUrl(packageName).toString().toStdString()},
                            {"notes", "Faster search.\nFewer clicks."},
                            {"size", package.size()},
                            {"sha256", sha256.toStdString()}};
        for (const auto& [key, value] : extra.items()) {
            feed[key] = value;
        }
        publisher.publishFeed(feed);
    }

    // Publishes the package as signer and a feed for version whose digest is that of feedBytes.
    void publish(const std::string& version, Signer signer = Signer::Release, const QByteArray& feedBytes = {},
                 const OrderedJson& extra = OrderedJson::object())
    {
        QString sha256 = publisher.publishPackage(packageName, package, signer);
        if (!feedBytes.isNull()) {
            sha256 = QString::fromLatin1(QCryptographicHash::hash(feedBytes, QCryptographicHash::Sha256).toHex());
        }
        writeFeed(version, sha256, extra);
    }

    static void offered(UpdateController& controller)
    {
        controller.checkNow();
        QTRY_VERIFY_WITH_TIMEOUT(controller.offer().has_value(), waitMs);
    }

    // The application's side: version 1.0.0 with its settings, the controller and the prompt.
    struct Application
    {
        Application(TestUpdatePrompt& test, const QString& settingsPath = {})
            : settings(settingsPath)
            , controller(settings, test.publisher.feedUrl(), QStringLiteral("1.0.0"), test.environment())
            , prompt(controller)
        {}

        // Checks, and opens the dialog of the offer found; null when none opened.
        QDialog* showOffer()
        {
            offered(controller);
            prompt.showOffer(&parent);
            return openDialog();
        }

        Settings settings;
        UpdateController controller;
        UpdatePrompt prompt;
        QWidget parent;
    };

private slots:
    void initTestCase() { QCOMPARE(publisher.start(), QString()); }

    void init() { launched.clear(); }

    void cleanup() { QVERIFY(publisher.setFault(QStringLiteral("none"))); }

    void downloadsVerifiesAndInstalls()
    {
        publish("1.0.1");
        Settings settings(QString{});
        UpdateController controller(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment());
        UpdatePrompt prompt(controller);
        QWidget parent;
        offered(controller);
        QCOMPARE(controller.statusText(), QStringLiteral("Version 1.0.1 is available."));
        QVERIFY(!openDialog()); // an offer alone opens nothing

        prompt.showOffer(&parent);
        QDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Update available"));
        QCOMPARE(textOf(*dialog, "updateVersion"), QStringLiteral("Tarnwick Passwords 1.0.1"));
        QCOMPARE(textOf(*dialog, "updateHint"), QStringLiteral("You have version 1.0.0. Download size: 1.00 MiB."));
        QCOMPARE(must<QPlainTextEdit>(*dialog, "updateNotes")->toPlainText(),
                 QStringLiteral("Faster search.\nFewer clicks."));
        auto* bar = must<QProgressBar>(*dialog, "updateProgress");
        QVERIFY(bar->isHidden());

        QSignalSpy quit(&controller, &UpdateController::quitToInstall);
        QSignalSpy progress(&controller, &UpdateController::downloadProgress);
        qh::test::click(*dialog, "updateInstall");
        QCOMPARE(textOf(*dialog, "updateStatus"), QStringLiteral("Downloading…"));
        QVERIFY(!must<QPushButton>(*dialog, "updateInstall")->isEnabled());
        QVERIFY(!bar->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(quit.size(), 1, waitMs);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(bar->maximum(), 1000);
        QCOMPARE(bar->value(), 1000);
        const QString path = QDir(downloads.filePath(QStringLiteral("updates"))).filePath(packageName);
        QCOMPARE(launched, QStringList{QStringLiteral("xdg-open ") + path});
    }

    // Only the feed's bytes with the release signature reach the installer.
    void refusals_data()
    {
        QTest::addColumn<int>("signer");
        QTest::addColumn<QByteArray>("feedBytes"); // null: the package's digest
        QTest::addColumn<bool>("changeAfterSigning");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not the bytes the feed announced")
            << int(Signer::Release) << QByteArray("other bytes") << false
            << "The downloaded installer doesn't match its published SHA-256, so it was deleted. Try again.";
        QTest::newRow("signed by another publisher") << int(Signer::OtherPublisher) << QByteArray() << false
                                                     << "The file is signed by someone other than Tarnwick LLC." + hint;
        QTest::newRow("signed by an unknown key")
            << int(Signer::Stranger) << QByteArray() << false
            << "The file's signature doesn't chain to a trusted certificate authority." + hint;
        // A feed and package replaced together can't borrow the release signature.
        QTest::newRow("changed after signing")
            << int(Signer::Release) << QByteArray() << true << "The file was changed after it was signed." + hint;
        QTest::newRow("unsigned") << int(Signer::Nobody) << QByteArray() << false << "The file isn't signed." + hint;
    }

    void refusals()
    {
        QFETCH(int, signer);
        QFETCH(QByteArray, feedBytes);
        QFETCH(bool, changeAfterSigning);
        QFETCH(QString, reason);
        publish("1.0.1", Signer(signer), feedBytes);
        if (changeAfterSigning) {
            QFile sig(QDir(publisher.folder()).filePath(packageName + QStringLiteral(".sig")));
            QVERIFY(sig.open(QIODevice::ReadOnly));
            const QByteArray kept = sig.readAll();
            sig.close();
            const QString sha256 = publisher.publishPackage(packageName, package + "!", Signer::Nobody);
            QVERIFY(sig.open(QIODevice::WriteOnly));
            QCOMPARE(sig.write(kept), kept.size());
            sig.close();
            writeFeed("1.0.1", sha256);
        }
        Application app(*this);
        QDialog* dialog = app.showOffer();
        QVERIFY(dialog);
        QSignalSpy quit(&app.controller, &UpdateController::quitToInstall);
        qh::test::click(*dialog, "updateInstall");
        QTRY_COMPARE_WITH_TIMEOUT(textOf(*dialog, "updateStatus"), reason, waitMs);
        QVERIFY(must<QProgressBar>(*dialog, "updateProgress")->isHidden());
        QVERIFY(must<QPushButton>(*dialog, "updateInstall")->isEnabled());
        QCOMPARE(quit.size(), 0);
        QCOMPARE(launched, QStringList());
        QCOMPARE(app.controller.statusText(), QStringLiteral("Version 1.0.1 is available."));
    }

    void anOlderVersionChangesNothing()
    {
        publish("0.9.9");
        Settings settings(QString{});
        UpdateController controller(settings, publisher.feedUrl(), QStringLiteral("1.0.0"), environment());
        UpdatePrompt prompt(controller);
        QWidget parent;
        const QDir folder(downloads.filePath(QStringLiteral("updates")));
        const QStringList before = folder.entryList(QDir::Files);
        controller.checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(controller.statusText(), QStringLiteral("You have the latest version."), waitMs);
        QVERIFY(!controller.offer());
        prompt.showOffer(&parent);
        QCOMPARE(openDialogs(), 0);
        QCOMPARE(folder.entryList(QDir::Files), before);
    }

    void whatTheDialogShows_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("skipShown");
        QTest::addColumn<QString>("hintText");
        QTest::addColumn<bool>("notesShown");
        const QString full = QStringLiteral("You have version 1.0.0. Download size: 1.00 MiB.");
        QTest::newRow("an ordinary offer") << QByteArray("{}") << true << full << true;
        QTest::newRow("mandatory") << QByteArray(R"({"mandatory": true})") << false << full << true;
        QTest::newRow("size unknown") << QByteArray(R"({"size": 0})") << true << "You have version 1.0.0." << true;
        QTest::newRow("blank notes") << QByteArray(R"({"notes": " \n "})") << true << full << false;
    }

    void whatTheDialogShows()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, skipShown);
        QFETCH(QString, hintText);
        QFETCH(bool, notesShown);
        publish("1.0.1", Signer::Release, {}, OrderedJson::parse(extra.toStdString()));
        Application app(*this);
        QDialog* dialog = app.showOffer();
        QVERIFY(dialog);
        QCOMPARE(must<QPushButton>(*dialog, "updateSkip")->isVisibleTo(dialog), skipShown);
        QCOMPARE(textOf(*dialog, "updateHint"), hintText);
        QCOMPARE(dialog->findChild<QPlainTextEdit*>(QStringLiteral("updateNotes")) != nullptr, notesShown);

        // Asking again raises the same dialog.
        app.prompt.showOffer(&app.parent);
        QCOMPARE(openDialogs(), 1);
        QCOMPARE(openDialog(), dialog);
    }

    // Closing the dialog mid-download deletes what arrived; opening it again starts afresh.
    void closingDuringADownloadDeletesIt()
    {
        publish("1.0.1");
        QVERIFY(publisher.setFault(QStringLiteral("stall"), 256 * 1024));
        Application app(*this);
        QPointer<QDialog> dialog = app.showOffer();
        QVERIFY(dialog);
        QSignalSpy progress(&app.controller, &UpdateController::downloadProgress);
        qh::test::click(*dialog, "updateInstall");
        const QString partial = QDir(downloads.filePath(QStringLiteral("updates"))).filePath(packageName);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), 256 * 1024, waitMs);
        QVERIFY(must<QProgressBar>(*dialog, "updateProgress")->isVisible());

        dialog->close();
        QTRY_VERIFY(!dialog);
        QVERIFY(!QFileInfo::exists(partial));

        app.prompt.showOffer(&app.parent);
        QDialog* again = openDialog();
        QVERIFY(again);
        QVERIFY(must<QProgressBar>(*again, "updateProgress")->isHidden());
        QCOMPARE(textOf(*again, "updateStatus"), QString());
        QVERIFY(must<QPushButton>(*again, "updateInstall")->isEnabled());
    }

    void skippingClosesAndRemembers()
    {
        publish("1.0.1");
        QTemporaryDir home;
        Application app(*this, home.filePath(QStringLiteral("settings.json")));
        QPointer<QDialog> dialog = app.showOffer();
        QVERIFY(dialog);
        qh::test::click(*dialog, "updateSkip");
        QTRY_VERIFY(!dialog);
        QCOMPARE(app.settings.security().skippedVersion, QStringLiteral("1.0.1"));
        QCOMPARE(app.controller.statusText(), QStringLiteral("Version 1.0.1 will be skipped."));
        QVERIFY(!app.controller.offer());
    }

    // The vault page's button and the settings follow the offer.
    void theWindowOffersTheUpdate()
    {
        publish("1.0.1");
        qh::test::ControllerDriver driver;
        qh::ui::AppWindow window(driver.app());
        UpdateController controller(driver.app().settings(), publisher.feedUrl(), QStringLiteral("1.0.0"),
                                    environment());
        window.setUpdateController(&controller);
        auto* button = must<QPushButton>(window, "updateOffer");
        QVERIFY(button->isHidden());

        qh::ui::SettingsDialog settings(driver.app(), window.shell());
        QVERIFY(must<QLabel>(settings, "updatesStatus")->isHidden());
        QVERIFY(must<QPushButton>(settings, "seeUpdate")->isHidden());
        qh::test::click(settings, "checkUpdates");
        QCOMPARE(textOf(settings, "updatesStatus"), QStringLiteral("Checking for updates…"));
        QVERIFY(!must<QLabel>(settings, "updatesStatus")->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(textOf(settings, "updatesStatus"), QStringLiteral("Version 1.0.1 is available."),
                                  waitMs);
        QVERIFY(!must<QPushButton>(settings, "seeUpdate")->isHidden());
        QCOMPARE(button->text(), QStringLiteral("Update to 1.0.1"));
        QVERIFY(!button->isHidden());

        qh::test::click(settings, "seeUpdate");
        QDialog* dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->parentWidget(), &settings);
        // The vault page's button raises the same dialog rather than a second one.
        button->click();
        QCOMPARE(openDialogs(), 1);

        publish("0.9.0");
        controller.checkNow();
        QTRY_COMPARE_WITH_TIMEOUT(textOf(settings, "updatesStatus"), QStringLiteral("You have the latest version."),
                                  waitMs);
        QVERIFY(must<QPushButton>(settings, "seeUpdate")->isHidden());
        QVERIFY(button->isHidden());
    }
};

QTEST_MAIN(TestUpdatePrompt)
#include "tst_update_prompt.moc"
