// The item editor of a real window against the stand-in server, with a second device.
#include "crypto/initialize.h"
#include "support/controller_fixture.h"
#include "support/two_devices.h"
#include "support/page_testing.h"
#include "support/stand_in_server.h"
#include "ui/vault/item_editor_dialog.h"
#include "ui/window/app_window.h"
#include "vault/json_text.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

using namespace qh::client;
using qh::test::Device;
using qh::test::must;
using qh::test::Running;
using qh::test::slowMs;
using qh::test::synced;
using qh::ui::ItemEditorDialog;
using qh::vault::OrderedJson;

namespace {

using Values = QList<QPair<QString, QString>>; // editor key, text

// Types into the editor's fields, as far as the value goes.
void fillIn(ItemEditorDialog& editor, const Values& values)
{
    for (const auto& [key, text] : values) {
        const QString name = QStringLiteral("edit:") + key;
        if (auto* line = editor.findChild<QLineEdit*>(name)) {
            line->setText(text);
        } else if (auto* area = editor.findChild<QPlainTextEdit*>(name)) {
            area->setPlainText(text);
        } else {
            QFAIL(qPrintable("no editor for " + key));
        }
    }
}

// Presses Save and waits until the editor has closed, its item saved.
bool saveAndClose(ItemEditorDialog* editor)
{
    QPointer<ItemEditorDialog> open(editor);
    QTest::mouseClick(must<QPushButton>(*editor, "editSave"), Qt::LeftButton);
    return QTest::qWaitFor([&open] { return open.isNull(); }, slowMs);
}


const VaultItem* byName(Running& app, const std::string& name)
{
    for (const VaultItem& item : app.controller->store().items()) {
        if (item.payload.name() == name) {
            return &item;
        }
    }
    return nullptr;
}

std::string dump(const VaultItem& item)
{
    return qh::vault::dumpJson(item.payload.json());
}

} // namespace

class TestItemEditorServer : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

    int accounts = 0;

    QString openPair(qh::test::TwoDevices& pair)
    {
        return pair.open(server->baseUrl(), *control, QStringLiteral("editor%1@example.com").arg(++accounts));
    }

    // An item made on device A through its store, and seen by device B.
    std::string created(qh::test::TwoDevices& pair, const std::string& name, const std::string& password)
    {
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", name);
        payload.setString("username", "robin");
        payload.setString("password", password);
        std::optional<Result<VaultItem>> made;
        pair.a->controller->store().createItem(payload, qh::vault::ItemType::Login, std::nullopt, false,
                                               [&made](Result<VaultItem> result) { made = std::move(result); });
        if (!QTest::qWaitFor([&made] { return made.has_value(); }, slowMs) || !made->ok() || !synced(*pair.b)) {
            return {};
        }
        return made->value().id;
    }

    std::optional<ApiError> changeOnB(qh::test::TwoDevices& pair, const std::string& id, const std::string& key, const std::string& value)
    {
        const VaultItem item = *pair.b->controller->store().find(id);
        qh::vault::ItemPayload payload = item.payload;
        payload.setString(key, value);
        std::optional<Result<VaultItem>> done;
        pair.b->controller->store().updateItem(id, payload, item.version, item.folderId, item.isFavorite,
                                               [&done](Result<VaultItem> result) { done = std::move(result); });
        if (!QTest::qWaitFor([&done] { return done.has_value(); }, slowMs)) {
            return ApiError{0, std::nullopt, QStringLiteral("no answer"), true};
        }
        return done->ok() ? std::nullopt : std::optional<ApiError>(done->error());
    }

