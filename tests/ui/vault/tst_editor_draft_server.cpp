// An edit that a lock interrupts, in a real window against the stand-in server: kept sealed
// while the vault is locked, back after the unlock, gone after a sign-out.
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/page_testing.h"
#include "support/stand_in_server.h"
#include "support/two_devices.h"
#include "ui/vault/item_editor_dialog.h"
#include "ui/vault/vault_page.h"
#include "ui/window/app_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

#include <algorithm>

using namespace qh::client;
using qh::test::Device;
using qh::test::must;
using qh::test::Running;
using qh::test::slowMs;
using qh::ui::ItemEditorDialog;

namespace {

constexpr auto draftPassword = "typed-but-not-saved-7319";

bool holdsText(const qh::crypto::Bytes& bytes, const QByteArray& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

ItemEditorDialog* openEditor(const QWidget& window)
{
    return window.findChild<ItemEditorDialog*>();
}

} // namespace

class TestEditorDraftServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    void editorComesBackAfterTheUnlock()
    {
        Device device;
        Running app(device, server->baseUrl());
        qh::ui::AppWindow window(*app.controller);
        window.show();
        QCOMPARE(app.openNewVault(*control, QStringLiteral("draft-back@example.com")), QString());
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Bank");
        payload.setString("password", "saved-before");
        std::optional<Result<VaultItem>> created;
        app.controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                                           [&created](Result<VaultItem> result) { created = std::move(result); });
        QVERIFY(QTest::qWaitFor([&] { return created.has_value(); }, slowMs));
        QVERIFY(created->ok());
        const std::string id = created->value().id;

        auto* list = must<QListView>(window, "itemList");
        QTRY_COMPARE_WITH_TIMEOUT(list->model()->rowCount(), 1, slowMs);
        list->setCurrentIndex(list->model()->index(0, 0));
        qh::test::click(window, "itemEdit");
        QPointer<ItemEditorDialog> editor = openEditor(window);
        QVERIFY(editor);
        must<QLineEdit>(*editor, "edit:password")->setText(QString::fromLatin1(draftPassword));

        app.controller->lock(QString()); // as the idle timer does
        QCOMPARE(app.phase(), Phase::Locked);
        QTRY_VERIFY(editor.isNull());
        const DraftKeeper& drafts = app.controller->drafts();
        QVERIFY(drafts.holdsDraft());
        QVERIFY(!holdsText(drafts.sealedBytes(), draftPassword));
        QVERIFY(!holdsText(drafts.sealedBytes(), "Bank"));

        QCOMPARE(app.unlock(qh::test::testMasterPassword), QString());
        QCOMPARE(app.phase(), Phase::Unlocked);
        QTRY_VERIFY_WITH_TIMEOUT(openEditor(window), slowMs);
        editor = openEditor(window);
        QVERIFY(!drafts.holdsDraft());
        QCOMPARE(editor->windowTitle(), QStringLiteral("Edit item"));
        QCOMPARE(must<QLineEdit>(*editor, "edit:password")->text(), QString::fromLatin1(draftPassword));
        QCOMPARE(must<QLineEdit>(*editor, "edit:name")->text(), QStringLiteral("Bank"));
        QCOMPARE(qh::test::textOf(*editor, "editorKept"),
                 QStringLiteral("Your unsaved changes were kept while the vault was locked."));

