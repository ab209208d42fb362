#include "support/thrown_message.h"
#include "vault/json_error.h"
#include "vault/json_text.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace qh::vault;

namespace {

// levels = 3 gives "[[[1]]]": one scalar inside that many arrays.
std::string nestedArrays(int levels)
{
    return std::string(size_t(levels), '[') + "1" + std::string(size_t(levels), ']');
}

} // namespace

class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void surrogateEscapes_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expectedUtf8");
        // Each unpaired surrogate, high or low, alone, at the end or followed by another high,
        // becomes the same three bytes, while a valid pair becomes one four-byte sequence; an
        // escaped backslash keeps the following text literal.
        QTest::newRow("lone high surrogate") << QByteArray(R"(["a\ud83db"])")
                                             << QByteArray("a\xef\xbf\xbd"
                                                           "b");
        QTest::newRow("paired surrogates") << QByteArray(R"(["\ud83d\ude00"])") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("lone low surrogate") << QByteArray(R"(["\ude00"])") << QByteArray("\xef\xbf\xbd");
        QTest::newRow("high then high") << QByteArray(R"(["\ud83d\ud83d\ude00"])")
                                        << QByteArray("\xef\xbf\xbd\xf0\x9f\x98\x80");
        QTest::newRow("high at the end") << QByteArray(R"(["x\uD83D"])") << QByteArray("x\xef\xbf\xbd");
        QTest::newRow("escaped backslash is not an escape") << QByteArray(R"(["\\ud83d"])") << QByteArray("\\ud83d");
        QTest::newRow("ordinary escape") << QByteArray(R"(["\u00e9"])") << QByteArray("\xc3\xa9");
        QTest::newRow("escapes between plain runs")
            << QByteArray("[\"plain \\ud83d run \\u00e9\\n and \\ud83d\\ude00 end\"]")
            << QByteArray("plain \xef\xbf\xbd run \xc3\xa9\n and \xf0\x9f\x98\x80 end");
    }

    void surrogateEscapes()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expectedUtf8);
        const OrderedJson value = parseJson(text.toStdString());
        QCOMPARE(QByteArray::fromStdString(value[0].get<std::string>()), expectedUtf8);
    }

    void nestingLimit_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("accepted");
        // 512 nested arrays are accepted and 513 rejected; very deep input such as 100000 levels
        // gets the same message.
        QTest::newRow("500") << 500 << true;
        QTest::newRow("512") << 512 << true;
        QTest::newRow("513") << 513 << false;
        QTest::newRow("600") << 600 << false;
        QTest::newRow("100000") << 100000 << false;
    }

    void nestingLimit()
    {
        QFETCH(int, levels);
        QFETCH(bool, accepted);
        const QString error = qh::test::thrownMessage<JsonError>([&] { parseJson(nestedArrays(levels)); });
        QCOMPARE(error, accepted ? QString() : QStringLiteral("JSON is nested too deeply"));
    }

    void dumpRefusesTooDeep()
    {
        OrderedJson value = 1;
        // 513 wraps around the scalar give 513 arrays, one past the parse limit, so dumping
        // enforces the same bound.
        for (int i = 0; i < 513; ++i) {
            value = OrderedJson::array({value});
        }
        QCOMPARE(qh::test::thrownMessage<JsonError>([&] { dumpJson(value); }),
                 QStringLiteral("JSON is nested too deeply"));
    }

    void parseErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Empty input, bad syntax, a comment and trailing text all give the same message and error
        // number.
        QTest::newRow("empty") << QByteArray() << "invalid JSON (error 101)";
        QTest::newRow("syntax") << QByteArray("{\"a\":}") << "invalid JSON (error 101)";
        QTest::newRow("comment") << QByteArray("{} // note") << "invalid JSON (error 101)";
        QTest::newRow("trailing garbage") << QByteArray("{}x") << "invalid JSON (error 101)";
    }

    void parseErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        QCOMPARE(qh::test::thrownMessage<JsonError>([&] { parseJson(text.toStdString()); }), message);
    }

    void dumpEscapesAndCopies_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("dumped");
        QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("named controls") << QByteArray("\b\t\n\f\r") << QByteArray(R"("\b\t\n\f\r")");
        QTest::newRow("other controls") << QByteArray("\x01\x1f", 2) << QByteArray(R"("\u0001\u001f")");
        QTest::newRow("nul byte") << QByteArray("a\0b", 3) << QByteArray(R"("a\u0000b")");
        QTest::newRow("utf-8 unchanged") << QByteArray("\xc3\xa9\xf0\x9f\x98\x80")
                                         << QByteArray("\"\xc3\xa9\xf0\x9f\x98\x80\"");
        QTest::newRow("invalid utf-8 copied") << QByteArray("\xff\xfe\x80") << QByteArray("\"\xff\xfe\x80\"");
        QTest::newRow("slash and delete") << QByteArray("/\x7f") << QByteArray("\"/\x7f\"");
        QTest::newRow("escapes between plain runs")
            << QByteArray("first \"quoted\"\tthen\x02 a longer plain run\\")
            << QByteArray("\"first \\\"quoted\\\"\\tthen\\u0002 a longer plain run\\\\\"");
    }

    void dumpEscapesAndCopies()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, dumped);
        QCOMPARE(QByteArray::fromStdString(dumpJson(OrderedJson(raw.toStdString()))), dumped);
    }

    void dumpIsCompactAndOrdered()
    {
        const OrderedJson value = parseJson(R"({ "z": 1, "a": [true, null, -2, 1.5], "m": {"y": "", "b": false} })");
        QCOMPARE(QByteArray::fromStdString(dumpJson(value)),
                 QByteArray(R"({"z":1,"a":[true,null,-2,1.5],"m":{"y":"","b":false}})"));
    }

    void dumpNonFiniteAsNull()
    {
        // Infinity and NaN both dump as null instead of failing.
        const OrderedJson value = OrderedJson::array({std::numeric_limits<double>::infinity(), std::nan("")});
        QCOMPARE(QByteArray::fromStdString(dumpJson(value)), QByteArray("[null,null]"));
    }

    void dumpRefusesBinary()
    {
        // A binary value has no JSON text, so dumping throws rather than writing it.
        const OrderedJson value = {{"blob", OrderedJson::binary({1, 2, 3})}};
        QCOMPARE(qh::test::thrownMessage<JsonError>([&] { dumpJson(value); }),
                 QStringLiteral("value has no JSON form"));
    }
};

QTEST_APPLESS_MAIN(TestJsonText)
#include "tst_json_text.moc"
