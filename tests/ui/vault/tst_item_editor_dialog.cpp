/*
 * Qt Test suite for the item editor dialog. A single ControllerDriver, built once and brought to
 * the unlocked state, stands in for the app and its HTTP transport. Each test serves sample items,
 * opens the dialog for a new or existing item, fills widgets found by object name and presses
 * buttons. It then checks labels, button states and the requests held in the transport's pending
 * list. Answering those requests through the driver moves a save along. The dialog is deleted and
 * pending requests cleared after every test, so each one starts from an empty request list.
 */
#include "support/controller_driver.h"
#include "support/page_testing.h"
#include "support/sample_vault.h"
#include "ui/vault/item_editor_dialog.h"
#include "vault/json_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace qh::client;
using namespace qh::ui;
using qh::test::ControllerDriver;
using qh::test::loginPayload;
using qh::test::must;
using qh::test::textOf;
using qh::vault::ItemType;
using qh::vault::OrderedJson;
using Sample = qh::test::SampleItem;

// Registers ItemType with Qt's meta-type system so its values can be held in a QVariant.
Q_DECLARE_METATYPE(ItemType)

class TestItemEditorDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ControllerDriver> driver;
    // QPointer turns null once the dialog is destroyed. Because open() sets WA_DeleteOnClose, the
    // tests read editor.isNull() as "the dialog has closed".
    QPointer<ItemEditorDialog> editor;

    // A failed QVERIFY here returns only from this helper; the calling test is still marked as
    // failed.
    void serve(const std::vector<Sample>& items, const qh::test::SampleFolders& folders = {})
    {
        // A refresh is started before serving, so the store reloads from the items given here
        // rather than keeping what an earlier test served.
        driver->app().store().refresh([] {});
        QVERIFY(qh::test::serveVault(*driver, items, folders));
    }

    // An empty id opens a blank form for a new item of the given type; a present id loads that
    // stored item.
    void open(std::optional<std::string> id, ItemType type = ItemType::Login)
    {
        editor = new ItemEditorDialog(driver->app(), std::move(id), type, std::nullopt);
        // Closing destroys the dialog, which is what lets editor.isNull() signal a close.
        editor->setAttribute(Qt::WA_DeleteOnClose);
        editor->show();
        editor->activateWindow();
        // Key clicks such as Escape and focus changes reach the dialog only once it is the active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(editor));
    }

    // must looks the child up by object name, so these helpers depend on the names the dialog
    // gives its widgets.
    QLineEdit* field(const char* name) const { return must<QLineEdit>(*editor, name); }
    QPushButton* button(const char* name) const { return must<QPushButton>(*editor, name); }
    // A simulated real click, so a disabled button ignores it as it would for a user.
    void press(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }

    // The body of the request the editor sent last to a path ending so.
    OrderedJson lastBody(const QString& suffix) const
    {
        // Walks from the newest request back. The suffix "/items" matches a create request but not
        // "/items/mail", which keeps creates and updates apart.
        for (auto it = driver->transport.pending.rbegin(); it != driver->transport.pending.rend(); ++it) {
            if (it->request.url.endsWith(suffix)) {
                return qh::vault::parseJson(it->request.body.toStdString());
            }
        }
        // With no matching request the result is an empty OrderedJson, and the caller's later at()
        // calls fail the test.
        return {};
    }

    // The server's answer for a write of this item, as it would store it.
    QByteArray echoed(Sample sample) const
    {
        // SampleVault builds the server's item list for one sample; element 0 is re-serialized as
        // a single item body, which can then be handed to driver->answer.
        const OrderedJson list =
            qh::vault::parseJson(qh::test::SampleVault(driver->app()).items({std::move(sample)}).toStdString());
        return QByteArray::fromStdString(qh::vault::dumpJson(list.at(0)));
    }