        // Saved onto the item it was editing, not as a new one.
        QTest::mouseClick(must<QPushButton>(*editor, "editSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(editor.isNull(), slowMs);
        QCOMPARE(app.controller->store().items().size(), std::size_t(1));
        const VaultItem* saved = app.controller->store().find(id);
        QVERIFY(saved);
        QCOMPARE(saved->payload.string("password").value_or(""), std::string(draftPassword));

        // Once: the next lock and unlock bring no editor.
        app.controller->lock(QString());
        QCOMPARE(app.unlock(qh::test::testMasterPassword), QString());
        QVERIFY(!openEditor(window));
    }

    // The kept edit still saves against the version it started from: a change made on another
    // device while this one was locked is offered as a conflict, not overwritten.
    void changeElsewhereDuringTheLockIsAConflict()
    {
        qh::test::TwoDevices pair;
        QCOMPARE(pair.open(server->baseUrl(), *control, QStringLiteral("draft-pair@example.com")), QString());
        qh::ui::AppWindow window(*pair.a->controller);
        window.show();
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Bank");
        payload.setString("password", "first");
        std::optional<Result<VaultItem>> created;
        pair.a->controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                                               [&created](Result<VaultItem> result) { created = std::move(result); });
        QVERIFY(QTest::qWaitFor([&] { return created.has_value(); }, slowMs));
        QVERIFY(created->ok());
        const std::string id = created->value().id;
        QVERIFY(qh::test::synced(*pair.b));

        must<qh::ui::VaultPage>(window, "vaultPage")->openEditor(id, qh::vault::ItemType::Login);
        QPointer<ItemEditorDialog> editor = openEditor(window);
        QVERIFY(editor);
        must<QLineEdit>(*editor, "edit:password")->setText(QString::fromLatin1(draftPassword));
        pair.a->controller->lock(QString());
        QTRY_VERIFY(editor.isNull());

        const VaultItem theirs = *pair.b->controller->store().find(id);
        qh::vault::ItemPayload changed = theirs.payload;
        changed.setString("password", "changed-on-b");
        std::optional<Result<VaultItem>> updated;
        pair.b->controller->store().updateItem(id, changed, theirs.version, theirs.folderId, theirs.isFavorite,
                                               [&updated](Result<VaultItem> result) { updated = std::move(result); });
        QVERIFY(QTest::qWaitFor([&] { return updated.has_value(); }, slowMs));
        QVERIFY(updated->ok());

        QCOMPARE(pair.a->unlock(qh::test::testMasterPassword), QString());
        QTRY_VERIFY_WITH_TIMEOUT(openEditor(window), slowMs);
        editor = openEditor(window);
        QCOMPARE(must<QLineEdit>(*editor, "edit:password")->text(), QString::fromLatin1(draftPassword));
        QTest::mouseClick(must<QPushButton>(*editor, "editSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(editor.isNull() || must<QPushButton>(*editor, "keepMine")->isVisible(), slowMs);
        QVERIFY2(editor, "saved over the other device's change");
        QVERIFY(must<QPushButton>(*editor, "loadTheirs")->isVisible());
        QVERIFY(qh::test::synced(*pair.b));
        QCOMPARE(pair.b->controller->store().find(id)->payload.string("password").value_or(""),
                 std::string("changed-on-b"));
    }

    void signingOutDropsIt()
    {
        Device device;
        Running app(device, server->baseUrl());
        qh::ui::AppWindow window(*app.controller);
        window.show();
        const QString first = QStringLiteral("draft-gone@example.com");
        QCOMPARE(app.openNewVault(*control, first), QString());
        must<qh::ui::VaultPage>(window, "vaultPage")->openEditor(std::nullopt, qh::vault::ItemType::Login);
        QPointer<ItemEditorDialog> editor = openEditor(window);
        QVERIFY(editor);
        must<QLineEdit>(*editor, "edit:name")->setText(QStringLiteral("Half-typed"));
        must<QLineEdit>(*editor, "edit:password")->setText(QString::fromLatin1(draftPassword));
        app.controller->lock(QString());
        QTRY_VERIFY(editor.isNull());
        QVERIFY(app.controller->drafts().holdsDraft());

        app.controller->signOut();
        QVERIFY(!app.controller->drafts().holdsDraft());

        // Another account on this device opens its vault: nothing of the first one's edit.
        QCOMPARE(app.openNewVault(*control, QStringLiteral("draft-other@example.com")), QString());
        QCOMPARE(app.phase(), Phase::Unlocked);
        QVERIFY(!openEditor(window));
        app.controller->signOut();

        // Nor for the first account signing in again.
        QCOMPARE(app.signIn(first), QString());
        QVERIFY(QTest::qWaitFor([&] { return app.phase() == Phase::Locked; }, slowMs));
        QCOMPARE(app.unlock(qh::test::testMasterPassword), QString());
        QVERIFY(!openEditor(window));
    }
};

QTEST_MAIN(TestEditorDraftServer)
#include "tst_editor_draft_server.moc"
