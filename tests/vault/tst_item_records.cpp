/*
 * Tests turning server JSON records into decrypted vault items and folders, plus request bodies
 * and server time parsing. readItemRecord and readFolderRecord check required keys strictly and
 * throw nlohmann json exceptions, while optional keys fall back to defaults on a wrong type.
 * decryptItem and decryptFolder then open the AEAD envelope with the vault key and return nullopt
 * when decryption or payload parsing fails. The fixture encrypts a payload under a fixed 32-byte
 * key and builds a complete record that each test alters.
 */
#include "crypto/aead.h"
#include "crypto/base64.h"
#include "crypto/initialize.h"
#include "support/hex.h"
#include "vault/item_decryption.h"
#include "vault/server_time.h"

#include <QTest>
#include <QTimeZone>

using namespace qh::client;
using qh::crypto::Bytes;
using qh::vault::OrderedJson;
using qh::vault::parseJson;

namespace {

// Fixed 32-byte key; the wrong-key cases use a different byte pattern so authentication fails.
const Bytes vaultKey(32, 0x5a);

// encryptToBase64 yields ciphertext and nonce as base64 text; type 0 and version 3 are the values
// optionalKeysAreTolerant expects back.
OrderedJson itemRecordJson(const std::string& payloadText)
{
    const auto envelope =
        qh::crypto::encryptToBase64(qh::test::bytesOf(QByteArray::fromStdString(payloadText)), vaultKey);
    return OrderedJson{{"id", "i1"},
                       {"type", 0},
                       {"encryptedPayloadBase64", envelope.ciphertext},
                       {"payloadNonceBase64", envelope.nonce},
                       {"version", 3}};
}

} // namespace

class TestItemRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::crypto::ensureInitialized(); }

    void requiredKeys_data()
    {
        QTest::addColumn<QByteArray>("change");
        // Each row is a JSON object merged into a valid record, where null erases the key and any
        // other value overwrites it; every row must make readItemRecord throw, including
        // 4294967296, which is 2^32.
        QTest::newRow("missing id") << QByteArray(R"({"id":null})");
        QTest::newRow("numeric id") << QByteArray(R"({"id":5})");
        QTest::newRow("type as text") << QByteArray(R"({"type":"0"})");
        QTest::newRow("fractional type") << QByteArray(R"({"type":1.5})");
        QTest::newRow("version as bool") << QByteArray(R"({"version":true})");
        QTest::newRow("version too large") << QByteArray(R"({"version":4294967296})");
        QTest::newRow("nonce missing") << QByteArray(R"({"payloadNonceBase64":null})");
    }

    void requiredKeys()
    {
        QFETCH(QByteArray, change);
        OrderedJson record = itemRecordJson(R"({"name":"x"})");
        const OrderedJson changes = parseJson(change.toStdString());
        for (const auto& [key, value] : changes.items()) {
            if (value.is_null()) {
                record.erase(key);
            } else {
                record[key] = value;
            }
        }
        // Only the exception type is checked, not its message.
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::exception, readItemRecord(record));
    }

    void optionalKeysAreTolerant()
    {
        OrderedJson json = itemRecordJson(R"({"name":"x"})");
        // Wrong types on optional keys fall back: null folderId gives nullopt, the string "true"
        // and later the number 1 are not favourites, only JSON true is; a numeric time and
        // unparsable text give nullopt; unknown keys are ignored.
        json["folderId"] = nullptr;
        json["isFavorite"] = "true";
        json["lastUsedAt"] = 12;
        // Seven fraction digits are cut to milliseconds, so .1234567 becomes 123 ms, and a time
        // with no zone is read as UTC.
        json["createdAt"] = "2024-05-06T07:08:09.1234567";
        json["updatedAt"] = "not a time";
        json["unknown"] = {1, 2};
        const ItemRecord record = readItemRecord(json);
        QCOMPARE(record.folderId, std::nullopt);
        QVERIFY(!record.isFavorite);

        const auto item = decryptItem(record, vaultKey);
        QVERIFY(item.has_value());
        QCOMPARE(item->id, std::string("i1"));
        QCOMPARE(item->version, 3);
        QCOMPARE(item->lastUsedAt, std::nullopt);
        QCOMPARE(item->updatedAt, std::nullopt);
        QCOMPARE(item->createdAt->toUTC(), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC));

        json["isFavorite"] = 1;
        QVERIFY(!readItemRecord(json).isFavorite);
        json["isFavorite"] = true;
        json["folderId"] = "f1";
        QVERIFY(readItemRecord(json).isFavorite);
        QCOMPARE(readItemRecord(json).folderId, std::optional<std::string>("f1"));
    }

    void unreadablePayloadsGiveNoItem_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("tampered ciphertext") << "tamper";
        QTest::newRow("wrong key") << "key";
        QTest::newRow("payload is an array") << "array";
        QTest::newRow("payload is not json") << "text";
        QTest::newRow("nonce not base64") << "nonce";
    }

    void unreadablePayloadsGiveNoItem()
    {
        QFETCH(QString, fault);
        // An array payload and non-JSON text still encrypt fine, so for those faults the failure
        // must come from parsing after decryption.
        OrderedJson json = itemRecordJson(fault == "array" ? "[1]" : fault == "text" ? "name=x" : R"({"name":"x"})");
        if (fault == "tamper") {
            Bytes ciphertext = qh::crypto::base64Decode(json["encryptedPayloadBase64"].get<std::string>());
            // Flipping one bit of ciphertext byte 2 must make AEAD authentication fail.
            ciphertext[2] ^= 0x80;
            json["encryptedPayloadBase64"] = qh::crypto::base64Encode(ciphertext);
        } else if (fault == "nonce") {
            // "***" is not base64, so nonce decoding fails, and decryptItem returns nullopt rather
            // than throwing.
            json["payloadNonceBase64"] = "***";
        }
        const Bytes key = fault == "key" ? Bytes(32, 0x01) : vaultKey;
        QVERIFY(!decryptItem(readItemRecord(json), key).has_value());
    }

    void unknownTypeIsKept()
    {
        OrderedJson json = itemRecordJson(R"({"type":"login","name":"x"})");
        // Type 42 is not a known type, yet decryption succeeds and keeps the number as it is.
        json["type"] = 42;
        const auto item = decryptItem(readItemRecord(json), vaultKey);
        QVERIFY(item.has_value());
        QCOMPARE(item->type, 42);
    }

    void folders()
    {
        const auto envelope = qh::crypto::encryptToBase64(qh::test::bytesOf("Travel \xe2\x9c\x88"), vaultKey);
        OrderedJson json{{"id", "f1"},
                         {"encryptedNameBase64", envelope.ciphertext},
                         {"nameNonceBase64", envelope.nonce},
                         {"parentFolderId", "p"},
                         {"sortOrder", 2.5}};
        // sortOrder 2.5 is not an integer, so it reads as 0, while 7 reads as 7.
        FolderRecord record = readFolderRecord(json);
        QCOMPARE(record.sortOrder, 0);
        json["sortOrder"] = 7;
        record = readFolderRecord(json);
        QCOMPARE(record.sortOrder, 7);
        const auto folder = decryptFolder(record, vaultKey);
        QVERIFY(folder.has_value());
        QCOMPARE(folder->name, QStringLiteral("Travel \u2708"));
        QCOMPARE(folder->parentFolderId, std::optional<std::string>("p"));
        // A zero key fails authentication, so no folder is returned.
        QVERIFY(!decryptFolder(record, Bytes(32, 0)).has_value());

        // Removing the encrypted name makes readFolderRecord throw, so that key is required.
        json.erase("encryptedNameBase64");
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::exception, readFolderRecord(json));
    }

    void requestBodies()
    {
        // Members come out in insertion order; a nullopt folder or parent is written as JSON null,
        // not left out; changedItemBody sends expectedVersion and no type.
        QCOMPARE(QByteArray::fromStdString(qh::vault::dumpJson(newItemBody(1, "c", "n", std::nullopt, true))),
                 QByteArray(R"({"type":1,"encryptedPayloadBase64":"c","payloadNonceBase64":"n","folderId":null,)"
                            R"("isFavorite":true})"));
        QCOMPARE(QByteArray::fromStdString(qh::vault::dumpJson(changedItemBody("c", "n", 4, "f", false))),
                 QByteArray(R"({"encryptedPayloadBase64":"c","payloadNonceBase64":"n","expectedVersion":4,)"
                            R"("folderId":"f","isFavorite":false})"));
        QCOMPARE(
            QByteArray::fromStdString(qh::vault::dumpJson(folderBody("c", "n", std::nullopt, 0))),
            QByteArray(R"({"encryptedNameBase64":"c","nameNonceBase64":"n","parentFolderId":null,"sortOrder":0})"));
    }

    void serverTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::addColumn<int>("offsetSeconds");
        // Every valid row names the same instant; offsetSeconds checks that the written offset is
        // kept, +02:00 giving 7200 and -05:00 giving -18000; extra fraction digits are cut and
        // surrounding spaces trimmed.
        const QDateTime base(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        QTest::newRow("seven digits, no zone") << "2024-01-02T03:04:05.6781234" << base << 0;
        QTest::newRow("Z") << " 2024-01-02T03:04:05.678Z " << base << 0;
        QTest::newRow("offset kept") << "2024-01-02T05:04:05.678+02:00" << base << 7200;
        QTest::newRow("negative offset") << "2024-01-01T22:04:05.678-05:00" << base << -18000;
        QTest::newRow("no fraction") << "2024-01-02T03:04:05" << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)
                                     << 0;
        QTest::newRow("garbage") << "yesterday" << QDateTime() << 0;
        QTest::newRow("empty") << "" << QDateTime() << 0;
    }

    void serverTimes()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QFETCH(int, offsetSeconds);
        const auto parsed = parseServerTime(text);
        // An invalid expected value means parsing must give nullopt.
        QCOMPARE(parsed.has_value(), expected.isValid());
        if (parsed) {
            QCOMPARE(parsed->toUTC(), expected);
            QCOMPARE(parsed->offsetFromUtc(), offsetSeconds);
        }
    }

    void formatLeavesUnreadableTextAlone()
    {
        // Unparsable text is returned as it was, while parsable text is reformatted, so the output
        // differs from the input.
        QCOMPARE(formatServerTime(QStringLiteral("soon")), QStringLiteral("soon"));
        QVERIFY(formatServerTime(QStringLiteral("2024-01-02T03:04:05Z")) != QStringLiteral("2024-01-02T03:04:05Z"));
    }
};

QTEST_APPLESS_MAIN(TestItemRecords)
#include "tst_item_records.moc"