private slots:
    void initTestCase()
    {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(0);
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    // Made in the window on A, read on B from the server; a member only a newer app knows, added on
    // B, survives A's edit.
    void createEditAndReadBack_data()
    {
        QTest::addColumn<QString>("typeKey");
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("editKey");
        QTest::newRow("login") << "login"
                               << Values{{"name", "Mail"},
                                         {"username", "robin@example.com"},
                                         {"password", "Zq8#vL2!xR9$ => ≠"},
                                         {"url", "https://mail.example.com"},
                                         {"totp", "JBSWY3DPEHPK3PXP"},
                                         {"notes", "first line\nsecond line"}}
                               << "password";
        QTest::newRow("card") << "card"
                              << Values{{"name", "Visa"},
                                        {"cardholderName", "Robin Hood"},
                                        {"number", "4111 1111 1111 1111"},
                                        {"expiry", "08/29"},
                                        {"cvv", "123"}}
                              << "cardholderName"; // the expiry takes only MM/YY
        QTest::newRow("note") << "note" << Values{{"name", "Wi-Fi"}, {"notes", "Network: Sherwood\nKey: ☃ arrows"}}
                              << "notes";
        QTest::newRow("identity") << "identity"
                                  << Values{{"name", "Me"},
                                            {"firstName", "רובין"},
                                            {"lastName", "Hood"},
                                            {"email", "robin@example.com"},
                                            {"phone", "+44 20 7946 0000"},
                                            {"address", "1 Forest Lane\nNottingham"}}
                                  << "phone";
    }

    void createEditAndReadBack()
    {
        QFETCH(QString, typeKey);
        QFETCH(Values, values);
        QFETCH(QString, editKey);
        qh::test::TwoDevices pair;
        QCOMPARE(openPair(pair), QString());
        qh::ui::AppWindow window(*pair.a->controller);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QMenu*>(QStringLiteral("newItemMenu")), slowMs);

        must<QMenu>(window, "newItemMenu")->findChild<QAction*>("new:" + typeKey)->trigger();
        auto* editor = window.findChild<ItemEditorDialog*>();
        QVERIFY(editor);
        fillIn(*editor, values);
        if (typeKey == "login") {
            QTest::mouseClick(must<QPushButton>(*editor, "addCustomField"), Qt::LeftButton);
            must<QLineEdit>(*editor, "customName:0")->setText(QStringLiteral("PIN"));
            must<QLineEdit>(*editor, "customValue:0")->setText(QStringLiteral("4321"));
            must<QCheckBox>(*editor, "customHidden:0")->setChecked(true);
        }
        QVERIFY(saveAndClose(editor));
        const std::string name = values.front().second.toStdString();
        const VaultItem* mine = byName(*pair.a, name);
        QVERIFY(mine);
        const std::string saved = dump(*mine); // the store's items move on every sync
        // The page shows what was saved.
        QCOMPARE(qh::test::textOf(window, "itemTitle"), values.front().second);

        QVERIFY(synced(*pair.b));
        const VaultItem* theirs = byName(*pair.b, name);
        QVERIFY(theirs);
        QCOMPARE(dump(*theirs), saved);
        for (const auto& [key, text] : values.mid(1)) {
            QCOMPARE(QString::fromStdString(theirs->payload.string(key.toStdString()).value_or("")), text);
        }
        if (typeKey == "card") {
            QCOMPARE(theirs->payload.string("brand").value_or(""), std::string("visa"));
        }
        if (typeKey == "login") {
            QCOMPARE(theirs->payload.customFields(), (std::vector<qh::vault::CustomField>{{"PIN", "4321", true}}));
        }

        // A newer app on B adds a member this one does not know.
        const std::string id = theirs->id;
        {
            qh::vault::ItemPayload payload = theirs->payload;
            OrderedJson json = payload.json();
            json["futureFeature"] = OrderedJson{{"enabled", true}, {"levels", OrderedJson::array({1, 2, 3})}};
            payload = qh::vault::ItemPayload::fromText(qh::vault::dumpJson(json));
            std::optional<Result<VaultItem>> done;
            pair.b->controller->store().updateItem(id, payload, theirs->version, theirs->folderId,
                                                   theirs->isFavorite,
                                                   [&done](Result<VaultItem> result) { done = std::move(result); });
            QVERIFY(QTest::qWaitFor([&done] { return done.has_value(); }, slowMs));
            QVERIFY(done->ok());
        }
        QVERIFY(synced(*pair.a));

        window.showItem(QString::fromStdString(id));
        QTest::mouseClick(must<QPushButton>(window, "itemEdit"), Qt::LeftButton);
        editor = window.findChild<ItemEditorDialog*>();
        QVERIFY(editor);
        const QString edited = QStringLiteral("edited ") + editKey;
        fillIn(*editor, {{editKey, edited}});
        QVERIFY(saveAndClose(editor));

        QVERIFY(synced(*pair.b));
        const VaultItem* after = pair.b->controller->store().find(id);
        QVERIFY(after);
        QCOMPARE(after->payload.string(editKey.toStdString()).value_or(""), edited.toStdString());
        QVERIFY(after->payload.json().contains("futureFeature"));
        QCOMPARE(after->payload.json().at("futureFeature").dump(), std::string("{\"enabled\":true,\"levels\":[1,2,3]}"));
        // Nothing else moved: the whole payload is B's with only the edited field changed.
        OrderedJson before = qh::vault::parseJson(saved);
        before[editKey.toStdString()] = edited.toStdString();
        before["futureFeature"] = after->payload.json().at("futureFeature");
        QCOMPARE(dump(*after), qh::vault::dumpJson(before));
    }

    void changedElsewhere_data()
    {
        QTest::addColumn<bool>("keepMine");
        QTest::newRow("keep mine") << true;
        QTest::newRow("load theirs") << false;
    }

    void changedElsewhere()
    {
        QFETCH(bool, keepMine);
        qh::test::TwoDevices pair;
        QCOMPARE(openPair(pair), QString());
        const std::string id = created(pair, "Bank", "first");
        QVERIFY(!id.empty());

        auto* editor = new ItemEditorDialog(*pair.a->controller, id, qh::vault::ItemType::Login, std::nullopt);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ItemEditorDialog> open(editor);
        editor->show();
        must<QLineEdit>(*editor, "edit:password")->setText(QStringLiteral("mine"));
        QCOMPARE(changeOnB(pair, id, "password", "theirs"), std::nullopt);
        const std::int32_t theirVersion = pair.b->controller->store().find(id)->version;

        QTest::mouseClick(must<QPushButton>(*editor, "editSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(must<QWidget>(*editor, "conflictRow")->isVisible(), slowMs);
        QVERIFY(!must<QPushButton>(*editor, "editSave")->isVisible());
        if (keepMine) {
            QTest::mouseClick(must<QPushButton>(*editor, "keepMine"), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(open.isNull(), slowMs);
            QVERIFY(synced(*pair.b));
            const VaultItem* after = pair.b->controller->store().find(id);
            QCOMPARE(after->payload.string("password").value_or(""), std::string("mine"));
            QCOMPARE(after->version, theirVersion + 1);
        } else {
            QTest::mouseClick(must<QPushButton>(*editor, "loadTheirs"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(must<QLineEdit>(*editor, "edit:password")->text(), QStringLiteral("theirs"),
                                      slowMs);
            QVERIFY(!must<QWidget>(*editor, "conflictRow")->isVisible());
            must<QLineEdit>(*editor, "edit:username")->setText(QStringLiteral("robin.hood"));
            QVERIFY(saveAndClose(editor));
            QVERIFY(synced(*pair.b));
            const VaultItem* after = pair.b->controller->store().find(id);
            QCOMPARE(after->payload.string("password").value_or(""), std::string("theirs"));
            QCOMPARE(after->payload.string("username").value_or(""), std::string("robin.hood"));
        }
    }

    void deletedElsewhereSavesAsNew()
    {
        qh::test::TwoDevices pair;
        QCOMPARE(openPair(pair), QString());
        const std::string id = created(pair, "Bank", "first");
        QVERIFY(!id.empty());
        auto* editor = new ItemEditorDialog(*pair.a->controller, id, qh::vault::ItemType::Login, std::nullopt);
        editor->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ItemEditorDialog> open(editor);
        editor->show();
        must<QLineEdit>(*editor, "edit:password")->setText(QStringLiteral("kept"));

        std::optional<std::optional<ApiError>> deleted;
        pair.b->controller->store().deleteItem(id, [&deleted](std::optional<ApiError> error) { deleted = error; });
        QVERIFY(QTest::qWaitFor([&deleted] { return deleted.has_value(); }, slowMs));
        QCOMPARE(*deleted, std::nullopt);

        QTest::mouseClick(must<QPushButton>(*editor, "editSave"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(must<QPushButton>(*editor, "saveAsNew")->isVisible(), slowMs);
        QTest::mouseClick(must<QPushButton>(*editor, "saveAsNew"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(open.isNull(), slowMs);

        QVERIFY(synced(*pair.b));
        QCOMPARE(pair.b->controller->store().items().size(), std::size_t(1));
        const VaultItem& saved = pair.b->controller->store().items().front();
        QVERIFY(saved.id != id);
        QCOMPARE(saved.payload.string("password").value_or(""), std::string("kept"));
    }

    void readOnlyAccountCannotSave()
    {
        qh::test::TwoDevices pair;
        QCOMPARE(openPair(pair), QString());
        const std::string id = created(pair, "Bank", "first");
        QVERIFY(!id.empty());
        QCOMPARE(control->post("/_control/account", {{"email", pair.email.toStdString()}, {"readOnly", true}}).status,
                 200);
        // The status is read when the application starts.
        pair.a = std::make_unique<Running>(pair.deviceA, server->baseUrl());
        pair.a->controller->start();
        QVERIFY(QTest::qWaitFor([&] { return pair.a->phase() == Phase::Locked; }, slowMs));
        QCOMPARE(pair.a->unlock(qh::test::testMasterPassword), QString());
        QVERIFY(synced(*pair.a));
        QVERIFY(!pair.a->controller->readOnlyReason().isEmpty());

        ItemEditorDialog editor(*pair.a->controller, id, qh::vault::ItemType::Login, std::nullopt);
        QCOMPARE(qh::test::textOf(editor, "editorBlock"), pair.a->controller->readOnlyReason());
        QVERIFY(!must<QPushButton>(editor, "editSave")->isEnabled());
    }
};

QTEST_MAIN(TestItemEditorServer)
#include "tst_item_editor_server.moc"
