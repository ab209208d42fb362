#include "import/bitwarden/bitwarden_export.h"
#include "support/thrown_message.h"

#include <QFile>
#include <QTest>

#include <stdexcept>

using namespace qh::client;
using qh::vault::ItemType;

namespace {

const QString notAnExport = QStringLiteral("This file isn't a Bitwarden JSON export.");
const QString encrypted = QStringLiteral(
    "This export is encrypted. Export again from Bitwarden as plain JSON, and delete that file afterwards.");
const QString noItems = QStringLiteral("This file isn't a Bitwarden JSON export: it has no items.");
const QString tooManyItems = QStringLiteral("This file has more items than an export can hold.");

// An export with an extra member nested so that the file is `levels` containers deep.
QByteArray nestedExport(int levels)
{
    return "{\"items\":[],\"extra\":" + QByteArray(levels - 1, '[') + QByteArray(levels - 1, ']') + "}";
}

// `count` copies of `entry`, comma-separated.
QByteArray repeated(const QByteArray& entry, int count)
{
    QByteArray list;
    list.reserve((entry.size() + 1) * count);
    for (int i = 0; i < count; ++i) {
        list += (i == 0 ? "" : ",") + entry;
    }
    return list;
}

QByteArray manyMembers(int count)
{
    QByteArray members;
    for (int i = 0; i < count; ++i) {
        members += ",\"m" + QByteArray::number(i) + "\":0";
    }
    return members;
}

ImportItem onlyItem(const QByteArray& itemJson)
{
    ImportData data = parseBitwardenExport("{\"items\":[" + itemJson + "]}");
    if (data.items.size() != 1) {
        throw std::runtime_error("expected exactly one imported item");
    }
    return std::move(data.items.front());
}

QString member(const ImportItem& item, const std::string& key)
{
    const auto value = item.payload.string(key);
    return value ? QString::fromStdString(*value) : QStringLiteral("(absent)");
}

} // namespace

class TestBitwardenExport : public QObject
{
    Q_OBJECT

private:
    ImportData fixture;

private slots:
    void initTestCase()
    {
        QFile file(QStringLiteral(TARNWICK_TEST_DATA_DIR "/import/export.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        fixture = parseBitwardenExport(file.readAll());
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty file") << QByteArray() << notAnExport;
        QTest::newRow("not JSON") << QByteArray("name,login_uri\nMail,https://mail.example.org") << notAnExport;
        QTest::newRow("cut short") << QByteArray(R"({"items":[{"type":1)") << notAnExport;
        QTest::newRow("array root") << QByteArray(R"([{"items":[]}])") << notAnExport;
        QTest::newRow("string root") << QByteArray(R"("items")") << notAnExport;
        QTest::newRow("nested too deeply")
            << QByteArray("{\"items\":" + QByteArray(600, '[') + QByteArray(600, ']') + "}") << notAnExport;
        QTest::newRow("encrypted with items")
            << QByteArray(R"({"encrypted":true,"items":[{"type":1,"name":"Mail"}]})") << encrypted;
        QTest::newRow("encrypted without items") << QByteArray(R"({"encrypted":true,"data":"2.x|y|z"})") << encrypted;
        QTest::newRow("not encrypted") << QByteArray(R"({"encrypted":false,"items":[]})") << QString();
        QTest::newRow("encrypted as text") << QByteArray(R"({"encrypted":"true","items":[]})") << QString();
        QTest::newRow("encrypted as number") << QByteArray(R"({"encrypted":1,"items":[]})") << QString();
        QTest::newRow("encrypted false, no items") << QByteArray(R"({"encrypted":false})") << noItems;
        QTest::newRow("no items") << QByteArray(R"({"folders":[]})") << noItems;
        QTest::newRow("items object") << QByteArray(R"({"items":{"type":1}})") << noItems;
        QTest::newRow("items null") << QByteArray(R"({"items":null})") << noItems;
    }

    void refusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QCOMPARE(qh::test::thrownMessage<ImportError>([&] { parseBitwardenExport(file); }), error);
    }

    // A hostile file stops the parse at limits no real export reaches; one just inside them imports.
    void sizeLimits_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("notes");
        QTest::newRow("64 levels") << nestedExport(64) << QString() << 0;
        QTest::newRow("65 levels") << nestedExport(65) << notAnExport << 0;
        QTest::newRow("a megabyte of [") << QByteArray(1 << 20, '[') << notAnExport << 0;
        QTest::newRow("100,000 items") << "{\"items\":[" + repeated(R"({"type":2})", 100000) + "]}" << QString()
                                       << 100000;
        QTest::newRow("100,001 items") << "{\"items\":[" + repeated(R"({"type":1})", 100001) + "]}" << tooManyItems
                                       << 0;
        QTest::newRow("100,001 folders") << "{\"folders\":[" + repeated("{}", 100001) + "],\"items\":[]}"
                                         << tooManyItems << 0;
        QTest::newRow("100,001 members") << "{\"items\":[]" + manyMembers(100000) + "}" << tooManyItems << 0;
        // Each array within its bound, more than four million values in all.
        const QByteArray fullArray = "[" + repeated("0", 99999) + "]";
        QTest::newRow("over four million values")
            << "{\"items\":[],\"extra\":[" + repeated(fullArray, 40) + ",[0]]}" << tooManyItems << 0;
    }

