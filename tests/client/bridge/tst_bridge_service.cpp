// The browser protocol against a real controller whose server the test plays: envelope, limits,
// look-ups, the question queue and the events.
#include "client/bridge/bridge_service.h"
#include "crypto/base64.h"
#include "support/bridge_browser.h"
#include "support/controller_driver.h"
#include "support/extension_seal.h"
#include "support/memory_search.h"
#include "support/sample_vault.h"
#include "support/scripted_bridge_ui.h"

#include <QDateTime>
#include <QTest>

#include <memory>
#include <sodium.h>

using qh::client::BridgeService;
using qh::client::QuestionKind;
using qh::test::BridgeBrowser;
using qh::test::ControllerDriver;
using qh::test::SampleItem;
using qh::test::ScriptedBridgeUi;
using Json = qh::vault::OrderedJson;

namespace {

constexpr auto shopPassword = "shop-password-31415";

SampleItem login(std::string id, const std::string& name, const std::string& url, const char* lastUsed = nullptr)
{
    SampleItem item(std::move(id), 0, qh::test::loginPayload(name, name + "-user", shopPassword, url));
    if (lastUsed) {
        item.lastUsedAt = lastUsed;
    }
    return item;
}

// Logins for the page https://shop.example.com/login: two exact (one used later), two related by
// subdomain, one only by base domain, one unrelated, a card at the same address, and filler.
std::vector<SampleItem> sampleItems()
{
    std::vector<SampleItem> items;
    items.push_back(login("exact-old", "Shop old", "https://shop.example.com", "2026-01-01T00:00:00Z"));
    items.push_back(login("exact-new", "Shop new", "shop.example.com", "2026-03-01T00:00:00Z"));
    items.back().favorite = true;
    items.push_back(login("sub-parent", "Example", "https://example.com", "2026-02-01T00:00:00Z"));
    items.push_back(login("sub-child", "EU shop", "https://eu.shop.example.com"));
    items.push_back(login("fuzzy", "Mail", "https://mail.example.com", "2026-04-01T00:00:00Z"));
    items.push_back(login("other", "Org", "https://example.org", "2025-01-01T00:00:00Z"));
    items.push_back(login("local", "Dev server", "localhost:3000"));
    items.emplace_back("card", 1,
                       Json{{"v", 1}, {"type", "card"}, {"name", "Card"}, {"url", "https://shop.example.com"}});
    items.push_back(login("with-code", "Code", ""));
    items.back().payload["totp"] = "JBSWY3DPEHPK3PXP";
    for (int i = 1; i <= 8; ++i) {
        items.push_back(login("filler-" + std::to_string(i), "Filler", "https://site-" + std::to_string(i) + ".test"));
    }
    items.push_back(login("intranet", "Wiki", "https://internal")); // a one-label host
    return items;
}

std::vector<std::string> idsOf(const Json& answer)
{
    std::vector<std::string> ids;
    for (const Json& item : answer.at("items")) {
        ids.push_back(item.at("id").get<std::string>());
    }
    return ids;
}

// The vault the saving tests write to: the sample logins, one login with more than a password in
// a folder, and that folder.
std::vector<SampleItem> savingItems()
{
    std::vector<SampleItem> items = sampleItems();
    Json rich = qh::test::loginPayload("Bank", "ann", "old-bank-password", "https://bank.example.com");
    rich["notes"] = "Branch 12";
    rich["totp"] = "JBSWY3DPEHPK3PXP";
    rich["customFields"] = Json::array({Json{{"name", "PIN"}, {"value", "4321"}, {"hidden", true}}});
    items.emplace_back("rich", 0, rich);
    items.back().folderId = "f-work";
    items.back().favorite = true;
    items.back().version = 3;
    return items;
}

const qh::test::SampleFolders savingFolders{{"f-work", "Work"}};

// The password sealed as the extension seals it, to the key of a save_phase1_response.
std::string sealedFor(const Json& phase1Answer, std::string_view password)
{
    const qh::crypto::Bytes key = qh::crypto::base64Decode(phase1Answer.value("ephemeral_public_key", std::string()));
    return qh::crypto::base64Encode(qh::test::sealAsExtension(password, key));
}

Json newLogin(const std::optional<std::string>& folderId = std::nullopt)
{
    Json fields{{"url", "https://Shop.Example.com/signup?step=2"},
                {"username", "ann@example.com"},
                {"name", "Shop signup"},
                {"is_update", false}};
    if (folderId) {
        fields["folder_id"] = *folderId;
    }
    return fields;
}

Json updateOf(const std::string& itemId, const std::string& username = "ann")
{
    return Json{{"url", "https://bank.example.com/login"},
                {"username", username},
                {"name", "Bank"},
                {"is_update", true},
                {"existing_item_id", itemId}};
}

QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.items()) {
        keys << QString::fromStdString(key);
    }
    return keys;
}

} // namespace

Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(std::vector<std::string>)
Q_DECLARE_METATYPE(std::optional<std::string>)

class TestBridgeService : public QObject
{
    Q_OBJECT

    // A locked controller (never started) and an unlocked one holding sampleItems().
    std::unique_ptr<ControllerDriver> locked;
    std::unique_ptr<ControllerDriver> unlocked;
    std::unique_ptr<ControllerDriver> saving; // holds savingItems(), served afresh for every saving test
    ScriptedBridgeUi ui;
    std::int64_t clockMs = 1000;

    std::unique_ptr<BridgeService> service(ControllerDriver& driver, int questionTimeoutMs = 55000,
                                           int unlockTimeoutMs = 115000)
    {
        BridgeService::Options options;
        options.clock = [this] { return clockMs; };
        options.questionTimeoutMs = questionTimeoutMs;
        options.unlockTimeoutMs = unlockTimeoutMs;
        return std::make_unique<BridgeService>(driver.app(), ui, options);
    }

    std::unique_ptr<ControllerDriver> openVault()
    {
        auto driver = std::make_unique<ControllerDriver>();
        if (!driver->toUnlocked() || !qh::test::serveVault(*driver, sampleItems())) {
            return nullptr;
        }
        return driver;
    }

    // Downloads savingItems() again, dropping the writes a previous test left unanswered; offline
    // when the download finds no server.
    bool serveSavingVault(bool offline = false)
    {
        saving->transport.pending.clear();
        saving->app().store().refresh([] {});
        if (offline) {
            return saving->answer("/items", 0, {}) &&
                   QTest::qWaitFor([this] { return saving->app().store().offline(); }, 10000);
        }
        return qh::test::serveVault(*saving, savingItems(), savingFolders);
    }

    // save_phase1 allowed by the user; its answer.
    Json allowedPhase1(BridgeBrowser& browser, const Json& fields)
    {
        const qsizetype asked = ui.asked.size();
        const std::string id = browser.send("save_phase1", fields);
        if (ui.asked.size() == asked + 1) {
            ui.answerLast(true);
        }
        return browser.answerTo(id);
    }

    struct Write
    {
        Json body;
        Json payload; // decrypted
    };

