// The bridge's confirmation prompt: the allow button held back at first, every other way out
// denying, one answer per dialog, dismissal without an answer, and what each question says.
#include "support/shown_text.h"
#include "ui/bridge/bridge_prompt.h"
#include "ui/bridge/bridge_prompt_dialog.h"
#include "ui/window/notice_label.h"
#include "ui/window/theme.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using qh::client::BridgeQuestion;
using qh::client::QuestionKind;
using qh::ui::BridgePrompt;
using qh::ui::BridgePromptDialog;
using namespace std::chrono_literals;

// What the user does to a shown prompt.
enum class Act { Deny, Allow, Close, Escape, Enter };
Q_DECLARE_METATYPE(Act)

namespace {

BridgeQuestion fillQuestion()
{
    BridgeQuestion question;
    question.kind = QuestionKind::FillPassword;
    question.itemName = QStringLiteral("Mail");
    question.username = QStringLiteral("ada@example.com");
    question.pageHost = QStringLiteral("mail.example");
    question.itemHost = QStringLiteral("mail.example");
    return question;
}

// The prompt's dialog on screen now, if any.
BridgePromptDialog* shownDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<BridgePromptDialog*>(widget);
        if (dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

QPushButton* button(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

// The text a label puts on screen, so that markup rendered from an item's name shows as a difference.
QString shown(const QLabel* label)
{
    return qh::test::shownText(label->text(), label->textFormat()).text;
}

void act(BridgePromptDialog* dialog, Act action)
{
    switch (action) {
    case Act::Deny:
        QTest::mouseClick(button(dialog, "bridgeDeny"), Qt::LeftButton);
        break;
    case Act::Allow:
        QTest::mouseClick(button(dialog, "bridgeAllow"), Qt::LeftButton);
        break;
    case Act::Close:
        dialog->close();
        break;
    case Act::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Act::Enter:
        QTest::keyClick(dialog, Qt::Key_Return);
        break;
    }
}

} // namespace

class TestBridgePrompt : public QObject
{
    Q_OBJECT

private slots:
    // The real style sheet and typefaces: the layout check below depends on their sizes.
    void initTestCase() { qh::ui::applyTheme(); }

    void cleanup()
    {
        // A failed check may leave a dialog behind; the next test must not find it.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<BridgePromptDialog*>(widget)) {
                delete widget;
            }
        }
    }

    void showsOnTopWithAllowHeldBack()
    {
        QWidget window;
        BridgePrompt prompt(&window);
        QList<bool> answers;
        prompt.ask(fillQuestion(), [&answers](bool allow) { answers.append(allow); });

        BridgePromptDialog* dialog = shownDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Tarnwick Passwords"));
        QVERIFY(!button(dialog, "bridgeAllow")->isEnabled());
        QVERIFY(button(dialog, "bridgeDeny")->isDefault());
        QVERIFY(!button(dialog, "bridgeAllow")->autoDefault());
        QCOMPARE(dialog->focusWidget(), button(dialog, "bridgeDeny"));
        QVERIFY(answers.isEmpty());
    }

    void allowCountsOnlyAfterTheDelay()
    {
        QWidget window;
        BridgePrompt prompt(&window, 300ms);
        QList<bool> answers;
        prompt.ask(fillQuestion(), [&answers](bool allow) { answers.append(allow); });
        QPointer<BridgePromptDialog> dialog = shownDialog();
        QVERIFY(dialog);
        QPushButton* allow = button(dialog, "bridgeAllow");

        // No event is processed between showing and this click, so the delay cannot have run out.
        QVERIFY(!allow->isEnabled());
        QTest::mouseClick(allow, Qt::LeftButton);
        QVERIFY(answers.isEmpty());
        QVERIFY(dialog->isVisible());

        QTRY_VERIFY(allow->isEnabled());
        QTest::mouseClick(allow, Qt::LeftButton);
        QCOMPARE(answers, QList<bool>{true});
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(answers, QList<bool>{true});
    }

