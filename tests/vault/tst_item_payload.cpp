/*
 * Exercises the vault item payload layer and the edit form built on it. ItemPayload wraps an
 * item's JSON object: blank() gives per-type skeletons, fromText() parses and rejects non-objects,
 * string accessors return values only when the member is a real string, and setters keep member
 * order. ItemForm::fromItem turns a VaultItem into editable values plus folder and favourite
 * flags, and toPayload() writes edits back over the original payload so unknown members and the
 * version survive. Every payload is compared by its serialized text, so each assertion checks
 * exact member order and spelling.
 */
#include "vault/field_spec.h"
#include "vault/item_form.h"
#include "vault/item_payload.h"
#include "vault/json_error.h"

#include <QTest>

using namespace qh::vault;
using qh::client::ItemForm;
using qh::client::VaultItem;

namespace {

// Builds a VaultItem with a fixed id, folder "folder-9" and favourite set, so fromItem tests can
// check that those carry over into the form; the type is stored as its integer value.
VaultItem itemOf(ItemType type, const char* payloadText)
{
    VaultItem item;
    item.id = "item-1";
    item.type = static_cast<std::int32_t>(type);
    item.payload = ItemPayload::fromText(payloadText);
    item.folderId = "folder-9";
    item.isFavorite = true;
    return item;
}

// Payloads are compared as the bytes of toText(), so member order matters in every QCOMPARE that
// uses this.
QByteArray textOf(const ItemPayload& payload)
{
    return QByteArray::fromStdString(payload.toText());
}

} // namespace

