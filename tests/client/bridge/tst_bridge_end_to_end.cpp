// A browser's whole road through the real bridge socket, the protocol service and a real vault on
// the stand-in server: the peer does the proof handshake as the native host would.
#include "bridge-common/bridge_pipe.h"
#include "bridge-common/private_file.h"
#include "client/bridge/bridge_server.h"
#include "client/bridge/bridge_service.h"
#include "crypto/base64.h"
#include "support/bridge_peer.h"
#include "support/controller_fixture.h"
#include "support/extension_seal.h"
#include "support/scripted_bridge_ui.h"
#include "support/stand_in_server.h"
#include "support/two_devices.h"
#include "vault/json_text.h"

#include <QTemporaryDir>
#include <QTest>

using namespace qh::client;
using qh::test::BridgePeer;
using qh::test::Device;
using qh::test::Running;
using qh::test::slowMs;
using Json = qh::vault::OrderedJson;

namespace {

constexpr auto forumPassword = "forum password 2718";

Json frameAt(const BridgePeer& peer, qsizetype index)
{
    const QByteArray& frame = peer.frames[index];
    return qh::vault::parseJson(std::string_view(frame.constData(), std::size_t(frame.size())));
}

// The first frame from index `from` on with this id, or, for an empty id, this event type. Item
// change notices may arrive between answers at any time (a reveal marks its login used).
Json waitFor(BridgePeer& peer, qsizetype from, const std::string& id, const std::string& event = {})
{
    for (qsizetype index = from;; ++index) {
        if (!peer.waitForFrames(index + 1, slowMs)) {
            return nullptr;
        }
        const Json frame = frameAt(peer, index);
        if (id.empty() ? !frame.contains("id") && frame.value("type", "") == event : frame.value("id", "") == id) {
            return frame;
        }
    }
}

void sendRequest(BridgePeer& peer, Json request, const std::string& id)
{
    request["id"] = id;
    request["version"] = 1;
    peer.send(QByteArray::fromStdString(qh::vault::dumpJson(request)));
}

// Sends one protocol request and returns its answer.
Json exchange(BridgePeer& peer, Json request, const std::string& id)
{
    const qsizetype from = peer.frames.size();
    sendRequest(peer, std::move(request), id);
    return waitFor(peer, from, id);
}

// The password sealed as the extension seals it, to the key of a save_phase1_response.
std::string sealedFor(const Json& phase1Answer, std::string_view password)
{
    const qh::crypto::Bytes key = qh::crypto::base64Decode(phase1Answer.value("ephemeral_public_key", std::string()));
    return qh::crypto::base64Encode(qh::test::sealAsExtension(password, key));
}

std::string payloadString(const VaultItem* item, const std::string& key)
{
    return item ? item->payload.string(key).value_or("(none)") : "(no item)";
}

// The application's bridge with scripted answers in place of the prompt; this test program
// plays the native host.
struct ScriptedBridge
{
    explicit ScriptedBridge(AppController& controller)
        : service(controller, ui)
        , dataDir(dir.filePath(QStringLiteral("data")))
        , bridge(service, dataDir, QCoreApplication::applicationFilePath(),
                 BridgeServer::Options{std::chrono::milliseconds(60000), {}, {}})
    {}

    QByteArray token() const
    {
        return qh::client::readPrivateFile(helperTokenPath(dataDir), 64).value_or(QByteArray());
    }

    qh::test::ScriptedBridgeUi ui;
    BridgeService service;
    QTemporaryDir dir;
    const QString dataDir;
    BridgeServer bridge;
};

} // namespace