private slots:
    void initTestCase()
    {
        // One driver serves the whole suite, so state such as offline mode must be undone by the
        // test that causes it.
        driver = std::make_unique<ControllerDriver>();
        QVERIFY(driver->reach(ControllerDriver::Reach::Unlocked));
        QVERIFY(qh::test::serveVault(*driver, {}));
    }

    void cleanup()
    {
        // Deleting a null QPointer's data is a no-op, so this is harmless when the test already
        // closed the dialog.
        delete editor.data();
        // Clearing pending keeps lastBody from finding requests sent by an earlier test.
        driver->transport.pending.clear();
    }

    // The folder choice reads as the sidebar does: numbers by value, letter case aside.
    void folderChoiceInReadingOrder()
    {
        // "trip 3" must come before "Trip 12" because 3 < 12 as a number, and "Bills" sorts first
        // regardless of case. "No folder" stays on top.
        serve({}, {{"f1", "Trip 12"}, {"f2", "trip 3"}, {"f3", "Bills"}});
        open(std::nullopt);
        auto* folder = must<QComboBox>(*editor, "edit:folder");
        QStringList shown;
        for (int row = 0; row < folder->count(); ++row) {
            shown << folder->itemText(row);
        }
        QCOMPARE(shown, QStringList({"No folder", "Bills", "trip 3", "Trip 12"}));
    }

    // Each row fills the form of a new login and one custom field row. The message is the text
    // expected in editorError; no message means exactly one request was sent.
    void validation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("totp");
        QTest::addColumn<QString>("customName");
        QTest::addColumn<QString>("customValue");
        QTest::addColumn<QString>("message"); // empty: saved
        QTest::newRow("fine") << "Mail"
                              << "robin"
                              << ""
                              << ""
                              << ""
                              << "";
        QTest::newRow("name of spaces") << "   "
                                        << "robin"
                                        << ""
                                        << ""
                                        << ""
                                        << "Give the item a name.";
        QTest::newRow("code secret of no base32 at all") << "Mail"
                                                         << ""
                                                         << "!!!!"
                                                         << ""
                                                         << ""
                                                         << "That one-time code secret isn't valid. Paste the "
                                                            "otpauth:// link or the base32 key.";
        QTest::newRow("link without a secret") << "Mail"
                                               << ""
                                               << "otpauth://totp/Mail?issuer=Mail"
                                               << ""
                                               << ""
                                               << "That one-time code secret isn't valid. Paste the "
                                                  "otpauth:// link or the base32 key.";
        QTest::newRow("good code secret") << "Mail"
                                          << ""
                                          << "JBSWY3DPEHPK3PXP"
                                          << ""
                                          << ""
                                          << "";
        // A name of a single space counts as no name once a value is present.
        QTest::newRow("custom value without a name") << "Mail"
                                                     << ""
                                                     << ""
                                                     << " "
                                                     << "4321"
                                                     << "Every custom field needs a name.";
        // A custom row with both cells empty is left out rather than refused, so the save goes
        // through.
        QTest::newRow("empty custom row is dropped") << "Mail"
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << ""
                                                     << "";
        // QChar(0xD83D) is a lone high surrogate, which no valid string may hold on its own.
        QTest::newRow("half an emoji") << "Mail" << QString(QChar(0xD83D)) + "robin"
                                       << ""
                                       << ""
                                       << ""
                                       << "Username contains a broken character (half of an emoji or symbol). "
                                          "Delete it or type it again.";
    }

    void validation()
    {
        QFETCH(QString, name);
        QFETCH(QString, username);
        QFETCH(QString, totp);
        QFETCH(QString, customName);
        QFETCH(QString, customValue);
        QFETCH(QString, message);
        open(std::nullopt);
        QCOMPARE(editor->windowTitle(), QStringLiteral("New login"));
        field("edit:name")->setText(name);
        field("edit:username")->setText(username);
        field("edit:totp")->setText(totp);
        // A custom row is always added, so customName:0 and customValue:0 exist in every row.
        press("addCustomField");
        field("customName:0")->setText(customName);
        field("customValue:0")->setText(customValue);
        // Counts are compared as differences, since earlier requests may still be in the
        // transport.
        const int sent = driver->transport.countSent("/items");
        press("editSave");
        QCOMPARE(textOf(*editor, "editorError"), message);
        QCOMPARE(driver->transport.countSent("/items") - sent, message.isEmpty() ? 1 : 0);
        if (message.isEmpty()) {
            // While the request is in flight, Save shows "Saving…" and is disabled so it cannot be
            // sent twice.
            QCOMPARE(button("editSave")->text(), QStringLiteral("Saving…"));
            QVERIFY(!button("editSave")->isEnabled());
            const OrderedJson body = lastBody("/items");
            // 0 is the login type, the same number the Sample items below use for logins.
            QCOMPARE(body.at("type").get<int>(), 0);
        }
    }

    // Several hints are joined by " · ". "Saved as Visa" appears only while the brand field is
    // empty; any typed brand, even "visa", suppresses it. The checksum is checked from 12 digits
    // up, so an 11-digit number gets no hint.
    void cardHints_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("hints");
        QTest::newRow("valid visa") << "4111 1111 1111 1111"
                                    << ""
                                    << "Saved as Visa";
        QTest::newRow("typo in 16 digits") << "4111 1111 1111 1112"
                                           << ""
                                           << "Saved as Visa · This number fails the card checksum. Check for a typo.";
        QTest::newRow("typo in 12 digits") << "4111 1111 1112"
                                           << "visa"
                                           << "This number fails the card checksum. Check for a typo.";
        QTest::newRow("11 digits are not checked") << "4111 1111 112"
                                                   << "visa"
                                                   << "";
        QTest::newRow("brand typed") << "5555 5555 5555 4444"
                                     << "Company card"
                                     << "";
    }

    void cardHints()
    {
        QFETCH(QString, number);
        QFETCH(QString, brand);
        QFETCH(QString, hints);
        open(std::nullopt, ItemType::Card);
        field("edit:brand")->setText(brand);
        // keyClicks types character by character, so handlers tied to user edits run; setText
        // alone would not emit textEdited.
        QTest::keyClicks(field("edit:number"), number);
        auto* label = must<QLabel>(*editor, "cardHints");
        QCOMPARE(label->text(), hints);
        // The label is hidden whenever it has no text.
        QCOMPARE(label->isVisible(), !hints.isEmpty());
    }

    // A month that cannot exist shows by the field as it is typed; at Save, so does an expiry
    // that is not MM/YY, and nothing is sent.
    void cardExpiry_data()
    {
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("whileTyping");
        QTest::addColumn<QString>("onSave"); // empty: saved
        // Only an impossible month is flagged while typing. A shape error such as "1227" or "12/"
        // waits for Save, as do the month messages, which Save repeats.
        const QString noMonth13 = QStringLiteral("There's no month 13. Enter the expiry as MM/YY.");
        const QString notMmYy = QStringLiteral("Enter the expiry as MM/YY, for example 04/27.");
        QTest::newRow("valid") << "12/27"
                               << ""
                               << "";
        // A one-digit month and a four-digit year are both accepted as MM/YY.
        QTest::newRow("one-digit month, four-digit year") << "4/2031"
                                                          << ""
                                                          << "";
        // The expiry is optional, so an empty field saves.
        QTest::newRow("left empty") << ""
                                    << ""
                                    << "";
        QTest::newRow("month 13") << "13/27" << noMonth13 << noMonth13;
        QTest::newRow("month 13 without a slash") << "1327" << noMonth13 << noMonth13;
        QTest::newRow("month 00") << "00/27"
                                  << "There's no month 00. Enter the expiry as MM/YY."
                                  << "There's no month 00. Enter the expiry as MM/YY.";
        QTest::newRow("month 0") << "0/27"
                                 << "There's no month 0. Enter the expiry as MM/YY."
                                 << "There's no month 0. Enter the expiry as MM/YY.";
        QTest::newRow("no slash") << "1227"
                                  << "" << notMmYy;
        QTest::newRow("no year") << "12/"
                                 << "" << notMmYy;
        QTest::newRow("three-digit year") << "12/202"
                                          << "" << notMmYy;
        QTest::newRow("words") << "next year"
                               << "" << notMmYy;
    }

    void cardExpiry()
    {
        QFETCH(QString, expiry);
        QFETCH(QString, whileTyping);
        QFETCH(QString, onSave);
        open(std::nullopt, ItemType::Card);
        // A name is set so that only the expiry can hold the save back.
        field("edit:name")->setText("Visa");
        QLineEdit* input = field("edit:expiry");
        QTest::keyClicks(input, expiry);
        auto* problem = must<QLabel>(*editor, "expiryProblem");
        QCOMPARE(problem->text(), whileTyping);
        QCOMPARE(problem->isVisible(), !whileTyping.isEmpty());

        const int sent = driver->transport.countSent("/items");
        press("editSave");
        QCOMPARE(problem->text(), onSave);
        QCOMPARE(problem->isVisible(), !onSave.isEmpty());
        QCOMPARE(textOf(*editor, "editorError"), QString()); // said once, by the field
        QCOMPARE(driver->transport.countSent("/items") - sent, onSave.isEmpty() ? 1 : 0);
        if (onSave.isEmpty()) {
            return;
        }
        // After a refused save, focus moves to the expiry field with its whole text selected,
        // ready to retype.
        QCOMPARE(editor->focusWidget(), input);
        QCOMPARE(input->selectedText(), expiry);
        // Fixing it takes the message away and saves.
        input->setText(QStringLiteral("04/27"));
        // Setting valid text hides the problem label at once, before any Save.
        QVERIFY(!problem->isVisible());
        press("editSave");
        QCOMPARE(driver->transport.countSent("/items") - sent, 1);
    }

    // A hint once the field is left, never a refusal.
    void identityEmailHint_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("hinted");
        QTest::newRow("address") << "robin@example.com" << false;
        QTest::newRow("address with spaces around") << "  robin@mail.example.org " << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a name") << "robin" << true;
        QTest::newRow("no domain") << "robin@" << true;
        QTest::newRow("host without a dot") << "robin@example" << true;
        QTest::newRow("space inside") << "robin @example.com" << true;
        QTest::newRow("two at signs") << "robin@@example.com" << true;
    }

    void identityEmailHint()
    {
        QFETCH(QString, email);
        QFETCH(bool, hinted);
        open(std::nullopt, ItemType::Identity);
        field("edit:name")->setText("Me");
        QLineEdit* input = field("edit:email");
        input->setFocus();
        QTest::keyClicks(input, email);
        auto* hint = must<QLabel>(*editor, "emailHint");
        // The check waits for the field to lose focus, so nothing shows mid-typing.
        QVERIFY(!hint->isVisible()); // not while typing
        // Moving focus to the phone field is what fires the focus-out check.
        field("edit:phone")->setFocus();
        QCOMPARE(hint->isVisible(), hinted);
        if (hinted) {
            QCOMPARE(hint->text(), QStringLiteral("This doesn't look like an email address."));
            // Corrected, the hint goes at once.
            input->setText(QStringLiteral("robin@example.com"));
            QVERIFY(!hint->isVisible());
            // The bad value is put back to prove that the save below still goes out with it.
            input->setText(email);
        }
        const int sent = driver->transport.countSent("/items");
        press("editSave");
        // One request even when hinted: the hint never blocks saving.
        QCOMPARE(driver->transport.countSent("/items") - sent, 1);
    }

    void unchangedSaveSendsNothing()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        open(std::string("mail"));
        QCOMPARE(editor->windowTitle(), QStringLiteral("Edit item"));
        QCOMPARE(field("edit:username")->text(), QStringLiteral("robin"));
        // The spy must exist before Save is pressed, or an emission during the press would be
        // missed.
        QSignalSpy savedSpy(editor.data(), &ItemEditorDialog::saved);
        const int sent = driver->transport.countSent("/items/mail");
        press("editSave");
        // An untouched existing item closes on Save without a request and without emitting saved.
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(driver->transport.countSent("/items/mail"), sent);
        QCOMPARE(savedSpy.count(), 0);
    }

    // Typing and undoing leaves nothing to lose; a real change is asked about once, on Escape
    // and on closing the window alike.
    void discardGuard_data()
    {
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("escape") << false;
        QTest::newRow("window close") << true;
    }

    void discardGuard()
    {
        QFETCH(bool, byClosing);
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        // close() goes through the window's close handling and Escape through key handling; both
        // paths must reach the same discard guard.
        const auto leave = [&] {
            if (byClosing) {
                editor->close();
            } else {
                QTest::keyClick(editor, Qt::Key_Escape);
            }
        };
        open(std::string("mail"));
        QLineEdit* username = field("edit:username");
        username->setFocus();
        // Typing X and then deleting it brings the text back to its loaded value, so the first
        // leave closes without asking.
        QTest::keyClick(username, Qt::Key_X);
        QTest::keyClick(username, Qt::Key_Backspace);
        leave();
        QTRY_VERIFY(editor.isNull());

        open(std::string("mail"));
        QTest::keyClicks(field("edit:password"), "more");
        leave();
        // A real change keeps the dialog open and shows the discardChanges panel instead.
        QVERIFY(!editor.isNull());
        QVERIFY(must<QWidget>(*editor, "discardChanges")->isVisible());
        press("keepEditing");
        QVERIFY(!must<QWidget>(*editor, "discardChanges")->isVisible());
        leave();
        QVERIFY(must<QWidget>(*editor, "discardChanges")->isVisible());
        // Leaving again while the panel is showing confirms the discard and closes.
        leave();
        QTRY_VERIFY(editor.isNull());
    }

    void unknownTypeCannotBeEdited()
    {
        // Type 9 is not one the editor has a form for.
        serve({Sample("future", 9, OrderedJson{{"name", "Passkey"}})});
        open(std::string("future"));
        QCOMPARE(textOf(*editor, "editorBlock"), QStringLiteral("This item can't be edited here."));
        QVERIFY(!button("editSave")->isEnabled());
        // No form fields are built for such an item, and Escape then closes without any guard.
        QVERIFY(!editor->findChild<QLineEdit*>(QStringLiteral("edit:username")));
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(editor.isNull());
    }

    void offlineBlocksSaving()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        driver->app().store().refresh([] {});
        // The refresh is answered with status 0 and no body, which the store takes as being
        // offline.
        QVERIFY(driver->answer("/items", 0, {}));
        QTRY_VERIFY(driver->app().store().offline());
        open(std::string("mail"));
        // The block label shows the app's own read-only reason, which must not be empty.
        QCOMPARE(textOf(*editor, "editorBlock"), driver->app().readOnlyReason());
        QVERIFY(!driver->app().readOnlyReason().isEmpty());
        QVERIFY(!button("editSave")->isEnabled());
        delete editor.data();
        // Serving again brings the store back online, so later tests sharing the driver are not
        // left read-only.
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        QVERIFY(!driver->app().store().offline());
    }

    // The form writes back only what it shows: members a newer app added stay as they were.
    void unknownMembersSurviveAnEdit()
    {
        OrderedJson payload = loginPayload("Mail", "robin", "pw");
        payload["passkey"] = OrderedJson{{"credentialId", "abc"}, {"counter", 7}};
        payload["customFields"] = OrderedJson::array({OrderedJson{{"name", "PIN"}, {"value", "1234"}, {"hidden", true}}});
        Sample mail("mail", 0, payload);
        mail.version = 3;
        serve({mail});
        open(std::string("mail"));
        // The hidden flag of the stored custom field is reflected in both the checkbox and the
        // masked value.
        QVERIFY(must<QCheckBox>(*editor, "customHidden:0")->isChecked());
        QCOMPARE(field("customValue:0")->echoMode(), QLineEdit::Password);
        field("edit:username")->setText("robin.hood");
        press("editSave");
        QVERIFY(driver->waitFor("/items/mail"));
        // The update names the version it was based on, here the served version 3.
        QCOMPARE(lastBody("/items/mail").at("expectedVersion").get<int>(), 3);

        OrderedJson expected = payload;
        expected["username"] = "robin.hood";
        mail.payload = expected;
        mail.version = 4;
        QSignalSpy savedSpy(editor.data(), &ItemEditorDialog::saved);
        // Answering with version 4 completes the save; the dialog closes and saved carries the
        // item id.
        QVERIFY(driver->answer("/items/mail", 200, echoed(mail)));
        QTRY_VERIFY(editor.isNull());
        QCOMPARE(savedSpy.count(), 1);
        QCOMPARE(savedSpy.at(0).at(0).toString(), QStringLiteral("mail"));
    }

    // Whatever a value holds, an edit elsewhere in the item hands it back byte for byte.
    void anyValueReadsBackUnchanged()
    {
        QString longPassword;
        // Builds a password of about 100000 characters that mixes Latin-1, euro and a character
        // outside the basic plane.
        while (longPassword.size() < 100000) {
            longPassword += QStringLiteral("Zq8#ü€😀 ");
        }
        OrderedJson payload = loginPayload("Mail", "שלום עולם 👩‍👩‍👧", longPassword.toStdString());
        // Non-breaking spaces, CRLF, the Unicode line and paragraph separators, tabs, blank lines
        // and trailing spaces must all survive untouched.
        payload["notes"] = std::string("a\u00A0b\r\nc\u2028d\u2029e\tf\n\n  trailing  ");
        // Surrounding spaces and a right-to-left override character must be kept as they are, not
        // trimmed or stripped.
        payload["url"] = "  https://example.com/\u202Eevil  ";
        serve({Sample("mail", 0, payload)});
        open(std::string("mail"));
        QCOMPARE(field("edit:password")->text(), longPassword);
        field("edit:name")->setText(QStringLiteral("Renamed"));
        press("editSave");
        QVERIFY(driver->waitFor("/items/mail"));
        OrderedJson expected = payload;
        expected["name"] = "Renamed";
        // openPayload turns the sent request body back into a payload so it can be compared with
        // the expected one.
        const OrderedJson sent = qh::test::SampleVault(driver->app()).openPayload(lastBody("/items/mail"));
        for (const auto& [key, value] : expected.items()) {
            // Checking key by key first names the member that differs; the whole-dump comparison
            // below also catches extra members and a change in member order.
            QVERIFY2(sent.contains(key) && sent.at(key) == value, key.c_str());
        }
        QCOMPARE(qh::vault::dumpJson(sent), qh::vault::dumpJson(expected));
    }

    void changedElsewhereKeepMine()
    {
        Sample mail("mail", 0, loginPayload("Mail", "robin", "pw"));
        mail.version = 3;
        serve({mail});
        open(std::string("mail"));
        field("edit:password")->setText("mine");
        press("editSave");
        // A 409 with the version_mismatch error puts the dialog into conflict mode. Keep mine and
        // Load theirs are shown; Save and Save as new are hidden.
        QVERIFY(driver->answer("/items/mail", 409, "{\"error\":\"version_mismatch\",\"message\":\"Changed.\"}"));
        QTRY_VERIFY(must<QWidget>(*editor, "conflictRow")->isVisible());
        QVERIFY(textOf(*editor, "conflictText").startsWith("This item was changed on another device"));
        QVERIFY(button("keepMine")->isVisible());
        QVERIFY(button("loadTheirs")->isVisible());
        QVERIFY(!button("saveAsNew")->isVisible());
        QVERIFY(!button("editSave")->isVisible());

        // Keep mine first fetches the latest copy, then resends the form based on that copy's
        // version.
        press("keepMine");
        Sample theirs = mail;
        theirs.payload["password"] = "theirs";
        theirs.version = 5;
        QVERIFY(driver->answer("/items/mail", 200, echoed(theirs))); // the latest version
        QTRY_VERIFY(driver->waitFor("/items/mail"));
        const OrderedJson body = lastBody("/items/mail");
        // The resend is based on version 5, the copy just fetched, not on the 3 the edit began
        // from.
        QCOMPARE(body.at("expectedVersion").get<int>(), 5);
        Sample mine = theirs;
        mine.payload["password"] = "mine";
        mine.version = 6;
        QVERIFY(driver->answer("/items/mail", 200, echoed(mine)));
        QTRY_VERIFY(editor.isNull());
        // The store ends up holding the password typed in the form.
        QCOMPARE(QString::fromStdString(*driver->app().store().find("mail")->payload.string("password")),
                 QStringLiteral("mine"));
    }

    void changedElsewhereLoadTheirs()
    {
        Sample mail("mail", 0, loginPayload("Mail", "robin", "pw"));
        serve({mail});
        open(std::string("mail"));
        field("edit:username")->setText("mine");
        press("editSave");
        // The conflict is recognized here from a body that carries the code under "code" rather
        // than "error".
        QVERIFY(driver->answer("/items/mail", 409, "{\"code\":\"version_mismatch\"}"));
        QTRY_VERIFY(button("loadTheirs")->isVisible());
        // Load theirs fetches the latest copy and replaces the form's contents with it.
        press("loadTheirs");
        Sample theirs = mail;
        theirs.payload["username"] = "theirs";
        theirs.version = 2;
        QVERIFY(driver->answer("/items/mail", 200, echoed(theirs)));
        QTRY_COMPARE(field("edit:username")->text(), QStringLiteral("theirs"));
        QVERIFY(!must<QWidget>(*editor, "conflictRow")->isVisible());
        QVERIFY(button("editSave")->isVisible());
        // Their version is the new starting point: nothing to lose on Escape.
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(editor.isNull());
    }

    void deletedElsewhereSavesAsNew()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        open(std::string("mail"));
        field("edit:username")->setText("kept");
        press("editSave");
        // A 404 means the item is gone, so the conflict row offers Save as new and Discard instead
        // of Keep mine.
        QVERIFY(driver->answer("/items/mail", 404, "{\"error\":\"not_found\"}"));
        QTRY_VERIFY(button("saveAsNew")->isVisible());
        QVERIFY(textOf(*editor, "conflictText").startsWith("This item was deleted on another device"));
        QVERIFY(button("discardDeleted")->isVisible());
        QVERIFY(!button("keepMine")->isVisible());

        const int posted = driver->transport.countSent("/items");
        press("saveAsNew");
        QVERIFY(driver->waitFor("/items"));
        QCOMPARE(driver->transport.countSent("/items"), posted + 1);
        // Save as new posts the form to /items as a fresh item instead of updating the deleted
        // one.
        QCOMPARE(driver->transport.pending.back().request.method, QByteArray("POST"));
        Sample created("new-mail", 0, loginPayload("Mail", "kept", "pw"));
        QSignalSpy savedSpy(editor.data(), &ItemEditorDialog::saved);
        QVERIFY(driver->answer("/items", 201, echoed(created)));
        QTRY_VERIFY(editor.isNull());
        // saved reports the id the server assigned, not the old one.
        QCOMPARE(savedSpy.at(0).at(0).toString(), QStringLiteral("new-mail"));
    }

    void otherFailuresShowTheServersWords()
    {
        serve({Sample("mail", 0, loginPayload("Mail", "robin", "pw"))});
        open(std::string("mail"));
        field("edit:username")->setText("changed");
        press("editSave");
        // A 500 with an empty JSON object carries no message, so the generic text is shown.
        QVERIFY(driver->answer("/items/mail", 500, "{}"));
        QTRY_COMPARE(textOf(*editor, "editorError"), QStringLiteral("Couldn't save the item."));
        // After a failure, Save is enabled again with its normal label, so the user can retry.
        QVERIFY(button("editSave")->isEnabled());
        QCOMPARE(button("editSave")->text(), QStringLiteral("Save"));
    }
};

// Supplies main. It runs every private slot in order, calls cleanup after each one, and runs each
// slot once per row of its _data companion.
QTEST_MAIN(TestItemEditorDialog)
#include "tst_item_editor_dialog.moc"