    // Takes the saving vault's pending write (method and path) and answers it: with the written
    // record under itemId when status is 200, else with the error body. Null body when none waits.
    Write answerWrite(const QByteArray& method, const QString& path, int status, const std::string& itemId,
                      const QByteArray& errorBody = "{}", const QString& failure = {})
    {
        auto& pending = saving->transport.pending;
        (void)QTest::qWaitFor(
            [&] {
                return std::any_of(pending.begin(), pending.end(), [&](const auto& p) {
                    return p.request.method == method && p.request.url.endsWith(path);
                });
            },
            10000);
        const auto found = std::find_if(pending.begin(), pending.end(), [&](const auto& p) {
            return p.request.method == method && p.request.url.endsWith(path);
        });
        if (found == pending.end()) {
            return {nullptr, nullptr};
        }
        auto taken = std::move(*found);
        pending.erase(found);
        Write write;
        write.body = qh::vault::parseJson(taken.request.body.toStdString());
        write.payload = qh::test::SampleVault(saving->app()).openPayload(write.body);
        if (status != 200) {
            taken.completion(qh::client::HttpResponse{status, errorBody, failure});
            return write;
        }
        Json record = write.body;
        record["id"] = itemId;
        record["type"] = 0;
        record["version"] = record.value("expectedVersion", 0) + 1;
        taken.completion(qh::client::HttpResponse{status, QByteArray::fromStdString(record.dump()), {}});
        return write;
    }

    int writesSent() const
    {
        return int(std::count_if(saving->transport.sent.begin(), saving->transport.sent.end(),
                                 [](const qh::client::HttpRequest& r) { return r.method != "GET"; }));
    }

private slots:
    void initTestCase()
    {
        locked = std::make_unique<ControllerDriver>();
        unlocked = openVault();
        QVERIFY(unlocked);
        saving = std::make_unique<ControllerDriver>();
        QVERIFY(saving->toUnlocked());
        QVERIFY(qh::test::serveVault(*saving, savingItems(), savingFolders));
    }

    void init()
    {
        ui = ScriptedBridgeUi();
        clockMs = 1000;
    }

    void envelope_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("handshaken");
        QTest::addColumn<QString>("outcome"); // empty: no answer at all
        QTest::addColumn<QString>("message");

