// The vault page of a real window against the stand-in server.
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/page_testing.h"
#include "support/stand_in_server.h"
#include "ui/shell/secret_clipboard.h"
#include "ui/vault/item_list_model.h"
#include "ui/window/app_window.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

using namespace qh::client;
using qh::test::Device;
using qh::test::must;
using qh::test::Running;
using qh::test::slowMs;

// Inherits the server privately, so server, control, startServer and stopServer come from
// StandInServer. One server is started for the whole run, and each test opens its own vault on it
// with a new Device.
class TestVaultPageServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT


private slots:
    void initTestCase()
    {
        // Clicks follow page changes faster than a person's; a new page would drop them for a moment.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        // Titles sort as people read them; the test machine's locale may be C.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // startServer returns an empty string on success and otherwise the problem, which becomes
        // the failure message.
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    void listSearchSortAndCopy()
    {
        // Two Running instances share one Device: the first creates the items through the store,
        // and the second starts anew and must show what the server holds.
        Device device;
        auto app = std::make_unique<Running>(device, server->baseUrl());
        QCOMPARE(app->openNewVault(*control, QStringLiteral("page@example.com")), QString());
        VaultStore& store = app->controller->store();
        // Each creation waits for the store's callback before returning, so the three items are
        // created one after another.
        const auto create = [&](const std::string& name, const std::string& password) {
            qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
            payload.setString("name", name);
            payload.setString("username", name + "@example.com");
            payload.setString("password", password);
            std::optional<Result<VaultItem>> created;
            store.createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                             [&created](Result<VaultItem> result) { created = std::move(result); });
            QVERIFY(QTest::qWaitFor([&] { return created.has_value(); }, slowMs));
            QVERIFY(created->ok());
        };
        // The mixed case tests the order: case-insensitive sorting gives alpha, Mid, Zeta, while
        // plain code-point order would put both capitalised titles before "alpha shop".
        create("Zeta mail", "zeta-password-1");
        create("alpha shop", "alpha-password-2");
        create("Mid bank", "mid-password-3");
        app->controller->lock(QString());

        // A new start of the application on the same device: unlock shows what the server holds.
        app = std::make_unique<Running>(device, server->baseUrl());
        // The window is made and shown before start(), so it is there for the whole way from start
        // to Locked to unlocked.
        qh::ui::AppWindow window(*app->controller);
        window.show();
        app->controller->start();
        QVERIFY(QTest::qWaitFor([&] { return app->phase() == Phase::Locked; }, slowMs));
        qh::test::type(window, "masterPassword", qh::test::testMasterPassword);
        qh::test::click(window, "unlock");
        auto* list = must<QListView>(window, "itemList");
        // Waits for all three rows and then for sync to end, so the list no longer changes under
        // the order comparison.
        QVERIFY(QTest::qWaitFor([&] { return list->model()->rowCount() == 3; }, slowMs));
        QTRY_VERIFY_WITH_TIMEOUT(!app->controller->store().syncing(), slowMs);
        QCOMPARE(qh::test::rowTexts(list), QStringList({"alpha shop", "Mid bank", "Zeta mail"}));

        // The search ignores case: "MAIL" finds "Zeta mail", and typing an empty string brings
        // back all three rows.
        qh::test::type(window, "vaultSearch", QStringLiteral("MAIL"));
        QCOMPARE(qh::test::rowTexts(list), QStringList({"Zeta mail"}));
        qh::test::type(window, "vaultSearch", QString());

        // Copy a password from the row's menu: on the clipboard, marked as a secret.
        const QPoint row = list->visualRect(list->model()->index(1, 0)).center();
        emit list->customContextMenuRequested(row);
        auto* menu = window.findChild<QMenu*>(QStringLiteral("itemMenu"));
        QVERIFY(menu);
        menu->findChild<QAction*>(QStringLiteral("copyPassword"))->trigger();
        // The copied data carries the plain text plus SecretClipboard's marker format.
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), QStringLiteral("mid-password-3"));
        QVERIFY(copied->hasFormat(QString::fromLatin1(qh::ui::SecretClipboard::markerFormat)));

        // Marked used on the server, so "Recently used" puts it first.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The lambda runs again on each retry, finds "Mid bank" in the store by name, and
                // returns false until that item has a lastUsedAt.
                for (const VaultItem& item : app->controller->store().items()) {
                    if (item.payload.name() == "Mid bank") {
                        return item.lastUsedAt.has_value();
                    }
                }
                return false;
            }(),
            slowMs);
        // Index 1 is the order that puts "Mid bank" first, although it is second alphabetically.
        must<QComboBox>(window, "vaultSort")->setCurrentIndex(1);
        QCOMPARE(qh::test::rowTexts(list).front(), QStringLiteral("Mid bank"));
    }

    void detailRevealCopyStarAndDelete()
    {
        Device device;
        // Here one Running and one window serve the whole test, and the window is shown before the
        // vault exists.
        Running app(device, server->baseUrl());
        qh::ui::AppWindow window(*app.controller);
        window.show();
        QCOMPARE(app.openNewVault(*control, QStringLiteral("detail@example.com")), QString());
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Bank");
        payload.setString("username", "robin");
        payload.setString("password", "password"); // in the stand-in's breach corpus
        std::optional<Result<VaultItem>> created;
        app.controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                                           [&created](Result<VaultItem> result) { created = std::move(result); });
        QVERIFY(QTest::qWaitFor([&] { return created.has_value(); }, slowMs));
        QVERIFY(created->ok());

        auto* list = must<QListView>(window, "itemList");
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 1, slowMs);
        // Making row 0 current opens its detail, which is titled with the item's name.
        list->setCurrentIndex(list->model()->index(0, 0));
        QCOMPARE(qh::test::textOf(window, "itemTitle"), QStringLiteral("Bank"));
        qh::test::click(window, "reveal:Password");
        // The shown text carries U+200B characters, so they are removed before the comparison.
        QCOMPARE(qh::test::textOf(window, "field:Password").remove(QChar(0x200B)), QStringLiteral("password"));
        qh::test::click(window, "copy:Password");
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), QStringLiteral("password"));
        QVERIFY(copied->hasFormat(QString::fromLatin1(qh::ui::SecretClipboard::markerFormat)));
        // The breach finding arrives only after an asynchronous check, hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(qh::test::textOf(window, "itemFindings").startsWith("Found in known breaches"),
                                 slowMs);

        qh::test::click(window, "itemFavorite");
        // Starring is saved through the store; the list model's FavoriteRole turning true shows
        // the change came back, and the button's accessible name then offers the opposite action.
        QTRY_VERIFY_WITH_TIMEOUT(
            list->model()->index(0, 0).data(qh::ui::ItemListModel::FavoriteRole).toBool(), slowMs);
        QCOMPARE(must<QPushButton>(window, "itemFavorite")->accessibleName(), QStringLiteral("Remove from favorites"));

        // Delete asks first; only itemDeleteYes removes the item, after which the list, the detail
        // and the store are all empty.
        qh::test::click(window, "itemDelete");
        qh::test::click(window, "itemDeleteYes");
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 0, slowMs);
        QCOMPARE(qh::test::textOf(window, "detailEmpty"), QStringLiteral("Select an item to view its details."));
        QVERIFY(app.controller->store().items().empty());
    }
};

QTEST_MAIN(TestVaultPageServer)
#include "tst_vault_page_server.moc"