    void keysDenyRightAway_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    void keysDenyRightAway()
    {
        QFETCH(int, key);
        QWidget window;
        BridgePrompt prompt(&window);
        QList<bool> answers;
        prompt.ask(fillQuestion(), [&answers](bool allow) { answers.append(allow); });
        QPointer<BridgePromptDialog> dialog = shownDialog();
        QVERIFY(dialog);

        QTest::keyClick(dialog, Qt::Key(key));
        QCOMPARE(answers, QList<bool>{false});
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY(dialog.isNull());
    }

    void oneAnswerPerDialog_data()
    {
        QTest::addColumn<Act>("first");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<Act>("later");
        QTest::newRow("close, then deny") << Act::Close << false << Act::Deny;
        QTest::newRow("close, then allow") << Act::Close << false << Act::Allow;
        QTest::newRow("close, then close again") << Act::Close << false << Act::Close;
        QTest::newRow("deny, then allow") << Act::Deny << false << Act::Allow;
        QTest::newRow("deny, then close") << Act::Deny << false << Act::Close;
        QTest::newRow("allow, then deny") << Act::Allow << true << Act::Deny;
        QTest::newRow("allow, then close") << Act::Allow << true << Act::Close;
        QTest::newRow("Escape, then allow") << Act::Escape << false << Act::Allow;
        QTest::newRow("Enter, then Escape") << Act::Enter << false << Act::Escape;
    }

    void oneAnswerPerDialog()
    {
        QFETCH(Act, first);
        QFETCH(bool, allowed);
        QFETCH(Act, later);
        QWidget window;
        BridgePrompt prompt(&window, 0ms);
        QList<bool> answers;
        prompt.ask(fillQuestion(), [&answers](bool allow) { answers.append(allow); });
        QPointer<BridgePromptDialog> dialog = shownDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(button(dialog, "bridgeAllow")->isEnabled());

        act(dialog, first);
        QCOMPARE(answers, QList<bool>{allowed});
        // Still there until the event loop runs again: the later action reaches the same dialog.
        QVERIFY(dialog);
        act(dialog, later);
        QCOMPARE(answers, QList<bool>{allowed});
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(answers, QList<bool>{allowed});
    }

    void dismissReportsNothing()
    {
        QWidget window;
        BridgePrompt prompt(&window);
        prompt.dismiss(); // nothing shown yet: nothing happens

        QList<bool> answers;
        prompt.ask(fillQuestion(), [&answers](bool allow) { answers.append(allow); });
        QPointer<BridgePromptDialog> dialog = shownDialog();
        QVERIFY(dialog);

        prompt.dismiss();
        QVERIFY(!shownDialog());
        QTRY_VERIFY(dialog.isNull());
        QVERIFY(answers.isEmpty());

        prompt.dismiss();
        QVERIFY(answers.isEmpty());
    }

    void askingAgainReplacesTheShownQuestion()
    {
        QWidget window;
        BridgePrompt prompt(&window);
        QList<bool> firstAnswers;
        prompt.ask(fillQuestion(), [&firstAnswers](bool allow) { firstAnswers.append(allow); });
        QPointer<BridgePromptDialog> first = shownDialog();
        QVERIFY(first);

        BridgeQuestion save = fillQuestion();
        save.kind = QuestionKind::SaveLogin;
        save.itemName = QStringLiteral("Bank");
        QList<bool> secondAnswers;
        prompt.ask(save, [&secondAnswers](bool allow) { secondAnswers.append(allow); });
        QTRY_VERIFY(first.isNull());
        QVERIFY(firstAnswers.isEmpty());

        BridgePromptDialog* second = shownDialog();
        QVERIFY(second);
        QCOMPARE(second->findChild<QLabel*>(QStringLiteral("bridgeQuestion"))->text(),
                 QStringLiteral("Save this login from your browser?"));
        QTest::keyClick(second, Qt::Key_Escape);
        QCOMPARE(secondAnswers, QList<bool>{false});
        QVERIFY(firstAnswers.isEmpty());
    }