class TestBridgeEndToEnd : public QObject, private qh::test::StandInServer
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString problem = startServer();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanupTestCase() { stopServer(); }

    void browserFillsFromTheVault()
    {
        Device device;
        Running app(device, server->baseUrl());
        QCOMPARE(app.openNewVault(*control, QStringLiteral("bridge@example.com")), QString());
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Forum");
        payload.setString("username", "robin");
        payload.setString("password", forumPassword);
        payload.setString("url", "https://forum.example.net");
        payload.setString("totp", "JBSWY3DPEHPK3PXP");
        const std::string itemId = qh::test::createLogin(app, payload);
        QVERIFY(!itemId.empty());

        ScriptedBridge desktop(*app.controller);
        QVERIFY(desktop.bridge.start());
        BridgePeer peer(desktop.dataDir);
        QVERIFY(peer.handshake(desktop.token()));
        qh::test::ScriptedBridgeUi& ui = desktop.ui;

        const Json ack = exchange(peer, Json{{"type", "handshake"}}, "11111111-2222-4333-8444-000000000001");
        QVERIFY(ack.value("type", "") == "handshake_ack");
        QVERIFY(ack["vault_unlocked"] == true);
        QVERIFY(ack["active_account"]["email"] == "bridge@example.com");

        const Json found = exchange(peer, Json{{"type", "lookup"}, {"url", "https://forum.example.net/login"}},
                                    "11111111-2222-4333-8444-000000000002");
        QCOMPARE(found["items"].size(), std::size_t(1));
        QVERIFY(found["items"][0]["id"] == itemId);
        QVERIFY(found["items"][0]["has_totp"] == true);

        const qsizetype before = peer.frames.size();
        const std::string revealId = "11111111-2222-4333-8444-000000000003";
        sendRequest(peer,
                    Json{{"type", "reveal"},
                         {"item_id", itemId},
                         {"purpose", "autofill"},
                         {"fields", Json::array({"username", "password", "totp"})},
                         {"url", "https://forum.example.net/login"}},
                    revealId);
        QTRY_COMPARE(ui.asked.size(), 1);
        QVERIFY(!ui.asked[0].hostMismatch);
        QCOMPARE(peer.frames.size(), before);
        ui.answerLast(true);
        const Json revealed = waitFor(peer, before, revealId);
        QVERIFY(revealed["password"] == forumPassword);
        QVERIFY(revealed["username"] == "robin");
        QCOMPARE(revealed["totp_code"].get<std::string>().size(), std::size_t(6));

        ui.autoAnswer = true;
        const Json code =
            exchange(peer, Json{{"type", "totp"}, {"item_id", itemId}}, "11111111-2222-4333-8444-000000000004");
        QVERIFY(code.value("type", "") == "totp_result");

        const qsizetype lockAt = peer.frames.size();
        const Json locked =
            exchange(peer, Json{{"type", "vault_state"}, {"action", "lock"}}, "11111111-2222-4333-8444-000000000005");
        QVERIFY(locked["vault_unlocked"] == false);
        QVERIFY(!waitFor(peer, lockAt, {}, "vault_locked").is_null());
        QCOMPARE(app.phase(), Phase::Locked);

        const qsizetype waiting = peer.frames.size();
        const std::string unlockId = "11111111-2222-4333-8444-000000000006";
        sendRequest(peer, Json{{"type", "vault_state"}, {"action", "unlock"}}, unlockId);
        QTRY_COMPARE(ui.broughtToFront, 1);
        QCOMPARE(peer.frames.size(), waiting);
        QCOMPARE(app.unlock(qh::test::testMasterPassword), QString());
        QVERIFY(!waitFor(peer, waiting, {}, "vault_unlocked").is_null());
        const Json opened = waitFor(peer, waiting, unlockId);
        QVERIFY(opened.value("type", "") == "vault_state_result");
        QVERIFY(opened["vault_unlocked"] == true);
    }

    // A login saved and a password changed from the browser reach the vault on the server, and
    // the account's other device reads them back.
    void browserSavesLogins()
    {
        qh::test::TwoDevices devices;
        QCOMPARE(devices.open(server->baseUrl(), *control, QStringLiteral("saver@example.com")), QString());
        Running& app = *devices.a;
        qh::vault::ItemPayload payload = qh::vault::ItemPayload::blank(qh::vault::ItemType::Login);
        payload.setString("name", "Forum");
        payload.setString("username", "robin");
        payload.setString("password", forumPassword);
        payload.setString("url", "https://forum.example.net");
        payload.setString("notes", "Recovery codes in the drawer");
        const std::string forumId = qh::test::createLogin(app, payload, true);
        QVERIFY(!forumId.empty());

        ScriptedBridge desktop(*app.controller);
        QVERIFY(desktop.bridge.start());
        BridgePeer peer(desktop.dataDir);
        QVERIFY(peer.handshake(desktop.token()));
        qh::test::ScriptedBridgeUi& ui = desktop.ui;
        QVERIFY(exchange(peer, Json{{"type", "handshake"}}, "22222222-2222-4333-8444-000000000001").value("type", "") ==
                "handshake_ack");

        // A new login, once the user has allowed it.
        const qsizetype before = peer.frames.size();
        const std::string askId = "22222222-2222-4333-8444-000000000002";
        sendRequest(peer,
                    Json{{"type", "save_phase1"},
                         {"url", "https://shop.example.com/signup"},
                         {"username", "ann@example.com"},
                         {"name", "Shop"},
                         {"is_update", false}},
                    askId);
        QTRY_COMPARE(ui.asked.size(), 1);
        QCOMPARE(ui.asked[0].kind, QuestionKind::SaveLogin);
        QCOMPARE(peer.frames.size(), before);
        ui.answerLast(true);
        const Json opened = waitFor(peer, before, askId);
        QVERIFY(opened.value("type", "") == "save_phase1_response");
        const std::string shopPassword = "shop password from the browser";
        const Json saved = exchange(peer,
                                    Json{{"type", "save_phase2"},
                                         {"session_id", opened["session_id"]},
                                         {"encrypted_password", sealedFor(opened, shopPassword)}},
                                    "22222222-2222-4333-8444-000000000003");
        QVERIFY(saved.value("type", "") == "save_complete");
        const std::string shopId = saved.value("item_id", "");
        const VaultItem* shop = app.controller->store().find(shopId);
        QCOMPARE(payloadString(shop, "password"), shopPassword);
        QCOMPARE(payloadString(shop, "name"), std::string("Shop"));
        QCOMPARE(payloadString(shop, "username"), std::string("ann@example.com"));
        QCOMPARE(payloadString(shop, "url"), std::string("https://shop.example.com/signup"));

        // A new password for the forum login; the rest of it stays.
        ui.autoAnswer = true;
        const Json update = exchange(peer,
                                     Json{{"type", "save_phase1"},
                                          {"url", "https://forum.example.net/login"},
                                          {"username", "robin"},
                                          {"name", "Forum"},
                                          {"is_update", true},
                                          {"existing_item_id", forumId}},
                                     "22222222-2222-4333-8444-000000000004");
        QCOMPARE(ui.asked.last().kind, QuestionKind::UpdateLogin);
        const std::string newForumPassword = "forum password changed 1414";
        const Json updated = exchange(peer,
                                      Json{{"type", "save_phase2"},
                                           {"session_id", update["session_id"]},
                                           {"encrypted_password", sealedFor(update, newForumPassword)}},
                                      "22222222-2222-4333-8444-000000000005");
        QVERIFY(updated.value("item_id", "") == forumId);
        const VaultItem* forum = app.controller->store().find(forumId);
        QCOMPARE(payloadString(forum, "password"), newForumPassword);
        QVERIFY(forum->isFavorite);

        // The server has both: the other device downloads them.
        QVERIFY(qh::test::synced(*devices.b));
        const VaultStore& other = devices.b->controller->store();
        QCOMPARE(payloadString(other.find(shopId), "password"), shopPassword);
        QCOMPARE(payloadString(other.find(forumId), "password"), newForumPassword);
        QCOMPARE(payloadString(other.find(forumId), "username"), std::string("robin"));
        QCOMPARE(payloadString(other.find(forumId), "name"), std::string("Forum"));
        QCOMPARE(payloadString(other.find(forumId), "url"), std::string("https://forum.example.net"));
        QCOMPARE(payloadString(other.find(forumId), "notes"), std::string("Recovery codes in the drawer"));
        QVERIFY(other.find(forumId)->isFavorite);

        // Locking ends every open save, also across an unlock.
        const Json pending = exchange(peer,
                                      Json{{"type", "save_phase1"},
                                           {"url", "https://shop.example.com/"},
                                           {"username", ""},
                                           {"name", "Later"},
                                           {"is_update", false}},
                                      "22222222-2222-4333-8444-000000000006");
        QVERIFY(pending.value("type", "") == "save_phase1_response");
        app.controller->lock(QString());
        QCOMPARE(app.unlock(qh::test::testMasterPassword), QString());
        const Json late = exchange(peer,
                                   Json{{"type", "save_phase2"},
                                        {"session_id", pending["session_id"]},
                                        {"encrypted_password", sealedFor(pending, "too late")}},
                                   "22222222-2222-4333-8444-000000000007");
        QVERIFY2(late.value("error", Json::object()).value("code", "") == "session_expired", late.dump().c_str());
    }
};

QTEST_GUILESS_MAIN(TestBridgeEndToEnd)
#include "tst_bridge_end_to_end.moc"
