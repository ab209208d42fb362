// The browser protocol against a real controller whose server the test plays: envelope, limits,
// look-ups, the question queue and the events.
#include "client/bridge/bridge_service.h"
#include "support/bridge_browser.h"
#include "support/controller_driver.h"
#include "support/sample_vault.h"
#include "support/scripted_bridge_ui.h"

#include <QDateTime>
#include <QTest>

#include <memory>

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

class TestBridgeService : public QObject
{
    Q_OBJECT

    // A locked controller (never started) and an unlocked one holding sampleItems().
    std::unique_ptr<ControllerDriver> locked;
    std::unique_ptr<ControllerDriver> unlocked;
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

private slots:
    void initTestCase()
    {
        locked = std::make_unique<ControllerDriver>();
        unlocked = openVault();
        QVERIFY(unlocked);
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
        QTest::newRow("save until saving exists")
            << QByteArray("{" + id + ",\"type\":\"save_phase1\",\"version\":1}") << true << "error:not_implemented"
            << "Unknown operation.";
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
