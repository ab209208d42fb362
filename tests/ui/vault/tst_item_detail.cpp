/*
 * Exercises the vault item detail view against a ControllerDriver that unlocks an app once and
 * answers its requests through a test transport. Each test builds a fresh ItemDetail whose copy
 * callback, clock and URL opener are lambdas writing into copies, returning now and recording
 * opened, so clipboard, time and browser effects can be checked directly. serve() has the store
 * refresh and answers that refresh with sample items; show() looks an item up and hands it to
 * showItem. cards() flattens the rendered field cards into "Name=text [reveal] [open]" strings, so
 * whole layouts compare as lists. Delete and favourite tests answer a pending request by path with
 * a chosen status, and cleanup() drops any request left unanswered.
 */
#include "client/items/totp.h"
#include "client/security/watchtower_scan.h"
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/vault/field_card.h"
#include "ui/vault/item_detail.h"
#include "vault/json_text.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace qh::client;
using namespace qh::ui;
using qh::test::ControllerDriver;
using qh::test::loginPayload;
using qh::test::must;
using qh::test::textOf;
using qh::vault::OrderedJson;
using Sample = qh::test::SampleItem;

namespace {

// One call of the detail's copy callback. Tests check the card label, the copied value and the
// secret flag.
struct Copied
{
    QString label;
    QString value;
    bool secret = false;
};

// A Unix second one before a 30-second step ends.
constexpr std::int64_t lastSecondOfStep = 1700000009;
// A secret parseTotp accepts. It goes into login payloads and also feeds parseTotp and totpCode
// directly, so expected codes are computed rather than written out.
constexpr auto codeSecret = "JBFHX9CSUMMI2IFV";

// A notice counts as an error when its style sheet contains that fixed substring. Refused deletes
// must show it, and watchtower findings must not.
bool isError(const QLabel* notice)
{
    return notice->styleSheet().contains(QStringLiteral("255,85,68"));
}

} // namespace