    void sizeLimits()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QFETCH(int, notes);
        ImportData data;
        QCOMPARE(qh::test::thrownMessage<ImportError>([&] { data = parseBitwardenExport(file); }), error);
        QCOMPARE(data.notes, notes);
        QCOMPARE(data.items.size(), std::size_t(notes));
    }

    void fixtureItems_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<ItemType>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("favorite");
        QTest::newRow("login, full")
            << 0 << ItemType::Login
            << QByteArray(
                   R"({"v":1,"type":"login","name":"Mail","username":"ann@example.org",)"
                   "\"password\":\"correct horse\",\"url\":\"https://mail.example.org/login\","
                   "\"totp\":\"otpauth://totp/Mail?secret=JBSWY3DPEHPK3PXP\","
                   R"("notes":"Shared with the team",)"
                   R"("customFields":[{"name":"Account","value":"42"},{"name":"PIN","value":"1234","hidden":true},)"
                   R"({"name":"Remember me","value":"true"},{"name":"No kind","value":"v"},)"
                   R"({"name":"Kind as text","value":""},{"name":"Huge kind","value":"h"}]})")
            << "Work/Clients" << true;
        QTest::newRow("login, mistyped members")
            << 1 << ItemType::Login << QByteArray(R"({"v":1,"type":"login","name":"Untitled"})") << "(absent)" << false;
        QTest::newRow("login, null login")
            << 2 << ItemType::Login << QByteArray(R"({"v":1,"type":"login","name":"Bare"})") << "Home" << false;
        QTest::newRow("note") << 3 << ItemType::Note
                              << QByteArray(R"({"v":1,"type":"note","name":"Wi-Fi","notes":"Password: tangerine"})")
                              << "Home" << true;
        QTest::newRow("note without notes, folder id in other case")
            << 4 << ItemType::Note << QByteArray(R"({"v":1,"type":"note","name":"Empty note","notes":""})")
            << "(absent)" << false;
        QTest::newRow("card") << 5 << ItemType::Card
                              << QByteArray(
                                     R"({"v":1,"type":"card","name":"Visa","cardholderName":"Ann Example",)"
                                     R"("number":"4111 1111 1111 1111","brand":"visa","expiry":"03/27","cvv":"123",)"
                                     R"("notes":"Travel card"})")
                              << "Archive" << false;
        QTest::newRow("card, card as text")
            << 6 << ItemType::Card << QByteArray(R"({"v":1,"type":"card","name":"Lost card"})") << "(absent)" << false;
        QTest::newRow("identity")
            << 7 << ItemType::Identity
            << QByteArray(R"({"v":1,"type":"identity","name":"Me","firstName":"Ann","lastName":"Example",)"
                          R"("email":"ann@example.org","phone":"+1 555 0100",)"
                          R"("address":"1 Main Street\nFlat 4\nBuilding C\nSpringfield IL 62701\nUS",)"
                          R"("notes":"Passport in the drawer"})")
            << "home" << false;
        QTest::newRow("identity, no identity")
            << 8 << ItemType::Identity << QByteArray(R"({"v":1,"type":"identity","name":"Nobody"})") << " Personal "
            << false;
        QTest::newRow("duplicate") << 9 << ItemType::Login
                                   << QByteArray(R"({"v":1,"type":"login","name":"Mail","username":"ann@example.org",)"
                                                 "\"url\":\"https://mail.example.org/login\"}")
                                   << "Work/Clients" << false;
    }

    void fixtureItems()
    {
        QFETCH(int, index);
        QFETCH(ItemType, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, folder);
        QFETCH(bool, favorite);
        QCOMPARE(fixture.items.size(), std::size_t(10));
        const ImportItem& item = fixture.items[std::size_t(index)];
        QCOMPARE(item.type, type);
        QCOMPARE(QByteArray::fromStdString(item.payload.toText()), payload);
        QCOMPARE(item.folder.value_or(QStringLiteral("(absent)")), folder);
        QCOMPARE(item.favorite, favorite);
    }

    void fixtureCounts()
    {
        QCOMPARE(fixture.logins, 4);
        QCOMPARE(fixture.notes, 2);
        QCOMPARE(fixture.cards, 2);
        QCOMPARE(fixture.identities, 2);
        QCOMPARE(fixture.unsupported, 7);
        QCOMPARE(fixture.extraUris, 3);
        const QStringList folders{"Work/Clients", "Home", "Archive", "home", " Personal "};
        QCOMPARE(fixture.folderNames, folders);
    }

    void names_data()
    {
        QTest::addColumn<QByteArray>("nameMember");
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QByteArray() << "Untitled";
        QTest::newRow("empty") << QByteArray(R"("name":"",)") << "Untitled";
        QTest::newRow("null") << QByteArray(R"("name":null,)") << "Untitled";
        QTest::newRow("number") << QByteArray(R"("name":5,)") << "Untitled";
        QTest::newRow("blank kept as exported") << QByteArray(R"("name":"  ",)") << "  ";
    }

    void names()
    {
        QFETCH(QByteArray, nameMember);
        QFETCH(QString, name);
        QCOMPARE(member(onlyItem("{" + nameMember + R"("type":2})"), "name"), name);
    }

    // A folder entry without an id takes no items, in particular not those without a folder.
    void aFolderWithoutAnIdTakesNothing()
    {
        const ImportData data = parseBitwardenExport(
            R"({"folders":[{"name":"Nameless"},{"id":"","name":"Empty id"}],"items":[{"type":2},{"type":2,"folderId":""}]})");
        QCOMPARE(data.items.size(), std::size_t(2));
        QVERIFY(!data.items[0].folder);
        QVERIFY(!data.items[1].folder);
        QVERIFY(data.folderNames.isEmpty());
    }

    void loginUris_data()
    {
        QTest::addColumn<QByteArray>("uris");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("extraUris");
        QTest::newRow("three") << QByteArray(R"([{"uri":"a.example"},{"uri":"b.example"},{"uri":"c"}])") << "a.example"
                               << 2;
        QTest::newRow("one") << QByteArray(R"([{"uri":"a.example"}])") << "a.example" << 0;
        QTest::newRow("first not an object") << QByteArray(R"(["a.example",{"uri":"b.example"}])") << "(absent)" << 1;
        QTest::newRow("first without uri") << QByteArray(R"([{"match":0},{"uri":"b.example"}])") << "(absent)" << 1;
        QTest::newRow("empty") << QByteArray("[]") << "(absent)" << 0;
        QTest::newRow("not an array") << QByteArray(R"({"uri":"a.example"})") << "(absent)" << 0;
    }

    void loginUris()
    {
        QFETCH(QByteArray, uris);
        QFETCH(QString, url);
        QFETCH(int, extraUris);
        const ImportData data = parseBitwardenExport(R"({"items":[{"type":1,"login":{"uris":)" + uris + "}}]}");
        QCOMPARE(member(data.items.at(0), "url"), url);
        QCOMPARE(data.extraUris, extraUris);
    }

    void cardBrands_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("brand");
        QTest::newRow("lower-cased") << QByteArray(R"("brand":"Visa","number":"5555 5555 5555 4444")") << "visa";
        QTest::newRow("two words") << QByteArray(R"("brand":"Diners Club")") << "diners club";
        QTest::newRow("other, detected") << QByteArray(R"("brand":"other","number":"4111 1111")") << "visa";
        QTest::newRow("OTHER, detected") << QByteArray(R"("brand":"OTHER","number":"4111 1111")") << "visa";
        QTest::newRow("missing, detected") << QByteArray(R"("number":"5555 5555 5555 4444")") << "mastercard";
        QTest::newRow("other, too few digits") << QByteArray(R"("brand":"other","number":"411")") << "(absent)";
        QTest::newRow("other, unknown number") << QByteArray(R"("brand":"other","number":"9999 9999")") << "(absent)";
        QTest::newRow("number as number") << QByteArray(R"("brand":"other","number":4111111111111111)") << "(absent)";
    }

    void cardBrands()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, brand);
        QCOMPARE(member(onlyItem(R"({"type":3,"card":{)" + card + "}}"), "brand"), brand);
    }

    void cardExpiry_data()
    {
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("expiry");
        QTest::newRow("3/2027") << QByteArray(R"("expMonth":"3","expYear":"2027")") << "03/27";
        QTest::newRow("12/2031") << QByteArray(R"("expMonth":"12","expYear":"2031")") << "12/31";
        QTest::newRow("1/29") << QByteArray(R"("expMonth":"1","expYear":"29")") << "01/29";
        QTest::newRow("month only") << QByteArray(R"("expMonth":"11","expYear":"")") << "11/";
        QTest::newRow("year only") << QByteArray(R"("expYear":"2030")") << "/30";
        QTest::newRow("month as number") << QByteArray(R"("expMonth":3,"expYear":"2030")") << "/30";
        QTest::newRow("neither") << QByteArray(R"("expMonth":null,"expYear":"")") << "(absent)";
    }

    void cardExpiry()
    {
        QFETCH(QByteArray, card);
        QFETCH(QString, expiry);
        QCOMPARE(member(onlyItem(R"({"type":3,"card":{)" + card + "}}"), "expiry"), expiry);
    }

    void identityAddress_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<QString>("address");
        QTest::newRow("place without state")
            << QByteArray(R"("address1":"1 Main Street","city":"Springfield","postalCode":"62701")")
            << "1 Main Street\nSpringfield 62701";
        QTest::newRow("empty lines skipped")
            << QByteArray(R"("address1":"","address2":"Flat 4","country":"US")") << "Flat 4\nUS";
        QTest::newRow("mistyped line") << QByteArray(R"("address1":5,"state":"IL")") << "IL";
        QTest::newRow("nothing") << QByteArray(R"("firstName":"Ann")") << "(absent)";
    }

    void identityAddress()
    {
        QFETCH(QByteArray, identity);
        QFETCH(QString, address);
        QCOMPARE(member(onlyItem(R"({"type":4,"identity":{)" + identity + "}}"), "address"), address);
    }
};

QTEST_GUILESS_MAIN(TestBitwardenExport)
#include "tst_bitwarden_export.moc"