    void destroyingThePromptTakesItsDialog()
    {
        QWidget window;
        QList<bool> answers;
        QPointer<BridgePromptDialog> dialog;
        {
            BridgePrompt prompt(&window);
            prompt.ask(fillQuestion(), [&answers](bool allow) { answers.append(allow); });
            dialog = shownDialog();
            QVERIFY(dialog);
        }
        QVERIFY(dialog.isNull());
        QCoreApplication::processEvents();
        QVERIFY(answers.isEmpty());
    }

    void bringToFrontShowsTheWindow_data()
    {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("hidden") << false;
        QTest::newRow("minimised") << true;
    }

    void bringToFrontShowsTheWindow()
    {
        QFETCH(bool, minimised);
        QWidget window;
        if (minimised) {
            window.showMinimized();
        }
        BridgePrompt prompt(&window);
        prompt.bringToFront();
        QVERIFY(window.isVisible());
        QVERIFY(!window.windowState().testFlag(Qt::WindowMinimized));
    }

    void textsPerKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("allowText");
        QTest::newRow("fill") << 0 << QStringLiteral("Let your browser fill this password?") << QStringLiteral("Fill");
        QTest::newRow("one-time code") << 1 << QStringLiteral("Let your browser use this one-time code?")
                                       << QStringLiteral("Allow");
        QTest::newRow("save") << 2 << QStringLiteral("Save this login from your browser?") << QStringLiteral("Save");
        QTest::newRow("update") << 3 << QStringLiteral("Update this login from your browser?")
                                << QStringLiteral("Update");
        QTest::newRow("unknown") << 7 << QString() << QString();
    }

    // An unknown kind says nothing, yet can still be answered.
    void textsPerKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, question);
        QFETCH(QString, allowText);
        BridgeQuestion asked = fillQuestion();
        asked.kind = QuestionKind(kind);
        BridgePromptDialog dialog(asked, 0ms);
        QSignalSpy answered(&dialog, &BridgePromptDialog::answered);
        dialog.show();

        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("bridgeQuestion"))->text(), question);
        QCOMPARE(button(&dialog, "bridgeAllow")->text(), allowText);
        QCOMPARE(button(&dialog, "bridgeDeny")->text(), QStringLiteral("Don't allow"));

        QTRY_VERIFY(button(&dialog, "bridgeAllow")->isEnabled());
        QTest::mouseClick(button(&dialog, "bridgeAllow"), Qt::LeftButton);
        QCOMPARE(answered.count(), 1);
        QCOMPARE(answered.at(0).at(0).toBool(), true);
    }

    void itemAndPageLines_data()
    {
        QTest::addColumn<QString>("itemName");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("pageHost");
        QTest::addColumn<QString>("itemLine");
        QTest::addColumn<QString>("pageLine"); // empty: no page line at all

        QTest::newRow("name, user name and page")
            << QStringLiteral("Mail") << QStringLiteral("ada@example.com") << QStringLiteral("mail.example")
            << QStringLiteral("Mail  ·  ada@example.com") << QStringLiteral("Page: mail.example");
        QTest::newRow("no user name") << QStringLiteral("Mail") << QString() << QStringLiteral("mail.example")
                                      << QStringLiteral("Mail") << QStringLiteral("Page: mail.example");
        QTest::newRow("no page") << QStringLiteral("Mail") << QStringLiteral("ada") << QString()
                                 << QStringLiteral("Mail  ·  ada") << QString();
        QTest::newRow("markup in the item stays text")
            << QStringLiteral("<b>Mail</b>") << QStringLiteral("<img src=\"/dev/zero\">")
            << QStringLiteral("mail.example") << QStringLiteral("<b>Mail</b>  ·  <img src=\"/dev/zero\">")
            << QStringLiteral("Page: mail.example");
    }

    void itemAndPageLines()
    {
        QFETCH(QString, itemName);
        QFETCH(QString, username);
        QFETCH(QString, pageHost);
        QFETCH(QString, itemLine);
        QFETCH(QString, pageLine);
        BridgeQuestion asked = fillQuestion();
        asked.itemName = itemName;
        asked.username = username;
        asked.pageHost = pageHost;
        BridgePromptDialog dialog(asked);

        QCOMPARE(shown(dialog.findChild<QLabel*>(QStringLiteral("bridgeItem"))), itemLine);
        auto* page = dialog.findChild<QLabel*>(QStringLiteral("bridgePage"));
        QCOMPARE(page != nullptr, !pageLine.isEmpty());
        if (page) {
            QCOMPARE(shown(page), pageLine);
        }
    }

    void linesKeepTheirSpacing_data()
    {
        QTest::addColumn<bool>("hostMismatch");
        QTest::addColumn<QString>("itemName");
        QTest::newRow("plain") << false << QStringLiteral("Mail");
        QTest::newRow("with the warning") << true << QStringLiteral("Mail");
        QTest::newRow("long name with the warning")
            << true << QStringLiteral("Joint savings account at the regional bank (shared with the family, ask first)");
    }

    // Word-wrapped lines must not drift apart when the window is sized for a narrower width than it gets.
    void linesKeepTheirSpacing()
    {
        QFETCH(bool, hostMismatch);
        QFETCH(QString, itemName);
        BridgeQuestion asked = fillQuestion();
        asked.itemName = itemName;
        asked.pageHost = QStringLiteral("signin.mail-provider-login.example.net");
        asked.itemHost = QStringLiteral("accounts.mail-provider.example.com");
        asked.hostMismatch = hostMismatch;
        BridgePromptDialog dialog(asked);
        dialog.show();
        QCoreApplication::processEvents();

        // Spare height would go into the lines themselves, each text floating in a taller box.
        for (const char* name : {"bridgeQuestion", "bridgeItem", "bridgePage", "bridgeWarning"}) {
            if (auto* line = dialog.findChild<QLabel*>(QString::fromLatin1(name))) {
                QCOMPARE(line->height(), line->heightForWidth(line->width()));
            }
        }
    }

    void mismatchNotice_data()
    {
        QTest::addColumn<bool>("hostMismatch");
        QTest::addColumn<QString>("itemHost");
        QTest::addColumn<QString>("notice"); // empty: no notice at all

        QTest::newRow("the login fits the page") << false << QStringLiteral("mail.example") << QString();
        QTest::newRow("saved for another host")
            << true << QStringLiteral("mail.example")
            << QStringLiteral("This login is saved for mail.example, not this page. Only go on if you trust it.");
        QTest::newRow("saved for no host")
            << true << QString() << QStringLiteral("This login isn't saved for that page. Only go on if you trust it.");
        QTest::newRow("markup in the host stays text")
            << true << QStringLiteral("<b>mail.example</b>")
            << QStringLiteral(
                   "This login is saved for <b>mail.example</b>, not this page. Only go on if you trust it.");
    }

    void mismatchNotice()
    {
        QFETCH(bool, hostMismatch);
        QFETCH(QString, itemHost);
        QFETCH(QString, notice);
        BridgeQuestion asked = fillQuestion();
        asked.pageHost = QStringLiteral("mail.example.evil");
        asked.itemHost = itemHost;
        asked.hostMismatch = hostMismatch;
        BridgePromptDialog dialog(asked);
        dialog.show();

        auto* warning = dialog.findChild<QLabel*>(QStringLiteral("bridgeWarning"));
        QCOMPARE(warning != nullptr, !notice.isEmpty());
        if (!warning) {
            return;
        }
        QVERIFY(warning->isVisible());
        QCOMPARE(shown(warning), notice);
        QLabel error;
        qh::ui::showNotice(&error, notice, qh::ui::NoticeLevel::Error);
        QCOMPARE(warning->styleSheet(), error.styleSheet());
    }
};

QTEST_MAIN(TestBridgePrompt)
#include "tst_bridge_prompt.moc"