        const QByteArray id = "\"id\":\"0123abcd-0000-4000-8000-00000000000f\"";
        QTest::newRow("not JSON") << QByteArray("{\"id\":") << true << QString() << QString();
        QTest::newRow("an array") << QByteArray("[" + id.mid(5) + "]") << true << QString() << QString();
        QTest::newRow("no id") << QByteArray(R"({"type":"vault_state","version":1,"action":"query"})") << true
                               << QString() << QString();
        QTest::newRow("id not in the pattern")
            << QByteArray(R"({"id":"abc","type":"vault_state","version":1,"action":"query"})") << true << QString()
            << QString();
        QTest::newRow("id a number") << QByteArray(R"({"id":7,"type":"handshake","version":1})") << true << QString()
                                     << QString();
        QTest::newRow("no type") << QByteArray("{" + id + ",\"version\":1}") << true << QString() << QString();
        QTest::newRow("no version") << QByteArray("{" + id + ",\"type\":\"handshake\"}") << true
                                    << "error:validation_error"
                                    << "The version is missing or out of range.";
        QTest::newRow("version 0") << QByteArray("{" + id + ",\"type\":\"handshake\",\"version\":0}") << false
                                   << "error:validation_error"
                                   << "The version is missing or out of range.";
        QTest::newRow("version 100") << QByteArray("{" + id + ",\"type\":\"handshake\",\"version\":100}") << false
                                     << "error:validation_error"
                                     << "The version is missing or out of range.";
        QTest::newRow("version a string")
            << QByteArray("{" + id + ",\"type\":\"handshake\",\"version\":\"1\"}") << false << "error:validation_error"
            << "The version is missing or out of range.";
        QTest::newRow("version a fraction")
            << QByteArray("{" + id + ",\"type\":\"handshake\",\"version\":1.5}") << false << "error:validation_error"
            << "The version is missing or out of range.";
        QTest::newRow("handshake version 2")
            << QByteArray("{" + id + ",\"type\":\"handshake\",\"version\":2}") << false << "handshake_ack" << QString();
        QTest::newRow("lookup version 2")
            << QByteArray("{" + id + ",\"type\":\"lookup\",\"version\":2,\"url\":\"https://a.test\"}") << true
            << "error:protocol_version_mismatch"
            << "This version of the protocol isn't supported.";
        QTest::newRow("lookup before the handshake")
            << QByteArray("{" + id + ",\"type\":\"lookup\",\"version\":1,\"url\":\"https://a.test\"}") << false
            << "error:validation_error"
            << "Handshake first.";
        QTest::newRow("unknown operation")
            << QByteArray("{" + id + ",\"type\":\"fly\",\"version\":1}") << true << "error:not_implemented"
            << "Unknown operation.";
        QTest::newRow("save_phase1 without fields")
            << QByteArray("{" + id + ",\"type\":\"save_phase1\",\"version\":1}") << true << "error:validation_error"
            << "url, username, name and is_update are required.";
        QTest::newRow("generate while locked")
            << QByteArray("{" + id + ",\"type\":\"generate\",\"version\":1}") << true << "generate_result" << QString();
    }

    void envelope()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, handshaken);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        const auto bridge = service(*locked);
        BridgeBrowser browser(*bridge);
        if (handshaken) {
            QVERIFY(browser.handshake());
        }
        const qsizetype before = browser.frames.size();
        browser.sendRaw(payload);
        if (outcome.isEmpty()) {
            QCOMPARE(browser.frames.size(), before);
            return;
        }
        QCOMPARE(browser.frames.size(), before + 1);
        const std::string id = "0123abcd-0000-4000-8000-00000000000f";
        QCOMPARE(browser.outcomeOf(id), outcome);
        QCOMPARE(browser.messageOf(id), message);
        QCOMPARE(keysOf(browser.frames.last()).last(), QStringLiteral("id"));
        if (outcome == QLatin1String("handshake_ack")) {
            QVERIFY(browser.frames.last()["negotiated_protocol_version"] == Json(1));
            QVERIFY(browser.frames.last()["vault_unlocked"] == Json(false));
        }
    }

    void validation_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<Json>("fields");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("message");

        const QString lookupText = QStringLiteral("A valid url is required, and limit must be 1 to 50.");
        const QString revealText = QStringLiteral("item_id, purpose and fields are required.");
        const QString locked = QStringLiteral("error:vault_locked");
        const QString invalid = QStringLiteral("error:validation_error");
        const Json page = "https://shop.example.com";
        QTest::newRow("lookup without url") << "lookup" << Json::object() << invalid << lookupText;
        QTest::newRow("lookup url without scheme")
            << "lookup" << Json{{"url", "shop.example.com"}} << invalid << lookupText;
        QTest::newRow("lookup limit 0") << "lookup" << Json{{"url", page}, {"limit", 0}} << invalid << lookupText;
        QTest::newRow("lookup limit 51") << "lookup" << Json{{"url", page}, {"limit", 51}} << invalid << lookupText;
        QTest::newRow("lookup limit \"5\"") << "lookup" << Json{{"url", page}, {"limit", "5"}} << invalid << lookupText;
        QTest::newRow("lookup limit 2.5") << "lookup" << Json{{"url", page}, {"limit", 2.5}} << invalid << lookupText;
        QTest::newRow("lookup limit 50, locked")
            << "lookup" << Json{{"url", page}, {"limit", 50}} << locked << "The vault is locked.";
        QTest::newRow("list_recent limit -1")
            << "list_recent" << Json{{"limit", -1}} << invalid << "limit must be 1 to 50.";
        QTest::newRow("list_recent, locked") << "list_recent" << Json::object() << locked << "The vault is locked.";
        const Json fields = Json::array({"password"});
        QTest::newRow("reveal without item_id")
            << "reveal" << Json{{"purpose", "autofill"}, {"fields", fields}} << invalid << revealText;
        QTest::newRow("reveal empty item_id")
            << "reveal" << Json{{"item_id", ""}, {"purpose", "autofill"}, {"fields", fields}} << invalid << revealText;
        QTest::newRow("reveal unknown purpose")
            << "reveal" << Json{{"item_id", "a"}, {"purpose", "steal"}, {"fields", fields}} << invalid << revealText;
        QTest::newRow("reveal no fields")
            << "reveal" << Json{{"item_id", "a"}, {"purpose", "autofill"}, {"fields", Json::array()}} << invalid
            << revealText;
        QTest::newRow("reveal unknown field")
            << "reveal" << Json{{"item_id", "a"}, {"purpose", "autofill"}, {"fields", Json::array({"password", "pin"})}}
            << invalid << revealText;
        QTest::newRow("reveal bad url")
            << "reveal" << Json{{"item_id", "a"}, {"purpose", "autofill"}, {"fields", fields}, {"url", "nope"}}
            << invalid << revealText;
        QTest::newRow("reveal, locked") << "reveal" << Json{{"item_id", "a"}, {"purpose", "totp"}, {"fields", fields}}
                                        << locked << "The vault is locked.";
        QTest::newRow("totp without item_id") << "totp" << Json::object() << invalid << "item_id is required.";
        QTest::newRow("totp, locked") << "totp" << Json{{"item_id", "a"}} << locked << "The vault is locked.";
        QTest::newRow("generate length 3")
            << "generate" << Json{{"length", 3}} << invalid << "length must be 4 to 128.";
        QTest::newRow("generate length 129")
            << "generate" << Json{{"length", 129}} << invalid << "length must be 4 to 128.";
        QTest::newRow("generate no kinds")
            << "generate"
            << Json{{"use_uppercase", false}, {"use_lowercase", false}, {"use_numbers", false}, {"use_symbols", false}}
            << invalid << "Choose at least one kind of character.";
        QTest::newRow("vault_state without action")
            << "vault_state" << Json::object() << invalid << "action must be query, lock or unlock.";
        QTest::newRow("vault_state open")
            << "vault_state" << Json{{"action", "open"}} << invalid << "action must be query, lock or unlock.";
    }

    void validation()
    {
        QFETCH(QString, type);
        QFETCH(Json, fields);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        const auto bridge = service(*locked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send(type.toStdString(), fields);
        QCOMPARE(browser.outcomeOf(id), outcome);
        QCOMPARE(browser.messageOf(id), message);
    }

    void generate_data()
    {
        QTest::addColumn<Json>("fields");
        QTest::addColumn<QString>("pattern");

        QTest::newRow("defaults") << Json::object() << "^\\S{20}$";
        QTest::newRow("length 5 gives 8") << Json{{"length", 5}} << "^\\S{8}$";
        QTest::newRow("length 128") << Json{{"length", 128}} << "^\\S{128}$";
        QTest::newRow("length not an integer") << Json{{"length", "6"}} << "^\\S{20}$";
        QTest::newRow("digits only") << Json{{"use_uppercase", false}, {"use_lowercase", false}, {"use_symbols", false}}
                                     << "^[0-9]{20}$";
        QTest::newRow("a kind not a bool is on")
            << Json{{"use_uppercase", false}, {"use_lowercase", "no"}, {"use_numbers", false}, {"use_symbols", false}}
            << "^[a-z]{20}$";
        QTest::newRow("words by default") << Json{{"use_words", true}} << "^([A-Z][a-z]+-){4}[A-Z][a-z]+[0-9]{2}$";
        QTest::newRow("20 words give 10")
            << Json{{"use_words", true}, {"word_count", 20}} << "^([A-Z][a-z]+-){9}[A-Z][a-z]+[0-9]{2}$";
        QTest::newRow("1 word gives 3") << Json{{"use_words", true}, {"word_count", 1}}
                                        << "^([A-Z][a-z]+-){2}[A-Z][a-z]+[0-9]{2}$";
        QTest::newRow("separator + gives hyphens")
            << Json{{"use_words", true}, {"word_separator", "+"}} << "^([A-Z][a-z]+-){4}[A-Z][a-z]+[0-9]{2}$";
        QTest::newRow("separator _") << Json{{"use_words", true}, {"word_separator", "_"}}
                                     << "^([A-Z][a-z]+_){4}[A-Z][a-z]+[0-9]{2}$";
        QTest::newRow("separator space") << Json{{"use_words", true}, {"word_separator", " "}}
                                         << "^([A-Z][a-z]+ ){4}[A-Z][a-z]+[0-9]{2}$";
    }

    void generate()
    {
        QFETCH(Json, fields);
        QFETCH(QString, pattern);
        const auto bridge = service(*locked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send("generate", fields);
        QCOMPARE(browser.outcomeOf(id), QStringLiteral("generate_result"));
        const QString password = QString::fromStdString(browser.answerTo(id)["password"].get<std::string>());
        QVERIFY2(QRegularExpression(pattern).match(password).hasMatch(), qPrintable(password));
    }

    void requestLimitSlides()
    {
        const auto bridge = service(*locked);
        BridgeBrowser browser(*bridge);
        for (int i = 0; i < 50; ++i) {
            QVERIFY(browser.handshake()); // never counted
        }
        const Json query{{"action", "query"}};
        for (int i = 0; i < 300; ++i) {
            clockMs = 1000 + i;
            QCOMPARE(browser.outcomeOf(browser.send("vault_state", query)), QStringLiteral("vault_state_result"));
        }
        const std::string refused = browser.send("vault_state", query);
        QCOMPARE(browser.outcomeOf(refused), QStringLiteral("error:rate_limited"));
        QCOMPARE(browser.messageOf(refused), QStringLiteral("Too many requests. Try again in a minute."));
        QVERIFY(browser.handshake());

        // The first stamp is a minute old: exactly one more fits, and the refusal above took no room.
        clockMs = 1000 + 60000;
        QCOMPARE(browser.outcomeOf(browser.send("vault_state", query)), QStringLiteral("vault_state_result"));
        QCOMPARE(browser.outcomeOf(browser.send("vault_state", query)), QStringLiteral("error:rate_limited"));
        clockMs = 1000 + 60000 + 10;
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(browser.outcomeOf(browser.send("vault_state", query)), QStringLiteral("vault_state_result"));
        }
        QCOMPARE(browser.outcomeOf(browser.send("vault_state", query)), QStringLiteral("error:rate_limited"));

        // Limits are per connection.
        BridgeBrowser other(*bridge);
        QVERIFY(other.handshake());
        QCOMPARE(other.outcomeOf(other.send("vault_state", query)), QStringLiteral("vault_state_result"));
    }

    void sensitiveLimit()
    {
        const auto bridge = service(*locked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        for (int i = 0; i < 30; ++i) {
            const std::string type = i % 2 ? "totp" : "reveal";
            const Json fields =
                i % 2 ? Json{{"item_id", "a"}}
                      : Json{{"item_id", "a"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}};
            QCOMPARE(browser.outcomeOf(browser.send(type, fields)), QStringLiteral("error:vault_locked"));
        }
        QCOMPARE(browser.outcomeOf(browser.send("totp", Json{{"item_id", "a"}})), QStringLiteral("error:rate_limited"));
        QCOMPARE(browser.outcomeOf(browser.send("generate")), QStringLiteral("generate_result"));
        clockMs += 60000;
        QCOMPARE(browser.outcomeOf(browser.send("totp", Json{{"item_id", "a"}})), QStringLiteral("error:vault_locked"));
    }

    void lookup_data()
    {
        QTest::addColumn<Json>("fields");
        QTest::addColumn<std::vector<std::string>>("ids");
        QTest::addColumn<QStringList>("qualities");

        const Json page = "https://shop.example.com/login?next=%2F";
        QTest::newRow("subdomains by default")
            << Json{{"url", page}}
            << std::vector<std::string>{"exact-new", "exact-old", "sub-parent", "sub-child", "fuzzy"}
            << QStringList{"exact", "exact", "subdomain", "subdomain", "fuzzy"};
        QTest::newRow("without subdomains")
            << Json{{"url", page}, {"include_subdomains", false}}
            << std::vector<std::string>{"exact-new", "exact-old", "fuzzy", "sub-parent", "sub-child"}
            << QStringList{"exact", "exact", "fuzzy", "fuzzy", "fuzzy"};
        QTest::newRow("include_subdomains not a bool")
            << Json{{"url", page}, {"include_subdomains", "no"}, {"limit", 3}}
            << std::vector<std::string>{"exact-new", "exact-old", "sub-parent"}
            << QStringList{"exact", "exact", "subdomain"};
        QTest::newRow("limit 1") << Json{{"url", page}, {"limit", 1}} << std::vector<std::string>{"exact-new"}
                                 << QStringList{"exact"};
        QTest::newRow("other domain") << Json{{"url", "https://www.example.org/"}} << std::vector<std::string>{"other"}
                                      << QStringList{"subdomain"};
        QTest::newRow("one-label host") << Json{{"url", "http://localhost:8080/"}} << std::vector<std::string>{"local"}
                                        << QStringList{"exact"};
        QTest::newRow("one-label login above the page")
            << Json{{"url", "https://wiki.internal/"}} << std::vector<std::string>{"intranet"}
            << QStringList{"subdomain"};
        QTest::newRow("no match") << Json{{"url", "https://unrelated.test/"}} << std::vector<std::string>{}
                                  << QStringList{};
    }

    void lookup()
    {
        QFETCH(Json, fields);
        QFETCH(std::vector<std::string>, ids);
        QFETCH(QStringList, qualities);
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const Json answer = browser.answerTo(browser.send("lookup", fields));
        QCOMPARE(answer.value("type", ""), std::string("lookup_result"));
        QCOMPARE(idsOf(answer), ids);
        QStringList found;
        for (const Json& item : answer["items"]) {
            found << QString::fromStdString(item["url_match_quality"].get<std::string>());
        }
        QCOMPARE(found, qualities);
    }

    void summaryMembers()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const Json answer =
            browser.answerTo(browser.send("lookup", Json{{"url", "https://shop.example.com"}, {"limit", 1}}));
        const Json& summary = answer["items"][0];
        QCOMPARE(keysOf(answer), (QStringList{"type", "version", "items", "id"}));
        QCOMPARE(keysOf(summary), (QStringList{"id", "name", "username", "url", "url_match_quality", "favorite",
                                               "has_totp", "last_used_at", "account_id"}));
        QVERIFY(summary["name"] == Json("Shop new"));
        QVERIFY(summary["username"] == Json("Shop new-user"));
        QVERIFY(summary["url"] == Json("https://shop.example.com"));
        QVERIFY(summary["favorite"] == Json(true));
        QVERIFY(summary["has_totp"] == Json(false));
        QCOMPARE(summary["last_used_at"].get<std::int64_t>(),
                 QDateTime::fromString("2026-03-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
        QVERIFY(summary["account_id"] == Json("account-1"));
        QVERIFY(browser.frames.last().dump().find(shopPassword) == std::string::npos);
    }

    void listRecent()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const Json answer = browser.answerTo(browser.send("list_recent"));
        const std::vector<std::string> ids = idsOf(answer);
        QCOMPARE(ids.size(), std::size_t(10));
        QCOMPARE(
            std::vector<std::string>(ids.begin(), ids.begin() + 7),
            (std::vector<std::string>{"fuzzy", "exact-new", "sub-parent", "exact-old", "other", "sub-child", "local"}));
        QVERIFY(answer["items"][0]["url_match_quality"] == Json("none"));
        QVERIFY(std::find(ids.begin(), ids.end(), "card") == ids.end());

        const Json all = browser.answerTo(browser.send("list_recent", Json{{"limit", 50}}));
        QCOMPARE(idsOf(all).size(), std::size_t(17)); // every login, no card
    }

    void revealOnlyUsernameAsksNothing()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send(
            "reveal", Json{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"username"})}});
        const Json answer = browser.answerTo(id);
        QCOMPARE(keysOf(answer), (QStringList{"type", "item_id", "username", "id"}));
        QVERIFY(answer["username"] == Json("Shop old-user"));
        QVERIFY(ui.asked.isEmpty());
        QCOMPARE(
            browser.outcomeOf(browser.send(
                "reveal", Json{{"item_id", "card"}, {"purpose", "autofill"}, {"fields", Json::array({"username"})}})),
            QStringLiteral("error:not_found"));
    }

    void revealAsksFirst_data()
    {
        QTest::addColumn<bool>("allow");
        QTest::newRow("allowed") << true;
        QTest::newRow("denied") << false;
    }

    void revealAsksFirst()
    {
        QFETCH(bool, allow);
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send("reveal", Json{{"item_id", "fuzzy"},
                                                           {"purpose", "autofill"},
                                                           {"fields", Json::array({"username", "password"})},
                                                           {"url", "https://Shop.Example.com/login"}});
        QVERIFY(browser.answerTo(id).is_null());
        QCOMPARE(ui.asked.size(), 1);
        const auto& question = ui.asked[0];
        QCOMPARE(question.kind, QuestionKind::FillPassword);
        QCOMPARE(question.itemName, QStringLiteral("Mail"));
        QCOMPARE(question.username, QStringLiteral("Mail-user"));
        QCOMPARE(question.pageHost, QStringLiteral("shop.example.com"));
        QCOMPARE(question.itemHost, QStringLiteral("mail.example.com"));
        QVERIFY(question.hostMismatch);

        ui.answerLast(allow);
        if (allow) {
            const Json answer = browser.answerTo(id);
            QCOMPARE(keysOf(answer), (QStringList{"type", "item_id", "username", "password", "id"}));
            QVERIFY(answer["password"] == Json(shopPassword));
        } else {
            QCOMPARE(browser.outcomeOf(id), QStringLiteral("error:user_denied"));
            QCOMPARE(browser.messageOf(id), QStringLiteral("Denied in Tarnwick Passwords."));
            QVERIFY(browser.frames.last().dump().find(shopPassword) == std::string::npos);
        }
        ui.answers[0](true); // a second answer to the same question does nothing
        QCOMPARE(browser.frames.size(), 2);
    }

    void oneTimeCode()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        QCOMPARE(browser.outcomeOf(browser.send("totp", Json{{"item_id", "exact-old"}})),
                 QStringLiteral("error:not_found"));
        QVERIFY(ui.asked.isEmpty());

        const std::string id = browser.send("totp", Json{{"item_id", "with-code"}});
        QCOMPARE(ui.asked.size(), 1);
        QCOMPARE(ui.asked[0].kind, QuestionKind::UseOneTimeCode);
        QVERIFY(ui.asked[0].pageHost.isEmpty());
        ui.answerLast(true);
        const Json answer = browser.answerTo(id);
        QCOMPARE(keysOf(answer), (QStringList{"type", "totp_code", "totp_seconds_remaining", "id"}));
        QVERIFY(QRegularExpression("^[0-9]{6}$")
                    .match(QString::fromStdString(answer["totp_code"].get<std::string>()))
                    .hasMatch());

        const std::string reveal = browser.send(
            "reveal", Json{{"item_id", "with-code"}, {"purpose", "totp"}, {"fields", Json::array({"totp"})}});
        QCOMPARE(ui.asked.last().kind, QuestionKind::UseOneTimeCode);
        ui.answerLast(true);
        QCOMPARE(keysOf(browser.answerTo(reveal)),
                 (QStringList{"type", "item_id", "totp_code", "totp_seconds_remaining", "id"}));
    }

    void queueHoldsEightWaiting()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const Json fields{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}};
        std::vector<std::string> ids;
        for (int i = 0; i < 10; ++i) {
            ids.push_back(browser.send("reveal", fields));
        }
        QCOMPARE(ui.asked.size(), 1);
        QCOMPARE(browser.frames.size(), 2);
        QCOMPARE(browser.outcomeOf(ids[9]), QStringLiteral("error:rate_limited"));
        QCOMPARE(browser.messageOf(ids[9]), QStringLiteral("Too many requests are waiting for you to answer."));

        // In arrival order, one at a time.
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(ui.asked.size(), i + 1);
            ui.answerLast(i % 2 == 0);
            QCOMPARE(browser.outcomeOf(ids[std::size_t(i)]),
                     i % 2 == 0 ? QStringLiteral("reveal_result") : QStringLiteral("error:user_denied"));
        }
        QCOMPARE(ui.asked.size(), 9);
    }

    void waitingQuestionExpiresUnseen()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const Json fields{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}};
        const std::string first = browser.send("reveal", fields);
        clockMs += 1000;
        const std::string second = browser.send("reveal", fields);
        clockMs += 54000; // the second has waited 54 s: one second left
        const std::string third = browser.send("reveal", fields);
        clockMs += 1000;
        ui.answerLast(false);
        QCOMPARE(browser.outcomeOf(first), QStringLiteral("error:user_denied"));
        QCOMPARE(browser.outcomeOf(second), QStringLiteral("error:confirmation_timeout"));
        QCOMPARE(browser.messageOf(second), QStringLiteral("No answer in time."));
        QCOMPARE(ui.asked.size(), 2); // the third is shown, the second never was
        QVERIFY(browser.answerTo(third).is_null());
    }

    void shownQuestionExpires()
    {
        const auto bridge = service(*unlocked, 50);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send(
            "reveal", Json{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}});
        QTRY_COMPARE(browser.outcomeOf(id), QStringLiteral("error:confirmation_timeout"));
        QCOMPARE(ui.dismissals, 1);
    }

    // A prompt taken away may still report its answer; it must not decide the question after it.
    void lateAnswerDecidesNothing()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser first(*bridge);
        BridgeBrowser second(*bridge);
        QVERIFY(first.handshake());
        QVERIFY(second.handshake());
        const Json fields{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}};
        first.send("reveal", fields);
        const std::string waiting = second.send("reveal", fields);
        first.close();
        QCOMPARE(ui.asked.size(), 2);
        ui.answers[0](true);
        QVERIFY(second.answerTo(waiting).is_null());
        ui.answers[1](false);
        QCOMPARE(second.outcomeOf(waiting), QStringLiteral("error:user_denied"));
    }

    void closedConnectionIsNeverAsked()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser shown(*bridge);
        BridgeBrowser gone(*bridge);
        BridgeBrowser next(*bridge);
        for (BridgeBrowser* browser : {&shown, &gone, &next}) {
            QVERIFY(browser->handshake());
        }
        const Json fields{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}};
        shown.send("reveal", fields);
        gone.send("reveal", Json{{"item_id", "fuzzy"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}});
        const std::string last = next.send("reveal", fields);
        gone.close();
        shown.close(); // the shown question goes, and the next waiting one is shown
        QCOMPARE(ui.dismissals, 1);
        QCOMPARE(ui.asked.size(), 2);
        QCOMPARE(ui.asked[1].itemName, QStringLiteral("Shop old"));
        QCOMPARE(gone.frames.size(), 1);
        ui.answerLast(true);
        QCOMPARE(next.outcomeOf(last), QStringLiteral("reveal_result"));
    }

    // Quitting while a question is shown takes it away; the prompt's late answer reaches nothing.
    void quittingTakesTheQuestionAway()
    {
        auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        browser.send("reveal",
                     Json{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}});
        QCOMPARE(ui.asked.size(), 1);
        bridge.reset();
        QCOMPARE(ui.dismissals, 1);
        ui.answers[0](true);
        QCOMPARE(browser.frames.size(), 1);
    }

    void unlockWaitersTimeOut()
    {
        const auto bridge = service(*locked, 55000, 50);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send("vault_state", Json{{"action", "unlock"}});
        QVERIFY(browser.answerTo(id).is_null());
        QCOMPARE(ui.broughtToFront, 1);
        QTRY_COMPARE(browser.outcomeOf(id), QStringLiteral("error:confirmation_timeout"));
        QCOMPARE(browser.messageOf(id), QStringLiteral("The vault wasn't unlocked in time."));
    }

    void storeChangeNotices()
    {
        const auto bridge = service(*unlocked);
        BridgeBrowser browser(*bridge);
        BridgeBrowser silent(*bridge); // no handshake, no events
        QVERIFY(browser.handshake());
        std::vector<SampleItem> items = sampleItems();
        for (SampleItem& item : items) {
            item.version = 2;
        }
        for (int i = 9; i <= 18; ++i) {
            items.push_back(login("filler-" + std::to_string(i), "Filler", "https://more.test"));
        }
        items.erase(items.begin()); // exact-old goes
        unlocked->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*unlocked, items));
        const QList<Json> notices = browser.events("item_changed");
        QCOMPARE(notices.size(), 20);
        QCOMPARE(keysOf(notices[0]), (QStringList{"type", "item_id"}));
        QVERIFY(silent.frames.isEmpty());

        // Look-ups see the new snapshot: new addresses are found, a deleted login is not.
        const Json more = browser.answerTo(browser.send("lookup", Json{{"url", "https://more.test/"}, {"limit", 50}}));
        QCOMPARE(idsOf(more).size(), std::size_t(10));
        const Json shop = browser.answerTo(browser.send("lookup", Json{{"url", "https://shop.example.com/"}}));
        QCOMPARE(idsOf(shop), (std::vector<std::string>{"exact-new", "sub-parent", "sub-child", "fuzzy"}));
    }

    void saveValidation_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<Json>("fields");
        QTest::addColumn<bool>("open"); // the saving vault, else a locked one
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("message");

        const QString phase1Text = QStringLiteral("url, username, name and is_update are required.");
        const QString phase2Text = QStringLiteral("session_id and encrypted_password are required.");
        const QString invalid = QStringLiteral("error:validation_error");
        auto without = [](const char* key) {
            Json fields = newLogin();
            fields.erase(key);
            return fields;
        };
        auto with = [](const char* key, Json value) {
            Json fields = newLogin();
            fields[key] = std::move(value);
            return fields;
        };
        QTest::newRow("no url") << "save_phase1" << without("url") << true << invalid << phase1Text;
        QTest::newRow("url without scheme")
            << "save_phase1" << with("url", "shop.example.com") << true << invalid << phase1Text;
        QTest::newRow("no username") << "save_phase1" << without("username") << true << invalid << phase1Text;
        QTest::newRow("username a number") << "save_phase1" << with("username", 5) << true << invalid << phase1Text;
        QTest::newRow("empty name") << "save_phase1" << with("name", "") << true << invalid << phase1Text;
        QTest::newRow("no is_update") << "save_phase1" << without("is_update") << true << invalid << phase1Text;
        QTest::newRow("is_update a string")
            << "save_phase1" << with("is_update", "false") << true << invalid << phase1Text;
        QTest::newRow("new login, locked") << "save_phase1" << newLogin() << false << "error:vault_locked"
                                           << "The vault is locked.";
        QTest::newRow("update of an unknown id") << "save_phase1" << updateOf("nowhere") << true << "error:not_found"
                                                 << "No such login to update.";
        QTest::newRow("update of a card") << "save_phase1" << updateOf("card") << true << "error:not_found"
                                          << "No such login to update.";
        Json noId = updateOf("rich");
        noId.erase("existing_item_id");
        QTest::newRow("update without existing_item_id") << "save_phase1" << noId << true << "error:not_found"
                                                         << "No such login to update.";
        QTest::newRow("no session_id") << "save_phase2" << Json{{"encrypted_password", "AAAA"}} << true << invalid
                                       << phase2Text;
        QTest::newRow("empty encrypted_password")
            << "save_phase2" << Json{{"session_id", "sess_1"}, {"encrypted_password", ""}} << true << invalid
            << phase2Text;
        QTest::newRow("phase 2, locked") << "save_phase2"
                                         << Json{{"session_id", "sess_1"}, {"encrypted_password", "AAAA"}} << false
                                         << "error:vault_locked"
                                         << "The vault is locked.";
        QTest::newRow("unknown session") << "save_phase2"
                                         << Json{{"session_id", "sess_1"}, {"encrypted_password", "AAAA"}} << true
                                         << "error:session_expired"
                                         << "That save has expired. Try again.";
    }

    void saveValidation()
    {
        QFETCH(QString, type);
        QFETCH(Json, fields);
        QFETCH(bool, open);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        QVERIFY(serveSavingVault());
        const auto bridge = service(open ? *saving : *locked);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send(type.toStdString(), fields);
        QCOMPARE(browser.outcomeOf(id), outcome);
        QCOMPARE(browser.messageOf(id), message);
        QVERIFY(ui.asked.isEmpty());
    }

    void readOnlyVaultRefusesSaving_data()
    {
        QTest::addColumn<Json>("fields");
        QTest::newRow("new login") << newLogin();
        QTest::newRow("update") << updateOf("rich");
    }

    void readOnlyVaultRefusesSaving()
    {
        QFETCH(Json, fields);
        QVERIFY(serveSavingVault(true));
        const QString reason = saving->app().readOnlyReason();
        QVERIFY(!reason.isEmpty());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send("save_phase1", fields);
        QCOMPARE(browser.outcomeOf(id), QStringLiteral("error:internal_error"));
        QCOMPARE(browser.messageOf(id), reason);
        QVERIFY(ui.asked.isEmpty());
    }

    void savesNewLogin_data()
    {
        QTest::addColumn<std::optional<std::string>>("folderId");
        QTest::addColumn<Json>("savedFolder");
        QTest::newRow("no folder") << std::optional<std::string>() << Json(nullptr);
        QTest::newRow("a folder of the vault") << std::optional<std::string>("f-work") << Json("f-work");
        QTest::newRow("an unknown folder") << std::optional<std::string>("f-gone") << Json(nullptr);
        QTest::newRow("an empty folder id") << std::optional<std::string>("") << Json(nullptr);
    }

    void savesNewLogin()
    {
        QFETCH(std::optional<std::string>, folderId);
        QFETCH(Json, savedFolder);
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());

        const std::string phase1 = browser.send("save_phase1", newLogin(folderId));
        QCOMPARE(ui.asked.size(), 1);
        QVERIFY(browser.answerTo(phase1).is_null());
        const auto& question = ui.asked[0];
        QCOMPARE(question.kind, QuestionKind::SaveLogin);
        QCOMPARE(question.itemName, QStringLiteral("Shop signup"));
        QCOMPARE(question.username, QStringLiteral("ann@example.com"));
        QCOMPARE(question.pageHost, QStringLiteral("shop.example.com"));
        QVERIFY(question.itemHost.isEmpty());
        QVERIFY(!question.hostMismatch);
        ui.answerLast(true);
        const Json opened = browser.answerTo(phase1);
        QCOMPARE(keysOf(opened), (QStringList{"type", "session_id", "ephemeral_public_key", "id"}));
        QVERIFY(opened["type"] == Json("save_phase1_response"));
        QVERIFY(QRegularExpression("^sess_[0-9a-f]{32}$")
                    .match(QString::fromStdString(opened["session_id"].get<std::string>()))
                    .hasMatch());
        QCOMPARE(qh::crypto::base64Decode(opened["ephemeral_public_key"].get<std::string>()).size(), std::size_t(32));

        const std::string password = "new shop password 1618";
        const std::string phase2 =
            browser.send("save_phase2", Json{{"session_id", opened["session_id"]},
                                             {"encrypted_password", sealedFor(opened, password)}});
        QVERIFY(browser.answerTo(phase2).is_null()); // not before the server has it
        const Write write = answerWrite("POST", "/items", 200, "saved-1");
        QVERIFY(write.body["folderId"] == savedFolder);
        QVERIFY(write.body["isFavorite"] == Json(false));
        QVERIFY(write.body["type"] == Json(0));
        QCOMPARE(qh::vault::dumpJson(write.payload),
                 qh::vault::dumpJson(Json{{"v", 1},
                                          {"type", "login"},
                                          {"name", "Shop signup"},
                                          {"username", "ann@example.com"},
                                          {"password", password},
                                          {"url", "https://Shop.Example.com/signup?step=2"}}));
        const Json done = browser.answerTo(phase2);
        QCOMPARE(keysOf(done), (QStringList{"type", "item_id", "success", "id"}));
        QVERIFY(done["type"] == Json("save_complete"));
        QVERIFY(done["item_id"] == Json("saved-1"));
        QVERIFY(done["success"] == Json(true));

        const auto* saved = saving->app().store().find("saved-1");
        QVERIFY(saved);
        QCOMPARE(saved->payload.string("password").value_or(std::string()), password);
        for (const Json& frame : browser.frames) {
            QVERIFY(frame.dump().find(password) == std::string::npos);
        }
    }

    void deniedSaveOpensNoSession()
    {
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string id = browser.send("save_phase1", newLogin());
        ui.answerLast(false);
        QCOMPARE(browser.outcomeOf(id), QStringLiteral("error:user_denied"));
        QCOMPARE(browser.messageOf(id), QStringLiteral("Denied in Tarnwick Passwords."));
        QCOMPARE(browser.frames.size(), 2);
    }

    // The new password and user name go into the login as the server holds it; every other field,
    // its folder and its favourite flag stay.
    void updateChangesOnlyPasswordAndUsername()
    {
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const std::string phase1 = browser.send("save_phase1", updateOf("rich", "ann.new"));
        QCOMPARE(ui.asked.size(), 1);
        const auto& question = ui.asked[0];
        QCOMPARE(question.kind, QuestionKind::UpdateLogin);
        QCOMPARE(question.itemName, QStringLiteral("Bank"));
        QCOMPARE(question.username, QStringLiteral("ann")); // the saved one, not the new
        QCOMPARE(question.itemHost, QStringLiteral("bank.example.com"));
        QCOMPARE(question.pageHost, QStringLiteral("bank.example.com"));
        QVERIFY(!question.hostMismatch);
        ui.answerLast(true);
        const Json opened = browser.answerTo(phase1);

        const std::string password = "new bank password 4669";
        const std::string phase2 =
            browser.send("save_phase2", Json{{"session_id", opened["session_id"]},
                                             {"encrypted_password", sealedFor(opened, password)}});
        const Write write = answerWrite("PUT", "/items/rich", 200, "rich");
        QVERIFY(write.body["expectedVersion"] == Json(3));
        QVERIFY(write.body["folderId"] == Json("f-work"));
        QVERIFY(write.body["isFavorite"] == Json(true));
        Json expected = savingItems().back().payload;
        expected["username"] = "ann.new";
        expected["password"] = password;
        QCOMPARE(qh::vault::dumpJson(write.payload), qh::vault::dumpJson(expected));
        QCOMPARE(browser.outcomeOf(phase2), QStringLiteral("save_complete"));
        QVERIFY(browser.answerTo(phase2)["item_id"] == Json("rich"));
        QCOMPARE(saving->app().store().find("rich")->payload.string("password").value_or(std::string()), password);
    }

    void updateMeetsAConflict_data()
    {
        QTest::addColumn<int>("latestStatus");
        QTest::addColumn<int>("retryStatus"); // 0: no retry expected
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("message");

        QTest::newRow("retried and saved") << 200 << 200 << "save_complete" << QString();
        QTest::newRow("second conflict") << 200 << 409 << "error:internal_error"
                                         << "This item was changed elsewhere.";
        QTest::newRow("deleted meanwhile") << 404 << 0 << "error:not_found"
                                           << "That login has been deleted.";
        QTest::newRow("latest copy unreadable") << 500 << 0 << "error:internal_error"
                                                << "Couldn't save the login.";
    }

    void updateMeetsAConflict()
    {
        QFETCH(int, latestStatus);
        QFETCH(int, retryStatus);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        ui.autoAnswer = true;
        const int sentBefore = saving->transport.countSent("/items/rich");
        const Json opened = allowedPhase1(browser, updateOf("rich"));
        const std::string password = "conflicting password 5772";
        const std::string phase2 =
            browser.send("save_phase2", Json{{"session_id", opened["session_id"]},
                                             {"encrypted_password", sealedFor(opened, password)}});
        const QByteArray conflict = R"({"error":"version_mismatch"})";
        QVERIFY(answerWrite("PUT", "/items/rich", 409, "rich", conflict).body.is_object());
        QVERIFY(browser.answerTo(phase2).is_null());

        // Someone else renamed it and added a note meanwhile.
        SampleItem elsewhere = savingItems().back();
        elsewhere.payload["name"] = "Bank (joint)";
        elsewhere.payload["notes"] = "Changed elsewhere";
        elsewhere.version = 7;
        const QByteArray latest = QByteArray::fromStdString(
            qh::vault::parseJson(qh::test::SampleVault(saving->app()).items({elsewhere}).toStdString())[0].dump());
        QVERIFY(saving->answer("/items/rich", latestStatus, latestStatus == 200 ? latest : QByteArray("{}")));
        if (retryStatus != 0) {
            const Write retry = answerWrite("PUT", "/items/rich", retryStatus, "rich", conflict);
            QVERIFY(retry.body["expectedVersion"] == Json(7));
            Json expected = elsewhere.payload;
            expected["password"] = password;
            QCOMPARE(qh::vault::dumpJson(retry.payload), qh::vault::dumpJson(expected));
        }
        QCOMPARE(browser.outcomeOf(phase2), outcome);
        QCOMPARE(browser.messageOf(phase2), message);
        QCOMPARE(saving->transport.countSent("/items/rich") - sentBefore,
                 retryStatus != 0 ? 3 : 2); // never a third write
    }

    void saveFailureMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");

        QTest::newRow("no message from the server")
            << 500 << QByteArray("{}") << QString() << "Couldn't save the login.";
        QTest::newRow("the server's message") << 400 << QByteArray(R"({"message":"Names are at most 200 characters."})")
                                              << QString() << "Names are at most 200 characters.";
        QTest::newRow("no answer at all") << 0 << QByteArray() << "The connection was reset."
                                          << "The connection was reset.";
    }

    void saveFailureMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        ui.autoAnswer = true;
        const Json opened = allowedPhase1(browser, newLogin());
        const std::string phase2 = browser.send(
            "save_phase2", Json{{"session_id", opened["session_id"]}, {"encrypted_password", sealedFor(opened, "pw")}});
        QVERIFY(answerWrite("POST", "/items", status, "unused", body, failure).body.is_object());
        QCOMPARE(browser.outcomeOf(phase2), QStringLiteral("error:internal_error"));
        QCOMPARE(browser.messageOf(phase2), message);
    }

    void unreadablePasswordEndsTheSession_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("sealed to another key") << "other key";
        QTest::newRow("not Base64") << "not base64";
        QTest::newRow("Base64 without its padding") << "no padding";
        QTest::newRow("Base64 with a line break") << "line break";
        QTest::newRow("URL-safe Base64") << "url-safe";
        QTest::newRow("an empty password") << "empty";
        QTest::newRow("too short for a box") << "short";
    }

    void unreadablePasswordEndsTheSession()
    {
        QFETCH(QString, how);
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        ui.autoAnswer = true;
        const Json opened = allowedPhase1(browser, newLogin());
        const int writesBefore = writesSent();
        // Ten characters seal to 82 bytes, whose Base64 ends in "==".
        std::string sealed = sealedFor(opened, "tenletters");
        QVERIFY(sealed.ends_with("=="));
        if (how == "other key") {
            const Json other = allowedPhase1(browser, newLogin());
            sealed = sealedFor(other, "tenletters");
        } else if (how == "not base64") {
            sealed = "not Base64 at all!";
        } else if (how == "no padding") {
            sealed.resize(sealed.size() - 2);
        } else if (how == "line break") {
            sealed.insert(40, "\n");
        } else if (how == "url-safe") {
            while (sealed.find_first_of("+/") == std::string::npos) {
                sealed = sealedFor(opened, "tenletters");
            }
            std::replace(sealed.begin(), sealed.end(), '+', '-');
            std::replace(sealed.begin(), sealed.end(), '/', '_');
        } else if (how == "empty") {
            sealed = sealedFor(opened, "");
        } else {
            sealed = qh::crypto::base64Encode(qh::crypto::Bytes(71, 1));
        }
        const Json request{{"session_id", opened["session_id"]}, {"encrypted_password", sealed}};
        const std::string first = browser.send("save_phase2", request);
        QCOMPARE(browser.outcomeOf(first), QStringLiteral("error:validation_error"));
        QCOMPARE(browser.messageOf(first), QStringLiteral("The password couldn't be read."));

        const std::string again = browser.send(
            "save_phase2", Json{{"session_id", opened["session_id"]}, {"encrypted_password", sealedFor(opened, "pw")}});
        QCOMPARE(browser.outcomeOf(again), QStringLiteral("error:session_expired"));
        QCOMPARE(writesSent(), writesBefore);
    }

    void sessionIsUsedOnceByItsConnection_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("age"); // at the second save_phase2
        QTest::addColumn<bool>("saved");

        QTest::newRow("at 60 s") << "own" << qint64(60000) << true;
        QTest::newRow("after 60 s") << "own" << qint64(60001) << false;
        QTest::newRow("from another connection") << "other" << qint64(0) << false;
        QTest::newRow("a second time") << "twice" << qint64(0) << false;
    }

    void sessionIsUsedOnceByItsConnection()
    {
        QFETCH(QString, how);
        QFETCH(qint64, age);
        QFETCH(bool, saved);
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        BridgeBrowser other(*bridge);
        QVERIFY(browser.handshake());
        QVERIFY(other.handshake());
        ui.autoAnswer = true;
        const Json opened = allowedPhase1(browser, newLogin());
        const Json request{{"session_id", opened["session_id"]}, {"encrypted_password", sealedFor(opened, "pw")}};
        if (how == "twice") {
            browser.send("save_phase2", request);
            QVERIFY(answerWrite("POST", "/items", 200, "saved-once").body.is_object());
        }
        clockMs += age;
        BridgeBrowser& sender = how == "other" ? other : browser;
        const std::string id = sender.send("save_phase2", request);
        if (saved) {
            QVERIFY(answerWrite("POST", "/items", 200, "saved-2").body.is_object());
            QCOMPARE(sender.outcomeOf(id), QStringLiteral("save_complete"));
            return;
        }
        QCOMPARE(sender.outcomeOf(id), QStringLiteral("error:session_expired"));
        QCOMPARE(sender.messageOf(id), QStringLiteral("That save has expired. Try again."));
        if (how == "other") { // the session stays its own connection's
            const std::string own = browser.send("save_phase2", request);
            QVERIFY(answerWrite("POST", "/items", 200, "saved-3").body.is_object());
            QCOMPARE(browser.outcomeOf(own), QStringLiteral("save_complete"));
        }
    }

    void fifthSessionIsRefused()
    {
        QVERIFY(serveSavingVault());
        const auto bridge = service(*saving);
        BridgeBrowser browser(*bridge);
        BridgeBrowser other(*bridge);
        QVERIFY(browser.handshake());
        QVERIFY(other.handshake());
        ui.autoAnswer = true;
        std::vector<Json> sessions;
        for (int i = 0; i < 4; ++i) {
            sessions.push_back(allowedPhase1(browser, newLogin()));
            QVERIFY(sessions.back()["type"] == Json("save_phase1_response"));
            clockMs += 10000;
        }
        const std::string fifth = browser.send("save_phase1", newLogin());
        QCOMPARE(ui.asked.size(), 5); // asked first, refused once allowed
        QCOMPARE(browser.outcomeOf(fifth), QStringLiteral("error:rate_limited"));
        QCOMPARE(browser.messageOf(fifth), QStringLiteral("Too many saves at once."));
        QVERIFY(allowedPhase1(other, newLogin())["type"] == Json("save_phase1_response"));

        // Once the first is past its minute, the next allowed save takes its place.
        clockMs += 20001;
        QVERIFY(allowedPhase1(browser, newLogin())["type"] == Json("save_phase1_response"));
        const std::string expired =
            browser.send("save_phase2", Json{{"session_id", sessions[0]["session_id"]},
                                             {"encrypted_password", sealedFor(sessions[0], "pw")}});
        QCOMPARE(browser.outcomeOf(expired), QStringLiteral("error:session_expired"));
        const std::string full = browser.send("save_phase1", newLogin());
        QCOMPARE(browser.outcomeOf(full), QStringLiteral("error:rate_limited"));
    }

    // The password arrives sealed and leaves encrypted: once a save has ended, here refused by the
    // server so that no store holds the login, no piece of it is left in the process. The sanitizer
    // keeps freed blocks readable, so a copy freed without zeroing is found too.
    void failedSaveLeavesNoCopyOfThePassword()
    {
        QVERIFY(serveSavingVault());
        const qh::test::MaskedSecret secret(24);
        std::string sealed;
        std::string session;
        {
            const auto bridge = service(*saving);
            BridgeBrowser browser(*bridge);
            QVERIFY(browser.handshake());
            ui.autoAnswer = true;
            const Json opened = allowedPhase1(browser, updateOf("rich"));
            std::string plain;
            plain.reserve(secret.size());
            for (std::size_t i = 0; i < secret.size(); ++i) {
                plain.push_back(secret.at(i));
            }
            sealed = sealedFor(opened, plain);
            sodium_memzero(plain.data(), plain.size());
            const std::string id =
                browser.send("save_phase2", Json{{"session_id", opened["session_id"]}, {"encrypted_password", sealed}});
            // Answered unread: decrypting the write here would leave the test's own copies.
            QVERIFY(saving->answer("/items/rich", 409, R"({"error":"version_mismatch"})")); // the PUT
            QVERIFY(saving->answer("/items/rich", 500, "{}"));                              // the fresh copy
            QCOMPARE(browser.outcomeOf(id), QStringLiteral("error:internal_error"));
        }
        saving->transport.sent.clear(); // encrypted, but the test keeps no more than it needs
        QCoreApplication::processEvents();
        const qh::test::SecretCopies copies = qh::test::findCopies(secret);
        QVERIFY(copies.bytesRead > 0);
        QVERIFY2(copies.none(), qPrintable(copies.where.join(QStringLiteral("; "))));
    }

    // Last: it locks the vault it was given.
    void lockEndsEveryQuestion()
    {
        const auto driver = openVault();
        QVERIFY(driver);
        const auto bridge = service(*driver);
        BridgeBrowser browser(*bridge);
        QVERIFY(browser.handshake());
        const Json fields{{"item_id", "exact-old"}, {"purpose", "autofill"}, {"fields", Json::array({"password"})}};
        const std::string shown = browser.send("reveal", fields);
        const std::string waiting = browser.send("totp", Json{{"item_id", "with-code"}});
        const std::string lock = browser.send("vault_state", Json{{"action", "lock"}});
        QCOMPARE(driver->app().state().phase, qh::client::Phase::Locked);
        QCOMPARE(ui.dismissals, 1);
        QCOMPARE(browser.outcomeOf(lock), QStringLiteral("vault_state_result"));
        QVERIFY(browser.answerTo(lock)["vault_unlocked"] == Json(false));
        QCOMPARE(browser.outcomeOf(shown), QStringLiteral("error:vault_locked"));
        QCOMPARE(browser.outcomeOf(waiting), QStringLiteral("error:vault_locked"));
        QCOMPARE(browser.events("vault_locked").size(), 1);
        QCOMPARE(keysOf(browser.frames.last()), QStringList{"type"});
        ui.answers[0](true);
        QCOMPARE(ui.asked.size(), 1);
        QVERIFY(browser.frames.size() == 5);
        for (const Json& frame : browser.frames) {
            QVERIFY(frame.dump().find(shopPassword) == std::string::npos);
        }
    }
};

QTEST_GUILESS_MAIN(TestBridgeService)
#include "tst_bridge_service.moc"