class TestItemPayload : public QObject
{
    Q_OBJECT

private slots:
    // Blank payloads start with "v":1, the type name and an empty name, and only the note skeleton
    // adds an empty "notes" member; the integer column is cast straight to ItemType, so rows 0 to
    // 3 rely on that enum order.
    void blankPayloads_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("login") << 0 << QByteArray(R"({"v":1,"type":"login","name":""})");
        QTest::newRow("card") << 1 << QByteArray(R"({"v":1,"type":"card","name":""})");
        QTest::newRow("note") << 2 << QByteArray(R"({"v":1,"type":"note","name":"","notes":""})");
        QTest::newRow("identity") << 3 << QByteArray(R"({"v":1,"type":"identity","name":""})");
    }

    void blankPayloads()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, text);
        QCOMPARE(textOf(ItemPayload::blank(static_cast<ItemType>(type))), text);
    }

    void payloadMustBeAnObject()
    {
        try {
            // A top-level array must throw JsonError with exactly this message; reaching QFAIL
            // means nothing was thrown.
            ItemPayload::fromText(R"(["login"])");
            QFAIL("expected JsonError");
        } catch (const JsonError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("payload is not an object"));
        }
    }

    void stringsAreReadOnlyWhenStrings()
    {
        // name is the number 7, so name() falls back to an empty string, while string() gives
        // nullopt for both a null and an absent member rather than an empty string.
        const ItemPayload payload = ItemPayload::fromText(R"({"name":7,"username":"ann","password":null})");
        QCOMPARE(payload.name(), std::string());
        QCOMPARE(payload.string("username"), std::optional<std::string>("ann"));
        QCOMPARE(payload.string("password"), std::nullopt);
        QCOMPARE(payload.string("missing"), std::nullopt);
    }

    void setStringKeepsPositionAndRemoves()
    {
        ItemPayload payload = ItemPayload::fromText(R"({"a":"1","b":"2","c":"3"})");
        // Existing "a" is replaced in place, nullopt erases "b", and the new "d" is appended,
        // giving the order a, c, d.
        payload.setString("a", "one");
        payload.setString("b", std::nullopt);
        payload.setString("d", "4");
        QCOMPARE(textOf(payload), QByteArray(R"({"a":"one","c":"3","d":"4"})"));
    }

    void customFieldsAreReadLeniently()
    {
        // Entries with no name, or that are not objects, are dropped; a non-string value reads as
        // empty; hidden is true only for JSON true, so the string "true" reads as false.
        const ItemPayload payload = ItemPayload::fromText(
            R"({"customFields":[{"name":"PIN","value":"1234","hidden":true},{"name":"Plain","value":5},)"
            R"({"value":"no name"},"text",{"name":"H","value":"v","hidden":"true"}]})");
        const std::vector<CustomField> expected{{"PIN", "1234", true}, {"Plain", "", false}, {"H", "v", false}};
        QVERIFY(payload.customFields() == expected);
    }

    void customFieldsWriteHiddenOnlyWhenTrue()
    {
        ItemPayload payload = ItemPayload::blank(ItemType::Login);
        // hidden is written only when true, and setting an empty list removes the customFields
        // member entirely rather than writing an empty array.
        payload.setCustomFields({{"PIN", "1234", true}, {"Note", "x", false}});
        QCOMPARE(textOf(payload),
                 QByteArray(R"({"v":1,"type":"login","name":"","customFields":[)"
                            R"({"name":"PIN","value":"1234","hidden":true},{"name":"Note","value":"x"}]})"));
        payload.setCustomFields({});
        QCOMPARE(textOf(payload), QByteArray(R"({"v":1,"type":"login","name":""})"));
    }

    void editKeepsUnknownMembers()
    {
        // Version 2, the unknown "future" member and "passkeys" must survive the round trip
        // through the form unchanged and in their original places.
        const VaultItem item =
            itemOf(ItemType::Login, R"({"v":2,"type":"login","name":"Mail","future":{"x":[1,2]},"username":"ann",)"
                                    R"("password":"old","passkeys":["k"]})");
        auto form = ItemForm::fromItem(item);
        QVERIFY(form.has_value());
        QCOMPARE(form->value("username"), QStringLiteral("ann"));
        QCOMPARE(form->value("url"), QString());
        QCOMPARE(form->folderId, std::optional<std::string>("folder-9"));
        QVERIFY(form->isFavorite);

        // The name is trimmed on save; the edited "password" keeps its slot, while "url", absent
        // before, is appended at the end.
        form->name = QStringLiteral("  Mail account  ");
        form->values["password"] = QStringLiteral("new");
        form->values["url"] = QStringLiteral("mail.example.org");
        QCOMPARE(textOf(form->toPayload()),
                 QByteArray(R"({"v":2,"type":"login","name":"Mail account","future":{"x":[1,2]},"username":"ann",)"
                            R"("password":"new","passkeys":["k"],"url":"mail.example.org"})"));
    }

    void emptiedFieldStaysEmptyAndUntouchedFieldsStayAbsent()
    {
        const VaultItem item = itemOf(ItemType::Login, R"({"v":1,"type":"login","name":"A","username":"ann"})");
        auto form = ItemForm::fromItem(item);
        // A field that existed and is cleared in the form is written as "" rather than removed,
        // while fields never in the payload and left empty are not added.
        form->values["username"] = QString();
        QCOMPARE(textOf(form->toPayload()), QByteArray(R"({"v":1,"type":"login","name":"A","username":""})"));
    }

    void noteAlwaysCarriesItsBody()
    {
        ItemForm form = ItemForm::blank(ItemType::Note, std::nullopt);
        // The payload here lacks "notes", yet toPayload still writes "notes":"" for a note.
        form.payload = ItemPayload::fromText(R"({"v":1,"type":"note","name":""})");
        form.values["notes"] = QString();
        QCOMPARE(textOf(form.toPayload()), QByteArray(R"({"v":1,"type":"note","name":"","notes":""})"));
    }

    void cardGetsDetectedBrandAndKeepsCustomFields()
    {
        // The stored customFields entry with empty name and value is kept although the form's rows
        // were cleared, and "brand":"visa" is derived from the number and appended after it.
        const VaultItem item =
            itemOf(ItemType::Card, R"({"v":1,"type":"card","name":"Visa","customFields":[{"name":"","value":""}]})");
        auto form = ItemForm::fromItem(item);
        form->values["number"] = QStringLiteral("4111 1111 1111 1111");
        form->customFields.clear();
        QCOMPARE(textOf(form->toPayload()),
                 QByteArray(R"({"v":1,"type":"card","name":"Visa","customFields":[{"name":"","value":""}],)"
                            R"("number":"4111 1111 1111 1111","brand":"visa"})"));
    }

    void loginCustomRows_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("rowName");
        QTest::addColumn<QByteArray>("rowValue");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QByteArray>("after");
        const QByteArray plain = R"({"v":1,"type":"login","name":"A"})";
        const QByteArray withOne = R"({"v":1,"type":"login","name":"A","customFields":[{"name":"K","value":"V"}]})";
        // Rows: a whitespace-only name with no value writes nothing and removes an existing list;
        // names are trimmed, so " PIN " becomes "PIN"; an unchanged list leaves the original
        // bytes; a value without a name is written with an empty name.
        QTest::newRow("blank row writes nothing") << plain << QByteArray("  ") << QByteArray() << false << plain;
        QTest::newRow("blank row removes existing") << withOne << QByteArray(" ") << QByteArray() << false << plain;
        QTest::newRow("hidden row") << plain << QByteArray(" PIN ") << QByteArray("12") << true
                                    << QByteArray(R"({"v":1,"type":"login","name":"A","customFields":[)"
                                                  R"({"name":"PIN","value":"12","hidden":true}]})");
        QTest::newRow("unchanged row leaves the member alone")
            << withOne << QByteArray("K") << QByteArray("V") << false << withOne;
        QTest::newRow("value without a name is kept")
            << plain << QByteArray() << QByteArray("orphan") << false
            << QByteArray(R"({"v":1,"type":"login","name":"A","customFields":[)"
                          R"({"name":"","value":"orphan"}]})");
    }

    void loginCustomRows()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, rowName);
        QFETCH(QByteArray, rowValue);
        QFETCH(bool, hidden);
        QFETCH(QByteArray, after);
        // The optional result is dereferenced unchecked; every row uses a login payload, for which
        // fromItem returns a form.
        auto form = ItemForm::fromItem(itemOf(ItemType::Login, before.constData()));
        form->customFields = {{rowName.toStdString(), rowValue.toStdString(), hidden}};
        QCOMPARE(textOf(form->toPayload()), after);
    }

    void unknownTypeHasNoFormAndNoFields()
    {
        // Type 9 is outside the known types: fromItem gives nullopt, fieldsFor gives no fields and
        // typeLabel gives an empty string.
        VaultItem item = itemOf(ItemType::Login, R"({"name":"x"})");
        item.type = 9;
        QVERIFY(!ItemForm::fromItem(item).has_value());
        QVERIFY(fieldsFor(static_cast<ItemType>(9)).empty());
        QCOMPARE(typeLabel(static_cast<ItemType>(9)), QString());
    }
};

QTEST_APPLESS_MAIN(TestItemPayload)
#include "tst_item_payload.moc"