class TestItemDetail : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    // Rebuilt in init() for every test, so reveal state and messages never carry over between
    // tests.
    std::unique_ptr<ItemDetail> detail;
    std::vector<Copied> copies;
    std::vector<QUrl> opened;
    // The only time the detail sees. Tests move it forward by hand to move the one-time code to
    // the next step.
    QDateTime now;

    // The store's next refresh answered with these items and folders, then the detail told.
    void serve(const std::vector<Sample>& items, const qh::test::SampleFolders& folders = {})
    {
        // Starts a refresh with an empty completion callback. serveVault then answers it. A failed
        // QVERIFY returns only from this helper, though the test is still marked failed.
        driver->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*driver, items, folders));
    }

    void show(const std::string& id)
    {
        // find() yields null for an id that is not in the store. The second argument is true
        // exactly then, which covers both a delete made here and a removal elsewhere.
        const VaultItem* item = driver->app().store().find(id);
        detail->showItem(item, item == nullptr);
    }

    // Each card as "Name=shown text", with the buttons beyond Copy that it offers.
    QStringList cards() const
    {
        QStringList described;
        // Cards are recognised by their "kind" property, not by class. The order is the order
        // findChildren returns.
        for (QFrame* card : detail->widget()->findChildren<QFrame*>()) {
            if (card->property("kind").toString() != QLatin1String("fieldCard")) {
                continue;
            }
            // The first label in a card is its name.
            const QString name = card->findChildren<QLabel*>().front()->text();
            // The one-time-code card is listed by name alone, because its code changes with the
            // clock.
            if (card->findChild<QLabel*>(QStringLiteral("totpCode"))) {
                described << name;
                continue;
            }
            // The value label is named "field:" plus the card name. Break characters are stripped,
            // so long values compare as typed.
            QString text = name + '=' + card->findChild<QLabel*>("field:" + name)->text().remove(QChar(0x200B));
            if (card->findChild<QPushButton*>("reveal:" + name)) {
                text += " [reveal]";
            }
            if (card->findChild<QPushButton*>("open:" + name)) {
                text += " [open]";
            }
            described << text;
        }
        return described;
    }

    QPushButton* button(const QString& name) const
    {
        // A missing button stops the whole run with qFatal, so callers can use the result without
        // a null check.
        auto* found = detail->findChild<QPushButton*>(name);
        if (!found) {
            qFatal("no button %s", qPrintable(name));
        }
        return found;
    }

    void press(const QString& name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    // The label's text without the invisible break points that let long values wrap.
    QString shown(const QString& card) const
    {
        return detail->findChild<QLabel*>("field:" + card)->text().remove(QChar(0x200B));
    }

private slots:
    // Reaching the unlocked state and serving an empty vault happen once. Every later test serves
    // its own items on top.
    void initTestCase()
    {
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        // The first sync after the unlock, so that every test starts from an idle store.
        QVERIFY(qh::test::serveVault(*driver, {}));
    }

    void init()
    {
        copies.clear();
        opened.clear();
        // Starts one second before a step ends, so the one-time-code card first shows "1s"
        // remaining.
        now = QDateTime::fromSecsSinceEpoch(lastSecondOfStep);
        detail = std::make_unique<ItemDetail>(driver->app(), [this](const QString& label, const QString& value,
                                                                     bool secret) {
            copies.push_back({label, value, secret});
        });
        detail->setClock([this] { return now; });
        detail->setUrlOpener([this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        // A fixed size, so layout-dependent checks such as longValuesFitTheColumn see the same
        // viewport each run.
        detail->resize(560, 900);
        detail->show();
    }

    void cleanup()
    {
        detail.reset();
        // An unanswered request from this test is discarded, so a later answer by path cannot hit
        // it.
        driver->transport.pending.clear();
    }

    void cardsByType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("typeLine");
        QTest::addColumn<QStringList>("expected");

        // Secret fields are masked as eight bullets with a Reveal button. The address also gets
        // Open, and the hidden custom field PIN is masked like the password.
        QTest::newRow("login with everything")
            << 0
            << "{\"name\":\"Mail\",\"username\":\"robin\",\"password\":\"hunter2\",\"url\":\"https://mail.example.com\","
                  "\"totp\":\"JBFHX9CSUMMI2IFV\",\"notes\":\"spare key under the mat\","
                  "\"customFields\":[{\"name\":\"PIN\",\"value\":\"4321\",\"hidden\":true},{\"name\":\"Recovery\",\"value\":\"blue sky\"}]}"
            << "Login"
            << QStringList{"Username=robin",
                           "Password=•••••••• [reveal]",
                           "Website=https://mail.example.com [open]",
                           "One-time code",
                           "Notes=spare key under the mat",
                           "PIN=•••••••• [reveal]",
                           "Recovery=blue sky"};
        // An empty username and address, whitespace-only notes and an otpauth address with no
        // secret parameter all leave no card, so only the password remains.
        QTest::newRow("login with blanks and an unusable code")
            << 0 << "{\"name\":\"Shop\",\"username\":\"\",\"password\":\"pw\",\"url\":\"\",\"totp\":\"otpauth://totp/Shop?issuer=Shop\",\"notes\":\"   \"}"
            << "Login" << QStringList{"Password=•••••••• [reveal]"};
        QTest::newRow("card")
            << 1
            << "{\"name\":\"Amex\",\"cardholderName\":\"R Hood\",\"number\":\"3782 822463 10005\",\"brand\":\"amex\","
                  "\"expiry\":\"04/29\",\"cvv\":\"1234\"}"
            << "Credit card"
            << QStringList{"Cardholder=R Hood", "Number=•••••••• [reveal]", "Brand=Amex", "Expires=04/29",
                           "Security code=•••••••• [reveal]"};
        // A secure note keeps its Note card even when the text is empty.
        QTest::newRow("empty note keeps its card") << 2 << "{\"name\":\"Blank\",\"notes\":\"\"}"
                                                   << "Secure note" << QStringList{"Note="};
        // The first name is trimmed to "Ada", the empty last name and phone give no card, and the
        // newline in the address is kept.
        QTest::newRow("identity")
            << 3
            << "{\"name\":\"Me\",\"firstName\":\"  Ada \",\"lastName\":\"\",\"email\":\"ada@example.com\",\"phone\":\"\","
                  "\"address\":\"1 Main St\\nSpringfield\",\"notes\":\"Passport in the drawer\"}"
            << "Identity"
            << QStringList{"Name=Ada", "Email=ada@example.com", "Address=1 Main St\nSpringfield",
                           "Notes=Passport in the drawer"};
        // Type 9 is unknown. A notice card explains, and the notes still show.
        QTest::newRow("unknown type")
            << 9 << "{\"name\":\"Future\",\"notes\":\"kept\"}"
            << "Unsupported"
            << QStringList{"Notice=This item type isn't supported in this app yet. Open it on the web.", "Notes=kept"};
    }

    void cardsByType()
    {
        QFETCH(int, type);
        QFETCH(QString, payload);
        QFETCH(QString, typeLine);
        QFETCH(QStringList, expected);
        serve({Sample("item", type, qh::vault::parseJson(payload.toStdString()))});
        show("item");
        QCOMPARE(cards(), expected);
        QCOMPARE(textOf(*detail, "itemType"), typeLine);
        QVERIFY(!must<QLabel>(*detail, "detailEmpty")->isVisible());
        // Edit, Delete and the star need a known type; nothing is listening for edits here.
        QCOMPARE(button("itemDelete")->isVisible(), type <= 3);
        QVERIFY(button("itemFavorite")->isVisible());
        QVERIFY(!button("itemEdit")->isVisible());
    }

    void cardNumberRevealsGroupedAndCopiesDigits_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("grouped");
        QTest::addColumn<QString>("digits");
        // Fifteen digits starting 37 or 34 group 4-6-5. Other fifteen-digit numbers group 4-4-4-3,
        // and sixteen digits group in fours. The copy is always the bare digits, whatever
        // separators were stored.
        QTest::newRow("15 digits from 37") << "3782-822463-10005"
                                           << "3782 822463 10005"
                                           << "378282246310005";
        QTest::newRow("15 digits from 34") << "341111111111111"
                                           << "3411 111111 11111"
                                           << "341111111111111";
        QTest::newRow("15 digits from elsewhere") << "411111111111111"
                                                  << "4111 1111 1111 111"
                                                  << "411111111111111";
        QTest::newRow("16 digits") << "4111 1111 1111 1111"
                                   << "4111 1111 1111 1111"
                                   << "4111111111111111";
    }

    void cardNumberRevealsGroupedAndCopiesDigits()
    {
        QFETCH(QString, number);
        QFETCH(QString, grouped);
        QFETCH(QString, digits);
        serve({Sample("card", 1, OrderedJson{{"name", "Card"}, {"number", number.toStdString()}})});
        show("card");
        // The mask is eight bullets regardless of the number's length.
        QCOMPARE(shown("Number"), QStringLiteral("••••••••"));
        press("reveal:Number");
        QCOMPARE(shown("Number"), grouped);
        QCOMPARE(button("reveal:Number")->text(), QStringLiteral("Hide"));
        QCOMPARE(button("reveal:Number")->accessibleName(), QStringLiteral("Hide Number"));
        press("copy:Number");
        QCOMPARE(copies.back().value, digits);
        QVERIFY(copies.back().secret);
        press("reveal:Number");
        QCOMPARE(shown("Number"), QStringLiteral("••••••••"));
        QCOMPARE(button("reveal:Number")->accessibleName(), QStringLiteral("Reveal Number"));
    }

    void copyHandsOnTheStoredValue_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("secret");
        QTest::newRow("username") << 0 << "Username"
                                  << "robin" << false;
        // The password is copied as stored while still masked. The spaces and "=>" in it show that
        // the copy does not come from the label.
        QTest::newRow("password, still masked") << 0 << "Password"
                                                << "pa => ss" << true;
        QTest::newRow("note text is sensitive") << 2 << "Note"
                                                << "the safe's combination" << true;
    }

    void copyHandsOnTheStoredValue()
    {
        QFETCH(int, type);
        QFETCH(QString, card);
        QFETCH(QString, value);
        QFETCH(bool, secret);
        // Only logins get a full payload. Every other type gets a bare name, and a note's text is
        // added for type 2.
        OrderedJson payload = type == 0 ? loginPayload("Mail", "robin", "pa => ss") : OrderedJson{{"name", "Note"}};
        if (type == 2) {
            payload["notes"] = value.toStdString();
        }
        serve({Sample("item", type, payload)});
        show("item");
        press("copy:" + card);
        QCOMPARE(copies.size(), std::size_t(1));
        QCOMPARE(copies[0].label, card);
        QCOMPARE(copies[0].value, value);
        QCOMPARE(copies[0].secret, secret);
    }

    void oneTimeCodeFollowsTheClock()
    {
        OrderedJson payload = loginPayload("Mail", "robin", "pw");
        payload["totp"] = codeSecret;
        serve({Sample("mail", 0, payload)});
        show("mail");
        const auto params = parseTotp(codeSecret);
        QVERIFY(params);
        // Worked case: "123456" becomes "123 456", the grouping the code label uses.
        const auto spaced = [](QString code) { return code.insert(3, ' '); };
        const QString first = QString::fromStdString(totpCode(*params, lastSecondOfStep));
        const QString next = QString::fromStdString(totpCode(*params, lastSecondOfStep + 1));
        // lastSecondOfStep and the second after it lie in different steps, so the two codes must
        // differ.
        QVERIFY(first != next);
        QCOMPARE(textOf(*detail, "totpCode"), spaced(first));
        QCOMPARE(textOf(*detail, "totpRemaining"), QStringLiteral("1s"));

        now = now.addSecs(1);
        // QTRY waits because the detail updates the code on its own timer, not when now changes.
        // At the new step's start, 30s remain.
        QTRY_COMPARE(textOf(*detail, "totpCode"), spaced(next));
        QCOMPARE(textOf(*detail, "totpRemaining"), QStringLiteral("30s"));
        // The copy is the code without its space, under its own label, and marked secret.
        press("copy:totp");
        QCOMPARE(copies.back().label, QStringLiteral("One-time code"));
        QCOMPARE(copies.back().value, next);
        QVERIFY(copies.back().secret);
        QCOMPARE(button("copy:totp")->accessibleName(), QStringLiteral("Copy one-time code"));
    }

    // A sync that leaves what the cards show alone must not mask what the user revealed.
    void backgroundSyncRebuildsOnlyOnChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("staysRevealed");
        // Every row bumps the version and lastUsedAt. Only the "version" row leaves the shown
        // content alone, and only that row keeps the password revealed.
        QTest::newRow("new version, same content") << "version" << true;
        QTest::newRow("password changed") << "payload" << false;
        QTest::newRow("folder renamed") << "folder" << false;
        QTest::newRow("starred") << "favorite" << false;
    }

    void backgroundSyncRebuildsOnlyOnChange()
    {
        QFETCH(QString, change);
        QFETCH(bool, staysRevealed);
        Sample mail("mail", 0, loginPayload("Mail", "robin", "first-password"));
        mail.folderId = "f1";
        serve({mail}, {{"f1", "Work"}});
        show("mail");
        QCOMPARE(textOf(*detail, "itemType"), QStringLiteral("Login · Work"));
        // Both the reveal and the open delete question are set up before the second sync, so the
        // checks show which of the two survives a rebuild.
        press("reveal:Password");
        press("itemDelete");
        QVERIFY(must<QWidget>(*detail, "itemDeleteConfirm")->isVisible());

        mail.version = 2;
        mail.lastUsedAt = "2026-12-01T10:00:00Z";
        QString folderName = QStringLiteral("Work");
        if (change == "payload") {
            mail.payload["password"] = "second-password";
        } else if (change == "folder") {
            folderName = QStringLiteral("Office");
        } else if (change == "favorite") {
            mail.favorite = true;
        }
        serve({mail}, {{"f1", folderName.toStdString()}});
        show("mail");
        const QString password = QString::fromStdString(mail.payload["password"].get<std::string>());
        // A rebuild masks the password again. When the payload changed, the revealed value is the
        // new password.
        QCOMPARE(shown("Password"), staysRevealed ? password : QStringLiteral("••••••••"));
        QVERIFY(textOf(*detail, "itemMeta").startsWith(QStringLiteral("Last used ")));
        // The same item stays asked about, whatever changed in it.
        QVERIFY(must<QWidget>(*detail, "itemDeleteConfirm")->isVisible());
        if (!staysRevealed) {
            press("reveal:Password");
            QCOMPARE(shown("Password"), password);
        }
    }

    // A generated password or a long sign-in address must not push the column wider.
    void longValuesFitTheColumn()
    {
        // 120 characters of password and a 150-character path. The column's minimum width must
        // still fit the viewport, and the label's tooltip keeps the full address.
        const std::string password(120, 'x');
        const std::string url = "https://example.com/" + std::string(150, 'p');
        serve({Sample("mail", 0, loginPayload("Mail", "robin", password, url))});
        show("mail");
        press("reveal:Password");
        QCOMPARE(shown("Password"), QString::fromStdString(password));
        QVERIFY2(detail->widget()->minimumSizeHint().width() <= detail->viewport()->width(),
                 qPrintable(QString::number(detail->widget()->minimumSizeHint().width())));
        QCOMPARE(detail->findChild<QLabel*>(QStringLiteral("field:Website"))->toolTip(), QString::fromStdString(url));
    }

    void revealedValuesHideWhenTheDetailIsHidden()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "secret-one"))});
        show("mail");
        press("reveal:Password");
        QCOMPARE(shown("Password"), QStringLiteral("secret-one"));
        // Hiding and showing again masks every revealed value, even for the same item.
        detail->hide();
        detail->show();
        QCOMPARE(shown("Password"), QStringLiteral("••••••••"));
    }

    void websiteOpensOnlyWebAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opens"); // empty: no Open button
        QTest::newRow("web address") << "https://bank.example/login"
                                     << "https://bank.example/login";
        QTest::newRow("host name") << "bank.example"
                                   << "https://bank.example";
        QTest::newRow("international name") << "bücher.example"
                                            << "https://xn--bcher-kva.example";
        // Script, local-file and single-word values show as text, but get no Open button.
        QTest::newRow("script") << "javascript:alert(1)"
                                << "";
        QTest::newRow("local file") << "file:///home/robin/.ssh/id_ed25519"
                                    << "";
        QTest::newRow("bare word") << "intranet"
                                   << "";
    }

    void websiteOpensOnlyWebAddresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, opens);
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw", url.toStdString()))});
        show("mail");
        QCOMPARE(shown("Website"), url);
        auto* open = detail->findChild<QPushButton*>(QStringLiteral("open:Website"));
        // An Open button exists exactly when the row expects an address to open, and a click opens
        // that one address with no error shown.
        QCOMPARE(open != nullptr, !opens.isEmpty());
        if (open) {
            QTest::mouseClick(open, Qt::LeftButton);
            QCOMPARE(opened.size(), std::size_t(1));
            QCOMPARE(QString::fromLatin1(opened[0].toEncoded()), opens);
            QVERIFY(textOf(*detail, "itemError").isEmpty());
        }
    }

    // "Open" without a browser to start says so in the item's own message line.
    void openWithoutABrowserSaysSo()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw", "https://mail.example"))});
        show("mail");
        // Replaced after the item is shown. The new opener reports that nothing could be started.
        detail->setUrlOpener([](const QUrl&) { return false; });
        QTest::mouseClick(must<QPushButton>(*detail, "open:Website"), Qt::LeftButton);
        QCOMPARE(textOf(*detail, "itemError"), QStringLiteral("No web browser could be started to open this address."));
        QVERIFY(must<QWidget>(*detail, "itemError")->isVisible());
    }

    void deleteAsksFirstAndShowsTheServersRefusal()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        show("mail");
        auto* confirm = must<QWidget>(*detail, "itemDeleteConfirm");
        // Counted before anything is pressed, so answering No is proven to send nothing.
        const int sentBefore = driver->transport.countSent("/items/mail");
        press("itemDelete");
        QVERIFY(confirm->isVisible());
        press("itemDeleteNo");
        QVERIFY(!confirm->isVisible());
        QCOMPARE(driver->transport.countSent("/items/mail"), sentBefore);

        press("itemDelete");
        press("itemDeleteYes");
        // Yes is disabled while the request is pending. A 409 carrying a message re-enables it,
        // closes the question, shows the server's message as an error and keeps the item.
        QVERIFY(!button("itemDeleteYes")->isEnabled());
        QVERIFY(driver->answer("/items/mail", 409, "{\"message\":\"Someone changed this item a moment ago.\"}"));
        QTRY_VERIFY(button("itemDeleteYes")->isEnabled());
        QVERIFY(!confirm->isVisible());
        auto* error = must<QLabel>(*detail, "itemError");
        QCOMPARE(error->text(), QStringLiteral("Someone changed this item a moment ago."));
        QVERIFY(isError(error));
        QVERIFY(driver->app().store().find("mail"));

        press("itemDelete");
        press("itemDeleteYes");
        // A new attempt clears the earlier error. A 204 then removes the item from the store.
        QVERIFY(!error->isVisible());
        QVERIFY(driver->answer("/items/mail", 204, {}));
        QTRY_VERIFY(driver->app().store().find("mail") == nullptr);
        show("mail");
        // Deleted here: no news that it is gone, as there would be for a removal elsewhere.
        QCOMPARE(textOf(*detail, "detailEmpty"), QStringLiteral("Select an item to view its details."));
        QVERIFY(cards().isEmpty());
        QVERIFY(!button("itemDelete")->isVisible());
        QVERIFY(!button("itemFavorite")->isVisible());
    }

    // Only the user's own delete goes without comment: after one the server refused, a removal
    // made elsewhere is reported as usual.
    void refusedDeleteThenRemovedElsewhere()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        show("mail");
        press("itemDelete");
        press("itemDeleteYes");
        // A 500 refuses the delete. The item later vanishing in a sync must then produce the "no
        // longer in your vault" message.
        QVERIFY(driver->answer("/items/mail", 500, "{}"));
        QTRY_VERIFY(button("itemDeleteYes")->isEnabled());
        serve({});
        show("mail");
        QCOMPARE(textOf(*detail, "detailEmpty"), QStringLiteral("This item is no longer in your vault."));
    }

    // Enter works on a focused button as Space does, and the question takes the keyboard to its
    // safe answer, so that pressing Enter twice never deletes.
    void keyboardRevealsAndAsksBeforeDeleting()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        show("mail");
        // Counted first, so that reaching No by keyboard is proven to send no request.
        const int sentBefore = driver->transport.countSent("/items/mail");
        detail->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(detail.get()));
        button("reveal:Password")->setFocus();
        QTest::keyClick(button("reveal:Password"), Qt::Key_Return);
        QCOMPARE(shown("Password"), QStringLiteral("pw"));
        button("itemDelete")->setFocus();
        QTest::keyClick(button("itemDelete"), Qt::Key_Return);
        QVERIFY(must<QWidget>(*detail, "itemDeleteConfirm")->isVisible());
        // The question moves focus to No. Return there closes it and returns focus to the Delete
        // button.
        QCOMPARE(QApplication::focusWidget(), button("itemDeleteNo"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(!must<QWidget>(*detail, "itemDeleteConfirm")->isVisible());
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("itemDelete"));
        QCOMPARE(driver->transport.countSent("/items/mail"), sentBefore);
    }

    void favoriteResendsTheStoredRecord()
    {
        Sample mail("mail", 0, loginPayload("Mail", "robin", "pw"));
        mail.version = 4;
        serve({mail});
        show("mail");
        QCOMPARE(button("itemFavorite")->text(), QStringLiteral("☆"));
        QCOMPARE(button("itemFavorite")->accessibleName(), QStringLiteral("Add to favorites"));
        // The record is captured before the press. The favourite request must resend its encrypted
        // payload and nonce unchanged, with expectedVersion 4 and isFavorite set.
        const ItemRecord stored = *driver->app().store().findRecord("mail");

        press("itemFavorite");
        QVERIFY(!button("itemFavorite")->isEnabled());
        QVERIFY(driver->waitFor("/items/mail"));
        const OrderedJson sent = qh::vault::parseJson(driver->transport.pending.back().request.body.toStdString());
        QCOMPARE(sent.at("encryptedPayloadBase64").get<std::string>(), stored.encryptedPayloadBase64);
        QCOMPARE(sent.at("payloadNonceBase64").get<std::string>(), stored.payloadNonceBase64);
        QCOMPARE(sent.at("expectedVersion").get<int>(), 4);
        QVERIFY(sent.at("isFavorite").get<bool>());
        // A 500 re-enables the star and shows the save error in the item's message line.
        QVERIFY(driver->answer("/items/mail", 500, "{}"));
        QTRY_VERIFY(button("itemFavorite")->isEnabled());
        QCOMPARE(textOf(*detail, "itemError"), QStringLiteral("Couldn't save the item."));

        // Pressing again clears the old error. The answer echoes the record as favourite at
        // version 5, built the way SampleVault serializes items.
        press("itemFavorite");
        QVERIFY(textOf(*detail, "itemError").isEmpty());
        mail.favorite = true;
        mail.version = 5;
        const OrderedJson echoed =
            qh::vault::parseJson(qh::test::SampleVault(driver->app()).items({mail}).toStdString()).at(0);
        QVERIFY(driver->answer("/items/mail", 200, QByteArray::fromStdString(qh::vault::dumpJson(echoed))));
        QTRY_VERIFY(driver->app().store().find("mail")->isFavorite);
        show("mail");
        QCOMPARE(button("itemFavorite")->text(), QStringLiteral("★"));
        QCOMPARE(button("itemFavorite")->accessibleName(), QStringLiteral("Remove from favorites"));
        QCOMPARE(textOf(*detail, "itemType"), QStringLiteral("Login · Favorite"));
    }

    void editAppearsOnceSomethingEdits()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        QStringList asked;
        // Connected before show(), so the Edit button is visible once the item is shown, and
        // pressing it emits the shown item's id.
        connect(detail.get(), &ItemDetail::editRequested, this, [&asked](const QString& id) { asked << id; });
        show("mail");
        QVERIFY(button("itemEdit")->isVisible());
        press("itemEdit");
        QCOMPARE(asked, QStringList{"mail"});
    }

    void findingsOfTheShownItem()
    {
        // Mail and Shop share the same weak password, while Bank's differs and is long.
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "password")),
               Sample("shop", 0, loginPayload("Shop", "robin", "password")),
               Sample("bank", 0, loginPayload("Bank", "robin", "long unusual words 4 the bank"))});
        show("mail");
        auto* notice = must<QLabel>(*detail, "itemFindings");
        QVERIFY(!notice->isVisible());
        driver->app().watchtower().scan(true);
        QTRY_VERIFY_WITH_TIMEOUT(driver->app().watchtower().report().has_value(), 30000);
        // The notice is refreshed by hand once the report exists. Mail then has two lines: weak,
        // and reused across the 2 items.
        detail->refreshFindings();
        const QStringList lines = notice->text().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Weak password.")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("Reused across 2 items."));
        QVERIFY(!isError(notice));
        // Bank has no findings, so its notice is hidden.
        show("bank");
        QVERIFY(!notice->isVisible());
    }

    // The list badge says "Weak" whatever the estimator's score below "Strong"; so does the notice.
    // Last: it leaves a report behind, and the tests above start without one.
    void weakFindingsUseTheBadgesWord_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("line");

        // Each row's estimator message follows "Weak password." The "fair" row has no message.
        QTest::newRow("very weak") << "password" << "Weak password. This is a heavily used password.";
        QTest::newRow("weak") << "robin2019" << "Weak password. This is similar to a commonly used password.";
        QTest::newRow("fair") << "bluecar42" << "Weak password.";
    }

    void weakFindingsUseTheBadgesWord()
    {
        QFETCH(QString, password);
        QFETCH(QString, line);
        serve({Sample("mail", 0, loginPayload("Mail", "robin", password.toStdString()))});
        show("mail");
        // The spy is created before the scan starts, so a report that arrives quickly is not
        // missed. The wait also requires that the scan has stopped.
        QSignalSpy reported(&driver->app().watchtower(), &qh::client::WatchtowerScan::reportChanged);
        driver->app().watchtower().scan(true);
        QTRY_VERIFY_WITH_TIMEOUT(reported.count() > 0 && !driver->app().watchtower().running(), 30000);
        const auto found = driver->app().watchtower().report()->findingsFor("mail");
        // Exactly one finding, labelled "Weak" whatever the score. The notice line must match the
        // row.
        QCOMPARE(found.size(), 1u);
        QCOMPARE(qh::client::watchtower::kindLabel(found.front().kind), QStringLiteral("Weak"));
        detail->refreshFindings();
        QCOMPARE(textOf(*detail, "itemFindings"), line);
    }
};

QTEST_MAIN(TestItemDetail)
#include "tst_item_detail.moc"
