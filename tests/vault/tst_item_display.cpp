#include "vault/item_display.h"

#include <QTest>

using namespace qh::client;
using qh::vault::ItemPayload;

namespace {

VaultItem itemOf(int type, const QByteArray& payloadText)
{
    VaultItem item;
    item.type = type;
    item.payload = ItemPayload::fromText(payloadText.toStdString());
    return item;
}

} // namespace

class TestItemDisplay : public QObject
{
    Q_OBJECT

private slots:
    void titles_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("title");
        QTest::newRow("name as stored") << QByteArray(R"({"name":" Bank "})") << " Bank ";
        QTest::newRow("blank name") << QByteArray(R"({"name":"   "})") << "Untitled";
        QTest::newRow("no name") << QByteArray(R"({})") << "Untitled";
    }

    void titles()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, title);
        QCOMPARE(itemTitle(itemOf(0, payload)), title);
    }

    void displayLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain text untouched")
            << QStringLiteral(" Bank <b>x</b> & co ") << QStringLiteral(" Bank <b>x</b> & co ");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("line breaks and tabs become spaces")
            << QStringLiteral("Bank\nAdmin\r\n\tx\u2028y\u2029z\u0085") << QStringLiteral("Bank Admin   x y z ");
        QTest::newRow("other controls become visible")
            << QStringLiteral("a\u0000b\u001bc\u007fd\u009be") << QStringLiteral("a\ufffdb\ufffdc\ufffdd\ufffde");
        QTest::newRow("override cannot turn a name around")
            << QStringLiteral("invoice\u202egnp.exe") << QStringLiteral("invoice\ufffdgnp.exe");
        QTest::newRow("every explicit embedding and isolate")
            << QStringLiteral("\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069x")
            << QStringLiteral("\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\ufffdx");
        QTest::newRow("right-to-left name isolated")
            << QStringLiteral("\u05d1\u05e0\u05e7 1") << QStringLiteral("\u2068\u05d1\u05e0\u05e7 1\u2069");
        QTest::newRow("arabic with a stray pop isolated once")
            << QStringLiteral("\u0628\u0646\u0643\u2069") << QStringLiteral("\u2068\u0628\u0646\u0643\ufffd\u2069");
        QTest::newRow("right-to-left beyond the basic plane")
            << QStringLiteral("\U00010900") << QStringLiteral("\u2068\U00010900\u2069");
        QTest::newRow("a right-to-left mark stays, isolated")
            << QStringLiteral("a\u200fb \U0001F600") << QStringLiteral("\u2068a\u200fb \U0001F600\u2069");
    }

    // What the list, titles and prompts show; the stored text is never changed.
    void displayLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(displayLine(text), shown);
    }

    void subtitles_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("login username") << 0 << QByteArray(R"({"username":" ann ","url":"x.org"})") << " ann ";
        QTest::newRow("login host without scheme")
            << 0 << QByteArray(R"({"username":"  ","url":"accounts.example.com/login?x=1"})") << "accounts.example.com";
        QTest::newRow("login drops www") << 0 << QByteArray("{\"url\":\"https://www.example.com/a\"}") << "example.com";
        QTest::newRow("login other scheme")
            << 0 << QByteArray("{\"url\":\"ftp://files.example.net\"}") << "files.example.net";
        QTest::newRow("login nothing") << 0 << QByteArray(R"({"url":"  "})") << "";
        QTest::newRow("login no host") << 0 << QByteArray("{\"url\":\"file:///etc/hosts\"}") << "";
        QTest::newRow("card brand and digits") << 1 << QByteArray(R"({"brand":"visa","number":"4242 4242 4242 4242"})")
                                               << "Visa \u2022\u2022\u2022\u2022 4242";
        QTest::newRow("card digits only")
            << 1 << QByteArray(R"({"number":"5555-4444"})") << "\u2022\u2022\u2022\u2022 4444";
        QTest::newRow("card short number") << 1 << QByteArray(R"({"number":"123"})") << "";
        QTest::newRow("card brand only") << 1 << QByteArray(R"({"brand":" amex "})") << "Amex";
        // A note's text may be the secret itself: none of it shows beside the name.
        QTest::newRow("note with text") << 2 << QByteArray(R"({"notes":"\n  \n  Wifi code  \nsecond"})") << "";
        QTest::newRow("note empty") << 2 << QByteArray(R"({"notes":""})") << "";
        QTest::newRow("identity both") << 3 << QByteArray(R"({"firstName":"Ada","lastName":"Lovelace"})")
                                       << "Ada Lovelace";
        QTest::newRow("identity blank first")
            << 3 << QByteArray(R"({"firstName":" ","lastName":"Lovelace"})") << "Lovelace";
        QTest::newRow("unknown type") << 7 << QByteArray(R"({"name":"x"})") << "Unsupported item type";
    }

    void subtitles()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, subtitle);
        QCOMPARE(itemSubtitle(itemOf(type, payload)), subtitle);
    }

    void cardBrands_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("brand");
        QTest::newRow("visa") << "4111 1111 1111 1111"
                              << "visa";
        QTest::newRow("mastercard 51") << "5105105105105100"
                                       << "mastercard";
        QTest::newRow("mastercard 2221") << "2221000000000009"
                                         << "mastercard";
        QTest::newRow("mastercard 2720") << "2720990000000000"
                                         << "mastercard";
        QTest::newRow("2721 none") << "2721000000000000"
                                   << "";
        QTest::newRow("amex") << "3782 822463 10005"
                              << "amex";
        QTest::newRow("discover 6011") << "6011111111111117"
                                       << "discover";
        QTest::newRow("discover 65") << "6500000000000002"
                                     << "discover";
        QTest::newRow("discover 644") << "6440000000000000"
                                      << "discover";
        QTest::newRow("jcb") << "3530111333300000"
                             << "jcb";
        QTest::newRow("diners 3056") << "3056930009020004"
                                     << "diners";
        QTest::newRow("diners 36") << "36227206271667"
                                   << "diners";
        QTest::newRow("unionpay") << "6200000000000005"
                                  << "unionpay";
        QTest::newRow("three digits") << "411"
                                      << "";
        QTest::newRow("separators ignored") << "4-1-1-1"
                                            << "visa";
        QTest::newRow("unknown") << "9999999999"
                                 << "";
    }

    void cardBrands()
    {
        QFETCH(QString, number);
        QFETCH(QString, brand);
        QCOMPARE(detectCardBrand(number).value_or(QString()), brand);
    }

    void digitsOnlyKeepsAsciiDigits() { QCOMPARE(digitsOnly(QStringLiteral("a1 2-3\u0664")), QStringLiteral("123")); }
};

QTEST_APPLESS_MAIN(TestItemDisplay)
#include "tst_item_display.moc"
