// The shared widgets and helpers every page builds on.
#include "support/shown_text.h"
#include "ui/window/elided_label.h"
#include "ui/window/length_limit.h"
#include "ui/window/notice_label.h"
#include "ui/window/secret_field.h"
#include "ui/window/theme.h"
#include "ui/window/widget_helpers.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(qh::ui::NoticeLevel)

namespace {

// The glyphs a line of text is drawn with, as the line edit lays it out with `font`.
QList<quint32> laidOutGlyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QList<quint32> glyphs;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        glyphs += run.glyphIndexes();
    }
    return glyphs;
}

// The glyphs of the characters one by one, as the font's character map gives them.
QList<quint32> characterGlyphs(const QString& text, const QFont& font)
{
    return QRawFont::fromFont(font).glyphIndexesForString(text);
}

} // namespace

class TestWidgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qh::ui::applyTheme(); }

    void showNotice_data()
    {
        QTest::addColumn<qh::ui::NoticeLevel>("level");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");

        QTest::newRow("error") << qh::ui::NoticeLevel::Error << "Incorrect master password."
                               << "color:#ff8a7d";
        QTest::newRow("warning") << qh::ui::NoticeLevel::Warning << "Read-only."
                                 << "color:#ffb547";
        QTest::newRow("info") << qh::ui::NoticeLevel::Info << "You're offline."
                              << "color:#d4ff3a";
        QTest::newRow("past info reads as info") << static_cast<qh::ui::NoticeLevel>(7) << "Hello."
                                                 << "color:#d4ff3a";
        QTest::newRow("empty text hides") << qh::ui::NoticeLevel::Error << QString() << "color:#ff8a7d";
    }

    void showNotice()
    {
        QFETCH(qh::ui::NoticeLevel, level);
        QFETCH(QString, text);
        QFETCH(QString, colour);

        QWidget page;
        auto* notice = new qh::ui::NoticeLabel(QStringLiteral("notice"), &page);
        page.show();
        QVERIFY(!notice->isVisible());

        qh::ui::showNotice(notice, text, level);
        QCOMPARE(notice->text(), text);
        QCOMPARE(notice->isVisible(), !text.isEmpty());
        QVERIFY2(notice->styleSheet().contains(colour), qPrintable(notice->styleSheet()));
    }

    void clearNoticeHidesAndEmpties()
    {
        QWidget page;
        auto* notice = new qh::ui::NoticeLabel(QStringLiteral("notice"), &page);
        page.show();
        qh::ui::showNotice(notice, QStringLiteral("Something went wrong."), qh::ui::NoticeLevel::Error);
        qh::ui::clearNotice(notice);
        QVERIFY(notice->text().isEmpty());
        QVERIFY(!notice->isVisible());
    }

    void elidedLabelShortensButKeepsTheWholeText()
    {
        const QString address = QStringLiteral("a.very.long.address.for.someone@subdomain.example.com");
        qh::ui::ElidedLabel label;
        label.resize(80, 20);
        label.setFullText(address);
        label.show();

        QVERIFY(label.text() != address);
        QVERIFY2(label.text().endsWith(QChar(0x2026)), qPrintable(label.text()));
        QCOMPARE(label.toolTip(), address);
        QCOMPARE(label.accessibleName(), address);

        label.resize(label.fontMetrics().horizontalAdvance(address) + 40, 20);
        QTRY_COMPARE(label.text(), address);
        label.resize(60, 20);
        QTRY_VERIFY(label.text().endsWith(QChar(0x2026)));
    }

    // An account's e-mail comes from the server; markup in it must not render in the tool tip.
    void elidedLabelToolTipIsPlainText()
    {
        const QString address = QStringLiteral("<img src=\"/dev/zero\"><b>ada</b>@example.com");
        qh::ui::ElidedLabel label;
        label.setFullText(address);
        QCOMPARE(qh::test::shownText(label.toolTip(), Qt::AutoText).text, address);
    }

    void plainToolTipShowsTheTextAsItIs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ordinary") << QStringLiteral("New login (Ctrl+N)");
        QTest::newRow("tags") << QStringLiteral("<b>bold</b> <font color=red>red</font>");
        QTest::newRow("image") << QStringLiteral("<img src=\"/dev/zero\" width=16000 height=16000>");
        QTest::newRow("entities") << QStringLiteral("<i>&amp; &lt; &quot;</i>");
        QTest::newRow("an escaped less-than alone, which Qt takes for markup") << QStringLiteral("1 &lt; 2");
        QTest::newRow("spaces, tabs and lines kept") << QStringLiteral("<p>a  b\n\tc </p>\n\nd");
        QTest::newRow("tags after the first line") << QStringLiteral("first\n<b>second</b>");
        QTest::newRow("empty") << QString();
    }

    void plainToolTipShowsTheTextAsItIs()
    {
        QFETCH(QString, text);
        QWidget widget;
        qh::ui::setPlainToolTip(&widget, text);
        QCOMPARE(qh::test::shownText(widget.toolTip(), Qt::AutoText).text, text);
    }

    void secretFieldStartsHiddenAndNamesItsParts()
    {
        qh::ui::SecretField field(QStringLiteral("masterPassword"), nullptr);
        QCOMPARE(field.lineEdit()->objectName(), QStringLiteral("masterPassword"));
        QCOMPARE(field.toggleButton()->objectName(), QStringLiteral("masterPasswordToggle"));
        QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
        QVERIFY(field.lineEdit()->inputMethodHints().testFlag(Qt::ImhSensitiveData));
        QCOMPARE(field.toggleButton()->text(), QStringLiteral("Show"));
        QCOMPARE(field.toggleButton()->accessibleName(), QStringLiteral("Show password"));
    }

    void secretFieldToggleRevealsAndHides()
    {
        qh::ui::SecretField field(QStringLiteral("masterPassword"), nullptr);
        field.show();
        QTest::keyClicks(field.lineEdit(), QStringLiteral("hunter2"));

        QTest::mouseClick(field.toggleButton(), Qt::LeftButton);
        QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(field.toggleButton()->text(), QStringLiteral("Hide"));
        QCOMPARE(field.toggleButton()->accessibleName(), QStringLiteral("Hide password"));

        QTest::mouseClick(field.toggleButton(), Qt::LeftButton);
        QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(field.toggleButton()->text(), QStringLiteral("Show"));
        QCOMPARE(field.toggleButton()->accessibleName(), QStringLiteral("Show password"));
        QCOMPARE(field.lineEdit()->text(), QStringLiteral("hunter2"));
    }

    void secretFieldResetClearsAndHidesAgain()
    {
        qh::ui::SecretField field(QStringLiteral("masterPassword"), nullptr);
        field.show();
        QTest::keyClicks(field.lineEdit(), QStringLiteral("hunter2"));
        QTest::mouseClick(field.toggleButton(), Qt::LeftButton);

        field.reset();
        QVERIFY(field.lineEdit()->text().isEmpty());
        QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(field.toggleButton()->text(), QStringLiteral("Show"));
    }

    void secretFieldToggleKeepsItsWidth()
    {
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        auto* field = new qh::ui::SecretField(QStringLiteral("masterPassword"), &page);
        layout->addWidget(field);
        page.resize(400, 60);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const int toggleWidth = field->toggleButton()->width();
        const int editWidth = field->lineEdit()->width();
        QTest::mouseClick(field->toggleButton(), Qt::LeftButton);
        QCOMPARE(field->toggleButton()->text(), QStringLiteral("Hide"));
        layout->activate();
        QCOMPARE(field->toggleButton()->width(), toggleWidth);
        QCOMPARE(field->lineEdit()->width(), editWidth);
    }

    void secretFieldTakeLeavesNothingBehind()
    {
        qh::ui::SecretField field(QStringLiteral("masterPassword"), nullptr);
        field.show();
        QTest::keyClicks(field.lineEdit(), QStringLiteral("hunter2"));
        QTest::mouseClick(field.toggleButton(), Qt::LeftButton);

        QCOMPARE(field.take(), QStringLiteral("hunter2"));
        QVERIFY(field.lineEdit()->text().isEmpty());
        QCOMPARE(field.lineEdit()->echoMode(), QLineEdit::Password);
        // clear() would have kept the text one undo away.
        QVERIFY(!field.lineEdit()->isUndoAvailable());
        QTest::keyClick(field.lineEdit(), Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(field.lineEdit()->text().isEmpty());
    }

    void fieldRefusesInputBeyondItsLimit_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("edit"); // "type:" a key, or "insert:" text as a paste or an input method
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("refused");
        QTest::newRow("typing up to the limit") << "abcd"
                                                << "type:e"
                                                << "abcde" << false;
        QTest::newRow("typing past the limit") << "abcde"
                                               << "type:f"
                                               << "abcde" << true;
        QTest::newRow("inserting past the limit, not cut to fit") << "ab"
                                                                  << "insert:cdefgh"
                                                                  << "ab" << true;
        QTest::newRow("a hundred thousand characters") << ""
                                                       << "insert:" + QString(100000, QLatin1Char('x')) << "" << true;
    }

    void fieldRefusesInputBeyondItsLimit()
    {
        QFETCH(QString, start);
        QFETCH(QString, edit);
        QFETCH(QString, result);
        QFETCH(bool, refused);

        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        QLineEdit* field = qh::ui::makeField(QStringLiteral("name"), &page, 5);
        qh::ui::addLabelledInput(layout, QStringLiteral("Name"), field);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        field->setText(start);
        field->end(false);
        if (edit.startsWith(QStringLiteral("type:"))) {
            QTest::keyClicks(field, edit.mid(5));
        } else {
            field->insert(edit.mid(7));
        }
        QCOMPARE(field->text(), result);
        auto* note = page.findChild<QLabel*>(QStringLiteral("nameNote"));
        QCOMPARE(note->isVisible(), refused);
        if (refused) {
            QCOMPARE(note->text(), QStringLiteral("That's too long: at most 5 characters."));
            // The next change that goes in takes the note away.
            if (field->text().isEmpty()) {
                QTest::keyClick(field, Qt::Key_Z);
            } else {
                QTest::keyClick(field, Qt::Key_Backspace);
            }
            QVERIFY(!note->isVisible());
        }
    }

    void limitKeepsTheFieldsOwnRules()
    {
        QWidget page;
        QLineEdit* code = qh::ui::makeField(QStringLiteral("code"), &page, 6);
        qh::ui::LengthLimit::of(code)->setInner(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), code));
        QTest::keyClicks(code, QStringLiteral("12a3"));
        QCOMPARE(code->text(), QStringLiteral("123"));
        QVERIFY(!qh::ui::LengthLimit::of(code)->refusedForLength());
    }

    void secretFieldShowsSequencesAsTyped_data()
    {
        QTest::addColumn<bool>("mono");
        QTest::addColumn<QString>("secret");
        QTest::newRow("mono =>") << true << "a=>b";
        QTest::newRow("mono !=") << true << "a!=b";
        QTest::newRow("mono ->") << true << "x->y";
        QTest::newRow("proportional !=") << false << "a!=b";
        QTest::newRow("proportional ->") << false << "x->y";
    }

    void secretFieldShowsSequencesAsTyped()
    {
        QFETCH(bool, mono);
        QFETCH(QString, secret);

        qh::ui::SecretField field(QStringLiteral("secret"), nullptr);
        QLineEdit* edit = field.lineEdit();
        if (mono) {
            edit->setProperty("mono", true);
        }
        field.show();
        edit->style()->unpolish(edit);
        edit->style()->polish(edit);
        if (mono) {
            QCOMPARE(QFontInfo(edit->font()).family(), QStringLiteral("JetBrains Mono"));
            // The typeface does join these when shaped; otherwise this test would prove nothing.
            QFont shaped = edit->font();
            shaped.setStyleStrategy(QFont::PreferDefault);
            QVERIFY(laidOutGlyphs(secret, shaped) != characterGlyphs(secret, shaped));
        }
        QCOMPARE(laidOutGlyphs(secret, edit->font()), characterGlyphs(secret, edit->font()));
    }

    void whileAliveRunsOnlyWhileTheWidgetExists()
    {
        auto widget = std::make_unique<QWidget>();
        QStringList received;
        const std::function<void(QString)> completion =
            qh::ui::whileAlive(widget.get(), [&](const QString& message) { received << message; });

        completion(QStringLiteral("first"));
        widget.reset();
        completion(QStringLiteral("late"));
        QCOMPARE(received, QStringList{QStringLiteral("first")});
    }

    // Space presses a focused button everywhere; Enter must too, without taking Enter away
    // from a dialog's fields.
    void enterPressesAFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("presses");
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true << 1;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true << 1;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier) << true << 0;
        QTest::newRow("disabled") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false << 0;
    }

    void enterPressesAFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, enabled);
        QFETCH(int, presses);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        QLineEdit* field = qh::ui::makeField(QStringLiteral("field"), &dialog);
        QPushButton* save = qh::ui::makePrimaryButton(QStringLiteral("Save"), QStringLiteral("save"), &dialog);
        QPushButton* other = qh::ui::makeQuietButton(QStringLiteral("Other"), QStringLiteral("other"), &dialog);
        layout->addWidget(field);
        layout->addWidget(save);
        layout->addWidget(other);
        save->setDefault(true);
        other->setEnabled(enabled);
        int saved = 0;
        int pressed = 0;
        connect(save, &QPushButton::clicked, [&saved] { ++saved; });
        connect(other, &QPushButton::clicked, [&pressed] { ++pressed; });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        other->setFocus();
        QTest::keyClick(other, Qt::Key(key), modifiers);
        QCOMPARE(pressed, presses);

        // Enter in the field still goes to the dialog's own button, however often others had the focus.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(saved, 1);
        QCOMPARE(pressed, presses);
    }

    void noticeShowsServerTextAsPlainText()
    {
        QWidget page;
        auto* notice = new qh::ui::NoticeLabel(QStringLiteral("notice"), &page);
        qh::ui::showNotice(notice, QStringLiteral("<img src=\"file:///etc/passwd\">Account closed"),
                           qh::ui::NoticeLevel::Warning);
        QCOMPARE(notice->textFormat(), Qt::PlainText);
    }

    void infoRowShowsValuesAsPlainText()
    {
        QWidget page;
        auto* layout = new QVBoxLayout(&page);
        QLabel* value = qh::ui::makeInfoRow(layout, QStringLiteral("Signed in as"),
                                            QStringLiteral("<b>ada</b>@example.com"), QStringLiteral("accountValue"));
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("accountValue")), value);
        QCOMPARE(value->textFormat(), Qt::PlainText);
        QCOMPARE(value->text(), QStringLiteral("<b>ada</b>@example.com"));
    }

    void brandMarkUsesTheBundledIcon()
    {
        std::unique_ptr<QLabel> mark(qh::ui::makeBrandMark(56, nullptr));
        QCOMPARE(mark->pixmap().size(), QSize(56, 56));
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
